// Socket activation by the service manager, as sd_listen_fds(3) describes it: systemd (or
// systemd-socket-activate) opens the listening socket and starts the program with it as
// descriptor 3, LISTEN_PID set to the program's process id and LISTEN_FDS to the number of
// descriptors passed.
#pragma once

#include <string>

#include "WinSock.h"

// The first descriptor passed.
constexpr int SD_LISTEN_FDS_START = 3;

// More descriptors than this in LISTEN_FDS are refused at once, untouched.
constexpr long kMaxPassedSockets = 64;

// Results of TakeActivationSocket.
constexpr int ACTIVATION_NONE = 0;    // no socket was passed to this process
constexpr int ACTIVATION_SOCKET = 1;  // *pSocket is the listening socket, *pnPort its port
constexpr int ACTIVATION_BAD = 2;     // sockets were passed, but not one listening TCP socket

// Takes the listening socket passed to this process, made non-blocking and close-on-exec
// like every socket of ours. LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES are removed from the
// environment in every case, so no program started later sees them. For ACTIVATION_BAD,
// *pReason says what was passed; the descriptors are then closed-on-exec and left alone.
// Changes the environment: call it before any thread starts.
int TakeActivationSocket(SOCKET* pSocket, int* pnPort, std::string* pReason);
