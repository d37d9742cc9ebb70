// The server as the public internet meets it: clients that reset before they are seen,
// addresses that try to hold every session, queries that trickle, a descriptor limit below
// what the sessions need, name servers that never answer, reloads while a file is written.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SampleTable.h"
#include "ServerProcess.h"
#include "SilentResolver.h"

using namespace std::chrono_literals;

namespace {

bool Send(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Still connected, with nothing from the server: a session that holds it, or a connection
// waiting in the queue.
bool StillOpen(int fd) {
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
}

// Ended by the server without a byte (closed, or reset with the byte sent unread).
bool EndedUnanswered(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) {
        return false;
    }
    char c;
    const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Sends a byte to each connection every half second (never a line end) until stopped.
class Drip {
  public:
    explicit Drip(std::vector<int> fds) : m_fds(std::move(fds)) {
        m_thread = std::thread([this] {
            while (!m_stop) {
                for (int fd : m_fds) {
                    (void)!send(fd, "x", 1, MSG_NOSIGNAL);  // one the server closed fails
                }
                for (int i = 0; i < 50 && !m_stop; ++i) {
                    std::this_thread::sleep_for(10ms);
                }
            }
        });
    }
    ~Drip() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

  private:
    std::vector<int> m_fds;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace

// One address opens four connections that each send a byte every half second, keeping their
// sessions out of the idle time: with its share at two, two of them are closed at once, the
// address is named in the summary, and another address is served while the two go on
// dripping (before the share, the four held all four sessions for as long as they dripped).
TEST(PublicServer, DrippingConnectionsOfOneAddressHoldNoMoreThanItsShare) {
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    ASSERT_TRUE(server.Start({"--sessions", "4", "--idle-timeout", "2", "--per-source-rate", "10",
                              "--per-source-sessions", "2"}))
        << server.Stderr();
    std::vector<int> drippers;
    for (int i = 0; i < 4; ++i) {
        drippers.push_back(ConnectFrom("127.0.0.2", server.Port()));
        ASSERT_GE(drippers.back(), 0);
    }
    Drip drip(drippers);
    EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe);  // from 127.0.0.1
    int open = 0;
    for (int fd : drippers) {
        open += StillOpen(fd) ? 1 : 0;
    }
    EXPECT_EQ(open, 2) << "connections of 127.0.0.2 still open when 127.0.0.1 was served";
    int refused = 0;
    for (int fd : drippers) {
        refused += !StillOpen(fd) && EndedUnanswered(fd) ? 1 : 0;
    }
    EXPECT_EQ(refused, 2);
    const std::string summary =
        "***Per-source sessions (2 each): refused 2 connections from 127.0.0.2\n";
    EXPECT_TRUE(server.WaitForOutput(summary)) << server.Stdout();
    drip.Stop();
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
    for (int fd : drippers) {
        close(fd);
    }
    const std::string log = server.ReadFile("Tolva.log");
    EXPECT_EQ(CountOf(log,
                      "***Per-source sessions (2 each): refused 2 connections from "
                      "127.0.0.2\r\r\n"),
              1u)
        << log;
    EXPECT_EQ(CountOf(log, "Connected to finger client:  IP [127.0.0.2]"), 2u) << log;
}

// With many sessions a query must be whole within ten seconds of the accept: one that
// trickles in a byte at a time, never a line end and never a second of silence, is answered
// as it stands then, with the lines of a query that a second of silence completes.
TEST(PublicServer, AQueryThatTricklesInIsAnsweredAsItStandsTenSecondsAfterTheAccept) {
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    ASSERT_TRUE(server.Start({"--sessions", "4"})) << server.Stderr();
    int fd = ConnectTo(server.Port());
    ASSERT_GE(fd, 0);
    bool dripping = true;
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (int sent = 0; dripping && std::chrono::steady_clock::now() < until; ++sent) {
        ASSERT_TRUE(Send(fd, sent == 0 ? "j" : "o"));
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 500) == 1) {
            dripping = false;  // the server spoke while the query was still coming
        }
    }
    ASSERT_FALSE(dripping) << "no answer while the query trickled in";
    const std::string got = ReadAll(fd);
    close(fd);
    EXPECT_EQ(got, FingerReply("\r\nNobody here.\r\n"));
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
    const std::string log = server.ReadFile("Tolva.log");
    const auto received = log.find("Msg Received: (jo");
    ASSERT_NE(received, std::string::npos) << log;
    const std::string query = log.substr(received + 15, log.find(')', received) - received - 15);
    EXPECT_EQ(query.find_first_not_of('o', 1), std::string::npos) << query;
    EXPECT_GE(query.size(), 10u) << query;
    EXPECT_NE(log.find(")\r\r\nTolva closed connection.\r\r\n", received), std::string::npos)
        << log;
}

