#include "FingerPlan.h"

#include <cstdio>
#include <cstring>

#include "Directory.h"
#include "FingerEntry.h"
#include "RegularFile.h"

namespace {

constexpr std::size_t kPlanPathSize = kPlansDirSize + 1 + kMaxPlanName + 1;

bool IsPlanNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Bytes a terminal could act on; TAB, CR and LF are the text's own layout.
bool IsLeftOut(unsigned char c) {
    return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F;
}

// Plans are looked up by the lower-case name, so only such a file can ever be sent, and a
// query's name is at most kNameSize - 1 characters: those are the files worth counting.
bool IsReachablePlanFile(const char* pszName) {
    if (!IsPlanName(pszName) || std::strlen(pszName) >= kNameSize) {
        return false;
    }
    for (const char* p = pszName; *p != '\0'; ++p) {
        if (*p >= 'A' && *p <= 'Z') {
            return false;
        }
    }
    return true;
}

// The plan's bytes as a section's text: a line end first (a section's text begins with its
// name line's), then the plan with each lone LF made CR LF and the left-out bytes dropped,
// at most kMaxTextLength bytes in all. A CR LF that would not fit whole is not begun.
std::size_t ComposeText(const char* plan, std::size_t got, char* text) {
    std::size_t n = 0;
    text[n++] = '\r';
    text[n++] = '\n';
    for (std::size_t i = 0; i < got; ++i) {
        const auto c = static_cast<unsigned char>(plan[i]);
        if (IsLeftOut(c)) {
            continue;
        }
        if (c == '\n' && text[n - 1] != '\r') {
            if (n + 2 > kMaxTextLength) {
                break;
            }
            text[n++] = '\r';
            text[n++] = '\n';
            continue;
        }
        if (n + 1 > kMaxTextLength) {
            break;
        }
        text[n++] = static_cast<char>(c);
    }
    return n;
}

}  // namespace

bool IsPlanName(const char* pszName) {
    if (pszName == nullptr || pszName[0] == '\0' || pszName[0] == '.') {
        return false;
    }
    std::size_t n = 0;
    for (; pszName[n] != '\0'; ++n) {
        if (n == kMaxPlanName || !IsPlanNameByte(pszName[n])) {
            return false;
        }
    }
    return true;
}

int BuildPlanReply(const char* pszPlansDir, const char* pszName, char (&szReply)[kReplySize]) {
    if (pszPlansDir == nullptr || pszPlansDir[0] == '\0' || !IsPlanName(pszName)) {
        return 0;
    }
    char szLower[kMaxPlanName + 1] = {};
    for (std::size_t i = 0; pszName[i] != '\0'; ++i) {  // at most kMaxPlanName: a plan name
        const char c = pszName[i];
        szLower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    char szPath[kPlanPathSize];
    const int nPath = std::snprintf(szPath, sizeof szPath, "%s/%s", pszPlansDir, szLower);
    if (nPath < 0 || static_cast<std::size_t>(nPath) >= sizeof szPath) {
        return 0;  // a cut path would name another file
    }
    char plan[kMaxTextLength];
    std::size_t got = 0;
    if (ReadRegularFileNoFollow(szPath, plan, sizeof plan, &got) != FileReadResult::kRead) {
        return 0;
    }
    static_assert(kMaxTextLength + 4 <= kReplySize);
    std::memset(szReply, 0, sizeof szReply);
    std::size_t n = ComposeText(plan, got, szReply);
    std::memcpy(szReply + n, "\r\n\x12", 3);  // the zero after them is the memset's
    n += 3;
    return static_cast<int>(n) + 1;
}

int BuildReplyWithPlans(const char* pszQuery, const char* pszPlansDir,
                        char (&szReply)[kReplySize]) {
    if (pszPlansDir != nullptr && pszPlansDir[0] != '\0') {
        char szName[kNameSize];
        if (FindQueryEntry(pszQuery, szName) < 0) {
            const int nLength = BuildPlanReply(pszPlansDir, szName, szReply);
            if (nLength > 0) {
                return nLength;
            }
        }
    }
    return BuildFingerReply(pszQuery, szReply);
}

void FormatPlanCount(const char* pszPlansDir, char* pszLine, std::size_t size) {
    int count = 0;
    const int error = CountRegularFiles(pszPlansDir, IsReachablePlanFile, &count);
    if (error != 0) {
        (void)std::snprintf(pszLine, size, "***Plan files in %s cannot be listed: %s", pszPlansDir,
                            std::strerror(error));  // a long path is cut
        return;
    }
    (void)std::snprintf(pszLine, size, "There are: %d plan files in %s", count, pszPlansDir);
}
