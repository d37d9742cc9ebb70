// The listening address (IPv4, IPv6, dual-stack), socket activation, the RFC 1288 refusals
// and the idle timeout, on the real program with real sockets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Namespaces.h"
#include "SampleTable.h"
#include "ServerProcess.h"

namespace {

// Runs the real program in a directory of its own, talks to it over real sockets and compares its
// replies, standard output, standard error, exit status and Tolva.log with expected text. The
// helpers build that text: StartLines, one JoeSession for each exchange and kEndLines are joined
// in the order the log must hold them, with @T where a time goes and @N where a number goes.
// Exchange returns the reply and the client port that JoeSession needs. SpawnActivated and WaitFor
// start and reap the program without the ServerProcess start and stop calls. Logs compared as a
// whole are read after Stop, because the end lines come last.
std::string StartLines(int port) {
    return "\r\r\n***Tolva (v3.00): Start Session @T\r\n"
           "There are: 2 [USER] names in finger.dat file\r\r\n"
           "File Status(finger.dat): NO ERRORS\r\r\n"
           "Current (Start Up) Time is: @T\r\n"
           "***  Tolva (v3.00) - Finger Server Started on port #" +
           std::to_string(port) + "  ***\r\r\n";
}

// The log lines of one exchange with "joe\r\n" whose reply went out, from a client at ip.
std::string JoeSession(const std::string& ip, int port) {
    // The two blanks after joe are the CR and LF of the query, which the log holds as one space
    // each; standard output spells them \r\n instead. There is no "Msg Sent" line here, since that
    // one goes to standard output and not to the log.
    return "Accepted connection, Time: @T\r\n"
           "Connected to finger client:  IP [" +
           ip + "],  port [" + std::to_string(port) +
           "]\r\r\n"
           "Msg Received: (joe  )\r\r\n"
           "Tolva closed connection.\r\r\n";
}

// The total is left as @N, so these lines end a log of one session or several; a test that cares
// about the number of sessions has to list them itself.
const char kEndLines[] =
    "***Tolva Total connections=@N\r\r\n"
    "***Tolva (v3.00): **END Session @T\r\n";

// One exchange from address, waiting for the reply to have gone; returns the reply and
// the client's own port.
std::string Exchange(ServerProcess& server, const std::string& address, int* clientPort) {
    int fd = ConnectToAddress(address, server.Port());
    if (fd < 0) {
        // The text can equal no expected reply, so the caller's comparison fails and shows the
        // cause. clientPort is left untouched on this path, which is why callers start it at 0.
        return "<connect failed>";
    }
    *clientPort = LocalPortOf(fd);
    // Counted before the query is sent: counted later, the closing line of this very exchange
    // could already be included, and the wait below would then look for one more that never comes.
    std::size_t before = CountOf(server.Stdout(), "Tolva closed connection.");
    (void)!send(fd, "joe\r\n", 5, MSG_NOSIGNAL);
    // The reply has no length of its own to go by, so reading goes on until the server closes the
    // connection.
    std::string got = ReadAll(fd);
    close(fd);
    // The client can see the connection closed before the program has printed its closing line.
    // Waiting for the count to grow keeps sessions in order in the log and lets a caller stop the
    // server without losing that line. A wait that runs out is not reported here; the caller's
    // comparisons show it.
    WaitUntil([&] { return CountOf(server.Stdout(), "Tolva closed connection.") > before; });
    return got;
}

bool HaveSocketActivate() {
    // Only this path is tried, so a copy installed elsewhere counts as absent and the test skips.
    return access("/usr/bin/systemd-socket-activate", X_OK) == 0;
}

// The program started as systemd would start it: fd as descriptor 3 and the variables set,
// LISTEN_PID naming the program itself (ours) or another process.
pid_t SpawnActivated(const ServerProcess& dir, int fd, const std::string& count, bool ours,
                     int port) {
    // From here to execv the child changes only its own directory, descriptors and environment, so
    // the test process keeps its own and can spawn again with other values.
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.Dir().c_str()) != 0) {
            _exit(127);
        }
        // The names are relative, so the chdir must come first. O_CLOEXEC closes these descriptors
        // at exec, while the copies dup2 makes at 1 and 2 stay open; the program does not inherit
        // stray descriptors from here.
        int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (fd != 3) {
            // This must follow the two copies above: 3 may be the number that open just gave to
            // one of the output files, and dup2 closes whatever is there before it puts the socket
            // in its place.
            dup2(fd, 3);
        }
        // exec keeps the process id.
        setenv("LISTEN_PID", std::to_string(ours ? getpid() : getppid()).c_str(), 1);
        // Passed as text and not as a number, so that a test can give counts too large for any
        // integer type.
        setenv("LISTEN_FDS", count.c_str(), 1);
        std::vector<std::string> args =
            ProgramUnderTest().Command({"--port", std::to_string(port)});
        // argv points into the strings of args, so args must stay alive and unchanged until execv.
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv failed. _exit leaves without running the exit handlers and
        // buffers copied from the test process, and 127 differs from the 0 and 2 the tests expect.
        _exit(127);
    }
    return pid;
}

