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

// C1 controls are controls to a terminal as a lone byte and as UTF-8 (C2 80 to C2 9F): both
// are escaped, each byte as \xNN; the continuation bytes of other characters are not.
TEST(MessageBox, EscapeTakesC1ControlsInBothFormsAndLeavesOtherCharactersAlone) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"\x9b"
         "2J",
         "\\x9B2J"},
        {"\xc2\x9b"
         "2J",
         "\\xC2\\x9B2J"},
        {"a\x80z\x9fz", "a\\x80z\\x9Fz"},
        {"\xc2\x80\xc2\x85\xc2\x9f", "\\xC2\\x80\\xC2\\x85\\xC2\\x9F"},
        // U+00A0 and up, and characters whose later bytes lie in 0x80-0x9F: as they are.
        {"\xc2\xa0\xc3\xa9\xe2\x82\xac\xe2\x80\x9c\xf0\x9f\x98\x80",
         "\xc2\xa0\xc3\xa9\xe2\x82\xac\xe2\x80\x9c\xf0\x9f\x98\x80"},
        // Other high bytes (Latin-1 text, broken UTF-8) as before; a cut C2 is no control.
        {"j\xf6rg \xff\xfe \xc2", "j\xf6rg \xff\xfe \xc2"},
        {"\xc2"
         "A",
         "\xc2"
         "A"},
        // A sequence cut short: its lead byte as it is, its stray 0x82 a C1 control.
        {"\xe2\x82"
         "A",
         "\xe2\\x82A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeForConsole(c.text), c.shown) << c.shown;
    }
}

TEST(MessageBox, HeadlessBoxEscapesC1Controls) {
    SetHeadless(true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(AfxMessageBox("*IP [10.0.0.1] = x\xc2\x9b"
                            "2J\x9b"
                            "0m.example",
                            MB_OK),
              IDOK);
    std::string err = testing::internal::GetCapturedStderr();
    SetHeadless(false);
    EXPECT_EQ(err, "Tolva: *IP [10.0.0.1] = x\\xC2\\x9B2J\\x9B0m.example\n");
}
