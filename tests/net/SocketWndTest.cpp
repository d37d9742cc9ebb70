/*
 * Drives CSocketWnd over real loopback connections and checks its result codes, its state after
 * each call and the notifications its owners get. In a typical test a client connects, pumping the
 * message queue brings SN_ACCEPT_READY to the listener's recorder, Accept fills a second object,
 * and more pumping brings the codes that the test compares in order. Each test chooses when to
 * pump, and so which calls come before the waiting events are handled. How far a send has got is
 * read from two globals, g_pSendCursor and g_nSendRemaining, which the fixture clears before each
 * test. The closing test checks CWinSockInit without the fixture.
 */
#include <gtest/gtest.h>

#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "InetPeer.h"
#include "LoopbackPeer.h"
#include "NotifyRecorder.h"
#include "Pump.h"
#include "SocketWnd.h"
#include "WinSockInit.h"

using namespace std::chrono_literals;

namespace {

// A peer's receive buffer this small makes it a slow reader: a few megabytes go out in
// many pieces with would-block between them.
constexpr int kSlowReader = 4096;

// The same size and seed give the same bytes, and unsigned arithmetic wraps without overflow
// trouble. Because the bytes vary, a piece that is lost, repeated or out of order shows when the
// two ends are compared, which a constant fill would hide.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    unsigned x = seed;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23 of the state. The low bits of such a generator repeat quickly: the
        // lowest byte alone would come round every 256 characters.
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// SN_SENT and SN_SEND_ERROR name their buffer by its address in lParam; this gives a pointer the
// same form for comparing.
LPARAM AsParam(const void* p) {
    return reinterpret_cast<LPARAM>(p);
}

// Counts the socket events that reach the object, to see that nothing spins.
class CountingSocketWnd : public CSocketWnd {
  public:
    using CSocketWnd::CSocketWnd;
    // Counts before passing the message on unchanged, so the object under test behaves as the
    // plain class does.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_SOCKET_SELECT) {
            ++events;
        }
        return CSocketWnd::WindowProc(message, wParam, lParam);
    }
    // Runs on for the object's whole life; a test takes the difference between two readings.
    long events = 0;
};

class SocketWndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(winsock.Startup(), 0);
        // The send position belongs to the process, not to an object, so a test that ended in the
        // middle of a partial send could leave it set for the next one.
        g_pSendCursor = nullptr;
        g_nSendRemaining = 0;
    }
    void TearDown() override {
        (void)conn.Close();  // 3 when the test closed it already
        (void)listener.Close();
        // Comes after both closes, since sockets have to be closed while WinSock is still up. Zero
        // shows that the Startup of SetUp was still in force; a Cleanup without one gives 2.
        EXPECT_EQ(winsock.Cleanup(), 0);
    }

    // Another process can take the port between FreePort and Listen, so a failure is tried again
    // with a new port, five times in all. FAIL leaves only this helper: the calling test runs on
    // and fails at its next step.
    void StartListening() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = FreePort();
            if (listener.Listen(port) == 0) {
                return;
            }
        }
        FAIL() << "no free port to listen on";
    }

    // Waits for the next connection and accepts it into target.
    void AcceptInto(CSocketWnd& target) {
        // Counts first and then waits for one more, so the client's SN_ACCEPT_READY must still be
        // undelivered here. A test that has already pumped it out has to call Accept itself, or
        // this would wait its ten seconds in vain.
        std::size_t before = listenOwner.Count(SN_ACCEPT_READY);
        ASSERT_TRUE(PumpUntil([&] { return listenOwner.Count(SN_ACCEPT_READY) > before; }, 10s,
                              "SN_ACCEPT_READY"));
        ASSERT_EQ(listener.Accept(&target), 0);
        // An SN_CONNECTED recorded earlier satisfies this wait at once, so a test that accepts
        // again clears clientOwner.records first.
        ASSERT_TRUE(
            PumpUntil([&] { return clientOwner.Count(SN_CONNECTED) > 0; }, 10s, "SN_CONNECTED"));
    }

    // The notifications after SN_CONNECTED.
    std::vector<RecordedMessage> AfterConnect() const {
        std::vector<RecordedMessage> out;
        bool seen = false;
        for (const auto& r : clientOwner.records) {
            if (seen) {
                out.push_back(r);
            }
            // Set after the push above, so the first SN_CONNECTED is itself left out. Without one
            // the result is empty.
            seen = seen || r.wParam == SN_CONNECTED;
        }
        return out;
    }

    // Takes the blocks already read, without pumping, until Receive gives null. Each block belongs
    // to the caller, who releases it with free. With lengths given, the size of each block is
    // added to it in order.
    static std::string TakeAll(CSocketWnd& s, std::vector<int>* lengths = nullptr) {
        std::string out;
        int length = 0;
        while (char* block = s.Receive(&length)) {
            out.append(block, static_cast<std::size_t>(length));
            if (lengths != nullptr) {
                lengths->push_back(length);
            }
            std::free(block);
        }
        return out;
    }

    // Asks the system rather than the object, so it shows what the socket is really bound to. The
    // -1 for a failed call can match no port.
    static int BoundPort(const CSocketWnd& s) {
        sockaddr_in a{};
        int len = sizeof a;
        return ws::getsockname(s.m_hSocket, reinterpret_cast<sockaddr*>(&a), &len) == 0
                   ? ntohs(a.sin_port)
                   : -1;
    }

    // Closed means all three at once: no socket, no window and not listening. Failed calls must
    // leave this state as much as Close does.
    static void ExpectClosed(const CSocketWnd& s) {
        EXPECT_EQ(s.m_hSocket, INVALID_SOCKET);
        EXPECT_EQ(s.m_hWnd, 0u);
        EXPECT_EQ(s.m_bListening, 0);
    }

    // Members are destroyed in reverse order, so the two socket objects go before the recorders
    // they point to, and WinSock goes last.
    CWinSockInit winsock{0x0101};
    NotifyRecorder listenOwner{WM_LISTEN_NOTIFY};
    NotifyRecorder clientOwner{WM_CLIENT_NOTIFY};
    CSocketWnd listener{&listenOwner, WM_LISTEN_NOTIFY};
    CountingSocketWnd conn{&clientOwner, WM_CLIENT_NOTIFY};
    int port = 0;
};

