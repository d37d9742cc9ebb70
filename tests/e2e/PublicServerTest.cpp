// The server as the public internet meets it: clients that reset before they are seen,
// addresses that try to hold every session, queries that trickle, a descriptor limit below
// what the sessions need, name servers that never answer, reloads while a file is written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SampleTable.h"
#include "ServerProcess.h"

namespace {

bool Send(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

// A client that sends its query and resets at once, before the program has got round to it:
// it is shown and logged with the address its connection came from, as every other client.
// (The program is stopped while the clients connect, send and reset, so that each one has
// gone before its connection is taken.)
TEST(PublicServer, AClientThatResetsBeforeItIsSeenIsLoggedWithItsAddress) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--sessions", "4"}}) {
        SCOPED_TRACE(args.empty() ? "one session" : "--sessions 4");
        ServerProcess server;
        server.WriteFile("Finger.dat", kFingerDat);
        ASSERT_TRUE(server.Start(args)) << server.Stderr();
        ASSERT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe);
        ASSERT_EQ(kill(server.Pid(), SIGSTOP), 0);
        constexpr int kClients = 3;
        std::vector<int> ports;
        for (int i = 0; i < kClients; ++i) {
            int fd = ConnectTo(server.Port());  // the system completes it meanwhile
            ASSERT_GE(fd, 0);
            ports.push_back(LocalPort(fd));
            ASSERT_TRUE(Send(fd, "joe\r\n"));
            ResetAndClose(fd);
        }
        ASSERT_EQ(kill(server.Pid(), SIGCONT), 0);
        EXPECT_TRUE(WaitUntil([&] {
            const std::string log = server.ReadFile("Tolva.log");
            return CountOf(log, "Finger client reset connection.") +
                       CountOf(log, "Tolva closed connection.") ==
                   1 + kClients;
        })) << server.ReadFile("Tolva.log");
        EXPECT_EQ(FingerExchange(server.Port(), {"ann\r\n"}), kAnn);
        EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
        const std::string log = server.ReadFile("Tolva.log");
        EXPECT_EQ(CountOf(log, "***Error getting finger client name."), 0u) << log;
        for (int port : ports) {
            EXPECT_EQ(CountOf(log, "Connected to finger client:  IP [127.0.0.1],  port [" +
                                       std::to_string(port) + "]\r\r\n"),
                      1u)
                << port << "\n"
                << log;
        }
        EXPECT_EQ(CountOf(server.Stdout(), "Connected to finger client:  IP [127.0.0.1]"),
                  2u + kClients);
    }
}
