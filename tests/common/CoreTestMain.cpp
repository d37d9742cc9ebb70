// The main of a test binary whose module needs no window: a core application, with no GUI
// platform at all, so that nothing of it can come to need one unseen.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "ToolkitNoise.h"

int main(int argc, char** argv) {
    QuietToolkitNoise();  // test discovery runs every binary: no remark for each
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