// The result codes keep one meaning through these tests: 3 is a call refused for its arguments or
// the object's state, 2 a socket operation that failed with its error in m_nLastError, and 1 a
// window that could not be made.
TEST_F(SocketWndTest, ListenRefusesPortsBelowOneAndASecondListen) {
    for (int refused : {0, -1, -79}) {
        EXPECT_EQ(listener.Listen(refused), 3) << refused;
        ExpectClosed(listener);
    }
    StartListening();
    SOCKET open = listener.m_hSocket;
    EXPECT_EQ(listener.Listen(FreePort()), 3);
    EXPECT_EQ(listener.Listen("finger"), 3);
    EXPECT_EQ(listener.m_hSocket, open);
    // The refused calls have not touched the first listener: same socket, same port.
    EXPECT_EQ(BoundPort(listener), port);
}

// The holder keeps its port occupied for the whole test, so the first case fails for certain at
// binding, when a socket already exists and has to be given up again.
TEST_F(SocketWndTest, FailedListenLeavesTheObjectClosedWithTheError) {
    PortHolder holder;
    ASSERT_GT(holder.port, 0);
    struct Case {
        std::string text;
        int error;
    } cases[] = {
        {std::to_string(holder.port), WSAEADDRINUSE},
        {"no-such-service-here", WSANO_DATA},
        {"65536", WSANO_DATA},  // the low 16 bits are 0: looked up as a name, and not found
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listener.Listen(c.text.c_str()), 2) << c.text;
        EXPECT_EQ(listener.m_nLastError, c.error) << c.text;
        ExpectClosed(listener);
    }
    // Closed means reusable: the next Listen starts afresh.
    StartListening();
    // The last failed case left WSANO_DATA here; a Listen that succeeds clears it.
    EXPECT_EQ(listener.m_nLastError, 0);
}

TEST_F(SocketWndTest, ListenTakesThePortAsTextOrAsAServiceName) {
    int free = FreePort();
    ASSERT_EQ(listener.Listen(std::to_string(free).c_str()), 0);
    EXPECT_EQ(BoundPort(listener), free);
    EXPECT_EQ(listener.m_bListening, 1);
    ASSERT_EQ(listener.Close(), 0);

    // The service name can only be tested where the machine's services database knows it, so its
    // absence skips the test instead of failing it.
    const SERVENT* finger = ws::getservbyname("finger", "tcp");
    if (finger == nullptr) {
        GTEST_SKIP() << "the services database has no finger entry";
    }
    ASSERT_EQ(ntohs(static_cast<unsigned short>(finger->s_port)), 79);
    int result = listener.Listen("finger");
    // Ports below 1024 commonly need a privilege, and something else may be using 79. Only these
    // two errors are put down to the machine; any other failure reaches the assertion below.
    if (result == 2 &&
        (listener.m_nLastError == WSAEACCES || listener.m_nLastError == WSAEADDRINUSE)) {
        GTEST_SKIP() << "port 79 is privileged or taken here (" << listener.m_nLastError << ")";
    }
    ASSERT_EQ(result, 0);
    EXPECT_EQ(BoundPort(listener), 79);
}

// With a null port text the object is open but not listening: it has a socket and a window while
// m_bListening stays 0. Code that asks whether the object is open must therefore not ask
// m_bListening.
TEST_F(SocketWndTest, ListenWithoutAPortOpensAnUnboundSocket) {
    ASSERT_EQ(listener.Listen(static_cast<const char*>(nullptr)), 0);
    EXPECT_NE(listener.m_hSocket, INVALID_SOCKET);
    EXPECT_NE(listener.m_hWnd, 0u);
    EXPECT_EQ(listener.m_bListening, 0);
    PumpFor(50ms);
    EXPECT_TRUE(listenOwner.records.empty());  // nothing is due on a socket that is not connected
    EXPECT_EQ(listener.Close(), 0);
    ExpectClosed(listener);
}

