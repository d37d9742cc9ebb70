#include <gtest/gtest.h>

#include <QCoreApplication>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HostLookup.h"
#include "Pump.h"
#include "SilentNameServer.h"
#include "WinSockError.h"
#include "Wnd.h"

namespace {

constexpr UINT WM_LOOKUP_TEST = WM_USER + 3;
constexpr unsigned char kPattern = 0xA5;

class LookupWnd : public CWnd {
  public:
    std::vector<std::pair<WPARAM, LPARAM>> done;
    LRESULT OnDone(WPARAM w, LPARAM l) {
        done.emplace_back(w, l);
        return 0;
    }
    BOOL Make() { return Create(nullptr, nullptr, 0, RECT{0, 0, 1, 1}, nullptr, 0); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(LookupWnd, CWnd)
ON_MESSAGE(WM_LOOKUP_TEST, OnDone)
END_MESSAGE_MAP()

struct alignas(HOSTENT) Buffer {
    char bytes[MAXGETHOSTSTRUCT];
    Buffer() { std::memset(bytes, kPattern, sizeof bytes); }
    bool Untouched() const {
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) != kPattern) {
                return false;
            }
        }
        return true;
    }
};

const char kLoopback[4] = {127, 0, 0, 1};
const char kTestNet[4] = {static_cast<char>(192), 0, 2, 1};  // TEST-NET-1: no name anywhere

// What the system resolver itself says, for comparison; empty when it finds no name.
std::string ResolverName(const char (&addr)[4]) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr, addr, 4);
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr,
                    0, NI_NAMEREQD) != 0) {
        return {};
    }
    return host;
}

HANDLE Request(const LookupWnd& w, const char (&addr)[4], Buffer& b) {
    return WSAAsyncGetHostByAddr(w.m_hWnd, WM_LOOKUP_TEST, addr, 4, PF_INET_V4, b.bytes,
                                 MAXGETHOSTSTRUCT);
}

bool Inside(const Buffer& b, const void* p, std::size_t n) {
    auto* c = static_cast<const char*>(p);
    return c >= b.bytes && c + n <= b.bytes + sizeof b.bytes;
}

// Checks that the buffer holds the result for addr named name, everything inside it.
void ExpectResult(const Buffer& b, const char (&addr)[4], const std::string& name) {
    const auto* h = reinterpret_cast<const HOSTENT*>(b.bytes);
    EXPECT_EQ(h->h_addrtype, PF_INET_V4);
    EXPECT_EQ(h->h_length, 4);
    ASSERT_TRUE(Inside(b, h->h_name, name.size() + 1));
    EXPECT_EQ(std::string(h->h_name), name);
    ASSERT_TRUE(Inside(b, h->h_aliases, sizeof(char*)));
    EXPECT_EQ(h->h_aliases[0], nullptr);
    ASSERT_TRUE(Inside(b, h->h_addr_list, 2 * sizeof(char*)));
    ASSERT_TRUE(Inside(b, h->h_addr_list[0], 4));
    EXPECT_EQ(std::memcmp(h->h_addr_list[0], addr, 4), 0);
    EXPECT_EQ(h->h_addr_list[1], nullptr);
}

const char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

std::string ResolverName6(const char (&addr)[16]) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    std::memcpy(&sa.sin6_addr, addr, 16);
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr,
                    0, NI_NAMEREQD) != 0) {
        return {};
    }
    return host;
}

class HostLookup : public ::testing::Test {
  protected:
    // Every lookup of a test is over before the next test starts, on the system's resolver.
    void TearDown() override {
        ShutdownHostLookups();
        QCoreApplication::sendPostedEvents();
        SetHostLookupResolverForTest(nullptr, nullptr);
        if (!m_conf.empty()) {
            std::remove(m_conf.c_str());
        }
    }

    // Sends every lookup to a name server that never answers, with the options line given
    // (the hosts file is still read first).
    void UseSilentNameServer(const std::string& options) {
        ASSERT_TRUE(m_silent.Start("127.0.0.1", 0)) << std::strerror(errno);
        char path[] = "/tmp/tolva-resolv-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        m_conf = path;
        std::ofstream(m_conf) << "nameserver 127.0.0.1\noptions " << options << "\n";
        const std::string server = "127.0.0.1:" + std::to_string(m_silent.Port());
        SetHostLookupResolverForTest(m_conf.c_str(), server.c_str());
    }

