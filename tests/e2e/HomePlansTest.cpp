// --home-plans on the real program, in a mount namespace of its own whose /etc/passwd and
// /etc/login.defs are the test's, over home directories the test makes and gives to its
// accounts. The server runs there as an unprivileged user of its own, as under systemd, so it
// meets the permissions such a service meets.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Namespaces.h"
#include "SampleTable.h"
#include "ServerProcess.h"

namespace {

// The server's own user, as systemd's dynamic users are numbered.
constexpr unsigned kServerUid = 61184;

const std::string kNobody = FingerReply("\r\nNobody here.\r\n");
const std::string kName31 = "lewis.carroll_dodgson-" + std::string(9, 'c');

// The login line: "Name:" stands 40 columns after "Login:".
std::string LoginLine(const std::string& login, const std::string& name) {
    std::string line = "Login: " + login;
    if (!name.empty()) {
        line += std::string(40 - line.size(), ' ') + "Name: " + name;
    }
    return line + "\r\n";
}

// The reply for a home plan: the heading's lines, then the plan as sent.
std::string HomeReply(const std::string& heading, const std::string& plan) {
    return FingerReply("\r\n" + heading + "Plan:\r\n" + plan);
}

class HomePlans : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the accounts' files need owners other than the test's (chown), "
                            "which only root can give";
        }
        m_mounts = std::make_unique<PrivateMounts>(server.Dir());
        if (!m_mounts->WhyNot().empty()) {
            GTEST_SKIP() << "no private mount namespace here: " << m_mounts->WhyNot();
        }
        // The server writes its log in the directory; the homes are below it.
        ASSERT_EQ(chown(server.Dir().c_str(), kServerUid, kServerUid), 0);
        ASSERT_EQ(chmod(server.Dir().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(Home("").c_str(), 0755), 0);
        server.WriteFile("Finger.dat", kFingerDat);
        m_passwd =
            "root:x:0:0:root:/root:/bin/sh\n"
            "tolva:x:" +
            std::to_string(kServerUid) + ":" + std::to_string(kServerUid) +
            "::/nonexistent:/usr/sbin/nologin\n";
    }

    std::string Home(const std::string& login) const { return server.Dir() + "/home/" + login; }

    // An account with a home of its own, mode 0755.
    void Account(const std::string& login, unsigned uid, const std::string& gecos) {
        m_passwd += login + ":x:" + std::to_string(uid) + ":" + std::to_string(uid) + ":" + gecos +
                    ":" + Home(login) + ":/bin/sh\n";
        ASSERT_EQ(mkdir(Home(login).c_str(), 0755), 0) << login;
        ASSERT_EQ(chown(Home(login).c_str(), uid, uid), 0) << login;
    }
    // A file of the home, with the owner and mode given.
    void Put(const std::string& login, const std::string& name, const std::string& bytes,
             unsigned owner, mode_t mode = 0644) {
        const std::string path = "home/" + login + "/" + name;
        server.WriteFile(path, bytes);
        ASSERT_EQ(chown((server.Dir() + "/" + path).c_str(), owner, owner), 0) << path;
        ASSERT_EQ(chmod((server.Dir() + "/" + path).c_str(), mode), 0) << path;
    }

    // Starts the server as its own user, with the test's account files in /etc.
    bool StartWith(const std::string& loginDefs, const std::vector<std::string>& options) {
        server.WriteFile("passwd", m_passwd);
        server.WriteFile("login.defs", loginDefs);
        const std::string id = std::to_string(kServerUid);
        server.SetLauncher(m_mounts->Launcher(
            "mount --bind passwd /etc/passwd && mount --bind login.defs /etc/login.defs && "
            "exec setpriv --reuid=" +
            id + " --regid=" + id + " --clear-groups \"$0\" \"$@\""));
        return server.Start(options);
    }

    std::string Ask(const std::string& query) const {
        return FingerExchange(server.Port(), {query});
    }

    ServerProcess server;
    std::unique_ptr<PrivateMounts> m_mounts;
    std::string m_passwd;
};