TEST_F(SocketWndTest, ListenOnAnAddressTakesClientsOfThatAddressOnly) {
    // On 127.0.0.1 alone: 127.0.0.2, also this machine's, finds nobody listening.
    int free = FreePort();
    ASSERT_EQ(listener.Listen(free, "127.0.0.1"), 0);
    EXPECT_EQ(BoundPort(listener), free);
    int other = ConnectToAddress("127.0.0.2", free);
    EXPECT_LT(other, 0);
    // The system completes the connection from the listen queue, so the client can connect on this
    // same thread before Accept has been called.
    int fd = ConnectToAddress("127.0.0.1", free);
    ASSERT_GE(fd, 0);
    AcceptInto(conn);
    SOCKADDR_INET peer{};
    ASSERT_EQ(conn.GetPeerName(&peer), 0);
    EXPECT_EQ(peer.si_family, AF_INET);
    EXPECT_STREQ(InetNtoa(peer), "127.0.0.1");
    EXPECT_EQ(ntohs(InetPort(peer)), LocalPortOf(fd));
    ::close(fd);
}

TEST_F(SocketWndTest, ListenRefusesATextThatIsNoAddress) {
    for (const char* text : {"", "localhost", "[::1]", "127.1", "1.2.3.4.5"}) {
        EXPECT_EQ(listener.Listen(FreePort(), text), 3) << text;
        ExpectClosed(listener);
        EXPECT_EQ(listener.m_nLastError, 0) << text;
    }
    // A good address does not make up for a bad port.
    EXPECT_EQ(listener.Listen(0, "127.0.0.1"), 3);
}

// Of the four pairs of listening address and client, three connect: "::" takes both families,
// "::1" only the IPv6 client. An IPv4 client reaches an IPv6 socket under a mapped address, yet
// must be reported as plain AF_INET and 127.0.0.1.
TEST_F(SocketWndTest, AnIPv6ListenerTakesIPv6AndMappedIPv4Clients) {
    if (!HaveIPv6Loopback()) {
        GTEST_SKIP() << "no IPv6 on the loopback interface here";
    }
    for (const char* address : {"::", "::1"}) {
        SCOPED_TRACE(address);
        port = FreePort();
        ASSERT_EQ(listener.Listen(port, address), 0);
        struct Client {
            const char* connectTo;
            int family;
            const char* shown;
        } clients[] = {{"::1", AF_INET6, "::1"}, {"127.0.0.1", AF_INET, "127.0.0.1"}};
        for (const auto& c : clients) {
            int fd = ConnectToAddress(c.connectTo, port);
            if (std::string(address) == "::1" && c.family == AF_INET) {
                EXPECT_LT(fd, 0) << "::1 alone takes no IPv4 client";
                continue;
            }
            ASSERT_GE(fd, 0) << c.connectTo;
            // Drops the previous client's SN_CONNECTED, which would otherwise end the wait in
            // AcceptInto too early.
            clientOwner.records.clear();
            AcceptInto(conn);
            SOCKADDR_INET peer{};
            ASSERT_EQ(conn.GetPeerName(&peer), 0);
            EXPECT_EQ(peer.si_family, c.family);
            EXPECT_STREQ(InetNtoa(peer), c.shown);
            EXPECT_EQ(ntohs(InetPort(peer)), LocalPortOf(fd));
            // The IPv4-only form gives the IPv4 client, and no IPv6 one.
            sockaddr_in v4{};
            EXPECT_EQ(conn.GetPeerName(&v4), c.family == AF_INET ? 0 : 2);
            if (c.family == AF_INET) {
                EXPECT_EQ(ntohl(v4.sin_addr.s_addr), INADDR_LOOPBACK);
            } else {
                EXPECT_EQ(conn.m_nLastError, WSAEAFNOSUPPORT);
            }
            ::close(fd);
            // Accept refuses a target that is still open, so conn has to be closed before the next
            // client.
            ASSERT_EQ(conn.Close(), 0);
        }
        ASSERT_EQ(listener.Close(), 0);
    }
}

TEST_F(SocketWndTest, AttachListeningServesASocketThatAlreadyListens) {
    EXPECT_EQ(listener.AttachListening(INVALID_SOCKET), 3);
    ExpectClosed(listener);
    PortHolder passed;  // what the service manager would hand over
    ASSERT_GT(passed.port, 0);
    // The object takes over the descriptor it is given, so it gets a duplicate and the holder
    // keeps its own.
    SOCKET s = static_cast<SOCKET>(::dup(passed.fd));
    ASSERT_EQ(listener.AttachListening(s), 0);
    EXPECT_EQ(listener.m_hSocket, s);
    EXPECT_EQ(listener.m_bListening, 1);
    // The call names no port, so the address must have been read from the socket.
    EXPECT_EQ(ntohs(InetPort(listener.m_addr)), passed.port);
    SOCKET another = static_cast<SOCKET>(::dup(passed.fd));
    EXPECT_EQ(listener.AttachListening(another), 3);  // already open: the socket stays ours
    EXPECT_EQ(::close(static_cast<int>(another)), 0);

    LoopbackPeer peer(passed.port);
    ASSERT_TRUE(peer.connected);
    AcceptInto(conn);
    SOCKADDR_INET a{};
    ASSERT_EQ(conn.GetPeerName(&a), 0);
    EXPECT_EQ(ntohs(InetPort(a)), peer.LocalPort());
}

