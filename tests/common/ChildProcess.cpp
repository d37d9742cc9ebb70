/*
 * Runs a command in a forked child whose output and error streams are non-blocking pipes. The
 * parent repeats four steps until the child is reaped: poll, drain both pipes, ask waitpid,
 * compare the clock with the deadline. Draining during the wait matters, since a child that fills
 * a pipe would otherwise block and never end. Timeouts and failures to set up are reported through
 * gtest, so callers need a running test.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace {

// Appends what can be read now; false once the pipe has reached its end (or failed).
bool Drain(int fd, std::string* into) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into->append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // EAGAIN means the pipe is empty for now but still open; a read of 0 is its end, and that
        // gives false like any other error.
        return n < 0 && errno == EAGAIN;
    }
}

}  // namespace

std::string CommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) {
        line += (line.empty() ? "" : " ") + a;
    }
    return line;
}

ChildResult RunWithDeadline(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                            const std::string& dir) {
    ChildResult result;
    int out[2];
    int err[2];
    if (args.empty() || ::pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0) {
        ADD_FAILURE() << "cannot run " << CommandLine(args);
        return result;
    }
    if (::pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        ADD_FAILURE() << "cannot run " << CommandLine(args);
        return result;
    }
    // execvp wants writable, null-terminated pointers, so they are taken from a copy, which must
    // outlive them. Building the array before the fork leaves the child only system calls to make.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0 ||
            (!dir.empty() && ::chdir(dir.c_str()) != 0)) {
            ::_exit(127);
        }
        // Its own process group: a shell's children go with it when it is killed.
        (void)::setpgid(0, 0);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        ADD_FAILURE() << "cannot fork for " << CommandLine(args);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool outOpen = true;
    bool errOpen = true;
    int status = 0;
    bool reaped = false;
    while (!reaped) {
        pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        (void)::poll(p, 2, 20);
        // Once a pipe has ended, the short circuit keeps it from being read again.
        outOpen = outOpen && Drain(out[0], &result.out);
        errOpen = errOpen && Drain(err[0], &result.err);
        reaped = ::waitpid(pid, &status, WNOHANG) == pid;
        // A child reaped in this same round is not counted as late, even if the deadline has just
        // passed.
        if (!reaped && std::chrono::steady_clock::now() >= deadline) {
            (void)::kill(-pid, SIGKILL);
            (void)::kill(pid, SIGKILL);
            // This wait may block, because SIGKILL cannot be caught or ignored.
            reaped = ::waitpid(pid, &status, 0) == pid;
            result.timedOut = true;
        }
    }
    // What it wrote just before its end, or what a child of its own still holds open.
    (void)Drain(out[0], &result.out);
    (void)Drain(err[0], &result.err);
    ::close(out[0]);
    ::close(err[0]);
    result.exited = !result.timedOut && WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    if (result.timedOut) {
        ADD_FAILURE() << CommandLine(args) << ": still running after " << timeout.count()
                      << " ms, killed.\nIts standard output:\n"
                      << result.out << "\nIts standard error:\n"
                      << result.err;
    }
    return result;
}
