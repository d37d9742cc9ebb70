#include "ClientSession.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ClientLookups.h"
#include "FingerPlan.h"
#include "FingerRefusal.h"
#include "FingerReply.h"
#include "LogText.h"
#include "OptionSettings.h"
#include "ReplyAlert.h"
#include "ServiceClock.h"
#include "ServiceOptions.h"
#include "SessionHost.h"

namespace {

constexpr UINT kQueryTimerId = 1;
constexpr UINT kQuerySilenceMs = 1000;  // a query piece followed by this much silence is complete
constexpr UINT kIdleTimerId = 2;
constexpr UINT kLookupTimerId = 4;
// Many sessions: a query not whole this long after the accept is answered as it stands, so a
// client that sends a byte now and then cannot hold its session for as long as it likes.
constexpr UINT kQueryDeadlineTimerId = 5;
constexpr UINT kQueryDeadlineMs = 10000;
constexpr std::size_t kLineSize = 3000;
constexpr std::size_t kFormatLimit = 1025;  // the formatter writes at most 1024 characters

}  // namespace

BEGIN_MESSAGE_MAP(CClientSession, CWnd)
ON_MESSAGE(WM_CLIENT_NOTIFY, OnClientNotify)
ON_MESSAGE(WM_TIMER, OnTimer)
END_MESSAGE_MAP()

CClientSession::CClientSession(const SessionContext& context, CSessionHost& host, int nSerial,
                               int nSeat)
    : m_context(context),
      m_host(host),
      m_nSerial(nSerial),
      m_nSeat(nSeat),
      m_bGrouped(context.options.ManySessions()),
      m_group(context.lines, context.log) {
    // A hidden window: the target of its socket's notifications and of its timers. Without
    // one (no event loop) the accept below still takes the connection and reports it.
    (void)Create(nullptr, nullptr, WS_OVERLAPPEDWINDOW, RECT{0, 0, 100, 100}, nullptr, 0);
}

CClientSession::~CClientSession() {
    CloseClientSocket();
    std::free(m_pReceived);
    m_pReceived = nullptr;
    (void)DestroyWindow();  // its timers and the notifications still on their way go with it
}

bool CClientSession::IsActive() const {
    switch (m_state) {
        case SessionState::kAbandoned:
        case SessionState::kAwaitingLookup:
        case SessionState::kEnded:
        case SessionState::kReplaced:
            return false;
        default:
            return m_pClientSocket != nullptr;
    }
}

bool CClientSession::ReplyQueued() const {
    return m_state == SessionState::kReplying || m_state == SessionState::kClientEnded ||
           m_state == SessionState::kReplyFailed;
}

// ---------------------------------------------------------------------------------------
// Accept and end.

bool CClientSession::Accept(CSocketWnd& listenSocket) {
    m_pClientSocket = new CSocketWnd(this, WM_CLIENT_NOTIFY);
    int result = listenSocket.Accept(m_pClientSocket);
    m_state = SessionState::kAccepted;
    char stamp[kTimeStampSize];
    if (result == 0) {
        StartIdleTimer();
        m_dwAccepted = GetTickCount();
        AddLine("     ");
        m_context.clock.TakeTime(stamp);
        std::snprintf(m_szLine, sizeof m_szLine, "Accepted connection, Time: %s", stamp);
        AddLine(m_szLine);
        LogRecord(m_szLine);
        return true;
    }
    m_context.clock.TakeTime(stamp);
    AddLine("     ");
    std::snprintf(m_szLine, sizeof m_szLine, "***Error accepting Connect:Time:%s", stamp);
    AddLine(m_szLine);
    AddLine("     ");
    LogLine(m_szLine);
    CloseClientSocket();
    Over();
    return false;
}

void CClientSession::CloseClientSocket() {
    if (m_pClientSocket == nullptr) {
        return;
    }
    (void)m_pClientSocket->Close();  // 3 when a failed accept left it closed: nothing to do
    delete m_pClientSocket;
    m_pClientSocket = nullptr;
    StopQueryTimer();
    StopIdleTimer();
    StopDeadlineTimer();
}

void CClientSession::DropSession(SessionState end) {
    std::free(m_pReceived);
    m_pReceived = nullptr;
    CloseClientSocket();
    if (m_bGrouped && m_context.lookups.Pending(m_nSeat)) {
        m_state = SessionState::kAwaitingLookup;  // its last line is the lookup's
        m_host.AwaitLookup(*this);
        return;
    }
    Over(end);
}

