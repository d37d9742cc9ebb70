// --sessions N: many clients at once, each in a session of its own, each session's lines
// together in the list (standard output) and the log.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "SampleTable.h"
#include "ServerProcess.h"
#include "SilentResolver.h"

namespace {

// The log of one served session, as a lone session writes it.
std::string ServedInLog(const std::string& query) {
    return "Accepted connection, Time: @T\r\nConnected to finger client:  IP [127.0.0.1],  port "
           "[@N]\r\r\nMsg Received: (" +
           query + "  )\r\r\nTolva closed connection.\r\r\n";
}

// The log after the start-up lines, cut before each "Accepted connection": one piece a
// session, the end records left with the last one.
std::vector<std::string> SessionPieces(const std::string& log) {
    std::vector<std::string> pieces;
    const std::string accepted = "Accepted connection, Time: ";
    std::size_t at = log.find(accepted);
    while (at != std::string::npos) {
        std::size_t next = log.find(accepted, at + accepted.size());
        pieces.push_back(log.substr(at, next == std::string::npos ? next : next - at));
        at = next;
    }
    if (!pieces.empty()) {
        std::size_t end = pieces.back().find("***Tolva Total connections=");
        if (end != std::string::npos) {
            pieces.back().erase(end);
        }
    }
    return pieces;
}

bool IsOneOf(const std::string& piece, const std::vector<std::string>& layouts) {
    for (const auto& layout : layouts) {
        if (MatchesLogLayout(piece, layout)) {
            return true;
        }
    }
    return false;
}

bool NothingToRead(int fd) {
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
}

bool Send(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

class Sessions : public ::testing::Test {
  protected:
    void Start(const std::vector<std::string>& extra) {
        server.WriteFile("Finger.dat", kFingerDat);
        ASSERT_TRUE(server.Start(extra)) << server.Stderr();
    }
    // Connected, and counted by the server (seen from outside: the connection is taken).
    int Connect() {
        int fd = ConnectTo(server.Port());
        EXPECT_GE(fd, 0);
        return fd;
    }
    std::string Log() const { return server.ReadFile("Tolva.log"); }

    ServerProcess server;
};

}  // namespace

TEST_F(Sessions, SilentClientsDoNotHoldUpAnotherAndEachIsAnsweredWhenItAsks) {
    Start({"--sessions", "4"});
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(Connect());
    }
    // The fourth is answered while the three are still there, silent.
    EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe);
    for (int fd : silent) {
        EXPECT_TRUE(NothingToRead(fd)) << "a silent client was ended";
    }
    for (std::size_t i = 0; i < silent.size(); ++i) {
        ASSERT_TRUE(Send(silent[i], i % 2 == 0 ? "ann\r\n" : "joe\r\n"));
        EXPECT_EQ(ReadAll(silent[i]), i % 2 == 0 ? kAnn : kJoe) << i;
        close(silent[i]);
    }
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "***New connection: previous finger session ended"), 0u) << log;
    const auto pieces = SessionPieces(log);
    ASSERT_EQ(pieces.size(), 4u) << log;
    for (const auto& piece : pieces) {
        EXPECT_TRUE(IsOneOf(piece, {ServedInLog("joe"), ServedInLog("ann")})) << piece;
    }
}

TEST_F(Sessions, AFullHouseKeepsTheNextClientWaitingUntilOneSessionEnds) {
    Start({"--sessions", "2"});
    int first = Connect();
    int second = Connect();
    ASSERT_TRUE(WaitUntil([&] { return server.Stdout().find("WinSock") != std::string::npos; }));
    int third = Connect();  // the system completes it; the server leaves it waiting
    ASSERT_TRUE(Send(third, "joe\r\n"));
    usleep(300 * 1000);
    EXPECT_TRUE(NothingToRead(third)) << "the third was served while both sessions were open";
    EXPECT_TRUE(NothingToRead(first)) << "a session was ended for the third";
    EXPECT_TRUE(NothingToRead(second)) << "a session was ended for the third";
    // One of the two ends: the third is taken and answered, the other goes on.
    ASSERT_TRUE(Send(first, "ann\r\n"));
    EXPECT_EQ(ReadAll(first), kAnn);
    EXPECT_EQ(ReadAll(third), kJoe);
    EXPECT_TRUE(NothingToRead(second));
    ASSERT_TRUE(Send(second, "joe\r\n"));
    EXPECT_EQ(ReadAll(second), kJoe);
    for (int fd : {first, second, third}) {
        close(fd);
    }
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "***New connection: previous finger session ended"), 0u) << log;
    EXPECT_EQ(CountOf(log, "Tolva closed connection."), 3u) << log;
    for (const auto& piece : SessionPieces(log)) {
        EXPECT_TRUE(IsOneOf(piece, {ServedInLog("joe"), ServedInLog("ann")})) << piece;
    }
}

