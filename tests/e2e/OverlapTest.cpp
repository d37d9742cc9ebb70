// A new connection while the current session still has an answer to give: what can go out
// goes out before the session is ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SampleTable.h"
#include "ServerProcess.h"

namespace {

class Overlap : public ::testing::Test {
  protected:
    void SetUp() override {
        server.WriteFile("Finger.dat", kFingerDat);
        ASSERT_TRUE(server.Start()) << server.Stderr();
        ASSERT_EQ(FingerExchange(server.Port(), {"joe\r\n"}), kJoe);
        // Its console lines may follow the reply; a count of them taken later must hold them.
        ASSERT_TRUE(server.WaitForOutput("Tolva closed connection.")) << server.Stdout();
        m_descriptors = server.IdleDescriptors();
        ASSERT_GT(m_descriptors, 0);
    }

    // The next client gets its exact reply, no descriptor is left open, and SIGTERM ends the
    // program with status 0 and the end records.
    void ExpectServingThenOrderlyEnd() {
        ASSERT_TRUE(server.Running()) << server.Stderr();
        EXPECT_EQ(FingerExchange(server.Port(), {"ann\r\n"}), kAnn);
        EXPECT_TRUE(WaitUntil([&] { return server.OpenDescriptors() == m_descriptors; }))
            << server.OpenDescriptors() << " descriptors open, " << m_descriptors << " before";
        EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
        const std::string log = server.ReadFile("Tolva.log");
        EXPECT_NE(log.find("***Tolva Total connections="), std::string::npos) << log;
        EXPECT_NE(log.find("***Tolva (v3.00): **END Session "), std::string::npos) << log;
    }

    int SendQuery(const std::string& query) const {
        int fd = ConnectTo(server.Port());
        EXPECT_GE(fd, 0);
        EXPECT_EQ(send(fd, query.data(), query.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(query.size()));
        return fd;
    }

    ServerProcess server;
    int m_descriptors = 0;
};

}  // namespace

TEST_F(Overlap, TwoClientsConnectingWithinAMillisecondBothGetTheirReplies) {
    for (int round = 0; round < 5; ++round) {
        int first = SendQuery("joe\r\n");
        int second = SendQuery("ann\r\n");
        EXPECT_EQ(ReadAll(first), kJoe) << round;
        EXPECT_EQ(ReadAll(second), kAnn) << round;
        close(first);
        close(second);
    }
    EXPECT_EQ(CountOf(server.ReadFile("Tolva.log"), "Error Sending>"), 0u)
        << server.ReadFile("Tolva.log");
    ExpectServingThenOrderlyEnd();
}

TEST_F(Overlap, AQueryInTheSocketWhenTheNextClientConnectsIsAnswered) {
    // A silent client holds the session; the next one is taken only after the pause that
    // ends it, and in that pause its query and a third client both arrive.
    const std::string ended = "***New connection: previous finger session ended\r\r\n";
    auto connected = [&] { return CountOf(server.Stdout(), "Connected to finger client:"); };
    const std::size_t before = connected();
    int silent = ConnectTo(server.Port());
    ASSERT_TRUE(WaitUntil([&] { return connected() == before + 1; }));
    int asking = ConnectTo(server.Port());
    ASSERT_TRUE(WaitUntil([&] { return CountOf(server.ReadFile("Tolva.log"), ended) == 1; }));
    ASSERT_EQ(send(asking, "joe\r\n", 5, MSG_NOSIGNAL), 5);
    int next = SendQuery("ann\r\n");
    EXPECT_EQ(ReadAll(asking), kJoe);
    EXPECT_EQ(ReadAll(next), kAnn);
    EXPECT_EQ(ReadAll(silent), "");  // nothing changes for a client that sent nothing
    for (int fd : {silent, asking, next}) {
        close(fd);
    }
    EXPECT_TRUE(WaitUntil([&] { return connected() == before + 3; })) << server.Stdout();
    // The answered session ends with its served lines, before the next client's.
    const std::string log = server.ReadFile("Tolva.log");
    const std::size_t answered = log.find(
        "Msg Received: (joe  )\r\r\nTolva closed connection.\r\r\n"
        "Accepted connection, Time: ",
        log.find(ended));
    EXPECT_NE(answered, std::string::npos) << log;
    EXPECT_EQ(CountOf(log, ended), 1u) << log;
    ExpectServingThenOrderlyEnd();
}
