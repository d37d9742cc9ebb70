/*
 * Reads entry names whose 32-byte field may lack a terminator.
 */
#include "FingerEntry.h"

#include <cstring>

std::size_t EntryNameLength(const FingerEntry& entry) {
    return strnlen(entry.szName, kEntryNameSize);
}

void CopyEntryName(const FingerEntry& entry, char (&szOut)[kEntryNameSize + 1]) {
    std::size_t n = EntryNameLength(entry);
    std::memcpy(szOut, entry.szName, n);
    // n is at most 32, the last index of szOut.
    szOut[n] = '\0';
}
