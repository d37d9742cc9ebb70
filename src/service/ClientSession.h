// One client session: an accepted connection, its query, its reply, its timers and its host
// lookup, from the accept to the end. Created by the view when it accepts a connection and
// destroyed whole by the view once the session has said it is over.
//
// Model: the session is a hidden window of its own. Its client socket reports to it (so
// every notification names its session), and its query and idle timers run on it. What it
// is doing is one state (SessionState); each notification is handled by what the state
// allows. Its lines go where the service's mode says: with one session straight to the list
// and the log, as they come; with many, into the session's group, which is shown and written
// whole when the session is over, so that no other session's line comes between them.
//
// Re-entrancy: nothing here opens a box or runs a nested loop; a reload's box may be open
// around any handler (a query that becomes whole then waits for the table: kQueryHeld). A
// session never destroys itself: once over it asks the view, by a posted message, and is
// destroyed after its handler has returned; notifications still on their way to it then go
// with its window.
#pragma once

#include <string>
#include <vector>

#include "FingerData.h"
#include "FingerReply.h"
#include "HostLookup.h"
#include "LineSink.h"
#include "RunTime.h"
#include "SocketWnd.h"
#include "Wnd.h"

class CMainView;

// The view to itself: the session with this serial number (lParam) is over.
constexpr UINT WM_SESSION_ENDED = WM_USER + 17;  // 1041

enum class SessionState {
    kAccepted,        // accepted; its connected notification is still to come
    kReading,         // connected; the query is being received
    kQueryHeld,       // the query is whole, but a reload's box is open over a half-loaded table
    kReplying,        // the reply is queued and has come back neither sent nor failed
    kClientEnded,     // the client ended its side while its reply was on its way
    kReplyFailed,     // the reply came back unsent; the session waits for the client's end
    kAbandoned,       // the reply could not be queued, or nothing was there to take
    kAwaitingLookup,  // the connection is closed; its host lookup is still to finish
    kEnded,           // over: the socket is closed, the view destroys the session
    kReplaced,        // over, ended for a new connection (one session): a failure of its
                      // reply still on its way is told when it comes, as it always was
};

class CClientSession : public CWnd, public CLineSink {
  public:
    CClientSession(CMainView& view, int nSerial, int nSeat);
    ~CClientSession() override;

    // Takes the waiting connection from the listening socket: its accept line, or the
    // failure's lines (the session is then over). False when it failed.
    bool Accept(CSocketWnd& listenSocket);

    // The handlers of WM_CLIENT_NOTIFY and WM_TIMER.
    LRESULT OnClientNotify(WPARAM wParam, LPARAM lParam);
    LRESULT OnTimer(WPARAM wParam, LPARAM lParam);

    // One session at a time: a new connection has come. What the client has sent is taken
    // and answered, and an answer that goes without waiting ends the session as served;
    // a connection found reset ends as reset. True while it still has its connection.
    bool AnswerBeforeEnding();
    // One session at a time: the session is ended for the new connection, after the pause.
    void EndForNewConnection();
    // A reload has finished: a query held for it is answered.
    void AnswerHeldQuery();
    // The host lookup of the seat has finished (many sessions): an ended session is over.
    void OnLookupFinished();
    // At exit: its lines so far written (the group, with many sessions), the socket closed,
    // no end line.
    void CloseAtExit();

    SessionState State() const { return m_state; }
    bool IsOpen() const {
        return m_state != SessionState::kEnded && m_state != SessionState::kReplaced;
    }
    // Whether a client notification may act on it: from the accept until it is abandoned
    // or its connection closed.
    bool IsActive() const;
    int Serial() const { return m_nSerial; }
    int Seat() const { return m_nSeat; }
    const CSocketWnd* ClientSocket() const { return m_pClientSocket; }
    CSocketWnd* ClientSocket() { return m_pClientSocket; }
    int HeldQueryBytes() const { return m_nQueryLength; }

    // CLineSink: the session's lines.
    void AddLine(const char* text) override;
    void LogLine(const char* text) override;
    void LogRecord(const char* text) override;
    void ClearList() override;

  private:
    void OnSent(LPARAM lParam);
    void OnSendError();
    void OnReceived();
    void OnConnected();
    void OnClosed(LPARAM lParam);
    void OnReadError();
    void OnIdleTimeout();
    void OnLookupGiveUp();
    void ReportClientEnd(LPARAM error);
    void ReportSendError();
    void TellUnsentReply();
    // Adds the bytes of m_pReceived to the query held; true once it is complete.
    bool HoldQueryBytes(int length);
    void AnswerQuery();
    bool ReplyQueued() const;
    void StartIdleTimer();
    void StopIdleTimer();
    void StopQueryTimer();
    // The socket closed and gone, the timers stopped, the received buffer released; then
    // over, or waiting for its lookup.
    void DropSession(SessionState end = SessionState::kEnded);
    void CloseClientSocket();
    // Over (kEnded, or kReplaced): the group shown and written, the view asked to destroy
    // the session.
    void Over(SessionState end = SessionState::kEnded);
    void FlushGroup();
    void SetState(SessionState state);

    CMainView& m_view;
    const int m_nSerial;
    const int m_nSeat;
    const bool m_bGrouped;
    SessionState m_state = SessionState::kAccepted;

    CSocketWnd* m_pClientSocket = nullptr;
    char* m_pReceived = nullptr;
    char m_szReply[kReplySize] = {};
    int m_nReplyLength = 0;
    char m_szLine[128] = {};
    char m_szClientAddress[200] = {};
    // The client's address in network byte order, 4 bytes (IPv4) or 16 (IPv6), and its family.
    unsigned char m_clientAddr[16] = {};
    int m_nClientAddrType = PF_INET_V4;
    // kClientEnded: how the client ended, for its line: 0 closed, else the connection failed.
    LPARAM m_nClientEndError = 0;

    // A query may reach us in several pieces: the bytes are held here until they make up a
    // whole line (or 512 bytes, or the client stops sending), then answered once.
    static constexpr int kMaxQuery = 512;
    char m_szQuery[kMaxQuery + 4] = {};
    int m_nQueryLength = 0;
    bool m_bQueryTimer = false;  // running
    bool m_bIdleTimer = false;   // running

    // The group: the session's lines in order, kept until it is over (many sessions).
    enum class LineKind { kShow, kLogLine, kLogRecord, kClear };
    std::vector<std::pair<LineKind, std::string>> m_group;

    DECLARE_MESSAGE_MAP()
};
