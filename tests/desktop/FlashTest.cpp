// A reply that flashes the main window while it is the active one: the bar under the title
// shows inverted, on and off, and goes back to its look; the title never changes, so scripts
// that find the window by its title keep finding it and a screen reader hears nothing.
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FrameWnd.h"
#include "OptionSettings.h"
#include "Options.h"
#include "Pump.h"
#include "Resource.h"
#include "Resources.h"
#include "System.h"
#include "TolvaResources.h"

namespace {

TEST(ActiveFlash, TheMenuBarFlashesInvertedAndTheTitleStaysAsItIs) {
    SetResourceTable(&TolvaResources());
    auto frame = std::make_unique<CFrameWnd>();
    ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME));
    auto* window = qobject_cast<QMainWindow*>(frame->GetWidget());
    ASSERT_NE(window, nullptr);
    window->resize(400, 300);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    std::vector<QString> titles;
    QObject::connect(window, &QWidget::windowTitleChanged,
                     [&](const QString& title) { titles.push_back(title); });

    COptionSettings settings;
    settings.m_nFlashRadio = IDC_FLASH_ON;
    FlashOnce(settings);
    EXPECT_TRUE(IsWindowFlashed(frame->GetSafeHwnd()));
    auto* overlay = window->findChild<QWidget*>(QStringLiteral("tolva-flash-overlay"));
    ASSERT_NE(overlay, nullptr) << "nothing flashes";
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), window->menuBar()->geometry());
    // What lies over the bar is the bar inverted.
    QImage bar = window->menuBar()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    bar.invertPixels();
    EXPECT_EQ(overlay->grab().toImage().convertToFormat(QImage::Format_RGB32), bar);
    // Off, on again, ... and in the end as before.
    EXPECT_TRUE(PumpUntil([&] { return !overlay->isVisible(); }, std::chrono::seconds(10),
                          "the flash's first off"));
    EXPECT_TRUE(PumpUntil([&] { return overlay->isVisible(); }, std::chrono::seconds(10),
                          "the flash's second on"));
    PumpFor(std::chrono::milliseconds(2500));
    EXPECT_FALSE(overlay->isVisible()) << "the bar stays inverted";
    EXPECT_EQ(titles, std::vector<QString>{}) << "the title changed";
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tolva - Finger Server"));
}

}  // namespace
