// The program under a service manager: a real notification socket stands in for systemd's
// (NOTIFY_SOCKET), and the exit status is what the manager would act on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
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
    // Fills the socket's queue as a manager that has stopped reading would leave it; false
    // when the system took every datagram offered.
    bool Fill() const {
        int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        socklen_t length = sizeof address;
        (void)getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        bool full = false;
        for (int i = 0; i < 100000 && !full; ++i) {
            full = sendto(sender, "X=1", 3, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address),
                          length) < 0 &&
                   (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        close(sender);
        return full;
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

// A manager that no longer reads its socket is not waited for: the notification is dropped,
// the server serves, and SIGTERM ends it with its end records.
TEST(ServiceManager, AManagerWhoseQueueIsFullIsNotWaitedFor) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound);
    if (!manager.Fill()) {
        GTEST_SKIP() << "this system's datagram sockets took 100000 datagrams unread";
    }
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    ASSERT_TRUE(server.Start()) << server.Stderr();
    EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), FingerReply("\r\nOut today.\r\n"));
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const std::string log = server.ReadFile("Tolva.log");
    EXPECT_NE(log.find("***Tolva Total connections=1\r\r\n***Tolva (v3.00): **END Session "),
              std::string::npos)
        << log;
}

// Under the journal (JOURNAL_STREAM naming the stream's device and inode, as systemd sets
// it) errors and warnings carry the priority prefix journald reads; every other line, and
// every line of a stream the variable does not name, is written as it is.
TEST(ServiceManager, UnderTheJournalErrorsAndWarningsCarryTheirPriority) {
    PortHolder holder;  // another program on the port
    ASSERT_GT(holder.port, 0);
    const std::string port = std::to_string(holder.port);
    const std::string failed =
        "ERROR: Socket intialize failed on port " + port + " (#" + port + " in use?)\n";
    const std::string cut = "*FINGER-MSG Warning: USER: [joe]  Finger Msg size is too big!";
    for (int journal : {1, 2}) {
        SCOPED_TRACE(journal == 1 ? "standard output" : "standard error");
        ServerProcess server;
        server.WriteFile("Finger.dat",
                         "[default]\r\nNobody here.\r\n[joe]\r\n" + std::string(2100, 'x'));
        server.SetChildSetup([journal] {
            struct stat st {};
            (void)fstat(journal, &st);
            const std::string stream = std::to_string(static_cast<unsigned long long>(st.st_dev)) +
                                       ":" +
                                       std::to_string(static_cast<unsigned long long>(st.st_ino));
            setenv("JOURNAL_STREAM", stream.c_str(), 1);
        });
        EXPECT_FALSE(server.Start({"--port", port}));
        EXPECT_EQ(server.Wait(), 75);
        // Each line as it is expected, by the stream it goes to: in the journal with its
        // prefix, elsewhere as it is.
        const std::string error = "<3>";
        const std::string warning = "<4>";
        struct Expected {
            int stream;
            std::string priority;  // in the journal
            std::string line;      // without its prefix
        } expected[] = {
            {1, error, failed},
            {1, "", "WinSock Initialized\n"},
            {1, "", "File Status(finger.dat): NO ERRORS\n"},
            {2, error, "Tolva: " + failed},
            {2, warning, "Tolva: " + cut},
        };
        for (const auto& e : expected) {
            const std::string text = e.stream == 1 ? server.Stdout() : server.Stderr();
            const std::string prefix = e.stream == journal ? e.priority : "";
            EXPECT_EQ(CountOf("\n" + text, "\n" + prefix + e.line), 1u) << text;
        }
        // In the journal alone, the system's reason for the failed bind, beside the line.
        const std::string reason =
            error + "tolva: cannot listen on 0.0.0.0 port " + port + ": Address already in use\n";
        EXPECT_EQ(CountOf(server.Stdout(), failed + reason), journal == 1 ? 1u : 0u)
            << server.Stdout();
        // Nothing else is marked: the service's other lines are information, and a stream
        // that is not the journal's has no prefix at all. (The toolkit's own warnings are
        // warnings too.)
        EXPECT_EQ(CountOf("\n" + server.Stdout(), "\n<"), journal == 1 ? 2u : 0u)
            << server.Stdout();
        EXPECT_EQ(CountOf("\n" + server.Stderr(), "\n<") -
                      CountOf("\n" + server.Stderr(), "\n<4>QStandardPaths"),
                  journal == 2 ? 2u : 0u)
            << server.Stderr();
    }
}

namespace {

// JOURNAL_STREAM naming the program's standard output, as systemd sets it for a unit whose
// output goes to the journal.
void StdoutIsTheJournal() {
    struct stat st {};
    (void)fstat(1, &st);
    const std::string stream = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                               std::to_string(static_cast<unsigned long long>(st.st_ino));
    setenv("JOURNAL_STREAM", stream.c_str(), 1);
}

}  // namespace

// Under the journal every line is an entry worth keeping: the first names the command line
// in force, a time stamp's line end is the entry's own (no literal \n), the list's blank
// separators are none, and a connection's own lines stay in Tolva.log alone, which the
// journal could not keep at the rate they come; the start-up and every reload are there.
TEST(ServiceManager, UnderTheJournalTheLinesAreTheServicesLifeNotItsConnections) {
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    server.SetChildSetup(StdoutIsTheJournal);
    ASSERT_TRUE(server.Start({"--sessions", "4"})) << server.Stderr();
    const std::string port = std::to_string(server.Port());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), FingerReply("\r\nOut today.\r\n"));
    }
    server.Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return CountOf(server.Stdout(), "***Finger.dat reloaded") == 1; }));
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const std::string out = server.Stdout();
    EXPECT_TRUE(
        MatchesLogLayout(out, "tolva 3.0.0 on port @N, address 0.0.0.0, with " +
                                  ProgramUnderTest().HeadlessWords() + "--port " + port +
                                  " --sessions 4\n"
                                  "There are: 1 [USER] names in finger.dat file\n"
                                  "File Status(finger.dat): NO ERRORS\n"
                                  "WinSock Initialized\n"
                                  "Current (Start Up) Time is: @T\n"
                                  "***  Tolva (v3.00) - Finger Server Started on port #@N  ***\n"
                                  "***Finger.dat reloaded, Time: @T\n"
                                  "There are: 1 [USER] names in finger.dat file\n"
                                  "File Status(finger.dat): NO ERRORS\n"))
        << out;
    EXPECT_EQ(CountOf(server.ReadFile("Tolva.log"), "Accepted connection, Time: "), 3u);
}
