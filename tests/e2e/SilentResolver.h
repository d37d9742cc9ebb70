// The program before a name server that never answers: a private mount namespace gives it
// an /etc/resolv.conf naming the test's silent server and an empty /etc/hosts, so that every
// lookup, 127.0.0.1's too, goes to the name server and waits there. Resolver configuration
// is the machine's, and the program has no setting for it; a namespace of its own is how a
// test changes it without touching the machine. The namespace is PrivateMounts', which has
// a way for root in a chroot too, where / is no mount point and a bare unshare -m fails.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

#include "Namespaces.h"
#include "ServerProcess.h"
#include "SilentNameServer.h"

class SilentResolver {
  public:
    // Makes the next Start of server run before the silent name server, unless WhyNot says
    // why that cannot be done here. Lives as long as the server runs.
    explicit SilentResolver(ServerProcess& server) : m_mounts(server.Dir()) {
        if (!m_mounts.WhyNot().empty()) {
            m_whyNot = "no private mount namespace here: " + m_mounts.WhyNot();
            return;
        }
        // Port 53 (resolv.conf has no port), on an address of 127/8 of its own, so that
        // tests running at once do not meet.
        static std::atomic<int> next{0};
        bool started = false;
        for (int attempt = 0; attempt < 64 && !started; ++attempt) {
            const int n = (static_cast<int>(getpid()) * 64 + next++) % (250 * 250);
            const std::string address =
                "127.53." + std::to_string(n / 250 + 1) + "." + std::to_string(n % 250 + 1);
            started = m_silent.Start(address, 53);
            if (!started && errno != EADDRINUSE) {
                m_whyNot = "a name server cannot listen on " + address +
                           ":53 here: bind: " + std::strerror(errno);
                return;
            }
        }
        if (!started) {
            m_whyNot = "no free address of 127.53/16 for a name server (bind: " +
                       std::string(std::strerror(EADDRINUSE)) + ")";
            return;
        }
        // Long enough that no lookup ends while a test runs.
        server.WriteFile("resolv.conf",
                         "nameserver " + m_silent.Address() + "\noptions timeout:30 attempts:5\n");
        server.WriteFile("hosts", "");
        server.SetLauncher(
            m_mounts.Launcher("mount --bind resolv.conf /etc/resolv.conf && "
                              "mount --bind hosts /etc/hosts && exec \"$0\" \"$@\""));
    }

    // Empty once the server will run before the silent name server.
    const std::string& WhyNot() const { return m_whyNot; }
    // The questions the name server has taken so far.
    int Questions() const { return m_silent.Questions(); }

  private:
    SilentNameServer m_silent;
    PrivateMounts m_mounts;
    std::string m_whyNot;
};
