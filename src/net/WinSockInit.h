// Starts WinSock before the first socket is made and stops it after the last one is closed.
//
// Model: a plain object, made and started once by the service; it holds the version it asks
// for and the outcome of its last call. Nothing here waits or posts, so it has no re-entrancy
// of its own.
#pragma once

#include "WinSock.h"
#include "WinTypes.h"

class CWinSockInit {
  public:
    explicit CWinSockInit(WORD wVersion);

    // 0, or 2 when WSAStartup refused; its result is then in m_nLastError.
    int Startup();
    // 0, or 2 when WSACleanup failed; its WinSock error is then in m_nLastError.
    int Cleanup();

    WORD m_wVersion;
    int m_nLastError = 0;
    WSADATA m_wsaData{};
};
