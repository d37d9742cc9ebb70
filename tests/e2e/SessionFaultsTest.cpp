// The program against what ends a session or the program from outside: a closed output, a
// hang-up, a client that half-closes or resets, a resolver that never answers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "SampleTable.h"
#include "ServerProcess.h"
#include "SilentResolver.h"

namespace {

// Starts the program on the test's Finger.dat; once an exchange has opened whatever the
// toolkit opens on first use, takes the count of open descriptors.
void StartServing(ServerProcess& server, int* descriptors,
                  const std::vector<std::string>& extra = {}) {
    server.WriteFile("Finger.dat", kFingerDat);
    ASSERT_TRUE(server.Start(extra)) << server.Stderr();
    ASSERT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe);
    *descriptors = server.IdleDescriptors();
    ASSERT_GT(*descriptors, 0);
}

// Still running, the next client gets its exact reply, no descriptor is left open, and
// SIGTERM ends the program with status 0 and the end records.
void ExpectServingThenOrderlyEnd(ServerProcess& server, int descriptors) {
    ASSERT_TRUE(server.Running()) << server.Stderr();
    EXPECT_EQ(FingerExchange(server.Port(), {"ann\r\n"}), kAnn);
    EXPECT_TRUE(WaitUntil([&] { return server.OpenDescriptors() == descriptors; }))
        << server.OpenDescriptors() << " descriptors open, " << descriptors << " before";
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
    const std::string log = server.ReadFile("Tolva.log");
    EXPECT_NE(log.find("***Tolva Total connections="), std::string::npos) << log;
    EXPECT_NE(log.find("***Tolva (v3.00): **END Session "), std::string::npos) << log;
}

std::size_t Logged(const ServerProcess& server, const std::string& line) {
    return CountOf(server.ReadFile("Tolva.log"), line);
}

// The program on a system that takes every send in small pieces (tests/e2e/ShortSends.cpp).
void UseShortSends(ServerProcess& server) {
    server.SetChildSetup([] {
        setenv("LD_PRELOAD", TOLVA_SHORT_SENDS, 1);
        const char* asan = getenv("ASAN_OPTIONS");
        std::string options = asan != nullptr ? std::string(asan) + ":" : "";
        setenv("ASAN_OPTIONS", (options + "verify_asan_link_order=0").c_str(), 1);
    });
}

// A section's text of the longest length a section keeps, every byte told apart.
std::string LongestText() {
    std::string longest;
    for (int i = 0; i < 2015; ++i) {
        longest += static_cast<char>('0' + i % 43);  // '0' to 'Z': no bracket among them
    }
    return longest;
}

}  // namespace

