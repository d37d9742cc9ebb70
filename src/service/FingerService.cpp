#include "FingerService.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "ConsoleWriter.h"
#include "DescriptorLimit.h"
#include "FileVerdict.h"
#include "FingerHomePlan.h"
#include "FingerTable.h"
#include "ListenFailure.h"
#include "LogText.h"
#include "MainLoop.h"
#include "MessageBox.h"
#include "OptionSettings.h"
#include "RunTime.h"
#include "ServiceDisplay.h"
#include "ServiceNotify.h"
#include "WinSockInit.h"

namespace {

constexpr UINT kRateTimerId = 3;
constexpr UINT kShareTimerId = 5;
constexpr UINT kSettleTimerId = 6;
constexpr UINT kSeatsTimerId = 7;
// Many sessions: the open sessions are told at most this often.
constexpr DWORD kSeatsIntervalMs = 1000;
// Many sessions: room in the listening socket's queue for a full house waiting, and at least
// this many (the system holds any backlog to its somaxconn), so that a burst of clients
// waits in the queue instead of retrying its SYN.
constexpr int kManySessionsBacklog = 4096;
// Many sessions: descriptors kept back from the sessions, beyond those open at start, for
// what the program opens itself: the listening socket, the log and Finger.dat, plan files,
// the lookups' sockets and files, a connection held while its source is checked, the
// service manager's socket, the desktop's sound and help.
constexpr int kKeptDescriptors = 32;
// When the open descriptors cannot be counted: about what a headless start holds.
constexpr int kAssumedOpenDescriptors = 16;

// Under socket activation a fatal Finger.dat does not end the program: ended, it would be
// started again by the next connection, and again, until systemd gave up on the socket.
constexpr const char* kHeldDoing = "Not serving until Finger.dat is mended";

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

void BlankLineEnds(char* text) {
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == '\r' || *p == '\n') {
            *p = ' ';
        }
    }
}

}  // namespace

BEGIN_MESSAGE_MAP(CFingerService, CWnd)
ON_MESSAGE(WM_LISTEN_NOTIFY, OnListenNotify)
ON_MESSAGE(WM_CLIENT_NOTIFY, OnClientNotify)
ON_MESSAGE(WM_LOOKUP_DONE, OnLookupDone)
ON_MESSAGE(WM_TIMER, OnTimer)
ON_MESSAGE(WM_LOG_WRITE_FAILED, OnLogWriteFailed)
ON_MESSAGE(WM_SESSION_ENDED, OnSessionEnded)
ON_MESSAGE(WM_CLOSE, OnClose)
ON_COMMAND(ID_APP_RELOAD, OnReloadFingerFile)
END_MESSAGE_MAP()

// ---------------------------------------------------------------------------------------
// The activity list and the log.

void CFingerService::Witness(const ServiceEvent& event) {
    if (m_eventTap) {
        m_eventTap(event);
    }
}

void CFingerService::AddLine(const char* text, int priority) {
    m_display.AddLine(text, priority);
}

void CFingerService::ClearList() {
    m_display.ClearList();
}

void CFingerService::LogLine(const char* text) {
    m_log.Line(text);
}

void CFingerService::LogRecord(const char* text) {
    m_log.Record(text);
}

LRESULT CFingerService::OnLogWriteFailed(WPARAM /*wParam*/, LPARAM /*lParam*/) {
    m_log.OnWriteFailedBox();  // touches nothing once the box is open
    return 0;
}

// ---------------------------------------------------------------------------------------
// Start-up and shut-down.

