// The time of the service's time-stamped lines: the time last taken, and its text.
#pragma once

#include <ctime>

#include "RunTime.h"

class CServiceClock {
  public:
    // The current time taken into m_timeNow, and its time stamp into stamp.
    void TakeTime(char (&stamp)[kTimeStampSize]);

    std::time_t m_timeNow = 0;  // the time last taken for a time-stamped line
};
