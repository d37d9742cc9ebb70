// The two programs side by side: tolvad takes the command line of tolva --headless but for the
// window's options, and tells its usage from the same table. These run each program
// themselves, so they run once (in the run over tolva).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "SampleTable.h"
#include "ServerProcess.h"

namespace {

// Each option of a usage text with its help: its first line and every further line up to the
// next option or the blank line after the list.
std::map<std::string, std::string> HelpByOption(const std::string& usage) {
    std::map<std::string, std::string> help;
    std::istringstream lines(usage);
    std::string current;
    const std::regex optionLine("^  (--[a-z-]+).*");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, optionLine)) {
            current = m[1];
        } else if (line.empty() || line[0] != ' ') {
            current.clear();
        }
        if (!current.empty()) {
            help[current] += line + "\n";
        }
    }
    return help;
}

}  // namespace

TEST(TwoPrograms, TheServerRefusesTheWindowsOptionsAsAnyBadOption) {
    ServerProcess dir;  // only for its temporary directory
    dir.WriteFile("Finger.dat", kFingerDat);
    const std::string port = std::to_string(FreePort());
    const std::vector<std::vector<std::string>> cases = {
        {"--tray"},
        {"--minimized"},
        {"--port", port, "--minimized"},
        {"--headless", "--tray", "--port", port},
        {"--tray", "--help"},  // read in their order: the bad one first
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {TOLVAD_BINARY};
        args.insert(args.end(), c.begin(), c.end());
        const std::string what = CommandLine(args);
        ChildResult run = RunWithDeadline(args, std::chrono::seconds(10), dir.Dir());
        ASSERT_TRUE(run.exited) << what;
        EXPECT_EQ(run.status, 2) << what;
        const std::string option =
            std::find(c.begin(), c.end(), "--tray") != c.end() ? "--tray" : "--minimized";
        EXPECT_EQ(run.err.find("tolva: bad option or value: " + option + "\nUsage: tolvad ["), 0u)
            << what << "\n"
            << run.err;
        EXPECT_EQ(run.out, "") << what;
    }
    EXPECT_EQ(dir.ReadFile("Tolva.log"), "");  // no server started
}

// The server's usage names it and lists every option of the desktop program's but the
// window's, each with the same help, but for --headless, which changes nothing there.
TEST(TwoPrograms, TheServersUsageIsTheDesktopsWithoutTheWindowsOptions) {
    ChildResult desktop = RunWithDeadline({TOLVA_BINARY, "--help"});
    ChildResult server = RunWithDeadline({TOLVAD_BINARY, "--help"});
    ASSERT_TRUE(desktop.exited && server.exited);
    EXPECT_EQ(desktop.status, 0);
    EXPECT_EQ(server.status, 0);
    EXPECT_EQ(desktop.out.rfind("Usage: tolva [--port N] ", 0), 0u) << desktop.out;
    EXPECT_EQ(server.out.rfind("Usage: tolvad [--port N] ", 0), 0u) << server.out;
    const std::string synopsis = server.out.substr(0, server.out.find('\n'));
    EXPECT_EQ(synopsis.find("--tray"), std::string::npos) << synopsis;
    EXPECT_EQ(synopsis.find("--minimized"), std::string::npos) << synopsis;
    EXPECT_EQ(synopsis.find("--user-data"), std::string::npos) << synopsis;

    std::map<std::string, std::string> expected = HelpByOption(desktop.out);
    ASSERT_EQ(expected.count("--tray"), 1u) << desktop.out;
    ASSERT_EQ(expected.count("--minimized"), 1u) << desktop.out;
    ASSERT_EQ(expected.count("--user-data"), 1u) << desktop.out;
    expected.erase("--tray");
    expected.erase("--minimized");
    expected.erase("--user-data");
    std::map<std::string, std::string> got = HelpByOption(server.out);
    ASSERT_EQ(got.count("--headless"), 1u) << server.out;
    EXPECT_NE(got["--headless"], expected["--headless"]);
    got.erase("--headless");
    expected.erase("--headless");
    EXPECT_EQ(got, expected);
}

TEST(TwoPrograms, TheServerTakesHeadlessAndServesAsWithoutIt) {
    ServerProcess server;
    server.WriteFile("Finger.dat", kFingerDat);
    const int port = FreePort();
    ASSERT_TRUE(
        server.StartCommand({TOLVAD_BINARY, "--headless", "--port", std::to_string(port)}, port))
        << server.Stderr();
    EXPECT_EQ(FingerExchange(port, {"joe\r\n"}), kJoe);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_EQ(server.Stderr(), "");
    EXPECT_NE(server.ReadFile("Tolva.log").find("Total connections=1"), std::string::npos);
}