void CClientSession::Over(SessionState end) {
    if (!IsOpen()) {
        return;
    }
    if (m_bGrouped) {
        (void)KillTimer(kLookupTimerId);  // FALSE when none runs: nothing to do
    }
    m_group.Flush();
    m_state = end;
    m_host.SessionOver(*this);
}

void CClientSession::OnLookupFinished() {
    if (m_bGrouped) {
        (void)KillTimer(kLookupTimerId);  // FALSE when none runs: nothing to do
    }
    if (m_state == SessionState::kAwaitingLookup) {
        Over();
    }
}

void CClientSession::GiveUpLookup() {
    if (m_state != SessionState::kAwaitingLookup) {
        return;
    }
    m_context.lookups.GiveUp(m_nSeat, Lines());
    OnLookupFinished();
}

void CClientSession::CloseAtExit() {
    CloseClientSocket();
    if (IsOpen()) {
        m_group.Flush();
        m_state = SessionState::kEnded;
    }
}

bool CClientSession::AnswerBeforeEnding() {
    if (!IsActive() || m_state == SessionState::kAccepted) {
        return m_pClientSocket != nullptr;
    }
    // What the client has sent and we have not yet taken is taken now, as if its read
    // events had come first; a query still without its line end is answered as it stands.
    while (!ReplyQueued()) {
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
    if (!ReplyQueued() && m_nQueryLength > 0) {
        AnswerQuery();
    }
    if (ServeAnswerOnItsWay()) {
        return m_pClientSocket != nullptr;
    }
    // A connection that is no longer connected, though the client never closed it, was
    // reset; its session ends as a reset one, as if that notification had come first.
    sockaddr_in peer{};
    if (IsActive() && m_pClientSocket->GetPeerName(&peer) != 0) {
        TellUnsentReply();
        ReportClientEnd(WSAECONNRESET);
        DropSession();
    }
    return m_pClientSocket != nullptr;
}

void CClientSession::EndForNewConnection() {
    Sleep(500);
    DropSession(SessionState::kReplaced);
}

// ---------------------------------------------------------------------------------------
// Timers.

void CClientSession::StopQueryTimer() {
    if (m_bQueryTimer) {
        (void)KillTimer(kQueryTimerId);  // FALSE only when it already ran out: nothing to do
        m_bQueryTimer = false;
    }
}

// A session that receives nothing for the idle time is ended; every received buffer starts
// the count again.
void CClientSession::StartIdleTimer() {
    const int seconds = m_context.options.IdleTimeout();
    if (seconds > 0) {
        m_bIdleTimer = SetTimer(kIdleTimerId, static_cast<UINT>(seconds) * 1000u) != 0;
    }
}

void CClientSession::StopDeadlineTimer() {
    if (m_bDeadlineTimer) {
        (void)KillTimer(kQueryDeadlineTimerId);  // FALSE only when it already ran out
        m_bDeadlineTimer = false;
    }
}

void CClientSession::StopIdleTimer() {
    if (m_bIdleTimer) {
        (void)KillTimer(kIdleTimerId);  // FALSE only when it already ran out: nothing to do
        m_bIdleTimer = false;
    }
}

LRESULT CClientSession::OnTimer(WPARAM wParam, LPARAM /*lParam*/) {
    switch (wParam) {
        case kIdleTimerId:
            OnIdleTimeout();
            break;
        case kLookupTimerId:
            OnLookupGiveUp();
            break;
        case kQueryTimerId:
            StopQueryTimer();
            if (IsActive() && !ReplyQueued() && m_nQueryLength > 0) {
                AnswerQuery();
            }
            break;
        case kQueryDeadlineTimerId:
            OnQueryDeadline();
            break;
        default:
            break;
    }
    return 0;
}

void CClientSession::OnIdleTimeout() {
    StopIdleTimer();
    if (!IsActive()) {
        return;
    }
    if (m_state == SessionState::kAccepted) {
        // Its connected notification is still on the way: ended now, the connection would
        // never be counted. It gets a whole idle time more.
        StartIdleTimer();
        return;
    }
    if (m_nQueryLength > 0 && !ReplyQueued()) {
        AnswerQuery();  // a query begun is answered, as its own timer would have done
        return;
    }
    // Nothing was received, but an answer may be on its way.
    if (ServeAnswerOnItsWay()) {
        return;
    }
    TellUnsentReply();
    char line[128];
    std::snprintf(line, sizeof line, "***Idle for %d seconds: Tolva closed connection.",
                  m_context.options.IdleTimeout());
    AddLine(line);
    LogLine(line);
    DropSession();
}

// Many sessions: a query not whole ten seconds after the accept is answered as it stands then,
// as its second of silence would have answered it; one that begins later is answered as soon
// as its first piece comes. The deadline is kept from the first piece on; a client that has
// sent nothing is left to the idle time.
bool CClientSession::PastQueryDeadline() {
    if (!m_bGrouped || m_bDeadlineTimer) {
        return false;
    }
    const DWORD age = GetTickCount() - m_dwAccepted;  // unsigned: the wrap does not disturb it
    if (age >= kQueryDeadlineMs) {
        return true;
    }
    m_bDeadlineTimer = SetTimer(kQueryDeadlineTimerId, kQueryDeadlineMs - age) != 0;
    return !m_bDeadlineTimer;  // without a timer nothing would keep the deadline
}

void CClientSession::OnQueryDeadline() {
    StopDeadlineTimer();
    if (IsActive() && m_state == SessionState::kReading && m_nQueryLength > 0) {
        AnswerQuery();
    }
}

// The answer goes out as far as the socket takes it without waiting; one that has gone whole
// (now, or already with its SN_SENT still on the way) ends the session as served.
bool CClientSession::ServeAnswerOnItsWay() {
    const bool pending =
        m_state == SessionState::kReplying || m_state == SessionState::kClientEnded;
    if (pending && m_pClientSocket->SendNow() > 0) {
        OnSent(reinterpret_cast<LPARAM>(m_szReply));
        return true;
    }
    return false;
}

// Many sessions: a lookup more than 50000 ms old is given up by its own session, as the next
// connection gives it up with one session.
void CClientSession::OnLookupGiveUp() {
    (void)KillTimer(kLookupTimerId);  // FALSE when it is gone already: nothing to do
    CClientLookups& lookups = m_context.lookups;
    if (!lookups.Pending(m_nSeat)) {
        return;
    }
    if (!lookups.GiveUpIfOld(m_nSeat, Lines())) {
        (void)SetTimer(kLookupTimerId, 1000);  // came a little early by the program's clock
        return;
    }
    OnLookupFinished();
}

// ---------------------------------------------------------------------------------------
// Client notifications.

LRESULT CClientSession::OnClientNotify(WPARAM wParam, LPARAM lParam) {
    if (m_state == SessionState::kReplaced) {
        // A failure of its reply still on its way, told while the new session waits to be
        // connected, as it always was.
        if (wParam == SN_SEND_ERROR && m_host.MayTellLateSendError(*this)) {
            ReportSendError();
        }
        return 0;
    }
    if (!IsActive()) {
        return 0;
    }
    if (m_state == SessionState::kAccepted && wParam != SN_CONNECTED) {
        // Left over from an earlier client: a reply of its that was never sent is still
        // worth reporting, but nothing of it may act on this session.
        if (wParam == SN_SEND_ERROR) {
            ReportSendError();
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
            m_state = SessionState::kReading;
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

void CClientSession::OnConnected() {
    // The address accept gave: a client that has reset since is still known by it. Asked
    // of the system only when accept gave none. (An IPv4 client of a dual-stack socket
    // comes as plain IPv4 either way.)
    SOCKADDR_INET address{};
    int peer = m_pClientSocket->AcceptedPeer(&address) ? 0 : m_pClientSocket->GetPeerName(&address);
    (void)m_host.CountConnection();  // the 50th, 100th, ... empties the list meanwhile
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
    if (m_context.settings.m_nLookupMode != 0) {
        CClientLookups& lookups = m_context.lookups;
        lookups.Start(m_nSeat, m_clientAddr, m_nClientAddrType, Lines());
        if (m_bGrouped && lookups.Pending(m_nSeat)) {
            (void)SetTimer(kLookupTimerId, CClientLookups::kGiveUpMs + 1);
        }
    }
}

void CClientSession::OnReceived() {
    std::free(m_pReceived);
    int length = 0;
    m_pReceived = m_pClientSocket->Receive(&length);
    if (m_pReceived == nullptr) {
        m_state = SessionState::kAbandoned;
        if (m_bGrouped) {
            DropSession();  // nothing else would ever end it, and it holds a seat
        }
        return;
    }
    if (m_bIdleTimer) {
        StartIdleTimer();  // it received something: the idle time starts again
    }
    if (ReplyQueued()) {
        // One query a session: the reply is being sent from m_szReply, which must not change.
        std::free(m_pReceived);
        m_pReceived = nullptr;
        return;
    }
    if (HoldQueryBytes(length) || PastQueryDeadline()) {
        AnswerQuery();
        return;
    }
    // Not yet a whole line: wait for more, or for the client to stop sending.
    m_bQueryTimer = SetTimer(kQueryTimerId, kQuerySilenceMs) != 0;
    if (!m_bQueryTimer) {
        AnswerQuery();  // without a timer nothing would complete it
    }
}

bool CClientSession::HoldQueryBytes(int length) {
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

void CClientSession::AnswerHeldQuery() {
    if (m_state != SessionState::kQueryHeld) {
        return;
    }
    m_state = SessionState::kReading;
    if (IsActive() && m_nQueryLength > 0) {
        AnswerQuery();
    }
}

void CClientSession::AnswerQuery() {
    StopQueryTimer();
    StopDeadlineTimer();
    if (m_context.bTableLoading) {
        // A box of the loader is open over a half-loaded table: the query waits for all of it.
        m_state = SessionState::kQueryHeld;
        return;
    }
    if (m_state == SessionState::kQueryHeld) {
        m_state = SessionState::kReading;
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

    const ServiceOptions& options = m_context.options;
    m_nReplyLength = BuildRefusal(query, options.bRefuseForwarding, options.bRefuseList, m_szReply);
    if (m_nReplyLength == 0) {
        m_nReplyLength =
            BuildReplyWithPlans(query, options.szPlansDir, options.HomeUids(), m_szReply);
    }
    if (m_pClientSocket->Send(m_nReplyLength, m_szReply) != 0) {
        std::snprintf(line, kFormatLimit, "***ERROR Sending finger data. (%.9s)", m_szReply);
        line[40] = '\0';  // the prefix and the first 9 bytes of the reply
        AddLine(line);
        LogLine(line);
        std::free(m_pReceived);
        m_pReceived = nullptr;
        m_state = SessionState::kAbandoned;
        if (m_bGrouped) {
            DropSession();  // nothing else would ever end it, and it holds a seat
        }
        return;
    }
    m_state = SessionState::kReplying;
}

void CClientSession::OnSent(LPARAM lParam) {
    char line[kLineSize];
    if (lParam != 0) {
        std::snprintf(line, kFormatLimit, "Msg Sent: (%.63s)",
                      reinterpret_cast<const char*>(lParam));
        line[74] = '\0';  // a long reply is cut, closing parenthesis and all
        AddLine(line);
    }
    AddLine("Tolva closed connection.");
    LogLine("Tolva closed connection.");
    m_context.alert.FlashOnce();
    COptionSettings& settings = m_context.settings;
    if (settings.m_bBeepOn == 1) {
        m_context.alert.PlayBeep();
    }
    if (settings.m_nOpenNotices > 6) {
        settings.SetLookupMode(1);
    }
    DropSession();
}

void CClientSession::OnClosed(LPARAM lParam) {
    if (m_nQueryLength > 0 && !ReplyQueued()) {
        // The client has finished sending: what it sent is its whole query.
        AnswerQuery();
    }
    if (m_state == SessionState::kReplying || m_state == SessionState::kClientEnded) {
        // A client that has finished sending may still be reading: the connection stays
        // until its reply has gone, or failed.
        m_state = SessionState::kClientEnded;
        m_nClientEndError = lParam;
        return;
    }
    if (!IsActive()) {
        return;  // the answer could not be queued: the session was abandoned
    }
    ReportClientEnd(lParam);
    DropSession();
}

void CClientSession::ReportClientEnd(LPARAM error) {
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
    m_context.alert.FlashOnce();
}

void CClientSession::OnSendError() {
    ReportSendError();
    if (m_state == SessionState::kClientEnded) {
        ReportClientEnd(m_nClientEndError);
        DropSession();
        return;
    }
    if (m_state == SessionState::kReplying) {
        m_state = SessionState::kReplyFailed;
    }
}

// A session ends with its reply neither sent nor failed yet: it cannot go any more. Its
// failure, reported by SendNow or about to be by Close, could come only once the session
// has ended: it is told now, in its own session, before the end; when it comes it finds the
// session gone.
void CClientSession::TellUnsentReply() {
    if (m_state == SessionState::kReplying || m_state == SessionState::kClientEnded) {
        ReportSendError();
    }
}

void CClientSession::ReportSendError() {
    char line[kLineSize];
    std::snprintf(line, kFormatLimit, "Error Sending>(%s)", "*Writerror*");
    AddLine(line);
    LogLine(line);
}

void CClientSession::OnReadError() {
    LogLine("###ERROR:SOCK ERROR READING");
    AddLine("###ERROR:SOCK ERROR READING");
}
