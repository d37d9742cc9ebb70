#include "SocketWnd.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "MemoryException.h"
#include "RunTime.h"

static_assert(sizeof(sockaddr_in) == 16, "the address record is the 16 bytes WinSock knows");

char* g_pSendCursor = nullptr;
int g_nSendRemaining = 0;

BEGIN_MESSAGE_MAP(CSocketWnd, CWnd)
ON_MESSAGE(WM_SOCKET_SELECT, OnSelect)
END_MESSAGE_MAP()

CSocketWnd::CSocketWnd(CWnd* pOwner, UINT nNotifyMsg) : m_pOwner(pOwner), m_nNotifyMsg(nNotifyMsg) {
    Reset(TRUE);
}

CSocketWnd::~CSocketWnd() = default;

void CSocketWnd::Reset(BOOL bClearError) {
    if (bClearError) {
        m_nLastError = 0;
    }
    m_hSocket = INVALID_SOCKET;
    std::memset(&m_addr, 0, sizeof m_addr);
    m_bListening = FALSE;
    m_nBuffersSent = 0;
    std::memset(&m_peer, 0, sizeof m_peer);
}

BOOL CSocketWnd::CreateHiddenWindow() {
    return Create(nullptr, nullptr, WS_OVERLAPPEDWINDOW, RECT{0, 0, 100, 100}, m_pOwner, 0);
}

void CSocketWnd::Notify(WPARAM code, LPARAM lParam) {
    // The owner's handle as it is now; a notification that cannot be posted is lost.
    HWND owner = m_pOwner != nullptr ? m_pOwner->m_hWnd : 0;
    (void)PostMessageA(owner, m_nNotifyMsg, code, lParam);
}

void CSocketWnd::PostSelf(long event) {
    // Lost only when the window is gone, and then nothing is due any more.
    (void)PostMessageA(m_hWnd, WM_SOCKET_SELECT, static_cast<WPARAM>(m_hSocket),
                       MAKELONG(static_cast<WORD>(event), 0));
}

int CSocketWnd::Listen(int nPort) {
    if (nPort <= 0) {
        return SOCKWND_REFUSED;
    }
    char text[34];
    return Listen(_itoa(nPort, text, 10, sizeof text));
}

int CSocketWnd::FailListen() {
    m_nLastError = WSAGetLastError();
    (void)closesocket(m_hSocket);  // the error that matters is the one just recorded
    (void)DestroyWindow();
    Reset(FALSE);
    return SOCKWND_FAILED;
}

int CSocketWnd::Listen(const char* pszPort) {
    return Listen(pszPort, nullptr);
}

int CSocketWnd::Listen(int nPort, const char* pszAddress) {
    if (nPort <= 0) {
        return SOCKWND_REFUSED;
    }
    char text[34];
    return Listen(_itoa(nPort, text, 10, sizeof text), pszAddress);
}

int CSocketWnd::Listen(const char* pszPort, const char* pszAddress) {
    if (m_hSocket != INVALID_SOCKET) {
        return SOCKWND_REFUSED;
    }
    // The address decides the socket's family.
    SOCKADDR_INET local{};
    if (ParseListenAddress(pszAddress != nullptr ? pszAddress : "0.0.0.0", 0, &local) != nullptr) {
        return SOCKWND_REFUSED;
    }
    Reset(TRUE);
    if (!CreateHiddenWindow()) {
        Reset(FALSE);
        return SOCKWND_NO_RESOURCE;
    }
    m_hSocket = ws::socket(local.si_family, SOCK_STREAM, 0);
    if (m_hSocket == INVALID_SOCKET) {
        m_nLastError = WSAGetLastError();
        (void)DestroyWindow();
        Reset(FALSE);
        return SOCKWND_FAILED;
    }
    if (pszPort != nullptr) {
        m_bListening = TRUE;
        m_addr = local;  // its family and address
        // As atoi reads it, without its overflow; only the low 16 bits reach the port.
        auto number = static_cast<int>(std::strtol(pszPort, nullptr, 10));
        SetInetPort(&m_addr, htons(static_cast<unsigned short>(number)));
        if (InetPort(m_addr) == 0) {
            const SERVENT* service = ws::getservbyname(pszPort, "tcp");
            if (service == nullptr) {
                return FailListen();
            }
            SetInetPort(&m_addr, static_cast<in_port_t>(service->s_port));
        }
        if (m_addr.si_family == AF_INET6) {
            // Dual-stack whatever the system's default: :: takes IPv4 clients too.
            int off = 0;
            if (ws::setsockopt(m_hSocket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<char*>(&off),
                               sizeof off) == SOCKET_ERROR) {
                return FailListen();
            }
        }
        if (ws::bind(m_hSocket, &m_addr.sa, InetLength(m_addr)) == SOCKET_ERROR) {
            return FailListen();
        }
    }
    long events = m_bListening ? kListenEvents : kConnectionEvents;
    if (WSAAsyncSelect(m_hSocket, m_hWnd, WM_SOCKET_SELECT, events) == SOCKET_ERROR) {
        return FailListen();
    }
    if (!m_bListening) {
        return SOCKWND_OK;
    }
    if (ws::listen(m_hSocket, m_nBacklog) == SOCKET_ERROR) {
        return FailListen();
    }
    return SOCKWND_OK;
}

