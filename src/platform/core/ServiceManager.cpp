/*
 * Runs systemctl as a child process and turns its key=value lines into a UnitState. CommandOutput
 * starts the child, collects its output through a pipe under one overall deadline, and reaps it;
 * QueryUnit parses the text only when that succeeded. On failure the caller gets a default
 * UnitState, with known still false.
 */
#include "ServiceManager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace {

constexpr auto kAnswerTime = std::chrono::seconds(2);

// Standard output of a command, its standard error dropped; false when it could not be
// started, did not end in time (it is killed then) or did not exit with 0.
bool CommandOutput(char* const argv[], std::string* out) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the new program; the duplicate made on descriptor
    // 1 does not inherit the flag and stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    (void)::close(pipeFds[1]);
    if (spawned != 0) {
        (void)::close(pipeFds[0]);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
    bool ended = false;
    for (;;) {
        // Recomputed each round, so a child that trickles output cannot extend the total time.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{pipeFds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
            break;  // no answer in time
        }
        char buffer[4096];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            out->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // End of file comes only once no write end is open, which is why the parent closed its
            // own copy before this loop. Any other read error leaves ended false.
            ended = n == 0;
            break;
        }
    }
    (void)::close(pipeFds[0]);
    if (!ended) {
        (void)::kill(pid, SIGKILL);
    }
    int status = 0;
    // Waiting also after a kill collects the child, so no zombie remains; a signal merely restarts
    // the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

UnitState QueryUnit(const char* unit) {
    UnitState state;
    std::string out;
    char command[] = "systemctl";
    char show[] = "show";
    char properties[] = "--property=ActiveState,MainPID,Listen";
    // Ends the options, so a unit name beginning with a dash is not taken for one.
    char end[] = "--";
    std::string name = unit;
    char* argv[] = {command, show, properties, end, name.data(), nullptr};
    if (!CommandOutput(argv, &out)) {
        return state;
    }
    state.known = true;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Only the first equals sign separates; later ones belong to the value.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "ActiveState") {
            state.activeState = value;
        } else if (key == "MainPID") {
            state.mainPid = std::strtol(value.c_str(), nullptr, 10);
        } else if (key == "Listen" && !value.empty()) {
            // Listen may occur on several lines, and each address is kept in the order printed.
            state.listen.push_back(value);
        }
    }
    return state;
}
