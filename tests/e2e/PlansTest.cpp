// --plans DIR on the real program: names that match no section are answered from the plan
// files of a directory of the test's own, and only from safe names and plain files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FingerClientRun.h"
#include "SampleTable.h"
#include "ServerProcess.h"

namespace {

const std::string kNobody = FingerReply("\r\nNobody here.\r\n");
const std::string kName31(31, 'p');  // the longest name a query can carry
const std::string kName33(33, 'q');

// As root the server would read any file whatever its mode: without these two capabilities
// it meets the permissions a service user meets.
const std::vector<std::string> kWithoutFileOverride = {
    "setpriv", "--bounding-set=-dac_override,-dac_read_search"};

bool Succeeds(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string WithoutFileOverride(const std::string& command) {
    return kWithoutFileOverride[0] + " " + kWithoutFileOverride[1] + " " + command;
}

// Root here, and able to give up the two capabilities (setpriv there, CAP_SETPCAP held).
bool RootThatCanDropFileOverride() {
    return geteuid() == 0 && Succeeds(WithoutFileOverride("true >/dev/null 2>&1"));
}

class Plans : public ::testing::Test {
  protected:
    void SetUp() override {
        server.WriteFile("Finger.dat", kFingerDat);
        ASSERT_EQ(mkdir(Plan("").c_str(), 0755), 0);
        // Served: a plain plan, and the longest name.
        server.WriteFile("plans/bob", "Bob: in the lab until five.\n");
        server.WriteFile("plans/" + kName31, "Long name.\n");
        // A section of the same name wins over this one.
        server.WriteFile("plans/joe", "The plan of joe.\n");
        // Looked up by the lower-case name: this one is never found.
        server.WriteFile("plans/Carol", "Carol, in capitals.\n");
        // Reached only if a name could leave the directory or name a hidden file.
        server.WriteFile("outside", "A file outside the directory.\n");
        ASSERT_EQ(mkdir(Plan("a").c_str(), 0755), 0);
        server.WriteFile("plans/a/b", "Below the directory.\n");
        server.WriteFile("plans/.hidden", "Hidden.\n");
        server.WriteFile("plans/" + kName33, "Too long a name.\n");
        // Not regular files of their own: a second name of a file outside the directory is
        // a link as much as a symbolic one is.
        ASSERT_EQ(symlink("../outside", Plan("link").c_str()), 0);
        ASSERT_EQ(link((server.Dir() + "/outside").c_str(), Plan("hardlink").c_str()), 0);
        ASSERT_EQ(mkfifo(Plan("fifo").c_str(), 0644), 0);
        ASSERT_EQ(mkdir(Plan("adir").c_str(), 0755), 0);
        // Cut at a section's text limit; LF made CR LF, control bytes left out.
        server.WriteFile("plans/long", std::string(3000, 'x'));
        server.WriteFile("plans/esc", std::string("one\ntwo\r\nthree \x1b[31mred\x07\tend\x7f") +
                                          std::string(1, '\0') + "\r\x1b\n");
        // C1 controls, as bytes of their own and as UTF-8 characters; other characters whole.
        server.WriteFile("plans/c1",
                         "one\x9b[31mtwo\xc2\x9b[2Jthree\xc2\x85"
                         "four \xe2\x82\xac "
                         "\xc3\xa9\x80 \xe2\x80\x94"
                         "end\n");
        if (RootThatCanDropFileOverride()) {
            server.SetLauncher(kWithoutFileOverride);
        }
    }
    std::string Plan(const std::string& name) const { return server.Dir() + "/plans/" + name; }
    std::string Ask(const std::string& query) const {
        return FingerExchange(server.Port(), {query});
    }
    // Whether a file of mode 000 is unreadable to the server as it is started.
    bool CanMakeUnreadable() const {
        const std::string file = Plan("probe");
        server.WriteFile("plans/probe", "x");
        chmod(file.c_str(), 0);
        // Succeeds only when cat itself ran and failed.
        std::string command = "sh -c '! cat \"" + file + "\" >/dev/null 2>&1'";
        if (geteuid() == 0) {
            command = RootThatCanDropFileOverride() ? WithoutFileOverride(command) : "false";
        }
        const bool unreadable = Succeeds(command);
        unlink(file.c_str());
        return unreadable;
    }
    ServerProcess server;
};

}  // namespace

TEST_F(Plans, NamesWithoutASectionAreAnsweredFromSafePlainFilesOnly) {
    ASSERT_TRUE(server.Start({"--plans", "plans"})) << server.Stderr();
    struct Case {
        std::string query;
        std::string reply;
    } cases[] = {
        {"bob\r\n", FingerReply("\r\nBob: in the lab until five.\r\n")},
        {"BoB\r\n", FingerReply("\r\nBob: in the lab until five.\r\n")},
        {"/W bob\r\n", FingerReply("\r\nBob: in the lab until five.\r\n")},
        {"bob@host\r\n", FingerReply("\r\nBob: in the lab until five.\r\n")},
        {kName31 + "\r\n", FingerReply("\r\nLong name.\r\n")},
        {"carol\r\n", kNobody},
        {"joe\r\n", kJoe},
        {"JOE\r\n", kJoe},
        {"ann\r\n", kAnn},
        {"nobody\r\n", kNobody},
        {"\r\n", kNobody},
        {"../outside\r\n", kNobody},
        {"a/b\r\n", kNobody},
        {".hidden\r\n", kNobody},
        {kName33 + "\r\n", kNobody},
        {"link\r\n", kNobody},
        {"hardlink\r\n", kNobody},
        {"fifo\r\n", kNobody},
        {"adir\r\n", kNobody},
        {"long\r\n", FingerReply("\r\n" + std::string(2013, 'x'))},
        {"esc\r\n", FingerReply("\r\none\r\ntwo\r\nthree [31mred\tend\r\n")},
        {"c1\r\n", FingerReply("\r\none[31mtwo[2Jthreefour \xe2\x82\xac \xc3\xa9 \xe2\x80\x94"
                               "end\r\n")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ask(c.query), c.reply) << c.query;
    }
    // Every query above was answered, the FIFO's too: nothing waited on it.
    ASSERT_TRUE(WaitUntil([&] {
        return CountOf(server.Stdout(), "Tolva closed connection.") == std::size(cases);
    })) << server.Stdout();
    EXPECT_EQ(server.Stop(SIGTERM), 0);

    // The count: bob, the 31-letter name, joe, long, esc and c1; not Carol (never looked
    // up), the hidden or over-long names, the links, the FIFO or the directories.
    const std::string out = server.Stdout();
    EXPECT_NE(out.find("File Status(finger.dat): NO ERRORS\n"
                       "There are: 6 plan files in plans\n"
                       "WinSock Initialized\n"),
              std::string::npos)
        << out;
    // A plan's query is shown as any other.
    EXPECT_NE(out.find("Msg Received: (bob\\r\\n)\n"
                       "Msg Sent: (\\r\\nBob: in the lab until five.\\r\\n\\r\\n\\x12)\n"
                       "Tolva closed connection.\n"),
              std::string::npos)
        << out;
    const std::string log = server.ReadFile("Tolva.log");
    EXPECT_TRUE(MatchesLogLayout(log.substr(0, log.find("Accepted connection")),
                                 "\r\r\n***Tolva (v3.00): Start Session @T\r\n"
                                 "There are: 2 [USER] names in finger.dat file\r\r\n"
                                 "File Status(finger.dat): NO ERRORS\r\r\n"
                                 "There are: 6 plan files in plans\r\r\n"
                                 "Current (Start Up) Time is: @T\r\n"
                                 "***  Tolva (v3.00) - Finger Server Started on port #" +
                                     std::to_string(server.Port()) + "  ***\r\r\n"))
        << log;
    const auto first = log.find("Accepted connection");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_TRUE(MatchesLogLayout(log.substr(first, log.find("Accepted", first + 1) - first),
                                 "Accepted connection, Time: @T\r\n"
                                 "Connected to finger client:  IP [127.0.0.1],  port [@N]\r\r\n"
                                 "Msg Received: (bob  )\r\r\n"
                                 "Tolva closed connection.\r\r\n"))
        << log;
}

TEST_F(Plans, AnUnreadablePlanIsAnUnknownName) {
    if (!CanMakeUnreadable()) {
        GTEST_SKIP() << "a file of mode 000 stays readable here (root, and the capabilities "
                        "that override file permissions cannot be dropped)";
    }
    server.WriteFile("plans/locked", "Secret.\n");
    ASSERT_EQ(chmod(Plan("locked").c_str(), 0), 0);
    ASSERT_TRUE(server.Start({"--plans", "plans"})) << server.Stderr();
    EXPECT_EQ(Ask("locked\r\n"), kNobody);
    EXPECT_EQ(Ask("bob\r\n"), FingerReply("\r\nBob: in the lab until five.\r\n"));
}

TEST_F(Plans, EachQueryReadsThePlanAsItIsThen) {
    ASSERT_TRUE(server.Start({"--plans", "plans"})) << server.Stderr();
    EXPECT_EQ(Ask("bob\r\n"), FingerReply("\r\nBob: in the lab until five.\r\n"));
    server.WriteFile("plans/bob", "Bob: gone home.\n");
    EXPECT_EQ(Ask("bob\r\n"), FingerReply("\r\nBob: gone home.\r\n"));
    ASSERT_EQ(unlink(Plan("bob").c_str()), 0);
    EXPECT_EQ(Ask("bob\r\n"), kNobody);
    server.WriteFile("plans/dave", "Dave: new here.\n");
    EXPECT_EQ(Ask("dave\r\n"), FingerReply("\r\nDave: new here.\r\n"));
}

TEST_F(Plans, SectionsOfAReloadedFileWinOverPlans) {
    ASSERT_TRUE(server.Start({"--plans", "plans"})) << server.Stderr();
    EXPECT_EQ(Ask("bob\r\n"), FingerReply("\r\nBob: in the lab until five.\r\n"));
    server.WriteFile("Finger.dat", kFingerDat + "[bob]\r\nBob, from the file.\r\n");
    server.Signal(SIGHUP);
    ASSERT_TRUE(server.WaitForOutput("***Finger.dat reloaded")) << server.Stdout();
    EXPECT_EQ(Ask("bob\r\n"), FingerReply("\r\nBob, from the file.\r\n"));
    server.WriteFile("Finger.dat", "[default]\r\nNobody at all.\r\n");
    server.Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return CountOf(server.Stdout(), "***Finger.dat reloaded") == 2; }));
    EXPECT_EQ(Ask("bob\r\n"), FingerReply("\r\nBob: in the lab until five.\r\n"));
    EXPECT_EQ(Ask("joe\r\n"), FingerReply("\r\nThe plan of joe.\r\n"));
    EXPECT_EQ(Ask("nobody\r\n"), FingerReply("\r\nNobody at all.\r\n"));
}