CFingerService::CFingerService(const ServiceOptions& options, COptionSettings& settings,
                               CServiceDisplay& display)
    : m_options(options),
      m_settings(settings),
      m_display(display),
      m_lookups(options.ManySessions() ? 2 * options.nSessions : 1),
      m_hActivationSocket(options.hActivationSocket) {
    // A hidden window: the target of the listening socket's notifications, the lookups'
    // completions, the timers and the commands.
    (void)Create(nullptr, nullptr, WS_OVERLAPPEDWINDOW, RECT{0, 0, 100, 100}, nullptr, 0);
    // Many sessions: N seats for the sessions served and N for those waiting for their
    // lookups; one session: its one seat.
    const int seats = options.ManySessions() ? 2 * options.nSessions : 1;
    m_freeSeats.reserve(static_cast<std::size_t>(seats));
    for (int seat = seats - 1; seat >= 0; --seat) {
        m_freeSeats.push_back(seat);  // the lowest seat is taken first
    }
    m_seatOwner.assign(static_cast<std::size_t>(seats), 0);
    m_nSessionCap = options.nSessions;
    m_settings.m_nLookupMode = 0;
    if (m_options.nStartLookupMode != 0) {
        // A headless server has no LOOKUP dialog: the command line chose the mode, and the
        // dialog opens on it.
        m_settings.SetLookupMode(m_options.nStartLookupMode);
        if (m_options.nStartLookupMode == 2) {
            m_settings.m_nLookupRadio = IDC_LOOKUP_POPUP;
        }
    }
    if (m_options.nPerSourceRate > 0) {
        m_pRateLimiter = new CSourceRateLimiter(m_options.nPerSourceRate);
    }
    if (m_options.nPerSourceSessions > 0 && m_options.ManySessions()) {
        m_pShare = new CSourceShare(m_options.nPerSourceSessions);
    }
    FingerFileLoad load = LoadFingerFile("Finger.dat");
    m_bFileRead = load.bRead ? 1 : 0;
    m_pTable = std::move(load.table);
    CStatusReport::ShowLoadWarnings(load.warnings);  // no connection is taken yet
    char stamp[kTimeStampSize];
    m_clock.TakeTime(stamp);
    m_log.WriteStartRecord(stamp);
}

void CFingerService::Start() {
    m_log.SetWindow(m_hWnd);
    m_lookups.SetWindow(m_hWnd);
    ReportStartTable();
    ReportPlanLines();
    m_nConnections = 0;
    if (!StartSockets()) {
        return;
    }

    char stamp[kTimeStampSize];
    m_clock.TakeTime(stamp);
    Tell({.kind = EventKind::kStartUpTime, .stamp = stamp});

    FitSessionsToDescriptors();
    const int port = m_options.nListenPort;
    m_pListenSocket = new CSocketWnd(this, WM_LISTEN_NOTIFY);
    if (StartListening() != 0) {
        ReportListenFailure(port);
        return;
    }
    if (m_bHeldByFile) {
        // Started: not to be started again.
        CStatusReport::TellServiceManager(true, kHeldDoing, m_pTable->Status());
        return;
    }
    ReportServing();
    char doing[96];
    FormatDoing(doing, sizeof doing);
    CStatusReport::TellServiceManager(true, doing, m_pTable->Status());
    m_dwSeatsTold = GetTickCount() - kSeatsIntervalMs;  // the first change is told at once
}

// The plan lines of the start: the plans folder's count, the home plans' range.
void CFingerService::ReportPlanLines() {
    if (m_options.szPlansDir[0] != '\0') {
        FormatPlanCount(m_options.szPlansDir, m_szText, sizeof m_szText);
        Tell({.kind = EventKind::kPlanCount, .text = m_szText});
    }
    if (m_options.bHomePlans) {
        FormatHomePlansLine(m_options.homeUids, m_szText, sizeof m_szText);
        Tell({.kind = EventKind::kHomePlans, .text = m_szText});
    }
}

// False when the sockets could not start: said, and a headless program ends.
bool CFingerService::StartSockets() {
    m_pWinSock = new CWinSockInit(0x0101);
    if (m_pWinSock->Startup() != 0) {
        Tell({.kind = EventKind::kWinSockFailed});
        delete m_pWinSock;
        m_pWinSock = nullptr;
        CStatusReport::EndIfHeadless("Not serving: sockets could not start", m_pTable->Status());
        return false;
    }
    Tell({.kind = EventKind::kWinSockStarted});
    m_lookups.Reset();
    return true;
}