int CSocketWnd::AttachListening(SOCKET hSocket) {
    if (m_hSocket != INVALID_SOCKET || hSocket == INVALID_SOCKET) {
        return SOCKWND_REFUSED;
    }
    Reset(TRUE);
    if (!CreateHiddenWindow()) {
        (void)closesocket(hSocket);  // ours from here on, and of no use to anyone now
        Reset(FALSE);
        return SOCKWND_NO_RESOURCE;
    }
    m_hSocket = hSocket;
    m_bListening = TRUE;
    int length = sizeof m_addr;
    if (ws::getsockname(m_hSocket, &m_addr.sa, &length) == SOCKET_ERROR ||
        WSAAsyncSelect(m_hSocket, m_hWnd, WM_SOCKET_SELECT, kListenEvents) == SOCKET_ERROR) {
        return FailListen();
    }
    return SOCKWND_OK;
}

int CSocketWnd::Accept(CSocketWnd* pTarget) {
    if (pTarget == nullptr || !m_bListening || pTarget->m_hSocket != INVALID_SOCKET) {
        return SOCKWND_REFUSED;
    }
    pTarget->Reset(TRUE);
    if (!pTarget->CreateHiddenWindow()) {
        (void)DropHeld();  // 3 when none is held; a held client has nowhere else to go
        return SOCKWND_NO_RESOURCE;
    }
    SOCKADDR_INET peer{};
    if (m_hHeld != INVALID_SOCKET) {
        pTarget->m_hSocket = m_hHeld;
        m_hHeld = INVALID_SOCKET;
        peer = m_heldPeer;
    } else {
        int length = sizeof peer;
        pTarget->m_hSocket = ws::accept(m_hSocket, &peer.sa, &length);
    }
    if (pTarget->m_hSocket == INVALID_SOCKET) {
        m_nLastError = WSAGetLastError();
        (void)pTarget->DestroyWindow();
        pTarget->Reset(FALSE);
        return SOCKWND_FAILED;
    }
    if (WSAAsyncSelect(pTarget->m_hSocket, pTarget->m_hWnd, WM_SOCKET_SELECT, kConnectionEvents) ==
        SOCKET_ERROR) {
        m_nLastError = WSAGetLastError();
        (void)closesocket(pTarget->m_hSocket);  // the selection's error is the one recorded
        (void)pTarget->DestroyWindow();
        pTarget->Reset(FALSE);
        return SOCKWND_FAILED;
    }
    if (peer.si_family == AF_INET || peer.si_family == AF_INET6) {
        UnmapIPv4Address(&peer);
        pTarget->m_peer = peer;
    }
    pTarget->Notify(SN_CONNECTED, 0);
    return SOCKWND_OK;
}

int CSocketWnd::HoldNext(PeerAddress* pPeer) {
    if (!m_bListening || m_hHeld != INVALID_SOCKET || pPeer == nullptr) {
        return SOCKWND_REFUSED;
    }
    SOCKADDR_INET peer{};
    int length = sizeof peer;
    SOCKET held = ws::accept(m_hSocket, &peer.sa, &length);
    if (held == INVALID_SOCKET) {
        m_nLastError = WSAGetLastError();
        return SOCKWND_FAILED;
    }
    m_hHeld = held;
    m_heldPeer = peer;
    // An IPv4 client of a dual-stack socket comes mapped (::ffff:a.b.c.d), which is already
    // the form PeerAddress keeps IPv4 in: it is the same source as on an IPv4 socket.
    if (peer.si_family == AF_INET6) {
        *pPeer = PeerAddress::FromV6(peer.Ipv6.sin6_addr.s6_addr);
    } else {
        unsigned char v4[4];
        std::memcpy(v4, &peer.Ipv4.sin_addr, sizeof v4);
        *pPeer = PeerAddress::FromV4(v4);
    }
    return SOCKWND_OK;
}

