// With many sessions, a session whose client has been served gives its seat back at once
// while its lookup runs, and gives the lookup up once it is more than 50000 ms old: its group
// is written then, whole. In-process, before a name server that never answers, with the
// clock and the timers let run by the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FingerService.h"
#include "HostLookup.h"
#include "LoopbackPeer.h"
#include "MessageBox.h"
#include "OptionSettings.h"
#include "Pump.h"
#include "RunTime.h"
#include "ServiceDisplay.h"
#include "SilentNameServer.h"
#include "TempDir.h"
#include "Wnd.h"

namespace {

constexpr std::time_t kNow = 915267900;  // Sat Jan 02 09:05:00 1999 UTC

// What the service shows, kept as a list box keeps it: the newest line on top.
class ListDisplay : public CServiceDisplay {
  public:
    void AddLine(const char* text) override { lines.emplace_front(text); }
    void ClearList() override { lines.clear(); }
    void ShowConnectionCount(int /*nConnections*/) override {}
    int ShowNotice(const char* /*text*/, const char* /*title*/) override { return IDOK; }
    void FlashOnce() override {}
    void PlayBeep() override {}

    std::deque<std::string> lines;
};

// A client of the service from an address of 127/8 of its own (Linux takes any as a source).
class ClientFrom {
  public:
    ClientFrom(const char* source, int port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        (void)inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to = LoopbackAddress(port);
        connected = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~ClientFrom() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ClientFrom(const ClientFrom&) = delete;
    ClientFrom& operator=(const ClientFrom&) = delete;
    bool Ask(const std::string& query) const {
        return ::send(fd, query.data(), query.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(query.size());
    }
    int fd = -1;
    bool connected = false;
};

// Whether the hosts file names the address (a lookup of it would then never reach the name
// server).
bool HostsFileNames(const std::string& address) {
    std::ifstream hosts("/etc/hosts");
    std::string word;
    while (hosts >> word) {
        if (word == address) {
            return true;
        }
    }
    return false;
}

class SessionLookupGiveUp : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        m_tmp = std::make_unique<TempDir>("tolva-view");
        m_dir = m_tmp->Path();
        m_tmp->Enter();
        m_oldBoxes = SetMessageBoxHook([](const MessageBoxRecord&) { return IDOK; });
        m_oldClock = SetPlatformClock(
            {[] { return kNow; }, [this] { return m_ticks; }, [](DWORD /*ms*/) {}});
        // Every lookup goes to a name server that never answers, patient beyond the test.
        ASSERT_TRUE(m_silent.Start("127.0.0.1", 0)) << std::strerror(errno);
        m_conf = m_dir + "/resolv.conf";
        std::ofstream(m_conf) << "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";
        m_servers = "127.0.0.1:" + std::to_string(m_silent.Port());
        SetHostLookupResolverForTest(m_conf.c_str(), m_servers.c_str());
    }

    void TearDown() override {
        m_service.reset();
        ShutdownHostLookups();
        SetHostLookupResolverForTest(nullptr, nullptr);
        SetPlatformClock(m_oldClock);
        SetMessageBoxHook(m_oldBoxes);
        m_tmp.reset();
    }

    CFingerService* Start(const ServiceOptions& options) {
        std::ofstream(m_dir + "/Finger.dat", std::ios::binary) << "[default]\r\nNobody.\r\n";
        m_options = options;
        m_service = std::make_unique<CFingerService>(m_options, m_settings, m_display);
        m_service->Start();
        return m_service.get();
    }

    std::vector<std::string> List(CFingerService* /*service*/) const {
        return {m_display.lines.begin(), m_display.lines.end()};
    }

