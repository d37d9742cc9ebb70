/*
 * Gives POSIX sockets the calling manner of WinSock 1.1. A call checks its arguments, runs the
 * system call on the descriptor behind the SOCKET, and on failure stores a WSA code translated
 * from errno and returns SOCKET_ERROR, INVALID_SOCKET or null. Calls that affect a socket's
 * readiness also report to async_select, which therefore has to hear of them in the right order.
 * WSAStartup must come before ws::socket, and the WSACleanup that matches the first startup ends
 * the lingering sockets and the readiness set.
 */
#include "WinSock.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "AsyncSelectHooks.h"
#include "Lingering.h"

namespace {

// Calls to WSAStartup not yet ended by WSACleanup. GUI thread only.
int g_nStartups = 0;

int Fail(int winSockError) {
    WSASetLastError(winSockError);
    return SOCKET_ERROR;
}

// Reads errno as it stands, so it must directly follow the failed call. Where a hook runs in
// between, the caller saves errno first and uses Fail.
int FailErrno() {
    return Fail(WinSockErrorFromErrno(errno));
}

// A SOCKET names a descriptor only when it fits one; anything else is not a socket.
bool ToFd(SOCKET s, int* fd) {
    if (s > static_cast<SOCKET>(INT_MAX)) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    *fd = static_cast<int>(s);
    return true;
}

bool WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}

// Out of descriptors (ours or the system's) or of kernel memory: it lasts until something
// else gives them back.
bool IsShortage(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

int WinSockErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return 0;
        case EINTR:
            return WSAEINTR;
        // A closed descriptor and one that is no socket look the same to the caller.
        case EBADF:
        case ENOTSOCK:
            return WSAENOTSOCK;
        case EACCES:
        case EPERM:
            return WSAEACCES;
        case EFAULT:
            return WSAEFAULT;
        case EMFILE:
        case ENFILE:
            return WSAEMFILE;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Where both names have one value, this label would be a duplicate case and would not
        // compile.
        case EWOULDBLOCK:
#endif
            return WSAEWOULDBLOCK;
        case EINPROGRESS:
            return WSAEINPROGRESS;
        case EALREADY:
            return WSAEALREADY;
        case EDESTADDRREQ:
            return WSAEDESTADDRREQ;
        case EMSGSIZE:
            return WSAEMSGSIZE;
        case EPROTOTYPE:
            return WSAEPROTOTYPE;
        case ENOPROTOOPT:
            return WSAENOPROTOOPT;
        case EPROTONOSUPPORT:
            return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT:
            return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP:
            return WSAEOPNOTSUPP;
        case EPFNOSUPPORT:
            return WSAEPFNOSUPPORT;
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return WSAENETDOWN;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case ENETRESET:
            return WSAENETRESET;
        case ECONNABORTED:
            return WSAECONNABORTED;
        case ECONNRESET:
            return WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM:
            return WSAENOBUFS;
        case EISCONN:
            return WSAEISCONN;
        case ENOTCONN:
            return WSAENOTCONN;
        case EPIPE:  // the sending half is gone: our own shutdown, or the peer's reset before
        case ESHUTDOWN:
            return WSAESHUTDOWN;
        case ETIMEDOUT:
            return WSAETIMEDOUT;
        case ECONNREFUSED:
            return WSAECONNREFUSED;
        case EHOSTUNREACH:
            return WSAEHOSTUNREACH;
        // An errno without an entry still becomes an error code, never the 0 that means success.
        default:
            return WSAEINVAL;
    }
}

int WSAStartup(WORD wVersionRequested, WSADATA* lpWSAData) {
    if (lpWSAData == nullptr) {
        // WSAStartup returns its error code directly instead of storing it for WSAGetLastError,
        // and a failed call is not counted in g_nStartups.
        return WSAEFAULT;
    }
    // Major version in the low byte, minor in the high byte.
    unsigned major = wVersionRequested & 0xFFu;
    unsigned minor = (wVersionRequested >> 8) & 0xFFu;
    if (major < 1) {
        return WSAVERNOTSUPPORTED;
    }
    // 0x0002 asks for 2.0 and is answered with 1.1, the highest offered here; 0x0001 asks for 1.0
    // and gets 1.0 back.
    bool atLeast11 = major > 1 || minor >= 1;
    lpWSAData->wVersion = atLeast11 ? WINSOCK_VERSION_1_1 : wVersionRequested;
    lpWSAData->wHighVersion = WINSOCK_VERSION_1_1;
    std::snprintf(lpWSAData->szDescription, sizeof lpWSAData->szDescription,
                  "WinSock 1.1 over POSIX sockets");
    std::snprintf(lpWSAData->szSystemStatus, sizeof lpWSAData->szSystemStatus, "Running");
    lpWSAData->iMaxSockets = 1024;
    lpWSAData->iMaxUdpDg = 65467;
    lpWSAData->lpVendorInfo = nullptr;
    ++g_nStartups;
    return 0;
}

