/*
 * Runs the server program as a child process in its own temporary directory and plays the finger
 * client against it. The child's standard output and error go to files there, so the waiting
 * methods work by reading those files, and the log, again every 10 ms. The start methods pass
 * through Launch, which forks and sets m_pid. Stop, Wait and Running share m_pid and m_exitStatus:
 * whichever first sees the exit reaps the child, sets m_pid to -1 and keeps the status for later
 * calls. The free functions below need only a port or a socket, and report failure by value.
 */
#include "ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

std::vector<std::string> ServerProgram::Command(const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {path};
    args.insert(args.end(), headless.begin(), headless.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

std::string ServerProgram::HeadlessWords() const {
    std::string words;
    for (const std::string& word : headless) {
        words += word + " ";
    }
    return words;
}

const ServerProgram& ProgramUnderTest() {
    // The environment is read once, at the first call; later changes to the variable have no
    // effect in this process.
    static const ServerProgram program = [] {
        const char* chosen = std::getenv("TOLVA_E2E_PROGRAM");
        if (chosen == nullptr || std::strcmp(chosen, "tolva") == 0) {
            return ServerProgram{"tolva", TOLVA_BINARY, {"--headless"}};
        }
        if (std::strcmp(chosen, "tolvad") == 0) {
            return ServerProgram{"tolvad", TOLVAD_BINARY, {}};
        }
        // A mistyped name must not pass as a run over tolva.
        std::fprintf(stderr, "TOLVA_E2E_PROGRAM=%s: not tolva or tolvad\n", chosen);
        std::abort();
    }();
    return program;
}

ServerProcess::ServerProcess() = default;

// A child already reaped has m_pid -1 and is skipped. SIGKILL cannot be caught, so the wait needs
// no timeout, and it leaves no zombie behind.
ServerProcess::~ServerProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

void ServerProcess::WriteFile(const std::string& name, const std::string& bytes) const {
    m_dir.WriteFile(name, bytes);
}

std::string ServerProcess::ReadFile(const std::string& name) const {
    return m_dir.ReadFile(name);
}

bool ServerProcess::Start(const std::vector<std::string>& extra) {
    // FreePort's port is free only until someone binds it, and concurrent runs of the suites
    // all draw from the same range. A start that lost its port to another program is no
    // result of the test; one told a port of its own (--port in extra) is.
    const bool ownPort = std::find(extra.begin(), extra.end(), "--port") == extra.end();
    // The log's state is noted before the first attempt, so that a failed one can be undone.
    // symlink_status does not follow links: a link or directory put there by a test is neither
    // read here nor removed or rewritten below.
    const fs::path log = fs::path(Dir()) / "Tolva.log";
    std::error_code ec;
    const bool hadLog = fs::exists(fs::symlink_status(log, ec));
    const bool plainLog = fs::is_regular_file(fs::symlink_status(log, ec));
    const std::string logBefore = plainLog ? ReadFile("Tolva.log") : std::string();
    for (int attempt = 1;; ++attempt) {
        // Drawn anew at each attempt, since the port before it has just proved to be taken.
        int port = FreePort();
        std::vector<std::string> args = m_launcher;
        for (const std::string& a : ProgramUnderTest().Command({"--port", std::to_string(port)})) {
            args.push_back(a);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        const bool started = StartCommand(args, port);
        // Another attempt is made only when the port was chosen here, fewer than five were made,
        // and the program has exited with the port message in its output or log. Running() also
        // reaps the dead child, before the next Launch overwrites m_pid.
        if (started || !ownPort || attempt == 5 || Running() ||
            !PortWasTaken(port, logBefore.size())) {
            return started;
        }
        // The failed run's records go, so that the log holds only the run the test made.
        if (!hadLog && fs::is_regular_file(fs::symlink_status(log, ec))) {
            // There was no log before, so this one is the failed run's own.
            fs::remove(log, ec);
        } else if (plainLog) {
            // An earlier log gets its old bytes back, which drops what the failed run appended.
            WriteFile("Tolva.log", logBefore);
        }
    }
}

bool ServerProcess::PortWasTaken(int port, std::size_t logFrom) const {
    const std::string p = std::to_string(port);
    // The text must match the program's message byte for byte, its spelling included. Port 4000
    // gives "Socket intialize failed on port 4000 (#4000 in use?)".
    const std::string line = "Socket intialize failed on port " + p + " (#" + p + " in use?)";
    // The log says so too, for a program whose standard output and error go elsewhere.
    return Stdout().find(line) != std::string::npos || Stderr().find(line) != std::string::npos ||
           ReadFile("Tolva.log").find(line, logFrom) != std::string::npos;
}

bool ServerProcess::StartCommand(const std::vector<std::string>& args, int port) {
    m_port = port;
    // Measured before the launch: a log kept from an earlier run already holds a "Started" line,
    // which must not count for this one.
    const std::size_t logBefore = ReadFile("Tolva.log").size();
    Launch(args);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        // This run's log says so too, for a program whose standard output goes elsewhere.
        if (Stdout().find("Finger Server Started on port") != std::string::npos ||
            ReadFile("Tolva.log").find("Finger Server Started on port", logBefore) !=
                std::string::npos) {
            return true;
        }
        // An exit ends the wait at once instead of after 15 seconds; its status stays available to
        // Stop and Wait.
        if (!Running()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Here the program still runs but never reported its start. It is left alive, for Stop or the
    // destructor to end.
    return false;
}

bool ServerProcess::StartActivated(const std::string& address, int port,
                                   const std::vector<std::string>& extra) {
    m_port = port;
    std::vector<std::string> args = {"/usr/bin/systemd-socket-activate", "-l",
                                     address + ":" + std::to_string(port)};
    if (std::getenv("NOTIFY_SOCKET") != nullptr) {
        args.insert(args.end(), {"-E", "NOTIFY_SOCKET"});  // it passes on only what it is told
    }
    const std::vector<std::string> program = ProgramUnderTest().Command(extra);
    args.insert(args.end(), program.begin(), program.end());
    Launch(args);
    // The condition also holds when the child has exited, so that a failed start does not use up
    // the timeout; Running() is asked once more to tell the two outcomes apart.
    return WaitUntil(
               [this] { return Stderr().find("Listening on") != std::string::npos || !Running(); },
               std::chrono::seconds(15)) &&
           Running();
}

// A failed fork leaves -1 in m_pid, which the other methods take as not running. In the child,
// every failure leaves through _exit, so that the copied test process runs no exit handlers and
// flushes no inherited buffers.
void ServerProcess::Launch(std::vector<std::string> args) {
    m_pid = fork();
    if (m_pid == 0) {
        // Comes first, because the output files below are opened by relative names.
        if (chdir(m_dir.Path().c_str()) != 0) {
            _exit(127);
        }
        // Close-on-exec: only their copies as 1 and 2 reach the program, so descriptor 3 is
        // free for a socket passed by systemd-socket-activate.
        int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (m_childSetup) {
            m_childSetup();
        }
        // The pointers lead into the strings of args, which live until the exec; execvp needs the
        // closing null pointer.
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
}

// The whole file is searched each time, so text printed before the call counts too.
bool ServerProcess::WaitForOutput(const std::string& text,
                                  std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Stdout().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool ServerProcess::WaitForError(const std::string& text, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return Stderr().find(text) != std::string::npos; }, timeout);
}

// Once the child is reaped no signal is sent and the recorded status is returned, -1 if nothing
// ever ran.
int ServerProcess::Stop(int signal) {
    if (m_pid <= 0) {
        return m_exitStatus;
    }
    kill(m_pid, signal);
    return Wait();
}

void ServerProcess::Signal(int signal) const {
    // The guard matters: kill with -1 would signal every process this user may signal, and 0 the
    // test's own process group.
    if (m_pid > 0) {
        kill(m_pid, signal);
    }
}

int ServerProcess::Wait(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) {
        return m_exitStatus;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            // An exit with status 3 gives 3; death by a signal gives -1.
            m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return m_exitStatus;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Hung: it is ended here, and the test hears what it printed.
    kill(m_pid, SIGKILL);
    // Reaped and cleared before the failure is reported; the output can still be read, as it lies
    // in files.
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    m_exitStatus = -1;
    ADD_FAILURE() << "the program was still running after " << timeout.count()
                  << " ms, killed.\nIts standard output:\n"
                  << Stdout() << "\nIts standard error:\n"
                  << Stderr();
    return -1;
}

bool ServerProcess::Running() {
    if (m_pid <= 0) {
        return false;
    }
    // waitpid returns 0 while the child lives. An exit can be collected only once, so its status
    // is stored here for Stop and Wait.
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

int ServerProcess::IdleDescriptors() const {
    int fewest = OpenDescriptors();
    for (int i = 0; i < 20 && fewest > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int now = OpenDescriptors();
        // A failed count (-1) is passed over: 9, 11, -1, 8 gives 8. A first count of -1 skips the
        // loop and is returned.
        fewest = now >= 0 && now < fewest ? now : fewest;
    }
    return fewest;
}

int ServerProcess::OpenDescriptors() const {
    if (m_pid <= 0) {
        return -1;
    }
    std::error_code ec;
    int count = 0;
    // One entry per open descriptor. The error_code forms turn a process that vanishes meanwhile
    // into -1 instead of an exception.
    for (fs::directory_iterator it("/proc/" + std::to_string(m_pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec)) {
        ++count;
    }
    return ec ? -1 : count;
}

int ConnectTo(int port) {
    // Close-on-exec keeps a program launched later from inheriting this socket, which would hold
    // the connection open after the test closes it.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = LoopbackAddress(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int ConnectFrom(const char* source, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from = LoopbackAddress(0);
    sockaddr_in to = LoopbackAddress(port);
    // The source address replaces the loopback one before bind; whichever step fails first skips
    // the rest.
    if (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string ReadAll(int fd, std::chrono::milliseconds timeout) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Polling in slices of 50 ms lets the deadline be checked even when the peer stays silent.
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // Zero is the peer's orderly close, a negative value an error such as a reset. Either way
        // the bytes so far are returned, as at the timeout; the socket stays the caller's to
        // close.
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

std::string FingerExchange(int port, const std::vector<std::string>& pieces,
                           std::chrono::milliseconds pause) {
    int fd = ConnectTo(port);
    if (fd < 0) {
        return "<connect failed>";
    }
    // The pause falls between pieces, not before the first. MSG_NOSIGNAL keeps a server that
    // closes early from killing the test with SIGPIPE; the reply read afterwards shows what
    // happened.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        }
        (void)!send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
    }
    std::string got = ReadAll(fd);
    close(fd);
    return got;
}

std::string FingerExchangeAt(const std::string& address, int port,
                             const std::vector<std::string>& pieces) {
    int fd = ConnectToAddress(address, port);
    if (fd < 0) {
        return "<connect failed>";
    }
    for (const auto& piece : pieces) {
        (void)!send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    }
    std::string got = ReadAll(fd);
    close(fd);
    return got;
}

std::string FingerReply(const std::string& text) {
    // The zero byte is added as a string of length 1, since a literal would end at it. "\r\nOut
    // today.\r\n", 14 bytes, becomes 18.
    return text + "\r\n\x12" + std::string(1, '\0');
}

void ResetAndClose(int fd) {
    linger l{1, 0};
    (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
}

int LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return -1;
    }
    return ntohs(a.sin_port);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // One last look, for a condition that came true just as the time ran out.
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool MatchesLogLayout(const std::string& text, const std::string& layout) {
    std::string pattern;
    // Builds a regular expression from the layout: "port [@N]" becomes "port \[[0-9]+\]". The
    // extra ++i steps over the second byte of a placeholder.
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (layout.compare(i, 2, "@T") == 0) {
            pattern += "[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}";
            ++i;
        } else if (layout.compare(i, 2, "@N") == 0) {
            pattern += "[0-9]+";
            ++i;
        } else if (std::string("\\^$.|?*+()[]{}").find(layout[i]) != std::string::npos) {
            pattern += '\\';
            pattern += layout[i];
        } else {
            pattern += layout[i];
        }
    }
    // regex_match must cover the whole text, so additional lines before or after make it fail.
    return std::regex_match(text, std::regex(pattern));
}

// Occurrences do not overlap: "aa" is found once in "aaa". The needle must not be empty, as the
// search moves on by its length.
std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}
