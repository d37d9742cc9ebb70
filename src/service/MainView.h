// The service view: the main form with the activity list and the connection counter, and
// the finger service behind it.
//
// Model: the view owns the WinSock start-up object, the listening socket and at most one
// client socket. Everything arrives as posted messages on the GUI thread: accept-ready from
// the listening socket (WM_LISTEN_NOTIFY), the client socket's notifications
// (WM_CLIENT_NOTIFY), the host lookup's completion (WM_LOOKUP_DONE) and the query timer.
// Each event is reported at the top of the activity list, in Tolva.log, or in both. With a
// per-source rate, a connection over it is closed as soon as its address is known, before
// the current session is touched, and the refusals are told in one line a second (the rate
// summary timer).
//
// Re-entrancy: a pop-up notice (and any dialog the user opens) runs a nested message loop,
// so every handler here may run while another one waits inside a box. No handler keeps
// state on the stack across a box. The program's own close waits until no box is open; a
// handler that opens a box in the running service still touches no member once it returns.
#pragma once

#include <ctime>
#include <initializer_list>

#include "CString.h"
#include "FingerData.h"
#include "FingerFile.h"
#include "FingerPlan.h"
#include "FingerReply.h"
#include "FormView.h"
#include "HostLookup.h"
#include "RunTime.h"
#include "SocketWnd.h"
#include "SourceRateLimiter.h"

class CListBox;
class CWinSockInit;

constexpr UINT WM_LOOKUP_DONE = WM_USER + 3;  // 1027
// The view to itself: a log write failed; its box opens from a handler of its own.
constexpr UINT WM_LOG_WRITE_FAILED = WM_USER + 16;  // 1040

// Program-wide session and lookup timing values.
extern int g_bSessionActive;
extern DWORD g_dwLookupStart;
extern DWORD g_dwLookupLast;
extern DWORD g_dwLookupElapsed;

// The port the service listens on; 79 unless the command line chose another.
extern int g_nListenPort;
// The lookup mode the view starts with; 0 unless the command line chose another.
extern int g_nStartLookupMode;
// The local address to listen on, an IPv4 or IPv6 literal; empty for every IPv4 address
// (0.0.0.0).
constexpr int kListenAddressSize = 64;
extern char g_szListenAddress[kListenAddressSize];
// The listening socket the service manager passed (socket activation), served instead of
// one of our own; INVALID_SOCKET when none. g_nListenPort is then its port.
extern SOCKET g_hActivationSocket;
// RFC 1288's refusals, each off (0) unless the command line asked for it: a query for
// user@host, and an empty query (the list of users).
extern int g_bRefuseForwarding;
extern int g_bRefuseList;
// Seconds a session may go without receiving anything before it is ended; 0 never.
extern int g_nIdleTimeout;
// New connections a second that one address may open; 0, no limit, unless the command line
// chose a rate.
extern int g_nPerSourceRate;
// The directory of the users' plan files (--plans); empty when queries are answered from
// Finger.dat alone.
extern char g_szPlansDir[kPlansDirSize];

class CMainView : public CFormView {
  public:
    CMainView();
    ~CMainView() override;

    void OnInitialUpdate() override;

    // The activity list and the log.
    void AddLine(const char* text);
    void ClearList();
    void LogLine(const char* text);
    void LogRecord(const char* text);

    LRESULT OnListenNotify(WPARAM wParam, LPARAM lParam);
    LRESULT OnClientNotify(WPARAM wParam, LPARAM lParam);
    LRESULT OnLookupDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnTimer(WPARAM wParam, LPARAM lParam);
    LRESULT OnQueryTimer(WPARAM wParam, LPARAM lParam);
    LRESULT OnLogWriteFailed(WPARAM wParam, LPARAM lParam);
    // ID_APP_RELOAD (SIGHUP): Finger.dat read again with the start-up's checks.
    void OnReloadFingerFile();

    // Read-only views for the program's own checks.
    int GetConnectionCount() const { return m_nConnections; }
    const CSocketWnd* GetClientSocket() const { return m_pClientSocket; }
    const CSocketWnd* GetListenSocket() const { return m_pListenSocket; }

  private:
    friend class MainViewTestAccess;  // the tests drive the lookup rules directly