TEST_F(Plans, RefusalsAnswerBeforePlansAreLookedAt) {
    ASSERT_TRUE(server.Start({"--plans", "plans", "--refuse-forwarding", "--refuse-list"}))
        << server.Stderr();
    EXPECT_EQ(Ask("bob@host\r\n"), "Finger forwarding service denied\r\n");
    EXPECT_EQ(Ask("\r\n"), "Finger online user list denied\r\n");
    EXPECT_EQ(Ask("/W\r\n"), "Finger online user list denied\r\n");
    EXPECT_EQ(Ask("/W bob\r\n"), FingerReply("\r\nBob: in the lab until five.\r\n"));
}

TEST_F(Plans, WithoutTheOptionNoPlanIsRead) {
    ASSERT_TRUE(server.Start()) << server.Stderr();
    EXPECT_EQ(Ask("bob\r\n"), kNobody);
    ASSERT_TRUE(server.WaitForOutput("Tolva closed connection."));
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_EQ(server.Stdout().find("plan"), std::string::npos) << server.Stdout();
}

TEST_F(Plans, ADirectoryThatCannotBeListedIsSaidAtStartUp) {
    if (!CanMakeUnreadable()) {
        GTEST_SKIP() << "a directory of mode 0111 stays listable here (root, and the "
                        "capabilities that override file permissions cannot be dropped)";
    }
    // Searchable, not readable: plans can still be opened by name, not counted.
    ASSERT_EQ(chmod(Plan("").c_str(), 0111), 0);
    ASSERT_TRUE(server.Start({"--plans", "plans"})) << server.Stderr();
    ASSERT_EQ(chmod(Plan("").c_str(), 0755), 0);  // counted at start-up only
    EXPECT_EQ(Ask("bob\r\n"), FingerReply("\r\nBob: in the lab until five.\r\n"));
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_NE(server.Stdout().find("File Status(finger.dat): NO ERRORS\n"
                                   "***Plan files in plans cannot be listed: Permission denied\n"),
              std::string::npos)
        << server.Stdout();
}

