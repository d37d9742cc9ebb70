// The sample Finger.dat (samples/Finger.dat), built into the program.
#pragma once

#include <cstddef>

const char* SampleFingerFileBytes();
std::size_t SampleFingerFileSize();
