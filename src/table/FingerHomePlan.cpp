#include "FingerHomePlan.h"

#include <cstdio>
#include <cstring>

#include "FingerEntry.h"
#include "FingerPlan.h"
#include "PlanText.h"

namespace {

// The column of "Name:" on the login line, counted from its "Login:".
constexpr std::size_t kNameColumn = 40;
// The raw bytes of .pronouns and .project read for their first line.
constexpr std::size_t kFieldFileMax = 1024;

std::size_t Append(char* text, std::size_t n, const char* psz) {
    const std::size_t length = std::strlen(psz);
    std::memcpy(text + n, psz, length);
    return n + length;
}

// The first line of the home's file pszFile, made safe and cut, into field; 0 when the file
// is not one to read (the rules of .plan) or its first line says nothing.
std::size_t ReadField(const CHomeDirectory& home, const char* pszFile,
                      char (&field)[kMaxHeadingField]) {
    char raw[kFieldFileMax];
    std::size_t got = 0;
    if (home.ReadFile(pszFile, raw, sizeof raw, &got) != NamedFileResult::kRead) {
        return 0;
    }
    return AppendFieldText(raw, got, field, 0, sizeof field);
}

// The line "Label: field" CR LF, when the field says something.
std::size_t AppendLine(char* text, std::size_t n, const char* pszLabel, const char* field,
                       std::size_t length) {
    if (length == 0) {
        return n;
    }
    n = Append(text, n, pszLabel);
    std::memcpy(text + n, field, length);
    n += length;
    return Append(text, n, "\r\n");
}

// The text's leading line end and the heading: at most 2 + 39 + 1 + 6 + 200 + 2 + 10 + 200 +
// 2 + 9 + 200 + 2 + 7 bytes, well inside a section's text.
std::size_t ComposeHeading(const CHomeDirectory& home, char* text) {
    std::size_t n = Append(text, 0, "\r\nLogin: ");
    const char* login = home.Login();
    n = AppendFieldText(login, std::strlen(login), text, n, 2 + kNameColumn - 1);
    char field[kMaxHeadingField];
    const char* fullName = home.FullName();
    const std::size_t nameLength =
        AppendFieldText(fullName, std::strlen(fullName), field, 0, sizeof field);
    if (nameLength > 0) {
        while (n < 2 + kNameColumn) {
            text[n++] = ' ';
        }
        n = AppendLine(text, n, "Name: ", field, nameLength);
    } else {
        n = Append(text, n, "\r\n");
    }
    n = AppendLine(text, n, "Pronouns: ", field, ReadField(home, ".pronouns", field));
    n = AppendLine(text, n, "Project: ", field, ReadField(home, ".project", field));
    return Append(text, n, "Plan:\r\n");
}

}  // namespace

int BuildHomePlanReply(const char* pszName, const UidRange& range, char (&szReply)[kReplySize]) {
    char szLower[kMaxPlanName + 1];
    if (!LowerPlanName(pszName, szLower)) {
        return 0;
    }
    CHomeDirectory home;
    if (!home.Open(szLower, range) || home.HasEntry(".nofinger")) {
        return 0;
    }
    char plan[kMaxTextLength];
    std::size_t got = 0;
    if (home.ReadFile(".plan", plan, sizeof plan, &got) != NamedFileResult::kRead) {
        return 0;
    }
    std::memset(szReply, 0, sizeof szReply);
    const std::size_t n = ComposeHeading(home, szReply);
    return CloseReply(szReply, AppendPlanText(plan, got, szReply, n, kMaxTextLength));
}

void FormatHomePlansLine(const UidRange& range, char* pszLine, std::size_t size) {
    if (range.bFromFile) {
        (void)std::snprintf(pszLine, size, "Home plans are on for uids %lu to %lu (from %s)",
                            range.nMin, range.nMax, kLoginDefsPath);
    } else {
        (void)std::snprintf(pszLine, size,
                            "Home plans are on for uids %lu to %lu (the default: %s sets none)",
                            range.nMin, range.nMax, kLoginDefsPath);
    }
}
