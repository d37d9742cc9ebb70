// One TCP socket wrapped in a hidden window.
//
// Model: a CSocketWnd is either a listening socket bound to a local port or one accepted
// connection, and is Closed, Listening, Connected or Unbound (open, selected, never bound).
// Every socket event arrives as WM_SOCKET_SELECT on the object's own hidden window, and the
// object reads and writes by itself as they come: each read event takes at most one 512-byte
// block into the receive queue, each write event makes one send of the buffer at the head of
// the send queue. The owner never calls recv or send; it calls the operations below and
// learns what happened from the SN_ notifications posted to it under the message id it chose.
// Bytes given to Send stay the caller's until SN_SENT or SN_SEND_ERROR hands the pointer back;
// a block taken with Receive becomes the caller's, to be released with free. The peer's end
// comes as SN_CLOSED, after every block still unread: with lParam 0 when it closed, with the
// WinSock error when the connection failed (a reset).
//
// The progress of the buffer being sent is the object's own; g_pSendCursor and
// g_nSendRemaining show that of the socket that sent last, so that many connections may
// send at once.
//
// Re-entrancy: nothing is delivered synchronously. No operation calls back into the owner,
// and every notification is posted, so it arrives after the operation or handler that made it
// has returned; the owner may therefore Close and delete the object while handling any of its
// notifications. A handler runs to its end without waiting or running a nested loop, so a
// modal box elsewhere only delays the events; nothing is kept on the stack between them.
// Close destroys the hidden window, after which none of the events still waiting for the
// object (its own self-posted ones included) reaches it. Notifications it had already posted
// still reach the owner, possibly after the object is gone; they carry no reference to it.
#pragma once

#include "AsyncSelect.h"
#include "PeerAddress.h"
#include "PtrList.h"
#include "SocketMessages.h"
#include "WinSock.h"
#include "Wnd.h"

// One buffer in a send or receive queue.
struct SocketBuffer {
    char* pData;
    int nLength;
};

// Next unsent byte of the buffer the last sending socket is sending, and how many bytes of it
// are left; null and 0 while no buffer is in progress.
extern char* g_pSendCursor;
extern int g_nSendRemaining;

class CSocketWnd : public CWnd {
  public:
    // The event sets asked of WSAAsyncSelect.
    static constexpr long kListenEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE;       // 43
    static constexpr long kConnectionEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;  // 51
    static constexpr int kBlockSize = 512;   // of a received block
    static constexpr int kQueueBlocks = 10;  // queue nodes per allocation

    CSocketWnd(CWnd* pOwner, UINT nNotifyMsg);
    // Closes nothing and releases no queued record or block: owners Close first.
    ~CSocketWnd() override;

    // Listens on a port number (refused, 3, when it is 0 or less).
    int Listen(int nPort);
    // Listens on a port given as decimal text or as a service name; with null, opens an
    // unbound socket that is selected for connection events.
    int Listen(const char* pszPort);
    // The same on one local address, an IPv4 or IPv6 literal; null is 0.0.0.0, every IPv4
    // address, as above. An IPv6 socket also takes IPv4 clients where the address allows
    // (:: takes both). A text that is no address literal is refused (3).
    int Listen(int nPort, const char* pszAddress);
    int Listen(const char* pszPort, const char* pszAddress);
    // Takes over a socket that already listens, as the service manager passes one: the
    // object is then Listening on it, as after Listen. 0; 3 when this object is open or the
    // socket is none (the socket stays the caller's); 1 or 2 when it could not be taken
    // (the socket is closed then).
    int AttachListening(SOCKET hSocket);
    // Accepts the waiting connection into a freshly constructed, closed target, which then
    // posts SN_CONNECTED to its own owner. Called on the listening object. A connection held
    // by HoldNext is the one taken; if the target cannot be made ready, it is closed.
    int Accept(CSocketWnd* pTarget);
    // Takes the waiting connection off the listening socket only as far as learning whom it
    // is from, so the owner can decide before anything else happens: it is held here,
    // watched for nothing, until Accept takes it or DropHeld closes it. 0 with the peer's
    // address, 2 when accept fails (nothing is held), 3 on an object that is not listening
    // or already holds one.
    int HoldNext(PeerAddress* pPeer);
    // Closes the held connection at once, without a word to its peer: 0, or 3 when none is
    // held.
    int DropHeld();
    // Queues the caller's bytes for sending: 0, or 1 when no memory was left for the record.
    int Send(int nLength, char* pData);
    // The oldest received block (the caller's from now on), its length stored through
    // pLength; null with the length untouched when none is waiting.
    char* Receive(int* pLength);
    // The peer's address and port: 0, 2 when getpeername fails, 3 on a listening object.
    // An IPv4 client of a dual-stack socket is given as the plain IPv4 address it is.
    int GetPeerName(SOCKADDR_INET* pAddr);
    // The same for callers that know IPv4 only: an IPv6 peer fails (2, WSAEAFNOSUPPORT).
    int GetPeerName(sockaddr_in* pAddr);
    // The peer's address and port as accept gave them (an IPv4 client of a dual-stack socket
    // as plain IPv4), kept for as long as the connection is open: true then. A client that
    // resets before it is asked keeps its address this way; getpeername would have none.
    bool AcceptedPeer(SOCKADDR_INET* pAddr) const;
    // Discards the queues (each queued send is reported back with SN_SEND_ERROR), closes the
    // socket and destroys the hidden window. 0, or 3 when no socket is open.
    int Close();

