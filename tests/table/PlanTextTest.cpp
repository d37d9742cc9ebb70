// What a user wrote, as it is sent: the controls a terminal would act on left out, in every
// form they can take, and every other character kept whole.
#include <string>

#include <gtest/gtest.h>

#include "PlanText.h"

namespace {

std::string Plan(const std::string& text, std::size_t limit = 100) {
    std::string out(limit, '\0');
    out.resize(AppendPlanText(text.data(), text.size(), out.data(), 0, limit));
    return out;
}

std::string Field(const std::string& text, std::size_t limit = 100) {
    std::string out(limit, '\0');
    out.resize(AppendFieldText(text.data(), text.size(), out.data(), 0, limit));
    return out;
}

TEST(PlanText, ControlsAreLeftOutInEveryFormAndOtherCharactersKeptWhole) {
    struct Case {
        std::string text, plan, field;
    } cases[] = {
        {"plain", "plain", "plain"},
        {"a\tb", "a\tb", "ab"},
        {"a\x1b[2Jb\x07\x7f", "a[2Jb", "a[2Jb"},
        {std::string("a\0b", 3), "ab", "ab"},
        // C1 as lone bytes, as UTF-8 characters (U+0080, U+009B, U+009F), and just outside.
        {"a\x80\x9b\x9f", "a", "a"},
        {"a\xc2\x80\xc2\x9b\xc2\x9f", "a", "a"},
        {"\xc2\xa0\xa0\xff", "\xc2\xa0\xa0\xff", "\xc2\xa0\xa0\xff"},  // no-break space, Latin-1
        // Characters whose bytes include 0x80 to 0x9F are kept whole.
        {"\xe2\x82\xac \xe2\x80\x94 \xe6\x97\xa5 \xf0\x9f\x98\x80",
         "\xe2\x82\xac \xe2\x80\x94 \xe6\x97\xa5 \xf0\x9f\x98\x80",
         "\xe2\x82\xac \xe2\x80\x94 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
        // A character cut short, an overlong form of U+009B, a stray continuation: bytes of
        // their own, the 0x80 to 0x9F ones left out.
        {"\xe2\x82", "\xe2", "\xe2"},
        {"\xc1\x9b", "\xc1", "\xc1"},
        {"\xe0\x82\x9b", "\xe0", "\xe0"},
        {"x\x85y", "xy", "xy"},
        // Line ends: a plan's lone LF made CR LF; a field ends at its first line end.
        {"one\ntwo\r\nthree\r", "one\r\ntwo\r\nthree\r", "one"},
        {"\r\x1b\n", "\r\n", ""},
        {"\xc2\x85one\nNEL", "one\r\nNEL", "one"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Plan(c.text), c.plan) << c.text;
        EXPECT_EQ(Field(c.text), c.field) << c.text;
    }
}

TEST(PlanText, TheLimitCutsBetweenCharactersAndNeverInsideALineEnd) {
    EXPECT_EQ(Plan("abc\xe2\x82\xac", 6), "abc\xe2\x82\xac");
    EXPECT_EQ(Plan("abc\xe2\x82\xac", 5), "abc");
    EXPECT_EQ(Plan("abc\xe2\x82\xac"
                   "d",
                   5),
              "abc");  // nothing after what did not fit
    EXPECT_EQ(Plan("abc\n", 4), "abc");
    EXPECT_EQ(Plan("abc\n", 5), "abc\r\n");
    EXPECT_EQ(Field("ab\xc3\xa9", 3), "ab");
    EXPECT_EQ(Field("\x1b\x1b\x1b"
                    "abc",
                    3),
              "abc");  // left-out bytes take no room
}

TEST(PlanText, TextIsAppendedAfterWhatIsThere) {
    std::string out = "Plan:\r\n" + std::string(20, '\0');
    out.resize(AppendPlanText("\nx\n", 3, out.data(), 7, out.size()));
    EXPECT_EQ(out, "Plan:\r\n\r\nx\r\n");
    out = "A\r" + std::string(20, '\0');
    out.resize(AppendPlanText("\n", 1, out.data(), 2, out.size()));
    EXPECT_EQ(out, "A\r\n");  // the CR before it was sent already
}

}  // namespace
