// The messages and notification codes of the socket objects.
#pragma once

#include "WinTypes.h"

// Socket events, to a socket object's own hidden window: wParam the socket, lParam the event
// code in the low half and a WinSock error in the high half.
constexpr UINT WM_SOCKET_SELECT = WM_USER + 1;  // 1025

// The notification messages the service view chooses for its two kinds of socket object.
// They share a value with WM_SOCKET_SELECT without harm: each goes to a different window.
constexpr UINT WM_LISTEN_NOTIFY = WM_USER + 1;  // 1025
constexpr UINT WM_CLIENT_NOTIFY = WM_USER + 2;  // 1026

// Notification codes, in wParam of the owner's message; lParam as noted.
constexpr WPARAM SN_SENT = 1;          // the buffer's pointer, as given to Send
constexpr WPARAM SN_SEND_ERROR = 2;    // the buffer's pointer, as given to Send
constexpr WPARAM SN_RECEIVED = 3;      // the number of blocks waiting in the receive queue
constexpr WPARAM SN_READ_ERROR = 4;    // 0
constexpr WPARAM SN_ACCEPT_READY = 5;  // 0
constexpr WPARAM SN_CONNECTED = 6;     // 0
constexpr WPARAM SN_CLOSED = 7;        // 0, or the WinSock error of a connection that failed
                                       // (WSAECONNRESET after a reset)

// Results of the socket object's operations.
constexpr int SOCKWND_OK = 0;
constexpr int SOCKWND_NO_RESOURCE = 1;  // no hidden window, or no memory for a send record
constexpr int SOCKWND_FAILED = 2;       // a WinSock call failed; its error is in m_nLastError
constexpr int SOCKWND_REFUSED = 3;      // refused, nothing changed
