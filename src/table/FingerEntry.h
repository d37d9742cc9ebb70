// One section of Finger.dat as the table keeps it: the bracketed name and the text sent
// for it, both in fixed fields so the table never allocates.
#pragma once

#include <cstddef>

constexpr std::size_t kEntryNameSize = 32;
constexpr std::size_t kEntryTextSize = 2016;
// The longest text kept; the field's last byte is always the terminator.
constexpr std::size_t kMaxTextLength = kEntryTextSize - 1;

struct FingerEntry {
    // Brackets included, zero-padded. A name that fills all 32 bytes has no terminator:
    // read it only through EntryNameLength / CopyEntryName, never as a C string.
    char szName[kEntryNameSize];
    char szText[kEntryTextSize];
};

// Length of the stored name, stopping at 32 bytes when there is no terminator.
std::size_t EntryNameLength(const FingerEntry& entry);

// The stored name as a terminated string (at most 32 characters).
void CopyEntryName(const FingerEntry& entry, char (&szOut)[kEntryNameSize + 1]);
