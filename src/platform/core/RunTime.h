// The run-time library services the program calls: ASCII-only case folding, number
// text, calendar time and its time-stamp text, milliseconds ticks and sleeping.
// Time and ticks go through one injectable clock so tests can fix them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>

#include "WinTypes.h"

// Compares two zero-terminated byte strings; only 'A'..'Z' and 'a'..'z' are folded, every
// other byte (above 127 included) compares exactly. Result <0, 0, >0 like strcmp.
int _strcmpi(const char* a, const char* b);

// Decimal (or other radix 2..36) text of value into buf, which holds at least size bytes.
char* _itoa(int value, char* buf, int radix, std::size_t size = 34);

// The time-stamp text of a calendar time: "Www Mmm dd hh:mm:ss yyyy\n", local time, the day
// zero-padded. Writes 26 bytes at most (24 characters, LF and the zero) into out.
constexpr std::size_t kTimeStampSize = 26;
void FormatTimeStamp(std::time_t t, char (&out)[kTimeStampSize]);

// The clock behind time(), GetTickCount() and Sleep().
struct PlatformClock {
    std::function<std::time_t()> now;     // calendar time, seconds
    std::function<DWORD()> ticks;         // milliseconds since an arbitrary start
    std::function<void(DWORD ms)> sleep;  // blocks the calling thread
};
// Installs a clock; members left empty keep the real service. Returns the previous clock.
PlatformClock SetPlatformClock(PlatformClock clock);

std::time_t PlatformTime();
DWORD GetTickCount();
void Sleep(DWORD ms);

// Ends the process at once with the given status, after flushing standard streams; no
// destructors run.
[[noreturn]] void ExitProcess(UINT status);
