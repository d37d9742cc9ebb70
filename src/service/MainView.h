// The service view: the main form with the activity list and the connection counter, and
// the finger service behind it.
//
// Model: the view owns the WinSock start-up object, the listening socket and at most one
// client socket. Everything arrives as posted messages on the GUI thread: accept-ready from
// the listening socket (WM_LISTEN_NOTIFY), the client socket's notifications
// (WM_CLIENT_NOTIFY), the host lookup's completion (WM_LOOKUP_DONE) and the query timer.
// Each event is reported at the top of the activity list, in Tolva.log, or in both.
//
// Re-entrancy: a pop-up notice (and any dialog the user opens) runs a nested message loop,
// so every handler here may run while another one waits inside a box. No handler keeps
// state on the stack across a box. The program's own close waits until no box is open; a
// handler that opens a box in the running service still touches no member once it returns.
#pragma once

#include <ctime>
#include <initializer_list>

#include "CString.h"
#include "FingerFile.h"
#include "FingerReply.h"
#include "FormView.h"
#include "HostLookup.h"
#include "RunTime.h"
#include "SocketWnd.h"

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
    LRESULT OnQueryTimer(WPARAM wParam, LPARAM lParam);
    LRESULT OnLogWriteFailed(WPARAM wParam, LPARAM lParam);

    // Read-only views for the program's own checks.
    int GetConnectionCount() const { return m_nConnections; }
    const CSocketWnd* GetClientSocket() const { return m_pClientSocket; }
    const CSocketWnd* GetListenSocket() const { return m_pListenSocket; }

  private:
    friend class MainViewTestAccess;  // the tests drive the lookup rules directly

    void ReportTableStatus();
    void WriteStartRecord();
    void WriteEndRecords();
    void TakeTime(char (&stamp)[kTimeStampSize]);
    bool AppendToLog(std::initializer_list<const char*> parts, int nRecords);
    void LogWriteFailed(int nRecords, int error);

    void EndSession();
    void CloseClientSocket();
    void StopQueryTimer();
    void DropSession();
    void OnConnected();
    void OnReceived();
    void OnSent(LPARAM lParam);
    void OnClosed();
    void OnSendError();
    void OnReadError();
    void AnswerQuery();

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
    unsigned char m_clientAddr[4] = {};
    char* m_pReceived = nullptr;

    // A query may reach us in several pieces: the bytes are held here until they make up a
    // whole line (or 512 bytes, or the client stops sending), then answered once.
    static constexpr int kMaxQuery = 512;
    char m_szQuery[kMaxQuery + 4] = {};
    int m_nQueryLength = 0;
    bool m_bQueryTimer = false;
    bool m_bReplyQueued = false;
    // Between accepting a client and its connected notification, every client notification
    // still queued comes from an earlier socket.
    bool m_bAwaitingConnect = false;

    // Records that could not be written to the log since the last write that could; the
    // user has been told once of the failure (a write that works again resets both).
    int m_nLostRecords = 0;
    bool m_bLogFailureShown = false;
    bool m_bEnding = false;  // the destructor runs: no window is left to show a box from
    char m_szLogFailure[200] = {};

    DECLARE_MESSAGE_MAP()
};
