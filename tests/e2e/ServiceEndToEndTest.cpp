/*
 * Runs Tolva as a child process and checks it from outside: replies over real sockets, Tolva.log,
 * the output streams and the exit status. Tests on the fixture find a server already running on
 * the sample table, while the start-up and command-line tests set up their own process. A test
 * that checks the closing records first exchanges its queries, then calls Stop, and only then
 * reads the log, because the connection total and the END record come at the end of a run.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "SampleTable.h"
#include "ServerProcess.h"

namespace {

// GoogleTest builds a new fixture for each test, so the connection totals checked below start from
// zero every time and no test sees another's log.
class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must come before Start, since the table is read during start-up. A failed assertion here
        // also keeps the test body from running against a dead server.
        server.WriteFile("Finger.dat", kFingerDat);
        ASSERT_TRUE(server.Start()) << server.Stderr();
    }
    // Expected opening of the log, for MatchesLogLayout: @T holds the place of a time, and the
    // port is filled in literally. Lines that end in a time close with one CR LF, the others with
    // CR CR LF. The 2 counts the names in kFingerDat, so a change to that table changes this text.
    std::string StartLines() const {
        return "\r\r\n***Tolva (v3.00): Start Session @T\r\n"
               "There are: 2 [USER] names in finger.dat file\r\r\n"
               "File Status(finger.dat): NO ERRORS\r\r\n"
               "Current (Start Up) Time is: @T\r\n"
               "***  Tolva (v3.00) - Finger Server Started on port #" +
               std::to_string(server.Port()) + "  ***\r\r\n";
    }
    ServerProcess server;
};

}  // namespace

TEST_F(EndToEnd, OneQueryGivesExactReplyAndLogSession) {
    EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe);
    // The reply can reach the client before the server has recorded the close, so the signal waits
    // until that line has been printed.
    ASSERT_TRUE(server.WaitForOutput("Tolva closed connection."));
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    std::string log = server.ReadFile("Tolva.log");
    // Compares the layout of the whole log, so an extra record fails too. The query "joe" CR LF is
    // five bytes and is logged as five characters, with two blanks where the line end was.
    EXPECT_TRUE(MatchesLogLayout(
        log, StartLines() + "Accepted connection, Time: @T\r\n"
                            "Connected to finger client:  IP [127.0.0.1],  port [@N]\r\r\n"
                            "Msg Received: (joe  )\r\r\n"
                            "Tolva closed connection.\r\r\n"
                            "***Tolva Total connections=1\r\r\n"
                            "***Tolva (v3.00): **END Session @T\r\n"))
        << log;
}

// All queries go to one server in turn, so anything a query left behind would show in the next
// reply. ANN must find the lower-case entry, and "/W joe@host" must come down to joe.
TEST_F(EndToEnd, RepliesPickTheSectionOrTheFirstEntry) {
    struct Case {
        std::vector<std::string> pieces;
        std::string text;
    } cases[] = {
        {{"ANN\r\n"}, "\r\nIn the lab.\r\n"},
        {{"nobody\r\n"}, "\r\nNobody here.\r\n"},
        {{"\r\n"}, "\r\nNobody here.\r\n"},
        {{"/W joe@host\r\n"}, "\r\nOut today.\r\n"},
        // One buffer is one query, also past its line end: the name takes in the CR LF.
        {{"joe\r\n@host"}, "\r\nNobody here.\r\n"},
        // A client that writes the switch, the name and the line end separately.
        {{"/W ", "joe", "\r\n"}, "\r\nOut today.\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FingerExchange(server.Port(), c.pieces, std::chrono::milliseconds(50)),
                  FingerReply(c.text))
            << c.pieces[0];
    }
}

TEST_F(EndToEnd, QueryWithoutLineEndIsAnsweredWhenTheClientStopsSending) {
    int fd = ConnectTo(server.Port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "joe", 3, 0), 3);
    // No line end and the connection left open: a second of silence completes the query, and
    // nothing less. (Only the least wait is checked: a slow machine can only make it later.)
    pollfd readable{fd, POLLIN, 0};
    // Zero means the poll timed out with neither data nor a close. The server's second may begin
    // slightly before this wait does, and 900 ms leaves a margin of 100 ms for that.
    EXPECT_EQ(poll(&readable, 1, 900), 0) << "answered before a second of silence";
    EXPECT_EQ(ReadAll(fd), kJoe);
    close(fd);

    fd = ConnectTo(server.Port());
    ASSERT_EQ(send(fd, "ann", 3, 0), 3);
    // Closes only the sending half: the server sees the end of the query, while the reply can
    // still come back. A full close would leave nothing to read it from.
    shutdown(fd, SHUT_WR);  // finished sending
    EXPECT_EQ(ReadAll(fd), kAnn);
    close(fd);
}

TEST_F(EndToEnd, ClientThatHangsUpWithoutQuery) {
    int fd = ConnectTo(server.Port());
    ASSERT_GE(fd, 0);
    // Makes sure the session has begun before the client leaves, so that the hang-up is seen as
    // the end of an accepted connection.
    ASSERT_TRUE(server.WaitForOutput("Connected to finger client:"));
    close(fd);
    ASSERT_TRUE(server.WaitForOutput("Finger client closed connection."));
    EXPECT_EQ(server.Stop(SIGINT), 0);
    std::string log = server.ReadFile("Tolva.log");
    // No "Msg Received" record may appear, yet the connection still counts towards the total.
    EXPECT_TRUE(MatchesLogLayout(
        log, StartLines() + "Accepted connection, Time: @T\r\n"
                            "Connected to finger client:  IP [127.0.0.1],  port [@N]\r\r\n"
                            "Finger client closed connection.\r\r\n"
                            "***Tolva Total connections=1\r\r\n"
                            "***Tolva (v3.00): **END Session @T\r\n"))
        << log;
}

TEST_F(EndToEnd, NewConnectionEndsTheWaitingOne) {
    int first = ConnectTo(server.Port());
    ASSERT_GE(first, 0);
    // Fixes the order: the silent client must hold the session before the second one arrives, or
    // it would not be the one replaced.
    ASSERT_TRUE(server.WaitForOutput("Connected to finger client:"));
    EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe);
    EXPECT_EQ(ReadAll(first), "");  // closed without a reply
    close(first);
    // The replaced session still answers nothing more, and the next client is served.
    EXPECT_EQ(FingerExchange(server.Port(), {"ann\r\n"}), kAnn);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    // Three are the silent client, joe and ann: a connection closed without a reply is counted as
    // well.
    EXPECT_NE(server.ReadFile("Tolva.log").find("***Tolva Total connections=3\r\r\n"),
              std::string::npos);
}

TEST_F(EndToEnd, FiftyConnectionsAreCounted) {
    for (int i = 0; i < 50; ++i) {
        // One exchange ends before the next begins, because a new connection ends one that is
        // still waiting. The loop stops at the first wrong reply, since the total would then prove
        // nothing.
        ASSERT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe) << i;
    }
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_NE(server.ReadFile("Tolva.log").find("***Tolva Total connections=50\r\r\n"),
              std::string::npos);
}

// Both tables are just over a limit. The first has twelve names, a to l, besides [default], where
// eleven are allowed; the second is 9 + 24600 = 24609 bytes, 33 more than the 24576 permitted.
TEST(EndToEndStartUp, FatalTableStatusesExitWithOne) {
    struct Case {
        std::string content;
        const char* box;
    } cases[] = {
        {std::string("[default]x[a]x[b]x[c]x[d]x[e]x[f]x[g]x[h]x[i]x[j]x[k]x[l]x"),
         "Error: Over MAX [user] names in Finger.dat File."},
        {"[default]" + std::string(24600, 'x'),
         "Error:Finger.dat File is too Big! Max file size allowed is (24576)bytes."},
    };
    for (const auto& c : cases) {
        ServerProcess server;
        server.WriteFile("Finger.dat", c.content);
        EXPECT_FALSE(server.Start());
        EXPECT_EQ(server.Wait(), 1);
        EXPECT_NE(server.Stderr().find(c.box), std::string::npos) << server.Stderr();
        std::string log = server.ReadFile("Tolva.log");
        EXPECT_NE(log.find("Start Session"), std::string::npos);
        // A fatal table leaves a start record with no END record, unlike a run ended by a signal.
        EXPECT_EQ(log.find("END Session"), std::string::npos);
    }
}

// No table is written here. Unlike the fatal statuses above, an unreadable file is reported and
// the server still starts and answers.
TEST(EndToEndStartUp, MissingFingerFileStillServes) {
    ServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Stderr();
    EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), FingerReply(""));
    std::string err = server.Stderr();
    auto first = err.find("Tolva: Error: Can not read Finger.dat file. (F1 for help)");
    auto second = err.find("Tolva: ERROR: No [default] name in finger.dat File.");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_NE(second, std::string::npos) << err;
    EXPECT_LT(first, second);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(CommandLine, HelpVersionAndBadOptions) {
    ServerProcess dir;  // only for its temporary directory
    // Usage and version texts carry the program's own name, so the expectations are built from it.
    const std::string name = ProgramUnderTest().name;
    struct Case {
        std::string args;
        int status;
        std::string out;  // expected in stdout
        std::string err;  // expected in stderr
    } cases[] = {
        {"--help", 0, "Usage: " + name + " [--port N]", ""},
        {"--version", 0, name + " ", ""},
        {"--port 0", 2, "", "Usage: " + name + " "},
        {"--port 65536", 2, "", "bad option or value: --port"},
        {"--port +80", 2, "", "bad option or value: --port"},
        {"--port", 2, "", "Usage: " + name + " "},
        {"--lookup 3", 2, "", "bad option or value: --lookup"},
        {"--per-source-rate 0", 2, "", "bad option or value: --per-source-rate"},
        {"--per-source-rate 10001", 2, "", "bad option or value: --per-source-rate"},
        {"--per-source-rate -2", 2, "", "bad option or value: --per-source-rate"},
        {"--per-source-rate", 2, "", "Usage: " + name + " "},
        {"--sessions 0", 2, "", "bad option or value: --sessions\nUsage: " + name + " "},
        {"--sessions 65537", 2, "", "bad option or value: --sessions"},
        {"--sessions two", 2, "", "bad option or value: --sessions"},
        {"--sessions", 2, "", "Usage: " + name + " "},
        {"--frobnicate", 2, "", "bad option or value: --frobnicate"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {ProgramUnderTest().path};
        std::istringstream words(c.args);
        // Splits at white space, so "--port 65536" becomes two arguments after the program path. A
        // case therefore cannot hold an argument with a blank in it.
        for (std::string word; words >> word;) {
            args.push_back(word);
        }
        // A value taken that should have been refused starts a server: it is ended, and
        // fails the case with what it printed, at the deadline.
        ChildResult run = RunWithDeadline(args, std::chrono::seconds(10), dir.Dir());
        // The status means something only if the program ended by itself, so this is checked
        // first.
        ASSERT_TRUE(run.exited) << c.args;
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << c.args;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.args;
    }
}

TEST(EndToEndStartUp, TerminationWhileAStartUpBoxIsOpenEndsCleanly) {
    ServerProcess dir;  // no Finger.dat: start-up opens its boxes and waits in them
    pid_t pid = fork();
    if (pid == 0) {
        // The program looks for Finger.dat and writes Tolva.log in its working directory. A
        // failure leaves through _exit, which skips the exit handlers and buffered output copied
        // from the test process; the parent then sees 127 instead of 0.
        if (chdir(dir.Dir().c_str()) != 0) {
            _exit(127);
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 1);  // a window-system stand-in: real modal boxes
        setenv("DISPLAY", ":99", 1);
        execl(TOLVA_BINARY, TOLVA_BINARY, "--port", std::to_string(FreePort()).c_str(), nullptr);
        _exit(127);
    }
    // The start record is written before the first box opens.
    for (int i = 0;
         i < 1000 && dir.ReadFile("Tolva.log").find("Start Session") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The record shows only that start-up has begun. The pause gives the box time to open, so that
    // the signal arrives during its wait and not before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGTERM);
    int status = -1;
    for (int i = 0; i < 1000; ++i) {
        // Polls for up to ten seconds (1000 times 10 ms) and reaps the child as soon as it has
        // ended, keeping its status for the checks below.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Zero means the child is still running. If the loop has already reaped it, this call returns
    // -1 and the branch is skipped. A stuck child is killed and reaped before the failure, so it
    // does not outlive the test.
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "still running after SIGTERM";
    }
    // Death by the signal itself would fail here: the program has to handle SIGTERM and exit by
    // itself, even with a modal box open.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(dir.ReadFile("Tolva.log").find("***Tolva (v3.00): **END Session"), std::string::npos);
}

TEST(EndToEndStartUp, TrayWithoutATrayHostSaysSoOnceAndServesAsEver) {
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    ASSERT_TRUE(server.Start({"--tray"})) << server.Stderr();
    EXPECT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const std::string err = server.Stderr();
    const std::string line = "tolva: --tray: the desktop has no system tray; no tray icon\n";
    const auto first = err.find(line);
    EXPECT_NE(first, std::string::npos) << err;
    // Searches again from one character past the first match, so a repeated notice would be found.
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;  // once
    EXPECT_NE(server.ReadFile("Tolva.log").find("Total connections=1"), std::string::npos);
}
