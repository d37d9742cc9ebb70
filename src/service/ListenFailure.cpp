#include "ListenFailure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ConsoleWriter.h"
#include "MessageBox.h"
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
    std::snprintf(line, sizeof line, "tolva: cannot listen on %.64s port %d: %s",
                  pszAddress != nullptr && pszAddress[0] != '\0' ? pszAddress : "0.0.0.0", nPort,
                  WinSockErrorText(nWinSockError));
    WriteConsoleText(1, EscapeForConsole(line) + "\n", kPriorityError);
}
