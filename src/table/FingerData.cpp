/*
 * Maps load status codes to fixed texts, with a range check before indexing.
 */
#include "FingerData.h"

static_assert(sizeof(int) == 4, "status and count are 32-bit values");

// The position is the code: TS_BRACKET_ERROR is 5, so its text must stay sixth.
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

const char* StatusText(int nStatus) {
    return g_szStatusText[(nStatus >= 0 && nStatus < kStatusCount) ? nStatus : TS_INDEX_ERROR];
}
