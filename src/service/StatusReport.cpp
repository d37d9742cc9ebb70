/*
 * Turns the outcome of reading Finger.dat, and a failure to serve, into message boxes, events for
 * m_sink and state texts for the service manager. ReportTableStatus tries the fatal statuses first
 * and goes on to ReportStatusLines only when FormatFatalStatus declines, so a fatal status yields
 * a box and no events from here. EndIfHeadless sends the state before it asks the program to quit.
 */
#include "StatusReport.h"

#include <cstdio>

#include "FingerData.h"
#include "MessageBox.h"
#include "ServiceNotify.h"
#include "Wnd.h"

namespace {

// Headless, a server that cannot serve ends with this status (sysexits' EX_TEMPFAIL: try
// again later), so that a service manager sees the failure and may start it again.
constexpr int kExitNotServing = 75;

}  // namespace

// With refused set, its text is reported and nStatus is ignored; without it, the status text is
// used and kept is ignored. The READY=1 assignment needs its own line, and %.70s bounds the reason
// so that it cannot crowd the rest out of the buffer.
void CStatusReport::TellServiceManager(bool ready, const char* doing, int nStatus,
                                       const char* refused, bool kept) {
    char state[300];
    if (refused != nullptr) {
        std::snprintf(state, sizeof state, "%sSTATUS=%s; Finger.dat not reloaded%s: %.70s",
                      ready ? "READY=1\n" : "", doing, kept ? ", previous messages kept" : "",
                      refused);
    } else {
        std::snprintf(state, sizeof state, "%sSTATUS=%s; Finger.dat: %.70s",
                      ready ? "READY=1\n" : "", doing, StatusText(nStatus));
    }
    (void)NotifyServiceManager(state);  // a manager we cannot reach: nobody else to tell
}

void CStatusReport::EndIfHeadless(const char* doing, int nStatus) {
    if (IsHeadless()) {
        TellServiceManager(false, doing, nStatus);
        // This only posts the quit: the call returns, and the caller runs on until the message
        // loop picks it up.
        PostQuitMessage(kExitNotServing);
    }
}

void CStatusReport::ReportFileRead(bool bFileRead) {
    if (!bFileRead) {
        // Both events are told before the box opens, so they do not wait for someone to close it.
        m_sink.Tell({.kind = EventKind::kFileMissingAdvice});
        m_sink.Tell({.kind = EventKind::kFileUnreadable});
        (void)AfxMessageBox("Error: Can not read Finger.dat file. (F1 for help)", MB_ICONSTOP);
    }
}

// False means that the status is not fatal and that text was left untouched, so callers may use
// text only after true.
bool CStatusReport::FormatFatalStatus(int nStatus, char* text, int size) {
    const auto room = static_cast<std::size_t>(size);
    switch (nStatus) {
        case TS_TOO_MANY_NAMES:
            std::snprintf(text, room, "%s",
                          "Error: Over MAX [user] names in Finger.dat File.\n (11 names + default "
                          "allowed)\n Delete some users or make new Finger.dat\nSee Tolva.hlp");
            return true;
        case TS_FILE_TOO_BIG:
            std::snprintf(text, room,
                          "Error:Finger.dat File is too Big! Max file size allowed is "
                          "(%d)bytes.\nDelete some "
                          "text or make new Finger.dat\nSee Tolva.hlp",
                          24576);
            return true;
        default:
            return false;
    }
}

void CStatusReport::ShowLoadWarnings(const std::vector<LoadWarning>& warnings) {
    // The boxes run nested message loops while this loop holds a reference into the vector, so
    // handlers must not change it meanwhile.
    for (const LoadWarning& warning : warnings) {
        (void)AfxMessageBox(warning.text.c_str(), warning.style);  // only OK: nothing to decide
    }
}

void CStatusReport::ReportTableStatus(int nStatus, int nSections) {
    if (FormatFatalStatus(nStatus, m_szText, sizeof m_szText)) {
        (void)AfxMessageBox(m_szText, MB_ICONSTOP);
        return;
    }
    ReportStatusLines(nStatus, nSections);
}

void CStatusReport::ReportStatusLines(int nStatus, int nSections) {
    // One section is taken to be [default], which is no user: 4 sections make 3 users, but all 4
    // count when the status is TS_NO_DEFAULT.
    int users = nSections - 1;
    switch (nStatus) {
        case TS_BRACKET_ERROR:
            (void)AfxMessageBox("Error: BRACKET ERROR( Odd # of: [ ] in Finger.Dat File.",
                                MB_ICONSTOP);
            break;
        case TS_NO_DEFAULT:
            (void)AfxMessageBox("ERROR: No [default] name in finger.dat File.", MB_ICONSTOP);
            users = nSections;
            break;
        default:
            break;
    }
    m_sink.Tell({.kind = EventKind::kUserCount, .number = users});
    // A status outside 0 to 7, such as -1 or 8, becomes TS_INDEX_ERROR before it indexes
    // g_szStatusText; the event carries the replaced number, not the one passed in.
    int status = (nStatus >= 0 && nStatus < 8) ? nStatus : TS_INDEX_ERROR;
    m_sink.Tell({.kind = FileStatusKind(status), .text = g_szStatusText[status], .number = status});
}
