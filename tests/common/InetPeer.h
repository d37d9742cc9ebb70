// Test clients on any local address, IPv4 or IPv6, written like LoopbackPeer.h with plain
// POSIX calls and without the program's socket layer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

// The socket address of an address literal and a port; false when the text is no literal.
inline bool InetSockaddr(const std::string& address, int port, sockaddr_storage* out,
                         socklen_t* length) {
    std::memset(out, 0, sizeof *out);
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<unsigned short>(port));
        *length = sizeof *v4;
        return true;
    }
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<unsigned short>(port));
        *length = sizeof *v6;
        return true;
    }
    return false;
}

// A blocking connection to address:port, or -1.
inline int ConnectToAddress(const std::string& address, int port) {
    sockaddr_storage a{};
    socklen_t length = 0;
    if (!InetSockaddr(address, port, &a, &length)) {
        return -1;
    }
    int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The local port of a connected socket of either family, or -1.
inline int LocalPortOf(int fd) {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        return -1;
    }
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// Whether this machine can listen on ::1 (a kernel or container without IPv6 cannot).
inline bool HaveIPv6Loopback() {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_storage a{};
    socklen_t length = 0;
    bool ok = InetSockaddr("::1", 0, &a, &length) &&
              ::bind(fd, reinterpret_cast<sockaddr*>(&a), length) == 0;
    ::close(fd);
    return ok;
}
