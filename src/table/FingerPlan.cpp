#include "FingerPlan.h"

#include <cstdio>
#include <cstring>

#include "Directory.h"
#include "FingerEntry.h"
#include "FingerHomePlan.h"
#include "FingerTable.h"
#include "NamedFile.h"
#include "PlanText.h"

namespace {

bool IsPlanNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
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
// name line's), then the plan as AppendPlanText sends it, at most kMaxTextLength bytes.
std::size_t ComposeText(const char* plan, std::size_t got, char* text) {
    text[0] = '\r';
    text[1] = '\n';
    return AppendPlanText(plan, got, text, 2, kMaxTextLength);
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

bool LowerPlanName(const char* pszName, char (&szLower)[kMaxPlanName + 1]) {
    szLower[0] = '\0';
    if (!IsPlanName(pszName)) {
        return false;
    }
    std::size_t i = 0;
    for (; pszName[i] != '\0'; ++i) {  // at most kMaxPlanName: a plan name
        const char c = pszName[i];
        szLower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    szLower[i] = '\0';
    return true;
}

int CloseReply(char (&szReply)[kReplySize], std::size_t n) {
    static_assert(kMaxTextLength + 4 <= kReplySize);
    std::memcpy(szReply + n, "\r\n\x12", 4);  // the string's zero too
    return static_cast<int>(n + 3) + 1;
}

int BuildPlanReply(const char* pszPlansDir, const char* pszName, char (&szReply)[kReplySize]) {
    char szLower[kMaxPlanName + 1];
    if (pszPlansDir == nullptr || pszPlansDir[0] == '\0' || !LowerPlanName(pszName, szLower)) {
        return 0;
    }
    char plan[kMaxTextLength];
    std::size_t got = 0;
    if (ReadNamedFile(pszPlansDir, szLower, kAnyOwner, plan, sizeof plan, &got) !=
        NamedFileResult::kRead) {
        return 0;
    }
    std::memset(szReply, 0, sizeof szReply);
    return CloseReply(szReply, ComposeText(plan, got, szReply));
}

int BuildReplyWithPlans(const CFingerTable& table, const char* pszQuery, const char* pszPlansDir,
                        const UidRange* pHomeUids, char (&szReply)[kReplySize]) {
    const bool bPlansDir = pszPlansDir != nullptr && pszPlansDir[0] != '\0';
    if (bPlansDir || pHomeUids != nullptr) {
        char szName[kNameSize];
        if (FindQueryEntry(table, pszQuery, szName) < 0) {
            int nLength = bPlansDir ? BuildPlanReply(pszPlansDir, szName, szReply) : 0;
            if (nLength == 0 && pHomeUids != nullptr) {
                nLength = BuildHomePlanReply(szName, *pHomeUids, szReply);
            }
            if (nLength > 0) {
                return nLength;
            }
        }
    }
    return BuildFingerReply(table, pszQuery, szReply);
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
