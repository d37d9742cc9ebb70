#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AsyncSelect.h"
#include "LoopbackPeer.h"
#include "NotifyRecorder.h"
#include "Pump.h"
#include "WinSock.h"

using namespace std::chrono_literals;

namespace {

constexpr UINT WM_TEST_SOCKET = WM_USER + 50;

// Startup for one test, ended with it.
class WinSockSession {
  public:
    WinSockSession() { ok = WSAStartup(WINSOCK_VERSION_1_1, &data) == 0; }
    ~WinSockSession() {
        if (ok) {
            (void)WSACleanup();
        }
    }
    WSADATA data{};
    bool ok = false;
};

// A socket of ours listening on a port the system picked (or the one given).
struct Listener {
    explicit Listener(int wanted = 0) {
        s = ws::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = LoopbackAddress(wanted);
        int len = sizeof a;
        if (ws::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ws::listen(s, 5) == 0 &&
            ws::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port = ntohs(a.sin_port);
        }
    }
    ~Listener() { (void)closesocket(s); }
    SOCKET s = INVALID_SOCKET;
    int port = -1;
};

// A port that no other test can take while this one uses it, or -1: below the range of the
// ports the system gives out itself (to a bind to port 0, to a connect), and above those a
// test here picks by number (20000 and up), so that only a program that names it could have
// it; and free when picked, in every state (a bind without SO_REUSEADDR fails beside any
// socket on it, one in TIME_WAIT included). Tried in an order of this process's own.
int PortNoTestIsGiven() {
    int low = 32768;
    int high = 60999;
    if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%d %d", &low, &high) != 2) {
            low = 32768;
        }
        std::fclose(range);
    }
    const int first = low > 11024 ? 10000 : 1024;
    const int last = std::min(low, 20000) - 1;
    if (last < first) {
        return -1;
    }
    const int count = last - first + 1;
    const int start = static_cast<int>(getpid()) % count;
    for (int i = 0; i < 200 && i < count; ++i) {
        const int port = first + (start + i * 7919) % count;  // a prime step through the range
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = LoopbackAddress(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (free) {
            return port;
        }
    }
    return -1;
}

// The events a recorder has seen, as (event, error) pairs.
std::vector<std::pair<WORD, WORD>> Events(const NotifyRecorder& r) {
    std::vector<std::pair<WORD, WORD>> out;
    for (const auto& m : r.records) {
        out.emplace_back(WSAGETSELECTEVENT(m.lParam), WSAGETSELECTERROR(m.lParam));
    }
    return out;
}

std::size_t CountEvent(const NotifyRecorder& r, long event) {
    std::size_t n = 0;
    for (const auto& e : Events(r)) {
        n += e.first == event ? 1 : 0;
    }
    return n;
}

// Accepts the peer's connection on l, waiting for it to be there.
SOCKET AcceptOne(const Listener& l) {
    for (int i = 0; i < 1000; ++i) {
        SOCKET c = ws::accept(l.s, nullptr, nullptr);
        if (c != INVALID_SOCKET || WSAGetLastError() != WSAEWOULDBLOCK) {
            return c;
        }
        PumpFor(1ms);
    }
    return INVALID_SOCKET;
}

}  // namespace

TEST(WinSock, ErrnoBecomesTheWinSockNumber) {
    struct Case {
        int err;
        int wsa;
    } cases[] = {
        {EWOULDBLOCK, WSAEWOULDBLOCK},
        {EAGAIN, WSAEWOULDBLOCK},
        {EADDRINUSE, WSAEADDRINUSE},
        {EACCES, WSAEACCES},
        {EPERM, WSAEACCES},
        {ECONNRESET, WSAECONNRESET},
        {ECONNREFUSED, WSAECONNREFUSED},
        {ENOTCONN, WSAENOTCONN},
        {EPIPE, WSAESHUTDOWN},
        {EBADF, WSAENOTSOCK},
        {EMFILE, WSAEMFILE},
        {ETIMEDOUT, WSAETIMEDOUT},
        {EINPROGRESS, WSAEINPROGRESS},
        {ENOENT, WSAEINVAL},
        {0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WinSockErrorFromErrno(c.err), c.wsa) << "errno " << c.err;
    }
}