    SilentNameServer m_silent;
    std::string m_conf;
};

// The descriptors this process holds open.
int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

}  // namespace

TEST_F(HostLookup, LoopbackGetsTheResolversNameLaidOutInTheBuffer) {
    const std::string expected = ResolverName(kLoopback);
    ASSERT_FALSE(expected.empty()) << "the hosts file names no 127.0.0.1";
    LookupWnd w;
    ASSERT_TRUE(w.Make());
    Buffer b;
    const HANDLE h = Request(w, kLoopback, b);
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(w.done.empty());  // never answered synchronously
    ASSERT_TRUE(PumpUntil([&] { return !w.done.empty(); }));
    EXPECT_EQ(w.done[0].first, h);
    EXPECT_EQ(WSAGETASYNCERROR(w.done[0].second), 0);
    const WORD needed = WSAGETASYNCBUFLEN(w.done[0].second);
    EXPECT_GT(needed, expected.size());
    EXPECT_LE(needed, MAXGETHOSTSTRUCT);
    ExpectResult(b, kLoopback, expected);

    // Delivered: too late to cancel, and nothing more comes.
    WSASetLastError(0);
    EXPECT_NE(WSACancelAsyncRequest(h), 0);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    ShutdownHostLookups();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(w.done.size(), 1u);
}

TEST_F(HostLookup, ConcurrentRequestsEachCompleteOnceWithTheirOwnHandle) {
    const std::string expected = ResolverName(kLoopback);
    LookupWnd w;
    ASSERT_TRUE(w.Make());
    std::vector<std::unique_ptr<Buffer>> buffers;
    std::set<WPARAM> handles;
    for (int i = 0; i < 8; ++i) {
        buffers.push_back(std::make_unique<Buffer>());
        const HANDLE h = Request(w, kLoopback, *buffers.back());
        ASSERT_NE(h, 0u);
        handles.insert(h);
    }
    EXPECT_EQ(handles.size(), 8u);
    ASSERT_TRUE(PumpUntil([&] { return w.done.size() >= 8; }));
    ShutdownHostLookups();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(w.done.size(), 8u);
    std::set<WPARAM> seen;
    for (const auto& [handle, lParam] : w.done) {
        seen.insert(handle);
        EXPECT_EQ(WSAGETASYNCERROR(lParam), 0);
    }
    EXPECT_EQ(seen, handles);
    for (const auto& b : buffers) {
        ExpectResult(*b, kLoopback, expected);
    }
}

TEST_F(HostLookup, AnAddressWithoutANameCompletesWithAnErrorAndAnUntouchedBuffer) {
    if (!ResolverName(kTestNet).empty()) {
        GTEST_SKIP() << "this machine's resolver names 192.0.2.1";
    }
    LookupWnd w;
    ASSERT_TRUE(w.Make());
    Buffer b;
    const HANDLE h = Request(w, kTestNet, b);
    ASSERT_NE(h, 0u);
    // Waiting for the worker is the wait for the name service, however long it takes.
    ShutdownHostLookups();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(w.done.size(), 1u);
    EXPECT_EQ(w.done[0].first, h);
    const int error = WSAGETASYNCERROR(w.done[0].second);
    EXPECT_TRUE(error == WSAHOST_NOT_FOUND || error == WSATRY_AGAIN || error == WSANO_RECOVERY)
        << error;
    EXPECT_TRUE(b.Untouched());
}

TEST_F(HostLookup, ACancelledRequestNeverWritesItsBufferNorSendsItsMessage) {
    LookupWnd w;
    ASSERT_TRUE(w.Make());
    Buffer cancelled;
    Buffer kept;
    const HANDLE hCancelled = Request(w, kLoopback, cancelled);
    const HANDLE hKept = Request(w, kLoopback, kept);
    ASSERT_NE(hCancelled, 0u);
    ASSERT_NE(hKept, 0u);
    EXPECT_EQ(WSACancelAsyncRequest(hCancelled), 0);
    // Both workers have posted their results once they are joined.
    ShutdownHostLookups();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(w.done.size(), 1u);
    EXPECT_EQ(w.done[0].first, hKept);
    EXPECT_TRUE(cancelled.Untouched());
    EXPECT_FALSE(kept.Untouched());
    // Cancelling again, or the delivered one, fails.
    EXPECT_NE(WSACancelAsyncRequest(hCancelled), 0);
    EXPECT_NE(WSACancelAsyncRequest(hKept), 0);
}

