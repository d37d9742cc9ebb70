// The service in-process, with a display of our own and no window: real sockets on loopback,
// boxes recorded, the clock fixed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "FingerService.h"
#include "LoopbackPeer.h"
#include "MainLoop.h"
#include "MessageBox.h"
#include "OptionSettings.h"
#include "Pump.h"
#include "Resource.h"
#include "RunTime.h"
#include "ServiceDisplay.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {
// Set by a test just before the one allocation it wants to fail: the program's buffer records
// are its only allocations that may fail without an exception.
std::atomic<bool> g_bFailNextNothrowNew{false};
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    if (g_bFailNextNothrowNew.exchange(false)) {
        return nullptr;
    }
    try {
        return ::operator new(size);  // paired with the plain delete the program uses
    } catch (...) {
        return nullptr;
    }
}

class FingerServiceTestAccess {
  public:
    static void SetPendingLookup(CFingerService& v, HANDLE h) { v.m_lookups.SetHandle(0, h); }
    static HANDLE PendingLookup(CFingerService& v) { return v.m_lookups.Handle(0); }
    static void SetClientAddress(CFingerService& /*v*/, const char* dotted) {
        in_addr_t a = inet_addr(dotted);
        std::memcpy(ClientAddress(), &a, 4);
    }
    // The lookup a connected client's session starts, in the one seat.
    static void StartLookup(CFingerService& v) {
        v.m_lookups.Start(0, ClientAddress(), AF_INET, v);
    }
    static int HeldQueryBytes(const CFingerService& v) {
        const CClientSession* session = v.NewestOpenSession();
        return session != nullptr ? session->HeldQueryBytes() : 0;
    }
    static char* LookupResultBuffer(CFingerService& v) { return v.m_lookups.ResultBuffer(0); }

  private:
    static unsigned char* ClientAddress() {
        static unsigned char address[16] = {};
        return address;
    }
};

namespace {

constexpr std::time_t kNow = 915267900;  // Sat Jan 02 09:05:00 1999 UTC
const char kStamp[] = "Sat Jan 02 09:05:00 1999\n";

// What the service shows, kept as a list box keeps it: the newest line on top.
class FakeDisplay : public CServiceDisplay {
  public:
    struct Notice {
        std::string text, title;
    };
    void AddLine(const char* text) override { lines.emplace_front(text); }
    void ClearList() override { lines.clear(); }
    void ShowConnectionCount(int nConnections) override { count = nConnections; }
    int ShowNotice(const char* text, const char* title) override {
        notices.push_back({text, title});
        return IDOK;  // acknowledged at once
    }
    void FlashOnce() override { ++flashes; }
    void PlayBeep() override { ++beeps; }
    bool ExplainsListenFailure() const override { return explains; }

    std::deque<std::string> lines;
    int count = -1;  // none shown yet
    std::vector<Notice> notices;
    int flashes = 0;
    int beeps = 0;
    bool explains = false;  // as a window does
};

class FingerServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        m_tmp = std::make_unique<TempDir>("tolva-service");
        m_dir = m_tmp->Path();
        m_tmp->Enter();
        m_oldBoxes = SetMessageBoxHook([this](const MessageBoxRecord& r) {
            m_boxes.push_back(r);
            return IDOK;
        });
        m_oldClock = SetPlatformClock(
            {[] { return kNow; }, [this] { return m_ticks; }, [this](DWORD ms) { m_slept += ms; }});
        m_options.nListenPort = FreePort();
    }

    void TearDown() override {
        Stop();
        SetPlatformClock(m_oldClock);
        SetMessageBoxHook(m_oldBoxes);
        m_tmp.reset();
    }

    void WriteFingerFile(const std::string& bytes) {
        std::ofstream(m_dir + "/Finger.dat", std::ios::binary) << bytes;
    }

    // Made and started as the program does: Finger.dat read and the start record written,
    // then the table reported and the port listened on.
    CFingerService* Start(bool window = false) {
        m_display = FakeDisplay();
        m_display.explains = window;
        m_service = std::make_unique<CFingerService>(m_options, m_settings, m_display);
        m_service->Start();
        return m_service.get();
    }

    void Stop() { m_service.reset(); }

    std::vector<std::string> List(CFingerService* /*service*/) const {
        return {m_display.lines.begin(), m_display.lines.end()};
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : m_boxes) {
            texts.push_back(b.text);
        }
        return texts;
    }

    std::string Log() const {
        std::ifstream in(m_dir + "/Tolva.log", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // One block of what the client has sent, read as the socket's read event reads it, then
    // the messages that follow, with no socket watched and no timer run in between.
    void DeliverBlock(CFingerService* service, bool failQueue = false) {
        auto* socket = const_cast<CSocketWnd*>(service->GetClientSocket());
        ASSERT_NE(socket, nullptr);
        int read = 0;
        for (int i = 0; i < 1000 && read == 0; ++i) {
            read = socket->OnRead();
            if (read == 0) {
                usleep(1000);
            }
        }
        ASSERT_EQ(read, 1) << "nothing arrived";
        g_bFailNextNothrowNew = failQueue;
        DeliverPosted();
        g_bFailNextNothrowNew = false;
    }

    // The bytes a client gets once the server has closed its end.
    static std::string ReadToEnd(const LoopbackPeer& peer) {
        char reply[4096] = {};
        ssize_t n = recv(peer.fd, reply, sizeof reply, MSG_WAITALL);
        return std::string(reply, n > 0 ? static_cast<std::size_t>(n) : 0u);
    }

    std::string StartedLine() const {
        return "***  Tolva (v3.00) - Finger Server Started on port #" +
               std::to_string(m_options.nListenPort) + "  ***";
    }

    std::unique_ptr<TempDir> m_tmp;
    std::string m_dir;
    MessageBoxHook m_oldBoxes;
    PlatformClock m_oldClock;
    std::vector<MessageBoxRecord> m_boxes;
    ServiceOptions m_options;  // what the command line would have chosen
    DWORD m_ticks = 1000;
    std::size_t m_logSeen = 0;
    DWORD m_slept = 0;
    COptionSettings m_settings;  // as the program starts with them
    FakeDisplay m_display;
    std::unique_ptr<CFingerService> m_service;
};

}  // namespace

