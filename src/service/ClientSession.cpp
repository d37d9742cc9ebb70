#include "ClientSession.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ClientLookups.h"
#include "FingerPlan.h"
#include "FingerRefusal.h"
#include "FingerReply.h"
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
        m_context.clock.TakeTime(stamp);
        Tell({.kind = EventKind::kAccepted, .stamp = stamp});
        return true;
    }
    m_context.clock.TakeTime(stamp);
    Tell({.kind = EventKind::kAcceptFailed, .stamp = stamp});
    End(EndReason::kAbandoned);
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

// The one way a session ends: the reason's lines, then its connection closed, and the session
// over (or, with many, waiting for its lookup first).
void CClientSession::End(EndReason reason, LPARAM detail) {
    if (!IsOpen()) {
        return;
    }
    TellEnd(reason, detail);
    switch (reason) {
        case EndReason::kExit:
            // The service is being destroyed: no host to tell, nothing to wait for.
            CloseClientSocket();
            m_group.Flush();
            m_state = SessionState::kEnded;
            return;
        case EndReason::kReplaced:
            Sleep(500);  // the pause a new connection has always cost the current session
            ReleaseConnection(SessionState::kReplaced);
            return;
        default:
            ReleaseConnection();
            return;
    }
}

void CClientSession::TellEnd(EndReason reason, LPARAM detail) {
    switch (reason) {
        case EndReason::kServed:
            TellServed(reinterpret_cast<const char*>(detail));
            break;
        case EndReason::kClientEnded:
            TellUnsentReply();
            TellClientEnd(detail);
            break;
        case EndReason::kSendFailed:
            // The client had ended its side; its reply came back unsent after.
            ReportSendError();
            TellClientEnd(m_nClientEndError);
            break;
        case EndReason::kIdle:
            TellUnsentReply();
            Tell({.kind = EventKind::kIdleEnd, .number = m_context.options.IdleTimeout()});
            break;
        case EndReason::kReplaced:
            Tell({.kind = EventKind::kReplaced});
            break;
        case EndReason::kAbandoned:  // its lines came with what abandoned it
        case EndReason::kExit:       // no end line
            break;
    }
}

void CClientSession::ReleaseConnection(SessionState end) {
    std::free(m_pReceived);
    m_pReceived = nullptr;
    CloseClientSocket();
    if (m_bGrouped && m_context.lookups.Pending(m_nSeat)) {
        m_state = SessionState::kAwaitingLookup;  // its last line is the lookup's
        m_host.AwaitLookup(*this);
        return;
    }
    Finish(end);
}

void CClientSession::Finish(SessionState end) {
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
        Finish();
    }
}

void CClientSession::GiveUpLookup() {
    if (m_state != SessionState::kAwaitingLookup) {
        return;
    }
    m_context.lookups.GiveUp(m_nSeat, Lines());
    OnLookupFinished();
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
        End(EndReason::kClientEnded, WSAECONNRESET);
    }
    return m_pClientSocket != nullptr;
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
    End(EndReason::kIdle);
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
        End(EndReason::kServed, reinterpret_cast<LPARAM>(m_szReply));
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
            End(EndReason::kServed, lParam);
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
    if (peer != 0) {
        Tell({.kind = EventKind::kPeerUnknown});
        return;
    }
    std::snprintf(m_szClientAddress, sizeof m_szClientAddress, "%s", InetNtoa(address));
    Tell({.kind = EventKind::kConnected,
          .address = m_szClientAddress,
          .number = static_cast<int>(ntohs(InetPort(address)))});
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
        Abandon();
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

void CClientSession::AnswerQuery() {
    StopQueryTimer();
    StopDeadlineTimer();
    // The query text ends at its first zero byte, like any C text.
    char query[kMaxQuery + 4];
    std::snprintf(query, sizeof query, "%.*s", m_nQueryLength, m_szQuery);
    m_nQueryLength = 0;

    Tell({.kind = EventKind::kReceived, .text = query});

    const ServiceOptions& options = m_context.options;
    m_nReplyLength = BuildRefusal(query, options.bRefuseForwarding, options.bRefuseList, m_szReply);
    if (m_nReplyLength == 0) {
        const std::shared_ptr<const CFingerTable> table = m_context.table;  // the one in service
        m_nReplyLength =
            BuildReplyWithPlans(*table, query, options.szPlansDir, options.HomeUids(), m_szReply);
    }
    if (m_pClientSocket->Send(m_nReplyLength, m_szReply) != 0) {
        Tell({.kind = EventKind::kReplyNotQueued, .text = m_szReply});
        std::free(m_pReceived);
        m_pReceived = nullptr;
        Abandon();
        return;
    }
    m_state = SessionState::kReplying;
}

// Nothing more is taken or sent. With one session it stays until the next connection ends
// it; with many nothing else would ever end it, and it holds a seat.
void CClientSession::Abandon() {
    m_state = SessionState::kAbandoned;
    if (m_bGrouped) {
        End(EndReason::kAbandoned);
    }
}

void CClientSession::TellServed(const char* reply) {
    if (reply != nullptr) {
        Tell({.kind = EventKind::kSent, .text = reply});
    }
    Tell({.kind = EventKind::kClosedByUs});
    m_context.alert.FlashOnce();
    COptionSettings& settings = m_context.settings;
    if (settings.m_bBeepOn == 1) {
        m_context.alert.PlayBeep();
    }
    if (settings.m_nOpenNotices > 6) {
        settings.SetLookupMode(1);
    }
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
    End(EndReason::kClientEnded, lParam);
}

void CClientSession::TellClientEnd(LPARAM error) {
    const EventKind kind = error == 0               ? EventKind::kClientClosed
                           : error == WSAECONNRESET ? EventKind::kClientReset
                                                    : EventKind::kClientFailed;
    Tell({.kind = kind, .number = static_cast<int>(error)});
    m_context.alert.FlashOnce();
}

void CClientSession::OnSendError() {
    if (m_state == SessionState::kClientEnded) {
        End(EndReason::kSendFailed);
        return;
    }
    ReportSendError();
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
    Tell({.kind = EventKind::kSendError});
}

void CClientSession::OnReadError() {
    Tell({.kind = EventKind::kReadError});
}

void CClientSession::Tell(ServiceEvent event) {
    event.session = m_nSerial;
    Lines().Tell(event);
}