TEST_F(Sessions, SixteenClientsAtOnceEachGetTheirReplyAndTheirLinesTogether) {
    Start({"--sessions", "16"});
    constexpr int kClients = 16;
    constexpr int kExchanges = 25;
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kExchanges; ++i) {
                const bool joe = (c + i) % 2 == 0;
                // In two pieces now and then, so that sessions overlap while they read.
                std::vector<std::string> pieces =
                    i % 3 == 0
                        ? std::vector<std::string>{joe ? "jo" : "an", joe ? "e\r\n" : "n\r\n"}
                        : std::vector<std::string>{joe ? "joe\r\n" : "ann\r\n"};
                if (FingerExchange(server.Port(), pieces, std::chrono::milliseconds(2)) !=
                    (joe ? kJoe : kAnn)) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : clients) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const std::string log = Log();
    const auto pieces = SessionPieces(log);
    ASSERT_EQ(pieces.size(), static_cast<std::size_t>(kClients * kExchanges));
    int whole = 0;
    for (const auto& piece : pieces) {
        whole += IsOneOf(piece, {ServedInLog("joe"), ServedInLog("ann")}) ? 1 : 0;
    }
    EXPECT_EQ(whole, kClients * kExchanges) << log;
    EXPECT_NE(log.find("***Tolva Total connections=400\r\r\n"), std::string::npos);
    // On standard output too: each session's six lines in a row, as a lone session's. (The
    // line of the sessions open, at most once a second, comes between groups.)
    std::string out = server.Stdout();
    for (auto at = out.find("Sessions open: "); at != std::string::npos;
         at = out.find("Sessions open: ", at)) {
        EXPECT_TRUE(at == 0 || out[at - 1] == '\n') << out.substr(at - 1, 40);
        out.erase(at, out.find('\n', at) + 1 - at);
    }
    const std::string sessionOut =
        "     \nAccepted connection, Time: @T\\n\nConnected to finger client:  IP [127.0.0.1],  "
        "port [@N]\nMsg Received: (@Q\\r\\n)\nMsg Sent: (\\r\\n@R\\r\\n\\r\\n\\x12)\nTolva "
        "closed connection.\n";
    std::size_t at = out.find("     \n");
    ASSERT_NE(at, std::string::npos);
    int grouped = 0;
    for (std::size_t next; at != std::string::npos; at = next) {
        next = out.find("     \n", at + 6);
        const std::string piece = out.substr(at, next == std::string::npos ? next : next - at);
        for (const auto& [q, r] :
             {std::pair{"joe", "Out today."}, std::pair{"ann", "In the lab."}}) {
            std::string layout = sessionOut;
            layout.replace(layout.find("@Q"), 2, q);
            layout.replace(layout.find("@R"), 2, r);
            // The 50th, 100th, ... session empties the list first: its accept lines go.
            std::string cleared = layout.substr(layout.find("Connected"));
            if (MatchesLogLayout(piece, layout) || MatchesLogLayout(piece, "     \n" + cleared)) {
                ++grouped;
            }
        }
    }
    EXPECT_EQ(grouped, kClients * kExchanges) << out;
}

TEST_F(Sessions, AnIdleSessionIsClosedInItsOwnGroupWhileOthersAreServed) {
    Start({"--sessions", "3", "--idle-timeout", "1"});
    int silent = Connect();
    EXPECT_EQ(FingerExchange(server.Port(), {"ann\r\n"}), kAnn);
    EXPECT_EQ(ReadAll(silent), "");  // closed by the server, after its idle second
    close(silent);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const auto pieces = SessionPieces(Log());
    ASSERT_EQ(pieces.size(), 2u) << Log();
    EXPECT_TRUE(MatchesLogLayout(pieces[0], ServedInLog("ann"))) << pieces[0];
    EXPECT_TRUE(MatchesLogLayout(
        pieces[1],
        "Accepted connection, Time: @T\r\nConnected to finger client:  IP [127.0.0.1],  port "
        "[@N]\r\r\n***Idle for 1 seconds: Tolva closed connection.\r\r\n"))
        << pieces[1];
}