TEST_F(FingerServiceTest, StartUpReportsTheTableStatus) {
    const std::string longName = "[abcdefghijklmnopqrstu]";  // 23 bytes
    struct Case {
        std::string content;  // empty: no file
        std::vector<std::string> boxes;
        std::string users, status;
    } cases[] = {
        {"[default]x[joe]y[ann]z", {}, "2", "NO ERRORS"},
        {"[default]x", {}, "0", "NO ERRORS"},
        {"[default]x[a]x[b]x[c",
         {"Error: BRACKET ERROR( Odd # of: [ ] in Finger.Dat File."},
         "3",
         "BRACKET ERROR( Odd # of: [ ]  )"},
        {"[joe]x",
         {"ERROR: No [default] name in finger.dat File."},
         "1",
         "***ERROR NO [default] NAME IN FILE"},
        {"[default]x" + longName + "y",
         {"*Error: NT USERNAME: " + longName + "\n\rName is too long (20 char max name size)"},
         "1",
         "***ERROR an NT Username is too long(20max)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        WriteFingerFile(c.content);
        m_boxes.clear();
        CFingerService* service = Start();
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(BoxTexts(), c.boxes);
        std::vector<std::string> top = {
            "                   ",
            StartedLine(),
            std::string("Current (Start Up) Time is: ") + kStamp,
            "WinSock Initialized",
            "File Status(finger.dat): " + c.status,
            "There are: " + c.users + " [USER] names in finger.dat file"};
        EXPECT_EQ(List(service), top);
        Stop();
    }
}

TEST_F(FingerServiceTest, MissingFingerFileShowsBothBoxesAndListLines) {
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"Error: Can not read Finger.dat file. (F1 for help)",
                                        "ERROR: No [default] name in finger.dat File."}));
    for (const auto& box : m_boxes) {
        EXPECT_EQ(box.style, MB_ICONSTOP);
        EXPECT_EQ(box.caption, "Tolva");
    }
    std::vector<std::string> list = List(service);
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[4], "File Status(finger.dat): ***ERROR NO [default] NAME IN FILE");
    EXPECT_EQ(list[5], "There are: 0 [USER] names in finger.dat file");
    EXPECT_EQ(list[6], "***ERROR: CAN NOT READ Finger.dat FILE");
    EXPECT_EQ(list[7], "Quit program and make Finger.dat file in same dir folder as Tolva.exe");
}

TEST_F(FingerServiceTest, FatalStatusesEndTheProcessWithOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WriteFingerFile("[default]x[a]x[b]x[c]x[d]x[e]x[f]x[g]x[h]x[i]x[j]x[k]x[l]x");
    EXPECT_EXIT(Start(), ::testing::ExitedWithCode(1), "");
    WriteFingerFile("[default]" + std::string(24600, 'x'));
    EXPECT_EXIT(Start(), ::testing::ExitedWithCode(1), "");
    // Each child ran in this test's directory, which TearDown removes: it wrote its start
    // record here and left no directory of its own behind.
    const std::string log = Log();
    std::size_t starts = 0;
    for (auto at = log.find("Start Session"); at != std::string::npos;
         at = log.find("Start Session", at + 1)) {
        ++starts;
    }
    EXPECT_EQ(starts, 2u) << log;
}

TEST_F(FingerServiceTest, PortInUseIsReportedAndShutDownStillWritesTheEndRecords) {
    WriteFingerFile("[default]x");
    PortHolder holder;  // another program on the port
    m_options.nListenPort = holder.port;
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    std::string failed = "ERROR: Socket intialize failed on port " +
                         std::to_string(m_options.nListenPort) + " (#" +
                         std::to_string(m_options.nListenPort) + " in use?)";
    ASSERT_FALSE(List(service).empty());
    EXPECT_EQ(List(service)[0], failed);
    EXPECT_EQ(List(service)[1], std::string("Current (Start Up) Time is: ") + kStamp);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, failed);
    EXPECT_EQ(m_boxes[0].style, MB_ICONQUESTION);
    std::string before = Log();
    Stop();
    EXPECT_EQ(Log().substr(before.size()),
              std::string("***Tolva Total connections=0\r\r\n***Tolva (v3.00): **END Session ") +
                  "Sat Jan 02 09:05:00 1999\r\n");
    EXPECT_EQ(before.substr(0, 3), "\r\r\n");
}

// A window's box goes on after the program's own line with who holds the port and what to
// do; the list and the log have the line alone, as the console's box has.
TEST_F(FingerServiceTest, AWindowsPortInUseBoxSaysWhoHoldsThePortAfterTheLine) {
    WriteFingerFile("[default]x");
    PortHolder holder;  // this very process holds it
    m_options.nListenPort = holder.port;
    const std::string port = std::to_string(holder.port);
    const std::string failed =
        "ERROR: Socket intialize failed on port " + port + " (#" + port + " in use?)";
    CFingerService* service = Start(/*window=*/true);
    ASSERT_NE(service, nullptr);
    ASSERT_FALSE(List(service).empty());
    EXPECT_EQ(List(service)[0], failed);
    EXPECT_NE(Log().find("\n" + failed + "\r\r\n"), std::string::npos) << Log();
    ASSERT_EQ(m_boxes.size(), 1u);
    const std::string program = std::string(program_invocation_short_name).substr(0, 15);
    const std::string explained = failed + "\n\nPort " + port +
                                  " is in use by another program: " + program + " (process " +
                                  std::to_string(getpid()) +
                                  ").\nEnd that program, or start this window on another port: "
                                  "tolva --port 7979.";
    EXPECT_EQ(m_boxes[0].text, explained);
    EXPECT_EQ(m_boxes[0].style, MB_ICONQUESTION);
}

TEST_F(FingerServiceTest, OneQueryShowsItsLinesNewestOnTopAndCounts) {
    WriteFingerFile("[default]\r\nNobody.\r\n[joe]\r\nOut.\r\n");
    m_settings.m_nFlashRadio = IDC_FLASH_OFF;
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    std::size_t startLines = List(service).size();
    LoopbackPeer peer(m_options.nListenPort);
    int fd = peer.fd;
    ASSERT_EQ(send(fd, "joe\r\n", 5, 0), 5);
    PumpUntil([&] {
        return service->GetClientSocket() == nullptr && service->GetConnectionCount() == 1;
    });
    std::vector<std::string> list = List(service);
    ASSERT_EQ(list.size(), startLines + 6);
    EXPECT_EQ(list[0], "Tolva closed connection.");
    EXPECT_EQ(list[1], std::string("Msg Sent: (\r\nOut.\r\n\r\n\x12)"));
    EXPECT_EQ(list[2], "Msg Received: (joe\r\n)");
    EXPECT_EQ(list[3].rfind("Connected to finger client:  IP [127.0.0.1],  port [", 0), 0u)
        << list[3];
    EXPECT_EQ(list[4], std::string("Accepted connection, Time: ") + kStamp);
    EXPECT_EQ(list[5], "     ");
    EXPECT_EQ(m_display.count, 1);
    char reply[64] = {};
    ASSERT_EQ(recv(fd, reply, sizeof reply, MSG_WAITALL), 12);  // the server closes after it
    EXPECT_EQ(std::string(reply, 12), std::string("\r\nOut.\r\n\r\n\x12\0", 12));
}

