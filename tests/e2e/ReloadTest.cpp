// SIGHUP on the real program: Finger.dat read again, a fatal file refused with the table
// kept in service, a session in progress left alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ServerProcess.h"

namespace {

const std::string kFirst =
    "[default]\r\nNobody here.\r\n"
    "[joe]\r\nOut today.\r\n";
const std::string kSecond =
    "[default]\r\nNobody at all.\r\n"
    "[joe]\r\nBack on Monday.\r\n"
    "[ann]\r\nIn the lab.\r\n";

class Reload : public ::testing::Test {
  protected:
    void SetUp() override {
        server.WriteFile("Finger.dat", kFirst);
        ASSERT_TRUE(server.Start()) << server.Stderr();
    }
    // Sends SIGHUP and waits for the reload's line (the nth of either kind).
    bool Hangup(std::size_t nth) {
        server.Signal(SIGHUP);
        return WaitUntil([&] { return CountOf(server.Stdout(), "***Finger.dat ") >= nth; });
    }
    std::string Joe() { return FingerExchange(server.Port(), {"joe\r\n"}); }
    ServerProcess server;
};

}  // namespace

TEST_F(Reload, AChangedFileIsServedWithTheStatusLinesOfAStartUp) {
    EXPECT_EQ(Joe(), FingerReply("\r\nOut today.\r\n"));
    server.WriteFile("Finger.dat", kSecond);
    ASSERT_TRUE(Hangup(1));
    EXPECT_EQ(Joe(), FingerReply("\r\nBack on Monday.\r\n"));
    EXPECT_EQ(FingerExchange(server.Port(), {"ann\r\n"}), FingerReply("\r\nIn the lab.\r\n"));
    EXPECT_EQ(FingerExchange(server.Port(), {"bob\r\n"}), FingerReply("\r\nNobody at all.\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(server.Stdout(), "Tolva closed") == 4; }));
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_EQ(server.Stderr().find("Tolva:"), std::string::npos) << server.Stderr();  // no box
    const std::string out = server.Stdout();
    // Standard output in the order of the lines, the list's newest on top.
    const auto reloaded = out.find("***Finger.dat reloaded, Time: ");
    ASSERT_NE(reloaded, std::string::npos) << out;
    EXPECT_EQ(out.find("\\n\n"
                       "There are: 2 [USER] names in finger.dat file\n"
                       "File Status(finger.dat): NO ERRORS\n",
                       reloaded),
              reloaded + 54)
        << out;
    const std::string log = server.ReadFile("Tolva.log");
    const auto at = log.find("***Finger.dat reloaded");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_TRUE(MatchesLogLayout(log.substr(at, log.find("Accepted", at) - at),
                                 "***Finger.dat reloaded, Time: @T\r\n"
                                 "There are: 2 [USER] names in finger.dat file\r\r\n"
                                 "File Status(finger.dat): NO ERRORS\r\r\n"))
        << log;
}

TEST_F(Reload, AFatalFileLeavesTheTableInServiceAndABoxSaysSo) {
    struct Case {
        std::string content;
        std::string status;
        std::string box;
    } cases[] = {
        {"[default]x[a]x[b]x[c]x[d]x[e]x[f]x[g]x[h]x[i]x[j]x[k]x[l]x",
         "OVER MAX ERROR(TOO MANY NAMES IN DATA FILE)",
         "Tolva: Error: Over MAX [user] names in Finger.dat File.\\n (11 names + default "
         "allowed)\\n Delete some users or make new Finger.dat\\nSee Tolva.hlp\\nFinger.dat not "
         "reloaded: the previous messages stay in service.\n"},
        {"[default]" + std::string(24600, 'x'), "FINGER FILE TOO BIG",
         "Tolva: Error:Finger.dat File is too Big! Max file size allowed is (24576)bytes.\\n"
         "Delete some text or make new Finger.dat\\nSee Tolva.hlp\\nFinger.dat not reloaded: "
         "the previous messages stay in service.\n"},
    };
    std::size_t reloads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server.WriteFile("Finger.dat", c.content);
        ASSERT_TRUE(Hangup(++reloads));
        EXPECT_TRUE(server.Running());
        EXPECT_EQ(Joe(), FingerReply("\r\nOut today.\r\n"));  // the old table, still
        EXPECT_TRUE(server.WaitForError(c.box)) << server.Stderr();
        EXPECT_TRUE(server.WaitForOutput("File Status(finger.dat): " + c.status + "\n"))
            << server.Stdout();
    }
    // Mended, the file is taken again.
    server.WriteFile("Finger.dat", kSecond);
    ASSERT_TRUE(Hangup(++reloads));
    EXPECT_EQ(Joe(), FingerReply("\r\nBack on Monday.\r\n"));
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const std::string log = server.ReadFile("Tolva.log");
    EXPECT_EQ(CountOf(log, "***Finger.dat not reloaded, previous messages kept, Time: "), 2u);
    EXPECT_EQ(CountOf(log, "***Finger.dat reloaded, Time: "), 1u);
    EXPECT_NE(log.find("File Status(finger.dat): FINGER FILE TOO BIG\r\r\n"), std::string::npos);
    EXPECT_NE(log.find("**END Session"), std::string::npos);
}

TEST_F(Reload, ASessionInProgressGoesOnAndIsAnsweredFromTheNewFile) {
    int client = ConnectTo(server.Port());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(server.WaitForOutput("Connected to finger client:"));
    server.WriteFile("Finger.dat", kSecond);
    ASSERT_TRUE(Hangup(1));
    ASSERT_EQ(send(client, "joe\r\n", 5, 0), 5);
    EXPECT_EQ(ReadAll(client), FingerReply("\r\nBack on Monday.\r\n"));
    close(client);
    ASSERT_TRUE(server.WaitForOutput("Tolva closed connection."));
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const std::string log = server.ReadFile("Tolva.log");
    const auto connected = log.find("Connected to finger client:");
    ASSERT_NE(connected, std::string::npos) << log;
    EXPECT_TRUE(MatchesLogLayout(log.substr(connected),
                                 "Connected to finger client:  IP [127.0.0.1],  port [@N]\r\r\n"
                                 "***Finger.dat reloaded, Time: @T\r\n"
                                 "There are: 2 [USER] names in finger.dat file\r\r\n"
                                 "File Status(finger.dat): NO ERRORS\r\r\n"
                                 "Msg Received: (joe  )\r\r\n"
                                 "Tolva closed connection.\r\r\n"
                                 "***Tolva Total connections=1\r\r\n"
                                 "***Tolva (v3.00): **END Session @T\r\n"))
        << log;
}

// A file that cannot be read, or that holds no section at all, is refused as a fatal one is:
// the table in service stays, the refusal line and box say so with the file's own status.
TEST_F(Reload, AFileThatCannotBeReadOrHoldsNoSectionLeavesTheTableInService) {
    const std::string path = server.Dir() + "/Finger.dat";
    const std::string unreadable = "***ERROR: CAN NOT READ Finger.dat FILE";
    const std::string unreadableBox = "Tolva: Error: Can not read Finger.dat file. (F1 for help)";
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::string status;
        std::string box;
    } cases[] = {
        {"moved away", [&] { ASSERT_EQ(rename(path.c_str(), (path + ".x").c_str()), 0); },
         unreadable, unreadableBox},
        {"truncated to nothing", [&] { server.WriteFile("Finger.dat", ""); }, unreadable,
         unreadableBox},
        {"a directory in its place",
         [&] {
             ASSERT_EQ(unlink(path.c_str()), 0);
             ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         },
         unreadable, unreadableBox},
        {"no section at all", [&] { server.WriteFile("Finger.dat", "Nobody here.\r\n"); },
         "***ERROR NO SECTION IN FILE",
         "Tolva: Error: No [name] section at all in Finger.dat File."},
        {"chmod 000",
         [&] {
             server.WriteFile("Finger.dat", kSecond);
             ASSERT_EQ(chmod(path.c_str(), 0), 0);
         },
         unreadable, unreadableBox},
    };
    std::size_t reloads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "chmod 000" && geteuid() == 0) {
            // Root reads a file of mode 000 all the same: there is nothing to refuse.
            std::printf("[ SKIPPED  ] the chmod 000 case: running as root, which reads it\n");
            continue;
        }
        (void)unlink(path.c_str());
        (void)rmdir(path.c_str());
        server.WriteFile("Finger.dat", kFirst);
        c.spoil();
        ASSERT_TRUE(Hangup(++reloads));
        EXPECT_EQ(Joe(), FingerReply("\r\nOut today.\r\n"));  // the table before, still
        // The status lines may follow the reload's line.
        const std::string status = "\\n\nFile Status(finger.dat): " + c.status + "\n";
        const std::string kept = "***Finger.dat not reloaded, previous messages kept, Time: ";
        EXPECT_TRUE(WaitUntil([&] {
            const std::string now = server.Stdout();
            const auto at = now.rfind(kept);
            return at != std::string::npos && now.find(status, at) != std::string::npos;
        })) << server.Stdout();
        const std::string out = server.Stdout();
        const auto refused = out.rfind(kept);
        ASSERT_NE(refused, std::string::npos) << out;
        EXPECT_NE(out.find(status, refused), std::string::npos) << out;
        EXPECT_TRUE(server.WaitForError(
            c.box + "\\nFinger.dat not reloaded: the previous messages stay in service.\n"))
            << server.Stderr();
        (void)chmod(path.c_str(), 0600);
    }
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const std::string log = server.ReadFile("Tolva.log");
    EXPECT_EQ(CountOf(log, "***Finger.dat reloaded"), 0u) << log;
    EXPECT_NE(log.find("***Finger.dat not reloaded, previous messages kept, Time: "),
              std::string::npos);
    EXPECT_NE(log.find("File Status(finger.dat): " + unreadable + "\r\r\n"), std::string::npos)
        << log;
}

