// Text from outside on its way into the log: what is blanked and what stays.
#include <gtest/gtest.h>

#include <string>

#include "LogText.h"

TEST(LogText, ControlCharactersAreBlankedAndTextStays) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain joe", "plain joe"},
        {"a\r\nb\tc\x1b[2J\x7f", "a  b c [2J "},
        // C1 controls in their UTF-8 form, the first and the last, and CSI: one blank each.
        {"\xc2\x80x\xc2\x9fy\xc2\x9b"
         "31m",
         " x y 31m"},
        // Lone bytes 0x80 to 0x9F, that no valid sequence holds, become blanks too.
        {"\x80\x9b\x9f", "   "},
        {"\xc2", "\xc2"},  // a lead byte cut off by the end is no control byte
        // Continuation bytes 0x80 to 0x9F inside valid sequences stay: e, euro sign, emoji.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        // U+00A0 and up, the first characters after C1, stay.
        {"\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},
        // Latin-1 letters (not UTF-8) stay; only their C1 range is blanked.
        {"j\xd6rg \xe9t\xe9 \x85", "j\xd6rg \xe9t\xe9  "},
        // Overlong forms, surrogates and code points past U+10FFFF are no valid sequence:
        // their bytes 0x80 to 0x9F are blanked, the rest stay as they are.
        {"\xc1\x9b", "\xc1 "},
        {"\xe0\x82\x9b", "\xe0  "},
        {"\xed\xa0\x80", "\xed\xa0 "},
        {"\xf4\x90\x80\x80", "\xf4   "},
        // A sequence cut short by the next character.
        {"\xe2\x82x", "\xe2 x"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        BlankControlBytes(text.data());
        EXPECT_EQ(std::string(text.c_str()), c.out) << testing::PrintToString(c.in);
    }
}
