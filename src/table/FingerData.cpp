#include "FingerData.h"

#include "RunTime.h"

static_assert(sizeof(int) == 4, "status and count are 32-bit values");

FingerEntry g_fingerTable[kTableEntries] = {};
int g_nTableStatus = 0;
int g_nSectionCount = 0;

const char g_szStatusText[kStatusCount][kStatusTextSize] = {
    "NO ERRORS",
    "INDEX ERROR",
    "A Users Finger Msg is too Big",
    "OVER MAX ERROR(TOO MANY NAMES IN DATA FILE)",
    "FINGER FILE TOO BIG",
    "BRACKET ERROR( Odd # of: [ ]  )",
    "***ERROR NO [default] NAME IN FILE",
    "***ERROR an NT Username is too long(20max)",
};

int FindFingerEntry(const char* key) {
    if (key == nullptr) {
        return -1;
    }
    for (int i = 0; i < kTableEntries; ++i) {
        // A stored name always starts with '['; an empty one is an unused entry, which no
        // key, not even an empty one, should find.
        if (EntryNameLength(g_fingerTable[i]) == 0) {
            continue;
        }
        // A full 32-byte name runs straight into its text; compare a terminated copy so
        // the name ends where its field does.
        char szName[kEntryNameSize + 1];
        CopyEntryName(g_fingerTable[i], szName);
        if (_strcmpi(szName, key) == 0) {
            return i;
        }
    }
    return -1;
}