// The port could not be listened on: the line, the reason, the box (with what holds the
// port, where the display can say it), and a headless program ends.
void CFingerService::ReportListenFailure(int port) {
    Tell({.kind = EventKind::kListenFailed, .number = port});
    TellListenFailure(m_pListenSocket->m_nLastError, port, m_options.szListenAddress);
    FormatListenFailed(port, m_szText, sizeof m_szText);
    std::string box = m_szText;
    if (m_display.ExplainsListenFailure()) {
        box += "\n\n" +
               ExplainListenFailure(m_pListenSocket->m_nLastError, port, m_options.szListenAddress);
    }
    delete m_pListenSocket;
    m_pListenSocket = nullptr;
    // Its icon asks, but to a journal it is the error that the service does not serve.
    (void)AfxMessageBoxAs(kPriorityError, box.c_str(), MB_ICONQUESTION);
    char doing[64];
    std::snprintf(doing, sizeof doing, "Not serving: cannot listen on port %d", port);
    CStatusReport::EndIfHeadless(doing, m_pTable->Status());
}

// The file read and the table's status as the load left them. The verdict is ours: a fatal
// table ends the program, or, under socket activation, holds the socket unserved.
void CFingerService::ReportStartTable() {
    m_status.ReportFileRead(m_bFileRead != 0);
    m_status.ReportTableStatus(m_pTable->Status(), m_pTable->SectionCount());
    if (IsFatalStatus(m_pTable->Status())) {
        if (m_hActivationSocket == INVALID_SOCKET) {
            EndForFatalTable();
        }
        HoldUntilMended();
    }
}

// What the service does, as the service manager's status line begins: with many sessions the
// sessions open, of those that may be.
void CFingerService::FormatDoing(char* doing, std::size_t size) const {
    if (m_bHeldByFile) {
        std::snprintf(doing, size, "%s", kHeldDoing);
    } else if (m_pListenSocket == nullptr) {
        std::snprintf(doing, size, "Not serving");
    } else if (m_options.ManySessions()) {
        std::snprintf(doing, size, "Serving on port %d; %d of %d sessions open",
                      m_options.nListenPort, m_nOpenSessions, m_nSessionCap);
    } else {
        std::snprintf(doing, size, "Serving on port %d", m_options.nListenPort);
    }
}

// Many sessions: the number open changed. It is told at once when the last word on it is a
// second old, else when that second is over.
void CFingerService::SessionsChanged() {
    if (!m_options.ManySessions() || m_bSeatsTimer || m_pListenSocket == nullptr) {
        return;
    }
    const DWORD since = GetTickCount() - m_dwSeatsTold;
    if (since >= kSeatsIntervalMs) {
        TellSessionsOpen();
        return;
    }
    m_bSeatsTimer = SetTimer(kSeatsTimerId, kSeatsIntervalMs - since) != 0;
}

void CFingerService::TellSessionsOpen() {
    if (m_bSeatsTimer) {
        (void)KillTimer(kSeatsTimerId);  // FALSE only when it is already gone: nothing to do
        m_bSeatsTimer = false;
    }
    if (m_nOpenSessions == m_nSessionsTold) {
        return;
    }
    m_dwSeatsTold = GetTickCount();
    m_nSessionsTold = m_nOpenSessions;
    m_display.ShowOpenSessions(m_nOpenSessions, m_nSessionCap);
    char doing[96];
    FormatDoing(doing, sizeof doing);
    // The status a reload left: refused, it says so until the next reload.
    CStatusReport::TellServiceManager(false, doing, m_pTable->Status(), m_pszStatusRefused,
                                      !m_bHeldByFile);
}

// The socket systemd passed stays with us, so that systemd has nothing to start again; we
// say why we do not serve, and every connection (closed unanswered) or reload reads the
// file again until one can be served.
void CFingerService::HoldUntilMended() {
    m_bHeldByFile = true;
    m_status.ReportStatusLines(m_pTable->Status(), m_pTable->SectionCount());
    // Nothing of that file is served; its status stays what the service manager is told.
    m_pTable = std::make_shared<const CFingerTable>(m_pTable->WithoutEntries());
    Tell({.kind = EventKind::kHeldByFile});
}

// A fatal table at start, with no socket passed to hold: the program ends, as it always has,
// with status 1 and no end records.
void CFingerService::EndForFatalTable() {
    CStatusReport::TellServiceManager(false, "Ended with status 1", m_pTable->Status());
    ExitProcess(1);
}

