/*
 * Listens on UDP and TCP at one address and port, counts what arrives and never answers, so a
 * resolver asking it has to wait. Start opens the sockets and a stop pipe, then runs Serve on a
 * thread of its own; the destructor writes to that pipe to end the thread.
 */
#include "SilentNameServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <vector>

SilentNameServer::~SilentNameServer() {
    if (m_thread.joinable()) {
        (void)!write(m_stop[1], "x", 1);  // the thread ends on it; nothing to do if it fails
        // The join comes before the closing below, as the thread still polls these descriptors.
        m_thread.join();
    }
    for (int fd : {m_udp, m_tcp, m_stop[0], m_stop[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// With port 0 the system picks one for UDP, and getsockname writes it into the address that TCP
// then binds. After a failure the sockets stay open and errno tells why; Start cleans up.
bool SilentNameServer::Bind(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        errno = EINVAL;
        return false;
    }
    m_udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    socklen_t len = sizeof a;
    if (m_udp < 0 || bind(m_udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(m_udp, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return false;
    }
    m_tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    (void)setsockopt(m_tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // best effort
    if (m_tcp < 0 || bind(m_tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(m_tcp, 64) != 0) {
        return false;
    }
    m_address = address;
    m_port = ntohs(a.sin_port);
    return true;
}

bool SilentNameServer::Start(const std::string& address, int port) {
    // A port the system picks for UDP may be taken for TCP: a few tries at another.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (Bind(address, port)) {
            break;
        }
        // Saved because close may change errno.
        const int error = errno;
        for (int* fd : {&m_udp, &m_tcp}) {
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        }
        errno = error;
        // Only a port picked by the system is worth another try; a fixed one would be the same
        // again.
        if (port != 0 || error != EADDRINUSE) {
            return false;
        }
    }
    // After eight failed tries m_udp is -1, so this catches that case too.
    if (m_udp < 0 || pipe2(m_stop, O_CLOEXEC) != 0) {
        return false;
    }
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void SilentNameServer::Serve() {
    // The first three slots are fixed; accepted connections follow from index 3.
    std::vector<pollfd> fds = {{m_stop[0], POLLIN, 0}, {m_udp, POLLIN, 0}, {m_tcp, POLLIN, 0}};
    char buf[4096];
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            break;
        }
        if (fds[1].revents != 0 && recv(m_udp, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
            ++m_questions;
        }
        if (fds[2].revents != 0) {
            int c = accept4(m_tcp, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                ++m_questions;
                fds.push_back({c, POLLIN, 0});
            }
        }
        // Erasing moves the next connection into slot i, so i advances only when nothing was
        // erased. Bytes that arrive are read and dropped.
        for (std::size_t i = 3; i < fds.size();) {
            if (fds[i].revents != 0 && recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) {
                close(fds[i].fd);  // the resolver gave up on it
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
    for (std::size_t i = 3; i < fds.size(); ++i) {
        close(fds[i].fd);
    }
}

int ThreadsOf(const std::string& pid) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            // Skips the eight characters of "Threads:"; atoi passes over the blank after it, so
            // "Threads:\t5" gives 5.
            return std::atoi(line.c_str() + 8);
        }
    }
    return -1;
}
