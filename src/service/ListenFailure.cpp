/*
 * Turns the socket layer's error code for a failed listen into words, for two readers. One path
 * writes a single error line to the journal. The other builds the longer advice for the window:
 * for a port in use it first looks up who holds the port, then picks a text by error, port and
 * holder. Finding the holder queries the machine, while the formatting step works only from its
 * arguments, so each can be used without the other. Both paths take the system's wording from the
 * same error table.
 */
#include "ListenFailure.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ConsoleWriter.h"
#include "MessageBox.h"
#include "PortListeners.h"
#include "ProcessInfo.h"
#include "ServiceManager.h"
#include "WinSockError.h"

namespace {

struct ErrorName {
    int winSock;
    int error;
};

// What making a listening socket can meet, as the socket layer tells it, and the system's
// own error behind each.
constexpr ErrorName kErrors[] = {
    {WSAEADDRINUSE, EADDRINUSE},
    {WSAEACCES, EACCES},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
    {WSAEAFNOSUPPORT, EAFNOSUPPORT},
    {WSAEPFNOSUPPORT, EPFNOSUPPORT},
    {WSAEPROTONOSUPPORT, EPROTONOSUPPORT},
    {WSAESOCKTNOSUPPORT, ESOCKTNOSUPPORT},
    {WSAEMFILE, EMFILE},
    {WSAENOBUFS, ENOBUFS},
    {WSAEINVAL, EINVAL},
    {WSAENOTSOCK, ENOTSOCK},
    {WSAEOPNOTSUPP, EOPNOTSUPP},
    {WSAENETDOWN, ENETDOWN},
};

}  // namespace

// Searches kErrors for the code and gives strerror's text for the paired errno value. The result
// points to storage that a later call may overwrite, so use or copy it before asking again.
const char* WinSockErrorText(int nWinSockError) {
    for (const ErrorName& name : kErrors) {
        if (name.winSock == nWinSockError) {
            return std::strerror(name.error);
        }
    }
    static char unknown[40];
    std::snprintf(unknown, sizeof unknown, "WinSock error %d", nWinSockError);
    return unknown;
}

void TellListenFailure(int nWinSockError, int nPort, const char* pszAddress) {
    if (!ConsoleIsJournal(1)) {
        return;
    }
    char line[200];
    // The 64-character cap on the address keeps room for the port and reason: 24 characters of
    // prefix, 64 of address, 6 for " port ", 5 digits and 2 for ": " make 101, leaving 98 of the
    // 199 usable for the reason.
    std::snprintf(line, sizeof line, "tolva: cannot listen on %.64s port %d: %s",
                  pszAddress != nullptr && pszAddress[0] != '\0' ? pszAddress : "0.0.0.0", nPort,
                  WinSockErrorText(nWinSockError));
    // The line end is added after escaping, so that EscapeForConsole never sees it.
    WriteConsoleText(1, EscapeForConsole(line) + "\n", kPriorityError);
}

// ---------------------------------------------------------------------------------------
// The window's explanation.

