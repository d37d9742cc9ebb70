// The core's main loop as a program without a desktop runs on it (LoopProgram.cpp): its
// signals, its sockets under the core application, its end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "TempDir.h"

namespace {

// The loop program, running, its standard output read as it comes.
class LoopProgram {
  public:
    // closedStandard: started with descriptors 0, 1 and 2 closed (and its output unread).
    explicit LoopProgram(std::vector<std::string> args, bool closedStandard = false) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        args.insert(args.begin(), TOLVA_LOOP_PROGRAM);
        m_pid = fork();
        if (m_pid == 0) {
            if (closedStandard) {
                for (int fd = 0; fd <= 2; ++fd) {
                    (void)close(fd);
                }
            } else {
                (void)dup2(out[1], 1);
            }
            std::vector<char*> argv;
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        m_out = out[0];
    }
    ~LoopProgram() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            (void)waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) {
            close(m_out);
        }
    }

    // Reads until the output holds line (a whole line), or 10 s pass.
    bool WaitFor(const std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Output().find(line + "\n") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) {
                ADD_FAILURE() << "no line \"" << line << "\" in:\n" << m_text;
                return false;
            }
        }
        return true;
    }
    const std::string& Output() const { return m_text; }
    void Signal(int signal) const { (void)kill(m_pid, signal); }

    // Waits for the end (10 s at most); the exit status, or 128 + the signal that ended it.
    int Wait() {
        while (ReadSome(10000)) {
        }
        int status = 0;
        if (waitpid(m_pid, &status, 0) != m_pid) {
            return -1;
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int Port() const {
        const std::size_t at = m_text.find("port ");
        return at == std::string::npos ? -1 : std::atoi(m_text.c_str() + at + 5);
    }

  private:
    // False at the end of the output or when nothing comes in time.
    bool ReadSome(int timeoutMs) {
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            return false;
        }
        char buf[512];
        const ssize_t n = read(m_out, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        m_text.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_text;
};

}  // namespace

TEST(MainLoop, TerminationClosesTheMainWindowAndTheLoopEndsWithIt) {
    for (int signal : {SIGTERM, SIGINT}) {
        LoopProgram program({});
        ASSERT_TRUE(program.WaitFor("running"));
        program.Signal(signal);
        EXPECT_EQ(program.Wait(), 0) << signal;
        EXPECT_NE(program.Output().find("running\nclose\nended 0\n"), std::string::npos)
            << program.Output();
    }
}

TEST(MainLoop, TerminationCallsTheShutDownCallbackWhenThereIsOne) {
    LoopProgram program({"--shut-down-callback"});
    ASSERT_TRUE(program.WaitFor("running"));
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_NE(program.Output().find("running\nshut down\nended 0\n"), std::string::npos)
        << program.Output();
    EXPECT_EQ(program.Output().find("close"), std::string::npos);
}

TEST(MainLoop, HangupIsTheReloadCommandAndNeverEndsTheProgram) {
    LoopProgram program({});
    ASSERT_TRUE(program.WaitFor("running"));
    program.Signal(SIGHUP);
    ASSERT_TRUE(program.WaitFor("reload"));
    program.Signal(SIGHUP);
    ASSERT_TRUE(program.WaitFor("reload\nreload"));
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
}

// Sockets and lookups are watched by the core application's loop as by the desktop's.
TEST(MainLoop, ServesSocketsAndLookupsWithoutTheDesktop) {
    LoopProgram program({});
    ASSERT_TRUE(program.WaitFor("running"));
    ASSERT_GT(program.Port(), 0);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = LoopbackAddress(program.Port());
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    EXPECT_TRUE(program.WaitFor("accepted"));
    EXPECT_TRUE(program.WaitFor("looked up"));
    close(fd);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
}

// Once on its way down the program ends by its own path only: a second request, also one
// that comes after the loop is over (here while the program lingers after it), is ignored,
// and the exit status stays 0.
TEST(MainLoop, ASecondTerminationRequestOnTheWayDownIsIgnored) {
    for (int signal : {SIGTERM, SIGINT}) {
        LoopProgram program({"--linger-ms", "300"});
        ASSERT_TRUE(program.WaitFor("running"));
        program.Signal(signal);
        ASSERT_TRUE(program.WaitFor("ended 0"));
        program.Signal(signal);
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(), 0) << signal;
    }
}

// Started with its standard descriptors closed, a program on the core has them on /dev/null
// from its first moment, so that nothing it opens later (the toolkit's own descriptors, its
// signal pipe, its sockets) takes them. The report is written once its loop runs, so the
// signal that ends it comes when it is watched for.
TEST(MainLoop, ClosedStandardDescriptorsAreOnDevNullFromTheStart) {
    TempDir dir("tolva-loop");
    const std::string report = dir.Path() + "/descriptors";
    LoopProgram program({"--descriptors", report}, true);
    for (int i = 0; i < 1000 && dir.ReadFile("descriptors").empty(); ++i) {
        usleep(10000);
    }
    EXPECT_EQ(dir.ReadFile("descriptors"), "/dev/null\n/dev/null\n/dev/null\n");
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
}