TEST_F(Plans, ADirectoryThatIsNoneIsABadOptionValue) {
    struct Case {
        std::string dir;
        std::string reason;
    } cases[] = {
        {"missing", "No such file or directory"},
        {"Finger.dat", "Not a directory"},
        {"", "No such file or directory"},
    };
    for (const auto& c : cases) {
        ServerProcess run;
        run.WriteFile("Finger.dat", kFingerDat);
        EXPECT_FALSE(run.StartCommand(ProgramUnderTest().Command({"--plans", c.dir}), 0));
        EXPECT_EQ(run.Wait(), 2) << c.dir;
        const std::string err = run.Stderr();
        EXPECT_EQ(err.find("tolva: bad option or value: --plans " + c.dir + ": " + c.reason +
                           "\nUsage: " + ProgramUnderTest().name + " "),
                  0u)
            << err;
        EXPECT_EQ(run.ReadFile("Tolva.log"), "") << c.dir;  // never started
    }
    ServerProcess run;
    EXPECT_FALSE(run.StartCommand(ProgramUnderTest().Command({"--plans"}), 0));
    EXPECT_EQ(run.Wait(), 2);
    EXPECT_EQ(run.Stderr().find(
                  "tolva: bad option or value: --plans\nUsage: " + ProgramUnderTest().name + " "),
              0u)
        << run.Stderr();
}

// Debian's finger client, on port 79 in a network namespace of its own.
TEST_F(Plans, TheFingerClientPrintsAPlan) {
    const PrivateNetwork network;
    if (!network.WhyNot().empty()) {
        GTEST_SKIP() << "no private network namespace here: " << network.WhyNot();
    }
    if (!Succeeds("command -v finger >/dev/null 2>&1")) {
        GTEST_SKIP() << "the finger client is not installed";
    }
    ASSERT_EQ(RunFingerClient(network, server, "--plans plans", "bob@127.0.0.1"), 0)
        << server.Stderr();
    // The client turns CR LF into LF and shows control bytes as ^R and ^@.
    EXPECT_EQ(server.ReadFile("client.txt"), "\nBob: in the lab until five.\n\n^R^@");
    EXPECT_NE(server.Stdout().find("Msg Received: (bob\\r\\n)"), std::string::npos)
        << server.Stdout();
}