// With many sessions a connection that is over gives its seat back at once, though its host
// lookup waits for a name server that never answers: the next clients are served meanwhile,
// and each group is written when its lookup ends (given up, here, to make room for a later
// one, or at the end).
TEST(PublicServer, AClosedConnectionFreesItsSeatWhileItsLookupWaits) {
    ServerProcess server;
    SilentResolver silent(server);
    if (!silent.WhyNot().empty()) {
        GTEST_SKIP() << silent.WhyNot();
    }
    server.WriteFile("Finger.dat", kFingerDat);
    ASSERT_TRUE(server.Start({"--sessions", "2", "--lookup", "1"})) << server.Stderr();
    constexpr int kClients = 6;
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe) << i;
    }
    // Two wait for their lookups; the four before them were given up to make room.
    const std::string cancelled = "*Last Auto Lookup Canceled\r\r\n";
    EXPECT_TRUE(WaitUntil([&] {
        return CountOf(server.ReadFile("Tolva.log"), cancelled) == kClients - 2;
    })) << server.ReadFile("Tolva.log");
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
    const std::string log = server.ReadFile("Tolva.log");
    EXPECT_EQ(CountOf(log, "Tolva closed connection.\r\r\n" + cancelled),
              static_cast<std::size_t>(kClients - 2))
        << log;
    EXPECT_EQ(CountOf(log, "Tolva closed connection.\r\r\n"), static_cast<std::size_t>(kClients));
    EXPECT_NE(log.find("***Tolva Total connections=6\r\r\n"), std::string::npos) << log;
}

// A client that sends its query and resets at once, before the program has got round to it:
// it is shown and logged with the address its connection came from, as every other client.
// (The program is stopped while the clients connect, send and reset, so that each one has
// gone before its connection is taken.)
TEST(PublicServer, AClientThatResetsBeforeItIsSeenIsLoggedWithItsAddress) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--sessions", "4"}}) {
        SCOPED_TRACE(args.empty() ? "one session" : "--sessions 4");
        ServerProcess server;
        server.WriteFile("Finger.dat", kFingerDat);
        ASSERT_TRUE(server.Start(args)) << server.Stderr();
        ASSERT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe);
        ASSERT_EQ(kill(server.Pid(), SIGSTOP), 0);
        constexpr int kClients = 3;
        std::vector<int> ports;
        for (int i = 0; i < kClients; ++i) {
            int fd = ConnectTo(server.Port());  // the system completes it meanwhile
            ASSERT_GE(fd, 0);
            ports.push_back(LocalPort(fd));
            ASSERT_TRUE(Send(fd, "joe\r\n"));
            ResetAndClose(fd);
        }
        ASSERT_EQ(kill(server.Pid(), SIGCONT), 0);
        EXPECT_TRUE(WaitUntil([&] {
            const std::string log = server.ReadFile("Tolva.log");
            return CountOf(log, "Finger client reset connection.") +
                       CountOf(log, "Tolva closed connection.") ==
                   1 + kClients;
        })) << server.ReadFile("Tolva.log");
        EXPECT_EQ(FingerExchange(server.Port(), {"ann\r\n"}), kAnn);
        EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
        const std::string log = server.ReadFile("Tolva.log");
        EXPECT_EQ(CountOf(log, "***Error getting finger client name."), 0u) << log;
        for (int port : ports) {
            EXPECT_EQ(CountOf(log, "Connected to finger client:  IP [127.0.0.1],  port [" +
                                       std::to_string(port) + "]\r\r\n"),
                      1u)
                << port << "\n"
                << log;
        }
        EXPECT_EQ(CountOf(server.Stdout(), "Connected to finger client:  IP [127.0.0.1]"),
                  2u + kClients);
    }
}

