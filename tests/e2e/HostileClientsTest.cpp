#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ServerProcess.h"

using namespace std::string_literals;

namespace {

const std::string kFingerDat =
    "[default]\r\nNobody here.\r\n"
    "[joe]\r\nOut today.\r\n"
    "[ann]\r\nIn the lab.\r\n"
    "[j\xf6rg]\r\nJ\xf6rg is away.\r\n";

const std::string kDefault = FingerReply("\r\nNobody here.\r\n");
const std::string kJoe = FingerReply("\r\nOut today.\r\n");
const std::string kAnn = FingerReply("\r\nIn the lab.\r\n");
const std::string kJoerg = FingerReply("\r\nJ\xf6rg is away.\r\n");

class HostileClients : public ::testing::Test {
  protected:
    void SetUp() override {
        server.WriteFile("Finger.dat", kFingerDat);
        ASSERT_TRUE(server.Start()) << server.Stderr();
        // Whatever the toolkit opens on first use is open before the count is taken.
        ASSERT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe);
        m_descriptors = server.OpenDescriptors();
        ASSERT_GT(m_descriptors, 0);
    }
    // An orderly end, so that a sanitizer report at exit fails the test too.
    void TearDown() override { EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr(); }

    std::size_t Seen(const char* line) const { return CountOf(server.Stdout(), line); }
    // Waits until the server has shown the line once more than `before` times.
    bool WaitForAnother(const char* line, std::size_t before) const {
        return WaitUntil([&] { return Seen(line) > before; });
    }
    int ConnectAndWaitTillConnected() const {
        std::size_t before = Seen("Connected to finger client:");
        int fd = ConnectTo(server.Port());
        EXPECT_TRUE(WaitForAnother("Connected to finger client:", before));
        return fd;
    }

    // The server is still running, answers a well-behaved client exactly and, once that
    // exchange is over, holds no more descriptors than it did before the hostile client.
    void ExpectStillServing() {
        ASSERT_TRUE(server.Running()) << server.Stderr();
        EXPECT_EQ(FingerExchange(server.Port(), {"ann\r\n"}), kAnn);
        EXPECT_TRUE(WaitUntil([&] { return server.OpenDescriptors() == m_descriptors; }))
            << server.OpenDescriptors() << " descriptors open, " << m_descriptors << " before";
    }

    ServerProcess server;
    int m_descriptors = 0;
};

// A hostile client does its worst and leaves its sockets open; what each of them holds
// once the server has moved on to the next client is `leftover`.
struct HostileCase {
    const char* name;
    std::function<std::vector<int>()> act;
    std::string leftover;
};

}  // namespace

