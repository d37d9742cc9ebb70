#include "MainView.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "FingerRefusal.h"
#include "FingerTable.h"
#include "ListBox.h"
#include "MessageBox.h"
#include "Options.h"
#include "Resource.h"
#include "RunTime.h"
#include "ServiceNotify.h"
#include "TextAppendFile.h"
#include "WinMain.h"
#include "WinSockInit.h"

int g_bSessionActive = 0;
DWORD g_dwLookupStart = 0;
DWORD g_dwLookupLast = 0;
DWORD g_dwLookupElapsed = 0;
int g_nListenPort = 79;
int g_nStartLookupMode = 0;
char g_szListenAddress[kListenAddressSize] = {};
SOCKET g_hActivationSocket = INVALID_SOCKET;
int g_bRefuseForwarding = 0;
int g_bRefuseList = 0;
int g_nIdleTimeout = 0;
int g_nPerSourceRate = 0;
char g_szPlansDir[kPlansDirSize] = {};

// The program's one log stream, attached to Tolva.log only inside a write.
CTextAppendFile g_logFile;

namespace {

constexpr const char* kLogFileName = "Tolva.log";
constexpr UINT kQueryTimerId = 1;
constexpr UINT kQuerySilenceMs = 1000;  // a query piece followed by this much silence is complete
constexpr UINT kIdleTimerId = 2;
constexpr UINT kRateTimerId = 3;
constexpr std::size_t kLineSize = 3000;
constexpr std::size_t kFormatLimit = 1025;  // the formatter writes at most 1024 characters
// Headless, a server that cannot serve ends with this status (sysexits' EX_TEMPFAIL: try
// again later), so that a service manager sees the failure and may start it again.
constexpr int kExitNotServing = 75;

// Unsigned arithmetic: the tick count's wrap every 49.7 days does not disturb the age.
void MeasureLookupAge() {
    g_dwLookupLast = GetTickCount();
    g_dwLookupElapsed = g_dwLookupLast - g_dwLookupStart;
}

void ResetLookupTiming() {
    g_dwLookupStart = 0;
    g_dwLookupLast = 0;
    g_dwLookupElapsed = 0;
}

int CurrentStatus() {
    return (g_nTableStatus >= 0 && g_nTableStatus < 8) ? g_nTableStatus : TS_INDEX_ERROR;
}

// What a service manager shows for us (systemctl status): what we do and the table's status;
// ready marks the moment we serve, and the end of a reload. A refused reload names what
// refused the file instead: the status in service would look fine while the file is not.
// Nothing is sent when no manager started us.
void TellServiceManager(bool ready, const char* doing, const char* refused = nullptr,
                        bool kept = true) {
    char state[300];
    if (refused != nullptr) {
        std::snprintf(state, sizeof state, "%sSTATUS=%s; Finger.dat not reloaded%s: %.70s",
                      ready ? "READY=1\n" : "", doing, kept ? ", previous messages kept" : "",
                      refused);
    } else {
        std::snprintf(state, sizeof state, "%sSTATUS=%s; Finger.dat: %.70s",
                      ready ? "READY=1\n" : "", doing, g_szStatusText[CurrentStatus()]);
    }
    (void)NotifyServiceManager(state);  // a manager we cannot reach: nobody else to tell
}

// Under socket activation a fatal Finger.dat does not end the program: ended, it would be
// started again by the next connection, and again, until systemd gave up on the socket.
constexpr const char* kHeldDoing = "Not serving until Finger.dat is mended";

// A reload that finds nothing to serve keeps what is in service; these are its status texts.
constexpr const char* kUnreadableStatus = "***ERROR: CAN NOT READ Finger.dat FILE";
constexpr const char* kNoSectionStatus = "***ERROR NO SECTION IN FILE";

// A file that reads as one being written (nothing yet, no section, a name cut in two) is
// read again a moment later, until two reads agree or the tries are used up.
constexpr DWORD kSettleMs = 100;
constexpr int kSettleTries = 10;

bool LooksUnfinished(const char* text, bool read) {
    if (!read) {
        return true;
    }
    std::size_t brackets = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        brackets += (*p == '[' || *p == ']') ? 1 : 0;
    }
    return brackets == 0 || brackets % 2 != 0;
}

// Finger.dat into text, read again while it looks unfinished and still changes; returns
// what the last read returned.
bool ReadSettledFingerFile(char (&text)[kFileTextSize]) {
    bool read = ReadFingerFile(text);
    static char again[kFileTextSize];  // one reload at a time, on the one thread
    for (int i = 0; i < kSettleTries && LooksUnfinished(text, read); ++i) {
        Sleep(kSettleMs);
        const bool readAgain = ReadFingerFile(again);
        if (readAgain == read && std::memcmp(again, text, sizeof again) == 0) {
            break;  // it stays as it is: judged as it is
        }
        std::memcpy(text, again, sizeof again);
        read = readAgain;
    }
    return read;
}

// Headless, nobody could read the error or close the program: it ends, with the end records
// the view's destruction writes, and a service manager learns that it failed.
void EndIfHeadless(const char* doing) {
    if (IsHeadless()) {
        TellServiceManager(false, doing);
        PostQuitMessage(kExitNotServing);
    }
}

