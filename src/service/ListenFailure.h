// The system's reason for a listening socket that could not be made, for the journal: the
// service's own line ("ERROR: Socket intialize failed on port N (#N in use?)") names none,
// and an administrator reading `journalctl -u tolva -p err` needs to know whether the port is
// taken or the bind not permitted.
#pragma once

// Under the journal (standard output is its stream), one line at error priority:
// "tolva: cannot listen on ADDRESS port N: REASON", ADDRESS 0.0.0.0 when pszAddress is empty
// or null. Elsewhere nothing, so that a terminal shows what it always did.
void TellListenFailure(int nWinSockError, int nPort, const char* pszAddress);

// The system's words for a WinSock error of a socket, a bind or a listen.
const char* WinSockErrorText(int nWinSockError);