TEST(WinSock, StartupNestsAndSocketsNeedIt) {
    WSADATA data{};
    EXPECT_EQ(WSAStartup(0x0000, &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(ws::socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0101);
    EXPECT_EQ(WSACleanup(), 0);
    SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);  // one startup is still in force
    EXPECT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(closesocket(s), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(WinSock, SocketsAreNonBlockingAndCloseOnExec) {
    WinSockSession session;
    ASSERT_TRUE(session.ok);
    Listener l;
    ASSERT_GT(l.port, 0);
    LoopbackPeer peer(l.port);
    SOCKET c = AcceptOne(l);
    ASSERT_NE(c, INVALID_SOCKET);
    for (SOCKET s : {l.s, c}) {
        int fd = static_cast<int>(s);
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    }
    char buf[8];
    EXPECT_EQ(ws::recv(c, buf, sizeof buf, 0), SOCKET_ERROR);  // nothing sent: no waiting
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(ws::accept(l.s, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(closesocket(c), 0);
    EXPECT_EQ(closesocket(c), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(WinSock, BindRefusesALiveListenerButNotAnEarlierRunsTimeWait) {
    WinSockSession session;
    ASSERT_TRUE(session.ok);
    // Not a port the system picks: between the earlier run's end and the bind, a test running
    // beside this one could be given that for a connection of its own.
    const int port = PortNoTestIsGiven();
    ASSERT_GT(port, 0) << "no free port below the system's own range";
    {
        // An earlier run: it served a connection and closed it first, so the port is left
        // with a connection in TIME_WAIT.
        Listener earlier(port);
        ASSERT_EQ(earlier.port, port) << WSAGetLastError();
        LoopbackPeer peer(port);
        SOCKET c = AcceptOne(earlier);
        ASSERT_NE(c, INVALID_SOCKET);
        ASSERT_EQ(closesocket(c), 0);
        PumpFor(20ms);
    }
    SOCKET again = ws::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = LoopbackAddress(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(ws::bind(again, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(closesocket(again), 0);

    PortHolder holder;  // another program, listening
    SOCKET late = ws::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in b = LoopbackAddress(holder.port);
    b.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(ws::bind(late, reinterpret_cast<sockaddr*>(&b), sizeof b), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    EXPECT_EQ(closesocket(late), 0);
}

TEST(WinSock, SocketOptionsAreSetOrReportTheirError) {
    WinSockSession session;
    ASSERT_TRUE(session.ok);
    SOCKET s = ws::socket(AF_INET6, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        GTEST_SKIP() << "no IPv6 sockets here";
    }
    for (int value : {1, 0}) {
        EXPECT_EQ(ws::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<char*>(&value),
                                 sizeof value),
                  0);
        int got = -1;
        socklen_t len = sizeof got;
        ASSERT_EQ(::getsockopt(static_cast<int>(s), IPPROTO_IPV6, IPV6_V6ONLY, &got, &len), 0);
        EXPECT_EQ(got, value);
    }
    int on = 1;
    EXPECT_EQ(ws::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, nullptr, sizeof on), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(ws::setsockopt(s, SOL_SOCKET, 0x7fff, reinterpret_cast<char*>(&on), sizeof on),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
    EXPECT_EQ(closesocket(s), 0);
    EXPECT_EQ(ws::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&on), sizeof on),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(WinSock, ServiceNamesGivePortsInNetworkOrder) {
    const SERVENT* finger = ws::getservbyname("finger", "tcp");
    if (finger == nullptr) {
        GTEST_SKIP() << "the services database has no finger entry";
    }
    EXPECT_EQ(ntohs(static_cast<unsigned short>(finger->s_port)), 79);
    EXPECT_STREQ(finger->s_proto, "tcp");
    EXPECT_EQ(ws::getservbyname("no-such-service-here", "tcp"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSANO_DATA);
}

class AsyncSelectTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(session.ok); }
    WinSockSession session;
    NotifyRecorder window{WM_TEST_SOCKET};
};

TEST_F(AsyncSelectTest, AcceptIsPostedOnceUntilAcceptIsCalled) {
    Listener l;
    ASSERT_EQ(WSAAsyncSelect(l.s, window.m_hWnd, WM_TEST_SOCKET, FD_ACCEPT), 0);
    LoopbackPeer one(l.port);
    LoopbackPeer two(l.port);
    ASSERT_TRUE(PumpUntil([&] { return !window.records.empty(); }));
    PumpFor(100ms);
    ASSERT_EQ(window.records.size(), 1u);  // two waiting, still one event
    EXPECT_EQ(window.records[0].wParam, l.s);
    EXPECT_EQ(window.records[0].lParam, MAKELONG(FD_ACCEPT, 0));
    SOCKET c = ws::accept(l.s, nullptr, nullptr);
    ASSERT_NE(c, INVALID_SOCKET);
    ASSERT_TRUE(PumpUntil([&] { return window.records.size() == 2; }));  // the second one
    EXPECT_EQ(closesocket(c), 0);
}

TEST_F(AsyncSelectTest, AcceptShortOfDescriptorsComesBackAfterAPause) {
    Listener l;
    ASSERT_EQ(WSAAsyncSelect(l.s, window.m_hWnd, WM_TEST_SOCKET, FD_ACCEPT), 0);
    LoopbackPeer peer(l.port);
    ASSERT_TRUE(PumpUntil([&] { return window.records.size() == 1; }));
    // The lowest free descriptor number as the limit: nothing new can be opened.
    int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit starved = old;
    starved.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &starved), 0);
    SOCKET failed = ws::accept(l.s, nullptr, nullptr);
    int error = WSAGetLastError();
    PumpFor(300ms);  // the connection still waits, and is not reported again yet
    std::size_t during = window.records.size();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_EQ(failed, INVALID_SOCKET);
    EXPECT_EQ(error, WSAEMFILE);
    EXPECT_EQ(during, 1u);
    // After the pause it is, by itself, and can be taken now.
    ASSERT_TRUE(PumpUntil([&] { return window.records.size() == 2; }, 5s));
    SOCKET c = ws::accept(l.s, nullptr, nullptr);
    ASSERT_NE(c, INVALID_SOCKET);
    EXPECT_EQ(closesocket(c), 0);
}

TEST_F(AsyncSelectTest, ReadIsPostedOnceUntilRecvThenCloseOnceAfterTheData) {
    Listener l;
    LoopbackPeer peer(l.port);
    SOCKET c = AcceptOne(l);
    ASSERT_NE(c, INVALID_SOCKET);
    ASSERT_EQ(WSAAsyncSelect(c, window.m_hWnd, WM_TEST_SOCKET, FD_READ | FD_WRITE | FD_CLOSE), 0);
    ASSERT_TRUE(peer.Send(std::string(100, 'x')));
    ASSERT_TRUE(PumpUntil([&] { return CountEvent(window, FD_READ) == 1; }));
    PumpFor(100ms);
    EXPECT_EQ(CountEvent(window, FD_READ), 1u);   // unread, but not again
    EXPECT_EQ(CountEvent(window, FD_WRITE), 1u);  // once, for being connected

    char buf[60];
    ASSERT_EQ(ws::recv(c, buf, sizeof buf, 0), 60);  // leaves 40 waiting: posted again
    ASSERT_TRUE(PumpUntil([&] { return CountEvent(window, FD_READ) == 2; }));
    peer.Close();
    PumpFor(50ms);
    EXPECT_EQ(CountEvent(window, FD_CLOSE), 0u);  // the data comes first
    ASSERT_EQ(ws::recv(c, buf, sizeof buf, 0), 40);
    ASSERT_TRUE(PumpUntil([&] { return CountEvent(window, FD_CLOSE) == 1; }));
    EXPECT_EQ(ws::recv(c, buf, sizeof buf, 0), 0);
    PumpFor(100ms);
    auto events = Events(window);
    EXPECT_EQ(events.back(), std::make_pair(static_cast<WORD>(FD_CLOSE), static_cast<WORD>(0)));
    EXPECT_EQ(CountEvent(window, FD_CLOSE), 1u);
    EXPECT_EQ(CountEvent(window, FD_READ), 2u);
    EXPECT_EQ(closesocket(c), 0);
}

TEST_F(AsyncSelectTest, AResetIsACloseCarryingTheError) {
    Listener l;
    LoopbackPeer peer(l.port);
    SOCKET c = AcceptOne(l);
    ASSERT_EQ(WSAAsyncSelect(c, window.m_hWnd, WM_TEST_SOCKET, FD_READ | FD_CLOSE | FD_OOB), 0);
    ASSERT_TRUE(peer.Send("!", MSG_OOB));
    PumpFor(100ms);
    EXPECT_TRUE(window.records.empty());  // urgent data is never reported
    peer.Reset();
    ASSERT_TRUE(PumpUntil([&] { return !window.records.empty(); }));
    PumpFor(100ms);
    ASSERT_EQ(window.records.size(), 1u);
    EXPECT_EQ(window.records[0].lParam, MAKELONG(FD_CLOSE, WSAECONNRESET));
    EXPECT_EQ(closesocket(c), 0);
}

TEST_F(AsyncSelectTest, WriteComesBackOnlyAfterASendThatWouldBlock) {
    Listener l;
    LoopbackPeer peer(l.port, 4096);
    SOCKET c = AcceptOne(l);
    ASSERT_EQ(WSAAsyncSelect(c, window.m_hWnd, WM_TEST_SOCKET, FD_WRITE), 0);
    ASSERT_TRUE(PumpUntil([&] { return CountEvent(window, FD_WRITE) == 1; }));
    std::string chunk(65536, 'y');
    long total = 0;
    int n;
    while ((n = ws::send(c, chunk.data(), static_cast<int>(chunk.size()), 0)) > 0) {
        total += n;
    }
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    PumpFor(100ms);
    EXPECT_EQ(CountEvent(window, FD_WRITE), 1u);  // full, and the peer reads nothing
    long got = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            got += static_cast<long>(peer.ReadAvailable().size());
            return CountEvent(window, FD_WRITE) == 2;
        },
        10s, "FD_WRITE after would-block"));
    EXPECT_GT(got, 0);
    EXPECT_EQ(closesocket(c), 0);
}

TEST_F(AsyncSelectTest, ConnectEndsWithFdConnectThenWrite) {
    Listener l;
    SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(WSAAsyncSelect(s, window.m_hWnd, WM_TEST_SOCKET, FD_CONNECT | FD_WRITE), 0);
    sockaddr_in a = LoopbackAddress(l.port);
    int r = ws::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    EXPECT_TRUE(r == 0 || WSAGetLastError() == WSAEWOULDBLOCK);
    ASSERT_TRUE(PumpUntil([&] { return window.records.size() == 2; }));
    EXPECT_EQ(window.records[0].lParam, MAKELONG(FD_CONNECT, 0));
    EXPECT_EQ(window.records[1].lParam, MAKELONG(FD_WRITE, 0));
    EXPECT_EQ(closesocket(s), 0);

    int closedPort = FreePort();
    window.records.clear();
    SOCKET refused = ws::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(WSAAsyncSelect(refused, window.m_hWnd, WM_TEST_SOCKET, FD_CONNECT | FD_WRITE), 0);
    sockaddr_in b = LoopbackAddress(closedPort);
    r = ws::connect(refused, reinterpret_cast<sockaddr*>(&b), sizeof b);
    if (r == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
        ASSERT_TRUE(PumpUntil([&] { return !window.records.empty(); }));
        PumpFor(50ms);
        ASSERT_EQ(window.records.size(), 1u);
        EXPECT_EQ(window.records[0].lParam, MAKELONG(FD_CONNECT, WSAECONNREFUSED));
    } else {
        EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);  // refused at once
    }
    EXPECT_EQ(closesocket(refused), 0);
}

TEST_F(AsyncSelectTest, NothingArrivesForAClosedSocketEvenWhenItsWindowLives) {
    Listener l;
    LoopbackPeer peer(l.port);
    SOCKET c = AcceptOne(l);
    ASSERT_NE(c, INVALID_SOCKET);
    ASSERT_TRUE(peer.Send("data"));
    // Data waiting and room to write: both events are due at once, and the first one to
    // arrive closes the socket. The descriptor number is then reused for a new socket
    // selected to the same window and message.
    SOCKET reused = INVALID_SOCKET;
    window.onMessage = [&](WPARAM, LPARAM) {
        if (reused == INVALID_SOCKET) {
            EXPECT_EQ(closesocket(c), 0);
            reused = ws::socket(AF_INET, SOCK_STREAM, 0);
            EXPECT_EQ(WSAAsyncSelect(reused, window.m_hWnd, WM_TEST_SOCKET, FD_READ | FD_WRITE), 0);
        }
    };
    ASSERT_EQ(WSAAsyncSelect(c, window.m_hWnd, WM_TEST_SOCKET, FD_READ | FD_WRITE), 0);
    ASSERT_TRUE(PumpUntil([&] { return reused != INVALID_SOCKET; }));
    PumpFor(100ms);
    window.onMessage = nullptr;
    EXPECT_EQ(window.records.size(), 1u);
    EXPECT_EQ(closesocket(reused), 0);
}

// Many sockets ready at once, more than one look at the readiness set takes: each gets its
// one FD_READ, its FD_CLOSE once its peer has gone, and the idle ones nothing.
TEST_F(AsyncSelectTest, EveryReadySocketAmongManyGetsItsOneEvent) {
    constexpr int kSockets = 300;
    Listener l;
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    std::vector<SOCKET> accepted;
    for (int i = 0; i < kSockets; ++i) {
        peers.push_back(std::make_unique<LoopbackPeer>(l.port));
        accepted.push_back(AcceptOne(l));
        ASSERT_NE(accepted.back(), INVALID_SOCKET) << i;
        ASSERT_EQ(
            WSAAsyncSelect(accepted.back(), window.m_hWnd, WM_TEST_SOCKET, FD_READ | FD_CLOSE), 0);
    }
    PumpFor(50ms);
    EXPECT_TRUE(window.records.empty());  // idle: nothing is due
    for (auto& peer : peers) {
        ASSERT_TRUE(peer->Send("x"));
    }
    ASSERT_TRUE(PumpUntil([&] { return window.records.size() == kSockets; }));
    PumpFor(100ms);
    std::vector<WPARAM> read = window.WParams();
    std::sort(read.begin(), read.end());
    std::vector<WPARAM> expected(accepted.begin(), accepted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(read, expected);  // each socket once
    char byte;
    for (SOCKET s : accepted) {
        ASSERT_EQ(ws::recv(s, &byte, 1, 0), 1);
    }
    // Every other peer goes: those sockets, and only those, tell of it, once each.
    window.records.clear();
    for (int i = 0; i < kSockets; i += 2) {
        peers[static_cast<std::size_t>(i)]->Close();
    }
    ASSERT_TRUE(PumpUntil([&] { return window.records.size() == kSockets / 2; }));
    PumpFor(100ms);
    EXPECT_EQ(window.records.size(), static_cast<std::size_t>(kSockets / 2));
    for (const auto& r : window.records) {
        EXPECT_EQ(WSAGETSELECTEVENT(r.lParam), FD_CLOSE);
        const auto at = std::find(accepted.begin(), accepted.end(), r.wParam) - accepted.begin();
        EXPECT_EQ(at % 2, 0) << "an idle socket told of a close";
    }
    for (SOCKET s : accepted) {
        EXPECT_EQ(closesocket(s), 0);
    }
}

namespace {

int OpenDescriptors() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

}  // namespace

// The readiness set lives while the service does: the last WSACleanup leaves no descriptor of
// it behind, and the next WSAStartup's sockets are watched again.
TEST(WinSock, TheLastCleanupLeavesNoDescriptorBehind) {
    const int before = OpenDescriptors();
    for (int round = 0; round < 2; ++round) {
        WinSockSession session;
        ASSERT_TRUE(session.ok);
        NotifyRecorder window{WM_TEST_SOCKET};
        Listener l;
        ASSERT_EQ(WSAAsyncSelect(l.s, window.m_hWnd, WM_TEST_SOCKET, FD_ACCEPT), 0);
        LoopbackPeer peer(l.port);
        ASSERT_TRUE(PumpUntil([&] { return window.records.size() == 1; })) << round;
    }
    EXPECT_EQ(OpenDescriptors(), before);
}
