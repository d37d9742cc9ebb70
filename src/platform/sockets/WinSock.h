// The socket calls with WinSock's calling conventions, over POSIX sockets.
//
// A SOCKET is the descriptor number; INVALID_SOCKET (all bits set) is none. Calls return
// SOCKET_ERROR (or INVALID_SOCKET, or null) on failure and leave the WinSock error number in
// WSAGetLastError. Every socket is made non-blocking and close-on-exec: a call that would
// wait fails with WSAEWOULDBLOCK instead, and the program learns when to try again from
// WSAAsyncSelect (AsyncSelect.h).
//
// The calls that share their name with a POSIX call live in namespace ws, so that
// ws::recv(...) reads like the WinSock call it is and can never be confused with ::recv,
// which knows nothing of the error numbers or of the event re-enabling rules. The address
// records and byte-order helpers (sockaddr_in, in_addr, htons, ntohs, htonl, inet_ntoa,
// inet_addr) are the system's own: they are the same on both sides. Addresses of either IP
// family travel as SOCKADDR_INET (InetAddress.h).
//
// All calls belong to the GUI thread, like the events they feed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "InetAddress.h"
#include "WinSockError.h"
#include "WinTypes.h"

using SOCKET = std::uintptr_t;
constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCKET_ERROR = -1;

// What WSAStartup reports. The texts are always zero-terminated.
constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};

// The version we speak: 1.1.
constexpr WORD WINSOCK_VERSION_1_1 = 0x0101;

// Starts the service for the caller; calls nest. Returns 0, or the error itself (not through
// WSAGetLastError): WSAVERNOTSUPPORTED for a version below 1.0, WSAEFAULT for a null record.
int WSAStartup(WORD wVersionRequested, WSADATA* lpWSAData);
// Ends one WSAStartup. SOCKET_ERROR with WSANOTINITIALISED when none is in force.
int WSACleanup();

// Stops watching the socket for events, then closes it. 0 or SOCKET_ERROR.
int closesocket(SOCKET s);

// How long, and how much, a connection closed with input unread still reads from its peer.
constexpr int kLingerMs = 2000;
constexpr int kLingerBytes = 64 * 1024;
constexpr int kMaxLingering = 16;

// Closes a connection as closesocket does, except that one whose peer sent more than was
// read does not end with a reset (which can make the peer drop a reply it has not read yet):
// its sending side is shut down at once, after what is already on its way, and what the peer
// still sends is read and thrown away until it closes, for at most kLingerMs and kLingerBytes;
// then the socket is closed. At most kMaxLingering sockets wait so (one more closes the
// oldest at once); the last WSACleanup closes those still waiting. 0 or SOCKET_ERROR, as
// closesocket.
int CloseSocketAfterReply(SOCKET s);

// A service database record; s_port is in network byte order. The record belongs to the
// calling thread and lasts until its next getservbyname.
struct SERVENT {
    char* s_name;
    char** s_aliases;
    short s_port;
    char* s_proto;
};

// The errno of a failed POSIX call as a WinSock error number. Numbers without a WinSock
// counterpart become WSAEINVAL.
int WinSockErrorFromErrno(int err);

namespace ws {

// A new non-blocking, close-on-exec socket, or INVALID_SOCKET. Needs WSAStartup
// (WSANOTINITIALISED otherwise).
SOCKET socket(int af, int type, int protocol);

// Binds a local address. A stream socket is bound with SO_REUSEADDR, which on Linux frees a
// port that only connections of an earlier run still hold (TIME_WAIT), as WinSock does, and
// still refuses a port on which another socket listens: that bind fails with WSAEADDRINUSE.
int bind(SOCKET s, const sockaddr* name, int namelen);
int listen(SOCKET s, int backlog);
// The accepted socket is non-blocking and close-on-exec like every other and is not watched
// for events until WSAAsyncSelect asks for them. addr and addrlen may be null.
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);
// A connection in progress fails with WSAEWOULDBLOCK; FD_CONNECT tells how it ended.
int connect(SOCKET s, const sockaddr* name, int namelen);

// flags: 0, MSG_PEEK or MSG_OOB. Returns the bytes received, 0 when the peer has finished
// sending, or SOCKET_ERROR.
int recv(SOCKET s, char* buf, int len, int flags);
// Never raises SIGPIPE: a connection the peer has dropped fails with a WinSock error.
int send(SOCKET s, const char* buf, int len, int flags);

// optval points to optlen bytes; for the flags (SO_REUSEADDR, IPV6_V6ONLY, ...) an int.
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);

int getpeername(SOCKET s, sockaddr* name, int* namelen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);

// Looks a service up in the services database; null with WSANO_DATA when it has no entry.
const SERVENT* getservbyname(const char* name, const char* proto);

}  // namespace ws
