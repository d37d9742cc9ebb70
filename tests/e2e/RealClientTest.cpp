// Debian's finger client against the program on port 79. Port 79 is privileged, so each
// test runs both in a network namespace of its own (unshare -n as root, unshare -rn for
// anyone), where the test may bind it and meets no other server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ChildProcess.h"
#include "FingerClientRun.h"
#include "Namespaces.h"
#include "ServerProcess.h"

namespace {

const std::string kFingerDat =
    "[default]\r\nNobody here.\r\n"
    "[joe]\r\nJoe Bloggs - out today, back on Monday.\r\n"
    "[ann]\r\nIn the lab.\r\n";

// The client turns CR LF into LF and shows control bytes as ^R and ^@.
const std::string kJoeAsPrinted = "\nJoe Bloggs - out today, back on Monday.\n\n^R^@";

// run-both.sh DIR BINARY HOW TARGET...: HOW is an address for --listen, or "activated" for
// systemd-socket-activate holding port 79 (IPv6 and IPv4); finger asks each TARGET in turn.
const char kBothFamiliesScript[] = R"(cd "$1" || exit 90
bin=$2
headless=$3
how=$4
shift 4
ip link set lo up || exit 91
if [ "$how" = activated ]; then
    systemd-socket-activate -l 79 "$bin" $headless >stdout.txt 2>stderr.txt &
    ready='Listening on'
    file=stderr.txt
else
    "$bin" $headless --listen "$how" >stdout.txt 2>stderr.txt &
    ready='Finger Server Started on port #79'
    file=stdout.txt
fi
pid=$!
tries=0
until grep -q "$ready" $file; do
    kill -0 $pid 2>/dev/null || exit 92
    tries=$((tries + 1))
    [ $tries -le 2000 ] || exit 93
    sleep 0.01
done
for target in "$@"; do
    finger "$target" >>client.txt 2>&1 || exit 94
done
kill -TERM $pid
wait $pid
)";

bool HaveFingerClient() {
    return std::system("command -v finger >/dev/null 2>&1") == 0;
}

class RealClient : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!network.WhyNot().empty()) {
            GTEST_SKIP() << "no private network namespace here: " << network.WhyNot();
        }
        if (!HaveFingerClient()) {
            GTEST_SKIP() << "the finger client is not installed";
        }
        server.WriteFile("Finger.dat", kFingerDat);
    }

    // In a fresh namespace: starts the program on port 79, waits until it listens, runs
    // finger with the arguments (its output to client.txt), then ends the program with
    // SIGTERM. Returns the status of the whole run: 0 when both exited with 0.
    int RunClient(const std::string& fingerArgs) {
        return RunFingerClient(network, server, "", fingerArgs);
    }

    int RunBothFamilies(const std::string& how, const std::string& targets) {
        server.WriteFile("run-both.sh", kBothFamiliesScript);
        const std::string command = network.Command() + " sh '" + server.Dir() + "/run-both.sh' '" +
                                    server.Dir() + "' '" + ProgramUnderTest().path + "' '" +
                                    ProgramUnderTest().HeadlessWords() + "' " + how + " " + targets;
        return RunScript(command);
    }

    // A server or a client that hangs is ended, and the test fails with what was printed.
    static int RunScript(const std::string& command) {
        ChildResult run = RunWithDeadline({"sh", "-c", command}, std::chrono::seconds(60));
        return run.exited ? run.status : -1;
    }

    PrivateNetwork network;
    ServerProcess server;
};

TEST_F(RealClient, FingerPrintsTheUsersText) {
    ASSERT_EQ(RunClient("joe@127.0.0.1"), 0) << server.Stderr();
    EXPECT_EQ(server.ReadFile("client.txt"), kJoeAsPrinted);
    EXPECT_NE(server.Stdout().find("Msg Received: (joe\\r\\n)"), std::string::npos)
        << server.Stdout();
    // SIGTERM after the query: the end records are written.
    const std::string log = server.ReadFile("Tolva.log");
    EXPECT_NE(log.find("***Tolva Total connections=1\r"), std::string::npos) << log;
    EXPECT_NE(log.find("**END Session"), std::string::npos) << log;
}

TEST_F(RealClient, LongFormatSendsVerboseAndGetsTheSameText) {
    ASSERT_EQ(RunClient("-l joe@127.0.0.1"), 0) << server.Stderr();
    EXPECT_EQ(server.ReadFile("client.txt"), kJoeAsPrinted);
    EXPECT_NE(server.Stdout().find("Msg Received: (/W joe\\r\\n)"), std::string::npos)
        << server.Stdout();
}

TEST_F(RealClient, UnknownNameGetsTheFirstSection) {
    ASSERT_EQ(RunClient("nobody@127.0.0.1"), 0) << server.Stderr();
    EXPECT_EQ(server.ReadFile("client.txt"), "\nNobody here.\n\n^R^@");
}

TEST_F(RealClient, IPv6AndIPv4ClientsOfADualStackServerGetTheSameText) {
    if (!HaveIPv6Loopback()) {
        GTEST_SKIP() << "no IPv6 on the loopback interface here";
    }
    ASSERT_EQ(RunBothFamilies("::", "joe@::1 joe@127.0.0.1"), 0) << server.Stderr();
    EXPECT_EQ(server.ReadFile("client.txt"), kJoeAsPrinted + kJoeAsPrinted);
    const std::string out = server.Stdout();
    EXPECT_NE(out.find("Connected to finger client:  IP [::1],  port ["), std::string::npos) << out;
    EXPECT_NE(out.find("Connected to finger client:  IP [127.0.0.1],  port ["), std::string::npos)
        << out;
}

TEST_F(RealClient, TheSocketActivatedServerServesBothFamiliesOnPort79) {
    if (!HaveIPv6Loopback()) {
        GTEST_SKIP() << "no IPv6 on the loopback interface here";
    }
    if (std::system("command -v systemd-socket-activate >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "systemd-socket-activate is not installed (Debian package systemd)";
    }
    ASSERT_EQ(RunBothFamilies("activated", "joe@::1 joe@127.0.0.1"), 0) << server.Stderr();
    EXPECT_EQ(server.ReadFile("client.txt"), kJoeAsPrinted + kJoeAsPrinted);
    EXPECT_NE(server.Stdout().find("Finger Server Started on port #79  ***"), std::string::npos);
}

}  // namespace
