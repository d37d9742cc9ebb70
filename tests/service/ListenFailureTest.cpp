// The window's explanation of a port it could not listen on: who holds the port (Tolva's
// service, systemd's socket for it, a program of ours, somebody else's) as this machine tells
// it, with systemd's answers from a systemctl of the test's own on PATH, and what the text
// says for each cause.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ListenFailure.h"
#include "LoopbackPeer.h"
#include "ServiceManager.h"
#include "TempDir.h"
#include "WinSockError.h"

namespace {

// systemctl as systemd would answer `systemctl show` for tolva.service and tolva.socket,
// first on PATH for one test.
class FakeSystemctl {
  public:
    // The script's loop over its arguments leaves the last one in unit, so the unit name must come
    // last on the command line. Both answers become printf formats inside single quotes, so they
    // may hold neither a single quote nor a stray percent sign. What extra holds runs before the
    // case, so an exit there leaves both units without an answer.
    FakeSystemctl(const std::string& service, const std::string& socket, const char* extra = "") {
        // The stream is a temporary, closed at the end of this statement. The script is thus
        // complete and no longer open for writing when it is run; Linux refuses to execute a file
        // that is.
        std::ofstream(m_dir.File("systemctl"))
            << "#!/bin/sh\nfor unit; do :; done\n"
            << extra << "case $unit in\n"
            << "tolva.service) printf '" << service << "' ;;\n"
            << "tolva.socket) printf '" << socket << "' ;;\n"
            << "*) printf 'ActiveState=inactive\\nMainPID=0\\n' ;;\nesac\n";
        (void)::chmod(m_dir.File("systemctl").c_str(), 0755);
        const char* path = std::getenv("PATH");
        // Copied before setenv below, which may invalidate the pointer getenv returned.
        m_oldPath = path != nullptr ? path : "";
        // The old PATH stays behind the test's directory, so the script still finds commands such
        // as sleep.
        setenv("PATH", (m_dir.Path() + ":" + m_oldPath).c_str(), 1);
    }
    // Runs before m_dir is destroyed, so PATH stops naming the directory first.
    ~FakeSystemctl() { setenv("PATH", m_oldPath.c_str(), 1); }

  private:
    TempDir m_dir{"tolva-systemctl"};
    std::string m_oldPath;
};

// The doubled backslash leaves \n as two characters, which the script's printf turns into line
// ends.
const std::string kInactive = "ActiveState=inactive\\nMainPID=0\\n";

// How the advice names this test process, which holds the port itself. The name is cut to 15
// characters because Linux keeps no more of a process name.
std::string Own() {
    return "another program: " + std::string(program_invocation_short_name).substr(0, 15) +
           " (process " + std::to_string(::getpid()) + ")";
}

}  // namespace

