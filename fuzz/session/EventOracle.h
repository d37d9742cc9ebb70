// The session invariants once more, from the events the service's tap saw (their kinds and
// fields) rather than from the texts of the list and the log, which Invariants.cpp checks as
// bytes: each session, by its serial number, is accepted once and first, connected once (to
// an address and port of a client of this run), has at most one query (what its client sent,
// 512 bytes at most), a sent reply only after it, and exactly one end; after its end nothing
// of it comes but a replaced session's unsent reply, once. A session's kinds always name their
// session, the service's and the lookups' never do. Once every client is gone every session
// accepted has ended, and the log counts as many accepts as the events.
#pragma once

#include <map>
#include <vector>

#include "Clients.h"
#include "Service.h"

namespace fuzz {

class EventOracle {
  public:
    EventOracle(const Clients& clients, bool grouped) : m_clients(clients), m_bGrouped(grouped) {}

    // The events seen since the last call.
    void Take(const std::vector<SeenEvent>& events);
    // Every client gone and the service settled: logAccepted, the accepts the log holds.
    void AfterClosing(int logAccepted) const;

  private:
    struct Course {
        bool failed = false;  // the accept failed: nothing more may come
        bool connected = false;
        bool received = false;
        bool sendFailed = false;
        bool ended = false;
        bool lateUsed = false;
        EventKind end = EventKind::kAccepted;
        int conn = -1;
    };

    void OnEvent(const SeenEvent& e);
    void OnSessionEvent(const SeenEvent& e, Course& c);
    void OnConnected(const SeenEvent& e, Course& c);
    void OnReceived(const SeenEvent& e, Course& c);
    void OnSendError(const SeenEvent& e, Course& c);
    void OnEnd(const SeenEvent& e, Course& c);

    const Clients& m_clients;
    const bool m_bGrouped;
    std::map<int, Course> m_courses;
    int m_nLastSerial = 0;
    int m_nAccepted = 0;
};

}  // namespace fuzz