void CFingerService::ReportServing() {
    Tell({.kind = EventKind::kServing, .number = m_options.nListenPort});
}

// Many sessions: each open session holds a descriptor, and the program keeps some for itself.
// When the limit is too low for all N sessions (even once raised as far as it goes), fewer
// are served at once, said once, so that a full house never costs the log a record, a
// reload its file or a lookup its socket.
void CFingerService::FitSessionsToDescriptors() {
    m_nSessionCap = m_options.nSessions;
    if (!m_options.ManySessions()) {
        return;
    }
    int open = OpenDescriptorCount();
    if (open < 0) {
        open = kAssumedOpenDescriptors;
    }
    const long needed = static_cast<long>(m_options.nSessions) + open + kKeptDescriptors;
    long limit = DescriptorLimitNow();
    if (limit < needed) {
        (void)RaiseDescriptorLimit(needed, &limit);
        limit = DescriptorLimitNow();
    }
    if (limit >= needed) {
        return;
    }
    m_nSessionCap = static_cast<int>(std::max(1L, limit - open - kKeptDescriptors));
    char line[200];
    std::snprintf(line, sizeof line,
                  "tolva: --sessions %d needs %ld open files, but the limit is %ld: serving at "
                  "most %d sessions at once\n",
                  m_options.nSessions, needed, limit, m_nSessionCap);
    WriteConsoleError(line, kPriorityWarning);
}

// The socket the service manager passed, else one of our own on the port (and the address,
// when one was chosen).
int CFingerService::StartListening() {
    if (m_options.ManySessions()) {
        m_pListenSocket->SetBacklog(std::max(m_options.nSessions, kManySessionsBacklog));
    }
    if (m_hActivationSocket != INVALID_SOCKET) {
        SOCKET passed = m_hActivationSocket;
        m_hActivationSocket = INVALID_SOCKET;  // the socket object's from here on
        return m_pListenSocket->AttachListening(passed);
    }
    if (m_options.szListenAddress[0] == '\0') {
        return m_pListenSocket->Listen(m_options.nListenPort);
    }
    return m_pListenSocket->Listen(m_options.nListenPort, m_options.szListenAddress);
}

// SIGHUP: Finger.dat read and loaded again as at start-up, into the table the running
// service answers from. A fatal status, a file that cannot be read or one without a single
// section leaves the table that was in service as it was. A file that reads as one being
// written is read again on a timer until it settles (FinishReload then), the sessions served
// meanwhile from the table in service.
// The client sessions go on undisturbed: a reply already composed is in its session.
void CFingerService::OnReloadFingerFile() {
    if (m_bReloading || m_bSettling) {
        m_bReloadAgain = true;  // this load read the file before the request: once more after it
        return;
    }
    (void)NotifyServiceReloading();  // a manager we cannot reach: nobody else to tell
    FingerFileRead read = ReadFingerFile(m_szFileText);
    m_bSettleRead = read.bRead;
    CStatusReport::ShowLoadWarnings(read.warnings);  // served meanwhile: the table in service
    m_nSettleTries = 0;
    if (LooksUnfinished(m_szFileText, m_bSettleRead) && SetTimer(kSettleTimerId, kSettleMs) != 0) {
        m_bSettling = true;
        return;
    }
    FinishReload();
}

// A moment after a read that looked unfinished: read again. Two reads that agree, a read that
// looks whole, or the tries used up: the file is judged as it stands now.
void CFingerService::OnSettleTimer() {
    (void)KillTimer(kSettleTimerId);  // FALSE only when it is already gone: nothing to do
    if (!m_bSettling) {
        return;
    }
    static char again[kFileTextSize];  // one reload at a time, on the one thread
    FingerFileRead read = ReadFingerFile(again);
    const bool readAgain = read.bRead;
    CStatusReport::ShowLoadWarnings(read.warnings);
    ++m_nSettleTries;
    bool settled =
        readAgain == m_bSettleRead && std::memcmp(again, m_szFileText, sizeof again) == 0;
    if (!settled) {
        std::memcpy(m_szFileText, again, sizeof again);
        m_bSettleRead = readAgain;
        settled = m_nSettleTries >= kSettleTries || !LooksUnfinished(m_szFileText, m_bSettleRead);
    }
    if (!settled && SetTimer(kSettleTimerId, kSettleMs) != 0) {
        return;
    }
    m_bSettling = false;
    FinishReload();
}

