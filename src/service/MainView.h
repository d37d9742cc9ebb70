// The service view: the main form with the activity list and the connection counter, and
// the finger service behind it.
//
// Model: the view owns the WinSock start-up object, the listening socket and the client
// sessions (CClientSession, one object per accepted connection, each with its own socket,
// query, reply, timers and lookup seat). It routes what arrives as posted messages on the
// GUI thread: accept-ready from the listening socket (WM_LISTEN_NOTIFY), the host lookups'
// completions (WM_LOOKUP_DONE), a session that is over (WM_SESSION_ENDED), the rate
// summary timer and the reload command; the client sockets report to their own sessions.
// With one session (the default) a new connection ends the current one after a 500 ms
// pause. With --sessions N up to N run at once; a connection that comes while N are open
// stays in the listening socket's queue, which is not watched meanwhile, until one is over.
// The log writer (CServiceLog), the status report (CStatusReport) and the lookups
// (CClientLookups) are units of their own beside it.
//
// Re-entrancy: a pop-up notice (and any dialog the user opens) runs a nested message loop,
// so every handler here may run while another one waits inside a box. No handler keeps
// state on the stack across a box. The program's own close waits until no box is open; a
// handler that opens a box in the running service still touches no member once it returns.
#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "CString.h"
#include "ClientLookups.h"
#include "ClientSession.h"
#include "FingerData.h"
#include "FingerFile.h"
#include "FormView.h"
#include "LineSink.h"
#include "RunTime.h"
#include "ServiceLog.h"
#include "ServiceOptions.h"
#include "SocketWnd.h"
#include "SourceRateLimiter.h"
#include "StatusReport.h"

class CListBox;
class CWinSockInit;

// Program-wide session and lookup timing values.
extern int g_bSessionActive;
extern DWORD g_dwLookupStart;
extern DWORD g_dwLookupLast;
extern DWORD g_dwLookupElapsed;

class CMainView : public CFormView, public CLineSink {
  public:
    explicit CMainView(const ServiceOptions& options = ServiceOptions());
    ~CMainView() override;

    void OnInitialUpdate() override;

    // The activity list and the log, at once.
    void AddLine(const char* text) override;
    void ClearList() override;
    void LogLine(const char* text) override;
    void LogRecord(const char* text) override;

    LRESULT OnListenNotify(WPARAM wParam, LPARAM lParam);
    // A client notification that names no session (as the one-session service knew them):
    // for the current session.
    LRESULT OnClientNotify(WPARAM wParam, LPARAM lParam);
    LRESULT OnLookupDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnTimer(WPARAM wParam, LPARAM lParam);
    LRESULT OnLogWriteFailed(WPARAM wParam, LPARAM lParam);
    LRESULT OnSessionEnded(WPARAM wParam, LPARAM lParam);
    // ID_APP_RELOAD (SIGHUP): Finger.dat read again with the start-up's checks.
    void OnReloadFingerFile();

    // What the sessions ask of the service.
    const ServiceOptions& Options() const { return m_options; }
    CClientLookups& Lookups() { return m_lookups; }
    bool IsReloading() const { return m_bReloading; }
    void TakeTime(char (&stamp)[kTimeStampSize]);
    // One more connection counted and shown in the counter field; the count.
    int CountConnection();
    void SessionStateChanged(const CClientSession& session);
    // The session is over: its seat is free, and it is destroyed once its handler is done.
    void SessionOver(CClientSession& session);
    // Whether a session newer than this one waits for its connected notification.
    bool NewSessionAwaitsConnect(const CClientSession& session) const;

    // Read-only views for the program's own checks.
    int GetConnectionCount() const { return m_nConnections; }
    // The newest open session's socket, or null.
    const CSocketWnd* GetClientSocket() const;
    const CSocketWnd* GetListenSocket() const { return m_pListenSocket; }
    int OpenSessions() const { return m_nOpenSessions; }

  private:
    friend class MainViewTestAccess;  // the tests drive the lookup rules directly

    int StartListening();
    // Socket-activated with a fatal Finger.dat: up, holding the socket, not serving.
    void HoldUntilMended();
    // The Started lines: the service answers from here on.
    void ReportServing();
    void AnswerHeldQueries();
    CClientSession* NewestOpenSession() const;
    bool RefuseOverRate();
    void OnRateSummaryTimer();
    void Accept();

    const ServiceOptions m_options;
    CServiceLog m_log;
    CStatusReport m_status{*this};
    CClientLookups m_lookups;

    CWinSockInit* m_pWinSock = nullptr;
    CSocketWnd* m_pListenSocket = nullptr;
    char m_szText[1024] = {};
    int m_nConnections = 0;
    int m_bFileRead = 1;
    CString m_strCounterFormat;
    CString m_strCounterText;
    std::time_t m_timeNow = 0;
    char m_szLine[128] = {};
    CListBox* m_pList = nullptr;
    char m_szFileText[kFileTextSize] = {};
    SOCKET m_hActivationSocket = INVALID_SOCKET;  // until the listening socket takes it

    // The sessions by serial number, the newest last; an ended one stays until its
    // WM_SESSION_ENDED. Seats not taken by an open session, and who holds each.
    std::map<int, std::unique_ptr<CClientSession>> m_sessions;
    int m_nNextSerial = 0;
    int m_nOpenSessions = 0;
    std::vector<int> m_freeSeats;
    // A connection waits on the listening socket for a session to be over.
    bool m_bAcceptWaiting = false;

    // A reload in progress keeps the table in service here until the new one is known good;
    // a query that comes while the loader's box is open is held until the load is done.
    FingerEntry m_savedTable[kTableEntries] = {};
    bool m_bReloading = false;
    bool m_bReloadAgain = false;
    // Held by a fatal Finger.dat under socket activation: connections are closed unanswered
    // until a reload (one comes with each connection) reads a file that can be served.
    bool m_bHeldByFile = false;

    CSourceRateLimiter* m_pRateLimiter = nullptr;  // only with a per-source rate
    bool m_bRateTimer = false;

    DECLARE_MESSAGE_MAP()
};
