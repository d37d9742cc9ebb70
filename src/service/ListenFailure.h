// The system's reason for a listening socket that could not be made, for the journal: the
// service's own line ("ERROR: Socket intialize failed on port N (#N in use?)") names none,
// and an administrator reading `journalctl -u tolva -p err` needs to know whether the port is
// taken or the bind not permitted.
#pragma once

#include <string>

// Under the journal (standard output is its stream), one line at error priority:
// "tolva: cannot listen on ADDRESS port N: REASON", ADDRESS 0.0.0.0 when pszAddress is empty
// or null. Elsewhere nothing, so that a terminal shows what it always did.
void TellListenFailure(int nWinSockError, int nPort, const char* pszAddress);

// The system's words for a WinSock error of a socket, a bind or a listen.
const char* WinSockErrorText(int nWinSockError);

// Who holds a port that could not be listened on, as far as this machine tells an ordinary
// user: Tolva's own service (tolva.service, whose process's user owns the listening socket),
// systemd listening for it (tolva.socket, active on that port, the socket root's), another
// process we may look into, or a program we cannot see (its user's name, when known).
struct ListenHolder {
    enum Kind { kUnknown, kService, kSocketUnit, kProgram };
    Kind kind = kUnknown;
    long pid = 0;         // kProgram
    std::string program;  // kProgram
    std::string account;  // kUnknown: the socket owner's name, when a socket was found
};
ListenHolder FindListenHolder(int nPort);

// What the window's box says after the program's own line about a listening socket that
// could not be made: the cause in the system's terms and what to do, in a few lines. The
// program file is named where a capability would mend it.
std::string FormatListenAdvice(int nWinSockError, int nPort, const char* pszAddress,
                               const ListenHolder& holder, const std::string& programFile);
// The same, with the holder found (for a port in use) and this program's file.
std::string ExplainListenFailure(int nWinSockError, int nPort, const char* pszAddress);