TEST_F(HostLookup, ADestroyedWindowGetsNothingAndItsFreedBufferIsNotWritten) {
    LookupWnd gone;
    LookupWnd alive;
    ASSERT_TRUE(gone.Make());
    ASSERT_TRUE(alive.Make());
    auto freed = std::make_unique<Buffer>();
    Buffer kept;
    ASSERT_NE(Request(gone, kLoopback, *freed), 0u);
    ASSERT_NE(Request(alive, kLoopback, kept), 0u);
    ASSERT_TRUE(gone.DestroyWindow());
    freed.reset();  // a write now would be a use after free
    ShutdownHostLookups();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(gone.done.empty());
    EXPECT_EQ(alive.done.size(), 1u);
}

TEST_F(HostLookup, AnIPv6AddressGetsWhatTheResolverSaysOfIt) {
    // Whether ::1 has a name depends on the hosts file; the lookup must agree with the
    // resolver either way, and a name comes with the 16-byte address.
    const std::string expected = ResolverName6(kLoopback6);
    LookupWnd w;
    ASSERT_TRUE(w.Make());
    Buffer b;
    const HANDLE h = WSAAsyncGetHostByAddr(w.m_hWnd, WM_LOOKUP_TEST, kLoopback6, 16, PF_INET_V6,
                                           b.bytes, MAXGETHOSTSTRUCT);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(PumpUntil([&] { return !w.done.empty(); }));
    if (expected.empty()) {
        EXPECT_NE(WSAGETASYNCERROR(w.done[0].second), 0);
        EXPECT_TRUE(b.Untouched());
        return;
    }
    ASSERT_EQ(WSAGETASYNCERROR(w.done[0].second), 0);
    const auto* host = reinterpret_cast<const HOSTENT*>(b.bytes);
    EXPECT_EQ(host->h_addrtype, PF_INET_V6);
    EXPECT_EQ(host->h_length, 16);
    ASSERT_TRUE(Inside(b, host->h_name, expected.size() + 1));
    EXPECT_EQ(std::string(host->h_name), expected);
    ASSERT_TRUE(Inside(b, host->h_addr_list, 2 * sizeof(char*)));
    ASSERT_TRUE(Inside(b, host->h_addr_list[0], 16));
    EXPECT_EQ(std::memcmp(host->h_addr_list[0], kLoopback6, 16), 0);
    EXPECT_EQ(host->h_addr_list[1], nullptr);
}

TEST_F(HostLookup, BadRequestsAreRefusedWithAWinSockError) {
    LookupWnd w;
    ASSERT_TRUE(w.Make());
    LookupWnd destroyed;
    ASSERT_TRUE(destroyed.Make());
    const HWND stale = destroyed.m_hWnd;
    ASSERT_TRUE(destroyed.DestroyWindow());
    Buffer b;
    struct Case {
        HWND hWnd;
        const char* addr;
        int len;
        int type;
        char* buf;
        int buflen;
        int error;
    };
    const Case cases[] = {
        {0, kLoopback, 4, PF_INET_V4, b.bytes, MAXGETHOSTSTRUCT, WSAEINVAL},
        {stale, kLoopback, 4, PF_INET_V4, b.bytes, MAXGETHOSTSTRUCT, WSAEINVAL},
        {w.m_hWnd, kLoopback, 3, PF_INET_V4, b.bytes, MAXGETHOSTSTRUCT, WSAEFAULT},
        {w.m_hWnd, kLoopback, 16, PF_INET_V4, b.bytes, MAXGETHOSTSTRUCT, WSAEFAULT},
        {w.m_hWnd, nullptr, 4, PF_INET_V4, b.bytes, MAXGETHOSTSTRUCT, WSAEFAULT},
        {w.m_hWnd, kLoopback, 4, 23, b.bytes, MAXGETHOSTSTRUCT, WSAEAFNOSUPPORT},
        {w.m_hWnd, kLoopback, 4, PF_INET_V4, nullptr, MAXGETHOSTSTRUCT, WSAEFAULT},
        {w.m_hWnd, kLoopback, 4, PF_INET_V4, b.bytes, HOSTLOOKUP_MIN_BUFLEN - 1, WSAENOBUFS},
        // An IPv6 address is 16 bytes, no fewer.
        {w.m_hWnd, kLoopback6, 4, PF_INET_V6, b.bytes, MAXGETHOSTSTRUCT, WSAEFAULT},
        {w.m_hWnd, kLoopback6, 15, PF_INET_V6, b.bytes, MAXGETHOSTSTRUCT, WSAEFAULT},
        {w.m_hWnd, kLoopback6, 16, PF_INET_V6, b.bytes, HOSTLOOKUP_MIN_BUFLEN - 1, WSAENOBUFS},
    };
    for (const Case& c : cases) {
        WSASetLastError(0);
        EXPECT_EQ(
            WSAAsyncGetHostByAddr(c.hWnd, WM_LOOKUP_TEST, c.addr, c.len, c.type, c.buf, c.buflen),
            0u);
        EXPECT_EQ(WSAGetLastError(), c.error) << "case " << (&c - cases);
    }
    WSASetLastError(0);
    EXPECT_NE(WSACancelAsyncRequest(0), 0);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(w.done.empty());
    EXPECT_TRUE(b.Untouched());
}

