// The finger service: a hidden window that owns everything of the server but its face.
//
// Model: the service owns the WinSock start-up object, the listening socket, the client
// sessions (CClientSession, one object per accepted connection, each with its own socket,
// query, reply, timers and lookup seat), the table's reload, the log writer (CServiceLog), the
// status report (CStatusReport), the lookups (CClientLookups), the per-source rate and the
// connection counter. It routes what arrives as posted messages on the GUI thread:
// accept-ready from the listening socket (WM_LISTEN_NOTIFY), the host lookups' completions
// (WM_LOOKUP_DONE), a session that is over (WM_SESSION_ENDED), the rate summary timer and
// the reload command; the client sockets report to their own sessions. With one session (the
// default) a new connection ends the current one after a 500 ms pause. With --sessions N up
// to N run at once; a connection that comes while N are open stays in the listening socket's
// queue, which is not watched meanwhile, until one is over. A session whose connection is
// over while its host lookup runs gives its serving seat back at once and waits for the
// lookup among at most N others that do so. With --per-source-sessions M one source holds at
// most M of the serving seats; a connection beyond them is closed at once.
//
// What it shows goes to a display (CServiceDisplay: the desktop's form, or the console);
// the option values the dialogs set while it runs are the settings object it is given. Its
// sessions ask it only what a session must (CSessionHost), and compose their replies from
// the table in service, an immutable value that a reload replaces whole (CFingerTable).
// Construction reads Finger.dat and writes the start record; Start reports the table and
// listens; destruction closes the sockets and writes the end records. A WM_CLOSE to its window (the
// program's main window when it runs without one of its own) ends the program's event loop.
//
// Re-entrancy: a pop-up notice (and any dialog the user opens) runs a nested message loop,
// so every handler here may run while another one waits inside a box. No handler keeps
// state on the stack across a box but a reload, which keeps its own load and verdict across
// its load's boxes (another reload waits for it; the table it took is already in service).
// The program's own close waits until no box is open; a handler that opens a box in the
// running service still touches no member once it returns.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ClientLookups.h"
#include "ClientSession.h"
#include "FileVerdict.h"
#include "FingerData.h"
#include "FingerFile.h"
#include "FingerTable.h"
#include "LineSink.h"
#include "ServiceClock.h"
#include "ServiceLog.h"
#include "ServiceOptions.h"
#include "SessionHost.h"
#include "SocketWnd.h"
#include "SourceRateLimiter.h"
#include "SourceShare.h"
#include "StatusReport.h"
#include "Wnd.h"

class COptionSettings;
class CServiceDisplay;
class CWinSockInit;

class CFingerService : public CWnd, public CLineSink, public CSessionHost {
  public:
    // Reads and loads Finger.dat (its boxes appear now) and writes the start record.
    // The display and the settings outlive the service.
    CFingerService(const ServiceOptions& options, COptionSettings& settings,
                   CServiceDisplay& display);
    ~CFingerService() override;

    // Reports the table's status (a fatal one ends the process with status 1, or holds a
    // socket passed by the service manager unserved), starts WinSock and listens: the service
    // serves from here on.
    void Start();

    // The activity list and the log, at once; every event told is seen by the tap first.
    void Witness(const ServiceEvent& event) override;
    void AddLine(const char* text, int priority) override;
    void LogLine(const char* text) override;
    void LogRecord(const char* text) override;
    void ClearList();

    LRESULT OnListenNotify(WPARAM wParam, LPARAM lParam);
    // A client notification that names no session (as the one-session service knew them):
    // for the current session.
    LRESULT OnClientNotify(WPARAM wParam, LPARAM lParam);
    LRESULT OnLookupDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnTimer(WPARAM wParam, LPARAM lParam);
    LRESULT OnLogWriteFailed(WPARAM wParam, LPARAM lParam);
    LRESULT OnSessionEnded(WPARAM wParam, LPARAM lParam);
    LRESULT OnClose(WPARAM wParam, LPARAM lParam);
    // ID_APP_RELOAD (SIGHUP): Finger.dat read again with the start-up's checks. A file that
    // reads as one being written is read again on a timer until it settles, and the reload
    // is over only then.
    void OnReloadFingerFile();

    // CSessionHost: what the sessions ask of the service.
    int CountConnection() override;
    bool MayTellLateSendError(const CClientSession& session) const override;
    void AwaitLookup(CClientSession& session) override;
    void SessionOver(CClientSession& session) override;

    // Whoever watches the service's events (its own and its sessions', as they happen); an
    // empty tap watches nothing.
    void SetEventTap(std::function<void(const ServiceEvent&)> tap) { m_eventTap = std::move(tap); }

    // Read-only views for the program's own checks.
    int GetConnectionCount() const { return m_nConnections; }
    // The newest open session's socket, or null.
    const CSocketWnd* GetClientSocket() const;
    const CSocketWnd* GetListenSocket() const { return m_pListenSocket; }
    int OpenSessions() const { return m_nOpenSessions; }
    // Sessions whose connection is over, waiting for their host lookups.
    int AwaitingLookups() const { return static_cast<int>(m_awaiting.size()); }