    // For an owner about to close the connection, what its events would still have done:
    // ReceiveNow reads one block that has arrived, as a read event does (1 if it queued one,
    // reported with SN_RECEIVED as usual; else 0). SendNow sends what is queued, one send
    // after another, for as long as the socket takes the bytes without waiting; each buffer
    // that goes or fails is reported as usual. It returns how many buffers this connection
    // has sent completely, earlier ones included (their SN_SENT may still be on its way).
    int ReceiveNow();
    int SendNow();

    // The length of the queue of connections a listening socket asks for; 3 unless set
    // before Listen.
    void SetBacklog(int nBacklog) { m_nBacklog = nBacklog; }

    // Forgets the socket, the address and the listening flag; with bClearError also the
    // last error. Leaves queues, window, owner and message id alone.
    void Reset(BOOL bClearError);

    // The handler of WM_SOCKET_SELECT.
    LRESULT OnSelect(WPARAM wParam, LPARAM lParam);
    // Reads one block into the receive queue: 1 if it queued one, else 0.
    int OnRead();
    // Makes one send of the head buffer: 0.
    int OnWrite();

    CWnd* m_pOwner;
    UINT m_nNotifyMsg;
    SOCKET m_hSocket = INVALID_SOCKET;
    SOCKADDR_INET m_addr{};  // the local address of a listening object
    int m_nLastError = 0;
    BOOL m_bListening = FALSE;
    SOCKET m_hHeld = INVALID_SOCKET;  // of a listening object: taken by HoldNext, not yet by Accept
    SOCKADDR_INET m_heldPeer{};       // the held connection's peer, as accept gave it
    // Of a connection object: its peer as accept gave it; family 0 when accept gave none.
    SOCKADDR_INET m_peer{};
    CPtrList m_sendQueue{kQueueBlocks};
    CPtrList m_recvQueue{kQueueBlocks};
    int m_nBuffersSent = 0;  // since the connection was opened
    int m_nBacklog = 3;
    // Next unsent byte of the head send buffer, and how many bytes of it are left; null and
    // 0 while none is in progress.
    char* m_pSendCursor = nullptr;
    int m_nSendRemaining = 0;

  private:
    BOOL CreateHiddenWindow();
    // After a failed step of Listen: keeps the call's error, closes everything, returns 2.
    int FailListen();
    void Notify(WPARAM code, LPARAM lParam);
    void PostSelf(long event);
    // Takes the head send buffer out of the queue and reports it with code.
    void FinishHeadBuffer(WPARAM code);
    // One send of the head buffer.
    enum class SendStep { kProgress, kBlocked, kFailed };
    SendStep SendHead();

    DECLARE_MESSAGE_MAP()
};
