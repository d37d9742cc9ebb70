/*
 * Supplies small text helpers and the time services, which consult one replaceable clock.
 * PlatformTime, GetTickCount and Sleep each test their own member of it and fall back to the real
 * service when that member is empty, so a test may replace just one. FormatTimeStamp takes its
 * time as an argument and never asks the clock.
 */
#include "RunTime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace {

// Built on first use, so it also works when called during the static initialization of another
// file.
PlatformClock& Clock() {
    static PlatformClock clock;
    return clock;
}

// Unlike tolower, this does not depend on the locale.
int FoldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

}  // namespace

int _strcmpi(const char* a, const char* b) {
    const auto* pa = reinterpret_cast<const unsigned char*>(a);
    const auto* pb = reinterpret_cast<const unsigned char*>(b);
    for (;; ++pa, ++pb) {
        int ca = FoldAscii(*pa);
        int cb = FoldAscii(*pb);
        // Equal zeros end both strings; a string that ends earlier already differs here, and its 0
        // sorts first.
        if (ca != cb || ca == 0) {
            return ca - cb;
        }
    }
}

char* _itoa(int value, char* buf, int radix, std::size_t size) {
    if (buf == nullptr || size == 0) {
        return buf;
    }
    if (radix < 2 || radix > 36) {
        radix = 10;
    }
    // Radix 2 is the longest case: 32 digits for a 32-bit value.
    char tmp[34];
    std::size_t n = 0;
    // Only decimal gets a sign; other radices show the unsigned bit pattern, so -1 in radix 16
    // gives "ffffffff".
    bool negative = radix == 10 && value < 0;
    // Work in unsigned so that INT_MIN has a magnitude.
    unsigned int u =
        negative ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    do {
        unsigned int digit = u % static_cast<unsigned int>(radix);
        tmp[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        u /= static_cast<unsigned int>(radix);
    } while (u != 0 && n < sizeof tmp);
    std::size_t out = 0;
    if (negative && out + 1 < size) {
        buf[out++] = '-';
    }
    // The digits were produced lowest first and are copied in reverse. A short buffer keeps the
    // leading ones: 1234 with size 3 becomes "12".
    while (n > 0 && out + 1 < size) {
        buf[out++] = tmp[--n];
    }
    buf[out] = '\0';
    return buf;
}

void FormatTimeStamp(std::time_t t, char (&out)[kTimeStampSize]) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // A time that cannot be converted is shown as Thu Jan 01 00:00:00 1970.
    if (localtime_r(&t, &tm) == nullptr) {
        tm = std::tm{};
        tm.tm_mday = 1;
        tm.tm_year = 70;
        tm.tm_wday = 4;
    }
    // Four digits of year: the stamp has a fixed width of 24 characters.
    int year = (tm.tm_year + 1900) % 10000;
    if (year < 0) {
        year = 0;
    }
    // Every field is held to its width, so the stamp is exactly 24 characters and a LF.
    char text[64];
    std::snprintf(text, sizeof text, "%.3s %.3s %02u %02u:%02u:%02u %04u\n",
                  kDays[(tm.tm_wday % 7 + 7) % 7], kMonths[(tm.tm_mon % 12 + 12) % 12],
                  static_cast<unsigned>(tm.tm_mday) % 100u,
                  static_cast<unsigned>(tm.tm_hour) % 100u, static_cast<unsigned>(tm.tm_min) % 100u,
                  static_cast<unsigned>(tm.tm_sec) % 100u, static_cast<unsigned>(year));
    std::snprintf(out, sizeof out, "%.25s", text);
}

PlatformClock SetPlatformClock(PlatformClock clock) {
    // The old clock is handed back so that the caller can reinstall it later.
    return std::exchange(Clock(), std::move(clock));
}

std::time_t PlatformTime() {
    if (Clock().now) {
        return Clock().now();
    }
    return std::time(nullptr);
}

DWORD GetTickCount() {
    if (Clock().ticks) {
        return Clock().ticks();
    }
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void Sleep(DWORD ms) {
    if (Clock().sleep) {
        Clock().sleep(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ExitProcess(UINT status) {
    (void)std::fflush(nullptr);  // nothing more can be done about a failed flush
    // _Exit flushes no streams itself, hence the fflush before it.
    std::_Exit(static_cast<int>(status));
}