// An editor that truncates the file and then writes it, or a copy still on its way: the
// reload that comes in between reads it again a moment later, and again while it still
// changes, and serves the whole file. The slow copy appends a piece every 30 ms for 570 ms,
// every piece but the last ending inside a name, so that no read before the last piece could
// pass for a whole file: only re-reads for more than half a second take it whole.
TEST_F(Reload, AFileCaughtHalfWrittenIsReadAgainBeforeItIsJudged) {
    std::string slow = kSecond;
    for (int i = 1; i <= 9; ++i) {
        slow += "[user" + std::to_string(i) + "]\r\nText " + std::to_string(i) + ".\r\n";
    }
    // kSecond and "[u", then "se", "r1]\r\nText 1.\r\n[u", "se", ..., "r9]\r\nText 9.\r\n".
    std::vector<std::string> slowPieces;
    std::size_t from = 0;
    for (std::size_t at = slow.find("[u", kSecond.size()); at != std::string::npos;
         at = slow.find("[u", at + 1)) {
        slowPieces.push_back(slow.substr(from, at + 2 - from));
        slowPieces.push_back(slow.substr(at + 2, 2));
        from = at + 4;
    }
    slowPieces.push_back(slow.substr(from));
    struct Case {
        std::string first;  // written at once, before SIGHUP
        std::vector<std::string> rest;
        std::chrono::milliseconds pause;  // before each piece of the rest
        std::string lastName, lastText;
    } cases[] = {
        {"", {kSecond}, std::chrono::milliseconds(20), "ann", "In the lab."},
        {kSecond.substr(0, kSecond.find("[ann") + 3),
         {kSecond.substr(kSecond.find("[ann") + 3)},
         std::chrono::milliseconds(20),
         "ann",
         "In the lab."},
        {"", slowPieces, std::chrono::milliseconds(30), "user9", "Text 9."},
    };
    std::size_t reloads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("first part: " + c.first + ", " + std::to_string(c.rest.size()) + " more");
        server.WriteFile("Finger.dat", kFirst);
        ASSERT_TRUE(Hangup(++reloads));
        ASSERT_EQ(Joe(), FingerReply("\r\nOut today.\r\n"));
        server.WriteFile("Finger.dat", c.first);
        server.Signal(SIGHUP);
        for (const std::string& piece : c.rest) {
            std::this_thread::sleep_for(c.pause);  // the rest comes later
            std::ofstream(server.Dir() + "/Finger.dat", std::ios::binary | std::ios::app) << piece;
        }
        ASSERT_TRUE(
            WaitUntil([&] { return CountOf(server.Stdout(), "***Finger.dat ") > reloads; }));
        ++reloads;
        EXPECT_EQ(Joe(), FingerReply("\r\nBack on Monday.\r\n"));
        EXPECT_EQ(FingerExchange(server.Port(), {c.lastName + "\r\n"}),
                  FingerReply("\r\n" + c.lastText + "\r\n"));
    }
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const std::string log = server.ReadFile("Tolva.log");
    EXPECT_EQ(CountOf(log, "***Finger.dat not reloaded"), 0u) << log;
    EXPECT_EQ(CountOf(log, "File Status(finger.dat): NO ERRORS"), 7u) << log;  // start + 6
}
