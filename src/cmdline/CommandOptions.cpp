/*
 * Holds the table of command-line options, where each row ties an option's name and help text to
 * the function that takes its value. Those functions share one signature: they check the value,
 * store it in ProgramOptions or the ServiceOptions inside it, and return false when they refuse
 * it. Numbers and switches are handled by templates that take the target member as a template
 * argument, while an address, a directory and the optional file have functions of their own. Other
 * code reaches the rows through CommandOptions.
 */
#include "CommandOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "Directory.h"
#include "InetAddress.h"

namespace {

// Reads a whole decimal number from low to high and writes *out only on success, so a refused
// value leaves the earlier setting in place. With the port's range 1 to 65535, "080" gives 80,
// while "0", "65536", "80x" and an empty text are refused.
bool ParseNumber(const char* text, long low, long high, int* out) {
    // Digits only: strtol alone would also take leading blanks and a sign.
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // A number too big for long comes back from strtol as LONG_MAX, which is above the limits used
    // in the table, so the range test refuses it without a look at errno. It also keeps the cast
    // to int below from losing anything.
    if (*end != '\0' || value < low || value > high) {
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

// An address literal, checked now so that a bad one is a usage error, not a server that
// does not listen.
bool ParseAddress(const char* text, ProgramOptions* line, std::string* bad) {
    // Only the verdict on the address is used. The options keep the text, and CSocketWnd::Listen
    // puts the text it is given through ParseListenAddress again, setting the port afterwards, so
    // 0 does here.
    SOCKADDR_INET address{};
    if (const char* reason = ParseListenAddress(text, 0, &address); reason != nullptr) {
        *bad += std::string(" ") + text + ": " + reason;
        return false;
    }
    // An address literal is far shorter.
    std::snprintf(line->options.szListenAddress, sizeof line->options.szListenAddress, "%s", text);
    return true;
}

// The plans directory, checked now so that a mistyped one is a usage error, not a server
// whose plans are never found.
bool ParsePlansDir(const char* text, ProgramOptions* line, std::string* bad) {
    // A reference to the array, not a pointer, so that sizeof dir is kPlansDirSize.
    char(&dir)[kPlansDirSize] = line->options.szPlansDir;
    const char* reason = nullptr;
    // The terminating null needs a byte too, so the longest path taken has kPlansDirSize - 1
    // characters.
    if (std::strlen(text) >= sizeof dir) {
        // An empty text counts as a missing directory without asking CheckDirectory, whose
        // non-zero result is read as an errno value.
        reason = "path too long";
    } else if (const int error = text[0] == '\0' ? ENOENT : CheckDirectory(text); error != 0) {
        reason = std::strerror(error);
    }
    // *bad already holds the option's name, so for a directory x the message becomes "--plans x: "
    // and the reason.
    if (reason != nullptr) {
        *bad += std::string(" ") + text + ": " + reason;
        return false;
    }
    std::snprintf(dir, sizeof dir, "%s", text);  // fits: measured above
    return true;
}

// An option without a value that turns something on.
template <bool ProgramOptions::*flag>
bool Flag(const char* /*value*/, ProgramOptions* line, std::string* /*bad*/) {
    line->*flag = true;
    return true;
}
// The counterpart of Flag for members of the nested ServiceOptions: a pointer to a member of one
// struct cannot be applied to the other.
template <bool ServiceOptions::*flag>
bool ServiceFlag(const char* /*value*/, ProgramOptions* line, std::string* /*bad*/) {
    line->options.*flag = true;
    return true;
}

// A number from low to high.
template <int ServiceOptions::*field, long low, long high>
bool Number(const char* value, ProgramOptions* line, std::string* /*bad*/) {
    // *bad is left alone, so a refused number is reported by the option's name without a reason.
    return ParseNumber(value, low, high, &(line->options.*field));
}

bool CheckFile(const char* value, ProgramOptions* line, std::string* /*bad*/) {
    // With the file left out, value is null and this flag alone tells that --check was given. The
    // pointer is kept, not copied, so the text must outlive *line.
    line->bCheck = true;
    line->pszCheckFile = value;  // a file whose name starts with '-' is given as ./-x
    return true;
}

// A numeric limit stands both in the template arguments and in the help text, so change them
// together. A row that ends after its help text is for both programs, with the same help in each.
const CommandOption kOptions[] = {
    {"--port", "N", Number<&ServiceOptions::nListenPort, 1, 65535>,
     "listen on port N (1 to 65535) instead of 79"},
    {"--listen", "ADDR", ParseAddress,
     "listen on the IPv4 or IPv6 address ADDR only (default 0.0.0.0, every\n"
     "IPv4 address); :: takes IPv6 and IPv4 clients"},
    {"--lookup", "MODE", Number<&ServiceOptions::nStartLookupMode, 0, 2>,
     "start with host-name lookups: 0 off, 1 results in the list and the log,\n"
     "2 also a pop-up notice (default 0)"},
    {"--refuse-forwarding", nullptr, ServiceFlag<&ServiceOptions::bRefuseForwarding>,
     "answer a query for user@host with \"Finger forwarding service denied\""},
    {"--refuse-list", nullptr, ServiceFlag<&ServiceOptions::bRefuseList>,
     "answer an empty query (a bare line end, or /W alone) with\n"
     "\"Finger online user list denied\""},
    {"--idle-timeout", "SECONDS", Number<&ServiceOptions::nIdleTimeout, 1, 86400>,
     "end a session that has received nothing for SECONDS (1 to 86400); with\n"
     "--sessions above 1 the default is 60"},
    {"--per-source-rate", "N", Number<&ServiceOptions::nPerSourceRate, 1, 10000>,
     "at most N (1 to 10000) new connections a second from one address, an\n"
     "IPv6 address counting by its /64, in bursts of up to N; the others are\n"
     "closed at once and counted in one line a second (default: no limit)"},
    {"--per-source-sessions", "M",
     Number<&ServiceOptions::nPerSourceSessions, 1, ServiceOptions::kMaxSessions>,
     "with --sessions above 1, at most M (1 to 65536) sessions open at once\n"
     "from one address, an IPv6 address counting by its /64; the others are\n"
     "closed at once and counted in one line a second that names the\n"
     "addresses (default: no limit; clients behind one NAT share one M)"},
    {"--plans", "DIR", ParsePlansDir,
     "answer a name that matches no section of Finger.dat from the file\n"
     "DIR/NAME (NAME in lower case: letters, digits, . _ -, 32 at most, no\n"
     "leading dot), read for each query; a link, FIFO or unreadable file is\n"
     "an unknown name"},
    {"--home-plans", nullptr, ServiceFlag<&ServiceOptions::bHomePlans>,
     "answer a name that matches no section (nor file of --plans) from its\n"
     "account's home: ~/.plan, headed by the full name, ~/.pronouns and\n"
     "~/.project, for an ordinary uid (/etc/login.defs) and no ~/.nofinger;\n"
     "a .plan that is a link, not the account's own or unreadable to the\n"
     "server is an unknown name"},
    {"--sessions", "N", Number<&ServiceOptions::nSessions, 1, ServiceOptions::kMaxSessions>,
     "serve up to N (1 to 65536) clients at once, each in a session of its\n"
     "own; a connection that comes while N are open waits until one ends; a\n"
     "query not whole 10 s after the accept is answered as it stands; the\n"
     "sessions open go to stdout at most once a second (default 1: a new\n"
     "connection ends the current session)"},
    {"--tray", nullptr, Flag<&ProgramOptions::bTray>,
     "also show an icon in the desktop's system tray: its tooltip counts the\n"
     "connections, its menu shows or hides the window and exits",
     OptionScope::kDesktopOnly},
    {"--minimized", nullptr, Flag<&ProgramOptions::bMinimized>,
     "start with the window minimized (with --tray: hidden in the tray)",
     OptionScope::kDesktopOnly},
    {"--user-data", nullptr, Flag<&ProgramOptions::bUserData>,
     "use the user's own folder, $XDG_DATA_HOME/tolva (~/.local/share/tolva),\n"
     "instead of the current directory; made at the first start with the\n"
     "sample Finger.dat (the desktop menu's entry starts the program so)",
     OptionScope::kDesktopOnly},
    {"--headless", nullptr, Flag<&ProgramOptions::bHeadless>,
     "show no window: list lines go to stdout, message boxes to stderr\n"
     "(also chosen when neither DISPLAY nor WAYLAND_DISPLAY is set)",
     OptionScope::kBoth,
     "changes nothing, taken as tolva takes it: this program never shows a\n"
     "window (list lines go to stdout, message boxes to stderr)"},
    {"--check", "[FILE]", CheckFile,
     "check ./Finger.dat (or FILE) as a reload does, print the status lines\n"
     "and exit: 0 when a reload takes it, 1 when a reload refuses it (it\n"
     "cannot be read, has no section, or a server would end on it);\n"
     "nothing listens and Tolva.log is not written"},
    {"--version", nullptr, Flag<&ProgramOptions::bVersion>, "print the version and exit"},
    {"--help", nullptr, Flag<&ProgramOptions::bHelp>, "print this help and exit"},
};

}  // namespace

// The rows are static, so the pointer stays valid for the whole run and the caller frees nothing;
// count must not be null.
const CommandOption* CommandOptions(std::size_t* count) {
    *count = std::size(kOptions);
    return kOptions;
}