// The file read (settled, if it had to be) is loaded and judged. A file that is taken is in
// service, whole, before any of its boxes opens: a query that comes while one is open is
// answered from the table this reload leaves in service, the new one or, refused, the one
// before.
void CFingerService::FinishReload() {
    m_bReloading = true;  // a reload asked for while a box is open comes after this one
    m_bFileRead = m_bSettleRead ? 1 : 0;
    const FingerTableLoad load = LoadFingerTable(m_szFileText);
    const int status = load.table->Status();
    const int sections = load.table->SectionCount();
    const FileVerdict verdict = JudgeFingerFile(m_bFileRead != 0, status, sections);
    if (verdict.refused == nullptr) {
        m_pTable = load.table;  // a reply composed from here on comes from it
    }
    CStatusReport::ShowLoadWarnings(load.warnings);
    const bool mended = verdict.refused == nullptr && m_bHeldByFile;
    m_bHeldByFile = m_bHeldByFile && !mended;
    m_bReloading = false;
    PostWorkAfterReload();

    char doing[96];
    FormatDoing(doing, sizeof doing);
    m_pszStatusRefused = verdict.refused;
    ReportReloadLine(verdict.refused != nullptr);
    if (verdict.refused != nullptr) {
        ReportRefusedReload(verdict, status, sections, doing);
        return;
    }
    m_status.ReportFileRead(m_bFileRead != 0);
    m_status.ReportStatusLines(status, sections);
    if (mended) {
        ReportServing();
    }
    CStatusReport::TellServiceManager(true, doing, m_pTable->Status());
}

// What waited for the reload to be over: a reload asked for meanwhile, and, held by a bad
// file, a connection that waited for this reload's verdict.
void CFingerService::PostWorkAfterReload() {
    if (m_bReloadAgain) {
        m_bReloadAgain = false;
        (void)PostMessageA(m_hWnd, WM_COMMAND, ID_APP_RELOAD, 0);
    }
    if (m_bAcceptAfterReload) {
        m_bAcceptAfterReload = false;
        (void)PostMessageA(m_hWnd, WM_LISTEN_NOTIFY, SN_ACCEPT_READY, 0);
    }
}

void CFingerService::ReportReloadLine(bool bRefused) {
    char stamp[kTimeStampSize];
    m_clock.TakeTime(stamp);
    Tell({.kind = !bRefused       ? EventKind::kReloaded
                  : m_bHeldByFile ? EventKind::kNotReloadedHeld
                                  : EventKind::kNotReloadedKept,
          .stamp = stamp});
}

// A refused file: what it holds and why (a fatal one's status lines, else the refusal's
// status line), the service manager told, and the box last: nothing is touched after it.
void CFingerService::ReportRefusedReload(const FileVerdict& verdict, int nStatus, int nSections,
                                         const char* doing) {
    char box[sizeof verdict.szBox + 80] = {};
    std::snprintf(box, sizeof box, "%s\n%s", verdict.szBox,
                  m_bHeldByFile
                      ? "Finger.dat not reloaded: nothing is served until it is mended."
                      : "Finger.dat not reloaded: the previous messages stay in service.");
    if (verdict.fatal) {
        m_status.ReportStatusLines(nStatus, nSections);
    } else {
        Tell({.kind = EventKind::kFileRefused, .text = verdict.refused});
    }
    // Held, nothing was kept.
    CStatusReport::TellServiceManager(true, doing, m_pTable->Status(), verdict.refused,
                                      !m_bHeldByFile);
    (void)AfxMessageBox(box, MB_ICONSTOP);
}