int CSocketWnd::DropHeld() {
    if (m_hHeld == INVALID_SOCKET) {
        return SOCKWND_REFUSED;
    }
    (void)closesocket(m_hHeld);  // the descriptor is released even when this reports one
    m_hHeld = INVALID_SOCKET;
    return SOCKWND_OK;
}

int CSocketWnd::Send(int nLength, char* pData) {
    auto* record = new (std::nothrow) SocketBuffer{pData, nLength};
    if (record == nullptr) {
        return SOCKWND_NO_RESOURCE;
    }
    try {
        m_sendQueue.AddTail(record);
    } catch (CMemoryException* e) {
        e->Delete();
        delete record;
        return SOCKWND_NO_RESOURCE;
    }
    PostSelf(FD_WRITE);
    return SOCKWND_OK;
}

char* CSocketWnd::Receive(int* pLength) {
    if (m_recvQueue.IsEmpty()) {
        return nullptr;
    }
    auto* record = static_cast<SocketBuffer*>(m_recvQueue.RemoveHead());
    char* data = record->pData;
    *pLength = record->nLength;
    delete record;
    return data;
}

int CSocketWnd::GetPeerName(SOCKADDR_INET* pAddr) {
    if (m_bListening) {
        return SOCKWND_REFUSED;
    }
    int length = sizeof(SOCKADDR_INET);
    if (ws::getpeername(m_hSocket, &pAddr->sa, &length) == SOCKET_ERROR) {
        m_nLastError = WSAGetLastError();
        return SOCKWND_FAILED;
    }
    UnmapIPv4Address(pAddr);
    return SOCKWND_OK;
}

bool CSocketWnd::AcceptedPeer(SOCKADDR_INET* pAddr) const {
    if (m_hSocket == INVALID_SOCKET || m_peer.si_family == 0) {
        return false;
    }
    *pAddr = m_peer;
    return true;
}

int CSocketWnd::GetPeerName(sockaddr_in* pAddr) {
    SOCKADDR_INET peer{};
    int result = GetPeerName(&peer);
    if (result != SOCKWND_OK) {
        return result;
    }
    if (peer.si_family != AF_INET) {
        m_nLastError = WSAEAFNOSUPPORT;
        return SOCKWND_FAILED;
    }
    *pAddr = peer.Ipv4;
    return SOCKWND_OK;
}

int CSocketWnd::Close() {
    if (m_hSocket == INVALID_SOCKET) {
        return SOCKWND_REFUSED;
    }
    if (!m_sendQueue.IsEmpty()) {
        while (!m_sendQueue.IsEmpty()) {
            auto* record = static_cast<SocketBuffer*>(m_sendQueue.RemoveHead());
            Notify(SN_SEND_ERROR, reinterpret_cast<LPARAM>(record->pData));
            delete record;
        }
        // The next buffer starts at its first byte.
        m_pSendCursor = nullptr;
        m_nSendRemaining = 0;
        g_pSendCursor = nullptr;
        g_nSendRemaining = 0;
    }
    while (!m_recvQueue.IsEmpty()) {
        auto* record = static_cast<SocketBuffer*>(m_recvQueue.RemoveHead());
        std::free(record->pData);
        delete record;
    }
    (void)DropHeld();  // 3 when none is held
    // The descriptor is released (or handed on to end with FIN) even when this reports one.
    (void)(m_bListening ? closesocket(m_hSocket) : CloseSocketAfterReply(m_hSocket));
    Reset(TRUE);
    (void)DestroyWindow();
    return SOCKWND_OK;
}