int WSACleanup() {
    if (g_nStartups == 0) {
        return Fail(WSANOTINITIALISED);
    }
    // Startups nest: after two calls to WSAStartup the first cleanup only lowers the count, and
    // the second one tears down.
    if (--g_nStartups == 0) {
        CloseLingeringSockets();  // nothing of ours outlives the service
        async_select::DropReadinessSet();
    }
    return 0;
}

int closesocket(SOCKET s) {
    int fd;
    if (!ToFd(s, &fd)) {
        return SOCKET_ERROR;
    }
    // Done before the close, because the system may hand the same number to a new socket as soon
    // as it is released.
    async_select::Forget(fd, true);
    // Linux releases the descriptor even when close is interrupted: never retry.
    if (::close(fd) != 0 && errno != EINTR) {
        return FailErrno();
    }
    return 0;
}

namespace ws {

SOCKET socket(int af, int type, int protocol) {
    // Of the ws calls this one alone checks for a startup; the others work on whatever descriptor
    // they are given.
    if (g_nStartups == 0) {
        (void)Fail(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    // Setting both flags at creation leaves no moment in which the socket could block or be
    // inherited by a started program.
    int fd = ::socket(af, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        (void)FailErrno();
        return INVALID_SOCKET;
    }
    return static_cast<SOCKET>(fd);
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
    int fd;
    if (!ToFd(s, &fd)) {
        return SOCKET_ERROR;
    }
    if (name == nullptr || namelen < 0) {
        return Fail(WSAEFAULT);
    }
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
        return FailErrno();
    }
    // For TCP, SO_REUSEADDR lets a restarted server bind its port while old connections are still
    // in TIME_WAIT. Datagram sockets are left out, since on Linux the option would let two of them
    // share one port.
    if (type == SOCK_STREAM) {
        int on = 1;
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            return FailErrno();
        }
    }
    if (::bind(fd, name, static_cast<socklen_t>(namelen)) != 0) {
        return FailErrno();
    }
    return 0;
}

int listen(SOCKET s, int backlog) {
    int fd;
    if (!ToFd(s, &fd)) {
        return SOCKET_ERROR;
    }
    if (::listen(fd, backlog) != 0) {
        return FailErrno();
    }
    // Reported only once listen has succeeded, so a failed call leaves the readiness state as it
    // was.
    async_select::Listening(fd);
    return 0;
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
    int fd;
    if (!ToFd(s, &fd)) {
        return INVALID_SOCKET;
    }
    if (addr != nullptr && (addrlen == nullptr || *addrlen < 0)) {
        (void)Fail(WSAEFAULT);
        return INVALID_SOCKET;
    }
    socklen_t len = addr != nullptr ? static_cast<socklen_t>(*addrlen) : 0;
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so the flags are
    // asked for again here.
    int conn = ::accept4(fd, addr, addr != nullptr ? &len : nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Saved at once, because the hooks below may change errno before it is translated.
    int err = errno;
    // WinSock re-enables FD_ACCEPT on every call, failed or not; a failure for want of
    // resources left the connection waiting, so that one comes back later.
    if (conn < 0 && IsShortage(err)) {
        async_select::AcceptPaused(fd);
    } else {
        async_select::Accepted(fd);
    }
    if (conn < 0) {
        (void)Fail(WinSockErrorFromErrno(err));
        return INVALID_SOCKET;
    }
    // Here the hook gets the new descriptor; the calls above were about the listener.
    async_select::NewConnection(conn);
    if (addr != nullptr) {
        *addrlen = static_cast<int>(len);
    }
    return static_cast<SOCKET>(conn);
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
    int fd;
    if (!ToFd(s, &fd)) {
        return SOCKET_ERROR;
    }
    if (name == nullptr || namelen < 0) {
        return Fail(WSAEFAULT);
    }
    // A connect can finish at once even on a non-blocking socket, so this path reports the
    // connection itself.
    if (::connect(fd, name, static_cast<socklen_t>(namelen)) == 0) {
        async_select::Connected(fd);
        return 0;
    }
    // Handled apart from FailErrno, whose table would turn EINPROGRESS into WSAEINPROGRESS.
    if (errno == EINPROGRESS) {
        async_select::Connecting(fd);
        return Fail(WSAEWOULDBLOCK);  // what WinSock says of a non-blocking connect under way
    }
    return FailErrno();
}

int recv(SOCKET s, char* buf, int len, int flags) {
    int fd;
    if (!ToFd(s, &fd)) {
        return SOCKET_ERROR;
    }
    if (len < 0 || (buf == nullptr && len > 0)) {
        return Fail(WSAEFAULT);
    }
    // MSG_DONTWAIT keeps the call from waiting even if the descriptor itself is in blocking mode.
    // On a stream, a result of 0 for a non-zero len means the peer has finished sending.
    ssize_t n = ::recv(fd, buf, static_cast<size_t>(len), flags | MSG_DONTWAIT);
    int err = errno;
    // Reported after failed reads too, but not for out-of-band reads, which leave the normal data
    // untouched.
    if ((flags & MSG_OOB) == 0) {
        async_select::Received(fd);
    }
    if (n < 0) {
        return Fail(WinSockErrorFromErrno(err));
    }
    return static_cast<int>(n);
}

int send(SOCKET s, const char* buf, int len, int flags) {
    int fd;
    if (!ToFd(s, &fd)) {
        return SOCKET_ERROR;
    }
    if (len < 0 || (buf == nullptr && len > 0)) {
        return Fail(WSAEFAULT);
    }
    // Without MSG_NOSIGNAL, writing to a connection that is gone would raise SIGPIPE and by
    // default end the process; with it the caller gets WSAESHUTDOWN. The result may be less than
    // len, and the rest is then the caller's to send again.
    ssize_t n = ::send(fd, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        int err = errno;
        // Only a full send buffer is reported to the hook; other errors do not mean that the
        // socket will become writable later.
        if (WouldBlock(err)) {
            async_select::SendBlocked(fd);
        }
        return Fail(WinSockErrorFromErrno(err));
    }
    return static_cast<int>(n);
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    int fd;
    if (!ToFd(s, &fd)) {
        return SOCKET_ERROR;
    }
    if (optlen < 0 || (optval == nullptr && optlen > 0)) {
        return Fail(WSAEFAULT);
    }
    // level and optname go through untranslated, so they must be the platform's own numbers.
    if (::setsockopt(fd, level, optname, optval, static_cast<socklen_t>(optlen)) != 0) {
        return FailErrno();
    }
    return 0;
}

// Both address queries check their arguments and report alike.
template <class Query>
int QueryAddress(SOCKET s, sockaddr* name, int* namelen, Query query) {
    int fd;
    if (!ToFd(s, &fd)) {
        return SOCKET_ERROR;
    }
    if (name == nullptr || namelen == nullptr || *namelen < 0) {
        return Fail(WSAEFAULT);
    }
    // The length goes in as the room available and comes out as the address's real size, which is
    // larger than the room when the address was cut short. On failure *namelen keeps its value.
    auto len = static_cast<socklen_t>(*namelen);
    if (query(fd, name, &len) != 0) {
        return FailErrno();
    }
    *namelen = static_cast<int>(len);
    return 0;
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
    return QueryAddress(s, name, namelen, [](int fd, sockaddr* a, socklen_t* len) {
        return ::getpeername(fd, a, len);
    });
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
    return QueryAddress(s, name, namelen, [](int fd, sockaddr* a, socklen_t* len) {
        return ::getsockname(fd, a, len);
    });
}

const SERVENT* getservbyname(const char* name, const char* proto) {
    // One record per thread, like WinSock's; the texts it points to live beside it.
    thread_local servent entry;
    thread_local char storage[1024];
    thread_local SERVENT result;
    if (name == nullptr) {
        (void)Fail(WSAEFAULT);
        return nullptr;
    }
    servent* found = nullptr;
    // An unknown service can return 0 with found left null, so both tests are needed. A record too
    // big for storage is also reported as WSANO_DATA.
    if (::getservbyname_r(name, proto, &entry, storage, sizeof storage, &found) != 0 ||
        found == nullptr) {
        (void)Fail(WSANO_DATA);
        return nullptr;
    }
    result.s_name = found->s_name;
    result.s_aliases = found->s_aliases;
    // The cast keeps the 16 bits but may change the sign: on a little-endian machine port 443 is
    // 0xBB01 in network order and reads as -17663. Convert it through an unsigned 16-bit type
    // before using it as a number.
    result.s_port = static_cast<short>(found->s_port);  // network order, as the database gives it
    result.s_proto = found->s_proto;
    // The record and its texts stay valid until this thread's next lookup, which overwrites them;
    // the caller must not free them.
    return &result;
}

}  // namespace ws
