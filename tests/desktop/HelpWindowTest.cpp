// The help window fits the screen it opens on: inside the available area, title bar
// included, also when it is asked for before the main window shows (from a start-up box) and
// at a scale that makes the screen small (the suite runs these cases at QT_SCALE_FACTOR=2 as
// well). When there is no guide, the box names the files looked for.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MessageBox.h"
#include "System.h"
#include "TempDir.h"

namespace {

QWidget* HelpWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowTitle() == QStringLiteral("Tolva Help")) {
            return w;
        }
    }
    return nullptr;
}

TEST(HelpWindow, OpensInsideTheScreensAvailableAreaWithItsTitleBar) {
    TempDir dir{"tolva-help-place"};
    const std::filesystem::path guide = std::filesystem::path(dir.Path()) / "help" / "tolva.html";
    std::filesystem::create_directories(guide.parent_path());
    std::ofstream(guide) << "<html><body><h1>Guide</h1></body></html>";
    const std::string help = (std::filesystem::path(dir.Path()) / "Tolva.hlp").string();
    // No main window yet: asked for from a box at start-up.
    ASSERT_TRUE(WinHelp(0, help.c_str(), HELP_FINDER, 0));
    QWidget* window = HelpWindow();
    ASSERT_NE(window, nullptr);
    QScreen* screen = window->screen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    // Where the frame is not known (no window manager) a title bar's height is kept free.
    const QRect frame = window->frameGeometry() == window->geometry()
                            ? window->geometry().adjusted(0, -24, 0, 0)
                            : window->frameGeometry();
    EXPECT_TRUE(area.contains(frame))
        << "the help window at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
        << frame.height() << " leaves the available area " << area.x() << "," << area.y() << " "
        << area.width() << "x" << area.height() << " (scale "
        << qgetenv("QT_SCALE_FACTOR").toStdString() << ")";
    EXPECT_GT(window->width(), area.width() / 2) << "the guide squeezed for no reason";
    delete window;
}

TEST(HelpWindow, WithoutAGuideTheBoxNamesTheFilesLookedFor) {
    TempDir dir{"tolva-help-none"};
    std::vector<MessageBoxRecord> boxes;
    const MessageBoxHook previous = SetMessageBoxHook([&](const MessageBoxRecord& box) {
        boxes.push_back(box);
        return IDOK;
    });
    const std::filesystem::path bin = std::filesystem::path(dir.Path()) / "bin";
    EXPECT_FALSE(WinHelp(0, (bin / "Tolva.hlp").c_str(), HELP_FINDER, 0));
    (void)SetMessageBoxHook(previous);
    ASSERT_EQ(boxes.size(), 1u);
    const std::string& text = boxes[0].text;
    for (const std::filesystem::path& place :
         {bin / "help" / "tolva.html",
          std::filesystem::path(dir.Path()) / "share" / "tolva" / "help" / "tolva.html"}) {
        EXPECT_NE(text.find(place.lexically_normal().string()), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("Tolva.hlp"), std::string::npos) << text;
}

}  // namespace
