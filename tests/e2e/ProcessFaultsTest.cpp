// Faults of the process itself, end to end: signals on the way down, the standard
// descriptors it is started without, what of a client's bytes reaches a terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "SampleTable.h"
#include "ServerProcess.h"

namespace {

const std::string kNobody = FingerReply("\r\nNobody here.\r\n");

std::string DescriptorTarget(pid_t pid, int fd) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(
        "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
    return ec ? "closed" : target.string();
}

}  // namespace

// Termination signals that keep coming while the program ends (an impatient shell, a
// service manager and a user at once) change nothing: it ends by its own path, with 0 and
// its end records, however late in its end they come.
TEST(ProcessFaults, TerminationSignalsOnTheWayDownAreIgnored) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ServerProcess server;
        server.WriteFile("Finger.dat", kFingerDat);
        ASSERT_TRUE(server.Start({"--sessions", "8"})) << server.Stderr();
        EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe);
        const pid_t pid = server.Pid();
        // The parent alone reaps the program: until Running() has seen its end, pid is its.
        for (int i = 0; server.Running(); ++i) {
            (void)kill(pid, i % 3 == 2 ? SIGINT : SIGTERM);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_EQ(server.Wait(), 0) << "ended by a signal";
        EXPECT_NE(server.ReadFile("Tolva.log").find("***Tolva Total connections=1\r\r\n"),
                  std::string::npos);
    }
}

// Started with standard input, output and error closed (by a careless init script, say),
// the program has them on /dev/null before anything else: no descriptor it opens for
// itself (its signal pipe, its sockets, the log) is taken for the console.
TEST(ProcessFaults, ClosedStandardDescriptorsAreOpenedOnDevNull) {
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    server.SetChildSetup([] {
        for (int fd = 0; fd <= 2; ++fd) {
            (void)close(fd);
        }
    });
    ASSERT_TRUE(server.Start()) << server.ReadFile("Tolva.log");
    for (int fd = 0; fd <= 2; ++fd) {
        EXPECT_EQ(DescriptorTarget(server.Pid(), fd), "/dev/null") << fd;
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe);
    }
    ASSERT_TRUE(WaitUntil(
        [&] { return CountOf(server.ReadFile("Tolva.log"), "Tolva closed connection.") == 3; }));
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const std::string log = server.ReadFile("Tolva.log");
    EXPECT_EQ(CountOf(log, "Msg Received: (joe  )\r\r\n"), 3u) << log;
    EXPECT_NE(log.find("***Tolva Total connections=3\r\r\n"), std::string::npos) << log;
}

// A terminal takes C1 controls (CSI 0x9B, NEL 0x85, ...) as a lone byte and, in UTF-8, as
// C2 80 to C2 9F: a client's bytes reach standard output with those escaped as ESC and DEL
// are, and every other character as it came. The log keeps its own bytes.
TEST(ProcessFaults, C1ControlsFromAClientAreEscapedOnStandardOutput) {
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    ASSERT_TRUE(server.Start()) << server.Stderr();
    const std::string query =
        "\xc2\x9b"
        "2J\x9b"
        "0m\x85j\xc3\xb6rg\xe2\x82\xac\r\n";
    EXPECT_EQ(FingerExchange(server.Port(), {query}), kNobody);
    ASSERT_TRUE(server.WaitForOutput("Tolva closed connection."));
    EXPECT_NE(server.Stdout().find("Msg Received: (\\xC2\\x9B2J\\x9B0m\\x85j\xc3\xb6rg"
                                   "\xe2\x82\xac\\r\\n)\n"),
              std::string::npos)
        << server.Stdout();
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_NE(server.ReadFile("Tolva.log").find("Msg Received: ( 2J 0m j\xc3\xb6rg\xe2\x82\xac  )"),
              std::string::npos)
        << server.ReadFile("Tolva.log");
}