TEST_F(SocketWndTest, NoWindowMeansResultOne) {
    // Simulates a system that cannot make a window. Listen must then report 1 and leave nothing
    // open behind it.
    class NoWindow : public CSocketWnd {
      public:
        using CSocketWnd::CSocketWnd;
        BOOL Create(const char*, const char*, DWORD, const RECT&, CWnd*, UINT, void*) override {
            return FALSE;
        }
    } s(&listenOwner, WM_LISTEN_NOTIFY);
    EXPECT_EQ(s.Listen(FreePort()), 1);
    ExpectClosed(s);
}

// Covers three refusals: an object that does not listen, a null target, and a target already open.
// The last must keep its socket and go on listening, or a wrong call would cost a working
// connection.
TEST_F(SocketWndTest, AcceptRefusesWithoutChangingAnything) {
    CSocketWnd closed(&listenOwner, WM_LISTEN_NOTIFY);
    CSocketWnd target(&clientOwner, WM_CLIENT_NOTIFY);
    EXPECT_EQ(closed.Accept(&target), 3);  // not listening
    StartListening();
    EXPECT_EQ(listener.Accept(nullptr), 3);
    ASSERT_EQ(target.Listen(FreePort()), 0);  // a target whose socket is open
    SOCKET open = target.m_hSocket;
    EXPECT_EQ(listener.Accept(&target), 3);
    EXPECT_EQ(target.m_hSocket, open);
    EXPECT_EQ(target.m_bListening, 1);
    EXPECT_EQ(target.Close(), 0);
}

TEST_F(SocketWndTest, AcceptPostsOneConnectedAfterItReturns) {
    StartListening();
    LoopbackPeer peer(port);
    ASSERT_TRUE(peer.connected);
    ASSERT_TRUE(PumpUntil([&] { return listenOwner.Count(SN_ACCEPT_READY) == 1; }));
    ASSERT_EQ(listener.Accept(&conn), 0);
    EXPECT_TRUE(clientOwner.records.empty());  // posted, not delivered from inside Accept
    EXPECT_EQ(conn.m_bListening, 0);
    PumpUntil([&] { return clientOwner.Count(SN_CONNECTED) == 1; });
    // Pumps on after the first notification, since a second, unwanted SN_CONNECTED could only show
    // up later. The size check below also catches a wait that ended without any.
    PumpFor(50ms);
    ASSERT_EQ(clientOwner.records.size(), 1u);
    EXPECT_EQ(clientOwner.records[0].wParam, SN_CONNECTED);
    EXPECT_EQ(clientOwner.records[0].lParam, 0);
    EXPECT_EQ(listenOwner.Count(SN_ACCEPT_READY), 1u);
}

TEST_F(SocketWndTest, GetPeerNameGivesThePeerOfAConnectionOnly) {
    sockaddr_in a{};
    EXPECT_EQ(conn.GetPeerName(&a), 2);  // no socket open
    StartListening();
    // An open listener refuses with 3, having no peer by its nature; the closed object above got
    // as far as a failed query, hence 2.
    EXPECT_EQ(listener.GetPeerName(&a), 3);
    LoopbackPeer peer(port);
    AcceptInto(conn);
    ASSERT_EQ(conn.GetPeerName(&a), 0);
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(a.sin_port), peer.LocalPort());
}

TEST_F(SocketWndTest, PeerDataArrivesInBlocksOfAtMost512ThenOneClosed) {
    StartListening();
    LoopbackPeer peer(port);
    AcceptInto(conn);
    int untouched = -5;
    // With no block waiting, Receive gives null and does not write the length, so callers must
    // test the pointer and not the length.
    EXPECT_EQ(conn.Receive(&untouched), nullptr);
    EXPECT_EQ(untouched, -5);

    // At 512 bytes a block this needs at least three, for instance 512, 512 and 76. Where the
    // reads fall can vary, so the test checks the range of the lengths and not the exact split.
    const std::string sent = Pattern(1100, 7);
    ASSERT_TRUE(peer.Send(sent));
    peer.Close();
    ASSERT_TRUE(PumpUntil([&] { return clientOwner.Count(SN_CLOSED) > 0; }, 10s, "SN_CLOSED"));
    PumpFor(50ms);

    auto after = AfterConnect();
    ASSERT_GE(after.size(), 2u);
    for (std::size_t i = 0; i + 1 < after.size(); ++i) {
        EXPECT_EQ(after[i].wParam, SN_RECEIVED);
        // No block is taken until the pumping is over, so the count in lParam climbs 1, 2, 3 and
        // so on.
        EXPECT_EQ(after[i].lParam, static_cast<LPARAM>(i + 1));  // the blocks now waiting
    }
    EXPECT_EQ(after.back().wParam, SN_CLOSED);
    EXPECT_EQ(clientOwner.Count(SN_CLOSED), 1u);

    std::vector<int> lengths;
    EXPECT_EQ(TakeAll(conn, &lengths), sent);
    // One SN_RECEIVED for each block; the one taken off is the SN_CLOSED at the end.
    EXPECT_EQ(lengths.size(), after.size() - 1);
    for (int length : lengths) {
        EXPECT_GE(length, 1);
        EXPECT_LE(length, 512);
    }
}

