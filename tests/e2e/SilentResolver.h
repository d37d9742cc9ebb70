// The program before a name server that never answers: a private mount namespace gives it
// an /etc/resolv.conf naming the test's silent server and an empty /etc/hosts, so that every
// lookup, 127.0.0.1's too, goes to the name server and waits there. Resolver configuration
// is the machine's, and the program has no setting for it; a namespace of its own is how a
// test changes it without touching the machine.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ServerProcess.h"
#include "SilentNameServer.h"

// Makes the next Start of server run before silent; returns "" when done, otherwise the
// reason it cannot be done here. The name server gets port 53 (resolv.conf has no port) on
// an address of 127/8 of its own, so that tests running at once do not meet.
inline std::string UseSilentResolver(ServerProcess& server, SilentNameServer& silent) {
    if (geteuid() != 0) {
        return "a name server on port 53 and a private mount namespace (unshare -m) need root";
    }
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
        return "no private mount namespace here (unshare -m failed)";
    }
    static std::atomic<int> next{0};
    bool started = false;
    for (int attempt = 0; attempt < 64 && !started; ++attempt) {
        const int n = (static_cast<int>(getpid()) * 64 + next++) % (250 * 250);
        const std::string address =
            "127.53." + std::to_string(n / 250 + 1) + "." + std::to_string(n % 250 + 1);
        started = silent.Start(address, 53);
        if (!started && errno != EADDRINUSE) {
            return "cannot listen on " + address + ":53 (" + std::strerror(errno) + ")";
        }
    }
    if (!started) {
        return "no free address of 127.53/16 for a name server";
    }
    // Long enough that no lookup ends while a test runs.
    server.WriteFile("resolv.conf",
                     "nameserver " + silent.Address() + "\noptions timeout:30 attempts:5\n");
    server.WriteFile("hosts", "");
    server.SetLauncher({"unshare", "-m", "sh", "-c",
                        "mount --bind resolv.conf /etc/resolv.conf && "
                        "mount --bind hosts /etc/hosts && exec \"$0\" \"$@\""});
    return "";
}
