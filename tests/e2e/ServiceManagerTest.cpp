// The program under a service manager: a real notification socket stands in for systemd's
// (NOTIFY_SOCKET), and the exit status is what the manager would act on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ServerProcess.h"

namespace {

const std::string kFingerDat = "[default]\r\nNobody here.\r\n[joe]\r\nOut today.\r\n";

// An abstract-namespace datagram socket named in NOTIFY_SOCKET for the programs started while
// it lives; they inherit the variable.
class NotifySocket {
  public:
    NotifySocket() {
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        std::string name = "@tolva-e2e-notify-" + std::to_string(getpid());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data() + 1, name.size() - 1);
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        bound = bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
        setenv("NOTIFY_SOCKET", name.c_str(), 1);
    }
    ~NotifySocket() {
        unsetenv("NOTIFY_SOCKET");
        close(m_fd);
    }
    // Every datagram that arrives within the wait, in order.
    std::vector<std::string> Messages(int waitMs = 200) const {
        std::vector<std::string> messages;
        timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
        (void)setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buf[512];
        ssize_t n;
        while ((n = recv(m_fd, buf, sizeof buf, 0)) >= 0) {
            messages.emplace_back(buf, static_cast<std::size_t>(n));
        }
        return messages;
    }
    bool bound = false;

  private:
    int m_fd = -1;
};

const char kEndRecords[] = "***Tolva Total connections=0\r\r\n***Tolva (v3.00): **END Session ";

}  // namespace

TEST(ServiceManager, ReadyIsToldOnceTheServerListens) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound);
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    ASSERT_TRUE(server.Start()) << server.Stderr();
    std::vector<std::string> messages = manager.Messages(2000);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "READY=1\nSTATUS=Serving on port " + std::to_string(server.Port()) +
                               "; Finger.dat: NO ERRORS");
    // Ready means served: the first query after it is answered.
    EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), FingerReply("\r\nOut today.\r\n"));
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_TRUE(manager.Messages().empty());
}

TEST(ServiceManager, HeadlessServerThatCannotListenEndsAfterItsEndRecords) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound);
    PortHolder holder;  // another program on the port
    ASSERT_GT(holder.port, 0);
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    const std::string port = std::to_string(holder.port);
    EXPECT_FALSE(server.Start({"--port", port}));
    EXPECT_EQ(server.Wait(), 75);
    const std::string failed =
        "ERROR: Socket intialize failed on port " + port + " (#" + port + " in use?)";
    EXPECT_NE(server.Stdout().find(failed), std::string::npos) << server.Stdout();
    EXPECT_NE(server.Stderr().find("Tolva: " + failed), std::string::npos) << server.Stderr();
    std::string log = server.ReadFile("Tolva.log");
    std::size_t end = log.find(kEndRecords);
    ASSERT_NE(end, std::string::npos) << log;
    EXPECT_NE(log.rfind("Current (Start Up) Time is: ", end), std::string::npos) << log;
    EXPECT_EQ(log.find("Started on port"), std::string::npos) << log;
    // The run's record says why it did not serve, in the list line's words.
    EXPECT_NE(log.rfind(failed + "\r\r\n" + kEndRecords, end), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    std::vector<std::string> messages = manager.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0],
              "STATUS=Not serving: cannot listen on port " + port + "; Finger.dat: NO ERRORS");
}

TEST(ServiceManager, WithoutAManagerAServerThatCannotListenStillEnds) {
    unsetenv("NOTIFY_SOCKET");
    PortHolder holder;
    ASSERT_GT(holder.port, 0);
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    EXPECT_FALSE(server.Start({"--port", std::to_string(holder.port)}));
    EXPECT_EQ(server.Wait(), 75);
    EXPECT_NE(server.ReadFile("Tolva.log").find(kEndRecords), std::string::npos);
}

TEST(ServiceManager, AFatalTableIsToldBeforeTheExitWithOne) {
    struct Case {
        std::string content;
        const char* status;
    } cases[] = {
        {"[default]x[a]x[b]x[c]x[d]x[e]x[f]x[g]x[h]x[i]x[j]x[k]x[l]x",
         "OVER MAX ERROR(TOO MANY NAMES IN DATA FILE)"},
        {"[default]" + std::string(24600, 'x'), "FINGER FILE TOO BIG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        NotifySocket manager;
        ASSERT_TRUE(manager.bound);
        ServerProcess server;
        server.WriteFile("Finger.dat", c.content);
        EXPECT_FALSE(server.Start());
        EXPECT_EQ(server.Wait(), 1);
        std::vector<std::string> messages = manager.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], std::string("STATUS=Ended with status 1; Finger.dat: ") + c.status);
    }
}

namespace {

// RELOADING=1 with its stamp, then the status and READY=1.
void ExpectReloadMessages(const std::vector<std::string>& messages, const std::string& status) {
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("RELOADING=1\nMONOTONIC_USEC=", 0), 0u) << messages[0];
    EXPECT_GT(messages[0].size(), std::string("RELOADING=1\nMONOTONIC_USEC=").size());
    EXPECT_EQ(messages[1], "READY=1\nSTATUS=" + status);
}

const std::string kTooManyNames = "[default]x[a]x[b]x[c]x[d]x[e]x[f]x[g]x[h]x[i]x[j]x[k]x[l]x";

}  // namespace

