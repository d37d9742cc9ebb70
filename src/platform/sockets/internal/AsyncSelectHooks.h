// What the socket calls tell the event service, so that it re-enables events by WinSock's
// rules. Internal to the socket services: only WinSock.cpp and AsyncSelect.cpp include it.
#pragma once

namespace async_select {

// The socket now listens: FD_ACCEPT becomes due.
void Listening(int fd);
// accept was called: FD_ACCEPT is due again.
void Accepted(int fd);
// accept failed for want of descriptors or memory: the connection it could not take is still
// waiting and would bring FD_ACCEPT back at once. It is due again after a pause.
void AcceptPaused(int fd);
// accept returned fd: a connected socket that nothing has been sent on yet.
void NewConnection(int fd);
// A connect is under way: its end is watched for.
void Connecting(int fd);
// A connect ended at once with success.
void Connected(int fd);
// recv was called: FD_READ (or FD_CLOSE) is due again.
void Received(int fd);
// A send would have blocked: FD_WRITE is due when the socket can take data.
void SendBlocked(int fd);
// The last WSACleanup: the readiness set goes, so the service leaves no descriptor behind.
// A socket selected after the next WSAStartup joins a new one.
void DropReadinessSet();
// The socket is about to be closed (closing), or kept open by the socket services for their
// own ends: stop watching it and drop its waiting events.
void Forget(int fd, bool closing);

}  // namespace async_select
