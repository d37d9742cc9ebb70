// A test binary of the desktop runs with a real application object on the offscreen platform
// and the desktop's hooks in, so windows, dialogs, nested loops, boxes and posted messages
// behave as in the program.
#include <QApplication>

#include <cstdlib>

#include <gtest/gtest.h>

#include "DesktopHooks.h"
#include "RuntimeDir.h"
#include "ToolkitNoise.h"

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QuietToolkitNoise();  // test discovery runs every binary: no remark for each
    // Without XDG_RUNTIME_DIR the application object makes $TMPDIR/runtime-<user>, which the
    // program removes at its end; so does each test binary, or the suite would leave it.
    CToolkitRuntimeDir runtimeDir;
    QApplication app(argc, argv);
    InstallDesktopHooks();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