    void ReportFileRead();
    void ReportTableStatus();
    // Socket-activated with a fatal Finger.dat: up, holding the socket, not serving.
    void HoldUntilMended();
    // The Started lines: the service answers from here on.
    void ReportServing();
    // The box text of a fatal status (too many names, too big) into m_szText: true; false
    // for every status that is served.
    bool FormatFatalStatus(int nStatus);
    // The boxes of a served status, then the user count and status lines.
    void ReportStatusLines(int nStatus, int nSections);
    int StartListening();
    void WriteStartRecord();
    void WriteEndRecords();
    void TakeTime(char (&stamp)[kTimeStampSize]);
    bool AppendToLog(std::initializer_list<const char*> parts, int nRecords);
    void LogWriteFailed(int nRecords, int error);

    void AnswerBeforeEnding();
    void EndSession();
    void CloseClientSocket();
    void StopQueryTimer();
    void StartIdleTimer();
    void StopIdleTimer();
    void OnIdleTimeout();
    void DropSession();
    void OnConnected();
    void OnReceived();
    void OnSent(LPARAM lParam);
    void OnClosed(LPARAM lParam);
    void ReportClientEnd(LPARAM error);
    void OnSendError();
    void ReportSendError();
    void TellUnsentReply();
    void OnReadError();
    // Adds the bytes of m_pReceived to the query held; true once it is complete.
    bool HoldQueryBytes(int length);
    void AnswerQuery();
    void AnswerHeldQuery();
    bool RefuseOverRate();
    void OnRateSummaryTimer();

    void StartLookup();
    void CancelLookup();

    CWinSockInit* m_pWinSock = nullptr;
    CSocketWnd* m_pListenSocket = nullptr;
    CSocketWnd* m_pClientSocket = nullptr;
    char m_szText[1024] = {};
    int m_nReplyLength = 0;
    int m_nConnections = 0;
    int m_bFileRead = 1;
    CString m_strCounterFormat;
    CString m_strCounterText;
    std::time_t m_timeNow = 0;
    char m_szLine[128] = {};
    CListBox* m_pList = nullptr;
    char m_szFileText[kFileTextSize] = {};
    char m_szReply[kReplySize] = {};
    HANDLE m_hLookup = 0;
    alignas(HOSTENT) char m_hostentBuf[MAXGETHOSTSTRUCT] = {};
    char m_szClientAddress[200] = {};
    // The client's address in network byte order, 4 bytes (IPv4) or 16 (IPv6), and its family.
    unsigned char m_clientAddr[16] = {};
    int m_nClientAddrType = PF_INET_V4;
    char* m_pReceived = nullptr;

    // A query may reach us in several pieces: the bytes are held here until they make up a
    // whole line (or 512 bytes, or the client stops sending), then answered once.
    static constexpr int kMaxQuery = 512;
    char m_szQuery[kMaxQuery + 4] = {};
    int m_nQueryLength = 0;
    bool m_bQueryTimer = false;
    bool m_bIdleTimer = false;
    bool m_bReplyQueued = false;
    // The queued reply has not yet come back as SN_SENT or SN_SEND_ERROR.
    bool m_bReplyPending = false;
    // The client ended its side while its reply was pending; the reply's outcome ends the
    // session. The end's error is kept for its line: 0 closed, else the connection failed.
    bool m_bClientEnded = false;
    LPARAM m_nClientEndError = 0;
    // Between accepting a client and its connected notification, every client notification
    // still queued comes from an earlier socket.
    bool m_bAwaitingConnect = false;
    // A session that ended before its reply's failure came back has had that failure told
    // already: the SN_SEND_ERROR still on its way is not told again.
    bool m_bUnsentReplyTold = false;

    // Records that could not be written to the log since the last write that could; the
    // user has been told once of the failure (a write that works again resets both).
    int m_nLostRecords = 0;
    bool m_bLogFailureShown = false;
    bool m_bEnding = false;  // the destructor runs: no window is left to show a box from
    char m_szLogFailure[200] = {};
    // A reload in progress keeps the table in service here until the new one is known good;
    // a query that comes while the loader's box is open is held until the load is done.
    FingerEntry m_savedTable[kTableEntries] = {};
    bool m_bReloading = false;
    bool m_bReloadAgain = false;
    bool m_bQueryHeld = false;
    // Held by a fatal Finger.dat under socket activation: connections are closed unanswered
    // until a reload (one comes with each connection) reads a file that can be served.
    bool m_bHeldByFile = false;

    CSourceRateLimiter* m_pRateLimiter = nullptr;  // only with a per-source rate
    bool m_bRateTimer = false;

    DECLARE_MESSAGE_MAP()
};