CFingerService::~CFingerService() {
    m_log.SetEnding();
    if (m_pListenSocket != nullptr) {
        (void)m_pListenSocket->Close();  // 3 only when it was never open
        delete m_pListenSocket;
        m_pListenSocket = nullptr;
    }
    // Every session still open: its lines so far shown and written, its socket closed.
    for (auto& [serial, session] : m_sessions) {
        session->End(EndReason::kExit);
    }
    m_sessions.clear();
    m_lookups.CancelAll();
    if (m_pWinSock != nullptr) {
        (void)m_pWinSock->Cleanup();  // nothing to do about a failed stop at exit
        delete m_pWinSock;
        m_pWinSock = nullptr;
    }
    delete m_pRateLimiter;  // refusals not yet told go untold: the timer dies with the window
    m_pRateLimiter = nullptr;
    delete m_pShare;
    m_pShare = nullptr;
    char stamp[kTimeStampSize];
    m_clock.TakeTime(stamp);
    m_log.WriteEndRecords(m_nConnections, stamp);
}

// ---------------------------------------------------------------------------------------
// Connections.

CClientSession* CFingerService::NewestOpenSession() const {
    for (auto it = m_sessions.rbegin(); it != m_sessions.rend(); ++it) {
        if (it->second->IsOpen()) {
            return it->second.get();
        }
    }
    return nullptr;
}

const CSocketWnd* CFingerService::GetClientSocket() const {
    const CClientSession* session = NewestOpenSession();
    return session != nullptr ? session->ClientSocket() : nullptr;
}

// The every-50th clear comes now, when the connection is counted: with many sessions, before
// the groups of the sessions that end after it are shown, whenever this session's own group
// comes; with one, just before this connection's own line.
int CFingerService::CountConnection() {
    if (m_nConnections < INT_MAX) {  // a counter that ran that far stays there
        ++m_nConnections;
    }
    m_display.ShowConnectionCount(m_nConnections);
    if (m_nConnections % 50 == 0) {
        ClearList();
    }
    return m_nConnections;
}

bool CFingerService::MayTellLateSendError(const CClientSession& session) const {
    const CClientSession* newest = NewestOpenSession();
    return newest != nullptr && newest != &session && newest->State() == SessionState::kAccepted &&
           newest->ClientSocket() != nullptr;
}

void CFingerService::AwaitLookup(CClientSession& session) {
    // As many may wait as may be served, so that whatever the name servers do no more than
    // twice N sessions are kept and serving never waits for a lookup. When they are as many,
    // the oldest of them (mostly one whose name server does not answer) is given up to make
    // room.
    if (!m_awaiting.empty() && static_cast<int>(m_awaiting.size()) >= m_options.nSessions) {
        auto oldest = m_sessions.find(*m_awaiting.begin());
        if (oldest != m_sessions.end()) {
            oldest->second->GiveUpLookup();  // over now: it leaves m_awaiting
        }
    }
    m_awaiting.insert(session.Serial());
    ReleaseServingSeat(session.Serial());
    TakeWaitingConnection();
}

void CFingerService::ReleaseServingSeat(int serial) {
    --m_nOpenSessions;
    SessionsChanged();
    if (m_pShare != nullptr) {
        auto it = m_sourceOf.find(serial);
        if (it != m_sourceOf.end()) {
            m_pShare->Release(it->second);
            m_sourceOf.erase(it);
        }
    }
}

void CFingerService::SessionOver(CClientSession& session) {
    const int serial = session.Serial();
    // A session that waited for its lookup gave its serving seat back when its connection
    // ended.
    const bool served = m_awaiting.erase(serial) == 0;
    if (served) {
        ReleaseServingSeat(serial);
    }
    m_freeSeats.push_back(session.Seat());
    m_seatOwner[static_cast<std::size_t>(session.Seat())] = 0;
    // Destroyed once its handler has returned; what was still on its way to it goes with it.
    (void)PostMessageA(m_hWnd, WM_SESSION_ENDED, 0, serial);
    TakeWaitingConnection();
}

void CFingerService::TakeWaitingConnection() {
    if (m_bAcceptWaiting) {
        // The connection that waited is taken now, as if its accept-ready came now.
        m_bAcceptWaiting = false;
        (void)PostMessageA(m_hWnd, WM_LISTEN_NOTIFY, SN_ACCEPT_READY, 0);
    }
}

