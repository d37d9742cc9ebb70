// Host-name lookup by address, in the background, with WinSock's calling conventions.
//
// A request is accepted or refused at once. An accepted request gets a task handle (never 0,
// never reused) and is resolved on the GUI thread's own event loop by c-ares: the hosts file
// first, then the name servers of /etc/resolv.conf, their sockets watched by the toolkit and
// their timeouts kept by one timer. No thread is started, so the GUI thread never waits for a
// name server and a thousand pending lookups cost a thousand small records, not a thousand
// stacks. The time a name server is given follows the "options timeout:N attempts:N" of
// /etc/resolv.conf and of RES_OPTIONS, as the system resolver reads them (5 s and 2 tries
// when nothing is said); a lookup ends with an error once they have run out.
//
// The result is carried to the caller when the toolkit delivers a posted event: only then is
// the caller's buffer written and the window's message sent, both in the same step. So a
// request cancelled before that moment never touches its buffer, and a window destroyed
// before it gets nothing. A cancelled request's question may still be out with a name server;
// its answer is dropped, and when no request waits any more all questions are dropped at once.
//
// Re-entrancy: the completion message is sent while the result is being dispatched; its
// handler may run a nested loop (a modal box) in which further lookups start, finish or are
// cancelled. The request is finished before the message is sent, so nothing is held across it,
// and no c-ares call is ever in progress while a message is sent.
//
// All calls belong to the GUI thread.
#pragma once

#include "WinTypes.h"

// A task handle of an asynchronous request; 0 means none.
using HANDLE = DWORD;

// The record a lookup result is laid out as. The name, the lists and the address the
// pointers lead to all lie inside the caller's buffer, right behind the record.
struct HOSTENT {
    char* h_name;        // the official name of the host
    char** h_aliases;    // other names, a null-terminated list (always empty here)
    short h_addrtype;    // PF_INET_V4 or PF_INET_V6: the family of the address looked up
    short h_length;      // the length of one address: 4 for IPv4, 16 for IPv6
    char** h_addr_list;  // addresses in network byte order, a null-terminated list
};

// The buffer size callers pass; it takes any name a DNS server can give.
constexpr int MAXGETHOSTSTRUCT = 1024;
// Smaller buffers are refused: this holds the record, its lists, the address and a name of
// 255 characters. A longer name (possible only from a hosts file) is cut to what fits.
constexpr int HOSTLOOKUP_MIN_BUFLEN = 512;

// The address family numbers a lookup takes: IPv4, and IPv6 with the system's number for it.
constexpr int PF_INET_V4 = 2;
constexpr int PF_INET_V6 = 10;

// The halves of a completion's lParam: the WinSock error (0 for success) and the number of
// bytes the full result needs (more than the buffer's size when the name was cut).
constexpr WORD WSAGETASYNCERROR(LPARAM lParam) {
    return HIWORD(lParam);
}
constexpr WORD WSAGETASYNCBUFLEN(LPARAM lParam) {
    return LOWORD(lParam);
}

// Starts the lookup of the host name of an address in network byte order: 4 bytes of type
// PF_INET_V4, or 16 of type PF_INET_V6. Returns the task handle, or 0 when refused with the
// reason in WSAGetLastError: WSAEINVAL for a window that does not exist, WSAEFAULT for a null
// address or buffer or a len that is not the type's, WSAEAFNOSUPPORT for another type,
// WSAENOBUFS for a buflen below HOSTLOOKUP_MIN_BUFLEN or when no memory or resolver could be
// had, WSASYSNOTREADY before the application object exists.
//
// Later, unless the request is cancelled or the window is gone by then, wMsg is sent to hWnd
// exactly once with wParam the task handle and lParam MAKELONG(bytes needed, error). On
// success buf holds a HOSTENT at its start (the buffer should be aligned for one). The error
// is WSAHOST_NOT_FOUND when the address has no name, WSATRY_AGAIN when no name server
// answered in time, WSANO_RECOVERY for any other failure; after an error the buffer is left
// as it was.
HANDLE WSAAsyncGetHostByAddr(HWND hWnd, UINT wMsg, const char* addr, int len, int type, char* buf,
                             int buflen);

// Cancels a request whose result has not been delivered: returns 0, and its buffer is never
// written nor its message sent. For any other handle (unknown, 0, delivered, already
// cancelled) returns -1 with WSAEINVAL in WSAGetLastError.
int WSACancelAsyncRequest(HANDLE hAsyncTaskHandle);

// Waits, without the event loop, until every request that is not cancelled has its result
// (a request before a name server that does not answer is waited for until its tries have
// run out), drops the questions of cancelled ones, and lets the resolver go. The results are
// delivered when the event loop runs again, to windows that exist then; new requests may
// follow.
void ShutdownHostLookups();
// At the program's end, while the application object still exists: drops every request and
// every question at once, without waiting for any name server.
void AbandonHostLookups();

// For tests: the resolver configuration file read instead of /etc/resolv.conf (its name
// servers and its options), and name servers with ports ("127.0.0.1:5300,[::1]:5300") used
// instead of its name servers; null for either restores the system's. Takes effect for
// requests made once no lookup is pending (after ShutdownHostLookups, say).
void SetHostLookupResolverForTest(const char* resolvConfPath, const char* servers);
