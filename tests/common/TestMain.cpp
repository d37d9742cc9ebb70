// A test binary of the desktop runs with a real application object on the offscreen platform
// and the desktop's hooks in, so windows, dialogs, nested loops, boxes and posted messages
// behave as in the program.
#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "DesktopHooks.h"
#include "ToolkitNoise.h"

namespace {

// Without XDG_RUNTIME_DIR the toolkit makes $TMPDIR/runtime-<user> and keeps it, and so does
// each program a test starts and ends with a kill: the binary and all it starts get a runtime
// directory of the binary's own, removed at its end. The tests of a start without one say so
// in the command they run. (A death test's child finds the parent's set, and makes none.)
class TestRuntimeDir {
  public:
    TestRuntimeDir() {
        const char* set = std::getenv("XDG_RUNTIME_DIR");
        if (set != nullptr && set[0] != '\0') {
            return;
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                              "/tolva-test-runtime-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
            setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
        }
    }
    ~TestRuntimeDir() {
        if (!m_path.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_path, ec);
        }
    }
    TestRuntimeDir(const TestRuntimeDir&) = delete;
    TestRuntimeDir& operator=(const TestRuntimeDir&) = delete;

  private:
    std::string m_path;
};

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QuietToolkitNoise();  // test discovery runs every binary: no remark for each
    TestRuntimeDir runtimeDir;
    QApplication app(argc, argv);
    InstallDesktopHooks();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