TEST_F(FingerServiceTest, EveryFiftiethConnectionClearsTheList) {
    WriteFingerFile("[default]\r\nx\r\n");
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    for (int i = 1; i <= 50; ++i) {
        LoopbackPeer peer(m_options.nListenPort);
        int fd = peer.fd;
        ASSERT_EQ(send(fd, "a\r\n", 3, 0), 3);
        PumpUntil([&] {
            return service->GetClientSocket() == nullptr && service->GetConnectionCount() == i;
        });
    }
    std::vector<std::string> list = List(service);
    // Cleared just before the 50th connection's own line.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[3].rfind("Connected to finger client:", 0), 0u);
    EXPECT_EQ(m_display.count, 50);
    EXPECT_EQ(m_slept, 0u);  // no session was still open when the next one came
}

TEST_F(FingerServiceTest, TheClientsEndIsShownAndLoggedByHowItCame) {
    WriteFingerFile("[default]\r\nx\r\n");
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    struct Case {
        LPARAM error;  // of SN_CLOSED
        const char* line;
    } cases[] = {
        {0, "Finger client closed connection."},
        {WSAECONNRESET, "Finger client reset connection."},
        {WSAETIMEDOUT, "Finger client connection failed (WinSock error 10060)."},
    };
    int connections = 0;
    for (const auto& c : cases) {
        LoopbackPeer peer(m_options.nListenPort);
        ++connections;
        PumpUntil([&] { return service->GetConnectionCount() == connections; });
        ASSERT_NE(service->GetClientSocket(), nullptr);
        service->SendMessage(WM_CLIENT_NOTIFY, SN_CLOSED, c.error);
        EXPECT_EQ(service->GetClientSocket(), nullptr) << c.line;  // the session has ended
        std::vector<std::string> list = List(service);
        ASSERT_GE(list.size(), 2u);
        EXPECT_EQ(list[0], "                ");
        EXPECT_EQ(list[1], c.line);
        EXPECT_EQ(Log().substr(Log().size() - std::strlen(c.line) - 3),
                  c.line + std::string("\r\r\n"));
    }
}

TEST_F(FingerServiceTest, PendingLookupIsKeptUntilOlderThanFiftySeconds) {
    WriteFingerFile("[default]x");
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    m_settings.m_nLookupMode = 1;
    FingerServiceTestAccess::SetClientAddress(*service, "127.0.0.1");
    struct Case {
        DWORD age;
        bool replaced;
    } cases[] = {{20000, false}, {50000, false}, {50001, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        FingerServiceTestAccess::StartLookup(*service);  // a real request, pending until we pump
        HANDLE pending = FingerServiceTestAccess::PendingLookup(*service);
        ASSERT_NE(pending, 0u);
        m_ticks += c.age;
        FingerServiceTestAccess::StartLookup(*service);
        std::vector<std::string> list = List(service);
        std::string progress = "***Lookup in progress for " + std::to_string(c.age) + " ms";
        if (!c.replaced) {
            EXPECT_EQ(list[0], progress);
            EXPECT_EQ(FingerServiceTestAccess::PendingLookup(*service), pending);
        } else {
            EXPECT_EQ(list[1], progress);
            EXPECT_EQ(list[0], "*Last Auto Lookup Canceled");
            EXPECT_NE(FingerServiceTestAccess::PendingLookup(*service), pending);
            EXPECT_NE(FingerServiceTestAccess::PendingLookup(*service), 0u);
        }
        // Whatever is pending completes and is shown; only the result line is logged.
        PumpUntil([&] { return FingerServiceTestAccess::PendingLookup(*service) == 0; });
        list = List(service);
        EXPECT_EQ(list[0].rfind("*lookup took ", 0), 0u) << list[0];
        EXPECT_EQ(list[1].rfind("*IP [127.0.0.1] = ", 0), 0u) << list[1];
        EXPECT_NE(Log().find(list[1] + "\r\r\n"), std::string::npos);
        EXPECT_EQ(Log().find("*lookup took"), std::string::npos);
    }
    EXPECT_NE(Log().find("*Last Auto Lookup Canceled\r\r\n"), std::string::npos);
}

TEST_F(FingerServiceTest, FailedCancelIsReportedAndAStaleCompletionIsIgnored) {
    WriteFingerFile("[default]x");
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    FingerServiceTestAccess::SetClientAddress(*service, "127.0.0.1");
    FingerServiceTestAccess::SetPendingLookup(*service, 0xFFFF0000u);  // no such request
    m_ticks += 60000;
    FingerServiceTestAccess::StartLookup(*service);
    EXPECT_EQ(List(service)[0], "***Cancel Auto Lookup failed");
    HANDLE fresh = FingerServiceTestAccess::PendingLookup(*service);
    ASSERT_NE(fresh, 0u);
    // A completion that does not belong to the pending request changes nothing.
    std::size_t lines = List(service).size();
    service->SendMessage(WM_LOOKUP_DONE, fresh + 1000, 0);
    EXPECT_EQ(List(service).size(), lines);
    EXPECT_EQ(FingerServiceTestAccess::PendingLookup(*service), fresh);
    PumpUntil([&] { return FingerServiceTestAccess::PendingLookup(*service) == 0; });
}

TEST_F(FingerServiceTest, AHostNameIsLoggedWithoutItsControlBytes) {
    WriteFingerFile("[default]x");
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    m_settings.m_nLookupMode = 1;
    // A completed lookup as the platform leaves it: the record at the head of the buffer.
    char name[] = "evil\x1b]0;owned\x07\r\nfake line\x7f.example";
    in_addr address{};
    address.s_addr = inet_addr("192.0.2.7");
    char* addresses[] = {reinterpret_cast<char*>(&address), nullptr};
    HOSTENT host{};
    host.h_name = name;
    host.h_addrtype = AF_INET;
    host.h_length = 4;
    host.h_addr_list = addresses;
    std::memcpy(FingerServiceTestAccess::LookupResultBuffer(*service), &host, sizeof host);
    const HANDLE request = 0x4242;
    FingerServiceTestAccess::SetPendingLookup(*service, request);
    service->SendMessage(WM_LOOKUP_DONE, request, 0);
    // The list shows the name as it came; the log gets spaces for its control bytes.
    EXPECT_EQ(List(service)[1], std::string("*IP [192.0.2.7] = ") + name);
    EXPECT_NE(Log().find("\n*IP [192.0.2.7] = evil ]0;owned   fake line .example\r\r\n"),
              std::string::npos)
        << Log();
}

TEST_F(FingerServiceTest, LookupModeTwoOpensANoticeAndCountsIt) {
    WriteFingerFile("[default]x");
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    m_settings.m_nLookupMode = 2;
    FingerServiceTestAccess::SetClientAddress(*service, "127.0.0.1");
    FingerServiceTestAccess::StartLookup(*service);
    PumpUntil([&] { return !m_display.notices.empty(); });
    ASSERT_EQ(m_display.notices.size(), 1u);
    EXPECT_EQ(m_display.notices[0].title, "Tolva Msg#1: Sat Jan 02 09:05:00 1999 ");
    EXPECT_EQ(m_display.notices[0].text.rfind("*IP [127.0.0.1] = ", 0), 0u);
    EXPECT_EQ(m_settings.m_nOpenNotices, 0);  // the display answered OK at once
}

TEST_F(FingerServiceTest, ARepliedQueryFlashesAndBeepsAsTheOptionsSayAndAHangUpOnlyFlashes) {
    WriteFingerFile("[default]\r\nx\r\n");
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    struct Case {
        int beepOn;
        bool query;  // else the client hangs up without one
        int flashes, beeps;
    } cases[] = {{0, true, 1, 0}, {1, true, 1, 1}, {1, false, 1, 0}};
    int connections = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.beepOn) + (c.query ? " query" : " hang-up"));
        m_settings.m_bBeepOn = c.beepOn;
        m_display.flashes = 0;
        m_display.beeps = 0;
        auto peer = std::make_unique<LoopbackPeer>(m_options.nListenPort);
        ++connections;
        ASSERT_TRUE(PumpUntil([&] { return service->GetConnectionCount() == connections; }));
        if (c.query) {
            ASSERT_TRUE(peer->Send("x\r\n"));
        } else {
            peer.reset();
        }
        ASSERT_TRUE(PumpUntil([&] { return service->GetClientSocket() == nullptr; }));
        EXPECT_EQ(m_display.flashes, c.flashes);
        EXPECT_EQ(m_display.beeps, c.beeps);
    }
}