// A descriptor limit below what --sessions asks for: the program serves fewer sessions at
// once instead of letting clients take the descriptors the log and a reload need. Seventy
// silent clients under a limit of 64: not one record is lost, a reload reads the new file,
// and every client is taken in turn once the ones before it have gone.
TEST(PublicServer, UnderALowDescriptorLimitTheLogAndAReloadKeepTheirDescriptors) {
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    server.SetChildSetup([] {
        rlimit limit{64, 64};
        (void)setrlimit(RLIMIT_NOFILE, &limit);  // as `ulimit -n 64`; checked by what follows
    });
    ASSERT_TRUE(server.Start({"--sessions", "100"})) << server.Stderr();
    const int before = server.OpenDescriptors();
    ASSERT_GT(before, 0);
    constexpr int kSilent = 70;
    std::vector<int> silent;
    for (int i = 0; i < kSilent; ++i) {
        silent.push_back(ConnectTo(server.Port()));
        ASSERT_GE(silent.back(), 0) << i;
    }
    // Until the program has taken as many as it will: its descriptors stop growing.
    int taken = before;
    EXPECT_TRUE(WaitUntil(
        [&] {
            const int now = server.OpenDescriptors();
            const bool settled = now == taken && now > before;
            taken = now;
            return settled;
        },
        20s));
    server.WriteFile("Finger.dat", "[default]\r\nChanged.\r\n[joe]\r\nBack Monday.\r\n");
    server.Signal(SIGHUP);
    ASSERT_TRUE(
        WaitUntil([&] { return server.Stdout().find("***Finger.dat ") != std::string::npos; }));
    EXPECT_NE(server.Stdout().find("***Finger.dat reloaded, Time: "), std::string::npos)
        << server.Stdout() << server.Stderr();
    for (int fd : silent) {
        close(fd);
    }
    EXPECT_TRUE(WaitUntil(
        [&] {
            return CountOf(server.ReadFile("Tolva.log"), "Finger client closed connection.") ==
                   kSilent;
        },
        20s))
        << server.ReadFile("Tolva.log");
    EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), FingerReply("\r\nBack Monday.\r\n"));
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
    const std::string log = server.ReadFile("Tolva.log");
    EXPECT_EQ(CountOf(log, "could not be written to Tolva.log"), 0u) << log;
    EXPECT_EQ(CountOf(log, "***Error accepting Connect"), 0u) << log;
    EXPECT_EQ(CountOf(log, "Accepted connection, Time: "), kSilent + 1u) << log;
    EXPECT_NE(log.find("***Tolva Total connections=71\r\r\n"), std::string::npos) << log;
    EXPECT_EQ(CountOf(server.Stderr(), " sessions at once\n"), 1u) << server.Stderr();
}