    std::string Log() const {
        std::ifstream in(m_dir + "/Tolva.log", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::unique_ptr<TempDir> m_tmp;
    std::string m_dir;
    MessageBoxHook m_oldBoxes;
    PlatformClock m_oldClock;
    DWORD m_ticks = 1000;
    SilentNameServer m_silent;
    std::string m_conf, m_servers;
    ServiceOptions m_options;
    COptionSettings m_settings;  // as the program starts with them
    ListDisplay m_display;
    std::unique_ptr<CFingerService> m_service;
};

}  // namespace

// --sessions 2 with lookups on: two clients served give their seats back while their lookups
// wait, so a third is taken at once. At 50000 ms nothing has moved; at 50001 ms both lookups
// are given up with their lines and each group is written whole.
TEST_F(SessionLookupGiveUp, ASeatIsFreedWithItsConnectionAndTheLookupGivenUpAtFiftySeconds) {
    const char* sources[] = {"127.83.0.1", "127.83.0.2", "127.83.0.3"};
    for (const char* source : sources) {
        if (HostsFileNames(source)) {
            GTEST_SKIP() << "the hosts file here names " << source;
        }
    }
    ServiceOptions options;
    options.nListenPort = FreePort();
    options.nSessions = 2;
    options.nStartLookupMode = 1;
    CFingerService* view = Start(options);
    ASSERT_NE(view, nullptr);
    std::vector<std::unique_ptr<ClientFrom>> clients;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(std::make_unique<ClientFrom>(sources[i], options.nListenPort));
        ASSERT_TRUE(clients.back()->connected) << std::strerror(errno);
        ASSERT_TRUE(PumpUntil([&] { return view->GetConnectionCount() == i + 1; }));
        ASSERT_TRUE(clients.back()->Ask("joe\r\n"));
        ASSERT_TRUE(PumpUntil([&] { return m_silent.Questions() >= i + 1; }));
    }
    // Both served; their groups wait for their lookups, without holding a seat.
    for (const auto& client : clients) {
        std::string reply;
        ASSERT_TRUE(PumpUntil([&] {
            char buf[64];
            const ssize_t n = recv(client->fd, buf, sizeof buf, MSG_DONTWAIT);
            reply.append(buf, n > 0 ? static_cast<std::size_t>(n) : 0u);
            return n == 0;  // the server's end of the connection, after the reply
        }));
        EXPECT_EQ(reply, std::string("\r\nNobody.\r\n\r\n\x12\0", 15));
    }
    clients.push_back(std::make_unique<ClientFrom>(sources[2], options.nListenPort));
    ASSERT_TRUE(clients.back()->connected);
    ASSERT_TRUE(PumpUntil([&] { return view->GetConnectionCount() == 3; }))
        << "the third waited for a seat";
    EXPECT_EQ(view->OpenSessions(), 1);
    EXPECT_EQ(view->AwaitingLookups(), 2);
    EXPECT_EQ(Log().find("Accepted connection"), std::string::npos) << Log();

    m_ticks += 50000;
    (void)ElapseTimersForTest(50000);
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(view->AwaitingLookups(), 2) << "a lookup given up at 50000 ms";
    EXPECT_EQ(Log().find("Accepted connection"), std::string::npos) << Log();

    m_ticks += 1;
    (void)ElapseTimersForTest(1);
    ASSERT_TRUE(PumpUntil([&] { return view->AwaitingLookups() == 0; }))
        << ::testing::PrintToString(List(view));
    const std::vector<std::string> list = List(view);
    EXPECT_EQ(std::count(list.begin(), list.end(), "***Lookup in progress for 50001 ms"), 2)
        << ::testing::PrintToString(list);
    EXPECT_EQ(std::count(list.begin(), list.end(), "*Last Auto Lookup Canceled"), 2)
        << ::testing::PrintToString(list);
    const std::string log = Log();
    for (int i = 0; i < 2; ++i) {
        const std::string group =
            "Connected to finger client:  IP [" + std::string(sources[i]) + "],  port [";
        const std::size_t at = log.find(group);
        ASSERT_NE(at, std::string::npos) << log;
        const std::string whole = log.substr(at, log.find("Accepted connection", at) - at);
        EXPECT_NE(whole.find("\r\r\nMsg Received: (joe  )\r\r\nTolva closed connection.\r\r\n"
                             "*Last Auto Lookup Canceled\r\r\n"),
                  std::string::npos)
            << log;
    }
}
