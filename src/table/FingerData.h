// The message table built from Finger.dat: twelve entries in file order, the status of the
// last load and the number of sections met. Written only by CFingerTable during start-up,
// read by the reply code for every query; never changed while the server runs.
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

extern FingerEntry g_fingerTable[kTableEntries];
extern int g_nTableStatus;
// Every '[' of the content counts, so this may exceed kTableEntries.
extern int g_nSectionCount;
extern const char g_szStatusText[kStatusCount][kStatusTextSize];

// Index of the first entry whose name equals key with ASCII letters folded, or -1.
// Unused (empty) entries never match.
int FindFingerEntry(const char* key);
