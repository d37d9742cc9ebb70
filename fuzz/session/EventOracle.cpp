/*
 * Follows each session through a Course kept under its serial number and stops the run at the
 * first event that does not fit. Take passes the events in order to OnEvent, which opens a Course
 * at an accept and hands later events to the check for their kind; the flags set by earlier events
 * decide what may still come. Failures go through Require to Violation, which aborts, so code
 * after a check can rely on it. AfterClosing is for the end, once the last events have been taken.
 */
#include "EventOracle.h"

#include <string>

#include "Invariants.h"

namespace fuzz {

namespace {

constexpr std::size_t kMaxQuery = 512;

// Relies on the order of EventKind: the kinds of a session come up to kReplaced, the others after
// it. A new kind must go on the right side.
bool IsSessionKind(EventKind kind) {
    return kind <= EventKind::kReplaced;
}

std::string Named(const SeenEvent& e) {
    return "event " + std::to_string(static_cast<int>(e.kind)) + " of session " +
           std::to_string(e.session) + " (text \"" + e.text + "\", address \"" + e.address +
           "\", number " + std::to_string(e.number) + ")";
}

void Require(bool ok, const char* what, const SeenEvent& e) {
    if (!ok) {
        Violation("events", std::string(what) + ": " + Named(e));
    }
}

}  // namespace

void EventOracle::Take(const std::vector<SeenEvent>& events) {
    for (const SeenEvent& e : events) {
        OnEvent(e);
    }
}

void EventOracle::OnEvent(const SeenEvent& e) {
    Require(IsSessionKind(e.kind) == (e.session != 0),
            "a session's kind without its session, or the service's with one", e);
    if (e.session == 0) {
        return;
    }
    if (e.kind == EventKind::kAccepted || e.kind == EventKind::kAcceptFailed) {
        // Serials must rise, though gaps pass: after 5 may come 7, but not 5 or 4. A failed accept
        // uses up its serial as well.
        Require(e.session > m_nLastSerial, "an accept of a session already seen", e);
        m_nLastSerial = e.session;
        Course& c = m_courses[e.session];
        c.failed = e.kind == EventKind::kAcceptFailed;
        m_nAccepted += c.failed ? 0 : 1;
        return;
    }
    auto it = m_courses.find(e.session);
    Require(it != m_courses.end() && !it->second.failed, "an event of a session not accepted", e);
    OnSessionEvent(e, it->second);
}

void EventOracle::OnSessionEvent(const SeenEvent& e, Course& c) {
    switch (e.kind) {
        case EventKind::kConnected:
        case EventKind::kPeerUnknown:
            OnConnected(e, c);
            break;
        case EventKind::kReceived:
            OnReceived(e, c);
            break;
        case EventKind::kSent:
        case EventKind::kReplyNotQueued:
            Require(c.received && !c.ended, "a reply in a session without a query", e);
            break;
        case EventKind::kSendError:
            OnSendError(e, c);
            break;
        case EventKind::kReadError:
            Require(c.connected && !c.ended, "a read error outside a connected session", e);
            break;
        // Whatever is left is taken as an end, and OnEnd rejects a kind it does not know.
        default:
            OnEnd(e, c);
            break;
    }
}

// Connected once, first, and to a client of this run.
void EventOracle::OnConnected(const SeenEvent& e, Course& c) {
    Require(!c.connected && !c.ended, "a second connection of a session", e);
    c.connected = true;
    if (e.kind == EventKind::kPeerUnknown) {
        return;
    }
    const auto& conns = m_clients.Connections();
    // Newest first, since the system may give a closed client's port to a later one.
    for (int i = static_cast<int>(conns.size()) - 1; i >= 0 && c.conn < 0; --i) {
        const Connection& conn = conns[static_cast<std::size_t>(i)];
        if (conn.address == e.address && conn.port == e.number) {
            c.conn = i;
        }
    }
    Require(c.conn >= 0, "a session connected to no client of this run", e);
}

void EventOracle::OnReceived(const SeenEvent& e, Course& c) {
    Require(c.connected && !c.received && !c.ended,
            "a query outside a connected session, or a second one", e);
    c.received = true;
    Require(e.text.size() <= kMaxQuery, "a query longer than one received buffer", e);
    // With the peer unknown conn stays -1, and there is no client to compare with.
    if (c.conn >= 0) {
        const std::string& sent = m_clients.Connections()[static_cast<std::size_t>(c.conn)].sent;
        // The query must be a beginning of the bytes sent: for "joe\r\n" sent, "joe" passes, while
        // "joey" or a text longer than what was sent does not.
        Require(sent.compare(0, e.text.size(), e.text) == 0,
                "a query that is not what its client sent", e);
    }
}

// Its own reply's failure, once; or, once, a replaced session's that comes after its end; or
// one left over from the socket's earlier client before the session is connected.
void EventOracle::OnSendError(const SeenEvent& e, Course& c) {
    if (c.received && !c.ended && !c.sendFailed) {
        c.sendFailed = true;
        return;
    }
    if (c.ended && c.end == EventKind::kReplaced && !c.lateUsed) {
        c.lateUsed = true;
        return;
    }
    // Nothing is noted here, so several such errors may pass while the session is not connected.
    Require(!c.connected, "a send error of a session after its end", e);
}

void EventOracle::OnEnd(const SeenEvent& e, Course& c) {
    switch (e.kind) {
        case EventKind::kClosedByUs:
            Require(c.received, "a session served without a query", e);
            break;
        case EventKind::kClientClosed:
        case EventKind::kClientReset:
        case EventKind::kClientFailed:
            Require(c.connected, "a client's end of a session never connected", e);
            break;
        // A session may idle out before it is connected or has a query, so no flag is asked for.
        case EventKind::kIdleEnd:
            break;
        case EventKind::kReplaced:
            Require(!m_bGrouped, "a session ended to make room among many", e);
            break;
        default:
            Require(false, "a session event of no known kind", e);
    }
    Require(!c.ended, "a session that ends twice", e);
    c.ended = true;
    c.end = e.kind;
}

void EventOracle::AfterClosing(int logAccepted) const {
    for (const auto& [serial, c] : m_courses) {
        // A failed accept has no end to wait for.
        if (!c.failed && !c.ended) {
            Violation("events", "session " + std::to_string(serial) +
                                    " has no end once every client is gone");
        }
    }
    if (logAccepted != m_nAccepted) {
        Violation("events", "the log has " + std::to_string(logAccepted) +
                                " accepted connections, the events " + std::to_string(m_nAccepted));
    }
}

}  // namespace fuzz