TEST_F(Sessions, SigtermWithSessionsOpenWritesTheirLinesClosesThemAndExitsWithZero) {
    Start({"--sessions", "4"});
    int silent = Connect();
    int partial = Connect();
    ASSERT_TRUE(Send(partial, "jo"));
    EXPECT_EQ(FingerExchange(server.Port(), {"ann\r\n"}), kAnn);
    ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), "Accepted connection") == 1; }));
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
    EXPECT_EQ(ReadAll(silent), "");  // closed, nothing sent
    EXPECT_EQ(ReadAll(partial), "");
    close(silent);
    close(partial);
    const std::string log = Log();
    const auto pieces = SessionPieces(log);
    ASSERT_EQ(pieces.size(), 3u) << log;
    const std::string open =
        "Accepted connection, Time: @T\r\nConnected to finger client:  IP [127.0.0.1],  port "
        "[@N]\r\r\n";
    EXPECT_TRUE(MatchesLogLayout(pieces[0], ServedInLog("ann"))) << pieces[0];
    EXPECT_TRUE(MatchesLogLayout(pieces[1], open)) << pieces[1];
    EXPECT_TRUE(MatchesLogLayout(pieces[2], open)) << pieces[2];
    EXPECT_TRUE(MatchesLogLayout(log.substr(log.find("***Tolva Total connections=")),
                                 "***Tolva Total connections=3\r\r\n***Tolva (v3.00): **END "
                                 "Session @T\r\n"))
        << log;
}