namespace {

bool ListensOnPort(const UnitState& socket, int nPort) {
    // Appended, not ":" + ...: GCC 12 at -O3 takes the insert at the front for an overlapping
    // copy (-Wrestrict) and the Release build fails on it.
    std::string suffix = ":";
    suffix += std::to_string(nPort);
    suffix += ' ';
    for (const std::string& address : socket.listen) {
        if (address.find(suffix) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Declared apart from its definition to carry the attribute, with which the compiler checks each
// call's arguments against its format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // Text beyond 1023 characters is cut, still terminated.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string InUseAdvice(int nPort, const ListenHolder& holder) {
    // The port suggested must differ from the one just refused: 79 gives 7979, and 7979 gives
    // 7980.
    const int other = nPort == 7979 ? 7980 : 7979;
    switch (holder.kind) {
        case ListenHolder::kService:
            return Format(
                "Port %d is in use by Tolva's finger service, tolva.service, which serves on "
                "it now.\nTo serve from this window instead, stop the service: sudo systemctl "
                "stop tolva.service (and sudo systemctl disable tolva.service, or it starts "
                "again at the next boot). Or leave it serving and start this window on another "
                "port: tolva --port %d.",
                nPort, other);
        case ListenHolder::kSocketUnit:
            return Format(
                "Port %d is in use by systemd, which listens on it for Tolva's finger service "
                "(tolva.socket, which starts tolva-activated.service at a connection).\nTo "
                "serve from this window instead, stop them: sudo systemctl stop tolva.socket "
                "tolva-activated.service (and sudo systemctl disable tolva.socket, or it "
                "listens again at the next boot). Or start this window on another port: tolva "
                "--port %d.",
                nPort, other);
        case ListenHolder::kProgram:
            return Format(
                "Port %d is in use by another program: %.64s (process %ld).\nEnd that "
                "program, or start this window on another port: tolva --port %d.",
                nPort, holder.program.c_str(), holder.pid, other);
        case ListenHolder::kUnknown:
            break;
    }
    // Carries its own leading comma, so that without an account the sentence closes up with no
    // gap.
    const std::string whose =
        holder.account.empty() ? std::string() : ", one of the user " + holder.account;
    return Format(
        "Port %d is in use by another program%.80s (sudo ss -ltnp 'sport = :%d' names it).\n"
        "End that program, or start this window on another port: tolva --port %d.",
        nPort, whose.c_str(), nPort, other);
}

}  // namespace

// Tries the explanations from the most specific to the least, each over the whole list before the
// next, so the order of the listeners does not decide which kind wins.
ListenHolder FindListenHolder(int nPort) {
    ListenHolder holder;
    const std::vector<PortListener> listeners = FindPortListeners(nPort);
    // No listener found: the holder stays kUnknown without an account, and the units are not
    // queried.
    if (listeners.empty()) {
        return holder;
    }
    const UnitState service = QueryUnit("tolva.service");
    // -1 means that no running service process is known; the test for serviceUid >= 0 below then
    // keeps it from matching a listener.
    const long serviceUid =
        service.activeState == "active" && service.mainPid > 0 ? ProcessUid(service.mainPid) : -1;
    const UnitState socket = QueryUnit("tolva.socket");
    // An active tolva.socket is not enough: it may be set to listen on another port than this one.
    const bool socketHere = socket.activeState == "active" && ListensOnPort(socket, nPort);
    for (const PortListener& listener : listeners) {
        if (serviceUid >= 0 && listener.uid == serviceUid) {
            holder.kind = ListenHolder::kService;
            return holder;
        }
    }
    for (const PortListener& listener : listeners) {
        // Root's ownership alone would fit any program run by root, so the unit must also be
        // listening on this port.
        if (socketHere && listener.uid == 0) {
            holder.kind = ListenHolder::kSocketUnit;
            return holder;
        }
    }
    for (const PortListener& listener : listeners) {
        // A pid of 0 marks a listener whose process was not identified; it is passed over here.
        if (listener.pid != 0) {
            holder.kind = ListenHolder::kProgram;
            holder.pid = listener.pid;
            holder.program = listener.program;
            return holder;
        }
    }
    // The list is not empty here, so front() is valid; with several unidentified listeners, the
    // first one's user is named.
    holder.account = AccountName(listeners.front().uid);
    return holder;
}

std::string FormatListenAdvice(int nWinSockError, int nPort, const char* pszAddress,
                               const ListenHolder& holder, const std::string& programFile) {
    if (nWinSockError == WSAEADDRINUSE) {
        return InUseAdvice(nPort, holder);
    }
    // Permission refused from port 1024 up has nothing to do with the low-port rule, so it falls
    // through to the system's own words at the end.
    if (nWinSockError == WSAEACCES && nPort < 1024) {
        const std::string file = programFile.empty() ? std::string("tolva") : programFile;
        return Format(
            "Ports below 1024 may be listened on only by root or by a program file with the "
            "bind capability, and this one, %.512s, has none (the tolva package gives "
            "/usr/bin/tolva the capability when it is installed).\nGive it the capability: "
            "sudo setcap cap_net_bind_service=+ep %.512s. Or start this window on a port from "
            "1024 up: tolva --port 7979.",
            file.c_str(), file.c_str());
    }
    // Needs an address to name; without one the general sentence below is used.
    if (nWinSockError == WSAEADDRNOTAVAIL && pszAddress != nullptr && pszAddress[0] != '\0') {
        return Format(
            "%.64s is not an address of this machine (the system says: %s).\nStart this "
            "window with --listen and one of its addresses, or without --listen to listen on "
            "every IPv4 address.",
            pszAddress, WinSockErrorText(nWinSockError));
    }
    return Format("The system says: %s.", WinSockErrorText(nWinSockError));
}

std::string ExplainListenFailure(int nWinSockError, int nPort, const char* pszAddress) {
    // The search runs only for a port in use; the advice for other errors does not read the
    // holder, so a default one will do.
    const ListenHolder holder =
        nWinSockError == WSAEADDRINUSE ? FindListenHolder(nPort) : ListenHolder{};
    return FormatListenAdvice(nWinSockError, nPort, pszAddress, holder, ProgramFile());
}
