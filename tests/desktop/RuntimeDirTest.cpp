// A start without a usable XDG_RUNTIME_DIR (none; another user's; open to others; not a
// directory) says nothing of it on standard error, and leaves no runtime directory of the
// toolkit's behind in the temporary directory: the built program, headless, started and
// ended with SIGTERM as a service manager does.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RuntimeDir.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// A port nothing listens on just now.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

struct Case {
    const char* what;
    // The XDG_RUNTIME_DIR setting in env(1) words, made in the work directory w.
    std::string (*prepare)(const fs::path& w);
};

TEST(ToolkitRuntimeDir, NoRemarkAndNothingLeftWhateverIsWrongWithXdgRuntimeDir) {
    const Case cases[] = {
        {"unset", [](const fs::path&) { return std::string("-u XDG_RUNTIME_DIR"); }},
        {"another user's",
         [](const fs::path& w) {
             const fs::path dir = w / "other";
             fs::create_directory(dir);
             fs::permissions(dir, fs::perms::owner_all);
             // As root the directory is given away; as anyone else one of root's is named.
             if (geteuid() == 0) {
                 EXPECT_EQ(chown(dir.c_str(), 65534, 65534), 0);
                 return "XDG_RUNTIME_DIR=" + dir.string();
             }
             return std::string("XDG_RUNTIME_DIR=/root");
         }},
        {"open to others",
         [](const fs::path& w) {
             const fs::path dir = w / "open";
             fs::create_directory(dir);
             fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
             return "XDG_RUNTIME_DIR=" + dir.string();
         }},
        {"a file",
         [](const fs::path& w) {
             std::ofstream(w / "file") << "x";
             return "XDG_RUNTIME_DIR=" + (w / "file").string();
         }},
    };
    for (const Case& c : cases) {
        TempDir dir{"tolva-runtime"};
        const fs::path w = dir.Path();
        fs::create_directory(w / "tmp");
        fs::copy_file(fs::path(TOLVA_SOURCE_DIR) / "samples" / "Finger.dat", w / "Finger.dat");
        const std::string setting = c.prepare(w);
        const std::string script =
            "env " + setting +
            " TMPDIR=\"$1/tmp\" \"$2\" --headless --port \"$3\" >out.txt "
            "2>err.txt & pid=$!\n"
            "until grep -q 'Finger Server Started' Tolva.log 2>/dev/null; do\n"
            "  kill -0 $pid 2>/dev/null || exit 3; sleep 0.05\n"
            "done\n"
            "kill -TERM $pid; wait $pid\n";
        const ChildResult run = RunWithDeadline(
            {"sh", "-c", script, "sh", w.string(), TOLVA_BINARY, std::to_string(FreePort())},
            std::chrono::seconds(60), w.string());
        ASSERT_TRUE(run.exited && run.status == 0)
            << c.what << ": status " << run.status << " " << run.err;
        std::ifstream errFile(w / "err.txt");
        const std::string err{std::istreambuf_iterator<char>(errFile),
                              std::istreambuf_iterator<char>()};
        // (A sanitizer build's own summary may stand there; the toolkit's remark may not.)
        for (const char* word : {"QStandardPaths", "XDG_RUNTIME_DIR", "runtime directory"}) {
            EXPECT_EQ(err.find(word), std::string::npos) << c.what << ": " << err;
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(w / "tmp")) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{}) << c.what << ": left in TMPDIR";
        if (geteuid() == 0 && fs::exists(w / "other")) {
            EXPECT_EQ(chown((w / "other").c_str(), 0, 0), 0);  // for the clean-up
        }
    }
}

// Only a directory this run found missing goes; one there before it (another program's,
// even empty) stays.
TEST(ToolkitRuntimeDir, ADirectoryThereBeforeTheRunStays) {
    TempDir dir{"tolva-runtime-kept"};
    const fs::path tmp = fs::path(dir.Path()) / "tmp";
    fs::create_directory(tmp);
    const char* saved = std::getenv("TMPDIR");
    const std::string before = saved != nullptr ? saved : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    const fs::path fallback = CToolkitRuntimeDir::FallbackPath();
    EXPECT_EQ(fallback.parent_path(), tmp);
    fs::create_directory(fallback);
    { CToolkitRuntimeDir watch; }
    EXPECT_TRUE(fs::is_directory(fallback));
    fs::remove(fallback);
    {
        CToolkitRuntimeDir watch;
        fs::create_directory(fallback);  // as the toolkit makes it meanwhile
    }
    EXPECT_FALSE(fs::exists(fallback));
    if (saved != nullptr) {
        setenv("TMPDIR", before.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

}  // namespace