TEST(ServiceManager, EveryReloadIsToldWithTheStatusItLeaves) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound);
    ServerProcess server;
    server.WriteFile("Finger.dat", "Nothing yet.\r\n");  // served, though nothing is in it
    ASSERT_TRUE(server.Start()) << server.Stderr();
    const std::string serving = "Serving on port " + std::to_string(server.Port());
    ASSERT_EQ(manager.Messages(2000).size(), 1u);
    struct Case {
        std::string content;
        std::string status;
    } cases[] = {
        {kFingerDat, serving + "; Finger.dat: NO ERRORS"},
        {kTooManyNames, serving + "; Finger.dat not reloaded, previous messages kept: OVER MAX "
                                  "ERROR(TOO MANY NAMES IN DATA FILE)"},
        {"[default]x[joe", serving + "; Finger.dat: BRACKET ERROR( Odd # of: [ ]  )"},
        {"", serving + "; Finger.dat not reloaded, previous messages kept: ***ERROR: CAN NOT "
                       "READ Finger.dat FILE"},
    };
    std::size_t reloads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server.WriteFile("Finger.dat", c.content);
        server.Signal(SIGHUP);
        ASSERT_TRUE(
            WaitUntil([&] { return CountOf(server.Stdout(), "***Finger.dat ") > reloads; }));
        ++reloads;
        ExpectReloadMessages(manager.Messages(1000), c.status);
    }
    EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// Under socket activation a fatal Finger.dat does not end the program, which systemd would
// start again at the next connection: it keeps the socket, says why it does not serve,
// closes connections unanswered, and serves once a connection or a reload finds it mended.
TEST(ServiceManager, SocketActivatedAFatalFileHoldsTheSocketUntilItIsMended) {
    if (access("/usr/bin/systemd-socket-activate", X_OK) != 0) {
        GTEST_SKIP() << "systemd-socket-activate is not installed (package systemd)";
    }
    NotifySocket manager;
    ASSERT_TRUE(manager.bound);
    ServerProcess server;
    server.WriteFile("Finger.dat", kTooManyNames);
    ASSERT_TRUE(server.StartActivated("127.0.0.1", FreePort())) << server.Stderr();
    const std::string held = "READY=1\nSTATUS=Not serving until Finger.dat is mended; Finger.dat";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), "");  // closed unanswered
    }
    ASSERT_TRUE(WaitUntil([&] {
        return CountOf(server.Stdout(), "***Finger.dat not reloaded, still not serving") == 3;
    })) << server.Stdout();
    EXPECT_TRUE(server.Running());
    const std::string out = server.Stdout();
    EXPECT_NE(out.find("File Status(finger.dat): OVER MAX ERROR(TOO MANY NAMES IN DATA FILE)\n"
                       "***Not serving until Finger.dat is mended: each connection is closed "
                       "unanswered and reads it again, as a reload does\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Started on port"), std::string::npos) << out;
    EXPECT_EQ(CountOf(out, "Accepted connection"), 0u);
    EXPECT_NE(server.Stderr().find("Tolva: Error: Over MAX [user] names in Finger.dat File.\\n "
                                   "(11 names + default allowed)\\n Delete some users or make "
                                   "new Finger.dat\\nSee Tolva.hlp\\nFinger.dat not reloaded: "
                                   "nothing is served until it is mended.\n"),
              std::string::npos)
        << server.Stderr();
    std::vector<std::string> messages = manager.Messages();
    ASSERT_GE(messages.size(), 1u);
    EXPECT_EQ(messages[0], held + ": OVER MAX ERROR(TOO MANY NAMES IN DATA FILE)");
    EXPECT_EQ(messages.back(), held + " not reloaded: OVER MAX ERROR(TOO MANY NAMES IN DATA FILE)");
    // Mended: the next connection is served, and so is every one after it.
    server.WriteFile("Finger.dat", kFingerDat);
    EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), FingerReply("\r\nOut today.\r\n"));
    EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), FingerReply("\r\nOut today.\r\n"));
    messages = manager.Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.back(), "READY=1\nSTATUS=Serving on port " + std::to_string(server.Port()) +
                                   "; Finger.dat: NO ERRORS");
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const std::string log = server.ReadFile("Tolva.log");
    EXPECT_TRUE(MatchesLogLayout(log.substr(log.find("***Finger.dat reloaded")),
                                 "***Finger.dat reloaded, Time: @T\r\n"
                                 "There are: 1 [USER] names in finger.dat file\r\r\n"
                                 "File Status(finger.dat): NO ERRORS\r\r\n"
                                 "***  Tolva (v3.00) - Finger Server Started on port #@N  ***\r\r\n"
                                 "Accepted connection, Time: @T\r\n"
                                 "Connected to finger client:  IP [127.0.0.1],  port [@N]\r\r\n"
                                 "Msg Received: (joe  )\r\r\n"
                                 "Tolva closed connection.\r\r\n"
                                 "Accepted connection, Time: @T\r\n"
                                 "Connected to finger client:  IP [127.0.0.1],  port [@N]\r\r\n"
                                 "Msg Received: (joe  )\r\r\n"
                                 "Tolva closed connection.\r\r\n"
                                 "***Tolva Total connections=2\r\r\n"
                                 "***Tolva (v3.00): **END Session @T\r\n"))
        << log;
}