TEST_F(SocketWndTest, ABufferTakenInManyPiecesGivesOneSentAndNothingSpinsMeanwhile) {
    StartListening();
    LoopbackPeer peer(port, kSlowReader);
    AcceptInto(conn);
    // Eight megabytes, far more than the sockets hold while the peer reads nothing. Send keeps the
    // pointer and not a copy, so the string must live unchanged until its SN_SENT or
    // SN_SEND_ERROR.
    std::string data = Pattern(8 << 20, 3);
    ASSERT_EQ(conn.Send(static_cast<int>(data.size()), data.data()), 0);
    // The peer reads nothing yet: the socket fills up part-way through the buffer.
    ASSERT_TRUE(PumpUntil([&] { return g_pSendCursor > data.data(); }, 10s, "a partial send"));
    PumpFor(100ms);
    // Read only after a pause, so that the events of the socket filling up are not counted.
    long stalled = conn.events;
    PumpFor(200ms);
    // The system may still take a little more, so two events are allowed. A write event raised
    // again and again on a full socket would go far past that in 200 ms.
    EXPECT_LE(conn.events - stalled, 2) << "write events while the socket stays full";
    EXPECT_EQ(clientOwner.Count(SN_SENT), 0u);

    std::string got;
    ASSERT_TRUE(PumpUntil(
        [&] {
            got += peer.ReadAvailable();
            // Waits for both, as the peer's last bytes and SN_SENT can come in either order.
            return got.size() == data.size() && clientOwner.Count(SN_SENT) == 1;
        },
        30s, "the whole buffer"));
    // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes.
    EXPECT_TRUE(got == data);
    PumpFor(50ms);
    ASSERT_EQ(AfterConnect().size(), 1u);
    EXPECT_EQ(AfterConnect()[0].wParam, SN_SENT);
    EXPECT_EQ(AfterConnect()[0].lParam, AsParam(data.data()));
    // A null cursor and a zero remainder mean that no buffer is part-way out.
    EXPECT_EQ(g_pSendCursor, nullptr);
    EXPECT_EQ(g_nSendRemaining, 0);
}

// Before an owner closes a connection, it has what the events would still have done done at
// once: what has arrived is read, what is queued is sent as far as the socket takes it.
TEST_F(SocketWndTest, ReceiveNowAndSendNowDoAtOnceWhatTheEventsWould) {
    StartListening();
    LoopbackPeer peer(port, kSlowReader);
    AcceptInto(conn);
    ASSERT_TRUE(peer.Send("joe\r\n"));
    EXPECT_EQ(conn.ReceiveNow(), 1);  // loopback: the bytes are there once send returns
    EXPECT_EQ(TakeAll(conn), "joe\r\n");
    EXPECT_EQ(conn.ReceiveNow(), 0);  // nothing more has arrived

    std::string reply = "the reply";
    ASSERT_EQ(conn.Send(static_cast<int>(reply.size()), reply.data()), 0);
    EXPECT_EQ(conn.SendNow(), 1);
    EXPECT_EQ(conn.SendNow(), 1);           // nothing left to send; the count stays
    std::string big = Pattern(8 << 20, 5);  // more than the peer's socket takes unread
    ASSERT_EQ(conn.Send(static_cast<int>(big.size()), big.data()), 0);
    // SendNow returns how many buffers have gone out whole so far. The big one is only begun, so
    // the count is still that of the reply, 1.
    EXPECT_EQ(conn.SendNow(), 1);
    EXPECT_GT(g_pSendCursor, big.data());  // it went part-way and did not wait
    std::string got;
    ASSERT_TRUE(PumpUntil(
        [&] {
            got += peer.ReadAvailable();
            return clientOwner.Count(SN_SENT) == 2 && got.size() == reply.size() + big.size();
        },
        30s, "both buffers"));
    EXPECT_TRUE(got == reply + big);
    // The events finished the big buffer, and it counts all the same: 1 for the reply and 1 for
    // this make 2.
    EXPECT_EQ(conn.SendNow(), 2);
    PumpFor(50ms);
    // Each block and buffer is reported once, as the events would have.
    EXPECT_EQ(clientOwner.Count(SN_RECEIVED), 1u);
    EXPECT_EQ(clientOwner.Count(SN_SENT), 2u);
}

TEST_F(SocketWndTest, TwoSendsGoOutWholeAndInOrder) {
    StartListening();
    LoopbackPeer peer(port, kSlowReader);
    AcceptInto(conn);
    std::string first = Pattern(2 << 20, 1);
    std::string second = "second buffer\r\n";
    // Too big to go out at once to a slow reader, so the second buffer is queued while the first
    // is unfinished. Were it written straight to the socket, its bytes would land in the middle of
    // the first.
    ASSERT_EQ(conn.Send(static_cast<int>(first.size()), first.data()), 0);
    ASSERT_EQ(conn.Send(static_cast<int>(second.size()), second.data()), 0);
    std::string got;
    ASSERT_TRUE(PumpUntil(
        [&] {
            got += peer.ReadAvailable();
            return clientOwner.Count(SN_SENT) == 2 && got.size() == first.size() + second.size();
        },
        30s, "both buffers"));
    EXPECT_TRUE(got == first + second);
    auto after = AfterConnect();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].lParam, AsParam(first.data()));
    EXPECT_EQ(after[1].lParam, AsParam(second.data()));
}

