// What the command line chose for the service, handed to the service whole when it is made.
// Every field's default is the program without options.
#pragma once

#include "FingerPlan.h"
#include "HomeFiles.h"
#include "WinSock.h"

// The local address to listen on, an IPv4 or IPv6 literal; empty for every IPv4 address.
constexpr int kListenAddressSize = 64;

struct ServiceOptions {
    // The port the service listens on (--port).
    int nListenPort = 79;
    // The lookup mode the service starts with (--lookup).
    int nStartLookupMode = 0;
    // --listen; empty for 0.0.0.0.
    char szListenAddress[kListenAddressSize] = {};
    // The listening socket the service manager passed (socket activation), served instead of
    // one of our own; INVALID_SOCKET when none. nListenPort is then its port.
    SOCKET hActivationSocket = INVALID_SOCKET;
    // RFC 1288's refusals: a query for user@host, and an empty query (the list of users).
    bool bRefuseForwarding = false;
    bool bRefuseList = false;
    // Seconds a session may go without receiving anything before it is ended; 0 when the
    // command line set none (see IdleTimeout).
    int nIdleTimeout = 0;
    // New connections a second that one address may open; 0, no limit.
    int nPerSourceRate = 0;
    // Sessions one address may hold open at once with many sessions (--per-source-sessions);
    // 0, no limit.
    int nPerSourceSessions = 0;
    // The directory of the users' plan files (--plans); empty when queries are answered from
    // Finger.dat alone.
    char szPlansDir[kPlansDirSize] = {};
    // Plans from the accounts' home directories (--home-plans), for the uids of ordinary
    // accounts as /etc/login.defs set them at start-up.
    bool bHomePlans = false;
    UidRange homeUids;
    // Client sessions served at once (--sessions); 1 is the one session of old, in which a
    // new connection ends the current one.
    int nSessions = 1;

    static constexpr int kMaxSessions = 65536;
    // With many sessions and no idle time of the user's, N silent clients would hold the
    // server for ever: they get this many seconds.
    static constexpr int kManySessionsIdleTimeout = 60;

    // The idle time in force: the user's, else 60 s with more than one session, else none.
    int IdleTimeout() const {
        if (nIdleTimeout > 0) {
            return nIdleTimeout;
        }
        return nSessions > 1 ? kManySessionsIdleTimeout : 0;
    }
    bool ManySessions() const { return nSessions > 1; }
    // The uids whose home plans are answered; null without --home-plans.
    const UidRange* HomeUids() const { return bHomePlans ? &homeUids : nullptr; }
};