TEST_F(FingerServiceTest, ConnectionsOverTheRateAreClosedAndToldOnceTheirSecondIsOver) {
    WriteFingerFile("[default]\r\nx\r\n");
    m_options.nPerSourceRate = 1;
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    LoopbackPeer served(m_options.nListenPort);
    ASSERT_TRUE(PumpUntil([&] { return service->GetConnectionCount() == 1; }));

    // Two more from the same address within the same second: closed, without a pause and
    // without a word, and the session under way is left alone.
    LoopbackPeer first(m_options.nListenPort);
    LoopbackPeer second(m_options.nListenPort);
    auto closed = [](const LoopbackPeer& p) {
        char c;
        return ::recv(p.fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
    };
    ASSERT_TRUE(PumpUntil([&] { return closed(first) && closed(second); }));
    EXPECT_EQ(m_slept, 0u);
    EXPECT_EQ(service->GetConnectionCount(), 1);
    EXPECT_NE(service->GetClientSocket(), nullptr);
    std::vector<std::string> before = List(service);

    // The summary waits for the second to be over by the program's clock, whenever its
    // timer comes.
    PumpFor(std::chrono::milliseconds(1300));
    EXPECT_EQ(List(service), before);
    m_ticks += 1000;
    const std::string summary = "***Per-source rate: refused 2 connections from 127.0.0.1";
    ASSERT_TRUE(PumpUntil([&] { return List(service)[0] == summary; }));
    EXPECT_EQ(List(service).size(), before.size() + 1);
    std::string log = Log();
    EXPECT_NE(log.find(summary + "\r\r\n"), std::string::npos);

    ASSERT_TRUE(served.Send("x\r\n"));
    ASSERT_TRUE(PumpUntil([&] { return service->GetClientSocket() == nullptr; }));
    EXPECT_EQ(List(service)[0], "Tolva closed connection.");
    EXPECT_EQ(served.ReadAvailable(), std::string("\r\nx\r\n\r\n\x12\0", 9));
}

TEST_F(FingerServiceTest, NotificationsLeftFromAnEarlierSocketDoNotActOnTheNewSession) {
    WriteFingerFile("[default]\r\nx\r\n");
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    LoopbackPeer peer(m_options.nListenPort);
    int fd = peer.fd;
    // Accept at once, as the listening socket's notification would: the new socket's
    // connected notification is now queued, and anything handled before it is stale.
    service->SendMessage(WM_LISTEN_NOTIFY, SN_ACCEPT_READY, 0);
    ASSERT_NE(service->GetClientSocket(), nullptr);
    std::size_t lines = List(service).size();
    service->SendMessage(WM_CLIENT_NOTIFY, SN_CLOSED, 0);
    service->SendMessage(WM_CLIENT_NOTIFY, SN_SENT, 0);
    EXPECT_NE(service->GetClientSocket(), nullptr);
    EXPECT_EQ(List(service).size(), lines);
    service->SendMessage(WM_CLIENT_NOTIFY, SN_SEND_ERROR, 0);  // an unsent reply is still reported
    EXPECT_EQ(List(service)[0], "Error Sending>(*Writerror*)");
    // The session itself goes on and is served.
    ASSERT_EQ(send(fd, "x\r\n", 3, 0), 3);
    PumpUntil([&] {
        return service->GetConnectionCount() == 1 && service->GetClientSocket() == nullptr;
    });
    EXPECT_EQ(service->GetConnectionCount(), 1);
    EXPECT_EQ(List(service)[0], "Tolva closed connection.");
}

TEST_F(FingerServiceTest, ASecondQueryOfOneSessionLeavesTheReplyBeingSentAlone) {
    WriteFingerFile("[default]\r\nfirst\r\n[b]\r\nsecond\r\n");
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    LoopbackPeer peer(m_options.nListenPort);
    int fd = peer.fd;
    ASSERT_EQ(send(fd, "a\r\nb\r\n", 6, 0), 6);  // two lines in one piece, then a second one
    ASSERT_EQ(send(fd, "b\r\n", 3, 0), 3);
    PumpUntil([&] {
        return service->GetConnectionCount() == 1 && service->GetClientSocket() == nullptr;
    });
    char reply[64] = {};
    ssize_t n = recv(fd, reply, sizeof reply, MSG_WAITALL);  // the server has closed: no wait
    EXPECT_EQ(std::string(reply, n > 0 ? static_cast<std::size_t>(n) : 0u),
              std::string("\r\nfirst\r\n\r\n\x12\0", 13));
}

TEST_F(FingerServiceTest, LogWritesStoreEveryLineFeedAsCrLf) {
    WriteFingerFile("[default]x");
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    struct Case {
        bool record;
        const char* text;
        std::string bytes;
    } cases[] = {
        {false, "abc", "abc\r\r\n"},
        {true, "Accepted connection, Time: Sat Jan 02 09:05:00 1999\n",
         "Accepted connection, Time: Sat Jan 02 09:05:00 1999\r\n"},
        {false, "\r\nx", "\r\r\nx\r\r\n"},
        {true, "", ""},
        {false, "a\xE9\x12z", "a\xE9\x12z\r\r\n"},
    };
    for (const auto& c : cases) {
        std::string before = Log();
        if (c.record) {
            service->LogRecord(c.text);
        } else {
            service->LogLine(c.text);
        }
        EXPECT_EQ(Log().substr(before.size()), c.bytes) << c.text;
    }
}

TEST_F(FingerServiceTest, ALogThatCannotBeOpenedLosesOnlyThatWrite) {
    WriteFingerFile("[default]x");
    fs::create_directory(m_dir + "/Tolva.log");  // cannot be opened as a file
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    ASSERT_FALSE(m_boxes.empty());
    EXPECT_EQ(m_boxes[0].text, "**Error:Can't open Server Log file.(Tolva.log)");
    EXPECT_EQ(m_boxes[0].style, MB_ICONSTOP);
    service->LogLine("lost");
    fs::remove(m_dir + "/Tolva.log");
    service->LogLine("one");
    service->LogLine("two");  // the first write created the file, the second appends
    // The start record, the four start-up lines and "lost" are owned up to, once.
    EXPECT_EQ(Log(),
              "***6 records could not be written to Tolva.log and are lost\r\r\n"
              "one\r\r\ntwo\r\r\n");
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(m_boxes.size(), 1u) << "the open box was the word on the failure";
}

TEST_F(FingerServiceTest, AFailingLogIsReportedOnceAndItsLossOwnedUpToWhenItWorksAgain) {
    WriteFingerFile("[default]x");
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    const std::string box =
        "**Error:Can't write Server Log file.(Tolva.log): No space left on device. Records are "
        "lost until it can be written again.";
    std::size_t boxes = m_boxes.size();
    fs::rename(m_dir + "/Tolva.log", m_dir + "/Tolva.kept");
    fs::create_symlink("/dev/full", m_dir + "/Tolva.log");
    service->LogLine("a");
    service->LogRecord("b\n");
    // Shown from a handler of its own, once for the whole failure.
    EXPECT_EQ(m_boxes.size(), boxes);
    PumpFor(std::chrono::milliseconds(50));
    ASSERT_EQ(m_boxes.size(), boxes + 1);
    EXPECT_EQ(m_boxes.back().text, box);
    EXPECT_EQ(m_boxes.back().style, MB_ICONSTOP);

    fs::remove(m_dir + "/Tolva.log");
    service->LogLine("c");
    service->LogLine("d");
    EXPECT_EQ(Log(),
              "***2 records could not be written to Tolva.log and are lost\r\r\nc\r\r\nd\r\r\n");
    // Once it has worked again, the next failure is news again.
    fs::remove(m_dir + "/Tolva.log");
    fs::create_symlink("/dev/full", m_dir + "/Tolva.log");
    service->LogLine("e");
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(m_boxes.size(), boxes + 2);
    fs::remove(m_dir + "/Tolva.log");
    Stop();
    // The end records own up to the one before them.
    const std::string ends =
        "***1 record could not be written to Tolva.log and is lost\r\r\n"
        "***Tolva Total connections=0\r\r\n***Tolva (v3.00): **END Session ";
    EXPECT_EQ(Log().substr(0, ends.size()), ends);
}

TEST_F(FingerServiceTest, AHeldQueryIsAnsweredAndItsAnswerSentWhenANewConnectionComes) {
    WriteFingerFile("[default]\r\nx\r\n");
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    LoopbackPeer first(m_options.nListenPort);
    ASSERT_TRUE(first.Send("jo"));  // no line end yet
    PumpUntil([&] { return FingerServiceTestAccess::HeldQueryBytes(*service) == 2; });
    LoopbackPeer second(m_options.nListenPort);
    PumpUntil([&] { return service->GetConnectionCount() == 2; });
    std::vector<std::string> list = List(service);
    // Newest first: the second client, above the first one's query and its served answer.
    auto received = std::find(list.begin(), list.end(), "Msg Received: (jo)");
    ASSERT_NE(received, list.end());
    ASSERT_GE(received - list.begin(), 2);
    EXPECT_EQ(*(received - 1), std::string("Msg Sent: (\r\nx\r\n\r\n\x12)"));
    EXPECT_EQ(*(received - 2), "Tolva closed connection.");
    EXPECT_EQ(std::find(list.begin(), list.end(), "Error Sending>(*Writerror*)"), list.end());
    // It ended as a served session: no session was left to end, so no pause either.
    EXPECT_NE(
        Log().find("Msg Received: (jo)\r\r\nTolva closed connection.\r\r\nAccepted connection"),
        std::string::npos)
        << Log();
    EXPECT_EQ(m_slept, 0u);
    std::string got;
    EXPECT_TRUE(PumpUntil([&] {
        got += first.ReadAvailable();
        return got == std::string("\r\nx\r\n\r\n\x12\0", 9);
    })) << got;
}

TEST_F(FingerServiceTest, ReloadTakesTheNewTableAndKeepsTheOldOneOnAFatalStatus) {
    WriteFingerFile("[default]\r\nNobody.\r\n[joe]\r\nOut.\r\n");
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    auto reload = [&] {
        m_boxes.clear();
        (void)PostMessageA(service->m_hWnd, WM_COMMAND, ID_APP_RELOAD, 0);  // as SIGHUP does
        PumpUntil([&] { return Log().rfind("Finger.dat") != m_logSeen; });
        m_logSeen = Log().rfind("Finger.dat");
    };
    auto joe = [&] {
        const int before = service->GetConnectionCount();
        LoopbackPeer peer(m_options.nListenPort);
        EXPECT_TRUE(peer.Send("joe\r\n"));
        PumpUntil([&] {
            return service->GetConnectionCount() > before && service->GetClientSocket() == nullptr;
        });
        char reply[64] = {};
        ssize_t n = recv(peer.fd, reply, sizeof reply, MSG_WAITALL);
        return std::string(reply, n > 0 ? static_cast<std::size_t>(n) : 0);
    };
    m_logSeen = Log().rfind("Finger.dat");

    WriteFingerFile("[default]\r\nNobody.\r\n[joe]\r\nBack.\r\n[ann]\r\nHere.\r\n");
    reload();
    EXPECT_TRUE(m_boxes.empty());
    std::vector<std::string> list = List(service);
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[0], "File Status(finger.dat): NO ERRORS");
    EXPECT_EQ(list[1], "There are: 2 [USER] names in finger.dat file");
    EXPECT_EQ(list[2], std::string("***Finger.dat reloaded, Time: ") + kStamp);
    EXPECT_EQ(joe(), std::string("\r\nBack.\r\n\r\n\x12\0", 13));

    WriteFingerFile("[default]" + std::string(24600, 'x'));
    reload();
    ASSERT_EQ(BoxTexts().size(), 2u);  // the loader's warning for the long text, then ours
    EXPECT_EQ(m_boxes[1].text,
              "Error:Finger.dat File is too Big! Max file size allowed is (24576)bytes.\nDelete "
              "some text or make new Finger.dat\nSee Tolva.hlp\nFinger.dat not reloaded: the "
              "previous messages stay in service.");
    EXPECT_EQ(m_boxes[1].style, MB_ICONSTOP);
    list = List(service);
    EXPECT_EQ(list[0], "File Status(finger.dat): FINGER FILE TOO BIG");
    EXPECT_EQ(list[2],
              std::string("***Finger.dat not reloaded, previous messages kept, Time: ") + kStamp);
    EXPECT_EQ(joe(), std::string("\r\nBack.\r\n\r\n\x12\0", 13));  // still the table before
    EXPECT_TRUE(IsWindow(service->m_hWnd));
}

