// One client session: an accepted connection, its query, its reply, its timers and its host
// lookup, from the accept to the end. Created by the service when it accepts a connection and
// destroyed whole by the service once the session has said it is over.
//
// Model: the session is a hidden window of its own. Its client socket reports to it (so
// every notification names its session), and its query and idle timers run on it. What it
// is doing is one state (SessionState); each notification is handled by what the state
// allows. It is given what it reads when it is made (SessionContext) and asks its host
// (CSessionHost) only to count its connection, whether a late failure may still be told,
// and to be let go once over. Its lines go where the service's mode says: with one session
// straight to the list and the log, as they come; with many, into the session's group
// (CLineGroup), which is shown and written whole when the session is over, so that no other
// session's line comes between them. With many, a query not whole ten seconds after the
// accept is answered as it stands, and a session whose connection is over while its lookup
// runs gives its serving seat back (CSessionHost::AwaitLookup) and waits for the lookup.
//
// Re-entrancy: nothing here opens a box or runs a nested loop; a reload's box may be open
// around any handler (a query that becomes whole then waits for the table: kQueryHeld). A
// session never destroys itself: once over it tells its host, which destroys it by a posted
// message after its handler has returned; notifications still on their way to it then go
// with its window.
#pragma once

#include "FingerData.h"
#include "FingerReply.h"
#include "HostLookup.h"
#include "LineGroup.h"
#include "LineSink.h"
#include "SocketWnd.h"
#include "Wnd.h"

class CClientLookups;
class COptionSettings;
class CReplyAlert;
class CServiceClock;
class CServiceLog;
class CSessionHost;
struct ServiceOptions;

// The service to itself: the session with this serial number (lParam) is over.
constexpr UINT WM_SESSION_ENDED = WM_USER + 17;  // 1041

// What a session reads and uses, given when it is made; all of it outlives the session.
struct SessionContext {
    const ServiceOptions& options;
    COptionSettings& settings;  // the beep, the lookup mode and the open notices
    CClientLookups& lookups;
    CServiceClock& clock;
    // The service's own lines (shown and written as they come), and its log writer: with one
    // session the session's lines go there at once, with many its group goes there whole.
    CLineSink& lines;
    CServiceLog& log;
    CReplyAlert& alert;
    // True while a reload's box is open over a half-loaded table.
    const bool& bTableLoading;
};

enum class SessionState {
    kAccepted,        // accepted; its connected notification is still to come
    kReading,         // connected; the query is being received
    kQueryHeld,       // the query is whole, but a reload's box is open over a half-loaded table
    kReplying,        // the reply is queued and has come back neither sent nor failed
    kClientEnded,     // the client ended its side while its reply was on its way
    kReplyFailed,     // the reply came back unsent; the session waits for the client's end
    kAbandoned,       // the reply could not be queued, or nothing was there to take
    kAwaitingLookup,  // the connection is closed; its host lookup is still to finish
    kEnded,           // over: the socket is closed, the service destroys the session
    kReplaced,        // over, ended for a new connection (one session): a failure of its
                      // reply still on its way is told when it comes, as it always was
};

class CClientSession : public CWnd {
  public:
    CClientSession(const SessionContext& context, CSessionHost& host, int nSerial, int nSeat);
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
    // Many sessions, waiting for its lookup: the lookup is given up now, with its age and
    // the cancel's line, and the session is over.
    void GiveUpLookup();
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

    // Where the session's lines go: the service's lines, or its group.
    CLineSink& Lines() { return m_bGrouped ? static_cast<CLineSink&>(m_group) : m_context.lines; }

  private:
    void OnSent(LPARAM lParam);
    void OnSendError();
    void OnReceived();
    void OnConnected();
    void OnClosed(LPARAM lParam);
    void OnReadError();
    void OnIdleTimeout();
    void OnQueryDeadline();
    // Many sessions, a query piece taken: true when its deadline has passed; else the
    // deadline's timer runs.
    bool PastQueryDeadline();
    // An answer on its way (queued, or gone whole with its SN_SENT still to come) that can
    // still go goes first: once it has gone whole the session ends as served. True then.
    bool ServeAnswerOnItsWay();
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
    void StopDeadlineTimer();
    // The socket closed and gone, the timers stopped, the received buffer released; then
    // over, or waiting for its lookup.
    void DropSession(SessionState end = SessionState::kEnded);
    void CloseClientSocket();
    // Over (kEnded, or kReplaced): the group shown and written, the host asked to destroy
    // the session.
    void Over(SessionState end = SessionState::kEnded);
    void AddLine(const char* text) { Lines().AddLine(text); }
    void LogLine(const char* text) { Lines().LogLine(text); }
    void LogRecord(const char* text) { Lines().LogRecord(text); }

    const SessionContext m_context;
    CSessionHost& m_host;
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
    // Many sessions: the query's deadline, ten seconds after the accept (the tick count of
    // the accept), kept by a timer from the first piece on.
    DWORD m_dwAccepted = 0;
    bool m_bDeadlineTimer = false;  // running

    // Many sessions: the session's lines in order, kept until it is over.
    CLineGroup m_group;

    DECLARE_MESSAGE_MAP()
};