TEST_F(SocketWndTest, CloseHandsBackQueuedBuffersInOrderThenNothingMore) {
    StartListening();
    LoopbackPeer peer(port);
    AcceptInto(conn);
    char a[] = "first";
    char b[] = "second";
    // Nothing is pumped between the two sends and Close, so both buffers are still queued and not
    // a byte has left, as the empty read at the end confirms.
    ASSERT_EQ(conn.Send(5, a), 0);
    ASSERT_EQ(conn.Send(6, b), 0);
    ASSERT_TRUE(peer.Send("a query\r\n"));  // data waiting too: no event of it may follow
    ASSERT_EQ(conn.Close(), 0);
    ExpectClosed(conn);
    PumpFor(200ms);
    auto after = AfterConnect();
    ASSERT_EQ(after.size(), 2u);
    // Every queued buffer comes back once, by its address, even when the connection ends first;
    // the owner can rely on this to know when a buffer is its own again.
    EXPECT_EQ(after[0].wParam, SN_SEND_ERROR);
    EXPECT_EQ(after[0].lParam, AsParam(a));
    EXPECT_EQ(after[1].wParam, SN_SEND_ERROR);
    EXPECT_EQ(after[1].lParam, AsParam(b));
    EXPECT_EQ(conn.Close(), 3);
    EXPECT_EQ(peer.ReadAvailable(), "");
}

TEST_F(SocketWndTest, CloseDuringAPartialSendLetsTheNextBufferStartAtItsFirstByte) {
    StartListening();
    LoopbackPeer slow(port, kSlowReader);
    AcceptInto(conn);
    std::string big = Pattern(8 << 20, 5);
    ASSERT_EQ(conn.Send(static_cast<int>(big.size()), big.data()), 0);
    ASSERT_TRUE(PumpUntil([&] { return g_pSendCursor > big.data(); }, 10s, "a partial send"));
    ASSERT_EQ(conn.Close(), 0);
    // The position is shared by all connections. Left pointing into big, it would make the next
    // connection's first buffer start from there instead of from its own first byte.
    EXPECT_EQ(g_pSendCursor, nullptr);
    EXPECT_EQ(g_nSendRemaining, 0);

    // The same object, opened again on the next connection.
    LoopbackPeer next(port);
    clientOwner.records.clear();
    AcceptInto(conn);
    std::string reply = "the whole reply";
    ASSERT_EQ(conn.Send(static_cast<int>(reply.size()), reply.data()), 0);
    std::string got;
    ASSERT_TRUE(PumpUntil(
        [&] {
            got += next.ReadAvailable();
            return clientOwner.Count(SN_SENT) == 1;
        },
        10s, "SN_SENT"));
    // SN_SENT says that the socket has taken the bytes, not that the peer has them, so the rest is
    // read after a short wait.
    PumpFor(20ms);
    got += next.ReadAvailable();
    EXPECT_EQ(got, reply);
}

TEST_F(SocketWndTest, AResetIsAClosedConnectionWithItsErrorAndUrgentDataNotifiesNothing) {
    StartListening();
    {
        LoopbackPeer peer(port);
        AcceptInto(conn);
        peer.Reset();
        ASSERT_TRUE(PumpUntil([&] { return clientOwner.Count(SN_CLOSED) == 1; }));
        PumpFor(100ms);
        ASSERT_EQ(AfterConnect().size(), 1u);  // no read error beside it
        // The error travels in the lParam of SN_CLOSED, so the owner hears of the reset once and
        // not also as a failed read.
        EXPECT_EQ(AfterConnect()[0].lParam, WSAECONNRESET);
        sockaddr_in a{};
        EXPECT_EQ(conn.GetPeerName(&a), 2);  // the reset did arrive
        // SN_CLOSED only reports that the peer has gone. The object stays open until its owner
        // calls Close, which therefore still returns 0.
        EXPECT_EQ(conn.Close(), 0);
    }
    clientOwner.records.clear();
    LoopbackPeer peer(port);
    AcceptInto(conn);
    ASSERT_TRUE(peer.Send("!", MSG_OOB));
    PumpFor(200ms);
    EXPECT_TRUE(AfterConnect().empty());
    ASSERT_TRUE(peer.Send("hello"));
    peer.Close();
    ASSERT_TRUE(PumpUntil([&] { return clientOwner.Count(SN_CLOSED) == 1; }));
    EXPECT_EQ(TakeAll(conn), "hello");  // the urgent byte is not part of the stream
    for (const auto& r : AfterConnect()) {
        EXPECT_TRUE(r.wParam == SN_RECEIVED || r.wParam == SN_CLOSED) << r.wParam;
    }
}

// Reading the directory opens a descriptor that is itself in the list. Each count includes that
// one, so counts can be compared with each other but are not exact by themselves.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