TEST_F(HomePlans, AnAccountIsAnsweredOnlyWhenItsOwnerOptedIn) {
    // Answered: the whole heading, and the heading's lines that have something to say.
    Account("alice", 2001, "Alice Liddell,Room 101,555-0100,,");
    Put("alice", ".plan", "Down the rabbit hole.\nBack for tea.\n", 2001);
    Put("alice", ".project", "Surveying the looking-glass country\nA second line.\n", 2001);
    Put("alice", ".pronouns", "she/her\n", 2001);
    Account("bare", 2002, "");
    Put("bare", ".plan", "Bare.\n", 2002);
    Account("commas", 2003, ",,,");
    Put("commas", ".plan", "Commas.\n", 2003);
    Put("commas", ".project", "\n", 2003);  // an empty first line says nothing
    // Not ordinary accounts: below and above the range of login.defs.
    Account("daemonic", 150, "A system account");
    Put("daemonic", ".plan", "System.\n", 150);
    Account("upper", 3000, "Above the range");
    Put("upper", ".plan", "Above.\n", 3000);
    // Opted out, or never opted in.
    Account("hidden", 2004, "Hidden");
    Put("hidden", ".plan", "Hidden.\n", 2004);
    Put("hidden", ".nofinger", "", 2004);
    Account("hiddenlink", 2005, "");
    Put("hiddenlink", ".plan", "Hidden too.\n", 2005);
    ASSERT_EQ(symlink("nowhere", (Home("hiddenlink") + "/.nofinger").c_str()), 0);
    Account("noplan", 2006, "No Plan");
    Put("noplan", ".project", "A project without a plan.\n", 2006);
    // A .plan that is not a regular file of the account's own that the server may read.
    Account("symplan", 2007, "");
    Put("symplan", "plan.txt", "Through a link.\n", 2007);
    ASSERT_EQ(symlink("plan.txt", (Home("symplan") + "/.plan").c_str()), 0);
    Account("shadow", 2008, "");
    ASSERT_EQ(symlink("/etc/shadow", (Home("shadow") + "/.plan").c_str()), 0);
    Account("fifoplan", 2009, "");
    ASSERT_EQ(mkfifo((Home("fifoplan") + "/.plan").c_str(), 0644), 0);
    Account("dirplan", 2010, "");
    ASSERT_EQ(mkdir((Home("dirplan") + "/.plan").c_str(), 0755), 0);
    Account("locked", 2011, "");
    Put("locked", ".plan", "Mine alone.\n", 2011, 0600);
    Account("stranger", 2012, "");
    Put("stranger", ".plan", "Alice wrote this.\n", 2001);
    Account("linked", 2013, "");
    Put("linked", "notes", "Two names.\n", 2013);
    ASSERT_EQ(link((Home("linked") + "/notes").c_str(), (Home("linked") + "/.plan").c_str()), 0);
    Account("closed", 2014, "");
    Put("closed", ".plan", "Behind a closed door.\n", 2014);
    ASSERT_EQ(chmod(Home("closed").c_str(), 0700), 0);
    // Root's file serves as the account's own.
    Account("rootplan", 2015, "");
    Put("rootplan", ".plan", "Written by the administrator.\n", 0);
    // The heading's files under the rules of .plan; its fields made safe and cut.
    Account("fields", 2016, "Eve\x1b[2J Mallory\x9b\x07,x");
    Put("fields", ".plan", "Fields.\n", 2016);
    Put("fields", "project.txt", "Through a link.\n", 2016);
    ASSERT_EQ(symlink("project.txt", (Home("fields") + "/.project").c_str()), 0);
    Put("fields", ".pronouns", "they/them\n", 2016, 0600);
    Account("longfields", 2017, std::string(250, 'g'));
    Put("longfields", ".plan", "Long fields.\n", 2017);
    Put("longfields", ".project", std::string(300, 'p') + "\n", 2017);
    std::string pronouns;
    for (int i = 0; i < 150; ++i) {
        pronouns += "\xc3\xa9";  // 300 bytes: cut between characters, never inside one
    }
    Put("longfields", ".pronouns", "\t" + pronouns + "\x1b\n", 2017);
    // Big plans are cut at a section's limit; escapes are left out.
    Account("big", 2018, "");
    Put("big", ".plan", std::string(10 * 1024 * 1024, 'x'), 2018);
    Account("esc", 2019, "");
    Put("esc", ".plan",
        "one\x1b[31mred\x07\x9b[2J\xc2\x9b"
        "0m \xc3\xa9\x7f\r\nend\n",
        2019);
    // The names a query can carry.
    Account("a.b", 2020, "");
    Put("a.b", ".plan", "Dotted.\n", 2020);
    Account(kName31, 2021, "");
    Put(kName31, ".plan", "Long name.\n", 2021);
    Account("Carol", 2022, "");
    Put("Carol", ".plan", "In capitals.\n", 2022);
    // A section of the same name wins.
    Account("joe", 2023, "Joe");
    Put("joe", ".plan", "The plan of joe.\n", 2023);
    // A home reached through a link is where the account database says it is.
    ASSERT_EQ(mkdir(Home("moved").c_str(), 0755), 0);
    Account("linkhome", 2024, "");
    ASSERT_EQ(rmdir(Home("linkhome").c_str()), 0);
    ASSERT_EQ(symlink("moved", Home("linkhome").c_str()), 0);
    ASSERT_EQ(lchown(Home("linkhome").c_str(), 2024, 2024), 0);
    Put("moved", ".plan", "Moved house.\n", 2024);

    ASSERT_TRUE(StartWith("UID_MIN 2000\nUID_MAX 2999\n", {"--home-plans"})) << server.Stderr();
    const std::string alice = HomeReply(LoginLine("alice", "Alice Liddell") +
                                            "Pronouns: she/her\r\n"
                                            "Project: Surveying the looking-glass country\r\n",
                                        "Down the rabbit hole.\r\nBack for tea.\r\n");
    struct Case {
        std::string query;
        std::string reply;
    } cases[] = {
        {"alice\r\n", alice},
        {"ALICE\r\n", alice},
        {"/W Alice@host\r\n", alice},
        {"bare\r\n", HomeReply(LoginLine("bare", ""), "Bare.\r\n")},
        {"commas\r\n", HomeReply(LoginLine("commas", ""), "Commas.\r\n")},
        {"daemonic\r\n", kNobody},
        {"upper\r\n", kNobody},
        {"root\r\n", kNobody},
        {"hidden\r\n", kNobody},
        {"hiddenlink\r\n", kNobody},
        {"noplan\r\n", kNobody},
        {"symplan\r\n", kNobody},
        {"shadow\r\n", kNobody},
        {"fifoplan\r\n", kNobody},
        {"dirplan\r\n", kNobody},
        {"locked\r\n", kNobody},
        {"stranger\r\n", kNobody},
        {"linked\r\n", kNobody},
        {"closed\r\n", kNobody},
        {"rootplan\r\n", HomeReply(LoginLine("rootplan", ""), "Written by the administrator.\r\n")},
        {"fields\r\n", HomeReply(LoginLine("fields", "Eve[2J Mallory"), "Fields.\r\n")},
        {"longfields\r\n", HomeReply(LoginLine("longfields", std::string(200, 'g')) +
                                         "Pronouns: " + pronouns.substr(0, 200) +
                                         "\r\nProject: " + std::string(200, 'p') + "\r\n",
                                     "Long fields.\r\n")},
        {"big\r\n",
         FingerReply("\r\n" + LoginLine("big", "") + "Plan:\r\n" + std::string(2015 - 21, 'x'))},
        {"esc\r\n", HomeReply(LoginLine("esc", ""), "one[31mred[2J0m \xc3\xa9\r\nend\r\n")},
        {"a.b\r\n", HomeReply(LoginLine("a.b", ""), "Dotted.\r\n")},
        {kName31 + "\r\n", HomeReply(LoginLine(kName31, ""), "Long name.\r\n")},
        {kName31 + "x\r\n", kNobody},  // 32 characters: more than a query's name holds
        {"Carol\r\n", kNobody},        // looked up as carol
        {"joe\r\n", kJoe},
        {"linkhome\r\n", HomeReply(LoginLine("linkhome", ""), "Moved house.\r\n")},
        {"nosuch\r\n", kNobody},
        {"../home/alice\r\n", kNobody},
        {"al/ice\r\n", kNobody},
        {".plan\r\n", kNobody},
        {"\r\n", kNobody},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ask(c.query), c.reply) << c.query;
    }
    // Every query above was answered, the FIFO's too: nothing waited on it.
    ASSERT_TRUE(WaitUntil([&] {
        return CountOf(server.Stdout(), "Tolva closed connection.") == std::size(cases);
    })) << server.Stdout();
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    const std::string out = server.Stdout();
    EXPECT_NE(out.find("File Status(finger.dat): NO ERRORS\n"
                       "Home plans are on for uids 2000 to 2999 (from /etc/login.defs)\n"
                       "WinSock Initialized\n"),
              std::string::npos)
        << out;
    const std::string log = server.ReadFile("Tolva.log");
    EXPECT_NE(log.find("File Status(finger.dat): NO ERRORS\r\r\n"
                       "Home plans are on for uids 2000 to 2999 (from /etc/login.defs)\r\r\n"
                       "Current (Start Up) Time is: "),
              std::string::npos)
        << log;
}