TEST_F(HostileClients, TheServerRecoversFromEach) {
    const int port = server.Port();
    HostileCase cases[] = {
        {"reset before the connection is taken",
         [&] {
             ResetAndClose(ConnectTo(port));
             return std::vector<int>{};
         },
         ""},
        {"reset before the query",
         [&] {
             ResetAndClose(ConnectAndWaitTillConnected());
             return std::vector<int>{};
         },
         ""},
        {"reset right after the query",
         [&] {
             int fd = ConnectTo(port);
             EXPECT_EQ(send(fd, "joe\r\n", 5, MSG_NOSIGNAL), 5);
             ResetAndClose(fd);
             return std::vector<int>{};
         },
         ""},
        {"connects and never sends: the next client ends its session",
         [&] { return std::vector<int>{ConnectAndWaitTillConnected()}; }, ""},
        {"reads nothing of its reply and waits",
         [&] {
             std::size_t before = Seen("Tolva closed connection.");
             int fd = ConnectTo(port);
             EXPECT_EQ(send(fd, "joe\r\n", 5, MSG_NOSIGNAL), 5);
             EXPECT_TRUE(WaitForAnother("Tolva closed connection.", before));
             return std::vector<int>{fd};
         },
         kJoe},
        {"5000 random bytes in pieces",
         [&] {
             std::mt19937 random(79);
             std::string noise(5000, '\0');
             for (char& c : noise) {
                 c = static_cast<char>(random() & 0xff);
             }
             int fd = ConnectTo(port);
             // The server answers and closes at the first line end or zero byte; sending
             // may fail from then on.
             for (std::size_t at = 0; at < noise.size();) {
                 std::size_t piece = std::min<std::size_t>(1 + random() % 97, noise.size() - at);
                 if (send(fd, noise.data() + at, piece, MSG_NOSIGNAL) <= 0) {
                     break;
                 }
                 at += piece;
             }
             // The name is noise, so it is the first entry's text.
             EXPECT_EQ(ReadAll(fd), kDefault);
             close(fd);
             return std::vector<int>{};
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> left = c.act();
        ExpectStillServing();
        for (int fd : left) {
            EXPECT_EQ(ReadAll(fd), c.leftover);
            close(fd);
        }
    }
}

TEST_F(HostileClients, ZeroAndHighBytesInQueries) {
    struct Case {
        std::string query;
        std::string logged;  // the received line in the log, without its line end
        std::string reply;
    } cases[] = {
        // The query text ends at its first zero byte.
        {"joe\0ann\r\n"s, "Msg Received: (joe)", kJoe},
        {"\0joe\r\n"s, "Msg Received: ()", kDefault},
        {"\xff\xfe\r\n", "Msg Received: (\xff\xfe  )", kDefault},
        {"jo\xe9\r\n", "Msg Received: (jo\xe9  )", kDefault},
        // A lone 0x80 is the C1 control PAD to a terminal: blanked like any control byte.
        {"\x80joe@host\r\n", "Msg Received: ( joe@host  )", kDefault},
        // Letter case is ASCII's: a byte above 0x7f is matched as it is.
        {"J\xf6RG\r\n", "Msg Received: (J\xf6RG  )", kJoerg},
        {"j\xd6rg\r\n", "Msg Received: (j\xd6rg  )", kDefault},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FingerExchange(server.Port(), {c.query}), c.reply) << c.logged;
    }
    ExpectStillServing();
    std::string log = server.ReadFile("Tolva.log");
    for (const auto& c : cases) {
        EXPECT_EQ(CountOf(log, "\n" + c.logged + "\r\r\n"), 1u) << c.logged;
    }
}

TEST_F(HostileClients, ControlBytesReachTheLogAsSpaces) {
    std::string everyControl;  // every control byte but the line feed, which ends the query
    for (int c = 1; c < 0x20; ++c) {
        if (c != '\n') {
            everyControl += static_cast<char>(c);
        }
    }
    everyControl += '\x7f';
    struct Case {
        std::string query;
        std::string logged;  // the received line in the log, without its line end
    } cases[] = {
        // A screen clear and a terminal title, then the name.
        {"\x1b[2J\x1b]0;owned\x07joe\r\n", "Msg Received: ( [2J ]0;owned joe  )"},
        // A forged log line of its own.
        {"x\rTolva closed connection.\r\n", "Msg Received: (x Tolva closed connection.  )"},
        {"\tann\r\n", "Msg Received: ( ann  )"},
        {everyControl + "ann\r\n", "Msg Received: (" + std::string(31, ' ') + "ann  )"},
        // CSI as UTF-8 (C2 9B) and as a lone byte: one blank each; UTF-8 letters stay.
        {"\xc2\x9b"
         "2J\x9b"
         "0mj\xc3\xb6rg\r\n",
         "Msg Received: ( 2J 0mj\xc3\xb6rg  )"},
    };
    for (const auto& c : cases) {
        // The reply is what the query has always been answered with: none of these names.
        EXPECT_EQ(FingerExchange(server.Port(), {c.query}), kDefault) << c.logged;
    }
    ExpectStillServing();
    std::string log = server.ReadFile("Tolva.log");
    for (const auto& c : cases) {
        EXPECT_EQ(CountOf(log, "\n" + c.logged + "\r\r\n"), 1u) << c.logged;
    }
    // The only control bytes left in the log are its own line ends.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](char c) {
                                auto byte = static_cast<unsigned char>(c);
                                return byte < 0x20 ? byte != '\r' && byte != '\n' : byte == 0x7f;
                            }),
              0);
    // The console still shows the query as it came, escaped.
    EXPECT_TRUE(WaitUntil([&] {
        return server.Stdout().find("Msg Received: (\\x1B[2J\\x1B]0;owned\\x07joe\\r\\n)") !=
               std::string::npos;
    })) << server.Stdout();
}

TEST_F(HostileClients, QueriesOfTheLongestLengthAndOneMore) {
    // "joe" and spaces: the name is joe however much of the padding the query holds.
    const std::string longest = "joe" + std::string(509, ' ');
    for (const std::string& query : {longest, longest + "X"}) {
        int fd = ConnectTo(server.Port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, query.data(), query.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(query.size()));
        // No line end and the connection left open: 512 bytes are a whole query.
        EXPECT_EQ(ReadAll(fd), kJoe) << query.size();
        close(fd);
    }
    ExpectStillServing();
    // Both queries are logged as the same 512 bytes; the 513th is not part of one.
    EXPECT_EQ(CountOf(server.ReadFile("Tolva.log"), "\nMsg Received: (" + longest + ")\r\r\n"), 2u);
}

TEST_F(HostileClients, FloodOfClientsThatNeverRead) {
    constexpr int kFlood = 50;
    std::size_t accepted = Seen("Accepted connection");
    std::vector<int> flood;
    for (int i = 0; i < kFlood; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        flood.push_back(fd);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(server.Port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);  // under way or done
    }
    // Each client sends its query once it is connected, within a window: the listen queue
    // is short, and what it cannot take in time is given up.
    std::vector<pollfd> waiting;
    for (int fd : flood) {
        waiting.push_back(pollfd{fd, POLLOUT, 0});
    }
    auto window = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (std::size_t sent = 0;
         sent < waiting.size() && std::chrono::steady_clock::now() < window;) {
        if (poll(waiting.data(), waiting.size(), 50) <= 0) {
            continue;
        }
        for (auto& p : waiting) {
            if ((p.revents & POLLOUT) != 0) {
                (void)!send(p.fd, "joe\r\n", 5, MSG_NOSIGNAL);
                p.fd = -1;  // poll passes over it from now on
                ++sent;
            }
        }
    }
    // The server takes more of them than its queue holds while none of them reads; every
    // new one ends the session before it.
    EXPECT_TRUE(WaitUntil([&] { return Seen("Accepted connection") >= accepted + 6; },
                          std::chrono::seconds(30)));
    for (int fd : flood) {
        char buf[64];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        std::string got = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
        EXPECT_TRUE(got.empty() || got == kJoe) << got;
        // A reset leaves nothing for the server to take later.
        ResetAndClose(fd);
    }
    ExpectStillServing();
}
