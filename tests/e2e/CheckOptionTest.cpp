// tolva --check: the start-up checks on a Finger.dat, from the built program, with the exit
// status a unit's ExecReload acts on (0 for a file a reload takes, 1 for one it refuses);
// nothing listens and no Tolva.log is written.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "ServerProcess.h"

namespace {

// Runs the program with args in dir; the exit status, or -1.
int RunCheck(const ServerProcess& dir, const std::string& args) {
    const std::string command = "cd '" + dir.Dir() + "' && '" + ProgramUnderTest().path + "' " +
                                args + " >stdout.txt 2>stderr.txt </dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kVerdictServed = "tolva --check: a server starts on ";
const std::string kNotServed = "tolva --check: a server does not start on ";
const std::string kNotTaken = "tolva --check: a reload does not take ";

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
        // A reload keeps the messages in service rather than take a file it cannot read or
        // one without a section: so does the check, with the reload's status line and box.
        {"missing", "",
         "File Status(finger.dat): ***ERROR: CAN NOT READ Finger.dat FILE\n" + kNotTaken +
             "Finger.dat: No such file or directory\n",
         "Tolva: Error: Can not read Finger.dat file. (F1 for help)\n", 1},
        {"no section", "Nothing here yet.\r\n",
         "File Status(finger.dat): ***ERROR NO SECTION IN FILE\n" + kNotTaken +
             "Finger.dat: no section\n",
         "Tolva: Error: No [name] section at all in Finger.dat File.\n", 1},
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
        EXPECT_EQ(RunCheck(dir, "--check " + name), 1);  // a reload keeps what it serves
        EXPECT_EQ(dir.ReadFile("stdout.txt"),
                  "File Status(finger.dat): ***ERROR: CAN NOT READ Finger.dat FILE\n" + kNotTaken +
                      name + ": not a regular file\n");
        EXPECT_EQ(dir.ReadFile("stderr.txt"),
                  "Tolva: Error: " + name +
                      " is not a regular file (a FIFO, device or directory) and is not read.\n"
                      "Tolva: Error: Can not read Finger.dat file. (F1 for help)\n");
    }
    // A mistyped path is named, with the system's reason.
    EXPECT_EQ(RunCheck(dir, "--check Fingr.dat"), 1);
    EXPECT_EQ(dir.ReadFile("stdout.txt"),
              "File Status(finger.dat): ***ERROR: CAN NOT READ Finger.dat FILE\n" + kNotTaken +
                  "Fingr.dat: No such file or directory\n");
    EXPECT_NE(access((dir.Dir() + "/Tolva.log").c_str(), F_OK), 0);
}

namespace {

// As root (which reads a file of mode 000) the server and the check run as a user of no
// privilege, so that an unreadable file is one to them: from a copy of the program that user
// can run (the build tree may be out of its reach, as a clone in root's home, mode 700, is),
// in the test's directory given to it.
constexpr uid_t kNobody = 65534;

void DropToNobody() {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
        _exit(126);
    }
}