// The exit status of pid within the deadline; -1 (and killed) when it is still running.
int WaitFor(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended, so the
    // condition turns true just once and reaps the child in the same call.
    bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!ended) {
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait ends soon; it is needed so that no
        // zombie is left behind.
        waitpid(pid, nullptr, 0);
        return -1;
    }
    // A child ended by a signal has no exit status and gives -1 as well, so a program that dies of
    // SIGTERM instead of handling it fails an expectation of 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(ListenAddress, DualStackLogsIPv4ClientsAsTodayAndIPv6ClientsByTheirAddress) {
    if (!HaveIPv6Loopback()) {
        GTEST_SKIP() << "no IPv6 on the loopback interface here";
    }
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    ASSERT_TRUE(server.Start({"--listen", "::"})) << server.Stderr();
    int v4Port = 0;
    int v6Port = 0;
    EXPECT_EQ(Exchange(server, "127.0.0.1", &v4Port), kJoe);
    EXPECT_EQ(Exchange(server, "::1", &v6Port), kJoe);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const std::string log = server.ReadFile("Tolva.log");
    EXPECT_TRUE(MatchesLogLayout(log, StartLines(server.Port()) + JoeSession("127.0.0.1", v4Port) +
                                          JoeSession("::1", v6Port) + kEndLines))
        << log;
    // Standard output ends its lines with a plain \n where the log has \r\r\n, so the same line is
    // looked for in a different form.
    const std::string out = server.Stdout();
    EXPECT_NE(
        out.find("Connected to finger client:  IP [::1],  port [" + std::to_string(v6Port) + "]\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("Msg Sent: (\\r\\nOut today.\\r\\n\\r\\n\\x12)"), std::string::npos) << out;
}

TEST(ListenAddress, IPv6AndDualStackClientsAreLookedUpByTheirAddress) {
    if (!HaveIPv6Loopback()) {
        GTEST_SKIP() << "no IPv6 on the loopback interface here";
    }
    // A hosts file of the test's own, seen by the program alone, names both loopbacks.
    ServerProcess server;
    // Declared after server and so destroyed before it: a bind mount made on the server's
    // directory is detached while the server object still exists.
    PrivateMounts mounts(server.Dir());
    if (!mounts.WhyNot().empty()) {
        GTEST_SKIP() << "no private mount namespace here: " << mounts.WhyNot();
    }
    server.WriteFile("Finger.dat", kFingerDat);
    server.WriteFile("hosts", "127.0.0.1 tolva-v4.test\n::1 tolva-v6.test\n");
    const int port = FreePort();
    // The mount hides /etc/hosts only inside the namespace. exec then replaces the shell, so the
    // process that was launched becomes the program itself and not a shell waiting for it.
    const std::string script = "mount --bind '" + server.Dir() + "/hosts' /etc/hosts && exec '" +
                               ProgramUnderTest().path + "' " + ProgramUnderTest().HeadlessWords() +
                               "--port " + std::to_string(port) + " --listen :: --lookup 1";
    ASSERT_TRUE(server.StartCommand(mounts.Launcher(script), port)) << server.Stderr();
    int client = 0;
    EXPECT_EQ(Exchange(server, "::1", &client), kJoe);
    // Exchange waits only for the closing line, and the looked-up name may be printed apart from
    // it, so it is waited for before the next client comes.
    ASSERT_TRUE(server.WaitForOutput("*IP [::1] = tolva-v6.test\n")) << server.Stdout();
    EXPECT_EQ(Exchange(server, "127.0.0.1", &client), kJoe);
    ASSERT_TRUE(server.WaitForOutput("*IP [127.0.0.1] = tolva-v4.test\n")) << server.Stdout();
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const std::string log = server.ReadFile("Tolva.log");
    EXPECT_NE(log.find("*IP [::1] = tolva-v6.test\r\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("*IP [127.0.0.1] = tolva-v4.test\r\r\n"), std::string::npos) << log;
}

TEST(ListenAddress, OneAddressIsNotReachableOnAnother) {
    // The probe only asks whether the address can be routed to. Another failure, such as a refused
    // connection where nothing listens on port 9, does not skip the test.
    if (ConnectToAddress("127.0.0.2", 9) < 0 && errno == ENETUNREACH) {
        GTEST_SKIP() << "127.0.0.2 is not a local address here";
    }
    struct Case {
        std::vector<std::string> args;
        std::string reached, unreached;
    } cases[] = {
        {{}, "127.0.0.2", ""},  // every IPv4 address, as ever
        {{"--listen", "127.0.0.1"}, "127.0.0.1", "127.0.0.2"},
        {{"--listen", "127.0.0.2"}, "127.0.0.2", "127.0.0.1"},
        {{"--listen", "::1"}, "::1", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        if (c.reached == "::1" && !HaveIPv6Loopback()) {
            continue;
        }
        ServerProcess server;
        server.WriteFile("Finger.dat", kFingerDat);
        ASSERT_TRUE(server.Start(c.args)) << server.Stderr();
        EXPECT_EQ(FingerExchangeAt(c.reached, server.Port(), {"joe\r\n"}), kJoe) << c.reached;
        if (!c.unreached.empty()) {
            int fd = ConnectToAddress(c.unreached, server.Port());
            EXPECT_LT(fd, 0) << c.unreached << " reached a server on " << c.reached;
            if (fd >= 0) {
                close(fd);
            }
        }
        EXPECT_EQ(server.Stop(SIGTERM), 0);
    }
}

TEST(ListenAddress, ATextThatIsNoAddressIsAUsageErrorWithItsReason) {
    ServerProcess dir;
    struct Case {
        std::string value;
        std::string reason;
    } cases[] = {
        {"localhost",
         "--listen localhost: not an IPv4 or IPv6 address; host names are not looked up"},
        {"127.1", "--listen 127.1: not an IPv4 or IPv6 address; host names are not looked up"},
        {"[::1]", "--listen [::1]: an IPv6 address is given without brackets"},
        {"::1::", "--listen ::1::: not a valid IPv6 address"},
        {"", "--listen : no address given"},
    };
    for (const auto& c : cases) {
        ChildResult run = RunWithDeadline(ProgramUnderTest().Command({"--listen", c.value}),
                                          std::chrono::seconds(10), dir.Dir());
        // The status means something only for a run that ended by itself within the deadline, so
        // this is asserted first.
        ASSERT_TRUE(run.exited) << c.value;
        EXPECT_EQ(run.status, 2) << c.value;
        EXPECT_NE(run.err.find("tolva: bad option or value: " + c.reason +
                               "\nUsage: " + ProgramUnderTest().name + " "),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(std::ifstream(dir.Dir() + "/Tolva.log").good());  // nothing was started
}

TEST(SocketActivation, ThePassedSocketIsServedOnIPv4AndIPv6) {
    if (!HaveSocketActivate()) {
        GTEST_SKIP() << "systemd-socket-activate is not installed (Debian package systemd)";
    }
    struct Case {
        // listen has the form that is written before a port, with brackets around IPv6; client is
        // the bare address, as it is connected to and as the log shows it.
        std::string listen, client;
    } cases[] = {{"127.0.0.1", "127.0.0.1"}, {"[::1]", "::1"}};
    for (const auto& c : cases) {
        if (c.client == "::1" && !HaveIPv6Loopback()) {
            continue;
        }
        SCOPED_TRACE(c.listen);
        ServerProcess server;
        server.WriteFile("Finger.dat", kFingerDat);
        // --port names another port: the socket's is the one served and named.
        ASSERT_TRUE(server.StartActivated(c.listen, FreePort(), {"--port", "1"}))
            << server.Stderr();
        int first = 0;
        int second = 0;
        // The first connection makes systemd-socket-activate start the program on it.
        EXPECT_EQ(Exchange(server, c.client, &first), kJoe) << server.Stderr();
        EXPECT_EQ(Exchange(server, c.client, &second), kJoe);
        EXPECT_EQ(server.Stop(SIGTERM), 0);
        const std::string log = server.ReadFile("Tolva.log");
        // One start block followed by both sessions shows that a single run of the program served
        // both connections, and did not have to be started again for the second.
        EXPECT_TRUE(MatchesLogLayout(log, StartLines(server.Port()) + JoeSession(c.client, first) +
                                              JoeSession(c.client, second) + kEndLines))
            << log;
    }
}

// The counts are chosen by size: 2 is plausible but too many, 50000000 fits an int, the 18 nines
// need 64 bits and the 24 digits exceed even those. The message repeats the 18 digits whole but
// cuts the 24 to their first 20 and adds dots.
TEST(SocketActivation, WhatCannotBeServedEndsTheProgramWithTwoAndWhatIsNotOursIsIgnored) {
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    PortHolder tcp;  // a listening TCP socket
    ASSERT_GE(udp, 0);
    struct Case {
        int fd;
        std::string count;
        std::string reason;
    } cases[] = {
        {udp, "1", "tolva: socket activation: the socket passed is not a listening TCP socket\n"},
        {tcp.fd, "2",
         "tolva: socket activation: 2 sockets were passed; one listening TCP socket is "
         "expected\n"},
        // Counts no manager passes are refused at once, not walked through.
        {tcp.fd, "999999999999999999",
         "tolva: socket activation: LISTEN_FDS=999999999999999999 is not a number of sockets a "
         "service manager passes (at most 64); one listening TCP socket is expected\n"},
        {tcp.fd, "50000000",
         "tolva: socket activation: LISTEN_FDS=50000000 is not a number of sockets a service "
         "manager passes (at most 64); one listening TCP socket is expected\n"},
        {tcp.fd, "123456789012345678901234",
         "tolva: socket activation: LISTEN_FDS=12345678901234567890... is not a number of "
         "sockets a service manager passes (at most 64); one listening TCP socket is "
         "expected\n"},
    };
    for (const auto& c : cases) {
        ServerProcess dir;
        pid_t pid = SpawnActivated(dir, c.fd, c.count, true, FreePort());
        // Waiting for the end first makes sure that stderr.txt is complete when it is compared. A
        // count that was walked through one by one could run past the deadline and give -1 here.
        EXPECT_EQ(WaitFor(pid), 2) << c.reason;
        EXPECT_EQ(dir.Stderr(), c.reason);
    }
    // Variables meant for another process: the program binds its own port.
    ServerProcess dir;
    dir.WriteFile("Finger.dat", kFingerDat);
    const int own = FreePort();
    // false puts the test's own process id in LISTEN_PID. The program must then leave descriptor 3
    // alone, although it is a good listening socket, and bind the port given by --port.
    pid_t pid = SpawnActivated(dir, tcp.fd, "1", false, own);
    EXPECT_TRUE(dir.WaitForOutput("Finger Server Started on port #" + std::to_string(own)))
        << dir.Stderr();
    EXPECT_EQ(FingerExchange(own, {"joe\r\n"}), kJoe);
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitFor(pid), 0);
    close(udp);
}

TEST(Refusals, EachAnswersWithItsTextOnlyWhenAskedFor) {
    const std::string forwarding = "Finger forwarding service denied\r\n";
    const std::string list = "Finger online user list denied\r\n";
    // An ordinary answer, even for a name that is not found, goes through FingerReply, while the
    // two refusals above are expected as bare text with nothing around them.
    const std::string nobody = FingerReply("\r\nNobody here.\r\n");
    struct Case {
        std::vector<std::string> args;
        std::string joeAtHost, empty, verboseEmpty, joe;
    } cases[] = {
        {{}, kJoe, nobody, nobody, kJoe},  // off by default: every query gets its section
        {{"--refuse-forwarding"}, forwarding, nobody, nobody, kJoe},
        {{"--refuse-list"}, kJoe, list, list, kJoe},
        {{"--refuse-forwarding", "--refuse-list"}, forwarding, list, list, kJoe},
    };
    // Each row sends the same four queries. Without --refuse-forwarding joe@host gets joe's
    // section, and an empty line and /W alone both count as asking for the list. The last column
    // shows that a plain name is answered whatever is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("no option") : c.args[0]);
        ServerProcess server;
        server.WriteFile("Finger.dat", kFingerDat);
        ASSERT_TRUE(server.Start(c.args)) << server.Stderr();
        EXPECT_EQ(FingerExchange(server.Port(), {"joe@host\r\n"}), c.joeAtHost);
        EXPECT_EQ(FingerExchange(server.Port(), {"\r\n"}), c.empty);
        EXPECT_EQ(FingerExchange(server.Port(), {"/W\r\n"}), c.verboseEmpty);
        EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), c.joe);
        // Four queries give four closing lines; the last may be printed after its client has the
        // reply, so it is waited for before the server is stopped.
        ASSERT_TRUE(WaitUntil([&] { return CountOf(server.Stdout(), "Tolva closed") == 4; }));
        EXPECT_EQ(server.Stop(SIGTERM), 0);
        // Only the last row has two options, so the output is checked once, where both refusals
        // occur.
        if (c.args.size() == 2) {
            // The query and the sent line as always, the refusal in place of the section.
            const std::string out = server.Stdout();
            EXPECT_NE(out.find("Msg Received: (joe@host\\r\\n)\n"
                               "Msg Sent: (Finger forwarding service denied\\r\\n)\n"
                               "Tolva closed connection.\n"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("Msg Received: (/W\\r\\n)\n"
                               "Msg Sent: (Finger online user list denied\\r\\n)\n"),
                      std::string::npos)
                << out;
            const std::string log = server.ReadFile("Tolva.log");
            // The closing line follows the query directly: a refusal leaves no line of its own in
            // the log, only the "Msg Sent" line on standard output.
            EXPECT_NE(log.find("Msg Received: (joe@host  )\r\r\nTolva closed connection.\r\r\n"),
                      std::string::npos)
                << log;
        }
    }
}

// Covers three clients under a limit of one second: one that sends nothing, one that stops in the
// middle of its query and one that sends four pieces 400 ms apart. The last takes at least 3 x 400
// = 1200 ms in all, more than the limit, but no single pause reaches it.
TEST(IdleTimeout, ASilentClientIsCutOffAndAQueryBegunIsStillAnswered) {
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    ASSERT_TRUE(server.Start({"--idle-timeout", "1"})) << server.Stderr();
    int silent = ConnectTo(server.Port());
    ASSERT_GE(silent, 0);
    EXPECT_EQ(ReadAll(silent), "");  // closed by the server, well before ReadAll's deadline
    close(silent);
    ASSERT_TRUE(server.WaitForOutput("***Idle for 1 seconds: Tolva closed connection.\n"));

    // A query without its line end: the second of silence answers it, not the timeout.
    int partial = ConnectTo(server.Port());
    ASSERT_GE(partial, 0);
    ASSERT_EQ(send(partial, "joe", 3, 0), 3);
    EXPECT_EQ(ReadAll(partial), kJoe);
    close(partial);
    // A client that keeps sending within the time is not cut off for the time since it came.
    EXPECT_EQ(
        FingerExchange(server.Port(), {"j", "o", "e", "\r\n"}, std::chrono::milliseconds(400)),
        kJoe);
    // The idle line contains the same words as the ordinary closing line, so the three are the
    // silent client's and those of the two that were answered.
    ASSERT_TRUE(
        WaitUntil([&] { return CountOf(server.Stdout(), "Tolva closed connection.") == 3; }));
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_EQ(CountOf(server.Stdout(), "***Idle for"), 1u);
    const std::string log = server.ReadFile("Tolva.log");
    // Only the start and the silent session are compared: the text is cut before the first
    // "Accepted connection" that follows "Idle for". If there is no idle line, both searches find
    // nothing, the whole log is taken and the match fails. The port is @N because this client's
    // own was not noted.
    EXPECT_TRUE(MatchesLogLayout(
        log.substr(0, log.find("Accepted connection", log.find("Idle for"))),
        StartLines(server.Port()) + "Accepted connection, Time: @T\r\n"
                                    "Connected to finger client:  IP [127.0.0.1],  port [@N]\r\r\n"
                                    "***Idle for 1 seconds: Tolva closed connection.\r\r\n"))
        << log;
}

TEST(IdleTimeout, WithoutTheOptionASilentClientKeepsItsSession) {
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    ASSERT_TRUE(server.Start()) << server.Stderr();
    int silent = ConnectTo(server.Port());
    ASSERT_GE(silent, 0);
    // The pause below has to fall within the session, so it starts only once the program has taken
    // the connection.
    ASSERT_TRUE(server.WaitForOutput("Connected to finger client:"));
    // Longer than the one second that cuts a client off in the test above.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    char byte;
    // A connection closed by the server would give 0 here, and bytes sent by it a positive count.
    // MSG_DONTWAIT keeps the call from blocking on the open, silent connection.
    EXPECT_EQ(recv(silent, &byte, 1, MSG_DONTWAIT), -1);  // still open, nothing sent
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(send(silent, "joe\r\n", 5, 0), 5);
    EXPECT_EQ(ReadAll(silent), kJoe);
    close(silent);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_EQ(server.Stdout().find("Idle"), std::string::npos);
}