TEST_F(FingerServiceTest, AQueryThatComesWhileTheLoadersBoxIsOpenWaitsForTheWholeTable) {
    WriteFingerFile("[default]\r\nNobody.\r\n[joe]\r\nOut.\r\n");
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    // The default text is cut with a warning box while joe's section is still to be parsed.
    WriteFingerFile("[default]" + std::string(2100, 'x') + "[joe]\r\nBack.\r\n");
    std::unique_ptr<LoopbackPeer> peer;
    std::string duringBox = "<no box>";
    SetMessageBoxHook([&](const MessageBoxRecord&) {
        // The box's nested loop: a client is served meanwhile, but not from half a table.
        peer = std::make_unique<LoopbackPeer>(m_options.nListenPort);
        (void)peer->Send("joe\r\n");
        PumpUntil([&] { return FingerServiceTestAccess::HeldQueryBytes(*service) == 5; });
        PumpFor(std::chrono::milliseconds(100));
        duringBox = peer->ReadAvailable();
        return IDOK;
    });
    service->OnReloadFingerFile();
    SetMessageBoxHook([](const MessageBoxRecord&) { return IDOK; });
    EXPECT_EQ(duringBox, "");
    ASSERT_NE(peer, nullptr);
    PumpUntil([&] {
        return service->GetConnectionCount() == 1 && service->GetClientSocket() == nullptr;
    });
    char reply[64] = {};
    ASSERT_EQ(recv(peer->fd, reply, sizeof reply, MSG_WAITALL), 13);
    EXPECT_EQ(std::string(reply, 13), std::string("\r\nBack.\r\n\r\n\x12\0", 13));
}