// With many sessions the listening queue has room for a burst of clients: at least 4096, or
// the system's somaxconn when that is lower, so that clients wait in it instead of retrying
// their SYN.
TEST(PublicServer, ManySessionsListenWithRoomForABurst) {
    if (std::system("command -v ss >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ss is not installed (Debian package iproute2)";
    }
    long somaxconn = 4096;
    if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
        if (std::fscanf(f, "%ld", &somaxconn) != 1) {
            somaxconn = 4096;
        }
        std::fclose(f);
    }
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    ASSERT_TRUE(server.Start({"--sessions", "64"})) << server.Stderr();
    const std::string command = "ss -Htln 'sport = :" + std::to_string(server.Port()) + "'";
    FILE* ss = popen(command.c_str(), "r");
    ASSERT_NE(ss, nullptr);
    char state[32] = {};
    long queued = -1;
    long backlog = -1;
    EXPECT_EQ(std::fscanf(ss, "%31s %ld %ld", state, &queued, &backlog), 3);
    pclose(ss);
    EXPECT_GE(backlog, std::min(4096L, somaxconn)) << state;
    EXPECT_EQ(server.Stop(SIGTERM), 0);
}

namespace {

// A service manager's notification socket (NOTIFY_SOCKET, in the abstract namespace) for the
// programs started while it lives.
class NotifySocket {
  public:
    NotifySocket() {
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const std::string name = "@tolva-e2e-public-" + std::to_string(getpid());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data() + 1, name.size() - 1);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        bound = bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
        setenv("NOTIFY_SOCKET", name.c_str(), 1);
    }
    ~NotifySocket() {
        unsetenv("NOTIFY_SOCKET");
        close(m_fd);
    }
    // Waits for a datagram that begins with text; false at the timeout.
    bool WaitFor(const std::string& text, int timeoutMs = 10000) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char buf[512];
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) == 1) {
                const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
                if (n > 0 && std::string(buf, static_cast<std::size_t>(n)).rfind(text, 0) == 0) {
                    return true;
                }
            }
        }
        return false;
    }
    bool bound = false;

  private:
    int m_fd = -1;
};

}  // namespace

// A reload that finds Finger.dat half written reads it again on a timer, not in a sleep of
// the event loop: a client whose query comes meanwhile is answered at once, from the messages
// in service, before the reload is done. A second SIGHUP while the file settles reads it again
// after the reload, which then takes the file written whole.
TEST(PublicServer, ClientsAreServedWhileAReloadWaitsForAHalfWrittenFile) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound);
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    ASSERT_TRUE(server.Start()) << server.Stderr();
    ASSERT_TRUE(manager.WaitFor("READY=1"));
    int client = ConnectTo(server.Port());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(server.WaitForOutput("Connected to finger client:"));
    ASSERT_TRUE(Send(client, "jo"));
    // An editor that writes the file a little at a time, for longer than a reload waits.
    const std::string path = server.Dir() + "/Finger.dat";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "[default";  // one bracket
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; i < 300 && writing; ++i) {
            std::ofstream(path, std::ios::binary | std::ios::app) << "x";
            std::this_thread::sleep_for(10ms);
        }
    });
    server.Signal(SIGHUP);
    ASSERT_TRUE(manager.WaitFor("RELOADING=1"));
    ASSERT_TRUE(Send(client, "e\r\n"));
    EXPECT_EQ(ReadAll(client), kJoe);  // from the messages in service
    close(client);
    server.Signal(SIGHUP);  // while it settles: once more after it
    EXPECT_TRUE(WaitUntil([&] { return CountOf(server.Stdout(), "***Finger.dat ") >= 1; }));
    writing = false;
    writer.join();
    server.WriteFile("Finger.dat", "[default]\r\nChanged.\r\n[joe]\r\nBack Monday.\r\n");
    EXPECT_TRUE(WaitUntil([&] { return CountOf(server.Stdout(), "***Finger.dat ") >= 2; }));
    EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), FingerReply("\r\nBack Monday.\r\n"));
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
    const std::string log = server.ReadFile("Tolva.log");
    const auto served = log.find("Msg Received: (joe  )\r\r\nTolva closed connection.\r\r\n");
    const auto reloaded = log.find("***Finger.dat ");
    ASSERT_NE(served, std::string::npos) << log;
    ASSERT_NE(reloaded, std::string::npos) << log;
    EXPECT_LT(served, reloaded) << "the client waited for the reload\n" << log;
    EXPECT_EQ(CountOf(log, "***Finger.dat "), 2u) << log;
}

