// The WinSock error of the last failed socket or lookup call, per thread, as WinSock keeps it.
#pragma once

int WSAGetLastError();
void WSASetLastError(int error);