// Before a name server that never answers, each lookup ends with an error once the tries the
// configuration allows have run out (the name server asked exactly that often, no more), and
// leaves its buffer as it was.
TEST_F(HostLookup, ALookupBeforeASilentNameServerFailsOnceItsTriesHaveRunOut) {
    UseSilentNameServer("timeout:1 attempts:2");
    LookupWnd w;
    ASSERT_TRUE(w.Make());
    Buffer b;
    const HANDLE h = Request(w, kTestNet, b);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(PumpUntil([&] { return !w.done.empty(); }));
    EXPECT_EQ(m_silent.Questions(), 2);  // asked twice, and it said nothing
    PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(m_silent.Questions(), 2) << "asked again after the lookup had failed";
    EXPECT_EQ(w.done[0].first, h);
    EXPECT_EQ(WSAGETASYNCERROR(w.done[0].second), WSATRY_AGAIN);
    EXPECT_TRUE(b.Untouched());
}

// 256 lookups at once before a silent name server: no thread is started for them, they
// share a socket or two, the hosts file still answers at once beside them, and cancelling
// them lets every question and socket go at once, with no buffer touched.
TEST_F(HostLookup, ManyPendingLookupsStartNoThreadAndGoAtOnceWhenCancelled) {
    UseSilentNameServer("timeout:30 attempts:5");  // longer than any test runs
    LookupWnd w;
    ASSERT_TRUE(w.Make());
    const int threads = ThreadsOf("self");
    const int descriptors = OpenDescriptors();
    ASSERT_GT(threads, 0);
    constexpr int kMany = 256;
    std::vector<std::unique_ptr<Buffer>> buffers;
    std::vector<HANDLE> handles;
    for (int i = 0; i < kMany; ++i) {
        // 198.18.0.0/15, for benchmarks: names nothing in a hosts file.
        const char addr[4] = {static_cast<char>(198), 18, static_cast<char>(i / 200),
                              static_cast<char>(i % 200 + 1)};
        buffers.push_back(std::make_unique<Buffer>());
        handles.push_back(Request(w, addr, *buffers.back()));
        ASSERT_NE(handles.back(), 0u) << i;
    }
    ASSERT_TRUE(PumpUntil([&] { return m_silent.Questions() >= kMany; }));
    EXPECT_EQ(ThreadsOf("self"), threads);
    EXPECT_LE(OpenDescriptors(), descriptors + 4);

    Buffer loopback;
    const HANDLE hLoopback = Request(w, kLoopback, loopback);
    ASSERT_TRUE(PumpUntil([&] { return !w.done.empty(); }));
    ASSERT_EQ(w.done.size(), 1u);
    EXPECT_EQ(w.done[0].first, hLoopback);
    ExpectResult(loopback, kLoopback, ResolverName(kLoopback));

    for (HANDLE h : handles) {
        EXPECT_EQ(WSACancelAsyncRequest(h), 0);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    ShutdownHostLookups();  // nothing left to wait for
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(w.done.size(), 1u);
    for (const auto& b : buffers) {
        EXPECT_TRUE(b->Untouched());
    }
}
