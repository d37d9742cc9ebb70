// Telling the service manager that started us how we are doing (systemd's notification
// protocol, sd_notify(3)): one datagram of "NAME=value" lines to the AF_UNIX socket named in
// NOTIFY_SOCKET. Without that variable nobody is listening and nothing is sent.
#pragma once

// state: newline-separated assignments, e.g. "READY=1\nSTATUS=Serving on port 79".
// Returns 1 when the datagram went out, 0 when NOTIFY_SOCKET is not set, -1 when it is set
// but the message could not be sent (an address we cannot use, or the send failed).
int NotifyServiceManager(const char* state);

// The start of a reload (RELOADING=1), stamped with CLOCK_MONOTONIC in microseconds
// (MONOTONIC_USEC): systemd 253 and later match the stamp to the reload they asked for,
// earlier ones ignore it. READY=1, with the new status, tells the reload's end. Returns as
// NotifyServiceManager does.
int NotifyServiceReloading();
