#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ServerProcess.h"

// The sanitizer build runs the server several times slower; it soaks with fewer exchanges.
#ifndef TOLVA_SOAK_EXCHANGES
#define TOLVA_SOAK_EXCHANGES 2000
#endif

namespace {

struct Query {
    std::string sent;
    std::string logged;  // the received line as the log holds it
    std::string reply;
};

const Query kQueries[] = {
    {"joe\r\n", "Msg Received: (joe  )", FingerReply("\r\nOut today.\r\n")},
    {"/W ann@host\r\n", "Msg Received: (/W ann@host  )", FingerReply("\r\nIn the lab.\r\n")},
    {"nobody\r\n", "Msg Received: (nobody  )", FingerReply("\r\nNobody here.\r\n")},
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

const std::string kStamp =
    "[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}";

}  // namespace

TEST(Soak, ThousandsOfExchangesStayExactAndLeakNothing) {
    const int exchanges = TOLVA_SOAK_EXCHANGES;
    ServerProcess server;
    server.WriteFile(
        "Finger.dat",
        "[default]\r\nNobody here.\r\n[joe]\r\nOut today.\r\n[ann]\r\nIn the lab.\r\n");
    ASSERT_TRUE(server.Start()) << server.Stderr();
    const int descriptors = server.OpenDescriptors();
    ASSERT_GT(descriptors, 0);

    std::vector<int> ports;
    // A watchdog, not a measure: a server that stops closing its connections would make
    // every exchange wait out its read timeout.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (int i = 0; i < exchanges; ++i) {
        ASSERT_TRUE(std::chrono::steady_clock::now() < giveUp) << "gave up at exchange " << i;
        const Query& q = kQueries[i % std::size(kQueries)];
        int fd = ConnectTo(server.Port());
        ASSERT_GE(fd, 0) << "exchange " << i;
        ports.push_back(LocalPort(fd));
        ASSERT_EQ(send(fd, q.sent.data(), q.sent.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(q.sent.size()));
        std::string got = ReadAll(fd);
        close(fd);
        ASSERT_EQ(got, q.reply) << "exchange " << i;
    }
    // The server closes before the client sees the end, so nothing of it is still open.
    EXPECT_TRUE(WaitUntil([&] { return server.OpenDescriptors() == descriptors; }))
        << server.OpenDescriptors() << " descriptors open, " << descriptors << " at the start";
    ASSERT_EQ(server.Stop(SIGTERM), 0);

    std::vector<std::string> lines = Lines(server.ReadFile("Tolva.log"));
    // The start record and start-up lines, a group of four per exchange, the two end lines.
    const std::size_t start = 6;
    ASSERT_EQ(lines.size(), start + 4 * static_cast<std::size_t>(exchanges) + 2);
    EXPECT_EQ(lines[start - 1], "***  Tolva (v3.00) - Finger Server Started on port #" +
                                    std::to_string(server.Port()) + "  ***\r\r");
    const std::regex accepted("Accepted connection, Time: " + kStamp + "\r");
    for (int i = 0; i < exchanges; ++i) {
        const std::string* group = &lines[start + 4 * static_cast<std::size_t>(i)];
        const Query& q = kQueries[i % std::size(kQueries)];
        ASSERT_TRUE(std::regex_match(group[0], accepted)) << "exchange " << i << ": " << group[0];
        ASSERT_EQ(group[1], "Connected to finger client:  IP [127.0.0.1],  port [" +
                                std::to_string(ports[i]) + "]\r\r")
            << "exchange " << i;
        ASSERT_EQ(group[2], q.logged + "\r\r") << "exchange " << i;
        ASSERT_EQ(group[3], "Tolva closed connection.\r\r") << "exchange " << i;
    }
    EXPECT_EQ(lines[lines.size() - 2],
              "***Tolva Total connections=" + std::to_string(exchanges) + "\r\r");
    EXPECT_TRUE(std::regex_match(
        lines.back(),
        std::regex("\\*\\*\\*Tolva \\(v3\\.00\\): \\*\\*END Session " + kStamp + "\r")))
        << lines.back();
}
