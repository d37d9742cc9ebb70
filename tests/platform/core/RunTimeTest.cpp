/*
 * Checks the run-time replacements for string comparison, number formatting, time stamps and the
 * clock against fixed values; the time zone and the clock are process-wide state, and only the
 * clock is put back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "RunTime.h"

TEST(RunTime, StrcmpiFoldsOnlyAsciiLetters) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"[joe]", "[JOE]", true},   {"[DEFAULT]", "[default]", true},
        {"[joe]", "[joe ]", false}, {"\xE9", "\xC9", false},  // accented letter and its capital
        {"[@", "[@", true},         {"", "", true},
        {"abc", "ab", false},       {"[", "{", false},  // '[' and '{' differ by 0x20 too
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_strcmpi(c.a, c.b) == 0, c.equal) << c.a << " vs " << c.b;
    }
    // Needs the folding for its sign: as raw bytes 'a' (0x61) is above 'B' (0x42).
    EXPECT_LT(_strcmpi("a", "B"), 0);
    EXPECT_GT(_strcmpi("b", "A"), 0);
}

TEST(RunTime, ItoaGivesDecimalText) {
    char buf[34];
    EXPECT_STREQ(_itoa(79, buf, 10), "79");
    EXPECT_STREQ(_itoa(-5, buf, 10), "-5");
    // Written as a subtraction because 2147483648 does not fit an int literal before the minus
    // applies.
    EXPECT_STREQ(_itoa(-2147483647 - 1, buf, 10), "-2147483648");
    EXPECT_STREQ(_itoa(255, buf, 16), "ff");
    char small[3];
    // Three bytes hold two digits and the terminating zero.
    EXPECT_STREQ(_itoa(12345, small, 10, sizeof small), "12");  // cut, never overrun
}

TEST(RunTime, TimeStampHasFixedLayoutWithZeroPaddedDay) {
    // Pins local time to UTC, so that the expected texts hold on a machine in another zone.
    setenv("TZ", "UTC", 1);
    tzset();
    char out[kTimeStampSize];
    FormatTimeStamp(915267900, out);  // 1999-01-02 09:05:00 UTC
    EXPECT_STREQ(out, "Sat Jan 02 09:05:00 1999\n");
    FormatTimeStamp(1798761599, out);  // 2026-12-31 23:59:59 UTC
    EXPECT_STREQ(out, "Thu Dec 31 23:59:59 2026\n");
}

TEST(RunTime, ClockCanBeInjected) {
    DWORD slept = 0;
    PlatformClock previous =
        SetPlatformClock({[] { return std::time_t{42}; }, [] { return DWORD{7}; },
                          [&slept](DWORD ms) { slept += ms; }});
    EXPECT_EQ(PlatformTime(), 42);
    EXPECT_EQ(GetTickCount(), 7u);
    Sleep(500);
    EXPECT_EQ(slept, 500u);
    // The injected sleep holds a reference to the local slept, so the old clock must return before
    // this test ends.
    SetPlatformClock(previous);
    EXPECT_NE(PlatformTime(), 42);
}
