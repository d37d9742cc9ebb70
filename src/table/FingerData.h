// What every message table has: the number of entries, the load status codes and their
// texts. The table itself is a value of its own (CFingerTable, FingerTable.h), one for each
// Finger.dat loaded.
#pragma once

#include <cstddef>

#include "FingerEntry.h"

constexpr int kTableEntries = 12;  // 11 users and the default

// Load status codes, each indexing its text in g_szStatusText.
constexpr int TS_NO_ERRORS = 0;
constexpr int TS_INDEX_ERROR = 1;  // never produced by the load
constexpr int TS_MSG_TOO_BIG = 2;  // never produced: over-long texts are cut while parsing
constexpr int TS_TOO_MANY_NAMES = 3;
constexpr int TS_FILE_TOO_BIG = 4;
constexpr int TS_BRACKET_ERROR = 5;
constexpr int TS_NO_DEFAULT = 6;
constexpr int TS_NAME_TOO_LONG = 7;

constexpr int kStatusCount = 8;
constexpr std::size_t kStatusTextSize = 70;

extern const char g_szStatusText[kStatusCount][kStatusTextSize];

// The text of a status code; INDEX ERROR's for a code that has none.
const char* StatusText(int nStatus);

// A table of this status is not served at all: too many names, or a file too big.
constexpr bool IsFatalStatus(int nStatus) {
    return nStatus == TS_TOO_MANY_NAMES || nStatus == TS_FILE_TOO_BIG;
}
