/*
 * Turns a load's outcome into one verdict by testing for an unread file, then for no sections,
 * then for a fatal table status; the first that applies supplies the texts.
 */
#include "FileVerdict.h"

#include <cstdio>

#include "FingerData.h"
#include "StatusReport.h"

namespace {

// A reload that finds nothing to serve keeps what is in service; these are its status texts.
constexpr const char* kUnreadableStatus = "***ERROR: CAN NOT READ Finger.dat FILE";
// The service keeps the refused pointer after the verdict is gone, so these texts must have static
// lifetime.
constexpr const char* kNoSectionStatus = "***ERROR NO SECTION IN FILE";

}  // namespace

FileVerdict JudgeFingerFile(bool bRead, int nStatus, int nSections) {
    FileVerdict verdict;
    if (!bRead) {
        verdict.refused = kUnreadableStatus;
        std::snprintf(verdict.szBox, sizeof verdict.szBox, "%s",
                      "Error: Can not read Finger.dat file. (F1 for help)");
    } else if (nSections == 0) {
        verdict.refused = kNoSectionStatus;
        std::snprintf(verdict.szBox, sizeof verdict.szBox, "%s",
                      "Error: No [name] section at all in Finger.dat File.");
    } else if (CStatusReport::FormatFatalStatus(nStatus, verdict.szBox, sizeof verdict.szBox)) {
        // Set in this branch alone: an unread file or one without sections is refused with fatal
        // still false, whatever nStatus holds.
        verdict.fatal = true;
        verdict.refused = g_szStatusText[nStatus];
    }
    // With no branch taken, refused is still null, which callers read as served.
    return verdict;
}