TEST_F(HomePlans, WithoutARangeInLoginDefsOrdinaryAccountsAreThoseOf1000To60000) {
    Account("low", 999, "");
    Put("low", ".plan", "Just below.\n", 999);
    Account("first", 1000, "");
    Put("first", ".plan", "The first.\n", 1000);
    Account("last", 60000, "");
    Put("last", ".plan", "The last.\n", 60000);
    Account("high", 60001, "");
    Put("high", ".plan", "Just above.\n", 60001);
    ASSERT_TRUE(StartWith("# no range here\nGID_MIN 1000\n", {"--home-plans"})) << server.Stderr();
    EXPECT_EQ(Ask("low\r\n"), kNobody);
    EXPECT_EQ(Ask("first\r\n"), HomeReply(LoginLine("first", ""), "The first.\r\n"));
    EXPECT_EQ(Ask("last\r\n"), HomeReply(LoginLine("last", ""), "The last.\r\n"));
    EXPECT_EQ(Ask("high\r\n"), kNobody);
    EXPECT_TRUE(server.WaitForOutput(
        "Home plans are on for uids 1000 to 60000 (the default: /etc/login.defs sets none)\n"))
        << server.Stdout();
    // Ended as a service is: the fixture's kill at its end would leave behind the toolkit's
    // runtime directory, which the program removes only at an end of its own.
    EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST_F(HomePlans, EachQueryReadsTheHomeAsItIsThen) {
    Account("alice", 2001, "Alice");
    Put("alice", ".plan", "First.\n", 2001);
    ASSERT_TRUE(StartWith("UID_MIN 2000\n", {"--home-plans"})) << server.Stderr();
    EXPECT_EQ(Ask("alice\r\n"), HomeReply(LoginLine("alice", "Alice"), "First.\r\n"));
    Put("alice", ".plan", "Second.\n", 2001);
    Put("alice", ".pronouns", "she/her\n", 2001);
    EXPECT_EQ(Ask("alice\r\n"),
              HomeReply(LoginLine("alice", "Alice") + "Pronouns: she/her\r\n", "Second.\r\n"));
    Put("alice", ".nofinger", "", 2001);
    EXPECT_EQ(Ask("alice\r\n"), kNobody);
    ASSERT_EQ(unlink((Home("alice") + "/.nofinger").c_str()), 0);
    ASSERT_EQ(chmod((Home("alice") + "/.plan").c_str(), 0600), 0);
    EXPECT_EQ(Ask("alice\r\n"), kNobody);
    ASSERT_EQ(chmod((Home("alice") + "/.plan").c_str(), 0644), 0);
    EXPECT_EQ(Ask("alice\r\n"),
              HomeReply(LoginLine("alice", "Alice") + "Pronouns: she/her\r\n", "Second.\r\n"));
    EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST_F(HomePlans, SectionsThenThePlansDirectoryThenHomes) {
    Account("alice", 2001, "Alice");
    Put("alice", ".plan", "From the home of alice.\n", 2001);
    Account("bob", 2002, "Bob");
    Put("bob", ".plan", "From the home of bob.\n", 2002);
    Account("joe", 2003, "Joe");
    Put("joe", ".plan", "From the home of joe.\n", 2003);
    ASSERT_EQ(mkdir((server.Dir() + "/plans").c_str(), 0755), 0);
    server.WriteFile("plans/alice", "From the plans of alice.\n");
    server.WriteFile("plans/joe", "From the plans of joe.\n");
    ASSERT_TRUE(StartWith("UID_MIN 2000\n", {"--plans", "plans", "--home-plans"}))
        << server.Stderr();
    EXPECT_EQ(Ask("joe\r\n"), kJoe);
    EXPECT_EQ(Ask("alice\r\n"), FingerReply("\r\nFrom the plans of alice.\r\n"));
    EXPECT_EQ(Ask("bob\r\n"), HomeReply(LoginLine("bob", "Bob"), "From the home of bob.\r\n"));
    EXPECT_EQ(Ask("nobody\r\n"), kNobody);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_NE(server.Stdout().find("File Status(finger.dat): NO ERRORS\n"
                                   "There are: 2 plan files in plans\n"
                                   "Home plans are on for uids 2000 to 60000 (from "
                                   "/etc/login.defs)\n"),
              std::string::npos)
        << server.Stdout();
}

TEST_F(HomePlans, WithoutTheOptionNoHomeIsRead) {
    Account("alice", 2001, "Alice");
    Put("alice", ".plan", "From the home of alice.\n", 2001);
    ASSERT_TRUE(StartWith("UID_MIN 2000\n", {})) << server.Stderr();
    EXPECT_EQ(Ask("alice\r\n"), kNobody);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_EQ(server.Stdout().find("Home plans"), std::string::npos) << server.Stdout();
}

}  // namespace