LRESULT CSocketWnd::OnSelect(WPARAM wParam, LPARAM lParam) {
    if (WSAGETSELECTERROR(lParam) != 0) {
        // A connection that failed (a reset, as a rule) has ended as surely as a closed one;
        // nothing is left to read. Any other event with an error is dropped.
        if (WSAGETSELECTEVENT(lParam) == FD_CLOSE) {
            Notify(SN_CLOSED, WSAGETSELECTERROR(lParam));
        }
        return 0;
    }
    switch (WSAGETSELECTEVENT(lParam)) {
        case FD_READ:
            (void)OnRead();
            break;
        case FD_WRITE:
            (void)OnWrite();
            break;
        case FD_ACCEPT:
            Notify(SN_ACCEPT_READY, 0);
            break;
        case FD_CONNECT:
            Notify(SN_CONNECTED, 0);
            break;
        case FD_CLOSE:
            // Drain one block per turn of the loop, so every block still unread is reported
            // before the single SN_CLOSED.
            if (OnRead() != 0) {
                (void)PostMessageA(m_hWnd, WM_SOCKET_SELECT, wParam, lParam);
            } else {
                Notify(SN_CLOSED, 0);
            }
            break;
        default:  // FD_OOB included: urgent data is not ours to report
            break;
    }
    return 0;
}

int CSocketWnd::OnRead() {
    auto* block = static_cast<char*>(std::malloc(kBlockSize));
    auto* record = new (std::nothrow) SocketBuffer{block, 0};
    if (block == nullptr || record == nullptr) {
        std::free(block);
        delete record;
        Notify(SN_READ_ERROR, 0);
        PostSelf(FD_READ);  // the data is still there: try again on a later turn
        return 0;
    }
    int n = ws::recv(m_hSocket, block, kBlockSize, 0);
    if (n == SOCKET_ERROR || n == 0) {
        std::free(block);
        delete record;
        if (n == SOCKET_ERROR) {
            m_nLastError = WSAGetLastError();
            if (m_nLastError == WSAEWOULDBLOCK) {
                m_nLastError = 0;  // nothing there yet: the next read event comes by itself
            } else {
                Notify(SN_READ_ERROR, 0);
            }
        }
        return 0;
    }
    record->nLength = n;
    try {
        m_recvQueue.AddTail(record);
    } catch (CMemoryException* e) {
        e->Delete();
        std::free(block);
        delete record;
        Notify(SN_READ_ERROR, 0);
        return 0;
    }
    Notify(SN_RECEIVED, m_recvQueue.GetCount());
    return 1;
}

void CSocketWnd::FinishHeadBuffer(WPARAM code) {
    auto* record = static_cast<SocketBuffer*>(m_sendQueue.RemoveHead());
    Notify(code, reinterpret_cast<LPARAM>(record->pData));
    delete record;
    m_pSendCursor = nullptr;
    m_nSendRemaining = 0;
    g_pSendCursor = nullptr;
    g_nSendRemaining = 0;
}

CSocketWnd::SendStep CSocketWnd::SendHead() {
    auto* head = static_cast<SocketBuffer*>(m_sendQueue.GetHead());
    if (m_pSendCursor == nullptr) {
        m_pSendCursor = head->pData;
        m_nSendRemaining = head->nLength;
    }
    g_pSendCursor = m_pSendCursor;
    g_nSendRemaining = m_nSendRemaining;
    int n = ws::send(m_hSocket, m_pSendCursor, m_nSendRemaining, 0);
    if (n == SOCKET_ERROR) {
        m_nLastError = WSAGetLastError();
        if (m_nLastError == WSAEWOULDBLOCK) {
            m_nLastError = 0;  // the cursor waits where it is
            return SendStep::kBlocked;
        }
        FinishHeadBuffer(SN_SEND_ERROR);
        return SendStep::kFailed;
    }
    if (n == m_nSendRemaining) {
        ++m_nBuffersSent;
        FinishHeadBuffer(SN_SENT);
    } else {
        m_pSendCursor += n;
        m_nSendRemaining -= n;
        g_pSendCursor = m_pSendCursor;
        g_nSendRemaining = m_nSendRemaining;
    }
    return SendStep::kProgress;
}

int CSocketWnd::OnWrite() {
    if (m_sendQueue.IsEmpty()) {
        return 0;
    }
    if (SendHead() == SendStep::kBlocked) {
        // The socket is full. Trying again on every turn of the loop would spin for as long
        // as the peer does not read; the socket's own FD_WRITE comes once it can take data
        // again.
        return 0;
    }
    if (!m_sendQueue.IsEmpty()) {
        PostSelf(FD_WRITE);
    }
    return 0;
}

int CSocketWnd::ReceiveNow() {
    return m_hSocket != INVALID_SOCKET ? OnRead() : 0;
}

int CSocketWnd::SendNow() {
    while (m_hSocket != INVALID_SOCKET && !m_sendQueue.IsEmpty() &&
           SendHead() == SendStep::kProgress) {
    }
    return m_nBuffersSent;
}