void BlankLineEnds(char* text) {
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == '\r' || *p == '\n') {
            *p = ' ';
        }
    }
}

// For the log, text that came from the network loses every control byte, line ends and
// all: whoever reads the log on a terminal gets no escape sequence, no forged line, from a
// client. Bytes above 0x7F stay what they are.
void BlankControlBytes(char* text) {
    for (char* p = text; *p != '\0'; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            *p = ' ';
        }
    }
}

}  // namespace

BEGIN_MESSAGE_MAP(CMainView, CFormView)
ON_MESSAGE(WM_LISTEN_NOTIFY, OnListenNotify)
ON_MESSAGE(WM_CLIENT_NOTIFY, OnClientNotify)
ON_MESSAGE(WM_LOOKUP_DONE, OnLookupDone)
ON_MESSAGE(WM_TIMER, OnTimer)
ON_MESSAGE(WM_LOG_WRITE_FAILED, OnLogWriteFailed)
ON_COMMAND(ID_APP_RELOAD, OnReloadFingerFile)
END_MESSAGE_MAP()

// ---------------------------------------------------------------------------------------
// The activity list and the log.

void CMainView::AddLine(const char* text) {
    if (m_pList != nullptr) {
        (void)m_pList->SendMessage(LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
}

void CMainView::ClearList() {
    if (m_pList == nullptr) {
        return;
    }
    auto count = m_pList->SendMessage(LB_GETCOUNT);
    for (decltype(count) i = 0; i < count; ++i) {
        (void)m_pList->SendMessage(LB_DELETESTRING, 0);
    }
}

void CMainView::LogLine(const char* text) {
    // An unwritable log loses this line only; the next write tries the file afresh.
    (void)AppendToLog({text, "\r\n"}, 1);
}

void CMainView::LogRecord(const char* text) {
    (void)AppendToLog({text}, 1);
}

// One write operation: its parts land together or not at all. The first write that works
// after some failed says first, in the same append, how many records the log is missing.
bool CMainView::AppendToLog(std::initializer_list<const char*> parts, int nRecords) {
    if (!g_logFile.Open(kLogFileName)) {
        LogWriteFailed(nRecords, g_logFile.LastError());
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
    for (const char* part : parts) {
        g_logFile.Write(part);
    }
    if (!g_logFile.Close()) {
        LogWriteFailed(nRecords, g_logFile.LastError());
        return false;
    }
    m_nLostRecords = 0;
    m_bLogFailureShown = false;
    return true;
}

// The user hears of a failing log once, and again only after it has worked in between.
void CMainView::LogWriteFailed(int nRecords, int error) {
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
        std::fprintf(stderr, "%s: %s\n", GetAppTitle(), m_szLogFailure);
        return;
    }
    (void)AfxMessageBox(m_szLogFailure, MB_ICONSTOP);  // start-up, before the window exists
}

LRESULT CMainView::OnLogWriteFailed(WPARAM /*wParam*/, LPARAM /*lParam*/) {
    // The box's nested loop may destroy the view: the text is copied, and no member is
    // touched once the box is closed.
    char text[sizeof m_szLogFailure];
    std::memcpy(text, m_szLogFailure, sizeof text);
    (void)AfxMessageBox(text, MB_ICONSTOP);
    return 0;
}

void CMainView::TakeTime(char (&stamp)[kTimeStampSize]) {
    m_timeNow = PlatformTime();
    FormatTimeStamp(m_timeNow, stamp);
}

// ---------------------------------------------------------------------------------------
// Start-up and shut-down.

CMainView::CMainView() : CFormView(IDD_MAIN_FORM) {
    g_nLookupMode = 0;
    if (g_nStartLookupMode != 0) {
        // A headless server has no LOOKUP dialog: the command line chose the mode, and the
        // dialog opens on it.
        SetLookupMode(g_nStartLookupMode);
        if (g_nStartLookupMode == 2) {
            g_nLookupRadio = IDC_LOOKUP_POPUP;
        }
    }
    if (g_nPerSourceRate > 0) {
        m_pRateLimiter = new CSourceRateLimiter(g_nPerSourceRate);
    }
    std::memset(g_fingerTable, 0, sizeof g_fingerTable);
    m_bFileRead = ReadFingerFile(m_szFileText) ? 1 : 0;
    { CFingerTable table(m_szFileText); }  // the load's results stay in the table data
    WriteStartRecord();
}

void CMainView::WriteStartRecord() {
    BOOL opened = g_logFile.Open(kLogFileName);
    char stamp[kTimeStampSize];
    TakeTime(stamp);
    if (!opened) {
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
        LogWriteFailed(1, g_logFile.LastError());
    }
}

void CMainView::OnInitialUpdate() {
    CFormView::OnInitialUpdate();
    m_pList = static_cast<CListBox*>(GetDlgItem(IDC_ACTIVITY_LIST));
    ReportFileRead();
    ReportTableStatus();
    if (g_szPlansDir[0] != '\0') {
        FormatPlanCount(g_szPlansDir, m_szText, sizeof m_szText);
        AddLine(m_szText);
        LogLine(m_szText);
    }
    m_nConnections = 0;

    m_pWinSock = new CWinSockInit(0x0101);
    if (m_pWinSock->Startup() != 0) {
        AddLine("***WinSock Initialization failed");
        delete m_pWinSock;
        m_pWinSock = nullptr;
        EndIfHeadless("Not serving: sockets could not start");
        return;
    }
    AddLine("WinSock Initialized");
    m_hLookup = 0;
    ResetLookupTiming();
    g_bSessionActive = 0;

    char stamp[kTimeStampSize];
    TakeTime(stamp);
    std::snprintf(m_szLine, sizeof m_szLine, "Current (Start Up) Time is: %s", stamp);
    AddLine(m_szLine);
    LogRecord(m_szLine);

    m_pListenSocket = new CSocketWnd(this, WM_LISTEN_NOTIFY);
    if (StartListening() != 0) {
        std::snprintf(m_szText, sizeof m_szText,
                      "ERROR: Socket intialize failed on port %d (#%d in use?)", g_nListenPort,
                      g_nListenPort);
        AddLine(m_szText);
        LogLine(m_szText);  // the log of a run that did not serve says why
        delete m_pListenSocket;
        m_pListenSocket = nullptr;
        (void)AfxMessageBox(m_szText, MB_ICONQUESTION);
        char doing[64];
        std::snprintf(doing, sizeof doing, "Not serving: cannot listen on port %d", g_nListenPort);
        EndIfHeadless(doing);
        return;
    }
    if (m_bHeldByFile) {
        TellServiceManager(true, kHeldDoing);  // started: systemd is not to start us again
        return;
    }
    ReportServing();
    char doing[64];
    std::snprintf(doing, sizeof doing, "Serving on port %d", g_nListenPort);
    TellServiceManager(true, doing);
}

// The socket the service manager passed, else one of our own on the port (and the address,
// when one was chosen).
int CMainView::StartListening() {
    if (g_hActivationSocket != INVALID_SOCKET) {
        SOCKET passed = g_hActivationSocket;
        g_hActivationSocket = INVALID_SOCKET;  // the socket object's from here on
        return m_pListenSocket->AttachListening(passed);
    }
    if (g_szListenAddress[0] == '\0') {
        return m_pListenSocket->Listen(g_nListenPort);
    }
    return m_pListenSocket->Listen(g_nListenPort, g_szListenAddress);
}

void CMainView::ReportFileRead() {
    if (m_bFileRead == 0) {
        AddLine("Quit program and make Finger.dat file in same dir folder as Tolva.exe");
        AddLine("***ERROR: CAN NOT READ Finger.dat FILE");
        (void)AfxMessageBox("Error: Can not read Finger.dat file. (F1 for help)", MB_ICONSTOP);
    }
}

bool CMainView::FormatFatalStatus(int nStatus) {
    switch (nStatus) {
        case TS_TOO_MANY_NAMES:
            std::snprintf(m_szText, sizeof m_szText, "%s",
                          "Error: Over MAX [user] names in Finger.dat File.\n (11 names + default "
                          "allowed)\n Delete some users or make new Finger.dat\nSee Tolva.hlp");
            return true;
        case TS_FILE_TOO_BIG:
            std::snprintf(m_szText, sizeof m_szText,
                          "Error:Finger.dat File is too Big! Max file size allowed is "
                          "(%d)bytes.\nDelete some "
                          "text or make new Finger.dat\nSee Tolva.hlp",
                          24576);
            return true;
        default:
            return false;
    }
}

void CMainView::ReportTableStatus() {
    if (FormatFatalStatus(g_nTableStatus)) {
        (void)AfxMessageBox(m_szText, MB_ICONSTOP);
        if (g_hActivationSocket != INVALID_SOCKET) {
            HoldUntilMended();
            return;
        }
        TellServiceManager(false, "Ended with status 1");
        ExitProcess(1);
    }
    ReportStatusLines(g_nTableStatus, g_nSectionCount);
}

// The socket systemd passed stays with us, so that systemd has nothing to start again; we
// say why we do not serve, and every connection (closed unanswered) or reload reads the
// file again until one can be served.
void CMainView::HoldUntilMended() {
    m_bHeldByFile = true;
    ReportStatusLines(g_nTableStatus, g_nSectionCount);
    std::memset(g_fingerTable, 0, sizeof g_fingerTable);  // nothing of that file is served
    const char* held =
        "***Not serving until Finger.dat is mended: each connection is closed unanswered and "
        "reads it again, as a reload does";
    AddLine(held);
    LogLine(held);
}

void CMainView::ReportServing() {
    std::snprintf(m_szText, sizeof m_szText,
                  "***  Tolva (v3.00) - Finger Server Started on port #%d  ***", g_nListenPort);
    AddLine(m_szText);
    AddLine("                   ");
    LogLine(m_szText);
}

void CMainView::ReportStatusLines(int nStatus, int nSections) {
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
    std::snprintf(m_szText, sizeof m_szText, "There are: %d [USER] names in finger.dat file",
                  users);
    AddLine(m_szText);
    LogLine(m_szText);
    int status = (nStatus >= 0 && nStatus < 8) ? nStatus : TS_INDEX_ERROR;
    std::snprintf(m_szText, sizeof m_szText, "File Status(finger.dat): %.70s",
                  g_szStatusText[status]);
    AddLine(m_szText);
    LogLine(m_szText);
}

// SIGHUP: Finger.dat read and loaded again as at start-up, into the table the running
// service answers from. A fatal status, a file that cannot be read or one without a single
// section leaves the table that was in service as it was.
// The client session goes on undisturbed: its reply, if any, is already in m_szReply.
void CMainView::OnReloadFingerFile() {
    if (m_bReloading) {
        m_bReloadAgain = true;  // this load read the file before the request: once more after it
        return;
    }
    m_bReloading = true;
    (void)NotifyServiceReloading();  // a manager we cannot reach: nobody else to tell
    std::memcpy(m_savedTable, g_fingerTable, sizeof m_savedTable);
    const int savedStatus = g_nTableStatus;
    const int savedSections = g_nSectionCount;
    m_bFileRead = ReadSettledFingerFile(m_szFileText) ? 1 : 0;
    std::memset(g_fingerTable, 0, sizeof g_fingerTable);
    { CFingerTable table(m_szFileText); }  // its boxes, if any, appear now
    const int status = g_nTableStatus;
    const int sections = g_nSectionCount;
    // The status text of what refuses the file, if anything, with its box's text in m_szText.
    const char* refused = nullptr;
    bool fatal = false;
    if (m_bFileRead == 0) {
        refused = kUnreadableStatus;
        std::snprintf(m_szText, sizeof m_szText, "%s",
                      "Error: Can not read Finger.dat file. (F1 for help)");
    } else if (sections == 0) {
        refused = kNoSectionStatus;
        std::snprintf(m_szText, sizeof m_szText, "%s",
                      "Error: No [name] section at all in Finger.dat File.");
    } else if (FormatFatalStatus(status)) {
        fatal = true;
        refused = g_szStatusText[status];
    }
    char box[sizeof m_szText + 80] = {};
    if (refused != nullptr) {
        std::memcpy(g_fingerTable, m_savedTable, sizeof m_savedTable);
        g_nTableStatus = savedStatus;
        g_nSectionCount = savedSections;
        std::snprintf(box, sizeof box, "%s\n%s", m_szText,
                      m_bHeldByFile
                          ? "Finger.dat not reloaded: nothing is served until it is mended."
                          : "Finger.dat not reloaded: the previous messages stay in service.");
    }
    const bool mended = refused == nullptr && m_bHeldByFile;
    m_bHeldByFile = m_bHeldByFile && !mended;
    m_bReloading = false;
    if (m_bReloadAgain) {
        m_bReloadAgain = false;
        (void)PostMessageA(m_hWnd, WM_COMMAND, ID_APP_RELOAD, 0);
    }
    AnswerHeldQuery();

    char doing[64];
    if (m_bHeldByFile) {
        std::snprintf(doing, sizeof doing, "%s", kHeldDoing);
    } else if (m_pListenSocket != nullptr) {
        std::snprintf(doing, sizeof doing, "Serving on port %d", g_nListenPort);
    } else {
        std::snprintf(doing, sizeof doing, "Not serving");
    }
    char stamp[kTimeStampSize];
    TakeTime(stamp);
    std::snprintf(m_szLine, sizeof m_szLine,
                  refused == nullptr ? "***Finger.dat reloaded, Time: %s"
                  : m_bHeldByFile    ? "***Finger.dat not reloaded, still not serving, Time: %s"
                                  : "***Finger.dat not reloaded, previous messages kept, Time: %s",
                  stamp);
    AddLine(m_szLine);
    LogRecord(m_szLine);
    if (refused != nullptr) {
        if (fatal) {
            ReportStatusLines(status, sections);  // what the file holds, and why it was refused
        } else {
            std::snprintf(m_szText, sizeof m_szText, "File Status(finger.dat): %s", refused);
            AddLine(m_szText);
            LogLine(m_szText);
        }
        TellServiceManager(true, doing, refused, !m_bHeldByFile);  // held, nothing was kept
        (void)AfxMessageBox(box, MB_ICONSTOP);
        return;
    }
    ReportFileRead();
    ReportStatusLines(status, sections);
    if (mended) {
        ReportServing();
    }
    TellServiceManager(true, doing);
}

CMainView::~CMainView() {
    m_bEnding = true;
    if (m_pListenSocket != nullptr) {
        (void)m_pListenSocket->Close();  // 3 only when it was never open
        delete m_pListenSocket;
        m_pListenSocket = nullptr;
    }
    CloseClientSocket();
    if (m_hLookup != 0) {
        (void)WSACancelAsyncRequest(m_hLookup);  // its result could find no view any more
        m_hLookup = 0;
    }
    if (m_pWinSock != nullptr) {
        (void)m_pWinSock->Cleanup();  // nothing to do about a failed stop at exit
        delete m_pWinSock;
        m_pWinSock = nullptr;
    }
    std::free(m_pReceived);
    m_pReceived = nullptr;
    delete m_pRateLimiter;  // refusals not yet told go untold: the timer dies with the window
    m_pRateLimiter = nullptr;
    WriteEndRecords();
}

void CMainView::WriteEndRecords() {
    char stamp[kTimeStampSize];
    TakeTime(stamp);
    char total[80];
    std::snprintf(total, sizeof total, "***Tolva Total connections=%d", m_nConnections);
    char end[80];
    std::snprintf(end, sizeof end, "***Tolva (v3.00): **END Session %s", stamp);
    (void)AppendToLog({total, "\r\n", end}, 2);  // a failure is reported on the way
}

// ---------------------------------------------------------------------------------------
// Connections.

void CMainView::CloseClientSocket() {
    if (m_pClientSocket == nullptr) {
        return;
    }
    (void)m_pClientSocket->Close();  // 3 when a failed accept left it closed: nothing to do
    delete m_pClientSocket;
    m_pClientSocket = nullptr;
    StopQueryTimer();
    StopIdleTimer();
}

void CMainView::StopQueryTimer() {
    if (m_bQueryTimer) {
        (void)KillTimer(kQueryTimerId);  // FALSE only when it already ran out: nothing to do
        m_bQueryTimer = false;
    }
}

// A session that receives nothing for g_nIdleTimeout seconds is ended; every received
// buffer starts the count again.
void CMainView::StartIdleTimer() {
    if (g_nIdleTimeout > 0) {
        m_bIdleTimer = SetTimer(kIdleTimerId, static_cast<UINT>(g_nIdleTimeout) * 1000u) != 0;
    }
}

void CMainView::StopIdleTimer() {
    if (m_bIdleTimer) {
        (void)KillTimer(kIdleTimerId);  // FALSE only when it already ran out: nothing to do
        m_bIdleTimer = false;
    }
}

void CMainView::OnIdleTimeout() {
    StopIdleTimer();
    if (g_bSessionActive == 0 || m_pClientSocket == nullptr) {
        return;
    }
    if (m_bAwaitingConnect) {
        // Its connected notification is still on the way: ended now, the connection would
        // never be counted. It gets a whole idle time more.
        StartIdleTimer();
        return;
    }
    if (m_nQueryLength > 0 && !m_bReplyQueued) {
        AnswerQuery();  // a query begun is answered, as its own timer would have done
        return;
    }
    // Nothing was received, but an answer is on its way: one that has gone whole (its
    // SN_SENT still to come) or goes now ends the session as a served one.
    if (m_bReplyPending && m_pClientSocket->SendNow() > 0) {
        OnSent(reinterpret_cast<LPARAM>(m_szReply));
        return;
    }
    TellUnsentReply();
    char line[128];
    std::snprintf(line, sizeof line, "***Idle for %d seconds: Tolva closed connection.",
                  g_nIdleTimeout);
    AddLine(line);
    LogLine(line);
    DropSession();
}

void CMainView::DropSession() {
    std::free(m_pReceived);
    m_pReceived = nullptr;
    CloseClientSocket();
    g_bSessionActive = 0;
}

LRESULT CMainView::OnListenNotify(WPARAM wParam, LPARAM /*lParam*/) {
    if (wParam != SN_ACCEPT_READY || m_pListenSocket == nullptr) {
        return 0;
    }
    if (m_pRateLimiter != nullptr && RefuseOverRate()) {
        return 0;
    }
    if (m_bHeldByFile) {
        OnReloadFingerFile();  // a mended file is served from this connection on
        if (m_bHeldByFile) {
            PeerAddress peer{};
            (void)m_pListenSocket->HoldNext(&peer);  // 3: the rate's check holds it already
            (void)m_pListenSocket->DropHeld();       // 3: the accept failed, nothing to close
            return 0;
        }
    }
    if (m_pClientSocket != nullptr) {
        AnswerBeforeEnding();  // it may end the session as a served one
    }
    if (m_pClientSocket != nullptr) {
        LogLine("***New connection: previous finger session ended");
        if (g_nOpenNotices > 6) {
            SetLookupMode(1);
        }
        EndSession();
        // An abandoned session (nothing to answer) is not ended by EndSession; its socket
        // must not be dropped while open.
        CloseClientSocket();
    }
    m_pClientSocket = new CSocketWnd(this, WM_CLIENT_NOTIFY);
    int result = m_pListenSocket->Accept(m_pClientSocket);
    g_bSessionActive = 1;
    m_nQueryLength = 0;
    m_bReplyQueued = false;
    m_bReplyPending = false;
    m_bClientEnded = false;
    m_bQueryHeld = false;
    char stamp[kTimeStampSize];
    if (result == 0) {
        m_bAwaitingConnect = true;
        StartIdleTimer();
        AddLine("     ");
        TakeTime(stamp);
        std::snprintf(m_szLine, sizeof m_szLine, "Accepted connection, Time: %s", stamp);
        AddLine(m_szLine);
        LogRecord(m_szLine);
        return 0;
    }
    TakeTime(stamp);
    AddLine("     ");
    std::snprintf(m_szLine, sizeof m_szLine, "***Error accepting Connect:Time:%s", stamp);
    AddLine(m_szLine);
    AddLine("     ");
    LogLine(m_szLine);
    CloseClientSocket();
    return 0;
}

// Over the rate, the waiting connection is closed as soon as its address is known: no
// session, no pause, no line of its own, and the current session goes on as if nothing had
// come. Within the rate it stays held for Accept, after the current session has ended.
bool CMainView::RefuseOverRate() {
    PeerAddress peer{};
    if (m_pListenSocket->HoldNext(&peer) != SOCKWND_OK) {
        return false;  // nothing held: Accept meets the same failure and reports it
    }
    if (m_pRateLimiter->Admit(peer)) {
        return false;
    }
    (void)m_pListenSocket->DropHeld();  // 0: it was held a moment ago
    if (!m_bRateTimer) {
        long delay = m_pRateLimiter->SummaryDelay();
        m_bRateTimer = SetTimer(kRateTimerId, static_cast<UINT>(std::max(delay, 1L))) != 0;
    }
    return true;
}

void CMainView::OnRateSummaryTimer() {
    (void)KillTimer(kRateTimerId);  // FALSE only when it is already gone: nothing to do
    m_bRateTimer = false;
    char line[CSourceRateLimiter::kSummarySize];
    if (m_pRateLimiter->TakeSummary(line, sizeof line)) {
        AddLine(line);
        LogLine(line);
        return;
    }
    long delay = m_pRateLimiter->SummaryDelay();
    if (delay > 0) {  // the timer came a little early
        m_bRateTimer = SetTimer(kRateTimerId, static_cast<UINT>(delay)) != 0;
    }
}

void CMainView::AnswerBeforeEnding() {
    if (g_bSessionActive == 0 || m_bAwaitingConnect) {
        return;
    }
    // What the client has sent and we have not yet taken is taken now, as if its read
    // events had come first; a query still without its line end is answered as it stands.
    while (!m_bReplyQueued) {
        int length = 0;
        char* block = m_pClientSocket->Receive(&length);
        if (block == nullptr) {
            if (m_pClientSocket->ReceiveNow() == 0) {
                break;  // nothing more has arrived
            }
            continue;
        }
        std::free(m_pReceived);
        m_pReceived = block;
        if (HoldQueryBytes(length)) {
            break;
        }
    }
    if (!m_bReplyQueued && m_nQueryLength > 0) {
        AnswerQuery();
    }
    // The answer goes out as far as the socket takes it without waiting. One that has gone
    // whole (now, or already with its SN_SENT still on the way) ends the session as served.
    if (m_bReplyPending && m_pClientSocket->SendNow() > 0) {
        OnSent(reinterpret_cast<LPARAM>(m_szReply));
        return;
    }
    // A connection that is no longer connected, though the client never closed it, was
    // reset; its session ends as a reset one, as if that notification had come first.
    sockaddr_in peer{};
    if (g_bSessionActive != 0 && m_pClientSocket->GetPeerName(&peer) != 0) {
        TellUnsentReply();
        ReportClientEnd(WSAECONNRESET);
        DropSession();
    }
}

void CMainView::EndSession() {
    Sleep(500);
    if (g_bSessionActive == 0) {
        return;
    }
    DropSession();
}

LRESULT CMainView::OnClientNotify(WPARAM wParam, LPARAM lParam) {
    if (wParam == SN_SEND_ERROR && m_bUnsentReplyTold) {
        // The first send error after a session ended with its reply's failure told is that
        // failure's: any of a later session can only follow it.
        m_bUnsentReplyTold = false;
        return 0;
    }
    if (g_bSessionActive == 0 || m_pClientSocket == nullptr) {
        return 0;
    }
    if (m_bAwaitingConnect && wParam != SN_CONNECTED) {
        // Left over from the previous client: a reply of its that was never sent is still
        // worth reporting, but nothing of it may act on the new session.
        if (wParam == SN_SEND_ERROR) {
            OnSendError();
        }
        return 0;
    }
    switch (wParam) {
        case SN_SENT:
            OnSent(lParam);
            break;
        case SN_SEND_ERROR:
            OnSendError();
            break;
        case SN_RECEIVED:
            OnReceived();
            break;
        case SN_READ_ERROR:
            OnReadError();
            break;
        case SN_CONNECTED:
            m_bAwaitingConnect = false;
            OnConnected();
            break;
        case SN_CLOSED:
            OnClosed(lParam);
            break;
        default:
            break;
    }
    return 0;
}

void CMainView::OnConnected() {
    SOCKADDR_INET address{};  // an IPv4 client of a dual-stack socket comes as plain IPv4
    int peer = m_pClientSocket->GetPeerName(&address);
    if (m_nConnections < INT_MAX) {  // a counter that ran that far stays there
        ++m_nConnections;
    }
    if (m_nConnections % 50 == 0) {
        ClearList();
    }
    (void)m_strCounterFormat.LoadString(IDS_COUNTER_FORMAT);
    m_strCounterText.Format(m_strCounterFormat, m_nConnections);
    SetDlgItemText(IDC_CONNECTION_COUNTER, m_strCounterText);
    char line[kLineSize];
    if (peer != 0) {
        std::snprintf(line, kFormatLimit, "***Error getting finger client name.");
        AddLine(line);
        LogLine(line);
        return;
    }
    std::snprintf(m_szClientAddress, sizeof m_szClientAddress, "%s", InetNtoa(address));
    std::snprintf(line, kFormatLimit, "Connected to finger client:  IP [%s],  port [%d]",
                  m_szClientAddress, static_cast<int>(ntohs(InetPort(address))));
    AddLine(line);
    LogLine(line);
    m_nClientAddrType = InetAddr(m_szClientAddress, m_clientAddr);
    if (g_nLookupMode != 0) {
        StartLookup();
    }
}

void CMainView::OnReceived() {
    std::free(m_pReceived);
    int length = 0;
    m_pReceived = m_pClientSocket->Receive(&length);
    if (m_pReceived == nullptr) {
        g_bSessionActive = 0;
        return;
    }
    g_bSessionActive = 1;
    if (m_bIdleTimer) {
        StartIdleTimer();  // it received something: the idle time starts again
    }
    if (m_bReplyQueued) {
        // One query a session: the reply is being sent from m_szReply, which must not change.
        std::free(m_pReceived);
        m_pReceived = nullptr;
        return;
    }
    if (HoldQueryBytes(length)) {
        AnswerQuery();
        return;
    }
    // Not yet a whole line: wait for more, or for the client to stop sending.
    m_bQueryTimer = SetTimer(kQueryTimerId, kQuerySilenceMs) != 0;
    if (!m_bQueryTimer) {
        AnswerQuery();  // without a timer nothing would complete it
    }
}

bool CMainView::HoldQueryBytes(int length) {
    // A buffer joins the query whole: what follows a line end in it still belongs to the
    // query (an "@host" after the line end, say).
    bool complete = false;
    for (int i = 0; i < length && m_nQueryLength < kMaxQuery; ++i) {
        char c = m_pReceived[i];
        m_szQuery[m_nQueryLength++] = c;
        complete = complete || c == '\n' || c == '\0';
    }
    m_szQuery[m_nQueryLength] = '\0';
    return complete || m_nQueryLength >= kMaxQuery;
}

LRESULT CMainView::OnTimer(WPARAM wParam, LPARAM lParam) {
    if (wParam == kRateTimerId && m_pRateLimiter != nullptr) {
        OnRateSummaryTimer();
        return 0;
    }
    return OnQueryTimer(wParam, lParam);
}

LRESULT CMainView::OnQueryTimer(WPARAM wParam, LPARAM /*lParam*/) {
    if (wParam == kIdleTimerId) {
        OnIdleTimeout();
        return 0;
    }
    if (wParam != kQueryTimerId) {
        return 0;
    }
    StopQueryTimer();
    if (g_bSessionActive != 0 && m_pClientSocket != nullptr && !m_bReplyQueued &&
        m_nQueryLength > 0) {
        AnswerQuery();
    }
    return 0;
}

void CMainView::AnswerHeldQuery() {
    if (!m_bQueryHeld) {
        return;
    }
    m_bQueryHeld = false;
    if (g_bSessionActive != 0 && m_pClientSocket != nullptr && !m_bReplyQueued &&
        m_nQueryLength > 0) {
        AnswerQuery();
    }
}

void CMainView::AnswerQuery() {
    StopQueryTimer();
    if (m_bReloading) {
        // A box of the loader is open over a half-loaded table: the query waits for all of it.
        m_bQueryHeld = true;
        return;
    }
    // The query text ends at its first zero byte, like any C text.
    char query[kMaxQuery + 4];
    std::snprintf(query, sizeof query, "%.*s", m_nQueryLength, m_szQuery);
    m_nQueryLength = 0;

    char line[kLineSize];
    std::snprintf(line, kFormatLimit, "Msg Received: (%s)", query);
    AddLine(line);
    BlankControlBytes(line);
    LogLine(line);

    m_nReplyLength = BuildRefusal(query, g_bRefuseForwarding != 0, g_bRefuseList != 0, m_szReply);
    if (m_nReplyLength == 0) {
        m_nReplyLength = BuildReplyWithPlans(query, g_szPlansDir, m_szReply);
    }
    if (m_pClientSocket->Send(m_nReplyLength, m_szReply) != 0) {
        std::snprintf(line, kFormatLimit, "***ERROR Sending finger data. (%.9s)", m_szReply);
        line[40] = '\0';  // the prefix and the first 9 bytes of the reply
        AddLine(line);
        LogLine(line);
        std::free(m_pReceived);
        m_pReceived = nullptr;
        g_bSessionActive = 0;
        return;
    }
    m_bReplyQueued = true;
    m_bReplyPending = true;
}

void CMainView::OnSent(LPARAM lParam) {
    char line[kLineSize];
    if (lParam != 0) {
        std::snprintf(line, kFormatLimit, "Msg Sent: (%.63s)",
                      reinterpret_cast<const char*>(lParam));
        line[74] = '\0';  // a long reply is cut, closing parenthesis and all
        AddLine(line);
    }
    AddLine("Tolva closed connection.");
    LogLine("Tolva closed connection.");
    FlashOnce();
    if (g_bBeepOn == 1) {
        PlayBeep();
    }
    if (g_nOpenNotices > 6) {
        SetLookupMode(1);
    }
    DropSession();
}

void CMainView::OnClosed(LPARAM lParam) {
    if (m_nQueryLength > 0 && !m_bReplyQueued) {
        // The client has finished sending: what it sent is its whole query.
        AnswerQuery();
    }
    if (m_bReplyPending) {
        // A client that has finished sending may still be reading: the connection stays
        // until its reply has gone, or failed.
        m_bClientEnded = true;
        m_nClientEndError = lParam;
        return;
    }
    if (g_bSessionActive == 0) {
        return;  // the answer could not be queued: the session was abandoned
    }
    ReportClientEnd(lParam);
    DropSession();
}

void CMainView::ReportClientEnd(LPARAM error) {
    const char* text =
        error == 0 ? "Finger client closed connection." : "Finger client reset connection.";
    char line[kLineSize];
    if (error != 0 && error != WSAECONNRESET) {
        std::snprintf(line, kFormatLimit, "Finger client connection failed (WinSock error %d).",
                      static_cast<int>(error));
        text = line;
    }
    AddLine(text);
    AddLine("                ");
    LogLine(text);
    FlashOnce();
}

void CMainView::OnSendError() {
    ReportSendError();
    if (m_bAwaitingConnect) {
        return;  // an earlier client's reply: nothing of it acts on this session
    }
    m_bReplyPending = false;
    if (m_bClientEnded) {
        ReportClientEnd(m_nClientEndError);
        DropSession();
    }
}

// A session ends with its reply neither sent nor failed yet: it cannot go any more. Its
// failure, reported by SendNow or about to be by Close, could come only once a next session
// has begun: it is told now, in its own session, before the end, and not again when it comes.
void CMainView::TellUnsentReply() {
    if (m_bReplyPending) {
        ReportSendError();
        m_bUnsentReplyTold = true;
    }
}

void CMainView::ReportSendError() {
    char line[kLineSize];
    std::snprintf(line, kFormatLimit, "Error Sending>(%s)", "*Writerror*");
    AddLine(line);
    LogLine(line);
}

void CMainView::OnReadError() {
    LogLine("###ERROR:SOCK ERROR READING");
    AddLine("###ERROR:SOCK ERROR READING");
}

// ---------------------------------------------------------------------------------------
// Host lookup.

void CMainView::StartLookup() {
    char line[128];
    if (m_hLookup != 0) {
        MeasureLookupAge();
        std::snprintf(line, sizeof line, "***Lookup in progress for %d ms",
                      static_cast<int>(g_dwLookupElapsed));
        AddLine(line);
        if (g_dwLookupElapsed <= 50000) {
            return;
        }
        CancelLookup();
    }
    ResetLookupTiming();
    g_dwLookupStart = GetTickCount();
    m_hLookup = 0;
    const int length = m_nClientAddrType == PF_INET_V6 ? 16 : 4;
    m_hLookup =
        WSAAsyncGetHostByAddr(m_hWnd, WM_LOOKUP_DONE, reinterpret_cast<const char*>(m_clientAddr),
                              length, m_nClientAddrType, m_hostentBuf, sizeof m_hostentBuf);
    if (m_hLookup != 0) {
        return;
    }
    ResetLookupTiming();
    std::snprintf(line, sizeof line, "***Last Host Auto Lookup failed (WinSock error %d)",
                  WSAGetLastError());
    LogLine(line);
}

void CMainView::CancelLookup() {
    const char* text = "*No Auto Lookup in progress";
    if (m_hLookup != 0) {
        text = WSACancelAsyncRequest(m_hLookup) != 0 ? "***Cancel Auto Lookup failed"
                                                     : "*Last Auto Lookup Canceled";
        m_hLookup = 0;
    }
    AddLine(text);
    LogLine(text);
    ResetLookupTiming();
}

LRESULT CMainView::OnLookupDone(WPARAM wParam, LPARAM lParam) {
    // Only the pending request's completion counts; a late one of a replaced request is
    // dropped (the platform never wrote it into m_hostentBuf).
    if (m_hLookup == 0 || static_cast<HANDLE>(wParam) != m_hLookup) {
        return 0;
    }
    MeasureLookupAge();
    // Room for "*IP [" + a dotted address + "] = " + a host name of 255 characters.
    char result[300];
    if (WSAGETASYNCERROR(lParam) != 0) {
        std::snprintf(result, sizeof result, "***Host Auto Lookup failed");
    } else {
        HOSTENT host{};
        std::memcpy(&host, m_hostentBuf, sizeof host);  // the record heads the buffer
        unsigned char first[16] = {};
        int family = PF_INET_V4;
        if (host.h_addr_list != nullptr && host.h_addr_list[0] != nullptr) {
            family = host.h_addrtype;
            std::memcpy(first, host.h_addr_list[0], family == PF_INET_V6 ? 16 : 4);
        }
        std::snprintf(result, sizeof result, "*IP [%s] = %.255s", InetNtoa(family, first),
                      host.h_name != nullptr ? host.h_name : "");
        char took[128];
        std::snprintf(took, sizeof took, "*lookup took %d ms", static_cast<int>(g_dwLookupElapsed));
        AddLine(result);
        AddLine(took);
        char logged[sizeof result];
        std::memcpy(logged, result, sizeof logged);
        BlankControlBytes(logged);  // the name came from a name server
        LogLine(logged);
    }
    m_hLookup = 0;
    ResetLookupTiming();
    if (g_nLookupMode != 2) {
        return 0;
    }
    char stamp[kTimeStampSize];
    TakeTime(stamp);
    char title[64];
    std::snprintf(title, sizeof title, "Tolva Msg#%d: %s", g_nOpenNotices + 1, stamp);
    BlankLineEnds(title);
    ++g_nOpenNotices;
    // The box runs a nested loop in which the view may be destroyed: touch no member after.
    if (ShowMessageBox(this, result, title, MB_OK | MB_TOPMOST) == IDOK) {
        --g_nOpenNotices;
    }
    return 0;
}
