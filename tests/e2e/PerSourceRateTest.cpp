// --per-source-rate: the built program, one flooding address and one that is served.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "ServerProcess.h"

namespace {

const std::string kFingerDat = "[default]\r\nNobody here.\r\n[joe]\r\nOut today.\r\n";
const std::string kJoe = FingerReply("\r\nOut today.\r\n");

// One exchange from a source address: connect, send the query, read until the end.
std::string ExchangeFrom(const char* source, int port, const std::string& query) {
    int fd = ConnectFrom(source, port);
    if (fd < 0) {
        return "<connect failed>";
    }
    (void)!send(fd, query.data(), query.size(), MSG_NOSIGNAL);  // a refused one may be gone
    std::string got = ReadAll(fd);
    close(fd);
    return got;
}

TEST(PerSourceRate, OverTheRateClosedAtOnceWhileTheCurrentSessionGoesOn) {
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    ASSERT_TRUE(server.Start({"--per-source-rate", "1"})) << server.Stderr();
    const int port = server.Port();

    // 127.0.0.2's one connection of this second is served like any other.
    EXPECT_EQ(ExchangeFrom("127.0.0.2", port, "joe\r\n"), kJoe);

    // A session from 127.0.0.1 is under way, its query not yet sent...
    int current = ConnectTo(port);
    ASSERT_GE(current, 0);
    ASSERT_TRUE(server.WaitForOutput("Connected to finger client:  IP [127.0.0.1]"));

    // ...while 127.0.0.2 goes on connecting: each one is closed without a word, and none of
    // them ends the session (a new session would have ended it unanswered).
    constexpr int kRefused = 4;
    for (int i = 0; i < kRefused; ++i) {
        EXPECT_EQ(ExchangeFrom("127.0.0.2", port, "joe\r\n"), "") << i;
    }
    ASSERT_TRUE(send(current, "joe\r\n", 5, MSG_NOSIGNAL) == 5);
    EXPECT_EQ(ReadAll(current), kJoe);
    close(current);

    const std::string summary = "***Per-source rate: refused 4 connections from 127.0.0.2";
    EXPECT_TRUE(server.WaitForOutput(summary)) << server.Stdout();
    ASSERT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();

    std::string out = server.Stdout();
    std::string log = server.ReadFile("Tolva.log");
    EXPECT_EQ(CountOf(out, "***Per-source rate:"), 1u) << out;
    EXPECT_EQ(CountOf(log, summary + "\r\r\n"), 1u) << log;
    EXPECT_EQ(CountOf(log, "***Per-source rate:"), 1u) << log;
    // Two sessions, one of each address; nothing of the refused ones.
    EXPECT_EQ(CountOf(out, "Accepted connection, Time:"), 2u) << out;
    EXPECT_EQ(CountOf(log, "IP [127.0.0.2]"), 1u) << log;
    EXPECT_EQ(CountOf(log, "IP [127.0.0.1]"), 1u) << log;
    EXPECT_EQ(CountOf(log, "previous finger session ended"), 0u) << log;
    EXPECT_NE(log.find("Total connections=2\r\r\n"), std::string::npos) << log;
}

// On an IPv6 or dual-stack socket: an IPv6 source is its /64, and an IPv4 client, which
// comes mapped, is the same source it is on an IPv4 socket.
TEST(PerSourceRate, SourcesOfEitherFamily) {
    if (!HaveIPv6Loopback()) {
        GTEST_SKIP() << "no IPv6 on the loopback interface here";
    }
    struct Case {
        const char* listen;
        std::function<int(int port)> connect;
        const char* source;
    } cases[] = {
        {"::1", [](int port) { return ConnectToAddress("::1", port); }, "::/64"},
        {"::", [](int port) { return ConnectFrom("127.0.0.2", port); }, "127.0.0.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listen);
        ServerProcess server;
        server.WriteFile("Finger.dat", kFingerDat);
        ASSERT_TRUE(server.Start({"--per-source-rate", "1", "--listen", c.listen}))
            << server.Stderr();
        auto exchange = [&] {
            int fd = c.connect(server.Port());
            if (fd < 0) {
                return std::string("<connect failed>");
            }
            (void)!send(fd, "joe\r\n", 5, MSG_NOSIGNAL);
            std::string got = ReadAll(fd);
            close(fd);
            return got;
        };
        EXPECT_EQ(exchange(), kJoe);
        EXPECT_EQ(exchange(), "");
        EXPECT_EQ(exchange(), "");
        const std::string summary =
            std::string("***Per-source rate: refused 2 connections from ") + c.source + "\n";
        EXPECT_TRUE(server.WaitForOutput(summary)) << server.Stdout();
        ASSERT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
        EXPECT_EQ(CountOf(server.Stdout(), "Accepted connection, Time:"), 1u) << server.Stdout();
    }
}

}  // namespace