LRESULT CFingerService::OnSessionEnded(WPARAM /*wParam*/, LPARAM lParam) {
    auto it = m_sessions.find(static_cast<int>(lParam));
    if (it != m_sessions.end() && !it->second->IsOpen()) {
        m_sessions.erase(it);
    }
    return 0;
}

LRESULT CFingerService::OnListenNotify(WPARAM wParam, LPARAM /*lParam*/) {
    if (wParam != SN_ACCEPT_READY || m_pListenSocket == nullptr) {
        return 0;
    }
    if (m_options.ManySessions() && (m_nOpenSessions >= m_nSessionCap || m_freeSeats.empty())) {
        // A full house: the connection stays in the listening socket's queue, and since it
        // is not accepted the socket is not watched until a session is over.
        m_bAcceptWaiting = true;
        return 0;
    }
    if ((m_pRateLimiter != nullptr || m_pShare != nullptr) && RefuseBySource()) {
        return 0;
    }
    if (m_bHeldByFile) {
        if (m_bSettling) {
            m_bAcceptAfterReload = true;  // it waits for the verdict of the reload under way
            return 0;
        }
        OnReloadFingerFile();  // a mended file is served from this connection on
        if (m_bSettling) {
            m_bAcceptAfterReload = true;
            return 0;
        }
        if (m_bHeldByFile) {
            PeerAddress peer{};
            (void)m_pListenSocket->HoldNext(&peer);  // 3: the rate's check holds it already
            (void)m_pListenSocket->DropHeld();       // 3: the accept failed, nothing to close
            if (m_bHeldSource) {
                m_bHeldSource = false;
                m_pShare->Release(m_heldSource);
            }
            return 0;
        }
    }
    CClientSession* current = m_options.ManySessions() ? nullptr : NewestOpenSession();
    if (current != nullptr && current->AnswerBeforeEnding()) {  // it may end as a served one
        if (m_settings.m_nOpenNotices > 6) {
            m_settings.SetLookupMode(1);
        }
        current->End(EndReason::kReplaced);
    }
    Accept();
    return 0;
}

void CFingerService::Accept() {
    if (m_freeSeats.empty()) {
        m_bAcceptWaiting = true;  // one session still holds the one seat
        return;
    }
    const int seat = m_freeSeats.back();
    m_freeSeats.pop_back();
    const int serial = ++m_nNextSerial;
    const SessionContext context{m_options, m_settings, m_lookups, m_clock,
                                 *this,     m_log,      m_display, m_pTable};
    auto session = std::make_unique<CClientSession>(context, *this, serial, seat);
    CClientSession* pSession = session.get();
    m_sessions.emplace(serial, std::move(session));
    m_seatOwner[static_cast<std::size_t>(seat)] = serial;
    ++m_nOpenSessions;
    SessionsChanged();
    if (m_bHeldSource) {
        m_bHeldSource = false;
        m_sourceOf.emplace(serial, m_heldSource);  // its place in the share, until it is over
    }
    (void)pSession->Accept(*m_pListenSocket);  // a failure has its lines, and is over
}

LRESULT CFingerService::OnClientNotify(WPARAM wParam, LPARAM lParam) {
    CClientSession* session = m_options.ManySessions() ? nullptr : NewestOpenSession();
    if (session == nullptr) {
        return 0;
    }
    return session->OnClientNotify(wParam, lParam);
}

// Over the rate, or beyond its source's share of the sessions, the waiting connection is
// closed as soon as its address is known: no session, no pause, no line of its own, and the
// current session goes on as if nothing had come. Otherwise it stays held for Accept (after
// the current session has ended, with one session), its place in the share taken.
bool CFingerService::RefuseBySource() {
    PeerAddress peer{};
    if (m_pListenSocket->HoldNext(&peer) != SOCKWND_OK) {
        return false;  // nothing held: Accept meets the same failure and reports it
    }
    if (m_pRateLimiter != nullptr && !m_pRateLimiter->Admit(peer)) {
        (void)m_pListenSocket->DropHeld();  // 0: it was held a moment ago
        ArmSummaryTimer(kRateTimerId, m_bRateTimer, *m_pRateLimiter);
        return true;
    }
    if (m_pShare == nullptr) {
        return false;
    }
    if (!m_pShare->Admit(peer)) {
        (void)m_pListenSocket->DropHeld();  // 0: it was held a moment ago
        ArmSummaryTimer(kShareTimerId, m_bShareTimer, *m_pShare);
        return true;
    }
    m_bHeldSource = true;
    m_heldSource = peer;
    return false;
}