bool NobodyCanRun(const std::string& program, const std::string& dir) {
    const pid_t pid = fork();
    if (pid == 0) {
        DropToNobody();
        _exit(access(program.c_str(), X_OK) == 0 && access(dir.c_str(), W_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The program copied into dir (mode 755) with the sanitizer's suppressions file that
// LSAN_OPTIONS names, which LSAN_OPTIONS then names there: the program as it runs from dir.
// False when a copy could not be made.
bool CopyForNobody(const std::string& dir, ServerProgram* program, std::string* lsanOptions) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path copy = fs::path(dir) / fs::path(program->path).filename();
    fs::copy_file(program->path, copy, ec);
    if (ec || chmod(dir.c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0) {
        return false;
    }
    program->path = copy.string();
    const char* options = std::getenv("LSAN_OPTIONS");
    *lsanOptions = options != nullptr ? options : "";
    const std::size_t at = lsanOptions->rfind("suppressions=");
    if (at != std::string::npos && (at == 0 || (*lsanOptions)[at - 1] == ':')) {
        const std::size_t from = at + std::string("suppressions=").size();
        const std::string file = lsanOptions->substr(from, lsanOptions->find(':', from) - from);
        const fs::path supp = fs::path(dir) / "lsan.supp";
        fs::copy_file(file, supp, ec);
        if (ec || chmod(supp.c_str(), 0644) != 0) {
            return false;
        }
        *lsanOptions += ":suppressions=" + supp.string();  // the last one given counts
    }
    return true;
}

void Replace(const std::string& path, const std::function<void()>& make) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    make();
}

}  // namespace

// The check passes exactly the files that a reload of the running server takes, and fails
// every file that the reload refuses, as `systemctl reload` (the check, then SIGHUP) relies
// on: a state of Finger.dat at a time, judged by both.
TEST(CheckOption, PassesExactlyTheFilesThatAReloadTakes) {
    ServerProcess server;
    ASSERT_EQ(chmod(server.Dir().c_str(), 0777), 0);  // the server writes its log as nobody
    const std::string file = server.Dir() + "/Finger.dat";
    const bool root = geteuid() == 0;
    ServerProgram program = ProgramUnderTest();
    TempDir runnable{"tolva-e2e-nobody"};
    std::string lsanOptions;
    const bool asNobody = root && CopyForNobody(runnable.Path(), &program, &lsanOptions) &&
                          chown(server.Dir().c_str(), kNobody, kNobody) == 0 &&
                          NobodyCanRun(program.path, server.Dir());
    std::function<void()> setup;
    if (asNobody) {
        setup = [lsanOptions] {
            if (!lsanOptions.empty()) {
                setenv("LSAN_OPTIONS", lsanOptions.c_str(), 1);
            }
            DropToNobody();
        };
    }
    auto write = [&](const std::string& bytes) {
        return [&server, bytes] { server.WriteFile("Finger.dat", bytes); };
    };
    server.WriteFile("Finger.dat", "[default]\r\nNobody here.\r\n");
    server.SetChildSetup(setup);
    const int port = FreePort();
    ASSERT_TRUE(server.StartCommand(program.Command({"--port", std::to_string(port)}), port))
        << server.Stderr();
    struct Case {
        const char* what;
        std::function<void()> make;
        bool taken;
    } cases[] = {
        {"no errors", write("[default]\r\nNobody.\r\n[joe]\r\nOut.\r\n"), true},
        {"bracket error", write("[default]x[joe]y[ann"), true},
        {"no default", write("[joe]\r\nOut.\r\n"), true},
        {"name too long", write("[default]x[abcdefghijklmnopqrstu]x"), true},
        {"a text cut", write("[default]x[joe]" + std::string(2100, 'y')), true},
        {"too many names", write("[default]x[a]x[b]x[c]x[d]x[e]x[f]x[g]x[h]x[i]x[j]x[k]x[l]x"),
         false},
        {"too big", write("[default]" + std::string(24600, 'x')), false},
        {"missing", [] {}, false},
        {"empty", write(""), false},
        {"a zero byte first", write(std::string("\0[default]x", 11)), false},
        {"no section", write("Nothing here yet.\r\n"), false},
        {"unreadable",
         [&] {
             server.WriteFile("Finger.dat", "[default]x");
             ASSERT_EQ(chmod(file.c_str(), 0), 0);
         },
         false},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); }, false},
        {"a directory", [&] { ASSERT_EQ(mkdir(file.c_str(), 0755), 0); }, false},
        {"a dangling link", [&] { ASSERT_EQ(symlink("nowhere.dat", file.c_str()), 0); }, false},
    };
    std::size_t reloads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (root && !asNobody && std::string(c.what) == "unreadable") {
            std::printf(
                "skip: the unreadable case: root reads it, and uid %u cannot run %s or "
                "write %s\n",
                static_cast<unsigned>(kNobody), program.path.c_str(), server.Dir().c_str());
            continue;
        }
        Replace(file, c.make);
        ServerProcess check;
        check.SetChildSetup(setup);
        EXPECT_FALSE(check.StartCommand({program.path, "--check", file}, 0));
        const int status = check.Wait();
        server.Signal(SIGHUP);
        ASSERT_TRUE(WaitUntil([&] { return CountOf(server.Stdout(), "***Finger.dat ") > reloads; }))
            << server.Stdout();
        ++reloads;
        const std::string out = server.Stdout();
        const std::string last = out.substr(out.rfind("***Finger.dat "));
        const bool taken = last.rfind("***Finger.dat reloaded, ", 0) == 0;
        EXPECT_EQ(taken, c.taken) << last;
        EXPECT_EQ(status, taken ? 0 : 1) << check.Stdout() << check.Stderr();
        EXPECT_EQ(CountOf(check.Stdout(), taken ? kVerdictServed : "tolva --check: a "), 1u)
            << check.Stdout();
    }
    EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// Under the journal a reload runs the check and then the server's reload: a file that passes
// is told by the server, so the check says its verdict alone; one that fails never reaches the
// server, so the check tells it all, with the priorities the journal reads.
TEST(CheckOption, UnderTheJournalAFileThatPassesGetsItsVerdictAlone) {
    ServerProcess dir;
    dir.WriteFile("stdout.txt", "");
    struct stat st {};
    ASSERT_EQ(stat((dir.Dir() + "/stdout.txt").c_str(), &st), 0);
    const std::string journal =
        "JOURNAL_STREAM=" + std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
        std::to_string(static_cast<unsigned long long>(st.st_ino)) + " ";
    auto runUnderJournal = [&] {
        const std::string command = "cd '" + dir.Dir() + "' && " + journal + "'" +
                                    ProgramUnderTest().path +
                                    "' --check >stdout.txt 2>stderr.txt </dev/null";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    dir.WriteFile("Finger.dat", "[default]x[a]x[b");  // served, with a warning box
    EXPECT_EQ(runUnderJournal(), 0);
    EXPECT_EQ(dir.ReadFile("stdout.txt"), kVerdictServed + "Finger.dat\n");
    EXPECT_EQ(dir.ReadFile("stderr.txt"), "");
    ASSERT_EQ(unlink((dir.Dir() + "/Finger.dat").c_str()), 0);
    EXPECT_EQ(runUnderJournal(), 1);
    EXPECT_EQ(dir.ReadFile("stdout.txt"),
              "<3>File Status(finger.dat): ***ERROR: CAN NOT READ Finger.dat FILE\n<3>" +
                  kNotTaken + "Finger.dat: No such file or directory\n");
    EXPECT_EQ(dir.ReadFile("stderr.txt"),
              "Tolva: Error: Can not read Finger.dat file. (F1 for help)\n");
}
