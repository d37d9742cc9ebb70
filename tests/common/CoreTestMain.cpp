// The test binaries of the rooms that must work without a desktop run on the toolkit's core
// application alone: windows are message targets, boxes go to standard error unless a test
// records them, and nothing of the desktop is linked.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "ToolkitNoise.h"

int main(int argc, char** argv) {
    QuietToolkitNoise();  // test discovery runs every binary: no remark for each
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
