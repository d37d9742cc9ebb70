// The command line, then the application.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ConsoleWriter.h"
#include "DescriptorLimit.h"
#include "Directory.h"
#include "FingerApp.h"
#include "FingerCheck.h"
#include "HomeFiles.h"
#include "InetAddress.h"
#include "MessageBox.h"
#include "ServiceOptions.h"
#include "SocketActivation.h"
#include "WinMain.h"

namespace {

const char kUsage[] =
    "Usage: tolva [--port N] [--listen ADDR] [--lookup MODE] [--refuse-forwarding] "
    "[--refuse-list] [--idle-timeout SECONDS] [--per-source-rate N] "
    "[--per-source-sessions M] [--plans DIR] [--home-plans] [--sessions N] [--tray] "
    "[--minimized] [--headless] [--check [FILE]] [--version] [--help]\n"
    "A finger server: answers queries on TCP port 79 with the messages in ./Finger.dat and\n"
    "appends every event to ./Tolva.log.\n"
    "\n"
    "  --port N       listen on port N (1 to 65535) instead of 79\n"
    "  --listen ADDR  listen on the IPv4 or IPv6 address ADDR only (default 0.0.0.0, every\n"
    "                 IPv4 address); :: takes IPv6 and IPv4 clients\n"
    "  --lookup MODE  start with host-name lookups: 0 off, 1 results in the list and the log,\n"
    "                 2 also a pop-up notice (default 0)\n"
    "  --refuse-forwarding\n"
    "                 answer a query for user@host with \"Finger forwarding service denied\"\n"
    "  --refuse-list  answer an empty query (a bare line end, or /W alone) with\n"
    "                 \"Finger online user list denied\"\n"
    "  --idle-timeout SECONDS\n"
    "                 end a session that has received nothing for SECONDS (1 to 86400); with\n"
    "                 --sessions above 1 the default is 60\n"
    "  --per-source-rate N\n"
    "                 at most N (1 to 10000) new connections a second from one address, an\n"
    "                 IPv6 address counting by its /64, in bursts of up to N; the others are\n"
    "                 closed at once and counted in one line a second (default: no limit)\n"
    "  --per-source-sessions M\n"
    "                 with --sessions above 1, at most M (1 to 65536) sessions open at once\n"
    "                 from one address, an IPv6 address counting by its /64; the others are\n"
    "                 closed at once and counted in one line a second that names the\n"
    "                 addresses (default: no limit; clients behind one NAT share one M)\n"
    "  --plans DIR    answer a name that matches no section of Finger.dat from the file\n"
    "                 DIR/NAME (NAME in lower case: letters, digits, . _ -, 32 at most, no\n"
    "                 leading dot), read for each query; a link, FIFO or unreadable file is\n"
    "                 an unknown name\n"
    "  --home-plans   answer a name that matches no section (nor file of --plans) from its\n"
    "                 account's home: ~/.plan, headed by the full name, ~/.pronouns and\n"
    "                 ~/.project, for an ordinary uid (/etc/login.defs) and no ~/.nofinger;\n"
    "                 a .plan that is a link, not the account's own or unreadable to the\n"
    "                 server is an unknown name\n"
    "  --sessions N   serve up to N (1 to 65536) clients at once, each in a session of its\n"
    "                 own; a connection that comes while N are open waits until one ends; a\n"
    "                 query not whole 10 s after the accept is answered as it stands; the\n"
    "                 sessions open go to stdout at most once a second (default 1: a new\n"
    "                 connection ends the current session)\n"
    "  --tray         also show an icon in the desktop's system tray: its tooltip counts the\n"
    "                 connections, its menu shows or hides the window and exits\n"
    "  --minimized    start with the window minimized (with --tray: hidden in the tray)\n"
    "  --headless     show no window: list lines go to stdout, message boxes to stderr\n"
    "                 (also chosen when neither DISPLAY nor WAYLAND_DISPLAY is set)\n"
    "  --check [FILE] check ./Finger.dat (or FILE) as a reload does, print the status lines\n"
    "                 and exit: 0 when a reload takes it, 1 when a reload refuses it (it\n"
    "                 cannot be read, has no section, or a server would end on it);\n"
    "                 nothing listens and Tolva.log is not written\n"
    "  --version      print the version and exit\n"
    "  --help         print this help and exit\n"
    "\n"
    "SIGINT and SIGTERM end the program as the Exit command does; SIGHUP reads Finger.dat\n"
    "again. Started by systemd with a listening socket (tolva.socket), it serves on that\n"
    "socket instead of its own.\n";

bool ParseNumber(const char* text, long low, long high, int* out) {
    // Digits only: strtol alone would also take leading blanks and a sign.
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < low || value > high) {
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

// A bad option: its line and the usage, on standard error. Under the journal (a drop-in's
// mistake, which starting again cannot mend) the line alone, at error priority: the usage
// would bury it in 55 lines of the journal.
int BadOption(const std::string& what) {
    const std::string line = "tolva: bad option or value: " + what + "\n";
    if (ConsoleIsJournal(2)) {
        WriteConsoleError(EscapeForConsole(line.substr(0, line.size() - 1).c_str()) + "\n",
                          kPriorityError);
    } else {
        std::fprintf(stderr, "%s%s", line.c_str(), kUsage);
    }
    return 2;
}

// An address literal, checked now so that a bad one is a usage error, not a server that
// does not listen.
bool ParseAddress(const char* text, char (&out)[kListenAddressSize], const char** reason) {
    SOCKADDR_INET address{};
    *reason = ParseListenAddress(text, 0, &address);
    if (*reason != nullptr) {
        return false;
    }
    std::snprintf(out, sizeof out, "%s", text);  // an address literal is far shorter
    return true;
}

// The plans directory, checked now so that a mistyped one is a usage error, not a server
// whose plans are never found.
bool ParsePlansDir(const char* text, char (&out)[kPlansDirSize], const char** reason) {
    if (std::strlen(text) >= kPlansDirSize) {
        *reason = "path too long";
        return false;
    }
    const int error = text[0] == '\0' ? ENOENT : CheckDirectory(text);
    if (error != 0) {
        *reason = std::strerror(error);
        return false;
    }
    std::snprintf(out, sizeof out, "%s", text);  // fits: measured above
    return true;
}

// Socket activation: the socket systemd passed, or none. False when what was passed cannot
// be served.
bool TakeActivation(ServiceOptions* options) {
    int port = 0;
    std::string reason;
    switch (TakeActivationSocket(&options->hActivationSocket, &port, &reason)) {
        case ACTIVATION_SOCKET:
            options->nListenPort = port;  // the texts that name the port name the socket's
            return true;
        case ACTIVATION_BAD:
            WriteConsoleError("tolva: socket activation: " + reason + "\n", kPriorityError);
            return false;
        default:
            return true;
    }
}

// Under the journal the run's first line names what is in force, so that `journalctl -u`
// shows what a drop-in changed: the version, the port, the address (or the socket systemd
// passed, which --port and --listen do not change), and the command line.
void TellRunInJournal(int argc, char** argv, const ServiceOptions& options) {
    if (!ConsoleIsJournal(1)) {
        return;
    }
    std::string line =
        "tolva " TOLVA_VERSION " on port " + std::to_string(options.nListenPort) + ", ";
    if (options.hActivationSocket != INVALID_SOCKET) {
        line += "the socket systemd passed";
    } else {
        line += "address ";
        line += options.szListenAddress[0] != '\0' ? options.szListenAddress : "0.0.0.0";
    }
    line += argc > 1 ? ", with" : ", with no options";
    for (int i = 1; i < argc; ++i) {
        line += ' ';
        line += argv[i];
    }
    WriteConsoleText(1, EscapeForConsole(line.c_str()) + "\n");
}

// Many sessions need a descriptor each, beyond the few the program holds anyway. The service
// fits its sessions to the limit it finds (and says so when they do not fit).
void MakeRoomForSessions(int nSessions) {
    constexpr int kOtherDescriptors = 64;
    if (nSessions <= 1) {
        return;
    }
    long limit = 0;
    (void)RaiseDescriptorLimit(static_cast<long>(nSessions) + kOtherDescriptors, &limit);
}

// The earliest code of ours that runs, before the libraries' initialisers and main: a
// hang-up there would end the program with the default action. (During the dynamic loader's
// work before it, nothing of the program can run yet.)
void EarlySignals(int, char**, char**) {
    HoldSignalsUntilServing();
}
__attribute__((section(".preinit_array"), used)) void (*const kEarlySignals)(int, char**,
                                                                             char**) = EarlySignals;

}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    ServiceOptions options;
    bool check = false;
    const char* checkFile = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("tolva %s\n", TOLVA_VERSION);
            return 0;
        }
        if (std::strcmp(arg, "--headless") == 0) {
            headless = true;
        } else if (std::strcmp(arg, "--check") == 0) {
            check = true;
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                checkFile = argv[++i];  // a file whose name starts with '-' is given as ./-x
            }
        } else if (std::strcmp(arg, "--tray") == 0) {
            g_bTrayOption = true;
        } else if (std::strcmp(arg, "--minimized") == 0) {
            g_bStartMinimized = true;
        } else if (std::strcmp(arg, "--port") == 0) {
            if (!ParseNumber(i + 1 < argc ? argv[++i] : nullptr, 1, 65535, &options.nListenPort)) {
                return BadOption(arg);
            }
        } else if (std::strcmp(arg, "--listen") == 0) {
            const char* value = i + 1 < argc ? argv[++i] : nullptr;
            const char* reason = nullptr;
            if (value == nullptr) {
                return BadOption(arg);
            }
            if (!ParseAddress(value, options.szListenAddress, &reason)) {
                return BadOption(std::string("--listen ") + value + ": " + reason);
            }
        } else if (std::strcmp(arg, "--plans") == 0) {
            const char* value = i + 1 < argc ? argv[++i] : nullptr;
            const char* reason = nullptr;
            if (value == nullptr) {
                return BadOption(arg);
            }
            if (!ParsePlansDir(value, options.szPlansDir, &reason)) {
                return BadOption(std::string("--plans ") + value + ": " + reason);
            }
        } else if (std::strcmp(arg, "--home-plans") == 0) {
            options.bHomePlans = true;
        } else if (std::strcmp(arg, "--refuse-forwarding") == 0) {
            options.bRefuseForwarding = true;
        } else if (std::strcmp(arg, "--refuse-list") == 0) {
            options.bRefuseList = true;
        } else if (std::strcmp(arg, "--idle-timeout") == 0) {
            if (!ParseNumber(i + 1 < argc ? argv[++i] : nullptr, 1, 86400, &options.nIdleTimeout)) {
                return BadOption(arg);
            }
        } else if (std::strcmp(arg, "--lookup") == 0) {
            if (!ParseNumber(i + 1 < argc ? argv[++i] : nullptr, 0, 2, &options.nStartLookupMode)) {
                return BadOption(arg);
            }
        } else if (std::strcmp(arg, "--per-source-rate") == 0) {
            if (!ParseNumber(i + 1 < argc ? argv[++i] : nullptr, 1, 10000,
                             &options.nPerSourceRate)) {
                return BadOption(arg);
            }
        } else if (std::strcmp(arg, "--per-source-sessions") == 0) {
            if (!ParseNumber(i + 1 < argc ? argv[++i] : nullptr, 1, ServiceOptions::kMaxSessions,
                             &options.nPerSourceSessions)) {
                return BadOption(arg);
            }
        } else if (std::strcmp(arg, "--sessions") == 0) {
            if (!ParseNumber(i + 1 < argc ? argv[++i] : nullptr, 1, ServiceOptions::kMaxSessions,
                             &options.nSessions)) {
                return BadOption(arg);
            }
        } else {
            return BadOption(arg);
        }
    }
    if (check) {
        return CheckFingerFile(checkFile);
    }
    if (options.bHomePlans) {
        options.homeUids = ReadUidRange(kLoginDefsPath);  // read once: the start-up line tells it
    }
    if (!TakeActivation(&options)) {
        return 2;
    }
    TellRunInJournal(argc, argv, options);
    MakeRoomForSessions(options.nSessions);
    if (!headless && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr) {
        WriteConsoleError(
            "tolva: no display (DISPLAY and WAYLAND_DISPLAY unset): running "
            "headless\n");
        headless = true;
    }
    CFingerApp theApp(options);
    return AfxWinMain(argc, argv, headless);
}