TEST_F(FingerServiceTest, AResetClientsUnsentReplyIsToldInItsOwnSessionBeforeItsEnd) {
    WriteFingerFile("[default]\r\nx\r\n[joe]\r\nOut.\r\n");
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    // The query and the reset reach the server together; the next client is already waiting
    // when the first one is taken, so its accept ends the first session with the reply
    // still to be sent.
    LoopbackPeer first(m_options.nListenPort);
    ASSERT_TRUE(first.Send("joe\r\n"));
    first.Reset();
    LoopbackPeer second(m_options.nListenPort);
    PumpUntil([&] { return service->GetConnectionCount() == 2; });
    PumpFor(std::chrono::milliseconds(50));
    const std::string log = Log();
    const std::string firstEnds =
        "Msg Received: (joe  )\r\r\nError Sending>(*Writerror*)\r\r\n"
        "Finger client reset connection.\r\r\nAccepted connection";
    EXPECT_NE(log.find(firstEnds), std::string::npos) << log;
    // Nothing of the first session in the second one.
    std::size_t secondSession = log.rfind("Accepted connection");
    EXPECT_EQ(log.find("Error Sending", secondSession), std::string::npos) << log;
}

TEST_F(FingerServiceTest, AnIdleTimeoutBeforeTheConnectedNotificationLeavesTheSessionToBeCounted) {
    WriteFingerFile("[default]\r\nx\r\n");
    m_options.nIdleTimeout = 1;
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    LoopbackPeer peer(m_options.nListenPort);
    // Accepted now; its connected notification waits in the queue while the idle time runs
    // out, as after a stall of the whole program.
    service->SendMessage(WM_LISTEN_NOTIFY, SN_ACCEPT_READY, 0);
    ASSERT_NE(service->GetClientSocket(), nullptr);
    EXPECT_EQ(ElapseTimersForTest(1000), 1);
    EXPECT_TRUE(PumpUntil([&] { return service->GetConnectionCount() == 1; },
                          std::chrono::seconds(2), "the connection to be counted"));
    EXPECT_EQ(Log().find("***Idle for"), std::string::npos) << Log();
    // Connected, it has its whole idle time, and then it ends as idle.
    EXPECT_EQ(ElapseTimersForTest(1000), 1);
    EXPECT_NE(Log().find("***Idle for 1 seconds: Tolva closed connection."), std::string::npos)
        << Log();
    EXPECT_EQ(service->GetClientSocket(), nullptr);
}