TEST_F(SocketWndTest, ManyConnectionsAndFailuresLeakNoDescriptor) {
    StartListening();
    PortHolder holder;
    // Taken with the listener and the holder already open, so only what the rounds leave behind
    // can change it.
    std::size_t before = OpenDescriptors();
    for (int i = 0; i < 40; ++i) {
        LoopbackPeer peer(port);
        clientOwner.records.clear();
        AcceptInto(conn);
        ASSERT_TRUE(peer.Send("user\r\n"));
        ASSERT_TRUE(PumpUntil([&] { return clientOwner.Count(SN_RECEIVED) > 0; }));
        (void)TakeAll(conn);
        char reply[] = "reply";
        ASSERT_EQ(conn.Send(5, reply), 0);
        // Even rounds wait until the reply is out; odd rounds close straight after Send with the
        // reply still queued, so that both ways of ending are checked for leaks.
        if (i % 2 == 0) {
            ASSERT_TRUE(PumpUntil([&] { return clientOwner.Count(SN_SENT) == 1; }));
        }
        ASSERT_EQ(conn.Close(), 0);
        CSocketWnd failing(&listenOwner, WM_LISTEN_NOTIFY);
        ASSERT_EQ(failing.Listen(holder.port), 2);
    }
    PumpFor(50ms);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(SocketWndTest, ClosingAndDeletingWithEventsStillQueuedDeliversNothingToIt) {
    StartListening();
    LoopbackPeer peer(port);
    std::size_t ready = listenOwner.Count(SN_ACCEPT_READY);
    ASSERT_TRUE(PumpUntil([&] { return listenOwner.Count(SN_ACCEPT_READY) > ready; }));

    // Closed and deleted from outside, before any of its events has been handled.
    auto* doomed = new CSocketWnd(&clientOwner, WM_CLIENT_NOTIFY);
    // Accept is called directly because AcceptInto would pump and so handle the very events that
    // must still be queued at the delete.
    ASSERT_EQ(listener.Accept(doomed), 0);
    char a[] = "a";
    char b[] = "b";
    ASSERT_EQ(doomed->Send(1, a), 0);
    ASSERT_EQ(doomed->Send(1, b), 0);
    ASSERT_TRUE(peer.Send(Pattern(1100, 9)));
    peer.Close();
    ASSERT_EQ(doomed->Close(), 0);
    delete doomed;
    PumpFor(200ms);
    // Exactly three: the SN_CONNECTED posted by Accept and the two buffers handed back. They reach
    // the owner after the object is gone, while the peer's data and close, never read, produce
    // nothing.
    ASSERT_EQ(clientOwner.records.size(), 3u);
    EXPECT_EQ(clientOwner.records[0].wParam, SN_CONNECTED);
    EXPECT_EQ(clientOwner.records[1].lParam, AsParam(a));
    EXPECT_EQ(clientOwner.records[2].lParam, AsParam(b));

    // Closed and deleted by its owner from inside a notification, with the rest of the
    // peer's data and its close still to come.
    clientOwner.records.clear();
    LoopbackPeer second(port);
    auto* victim = new CSocketWnd(&clientOwner, WM_CLIENT_NOTIFY);
    clientOwner.onMessage = [&](WPARAM code, LPARAM) {
        // The null check keeps a further SN_RECEIVED, which 1100 bytes in blocks of 512 would
        // bring, from deleting the object twice.
        if (code == SN_RECEIVED && victim != nullptr) {
            (void)victim->Close();
            delete victim;
            victim = nullptr;
        }
    };
    AcceptInto(*victim);
    char reply[] = "reply";
    ASSERT_EQ(victim->Send(5, reply), 0);
    ASSERT_TRUE(second.Send(Pattern(1100, 11)));
    second.Close();
    ASSERT_TRUE(PumpUntil([&] { return victim == nullptr; }));
    PumpFor(200ms);
    // The callback refers to a local variable, and the recorder outlives the test's body, so it is
    // taken out before TearDown closes anything.
    clientOwner.onMessage = nullptr;
    EXPECT_EQ(clientOwner.Count(SN_RECEIVED), 1u);
    EXPECT_EQ(clientOwner.Count(SN_CLOSED), 0u);
    // Whether the reply went out before the close depends on which event came first, but it must
    // be reported once, either way.
    EXPECT_EQ(clientOwner.Count(SN_SENT) + clientOwner.Count(SN_SEND_ERROR), 1u);
}

// A client from another loopback address (Linux takes any of 127/8 as a source).
int ConnectFrom(const char* source, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system choose the source port; only the source address is fixed.
    sockaddr_in from = LoopbackAddress(0);
    (void)inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to = LoopbackAddress(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the client sees of its connection within a second: "eof", "reset", or "open".
std::string ClientSees(int fd) {
    // Keeps recv from waiting for good on a connection left open. The timeout then counts as
    // "open", and so would a byte of data.
    timeval wait{1, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char c;
    ssize_t n = ::recv(fd, &c, 1, 0);
    return n == 0 ? "eof" : (n < 0 && errno == ECONNRESET) ? "reset" : "open";
}

// HoldNext takes the next waiting connection and tells its address before any object is given to
// it. The hold then ends in one of three ways, each tried here: Accept takes it, DropHeld closes
// it, or the listener's Close does.
TEST_F(SocketWndTest, AHeldConnectionIsTakenByAcceptOrDroppedAtOnce) {
    PeerAddress peer{};
    EXPECT_EQ(listener.HoldNext(&peer), 3);  // not listening
    EXPECT_EQ(listener.DropHeld(), 3);
    StartListening();
    EXPECT_EQ(listener.HoldNext(nullptr), 3);
    EXPECT_EQ(listener.HoldNext(&peer), 2);  // nothing waiting
    EXPECT_EQ(listener.m_nLastError, WSAEWOULDBLOCK);
    std::size_t descriptors = OpenDescriptors();

    // Held, then accepted: the connection is the one that was held, and works.
    int first = ConnectFrom("127.0.0.2", port);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(PumpUntil([&] { return listenOwner.Count(SN_ACCEPT_READY) == 1; }));
    ASSERT_EQ(listener.HoldNext(&peer), 0);
    EXPECT_TRUE(peer.IsV4());
    const unsigned char expected[4] = {127, 0, 0, 2};
    EXPECT_EQ(std::memcmp(peer.bytes + 12, expected, 4), 0);
    EXPECT_EQ(listener.HoldNext(&peer), 3);  // one at a time
    // Holding must stay unseen by the connection's owner: it hears nothing until Accept.
    PumpFor(50ms);
    EXPECT_TRUE(clientOwner.records.empty());
    ASSERT_EQ(listener.Accept(&conn), 0);
    ASSERT_TRUE(PumpUntil([&] { return clientOwner.Count(SN_CONNECTED) == 1; }));
    sockaddr_in a{};
    ASSERT_EQ(conn.GetPeerName(&a), 0);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), 0x7f000002u);
    ASSERT_EQ(::send(first, "x", 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(PumpUntil([&] { return clientOwner.Count(SN_RECEIVED) == 1; }));
    EXPECT_EQ(TakeAll(conn), "x");
    ASSERT_EQ(conn.Close(), 0);
    ::close(first);

    // Held, then dropped: the client is closed at once, and the listener goes on.
    int second = ConnectFrom("127.0.0.3", port);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(PumpUntil([&] { return listenOwner.Count(SN_ACCEPT_READY) == 2; }));
    ASSERT_EQ(listener.HoldNext(&peer), 0);
    EXPECT_EQ(peer.bytes[15], 3);
    EXPECT_EQ(listener.DropHeld(), 0);
    EXPECT_EQ(listener.DropHeld(), 3);
    EXPECT_EQ(ClientSees(second), "eof");
    ::close(second);

    // Held when the target cannot be made ready: closed too, not left behind.
    class NoWindow : public CSocketWnd {
      public:
        using CSocketWnd::CSocketWnd;
        BOOL Create(const char*, const char*, DWORD, const RECT&, CWnd*, UINT, void*) override {
            return FALSE;
        }
    } noWindow(&clientOwner, WM_CLIENT_NOTIFY);
    int third = ConnectFrom("127.0.0.2", port);
    ASSERT_TRUE(PumpUntil([&] { return listenOwner.Count(SN_ACCEPT_READY) == 3; }));
    ASSERT_EQ(listener.HoldNext(&peer), 0);
    EXPECT_EQ(listener.Accept(&noWindow), 1);
    // The failed Accept has used up the hold, so there is nothing left to drop.
    EXPECT_EQ(listener.DropHeld(), 3);
    EXPECT_EQ(ClientSees(third), "eof");
    ::close(third);

    // Without a hold, Accept takes the waiting connection itself, as before.
    LoopbackPeer plain(port);
    clientOwner.records.clear();
    AcceptInto(conn);
    ASSERT_EQ(conn.GetPeerName(&a), 0);
    EXPECT_EQ(ntohs(a.sin_port), plain.LocalPort());
    ASSERT_EQ(conn.Close(), 0);
    plain.Close();

    // Closing the listener closes a connection it holds.
    int fourth = ConnectFrom("127.0.0.2", port);
    // The count runs through the whole test: three held clients, the plain one and this make 5.
    ASSERT_TRUE(PumpUntil([&] { return listenOwner.Count(SN_ACCEPT_READY) == 5; }));
    ASSERT_EQ(listener.HoldNext(&peer), 0);
    ASSERT_EQ(listener.Close(), 0);
    EXPECT_EQ(ClientSees(fourth), "eof");
    ::close(fourth);
    PumpFor(50ms);
    EXPECT_EQ(OpenDescriptors(), descriptors - 1);  // the listener's own is gone as well
}

// The low byte of the version is the major number and the high byte the minor, so 0x0101 asks for
// 1.1 and 0x0202 for 2.2.
TEST(WinSockInit, StartsAndStopsWinSockAndKeepsTheFailure) {
    struct Case {
        WORD version;
        int startup;
        int error;
    } cases[] = {
        {0x0101, 0, 0},
        {0x0202, 0, 0},  // a later version is met with 1.1
        {0x0000, 2, WSAVERNOTSUPPORTED},
    };
    for (const auto& c : cases) {
        CWinSockInit init(c.version);
        // Making the object starts nothing and sets no error; only Startup does.
        EXPECT_EQ(init.m_nLastError, 0);
        EXPECT_EQ(init.Startup(), c.startup) << c.version;
        EXPECT_EQ(init.m_nLastError, c.error) << c.version;
        if (c.startup == 0) {
            EXPECT_EQ(init.m_wsaData.wVersion, 0x0101);
            // Only a Startup that succeeded is matched by a Cleanup.
            EXPECT_EQ(init.Cleanup(), 0);
        }
    }
    CWinSockInit stray(0x0101);
    EXPECT_EQ(stray.Cleanup(), 2);
    EXPECT_EQ(stray.m_nLastError, WSANOTINITIALISED);
}

}  // namespace
