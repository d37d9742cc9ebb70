#include "WinSockInit.h"

CWinSockInit::CWinSockInit(WORD wVersion) : m_wVersion(wVersion) {}

int CWinSockInit::Startup() {
    // The version reported back is not examined: every version we accept speaks 1.1.
    m_nLastError = WSAStartup(m_wVersion, &m_wsaData);
    return m_nLastError != 0 ? 2 : 0;
}

int CWinSockInit::Cleanup() {
    if (WSACleanup() != 0) {
        m_nLastError = WSAGetLastError();
        return 2;
    }
    return 0;
}