TEST_F(FingerServiceTest, AnIdleTimeoutWithTheAnswerOnItsWayEndsTheSessionAsServed) {
    WriteFingerFile("[default]\r\nx\r\n[joe]\r\nOut.\r\n");
    m_options.nIdleTimeout = 1;
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    LoopbackPeer peer(m_options.nListenPort);
    PumpUntil([&] { return service->GetConnectionCount() == 1; });
    ASSERT_TRUE(peer.Send("joe\r\n"));
    // Step by step, as the loop would: the query is read and answered, the answer goes out,
    // and the idle time runs out before the SN_SENT on its way is handled, as after a stall
    // of the whole program.
    auto* socket = const_cast<CSocketWnd*>(service->GetClientSocket());
    int read = 0;
    for (int i = 0; i < 1000 && read == 0; ++i) {
        read = socket->OnRead();  // nothing else runs meanwhile
        usleep(1000);
    }
    ASSERT_EQ(read, 1);
    service->SendMessage(WM_CLIENT_NOTIFY, SN_RECEIVED, 1);
    ASSERT_EQ(socket->OnWrite(), 0);
    EXPECT_EQ(ElapseTimersForTest(1000), 1);
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(service->GetClientSocket(), nullptr);
    EXPECT_NE(Log().find("Msg Received: (joe  )\r\r\nTolva closed connection.\r\r\n"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Log().find("***Idle for"), std::string::npos) << Log();
    char reply[64] = {};
    ASSERT_EQ(recv(peer.fd, reply, sizeof reply, MSG_WAITALL), 12);
    EXPECT_EQ(std::string(reply, 12), std::string("\r\nOut.\r\n\r\n\x12\0", 12));
}

TEST_F(FingerServiceTest, AnIdleEndOfAResetClientTellsItsUnsentReplyInItsOwnSession) {
    WriteFingerFile("[default]\r\nx\r\n[joe]\r\nOut.\r\n");
    m_options.nIdleTimeout = 1;
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    LoopbackPeer first(m_options.nListenPort);
    PumpUntil([&] { return service->GetConnectionCount() == 1; });
    ASSERT_TRUE(first.Send("joe\r\n"));
    auto* socket = const_cast<CSocketWnd*>(service->GetClientSocket());
    int read = 0;
    for (int i = 0; i < 1000 && read == 0; ++i) {
        read = socket->OnRead();  // nothing else runs meanwhile
        usleep(1000);
    }
    ASSERT_EQ(read, 1);
    first.Reset();
    usleep(10000);
    // The answer is queued for a client that has gone, the idle time runs out, and the next
    // client's accept comes before the failure of that answer does.
    service->SendMessage(WM_CLIENT_NOTIFY, SN_RECEIVED, 1);
    LoopbackPeer second(m_options.nListenPort);
    EXPECT_EQ(ElapseTimersForTest(1000), 1);
    service->SendMessage(WM_LISTEN_NOTIFY, SN_ACCEPT_READY, 0);
    PumpUntil([&] { return service->GetConnectionCount() == 2; });
    PumpFor(std::chrono::milliseconds(50));
    const std::string log = Log();
    EXPECT_NE(log.find("Msg Received: (joe  )\r\r\nError Sending>(*Writerror*)\r\r\n***Idle for 1 "
                       "seconds: Tolva closed connection.\r\r\nAccepted connection"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Error Sending", log.rfind("Accepted connection")), std::string::npos)
        << log;
}

TEST_F(FingerServiceTest, AQueryIsAnsweredOnceItsLastBlockIsReadAndItsLinesAreCutWhereTheyFit) {
    // Replies of 62, 63 and 64 characters (their CR, LF and 0x12 counted): the sent line has
    // room for 63 after its parenthesis, and its closing one only after a reply of 62.
    const std::string text62 = "\r\n" + std::string(55, 'a') + "\r\n";
    const std::string text63 = "\r\n" + std::string(56, 'b') + "\r\n";
    const std::string text64 = "\r\n" + std::string(57, 'c') + "\r\n";
    const std::string joe = "\r\nOut today.\r\n";
    WriteFingerFile("[default]\r\nNobody.\r\n[r62]" + text62 + "[r63]" + text63 + "[r64]" + text64 +
                    "[joe]" + joe);
    const auto reply = [](const std::string& text) { return text + "\r\n\x12"; };
    const std::string joeTail = "joe   " + std::string(506, 'x');  // three spaces end a name
    struct Case {
        std::string query;     // sent in one piece
        std::string received;  // the query line
        std::string sent;      // the sent line; empty: the answer could not be queued
        std::string bytes;     // what the client gets
        bool failQueue = false;
    } cases[] = {
        {"r62\r\n", "Msg Received: (r62\r\n)", "Msg Sent: (" + reply(text62) + ")",
         reply(text62) + '\0'},
        {"r63\r\n", "Msg Received: (r63\r\n)", "Msg Sent: (" + reply(text63), reply(text63) + '\0'},
        {"r64\r\n", "Msg Received: (r64\r\n)", "Msg Sent: (" + reply(text64).substr(0, 63),
         reply(text64) + '\0'},
        // Whole without a line end: 512 bytes, or a zero byte (the query ends before it).
        {joeTail, "Msg Received: (" + joeTail + ")", "Msg Sent: (" + reply(joe) + ")",
         reply(joe) + '\0'},
        {std::string("joe\0ann", 7), "Msg Received: (joe)", "Msg Sent: (" + reply(joe) + ")",
         reply(joe) + '\0'},
        // The prefix and the reply's first 9 bytes, in the list and in the log.
        {"joe\r\n", "Msg Received: (joe\r\n)", "", "", true},
    };
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    int connections = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.received);
        LoopbackPeer peer(m_options.nListenPort);
        ++connections;
        ASSERT_TRUE(PumpUntil([&] { return service->GetConnectionCount() == connections; }));
        ASSERT_TRUE(peer.Send(c.query));
        // Block by block, with no timer let run: the query must be complete by itself.
        const auto answered = [&] {
            std::vector<std::string> list = List(service);
            return std::find(list.begin(), list.end(), c.received) != list.end();
        };
        for (int i = 0;
             i < 8 && !answered() &&
             FingerServiceTestAccess::HeldQueryBytes(*service) < static_cast<int>(c.query.size());
             ++i) {
            DeliverBlock(service, c.failQueue);
            ASSERT_FALSE(HasFatalFailure());
        }
        EXPECT_TRUE(answered()) << "not answered once it was whole";
        if (c.failQueue) {
            const std::string line = "***ERROR Sending finger data. (\r\nOut tod";
            ASSERT_GE(List(service).size(), 2u);
            EXPECT_EQ(List(service)[0], line);
            EXPECT_EQ(List(service)[1], c.received);
            EXPECT_NE(Log().find("Msg Received: (joe  )\r\r\n***ERROR Sending finger data. "
                                 "(\r\r\nOut tod\r\r\n"),
                      std::string::npos)
                << Log();
            PumpFor(std::chrono::milliseconds(50));
            EXPECT_EQ(peer.ReadAvailable(), "");
            continue;
        }
        ASSERT_TRUE(PumpUntil([&] { return service->GetClientSocket() == nullptr; }))
            << ::testing::PrintToString(List(service));
        std::vector<std::string> list = List(service);
        ASSERT_GE(list.size(), 3u);
        EXPECT_EQ(list[0], "Tolva closed connection.");
        EXPECT_EQ(list[1], c.sent);
        EXPECT_EQ(list[2], c.received);
        EXPECT_EQ(ReadToEnd(peer), c.bytes);
    }
}

TEST_F(FingerServiceTest, DataArrivingStartsTheIdleTimeAgain) {
    WriteFingerFile("[default]\r\nNobody.\r\n[joe]\r\nOut today.\r\n");
    m_options.nIdleTimeout = 60;
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    LoopbackPeer peer(m_options.nListenPort);
    ASSERT_TRUE(PumpUntil([&] { return service->GetConnectionCount() == 1; }));
    EXPECT_EQ(ElapseTimersForTest(59500), 0);  // half a second of its idle time left
    ASSERT_TRUE(peer.Send("jo"));
    ASSERT_TRUE(PumpUntil([&] { return FingerServiceTestAccess::HeldQueryBytes(*service) == 2; }));
    // 0.8 s on: a whole idle time and the query's second of silence are still ahead.
    EXPECT_EQ(ElapseTimersForTest(800), 0) << "a timer ran out: " << List(service)[0];
    ASSERT_TRUE(peer.Send("e\r\n"));
    ASSERT_TRUE(PumpUntil([&] { return service->GetClientSocket() == nullptr; }));
    std::vector<std::string> list = List(service);
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[2], "Msg Received: (joe\r\n)");
    EXPECT_EQ(list[0], "Tolva closed connection.");
    EXPECT_EQ(ReadToEnd(peer), std::string("\r\nOut today.\r\n\r\n\x12\0", 18));
}

TEST_F(FingerServiceTest, ANewConnectionEndsTheSessionBeforeItAfterHalfASecond) {
    WriteFingerFile("[default]\r\nNobody.\r\n");
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    LoopbackPeer first(m_options.nListenPort);
    ASSERT_TRUE(PumpUntil([&] { return service->GetConnectionCount() == 1; }));
    EXPECT_EQ(m_slept, 0u);
    LoopbackPeer second(m_options.nListenPort);  // while the first one is silent
    ASSERT_TRUE(PumpUntil([&] { return service->GetConnectionCount() == 2; }));
    EXPECT_EQ(m_slept, 500u);
    EXPECT_NE(Log().find("***New connection: previous finger session ended\r\r\nAccepted "
                         "connection, Time: "),
              std::string::npos)
        << Log();
    EXPECT_EQ(ReadToEnd(first), "");  // closed without a reply
}

