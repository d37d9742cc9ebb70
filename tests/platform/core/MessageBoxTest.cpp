#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MessageBox.h"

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

// A program on the core alone has no desktop to show a box on: it goes to standard error as
// headless ones do, and the program goes on.
TEST(MessageBox, WithoutTheDesktopABoxGoesToStderr) {
    ASSERT_FALSE(IsHeadless());
    testing::internal::CaptureStderr();
    EXPECT_EQ(ShowMessageBox(nullptr, "Socket intialize failed on port 79", nullptr, MB_ICONSTOP),
              IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Tolva: Socket intialize failed on port 79\n");
}