  private:
    friend class FingerServiceTestAccess;  // the tests drive the lookup rules directly

    // Start: the table's status reported, and what the program does about a fatal one.
    void ReportStartTable();
    void ReportPlanLines();
    bool StartSockets();
    int StartListening();
    void ReportListenFailure(int port);
    void FitSessionsToDescriptors();
    void FormatDoing(char* doing, std::size_t size) const;
    void SessionsChanged();
    void TellSessionsOpen();
    // Socket-activated with a fatal Finger.dat: up, holding the socket, not serving.
    void HoldUntilMended();
    // The Started lines: the service answers from here on.
    void ReportServing();
    [[noreturn]] void EndForFatalTable();
    void OnSettleTimer();
    void FinishReload();
    void PostWorkAfterReload();
    // "***Finger.dat reloaded" or why not, with the time, shown and written.
    void ReportReloadLine(bool bRefused);
    void ReportRefusedReload(const FileVerdict& verdict, int nStatus, int nSections,
                             const char* doing);
    CClientSession* NewestOpenSession() const;
    // Over the per-source rate or share, the waiting connection is closed: true then.
    bool RefuseBySource();
    template <class Summary>
    void ArmSummaryTimer(UINT id, bool& bArmed, const Summary& summary);
    template <class Summary>
    void OnSummaryTimer(UINT id, bool& bArmed, Summary& summary, EventKind kind);
    void Accept();
    // The serving seat of the session with this serial is free (many sessions).
    void ReleaseServingSeat(int serial);
    // A connection that waited for a free seat is taken now.
    void TakeWaitingConnection();
    void ShowNotice(const char* result);

    const ServiceOptions m_options;
    COptionSettings& m_settings;
    CServiceDisplay& m_display;
    std::function<void(const ServiceEvent&)> m_eventTap;
    CServiceClock m_clock;
    CServiceLog m_log;
    CStatusReport m_status{*this};
    CClientLookups m_lookups;

    CWinSockInit* m_pWinSock = nullptr;
    CSocketWnd* m_pListenSocket = nullptr;
    char m_szText[1024] = {};
    int m_nConnections = 0;
    int m_bFileRead = 1;
    // The reload's read buffer.
    char m_szFileText[kFileTextSize] = {};
    // The table in service: the sessions compose their replies from it. Never changed, only
    // replaced whole, by a reload that takes its file (or, held by a fatal file, by one without
    // its entries).
    std::shared_ptr<const CFingerTable> m_pTable;
    SOCKET m_hActivationSocket = INVALID_SOCKET;  // until the listening socket takes it

    // The sessions by serial number, the newest last; an ended one stays until its
    // WM_SESSION_ENDED. Seats not taken by an open session, and who holds each.
    std::map<int, std::unique_ptr<CClientSession>> m_sessions;
    int m_nNextSerial = 0;
    // Sessions that hold a serving seat (N at most), and the sessions whose connection is
    // over while their lookup runs (N at most too, the oldest given up to make room). Seats are
    // lookup seats: N for the serving sessions and N for those waiting, each taken at the accept
    // and given back when the session is over; who holds each (a serial, 0 for none).
    int m_nOpenSessions = 0;
    int m_nSessionCap = 1;     // N, or fewer when the descriptor limit allows fewer
    std::set<int> m_awaiting;  // by serial: the one waiting longest first
    std::vector<int> m_freeSeats;
    std::vector<int> m_seatOwner;
    // A connection waits on the listening socket for a session to be over.
    bool m_bAcceptWaiting = false;

    // A reload is under way (its load's boxes may be open): another one asked for meanwhile
    // comes after it.
    bool m_bReloading = false;
    bool m_bReloadAgain = false;
    // A reload waits for a file that reads as one being written: what the last read returned,
    // and the reads made again so far. The table in service serves meanwhile.
    bool m_bSettling = false;
    bool m_bSettleRead = false;
    int m_nSettleTries = 0;
    // Held by a fatal Finger.dat, a connection came while the reload settled: it is taken
    // once the reload is done.
    bool m_bAcceptAfterReload = false;
    // What the last reload refused the file for (a status text of static life), null when it
    // took it: the service manager's status line keeps saying so.
    const char* m_pszStatusRefused = nullptr;

    // Many sessions: the sessions open as last told (on standard output and to the service
    // manager), when, and the timer that tells a change once that second is over.
    int m_nSessionsTold = 0;
    DWORD m_dwSeatsTold = 0;
    bool m_bSeatsTimer = false;
    // Held by a fatal Finger.dat under socket activation: connections are closed unanswered
    // until a reload (one comes with each connection) reads a file that can be served.
    bool m_bHeldByFile = false;

    CSourceRateLimiter* m_pRateLimiter = nullptr;  // only with a per-source rate
    bool m_bRateTimer = false;
    // Only with a per-source share and many sessions: the sources' places, the source of each
    // session that holds one, and the place taken for the connection held for Accept.
    CSourceShare* m_pShare = nullptr;
    bool m_bShareTimer = false;
    std::unordered_map<int, PeerAddress> m_sourceOf;
    bool m_bHeldSource = false;
    PeerAddress m_heldSource{};

    DECLARE_MESSAGE_MAP()
};