TEST_F(FingerServiceTest, MoreThanSixOpenNoticesSwitchLookupsToTheListOnly) {
    WriteFingerFile("[default]\r\nNobody.\r\n");
    // Both places that look: a reply gone out, and a new connection while a client socket
    // is still there.
    struct Case {
        int notices;
        bool byReply;
        int mode;  // afterwards
    } cases[] = {{6, true, 2}, {7, true, 1}, {6, false, 2}, {7, false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.notices) +
                     (c.byReply ? " notices, a reply" : " notices, a connection"));
        m_settings.m_nLookupMode = 0;  // no lookup of the first client: its notice would count too
        CFingerService* service = Start();
        ASSERT_NE(service, nullptr);
        LoopbackPeer first(m_options.nListenPort);
        ASSERT_TRUE(PumpUntil([&] { return service->GetConnectionCount() == 1; }));
        m_settings.m_nLookupMode = 2;
        m_settings.m_nOpenNotices = c.notices;
        if (c.byReply) {
            ASSERT_TRUE(first.Send("x\r\n"));
            ASSERT_TRUE(PumpUntil([&] { return service->GetClientSocket() == nullptr; }));
        } else {
            LoopbackPeer second(m_options.nListenPort);
            ASSERT_TRUE(PumpUntil([&] { return service->GetConnectionCount() == 2; }));
        }
        EXPECT_EQ(m_settings.m_nLookupMode, c.mode);
        Stop();
        m_settings.m_nLookupMode = 0;
        m_settings.m_nOpenNotices = 0;
    }
}

TEST_F(FingerServiceTest, AClientThatResetsBeforeItIsSeenIsCountedAndShownWithItsAddress) {
    WriteFingerFile("[default]\r\nNobody.\r\n");
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    LoopbackPeer peer(m_options.nListenPort);
    const int port = peer.LocalPort();
    // Accepted now; the reset comes before its connected notification is handled, and the
    // connection has no peer any more: the address accept gave is the one shown.
    service->SendMessage(WM_LISTEN_NOTIFY, SN_ACCEPT_READY, 0);
    ASSERT_NE(service->GetClientSocket(), nullptr);
    peer.Reset();
    usleep(20000);
    ASSERT_TRUE(PumpUntil([&] { return service->GetConnectionCount() == 1; }));
    const std::string connected =
        "Connected to finger client:  IP [127.0.0.1],  port [" + std::to_string(port) + "]";
    std::vector<std::string> list = List(service);
    auto line = std::find(list.begin(), list.end(), connected);
    ASSERT_NE(line, list.end());
    ASSERT_NE(line + 1, list.end());
    EXPECT_EQ(*(line + 1), std::string("Accepted connection, Time: ") + kStamp);
    EXPECT_EQ(m_display.count, 1);
    EXPECT_NE(Log().find(std::string("Accepted connection, Time: Sat Jan 02 09:05:00 1999\r\n") +
                         connected + "\r\r\n"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Log().find("***Error getting finger client name."), std::string::npos) << Log();
}

TEST_F(FingerServiceTest,
       ManySessionsCloseAnIdleSessionAfterSixtySecondsUnlessTheUserSaysOtherwise) {
    WriteFingerFile("[default]\r\nx\r\n");
    struct Case {
        int sessions, idleTimeout;
        const char* line;  // null: the silent client keeps its session
    } cases[] = {
        {2, 0, "***Idle for 60 seconds: Tolva closed connection."},
        {2, 5, "***Idle for 5 seconds: Tolva closed connection."},
        {1, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sessions);
        m_options.nSessions = c.sessions;
        m_options.nIdleTimeout = c.idleTimeout;
        CFingerService* service = Start();
        ASSERT_NE(service, nullptr);
        LoopbackPeer peer(m_options.nListenPort);
        ASSERT_TRUE(PumpUntil([&] { return service->GetConnectionCount() == 1; }));
        const UINT seconds = c.idleTimeout > 0 ? static_cast<UINT>(c.idleTimeout) : 60u;
        EXPECT_EQ(ElapseTimersForTest(seconds * 1000 - 1), 0);
        EXPECT_EQ(ElapseTimersForTest(1), c.line != nullptr ? 1 : 0);
        PumpFor(std::chrono::milliseconds(20));
        EXPECT_EQ(service->GetClientSocket() == nullptr, c.line != nullptr);
        if (c.line != nullptr) {
            EXPECT_NE(Log().find(std::string(c.line) + "\r\r\n"), std::string::npos) << Log();
        }
        EXPECT_EQ(Log().find("***Idle for", c.line != nullptr ? Log().find(c.line) + 1 : 0),
                  std::string::npos);
        Stop();
        fs::remove(m_dir + "/Tolva.log");
    }
}

// The list is emptied when the 50th connection is counted: the groups of the sessions that end
// after that moment stay in it, whenever the 50th session's own group comes.
TEST_F(FingerServiceTest, ManySessionsEmptyTheListWhenTheFiftiethConnectionIsCounted) {
    WriteFingerFile("[default]\r\nx\r\n");
    m_options.nSessions = 64;
    CFingerService* service = Start();
    ASSERT_NE(service, nullptr);
    const auto connected = [](const LoopbackPeer& peer) {
        return "Connected to finger client:  IP [127.0.0.1],  port [" +
               std::to_string(peer.LocalPort()) + "]";
    };
    const auto serve = [&](int nth) -> std::string {
        LoopbackPeer peer(m_options.nListenPort);
        EXPECT_TRUE(peer.Send("x\r\n"));
        EXPECT_TRUE(PumpUntil([&] {
            return service->GetConnectionCount() == nth && service->OpenSessions() <= 1 &&
                   m_display.lines.front() == "Tolva closed connection.";
        }));
        return connected(peer);
    };
    for (int i = 1; i <= 49; ++i) {
        (void)serve(i);
    }
    LoopbackPeer fiftieth(m_options.nListenPort);  // held open: its group comes when it ends
    ASSERT_TRUE(PumpUntil([&] { return service->GetConnectionCount() == 50; }));
    std::vector<std::string> after;  // #51 to #55, in the order they were shown
    for (int i = 51; i <= 55; ++i) {
        after.push_back(serve(i));
    }
    ASSERT_TRUE(fiftieth.Send("x\r\n"));
    ASSERT_TRUE(PumpUntil([&] { return service->OpenSessions() == 0; }));
    after.push_back(connected(fiftieth));

    // Six whole groups of six lines, #50's on top, then #55 down to #51.
    const std::vector<std::string> list = List(service);
    std::vector<std::string> shown;
    for (const std::string& line : list) {
        if (line.rfind("Connected to finger client:", 0) == 0) {
            shown.insert(shown.begin(), line);
        }
    }
    EXPECT_EQ(shown, after) << ::testing::PrintToString(list);
    EXPECT_EQ(list.size(), 36u) << ::testing::PrintToString(list);
    EXPECT_EQ(m_display.count, 55);
}
