// Socket events as window messages, with WinSock's rules.
//
// WSAAsyncSelect(s, hWnd, wMsg, lEvent) asks for the events in lEvent to be posted to hWnd as
// wMsg, with wParam the socket and lParam MAKELONG(event, error). Each event is posted once
// and is not posted again until the program has done what re-enables it:
//
//   FD_ACCEPT   a connection is waiting; again after accept. When accept failed for want of
//               descriptors or memory, again after a pause of a second, not at once: the
//               connection still waiting would bring it straight back for as long as the
//               shortage lasts.
//   FD_READ     data is waiting; again after recv (at once if data is still waiting).
//   FD_WRITE    once when the socket is connected, then after a send that failed with
//               WSAEWOULDBLOCK, once the socket can take data again.
//   FD_CONNECT  a connect in progress has ended; the error half says how.
//   FD_CLOSE    once: the peer has closed (error 0) or the connection failed (the WinSock
//               error, e.g. WSAECONNRESET after a reset). Comes after the data has been read.
//   FD_OOB      never: urgent data is not reported.
//
// Readiness comes from one epoll set for all sockets, its entries armed only while an event is
// due; the toolkit watches that set's descriptor alone. So nothing is polled, an unread or
// idle socket costs nothing, and a pass of the event loop looks only at the sockets that are
// ready, however many are open.
//
// Events travel through the toolkit's posted-event queue behind whatever is already waiting
// (window messages included), one at a time on the GUI thread. An event is checked when it
// is delivered: once the socket has been closed or selected anew, or its window destroyed,
// events still waiting for it are dropped.
#pragma once

#include "WinSock.h"
#include "WinTypes.h"

constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;

constexpr WORD WSAGETSELECTEVENT(LPARAM lParam) {
    return LOWORD(lParam);
}
constexpr WORD WSAGETSELECTERROR(LPARAM lParam) {
    return HIWORD(lParam);
}

// Replaces the socket's earlier selection; lEvent 0 stops all events. 0, or SOCKET_ERROR
// with WSAENOTSOCK for a socket that is not open, WSAEINVAL for a window that does not exist
// or when no event loop exists.
int WSAAsyncSelect(SOCKET s, HWND hWnd, UINT wMsg, long lEvent);
