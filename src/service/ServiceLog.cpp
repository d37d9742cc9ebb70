#include "ServiceLog.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include <string>

#include "ConsoleWriter.h"
#include "MessageBox.h"
#include "TextAppendFile.h"
#include "Wnd.h"

// The program's one log stream, attached to Tolva.log only inside a write.
CTextAppendFile g_logFile;

namespace {
constexpr const char* kLogFileName = "Tolva.log";
}  // namespace

void CServiceLog::Line(const char* text) {
    // An unwritable log loses this line only; the next write tries the file afresh.
    (void)Append({text, "\r\n"}, 1);
}

void CServiceLog::Record(const char* text) {
    (void)Append({text}, 1);
}

// The first write that works after some failed says first, in the same append, how many
// records the log is missing.
bool CServiceLog::Append(std::initializer_list<const char*> parts, int nRecords) {
    return Append(parts.begin(), parts.size(), nRecords);
}

bool CServiceLog::Append(const char* const* parts, std::size_t nParts, int nRecords) {
    if (!g_logFile.Open(kLogFileName)) {
        WriteFailed(nRecords, g_logFile.LastError());
        return false;
    }
    if (m_nLostRecords > 0) {
        char lost[96];
        std::snprintf(lost, sizeof lost, "***%d %s could not be written to Tolva.log and %s lost",
                      m_nLostRecords, m_nLostRecords == 1 ? "record" : "records",
                      m_nLostRecords == 1 ? "is" : "are");
        g_logFile.Write(lost);
        g_logFile.Write("\r\n");
    }
    for (std::size_t i = 0; i < nParts; ++i) {
        g_logFile.Write(parts[i]);
    }
    if (!g_logFile.Close()) {
        WriteFailed(nRecords, g_logFile.LastError());
        return false;
    }
    m_nLostRecords = 0;
    m_bLogFailureShown = false;
    return true;
}

// The user hears of a failing log once, and again only after it has worked in between.
void CServiceLog::WriteFailed(int nRecords, int error) {
    m_nLostRecords = m_nLostRecords <= INT_MAX - nRecords ? m_nLostRecords + nRecords : INT_MAX;
    if (m_bLogFailureShown) {
        return;
    }
    m_bLogFailureShown = true;
    std::snprintf(m_szLogFailure, sizeof m_szLogFailure,
                  "**Error:Can't write Server Log file.(Tolva.log): %s. Records are lost until "
                  "it can be written again.",
                  std::strerror(error));
    // A box opened here would run its nested loop inside whichever handler is logging; it
    // opens from a handler of its own instead.
    if (!m_bEnding && m_hWnd != 0 && PostMessageA(m_hWnd, WM_LOG_WRITE_FAILED, 0, 0)) {
        return;
    }
    if (m_bEnding && !IsHeadless()) {
        // The window is being destroyed: a box's loop would run inside that. The console
        // hears of it instead.
        WriteConsoleError(std::string(GetAppTitle()) + ": " + m_szLogFailure + "\n",
                          kPriorityError);
        return;
    }
    (void)AfxMessageBox(m_szLogFailure, MB_ICONSTOP);  // start-up, before the window exists
}

void CServiceLog::OnWriteFailedBox() {
    // The box's nested loop may destroy the service and this writer with it: the text is
    // copied, and nothing is touched once the box is closed.
    char text[sizeof m_szLogFailure];
    std::memcpy(text, m_szLogFailure, sizeof text);
    (void)AfxMessageBox(text, MB_ICONSTOP);
}

void CServiceLog::WriteStartRecord(const char* stamp) {
    if (!g_logFile.Open(kLogFileName)) {
        // This box is the word on the failure; the log will own up to the lost record.
        m_nLostRecords = 1;
        m_bLogFailureShown = true;
        (void)AfxMessageBox("**Error:Can't open Server Log file.(Tolva.log)", MB_ICONSTOP);
        return;
    }
    char record[80];
    std::snprintf(record, sizeof record, "\r\n***Tolva (v3.00): Start Session %s", stamp);
    g_logFile.Write(record);
    if (!g_logFile.Close()) {
        WriteFailed(1, g_logFile.LastError());
    }
}

void CServiceLog::WriteEndRecords(int nConnections, const char* stamp) {
    char total[80];
    std::snprintf(total, sizeof total, "***Tolva Total connections=%d", nConnections);
    char end[80];
    std::snprintf(end, sizeof end, "***Tolva (v3.00): **END Session %s", stamp);
    (void)Append({total, "\r\n", end}, 2);  // a failure is reported on the way
}
