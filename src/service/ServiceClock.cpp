/*
 * Reads the time once, so m_timeNow and the stamp agree.
 */
#include "ServiceClock.h"

void CServiceClock::TakeTime(char (&stamp)[kTimeStampSize]) {
    m_timeNow = PlatformTime();
    FormatTimeStamp(m_timeNow, stamp);
}