// Each option with many sessions: a client holds one session open, silent, while others are
// served under the option; then it is served too.
TEST(SessionsWithOptions, EachOptionWorksWhileAnotherSessionIsOpen) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(ServerProcess&)> served;
    } cases[] = {
        {"refusals",
         {"--refuse-forwarding", "--refuse-list"},
         [](ServerProcess& s) {
             EXPECT_EQ(FingerExchange(s.Port(), {"joe@host\r\n"}),
                       "Finger forwarding service denied\r\n");
             EXPECT_EQ(FingerExchange(s.Port(), {"\r\n"}), "Finger online user list denied\r\n");
         }},
        {"listen",
         {"--listen", "127.0.0.1"},
         [](ServerProcess& s) { EXPECT_EQ(FingerExchange(s.Port(), {"ann\r\n"}), kAnn); }},
        {"per-source rate",
         {"--per-source-rate", "1"},
         [](ServerProcess& s) {
             // The open session used 127.0.0.1's one connection of this second.
             int over = ConnectFrom("127.0.0.1", s.Port());
             EXPECT_EQ(ReadAll(over), "");
             close(over);
             int other = ConnectFrom("127.0.0.2", s.Port());  // a source of its own
             ASSERT_TRUE(Send(other, "ann\r\n"));
             EXPECT_EQ(ReadAll(other), kAnn);
             close(other);
         }},
        {"reload",
         {},
         [](ServerProcess& s) {
             // Begun before the reload, answered after it: from the new table.
             int begun = ConnectTo(s.Port());
             ASSERT_EQ(send(begun, "jo", 2, MSG_NOSIGNAL), 2);
             s.WriteFile("Finger.dat", "[default]\r\nChanged.\r\n[joe]\r\nBack Monday.\r\n");
             s.Signal(SIGHUP);
             ASSERT_TRUE(WaitUntil(
                 [&] { return s.Stdout().find("***Finger.dat reloaded") != std::string::npos; }));
             ASSERT_EQ(send(begun, "e\r\n", 3, MSG_NOSIGNAL), 3);
             EXPECT_EQ(ReadAll(begun), FingerReply("\r\nBack Monday.\r\n"));
             close(begun);
             EXPECT_EQ(FingerExchange(s.Port(), {"ann\r\n"}), FingerReply("\r\nChanged.\r\n"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess server;
        server.WriteFile("Finger.dat", kFingerDat);
        std::vector<std::string> args = {"--sessions", "4"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(server.Start(args)) << server.Stderr();
        int open = ConnectTo(server.Port());
        ASSERT_GE(open, 0);
        ASSERT_TRUE(WaitUntil([&] { return server.OpenDescriptors() > 0; }));
        c.served(server);
        EXPECT_TRUE(NothingToRead(open)) << "the open session was ended";
        ASSERT_TRUE(Send(open, "joe\r\n"));
        EXPECT_NE(ReadAll(open), "");
        close(open);
        EXPECT_EQ(server.Stop(SIGTERM), 0);
        const std::string log = server.ReadFile("Tolva.log");
        EXPECT_EQ(CountOf(log, "***New connection: previous finger session ended"), 0u) << log;
        EXPECT_EQ(CountOf(log, "Accepted connection"), CountOf(log, "Tolva closed connection."))
            << log;
    }
}

TEST(SessionsWithOptions, ASocketActivatedServerServesManySessions) {
    if (std::system("command -v systemd-socket-activate >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "systemd-socket-activate is not installed (Debian package systemd)";
    }
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    ASSERT_TRUE(server.StartActivated("127.0.0.1", FreePort(), {"--sessions", "3"}))
        << server.Stderr();
    int open = ConnectTo(server.Port());  // starts the program, and stays silent
    ASSERT_GE(open, 0);
    EXPECT_EQ(FingerExchange(server.Port(), {"ann\r\n"}), kAnn);
    EXPECT_TRUE(NothingToRead(open));
    ASSERT_TRUE(Send(open, "joe\r\n"));
    EXPECT_EQ(ReadAll(open), kJoe);
    close(open);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const auto pieces = SessionPieces(server.ReadFile("Tolva.log"));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_TRUE(MatchesLogLayout(pieces[0], ServedInLog("ann"))) << pieces[0];
    EXPECT_TRUE(MatchesLogLayout(pieces[1], ServedInLog("joe"))) << pieces[1];
}

// Many sessions need a descriptor each: the soft limit is raised towards the hard one, and a
// hard limit too low for them is said once, at start, with the sessions served at once: the
// limit less what the program needs (what it holds at start and what it keeps back).
TEST(SessionsWithOptions, TheDescriptorLimitIsRaisedForManySessionsOrTheShortfallSaid) {
    struct Case {
        rlim_t soft, hard;
        bool said;  // the shortfall, on standard error
        rlim_t softAfter;
    } cases[] = {
        {256, 4096, false, 1024 + 64},
        {256, 512, true, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hard);
        ServerProcess server;
        server.WriteFile("Finger.dat", kFingerDat);
        server.SetChildSetup([&] {
            rlimit limit{c.soft, c.hard};
            (void)setrlimit(RLIMIT_NOFILE, &limit);  // checked below through /proc
        });
        ASSERT_TRUE(server.Start({"--sessions", "1024"})) << server.Stderr();
        std::ifstream in("/proc/" + std::to_string(server.Pid()) + "/limits");
        std::string line;
        unsigned long soft = 0;
        while (std::getline(in, line)) {
            if (line.rfind("Max open files", 0) == 0) {
                soft = std::stoul(line.substr(26));
            }
        }
        EXPECT_EQ(soft, c.softAfter);
        EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe);
        EXPECT_EQ(server.Stop(SIGTERM), 0);
        const std::string err = server.Stderr();
        if (!c.said) {
            EXPECT_EQ(err.find("open files"), std::string::npos) << err;
            continue;
        }
        const std::string head = "tolva: --sessions 1024 needs ";
        ASSERT_EQ(CountOf(err, head), 1u) << err;
        unsigned long needed = 0;
        unsigned long served = 0;
        char rest[64] = {};
        ASSERT_EQ(std::sscanf(err.c_str() + err.find(head) + head.size(),
                              "%lu open files, but the limit is 512: serving at most %lu "
                              "sessions at %63[^\n]",
                              &needed, &served, rest),
                  3)
            << err;
        EXPECT_EQ(std::string(rest), "once") << err;
        EXPECT_GT(needed, 1024u);
        EXPECT_EQ(served, 512 - (needed - 1024)) << err;  // the limit less what it keeps
    }
}

namespace {

// A field of /proc/PID/status ("VmRSS" in kB, "Threads"), or -1.
long ProcStatus(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::atol(line.c_str() + field.size() + 1);
        }
    }
    return -1;
}

}  // namespace

// Sessions whose lookups wait for a name server that never answers keep their memory small,
// and SIGTERM writes each one's lines whole before the end records.
TEST(SessionsWithOptions, SessionsWaitingForTheirLookupsStaySmallAndAreWrittenAtTheEnd) {
    ServerProcess server;
    SilentResolver silent(server);
    if (!silent.WhyNot().empty()) {
        GTEST_SKIP() << silent.WhyNot();
    }
    server.WriteFile("Finger.dat", kFingerDat);
    ASSERT_TRUE(server.Start({"--sessions", "300", "--lookup", "1"})) << server.Stderr();
    const long before = ProcStatus(server.Pid(), "VmRSS");
    ASSERT_GT(before, 0);
    constexpr int kMany = 256;
    std::vector<int> clients;
    for (int i = 0; i < kMany; ++i) {
        clients.push_back(ConnectTo(server.Port()));
        ASSERT_GE(clients.back(), 0) << i;
    }
    // Half of them served while their lookups wait: their lines wait with them.
    for (int i = 0; i < kMany; i += 2) {
        ASSERT_TRUE(Send(clients[static_cast<std::size_t>(i)], "joe\r\n"));
    }
    for (int i = 0; i < kMany; i += 2) {
        EXPECT_EQ(ReadAll(clients[static_cast<std::size_t>(i)]), kJoe) << i;
    }
    EXPECT_TRUE(WaitUntil([&] { return silent.Questions() >= kMany; }))
        << silent.Questions() << " questions";
    EXPECT_EQ(CountOf(server.ReadFile("Tolva.log"), "Accepted connection"), 0u)
        << "a group written before its lookup ended";
    const long during = ProcStatus(server.Pid(), "VmRSS");
    EXPECT_LE(during - before, 32L * 1024) << during << " kB, " << before << " kB before";
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
    for (int fd : clients) {
        close(fd);
    }
    const std::string log = server.ReadFile("Tolva.log");
    const auto pieces = SessionPieces(log);
    ASSERT_EQ(pieces.size(), static_cast<std::size_t>(kMany)) << log;
    const std::string open =
        "Accepted connection, Time: @T\r\nConnected to finger client:  IP [127.0.0.1],  port "
        "[@N]\r\r\n";
    int whole = 0;
    for (const auto& piece : pieces) {
        whole += IsOneOf(piece, {open, ServedInLog("joe")}) ? 1 : 0;
    }
    EXPECT_EQ(whole, kMany) << log;
    EXPECT_EQ(CountOf(log, "Tolva closed connection."), static_cast<std::size_t>(kMany / 2));
    EXPECT_NE(log.find("***Tolva Total connections=256\r\r\n"), std::string::npos) << log;
}

// A kill -9 under load: each session's group reaches the log in one write, so wherever the kill
// comes between writes the log holds whole groups, none cut short. (The kill comes at one of
// four successive writes, so that it falls inside a group for a program that wrote a group a
// record at a time, whatever the number of start-up lines.)
TEST(SessionsWithOptions, AKillUnderLoadLeavesOnlyWholeGroupsInTheLog) {
    for (int killAt : {40, 41, 42, 43}) {
        SCOPED_TRACE("killed at log write " + std::to_string(killAt));
        ServerProcess server;
        server.SetChildSetup([killAt] {
            setenv("LD_PRELOAD", TOLVA_KILL_AT_LOG_WRITE, 1);
            setenv("TOLVA_KILL_AT_LOG_WRITE", std::to_string(killAt).c_str(), 1);
            const char* asan = getenv("ASAN_OPTIONS");
            std::string options = asan != nullptr ? std::string(asan) + ":" : "";
            setenv("ASAN_OPTIONS", (options + "verify_asan_link_order=0").c_str(), 1);
        });
        server.WriteFile("Finger.dat", kFingerDat);
        ASSERT_TRUE(server.Start({"--sessions", "16"})) << server.Stderr();
        std::vector<std::thread> clients;
        for (int c = 0; c < 8; ++c) {
            clients.emplace_back([&] {
                // Until the server is gone: a reply cut short or a connection refused.
                for (int i = 0; i < 200 && FingerExchange(server.Port(), {"joe\r\n"}) == kJoe;
                     ++i) {
                }
            });
        }
        for (auto& t : clients) {
            t.join();
        }
        EXPECT_EQ(server.Wait(), -1) << "not killed: " << server.Stderr();
        const std::string log = server.ReadFile("Tolva.log");
        const auto pieces = SessionPieces(log);
        ASSERT_FALSE(pieces.empty()) << log;
        for (const auto& piece : pieces) {
            EXPECT_TRUE(MatchesLogLayout(piece, ServedInLog("joe"))) << piece;
        }
    }
}
