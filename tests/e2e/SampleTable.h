// The Finger.dat that most end-to-end cases serve, and the replies it gives.
#pragma once

#include <string>

#include "ServerProcess.h"

inline const std::string kFingerDat =
    "[default]\r\nNobody here.\r\n"
    "[joe]\r\nOut today.\r\n"
    "[ann]\r\nIn the lab.\r\n";

inline const std::string kJoe = FingerReply("\r\nOut today.\r\n");
inline const std::string kAnn = FingerReply("\r\nIn the lab.\r\n");