// A closed pipe (a reader such as `head -n 3` that leaves), a terminal that hangs up, and a
// hang-up signal alone: none of them ends the program. A standard output that fails for good
// is given up with one word on standard error.
TEST(SessionFaults, AClosedOutputOrAHangUpDoesNotEndTheProgram) {
    const std::string gone = "tolva: standard output failed (";
    bool outputFails = true;  // unless the system says otherwise
    struct Case {
        const char* name;
        // Points the program's standard output somewhere; returns what breaks it, run once
        // the program serves.
        std::function<std::function<void()>(ServerProcess&)> arrange;
        const char* error;  // named in the one line on standard error; null: no such line
    } cases[] = {
        {"a pipe whose reader takes three lines and leaves",
         [](ServerProcess& server) {
             int ends[2];
             EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
             server.SetChildSetup([ends] { dup2(ends[1], 1); });
             // Reads as `head -n 3` does, while the program starts.
             auto reader = std::make_shared<std::thread>([ends] {
                 int lines = 0;
                 char c;
                 while (lines < 3 && read(ends[0], &c, 1) == 1) {
                     lines += c == '\n' ? 1 : 0;
                 }
                 close(ends[0]);
             });
             return std::function<void()>([ends, reader] {
                 close(ends[1]);
                 reader->join();
             });
         },
         "Broken pipe"},
        {"a controlling terminal that hangs up",
         [&outputFails](ServerProcess& server) {
             int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
             EXPECT_GE(master, 0);
             EXPECT_EQ(grantpt(master), 0);
             EXPECT_EQ(unlockpt(master), 0);
             std::string slave = ptsname(master);
             server.SetChildSetup([slave] {
                 // A session of its own, whose controlling terminal is the slave side.
                 setsid();
                 int fd = open(slave.c_str(), O_RDWR);
                 dup2(fd, 1);
                 close(fd);
             });
             // SIGHUP to the program, and (on most systems) its terminal fails with EIO
             // from now on; a side of our own tells which.
             int probe = open(slave.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
             return std::function<void()>([master, probe, &outputFails] {
                 close(master);
                 outputFails = write(probe, "x", 1) < 0 && errno == EIO;
                 close(probe);
             });
         },
         "Input/output error"},
        {"a hang-up signal",
         [](ServerProcess& server) {
             return std::function<void()>([&server] { EXPECT_EQ(kill(server.Pid(), SIGHUP), 0); });
         },
         nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess server;
        std::function<void()> breakOutput = c.arrange(server);
        int descriptors = 0;
        StartServing(server, &descriptors);
        breakOutput();
        // Sessions go on being served and logged once the output has gone.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe) << i;
        }
        EXPECT_TRUE(
            WaitUntil([&] { return Logged(server, "Tolva closed connection.\r\r\n") == 4; }));
        if (c.error != nullptr && !outputFails) {
            // gVisor, for one, sends the hang-up but lets the writes go on.
            std::cout << "[ NOTE     ] this system's terminal takes writes after its hang-up\n";
            EXPECT_EQ(CountOf(server.Stderr(), gone), 0u) << server.Stderr();
        } else if (c.error != nullptr) {
            // Said when the console's lines of a session are written, after its log's.
            EXPECT_TRUE(server.WaitForError(gone + c.error + ")")) << server.Stderr();
            EXPECT_EQ(CountOf(server.Stderr(), gone + c.error + ")"), 1u) << server.Stderr();
        } else {
            EXPECT_EQ(CountOf(server.Stderr(), gone), 0u) << server.Stderr();
            EXPECT_TRUE(WaitUntil(
                [&] { return CountOf(server.Stdout(), "Tolva closed connection.") == 4; }));
        }
        ExpectServingThenOrderlyEnd(server, descriptors);
    }
}

// A client that has finished sending is still reading: a close that comes while its reply
// is on its way waits for it, and the session ends as a served one.
TEST(SessionFaults, AClientThatHalfClosesAfterItsQueryIsServed) {
    ServerProcess server;
    int descriptors = 0;
    StartServing(server, &descriptors);
    struct Case {
        std::vector<std::string> pieces;  // sent, then the client's half of the stream shut
        std::string reply;
    } cases[] = {
        {{"joe\r\n"}, kJoe},  // printf 'joe\r\n' | nc -N
        {{"ann"}, kAnn},      // no line end: the close completes the query
        {{"jo", "e\r\n"}, kJoe},
    };
    for (const auto& c : cases) {
        int fd = ConnectTo(server.Port());
        ASSERT_GE(fd, 0);
        for (const auto& piece : c.pieces) {
            ASSERT_EQ(send(fd, piece.data(), piece.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(piece.size()));
        }
        ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
        EXPECT_EQ(ReadAll(fd), c.reply) << c.pieces[0];
        close(fd);
    }
    const std::size_t served = 1 + std::size(cases);
    EXPECT_TRUE(WaitUntil([&] {
        return Logged(server, "Tolva closed connection.\r\r\n") == served;
    })) << server.ReadFile("Tolva.log");
    EXPECT_EQ(Logged(server, "Finger client closed connection."), 0u);
    // The console gets a delivery's lines when it ends, after its log writes.
    EXPECT_TRUE(WaitUntil([&] { return CountOf(server.Stdout(), "\nMsg Sent: (") == served; }))
        << server.Stdout();
    ExpectServingThenOrderlyEnd(server, descriptors);
}

// A reset ends the session at once, with a line of its own: the next client is taken
// without ending a session first (and so without its pause).
TEST(SessionFaults, AResetEndsTheSessionAsACloseDoes) {
    ServerProcess server;
    int descriptors = 0;
    StartServing(server, &descriptors);
    const std::string reset = "Finger client reset connection.";
    const std::string ended = "***New connection: previous finger session ended";
    struct Case {
        const char* name;
        bool query;  // sends its query before the reset
    } cases[] = {{"reset before the query", false}, {"reset right after the query", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The console shows a session's lines after the log has them: a count to wait beyond
        // is taken once it has caught up.
        ASSERT_TRUE(WaitUntil([&] {
            return CountOf(server.Stdout(), "Connected to finger client:") >=
                   Logged(server, "Connected to finger client:");
        })) << server.Stdout();
        const std::size_t before = CountOf(server.Stdout(), "Connected to finger client:");
        const std::size_t ends = Logged(server, reset) + Logged(server, "Tolva closed connection.");
        int fd = ConnectTo(server.Port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WaitUntil(
            [&] { return CountOf(server.Stdout(), "Connected to finger client:") > before; }));
        if (c.query) {
            ASSERT_EQ(send(fd, "joe\r\n", 5, MSG_NOSIGNAL), 5);
        }
        ResetAndClose(fd);
        // Its reply, if it had one, went out before the reset came, or fails; either way
        // the session ends by itself.
        EXPECT_TRUE(WaitUntil([&] {
            return Logged(server, reset) + Logged(server, "Tolva closed connection.") > ends;
        })) << server.ReadFile("Tolva.log");
        EXPECT_EQ(FingerExchange(server.Port(), {"ann\r\n"}), kAnn);
        EXPECT_EQ(Logged(server, ended), 0u) << server.ReadFile("Tolva.log");
    }
    // A burst, as a port scanner makes: resets the program has not yet noticed when the next
    // connection comes end their sessions just the same.
    for (int i = 0; i < 10; ++i) {
        ResetAndClose(ConnectTo(server.Port()));
    }
    EXPECT_EQ(FingerExchange(server.Port(), {"ann\r\n"}), kAnn);
    EXPECT_EQ(Logged(server, ended), 0u) << server.ReadFile("Tolva.log");
    EXPECT_EQ(Logged(server, reset + "\r\r\n"), Logged(server, reset));
    EXPECT_TRUE(server.WaitForOutput(reset + "\n                \n")) << server.Stdout();
    ExpectServingThenOrderlyEnd(server, descriptors);
}

// With lookups on and a name server that never answers, the program serves on and still
// ends at once on SIGTERM: a lookup waiting for the name server is not waited for.
TEST(SessionFaults, EndingDoesNotWaitForAStuckResolver) {
    ServerProcess server;
    SilentResolver silent(server);
    if (!silent.WhyNot().empty()) {
        GTEST_SKIP() << silent.WhyNot();
    }
    int descriptors = 0;
    StartServing(server, &descriptors, {"--lookup", "1"});  // its lookup never ends
    EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe);
    EXPECT_TRUE(server.WaitForOutput("***Lookup in progress for "));
    EXPECT_GE(silent.Questions(), 1);
    ExpectServingThenOrderlyEnd(server, descriptors);
}

// With many sessions, each connection is looked up: 256 lookups waiting for a silent name
// server at once start no thread, another client is answered meanwhile, and SIGTERM ends
// the program with its end records.
TEST(SessionFaults, ManyLookupsWaitingForASilentNameServerKeepThreadsFewAndEndAtOnce) {
    ServerProcess probe;
    (void)probe.StartCommand({ProgramUnderTest().path, "--help"},
                             0);  // ends at once, after its usage
    (void)probe.Wait();
    if (probe.Stdout().find("--sessions") == std::string::npos) {
        GTEST_SKIP() << "this build has no --sessions: one session looks up one client at a time";
    }
    ServerProcess server;
    SilentResolver silent(server);
    if (!silent.WhyNot().empty()) {
        GTEST_SKIP() << silent.WhyNot();
    }
    int descriptors = 0;
    StartServing(server, &descriptors, {"--sessions", "300", "--lookup", "1"});
    const int threads = ThreadsOf(std::to_string(server.Pid()));
    ASSERT_GT(threads, 0);
    constexpr int kMany = 256;
    std::vector<int> clients;
    for (int i = 0; i < kMany; ++i) {
        clients.push_back(ConnectTo(server.Port()));
        ASSERT_GE(clients.back(), 0) << i;
    }
    EXPECT_TRUE(WaitUntil([&] { return silent.Questions() >= kMany; }))
        << silent.Questions() << " questions";
    EXPECT_LE(ThreadsOf(std::to_string(server.Pid())), threads + 2);
    EXPECT_EQ(FingerExchange(server.Port(), {"ann\r\n"}), kAnn);
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
    for (int fd : clients) {
        close(fd);
    }
    const std::string log = server.ReadFile("Tolva.log");
    EXPECT_NE(log.find("***Tolva (v3.00): **END Session "), std::string::npos) << log;
}

namespace {

// Reads until the server ends the connection: the bytes, and whether it ended cleanly (the
// server's FIN, recv 0) rather than with a reset or not at all.
std::string ReadToEnd(int fd, bool* clean) {
    std::string got;
    *clean = false;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        *clean = n == 0;
        break;
    }
    return got;
}

}  // namespace

// A client that sends more than the server reads (a query over 512 bytes) gets its reply and
// then an orderly end, not a reset that could make it drop the reply; one that stays open
// is not waited for long, and the log is as it always was.
TEST(SessionFaults, AClientThatSentMoreThanWasReadGetsItsReplyAndAnOrderlyEnd) {
    ServerProcess server;
    int descriptors = 0;
    StartServing(server, &descriptors);
    const std::string longQuery = "joe" + std::string(595, ' ') + "\r\n";  // 600 bytes
    struct Case {
        const char* name;
        std::string sent;
        bool staysOpen;  // after the reply, the client neither sends nor closes
    } cases[] = {
        {"a 600-byte query", longQuery, false},
        {"a 600-byte query, the client staying", longQuery, true},
        {"a query and 20 KB more", longQuery + std::string(20000, 'x'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = ConnectTo(server.Port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.sent.size()));
        bool clean = false;
        EXPECT_EQ(ReadToEnd(fd, &clean), kJoe);
        EXPECT_TRUE(clean) << "the connection ended with " << std::strerror(errno);
        if (c.staysOpen) {
            // The server lets go of it by itself, in a moment.
            EXPECT_TRUE(WaitUntil([&] { return server.OpenDescriptors() == descriptors; }));
        }
        close(fd);
    }
    EXPECT_TRUE(WaitUntil([&] {
        return Logged(server, "Tolva closed connection.\r\r\n") == 1 + std::size(cases);
    })) << server.ReadFile("Tolva.log");
    EXPECT_EQ(Logged(server, "\nMsg Received: (joe" + std::string(509, ' ') + ")\r\r\n"),
              std::size(cases));
    ExpectServingThenOrderlyEnd(server, descriptors);
}

// Hang-ups from the moment the program is forked, a thousand in a second, while it starts
// and serves: it is started with SIGHUP held, as a careful launcher starts it (before the
// program's first instruction nothing of it could catch the signal), and the held hang-up
// becomes a reload once the service is up. The program serves throughout and ends on SIGTERM.
TEST(SessionFaults, HangUpsFromTheFirstMomentAreReloadsOnceTheServiceIsUp) {
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    server.SetChildSetup([] {
        sigset_t hangup;
        sigemptyset(&hangup);
        sigaddset(&hangup, SIGHUP);
        sigprocmask(SIG_BLOCK, &hangup, nullptr);
        const pid_t program = getpid();
        if (fork() == 0) {
            for (int i = 0; i < 1000 && kill(program, SIGHUP) == 0; ++i) {
                usleep(1000);
            }
            _exit(0);
        }
    });
    ASSERT_TRUE(server.Start()) << server.Stderr();
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe) << i;
    }
    // The first reload comes after the service was up, and none came before it.
    std::string log;
    EXPECT_TRUE(WaitUntil([&] {
        log = server.ReadFile("Tolva.log");
        return log.find("***Finger.dat reloaded, Time: ") != std::string::npos;
    })) << log;
    EXPECT_LT(log.find("Finger Server Started on port"), log.find("***Finger.dat reloaded"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the storm is over
    ASSERT_TRUE(server.Running()) << server.Stderr();
    EXPECT_EQ(FingerExchange(server.Port(), {"ann\r\n"}), kAnn);
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
    EXPECT_NE(server.ReadFile("Tolva.log").find("***Tolva (v3.00): **END Session "),
              std::string::npos);
}

// A client whose receive window is full and that reads only once the server has closed: the
// system takes the reply in pieces, and the client still gets every byte of it, in order.
TEST(SessionFaults, AReplyTheSystemTakesInPiecesArrivesWholeAtAClientThatReadsLate) {
    ServerProcess server;
    UseShortSends(server);
    const std::string longest = LongestText();
    // 16 bytes: in pieces of 5, the last piece is one byte alone.
    const std::string sixteen = "\r\n12345678\r\n";
    server.WriteFile("Finger.dat", kFingerDat + "[long]" + longest + "[sixteen]" + sixteen);
    ASSERT_TRUE(server.Start()) << server.Stderr();
    struct Case {
        const char* query;
        std::string reply;
    } cases[] = {{"joe\r\n", kJoe},
                 {"sixteen\r\n", FingerReply(sixteen)},
                 {"long\r\n", FingerReply(longest)}};
    std::size_t served = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        LoopbackPeer client(server.Port(), 1);  // the smallest receive buffer there is
        ASSERT_TRUE(client.connected);
        ASSERT_TRUE(client.Send(c.query));
        ++served;
        ASSERT_TRUE(WaitUntil([&] {
            return CountOf(server.Stdout(), "\nTolva closed connection.") == served;
        })) << server.Stdout();
        EXPECT_EQ(ReadAll(client.fd), c.reply);
    }
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
}

// A session whose reply is still going out, piece by piece, when the next client connects is
// ended after its pause with the reply unsent: the one trace that its client never got its
// answer is an Error Sending> line, told once, between the next client's Accepted line and
// its Connected line.
TEST(SessionFaults, AReplacedSessionsUnsentReplyIsToldOnceAsTheNextClientIsTaken) {
    ServerProcess server;
    UseShortSends(server);
    const std::string longest = LongestText();  // some 400 pieces: long on its way
    server.WriteFile("Finger.dat", kFingerDat + "[long]" + longest);
    ASSERT_TRUE(server.Start()) << server.Stderr();
    LoopbackPeer first(server.Port());
    ASSERT_TRUE(first.connected);
    ASSERT_TRUE(server.WaitForOutput("Connected to finger client:"));
    ASSERT_TRUE(first.Send("long\r\n"));  // and never reads
    LoopbackPeer next(server.Port());
    ASSERT_TRUE(next.connected);
    ASSERT_TRUE(WaitUntil([&] {
        return CountOf(server.ReadFile("Tolva.log"), "Connected to finger client:") == 2;
    })) << server.ReadFile("Tolva.log");
    ASSERT_TRUE(next.Send("joe\r\n"));
    EXPECT_EQ(ReadAll(next.fd), kJoe);
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
    const std::string log = server.ReadFile("Tolva.log");
    const std::string ended = "***New connection: previous finger session ended\r\r\n";
    const std::size_t accepted = log.find(ended + "Accepted connection, Time: ");
    ASSERT_NE(accepted, std::string::npos) << log;
    const std::size_t connected = log.find("Connected to finger client:", accepted);
    ASSERT_NE(connected, std::string::npos) << log;
    EXPECT_EQ(CountOf(log.substr(accepted, connected - accepted),
                      "\r\nError Sending>(*Writerror*)\r\r\n"),
              1u)
        << log;
    EXPECT_EQ(CountOf(log, "Error Sending>"), 1u) << log;
}

// A client that keeps sending after its reply, as fast as the line takes it, is read only up
// to a bound while its connection lingers: then it is reset, and the client's next send
// fails. The server took a few megabytes of it at most (what the two sockets' buffers hold),
// and holds no descriptor of it afterwards.
TEST(SessionFaults, AClientThatKeepsSendingAfterItsReplyIsCutOffAfterABoundedAmount) {
    ServerProcess server;
    int descriptors = 0;
    StartServing(server, &descriptors);
    int fd = ConnectTo(server.Port());
    ASSERT_GE(fd, 0);
    // More than the server reads before its reply has gone: the connection lingers.
    const std::string sent = "joe\r\n" + std::string(20000, 'x');
    ASSERT_EQ(send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
    bool clean = false;
    ASSERT_EQ(ReadToEnd(fd, &clean), kJoe);
    ASSERT_TRUE(clean);
    ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
    constexpr std::size_t kFar = 256u << 20;  // far more than any bound would let through
    const std::string junk(64 * 1024, 'x');
    std::size_t taken = 0;
    int error = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (error == 0 && taken < kFar && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd writable{fd, POLLOUT, 0};
            (void)poll(&writable, 1, 100);
        } else if (errno != EINTR) {
            error = errno;
        }
    }
    close(fd);
    EXPECT_TRUE(error == ECONNRESET || error == EPIPE)
        << "the send still went on after " << taken << " bytes: " << std::strerror(error);
    EXPECT_LT(taken, 16u << 20) << taken << " bytes taken before the reset";
    EXPECT_TRUE(WaitUntil([&] { return server.OpenDescriptors() == descriptors; }))
        << server.OpenDescriptors() << " descriptors open, " << descriptors << " before";
    ExpectServingThenOrderlyEnd(server, descriptors);
}