// A summary of refusals (the rate's or the share's) is told at most once a second: its timer
// is armed at the first refusal and, when it comes, tells what the second gathered.
template <class Summary>
void CFingerService::ArmSummaryTimer(UINT id, bool& bArmed, const Summary& summary) {
    if (!bArmed) {
        const long delay = summary.SummaryDelay();
        bArmed = SetTimer(id, static_cast<UINT>(std::max(delay, 1L))) != 0;
    }
}

template <class Summary>
void CFingerService::OnSummaryTimer(UINT id, bool& bArmed, Summary& summary, EventKind kind) {
    (void)KillTimer(id);  // FALSE only when it is already gone: nothing to do
    bArmed = false;
    char line[Summary::kSummarySize];
    if (summary.TakeSummary(line, sizeof line)) {
        Tell({.kind = kind, .text = line});
        return;
    }
    const long delay = summary.SummaryDelay();
    if (delay > 0) {  // the timer came a little early
        bArmed = SetTimer(id, static_cast<UINT>(delay)) != 0;
    }
}

LRESULT CFingerService::OnTimer(WPARAM wParam, LPARAM /*lParam*/) {
    if (wParam == kRateTimerId && m_pRateLimiter != nullptr) {
        OnSummaryTimer(kRateTimerId, m_bRateTimer, *m_pRateLimiter, EventKind::kRateRefusals);
    } else if (wParam == kShareTimerId && m_pShare != nullptr) {
        OnSummaryTimer(kShareTimerId, m_bShareTimer, *m_pShare, EventKind::kShareRefusals);
    } else if (wParam == kSettleTimerId) {
        OnSettleTimer();
    } else if (wParam == kSeatsTimerId) {
        TellSessionsOpen();
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Host lookup completions.

LRESULT CFingerService::OnLookupDone(WPARAM wParam, LPARAM lParam) {
    // Only a pending request's completion counts; a late one of a replaced request is
    // dropped (the platform never wrote it into the seat's buffer).
    const int seat = m_lookups.SeatOf(static_cast<HANDLE>(wParam));
    if (seat < 0) {
        return 0;
    }
    // With many sessions the result is the last line of the session that holds the seat;
    // with one it comes whenever it comes.
    CClientSession* owner = nullptr;
    if (m_options.ManySessions()) {
        auto it = m_sessions.find(m_seatOwner[static_cast<std::size_t>(seat)]);
        if (it != m_sessions.end() && it->second->IsOpen()) {
            owner = it->second.get();
        }
    }
    char result[CClientLookups::kResultSize];
    m_lookups.Complete(seat, lParam, owner != nullptr ? owner->Lines() : *this, result);
    if (owner != nullptr) {
        owner->OnLookupFinished();
    }
    if (m_settings.m_nLookupMode == 2) {
        ShowNotice(result);
    }
    return 0;
}

void CFingerService::ShowNotice(const char* result) {
    char stamp[kTimeStampSize];
    m_clock.TakeTime(stamp);
    char title[64];
    std::snprintf(title, sizeof title, "Tolva Msg#%d: %s", m_settings.m_nOpenNotices + 1, stamp);
    BlankLineEnds(title);
    // The box runs a nested loop in which the service may be destroyed: nothing of it is
    // touched after; the settings outlive it.
    COptionSettings& settings = m_settings;
    ++settings.m_nOpenNotices;
    if (m_display.ShowNotice(result, title) == IDOK) {
        --settings.m_nOpenNotices;
    }
}

// The program's main window when it has none of its own: its close (a termination signal)
// ends the event loop, and the application then destroys the service as at any end.
LRESULT CFingerService::OnClose(WPARAM /*wParam*/, LPARAM /*lParam*/) {
    PostQuitMessage(0);
    return 0;
}
