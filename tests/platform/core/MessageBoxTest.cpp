#include <gtest/gtest.h>

#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QPoint>
#include <QWidget>

#include <string>

#include "MessageBox.h"
#include "ModalHelper.h"

TEST(MessageBox, HookRecordsTextCaptionAndStyle) {
    std::vector<MessageBoxRecord> boxes;
    MessageBoxHook previous = SetMessageBoxHook([&](const MessageBoxRecord& r) {
        boxes.push_back(r);
        return IDOK;
    });
    EXPECT_EQ(AfxMessageBox("first", MB_ICONSTOP), IDOK);
    EXPECT_EQ(ShowMessageBox(nullptr, "second", "Tolva Msg#1: x", MB_TOPMOST), IDOK);
    SetMessageBoxHook(previous);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "first");
    EXPECT_EQ(boxes[0].caption, "Tolva");
    EXPECT_EQ(boxes[0].style, MB_ICONSTOP);
    EXPECT_EQ(boxes[1].caption, "Tolva Msg#1: x");
    EXPECT_EQ(boxes[1].style, MB_TOPMOST);
}

TEST(MessageBox, HeadlessWritesEscapedLineToStderr) {
    SetHeadless(true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(AfxMessageBox("a\n\rb\\c\x01", MB_ICONEXCLAMATION), IDOK);
    std::string err = testing::internal::GetCapturedStderr();
    SetHeadless(false);
    EXPECT_EQ(err, "Tolva: a\\n\\rb\\\\c\\x01\n");
}

TEST(MessageBox, EscapeKeepsHighBytesAndEscapesDelete) {
    EXPECT_EQ(EscapeForConsole("\t\x7F\xC3\xA9 ok"), "\\t\\x7F\xC3\xA9 ok");
    EXPECT_EQ(EscapeForConsole(nullptr), "");
}

namespace {

// Opens a box; while it is up, records where it stands, opens the next one inside it (so
// they are all open at once, as notices are), then closes it.
void OpenNested(int left, std::vector<QPoint>& places) {
    WhenModal([left, &places](QWidget* box) {
        places.push_back(box->frameGeometry().topLeft());
        if (left > 1) {
            OpenNested(left - 1, places);
        }
        ButtonNamed(box, "OK")->click();
    });
    (void)ShowMessageBox(nullptr, ("notice " + std::to_string(left)).c_str(), "Tolva Msg", MB_OK);
}

}  // namespace

TEST(MessageBox, BoxesOpenAtOnceCascadeSoThatEveryOneShows) {
    std::vector<QPoint> places;
    OpenNested(7, places);
    ASSERT_EQ(places.size(), 7u);
    for (std::size_t i = 1; i < places.size(); ++i) {
        // Each below and right of the one before; no two in the same place.
        EXPECT_GT(places[i].x(), places[i - 1].x()) << i;
        EXPECT_GT(places[i].y(), places[i - 1].y()) << i;
    }
    // With every box closed, the next one goes where the first went.
    std::vector<QPoint> again;
    OpenNested(1, again);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], places[0]);
}

// F1 in a box asks for help on that box, and leaves it open; OK still closes it.
TEST(MessageBox, F1AsksForHelpOnTheBoxAndLeavesItOpen) {
    std::vector<MessageBoxRecord> asked;
    MessageBoxHelp previous =
        SetMessageBoxHelp([&](const MessageBoxRecord& box) { asked.push_back(box); });
    bool stillOpen = false;
    WhenModal([&](QWidget* box) {
        QWidget* focus = box->focusWidget() != nullptr ? box->focusWidget() : box;
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QApplication::sendEvent(focus, &f1);
        stillOpen = box->isVisible() && QApplication::activeModalWidget() == box;
        ButtonNamed(box, "OK")->click();
    });
    const int result = ShowMessageBox(nullptr, "Error: Can not read Finger.dat file. (F1 for help)",
                                      nullptr, MB_ICONSTOP);
    SetMessageBoxHelp(previous);
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "Error: Can not read Finger.dat file. (F1 for help)");
    EXPECT_EQ(asked[0].style, static_cast<UINT>(MB_ICONSTOP));
}
