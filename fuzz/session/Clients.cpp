/*
 * Drives real loopback sockets and records both directions of each connection. A slot holds an
 * index into m_conns, and entries are not removed here: connecting a slot again points it at a new
 * entry, while the old one keeps its bytes. The calls that name a slot go through Live, which
 * treats a connection that is gone as no client. Sends and reads do not wait, and Connect waits a
 * second at most, so a stalled server cannot hang the script.
 */
#include "Clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace fuzz {

Clients::~Clients() {
    CloseAll();
}

// The pointer leads into m_conns, so it holds only until Connect adds an entry and may move the
// vector.
Connection* Clients::Live(int slot) {
    int i = m_slots[slot % kSlots];
    return i >= 0 && !m_conns[static_cast<std::size_t>(i)].gone
               ? &m_conns[static_cast<std::size_t>(i)]
               : nullptr;
}

const Connection* Clients::Live(int slot) const {
    return const_cast<Clients*>(this)->Live(slot);
}

bool Clients::Connect(int slot, bool v6, int waiting) {
    slot %= kSlots;
    if (Live(slot) != nullptr || waiting >= kMostWaiting) {
        return false;
    }
    Connection c;
    c.v6 = v6;
    c.fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
        return false;
    }
    sockaddr_storage to{};
    socklen_t toLen = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<unsigned short>(m_nPort));
        a->sin6_addr = in6addr_loopback;
        toLen = sizeof *a;
        c.address = "::1";
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&to);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<unsigned short>(m_nPort));
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        toLen = sizeof *a;
        c.address = "127.0.0.1";
    }
    int r = ::connect(c.fd, reinterpret_cast<sockaddr*>(&to), toLen);
    if (r != 0 && errno == EINPROGRESS) {
        // On loopback the handshake ends at once while the backlog has room.
        pollfd p{c.fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        // A refused connection also polls as ready, so SO_ERROR decides; a timeout counts as a
        // failure.
        r = ::poll(&p, 1, 1000) == 1 && ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
                    err == 0
                ? 0
                : -1;
    }
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (r != 0 || ::getsockname(c.fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        ::close(c.fd);
        return false;
    }
    // The system chose this port; together with the address it is how a session is matched to this
    // client.
    c.port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    // The index is taken before the push: with 5 connections recorded, the new one is number 5.
    m_slots[slot] = static_cast<int>(m_conns.size());
    m_conns.push_back(std::move(c));
    return true;
}

bool Clients::Send(int slot, const std::string& bytes) {
    Connection* c = Live(slot);
    if (c == nullptr || c->writeShut || bytes.empty()) {
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            ::send(c->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            break;  // the server has gone, or its socket is full: the rest is not sent
        }
        done += static_cast<std::size_t>(n);
    }
    // Only the bytes the socket took are recorded, so that a query is judged against what really
    // went out: 3 of 10 taken adds 3 to sent.
    c->sent.append(bytes, 0, done);
    return done > 0;
}

bool Clients::HalfClose(int slot) {
    Connection* c = Live(slot);
    if (c == nullptr || c->writeShut) {
        return false;
    }
    (void)::shutdown(c->fd, SHUT_WR);
    c->writeShut = true;
    return true;
}

void Clients::Drop(Connection& c) {
    ::close(c.fd);
    c.fd = -1;
    c.gone = true;
    // With reading false too, the check for a whole reply passes over a client that has left.
    c.reading = false;
}

bool Clients::Close(int slot) {
    Connection* c = Live(slot);
    if (c == nullptr) {
        return false;
    }
    Drop(*c);
    return true;
}

bool Clients::Reset(int slot) {
    Connection* c = Live(slot);
    if (c == nullptr) {
        return false;
    }
    // A linger time of zero makes close send a reset instead of an orderly end, so it must be set
    // before Drop closes the socket.
    linger l{1, 0};
    (void)::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    c->reset = true;
    Drop(*c);
    return true;
}

void Clients::ReadInto(Connection& c) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c.received.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        // Zero is the server's orderly close; -1, for nothing waiting or an error, leaves eof as
        // it was.
        c.eof = c.eof || n == 0;
        return;
    }
}

bool Clients::Read(int slot) {
    Connection* c = Live(slot);
    if (c == nullptr || !c->reading) {
        return false;
    }
    ReadInto(*c);
    return true;
}

bool Clients::StopReading(int slot) {
    Connection* c = Live(slot);
    if (c == nullptr || !c->reading) {
        return false;
    }
    c->reading = false;
    return true;
}

void Clients::ReadAll() {
    for (auto& c : m_conns) {
        if (!c.gone && c.reading) {
            ReadInto(c);
        }
    }
}

void Clients::CloseAll() {
    for (auto& c : m_conns) {
        if (!c.gone) {
            Drop(c);
        }
    }
}

int Clients::Find(const std::string& address, int port) const {
    for (std::size_t i = 0; i < m_conns.size(); ++i) {
        if (m_conns[i].port == port && m_conns[i].address == address) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace fuzz
