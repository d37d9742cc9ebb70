// Starts the built program headless in a fresh temporary directory and talks to it.
#pragma once

#include "InetPeer.h"      // ConnectToAddress, HaveIPv6Loopback
#include "LoopbackPeer.h"  // FreePort, LoopbackAddress
#include "TempDir.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The program the end-to-end suites run as a server without a window: `tolva --headless`, or
// `tolvad` when the environment says TOLVA_E2E_PROGRAM=tolvad (CTest runs the suites once for
// each program).
struct ServerProgram {
    std::string name;  // "tolva" or "tolvad", as its usage names it
    std::string path;  // the built program
    // What makes it serve without a window: --headless for tolva, nothing for tolvad.
    std::vector<std::string> headless;

    // The path, the headless options, then extra.
    std::vector<std::string> Command(const std::vector<std::string>& extra = {}) const;
    // The headless options as shell words, each followed by a blank ("--headless ", or "").
    std::string HeadlessWords() const;
};
const ServerProgram& ProgramUnderTest();

class ServerProcess {
  public:
    ServerProcess();   // makes the temporary directory
    ~ServerProcess();  // kills a program still running, removes the directory

    const std::string& Dir() const { return m_dir.Path(); }
    void WriteFile(const std::string& name, const std::string& bytes) const;
    std::string ReadFile(const std::string& name) const;

    // Starts the program under test headless with --port <port> and the extra arguments;
    // returns once it listens (or has exited). The port is one the OS just gave out; when
    // another program (a run of the suites at the same time) takes it first, the program
    // is started again on another, its log as it was before.
    bool Start(const std::vector<std::string>& extra = {});
    // A command that Start runs instead, with the program and its arguments after it (say
    // unshare, to give the program a file system of its own); it must exec the program.
    void SetLauncher(std::vector<std::string> launcher) { m_launcher = std::move(launcher); }
    // Runs in the child just before the program starts, after its standard output and error
    // went to stdout.txt and stderr.txt: to point them elsewhere, set the environment, ...
    void SetChildSetup(std::function<void()> setup) { m_childSetup = std::move(setup); }
    // Runs args as they are (args[0] a path) and waits as Start does; port names the port
    // the program is told to listen on.
    bool StartCommand(const std::vector<std::string>& args, int port);
    // Starts the program under systemd-socket-activate, listening on address:port (IPv6 in
    // brackets) with the extra arguments; returns once that socket listens. The program
    // itself starts at the first connection, on the socket passed to it.
    bool StartActivated(const std::string& address, int port,
                        const std::vector<std::string>& extra = {});
    int Port() const { return m_port; }
    // The program's process id, or -1 when it is not running.
    pid_t Pid() const { return m_pid; }
    std::string Stdout() const { return ReadFile("stdout.txt"); }
    std::string Stderr() const { return ReadFile("stderr.txt"); }
    // Waits until stdout holds text; false on timeout.
    bool WaitForOutput(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until stderr holds text; false on timeout.
    bool WaitForError(const std::string& text,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Sends a signal and waits for the exit; returns the exit status, or -1.
    int Stop(int signal);
    // Sends a signal and returns at once.
    void Signal(int signal) const;
    // Waits for the program to end by itself; returns the exit status. At the timeout it
    // kills the program, fails the test with what the program printed and returns -1.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // True while the program has not exited (an exit found here is recorded for Stop/Wait).
    bool Running();
    // The number of descriptors the program holds open, or -1 when it is not running.
    int OpenDescriptors() const;
    // The number it holds when nothing is under way: the fewest seen over 200 ms, since a
    // count taken once may hold one open for a moment only (a sanitizer's check opens a pipe
    // and closes it). A baseline for a later OpenDescriptors() to come back to.
    int IdleDescriptors() const;

  private:
    // Whether the program ended because the port it was given was taken (its log read from
    // logFrom on).
    bool PortWasTaken(int port, std::size_t logFrom) const;
    // Forks and runs args in the directory, stdout and stderr to their files.
    void Launch(std::vector<std::string> args);

    TempDir m_dir{"tolva-e2e"};
    std::vector<std::string> m_launcher;
    pid_t m_pid = -1;
    int m_port = 0;
    int m_exitStatus = -1;
    std::function<void()> m_childSetup;
};

// One finger exchange: connects to 127.0.0.1:port, sends the pieces (pausing between them),
// reads until the server closes. Returns the bytes received.
std::string FingerExchange(int port, const std::vector<std::string>& pieces,
                           std::chrono::milliseconds pause = std::chrono::milliseconds(0));
// Connects and returns the socket, or -1.
int ConnectTo(int port);
// Connects from another loopback address (Linux takes any of 127/8 as a source), or -1.
int ConnectFrom(const char* source, int port);
// FingerExchange with a client on a local address of either family ("::1", "127.0.0.2").
std::string FingerExchangeAt(const std::string& address, int port,
                             const std::vector<std::string>& pieces);
// Reads until the peer closes or the timeout passes.
std::string ReadAll(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The reply the server sends for a section text: the text, CR LF, 0x12 and a zero byte.
std::string FingerReply(const std::string& text);
// Closes with SO_LINGER 0, so the peer gets a reset instead of an orderly end.
void ResetAndClose(int fd);
// The local port of a connected socket, or -1.
int LocalPort(int fd);
// Polls the condition every 10 ms until it holds or the timeout passes; its last result.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Whether text is layout, where @T stands for a time stamp and @N for a number and every
// other byte is itself.
bool MatchesLogLayout(const std::string& text, const std::string& layout);
// How often the needle occurs in the text.
std::size_t CountOf(const std::string& text, const std::string& needle);
