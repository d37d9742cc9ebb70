#include "SocketActivation.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A decimal number of digits only; false for anything else, or for one that overflows.
bool ParseDecimal(const std::string& text, long* out) {
    if (!AllDigits(text) || text.size() > 18) {
        return false;
    }
    long value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
    }
    *out = value;
    return true;
}

std::string TakeVariable(const char* name) {
    const char* value = std::getenv(name);
    std::string copy = value != nullptr ? value : "";
    (void)unsetenv(name);  // fails only for a name with '=', which these have not
    return copy;
}

int SocketOption(int fd, int level, int option) {
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, level, option, &value, &length) == 0 ? value : -1;
}

bool IsListeningTcp(int fd) {
    const int domain = SocketOption(fd, SOL_SOCKET, SO_DOMAIN);
    return (domain == AF_INET || domain == AF_INET6) &&
           SocketOption(fd, SOL_SOCKET, SO_TYPE) == SOCK_STREAM &&
           SocketOption(fd, SOL_SOCKET, SO_ACCEPTCONN) == 1;
}

}  // namespace

int TakeActivationSocket(SOCKET* pSocket, int* pnPort, std::string* pReason) {
    *pSocket = INVALID_SOCKET;
    const std::string pid = TakeVariable("LISTEN_PID");
    const std::string fds = TakeVariable("LISTEN_FDS");
    (void)TakeVariable("LISTEN_FDNAMES");
    long ownerPid = 0;
    long count = 0;
    // Variables meant for another process (a parent that was activated itself) are not ours.
    if (!ParseDecimal(pid, &ownerPid) || ownerPid != static_cast<long>(getpid()) ||
        !AllDigits(fds) || (ParseDecimal(fds, &count) && count == 0)) {
        return ACTIVATION_NONE;
    }
    // A count no service manager passes would have us walk the descriptor table for minutes
    // before saying no: it is refused before any descriptor is touched.
    if (fds.size() > 18 || count > kMaxPassedSockets) {
        *pReason = "LISTEN_FDS=" + fds.substr(0, 20) + (fds.size() > 20 ? "..." : "") +
                   " is not a number of sockets a service manager passes (at most " +
                   std::to_string(kMaxPassedSockets) + "); one listening TCP socket is expected";
        return ACTIVATION_BAD;
    }
    for (long i = 0; i < count; ++i) {
        // Whatever is done with them, nothing started later inherits them.
        const int fd = SD_LISTEN_FDS_START + static_cast<int>(i);
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) {
            (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    const int fd = SD_LISTEN_FDS_START;
    if (count != 1) {
        *pReason =
            std::to_string(count) + " sockets were passed; one listening TCP socket is expected";
        return ACTIVATION_BAD;
    }
    if (!IsListeningTcp(fd)) {
        *pReason = "the socket passed is not a listening TCP socket";
        return ACTIVATION_BAD;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        *pReason = std::string("the socket passed cannot be used: ") + std::strerror(errno);
        return ACTIVATION_BAD;
    }
    const in_port_t port = local.ss_family == AF_INET6
                               ? reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port
                               : reinterpret_cast<const sockaddr_in*>(&local)->sin_port;
    *pnPort = ntohs(port);
    *pSocket = static_cast<SOCKET>(fd);
    return ACTIVATION_SOCKET;
}