TEST(ListenFailureTest, AHeldPortIsToldByWhoHoldsIt) {
    PortHolder holder;  // a listening socket of this process
    ASSERT_GT(holder.port, 0);
    const std::string port = std::to_string(holder.port);
    const std::string own = "ActiveState=active\\nMainPID=" + std::to_string(::getpid()) + "\\n";
    // The holder is the same in each case; only systemd's answers change. Adding "1" to the port
    // turns 40000 into 400001, so a match on the leading digits alone would wrongly give
    // kSocketUnit. With MainPID=1 the service is not the process holding the socket, yet root
    // expects kService: the user decides, not the process number.
    struct Case {
        const char* what;
        std::string service, socket;
        ListenHolder::Kind kind;
        bool needsRoot;  // a socket of root's, as systemd's is
    } cases[] = {
        {"no unit of ours runs", kInactive, kInactive, ListenHolder::kProgram, false},
        {"tolva.service runs as the socket's user", own, kInactive, ListenHolder::kService, false},
        {"tolva.socket listens on the port", kInactive,
         "ActiveState=active\\nMainPID=0\\nListen=[::]:" + port + " (Stream)\\n",
         ListenHolder::kSocketUnit, true},
        {"tolva.socket listens on another port", kInactive,
         "ActiveState=active\\nMainPID=0\\nListen=[::]:" + port + "1 (Stream)\\n",
         ListenHolder::kProgram, false},
        {"tolva.service runs, as another user", "ActiveState=active\\nMainPID=1\\n", kInactive,
         ::getuid() == 0 ? ListenHolder::kService : ListenHolder::kProgram, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // continue passes over this case alone; GTEST_SKIP would return from the test and drop the
        // cases after it.
        if (c.needsRoot && ::getuid() != 0) {
            std::cout << "skip: " << c.what << " (the held socket is root's only as root)\n";
            continue;
        }
        // Lives for one round of the loop, so PATH is restored before the next case sets its own.
        FakeSystemctl systemctl(c.service, c.socket);
        const ListenHolder found = FindListenHolder(holder.port);
        EXPECT_EQ(found.kind, c.kind);
        if (c.kind == ListenHolder::kProgram) {
            EXPECT_EQ(found.pid, ::getpid());
        }
    }
    // Without systemd to ask, the process is still found.
    FakeSystemctl gone(kInactive, kInactive, "exit 1\n");
    const std::string advice = ExplainListenFailure(WSAEADDRINUSE, holder.port, "");
    EXPECT_EQ(advice, "Port " + port + " is in use by " + Own() +
                          ".\nEnd that program, or start this window on another port: tolva "
                          "--port 7979.");
}

TEST(ListenFailureTest, ASystemctlThatDoesNotAnswerIsLeftBehind) {
    // exec puts sleep in the shell's place, so the script never reaches its case and prints no
    // answer however long it is waited for.
    FakeSystemctl hanging(kInactive, kInactive, "exec sleep 30\n");
    const UnitState state = QueryUnit("tolva.service");
    EXPECT_FALSE(state.known);
}

// FormatListenAdvice is given the holder and the program's path, so the wording is checked with
// fixed ports and process numbers while nothing listens.
TEST(ListenFailureTest, EachCauseSaysWhatToDo) {
    ListenHolder service;
    service.kind = ListenHolder::kService;
    ListenHolder socket;
    socket.kind = ListenHolder::kSocketUnit;
    ListenHolder program;
    program.kind = ListenHolder::kProgram;
    program.pid = 4242;
    program.program = "nc";
    // Only the account is known here, with no process or name, so the text gives the user and an
    // ss command to find the rest.
    ListenHolder root;
    root.account = "root";
    const ListenHolder nobody;
    const std::string endIt =
        "\nEnd that program, or start this window on another port: tolva --port 7979.";
    // The suggested port is 7979 unless that is the one in use, which gives 7980. WSAEACCES brings
    // the capability advice for port 79, below 1024, but only the system's message for 8079.
    struct Case {
        int error, port;
        const char* address;
        ListenHolder holder;
        std::string want;
    } cases[] = {
        {WSAEADDRINUSE, 79, "", service,
         "Port 79 is in use by Tolva's finger service, tolva.service, which serves on it now.\n"
         "To serve from this window instead, stop the service: sudo systemctl stop "
         "tolva.service (and sudo systemctl disable tolva.service, or it starts again at the "
         "next boot). Or leave it serving and start this window on another port: tolva --port "
         "7979."},
        {WSAEADDRINUSE, 79, "", socket,
         "Port 79 is in use by systemd, which listens on it for Tolva's finger service "
         "(tolva.socket, which starts tolva-activated.service at a connection).\nTo serve from "
         "this window instead, stop them: sudo systemctl stop tolva.socket "
         "tolva-activated.service (and sudo systemctl disable tolva.socket, or it listens "
         "again at the next boot). Or start this window on another port: tolva --port 7979."},
        {WSAEADDRINUSE, 79, "", program,
         "Port 79 is in use by another program: nc (process 4242)." + endIt},
        {WSAEADDRINUSE, 79, "", root,
         "Port 79 is in use by another program, one of the user root (sudo ss -ltnp 'sport = "
         ":79' names it)." +
             endIt},
        {WSAEADDRINUSE, 7979, "", nobody,
         "Port 7979 is in use by another program (sudo ss -ltnp 'sport = :7979' names it).\nEnd "
         "that program, or start this window on another port: tolva --port 7980."},
        {WSAEACCES, 79, "", nobody,
         "Ports below 1024 may be listened on only by root or by a program file with the bind "
         "capability, and this one, /opt/tolva/bin/tolva, has none (the tolva package gives "
         "/usr/bin/tolva the capability when it is installed).\nGive it the capability: sudo "
         "setcap cap_net_bind_service=+ep /opt/tolva/bin/tolva. Or start this window on a port "
         "from 1024 up: tolva --port 7979."},
        {WSAEADDRNOTAVAIL, 79, "192.0.2.1", nobody,
         "192.0.2.1 is not an address of this machine (the system says: Cannot assign "
         "requested address).\nStart this window with --listen and one of its addresses, or "
         "without --listen to listen on every IPv4 address."},
        {WSAEACCES, 8079, "", nobody, "The system says: Permission denied."},
    };
    for (const auto& c : cases) {
        // Forty characters are just enough to tell ": nc" from ", on" after "Port 79 is in use by
        // another program".
        SCOPED_TRACE(c.want.substr(0, 40));
        EXPECT_EQ(FormatListenAdvice(c.error, c.port, c.address, c.holder, "/opt/tolva/bin/tolva"),
                  c.want);
    }
}
