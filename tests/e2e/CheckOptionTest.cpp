// tolva --check: the start-up checks on a Finger.dat, from the built program, with the exit
// status a unit's ExecReload acts on; nothing listens and no Tolva.log is written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ServerProcess.h"

namespace {

// Runs the program with args in dir; the exit status, or -1.
int RunCheck(const ServerProcess& dir, const std::string& args) {
    const std::string command = "cd '" + dir.Dir() + "' && '" TOLVA_BINARY "' " + args +
                                " >stdout.txt 2>stderr.txt </dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kVerdictServed = "tolva --check: a server starts on ";
const std::string kNotServed = "tolva --check: a server does not start on ";

}  // namespace

TEST(CheckOption, EachStatusIsToldAsStartUpTellsItWithTheExitStatusOfAServer) {
    struct Case {
        const char* what;
        std::string content;  // empty: no Finger.dat at all
        std::string out;      // standard output, whole
        std::string err;      // standard error, whole
        int status;
    } cases[] = {
        {"no errors", "[default]\r\nNobody.\r\n[joe]\r\nOut.\r\n[ann]\r\nIn.\r\n",
         "There are: 2 [USER] names in finger.dat file\n"
         "File Status(finger.dat): NO ERRORS\n" +
             kVerdictServed + "Finger.dat\n",
         "", 0},
        {"bracket error", "[default]x[a]x[b",
         "There are: 2 [USER] names in finger.dat file\n"
         "File Status(finger.dat): BRACKET ERROR( Odd # of: [ ]  )\n" +
             kVerdictServed + "Finger.dat\n",
         "Tolva: Error: BRACKET ERROR( Odd # of: [ ] in Finger.Dat File.\n", 0},
        {"no default", "[joe]x",
         "There are: 1 [USER] names in finger.dat file\n"
         "File Status(finger.dat): ***ERROR NO [default] NAME IN FILE\n" +
             kVerdictServed + "Finger.dat\n",
         "Tolva: ERROR: No [default] name in finger.dat File.\n", 0},
        {"name too long", "[default]x[abcdefghijklmnopqrstu]x",
         "There are: 1 [USER] names in finger.dat file\n"
         "File Status(finger.dat): ***ERROR an NT Username is too long(20max)\n" +
             kVerdictServed + "Finger.dat\n",
         "Tolva: *Error: NT USERNAME: [abcdefghijklmnopqrstu]\\n\\rName is too long (20 char max "
         "name size)\n",
         0},
        {"too many names", "[default]x[a]x[b]x[c]x[d]x[e]x[f]x[g]x[h]x[i]x[j]x[k]x[l]x",
         "There are: 12 [USER] names in finger.dat file\n"
         "File Status(finger.dat): OVER MAX ERROR(TOO MANY NAMES IN DATA FILE)\n" +
             kNotServed + "Finger.dat (it ends with status 1)\n",
         "Tolva: Error: Over MAX [user] names in Finger.dat File.\\n (11 names + default "
         "allowed)\\n Delete some users or make new Finger.dat\\nSee Tolva.hlp\n",
         1},
        {"too big", "[default]" + std::string(24600, 'x'),
         "There are: 0 [USER] names in finger.dat file\n"
         "File Status(finger.dat): FINGER FILE TOO BIG\n" +
             kNotServed + "Finger.dat (it ends with status 1)\n",
         "Tolva: Error:Finger.dat File is too Big! Max file size allowed is (24576)bytes.\\n"
         "Delete some text or make new Finger.dat\\nSee Tolva.hlp\n",
         1},
        {"missing", "",
         "Quit program and make Finger.dat file in same dir folder as Tolva.exe\n"
         "***ERROR: CAN NOT READ Finger.dat FILE\n"
         "There are: 0 [USER] names in finger.dat file\n"
         "File Status(finger.dat): ***ERROR NO [default] NAME IN FILE\n" +
             kVerdictServed + "Finger.dat\n",
         "Tolva: Error: Can not read Finger.dat file. (F1 for help)\n"
         "Tolva: ERROR: No [default] name in finger.dat File.\n",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServerProcess dir;
        if (!c.content.empty()) {
            dir.WriteFile("Finger.dat", c.content);
        }
        EXPECT_EQ(RunCheck(dir, "--check"), c.status);
        EXPECT_EQ(dir.ReadFile("stdout.txt"), c.out);
        // The warning box of the too-big file's cut text comes first; the rest is exact.
        const std::string err = dir.ReadFile("stderr.txt");
        ASSERT_GE(err.size(), c.err.size()) << err;
        EXPECT_EQ(err.substr(err.size() - c.err.size()), c.err);
        if (std::string(c.what) != "too big") {
            EXPECT_EQ(err, c.err);
        }
        EXPECT_NE(access((dir.Dir() + "/Tolva.log").c_str(), F_OK), 0) << "Tolva.log written";
    }
}

TEST(CheckOption, AFileNamedIsCheckedAndOneThatIsNotARegularFileIsNotRead) {
    ServerProcess dir;
    dir.WriteFile("Finger.dat", "[default]x[a]x[b]x[c]x[d]x[e]x[f]x[g]x[h]x[i]x[j]x[k]x[l]x");
    dir.WriteFile("other.dat", "[default]\r\nNobody.\r\n");
    EXPECT_EQ(RunCheck(dir, "--check other.dat"), 0);  // the named file, not ./Finger.dat
    EXPECT_EQ(dir.ReadFile("stdout.txt"),
              "There are: 0 [USER] names in finger.dat file\n"
              "File Status(finger.dat): NO ERRORS\n" +
                  kVerdictServed + "other.dat\n");
    ASSERT_EQ(mkdir((dir.Dir() + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir.Dir() + "/fifo").c_str(), 0600), 0);
    for (const std::string name : {"sub", "fifo"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(RunCheck(dir, "--check " + name), 0);  // a server starts, on nothing
        EXPECT_EQ(dir.ReadFile("stdout.txt"),
                  "Quit program and make Finger.dat file in same dir folder as Tolva.exe\n"
                  "***ERROR: CAN NOT READ Finger.dat FILE\n"
                  "There are: 0 [USER] names in finger.dat file\n"
                  "File Status(finger.dat): ***ERROR NO [default] NAME IN FILE\n" +
                      kVerdictServed + name + "\n");
        EXPECT_EQ(dir.ReadFile("stderr.txt")
                      .rfind("Tolva: Error: " + name +
                                 " is not a regular file (a FIFO, device "
                                 "or directory) and is not read.\n",
                             0),
                  0u);
    }
    EXPECT_NE(access((dir.Dir() + "/Tolva.log").c_str(), F_OK), 0);
}