// With many sessions the sessions open are seen: on standard output and in the service
// manager's status line, each time they change, at most once a second.
TEST(PublicServer, TheSessionsOpenAreToldOnStandardOutputAndToTheServiceManager) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound);
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    ASSERT_TRUE(server.Start({"--sessions", "4"})) << server.Stderr();
    const std::string serving = "Serving on port " + std::to_string(server.Port()) + "; ";
    EXPECT_TRUE(manager.WaitFor("READY=1\nSTATUS=" + serving +
                                "0 of 4 sessions open; Finger.dat: NO ERRORS"));
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(ConnectTo(server.Port()));
        ASSERT_GE(silent.back(), 0);
    }
    EXPECT_TRUE(
        manager.WaitFor("STATUS=" + serving + "3 of 4 sessions open; Finger.dat: NO ERRORS"));
    EXPECT_TRUE(server.WaitForOutput("\nSessions open: 3 of 4\n")) << server.Stdout();
    for (int fd : silent) {
        close(fd);
    }
    EXPECT_TRUE(
        manager.WaitFor("STATUS=" + serving + "0 of 4 sessions open; Finger.dat: NO ERRORS"));
    EXPECT_TRUE(server.WaitForOutput("\nSessions open: 0 of 4\n")) << server.Stdout();
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
    // Never more than there are.
    const std::string out = server.Stdout();
    for (auto at = out.find("Sessions open: "); at != std::string::npos;
         at = out.find("Sessions open: ", at + 1)) {
        EXPECT_LE(std::atoi(out.c_str() + at + 15), 3) << out;
    }
}

// Held by a fatal Finger.dat under socket activation, a connection makes the program read the
// file again: caught half written, the file is read again on the timer while the connection
// waits in the queue, and once it is whole the connection is taken and served from it.
TEST(PublicServer, HeldByAFatalFileAConnectionWaitsForTheFileItFindsHalfWritten) {
    if (access("/usr/bin/systemd-socket-activate", X_OK) != 0) {
        GTEST_SKIP() << "systemd-socket-activate is not installed (package systemd)";
    }
    std::string tooMany = "[default]x";
    for (char c = 'a'; c <= 'l'; ++c) {
        tooMany += std::string("[") + c + "]x";  // 12 names and the default: fatal
    }
    ServerProcess server;
    server.WriteFile("Finger.dat", tooMany);
    ASSERT_TRUE(server.StartActivated("127.0.0.1", FreePort())) << server.Stderr();
    EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), "");  // held: closed unanswered
    ASSERT_TRUE(WaitUntil([&] {
        return CountOf(server.Stdout(), "***Finger.dat not reloaded, still not serving") == 1;
    })) << server.Stdout();
    const std::string path = server.Dir() + "/Finger.dat";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "[default";  // one bracket
    std::thread writer([&] {
        for (int i = 0; i < 30; ++i) {  // still being written for 300 ms
            std::ofstream(path, std::ios::binary | std::ios::app) << "x";
            std::this_thread::sleep_for(10ms);
        }
        server.WriteFile("Finger.dat", kFingerDat);
    });
    EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe);
    writer.join();
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
    const std::string out = server.Stdout();
    EXPECT_EQ(CountOf(out, "***Finger.dat not reloaded, still not serving"), 1u) << out;
    EXPECT_EQ(CountOf(out, "***Finger.dat reloaded, Time: "), 1u) << out;
    EXPECT_LT(out.find("***Finger.dat reloaded"), out.find("Finger Server Started on port"));
    EXPECT_EQ(CountOf(server.ReadFile("Tolva.log"), "Tolva closed connection."), 1u);
}
