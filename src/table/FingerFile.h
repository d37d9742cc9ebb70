// Reading Finger.dat into the start-up read buffer, byte for byte.
#pragma once

#include <cstddef>

// The read buffer: the content, then at least one zero byte.
constexpr std::size_t kFileTextSize = 24832;
constexpr std::size_t kMaxFileBytes = kFileTextSize - 1;

// Reads "Finger.dat" from the current directory. See the path overload.
bool ReadFingerFile(char (&szFileText)[kFileTextSize]);

// Reads the file at pszPath in binary: every byte, CR, LF and zero bytes included, is stored
// in file order, at most kMaxFileBytes of them; every byte after those is zero. True when
// the content (the bytes before the first zero) is not empty; false also when the file
// cannot be opened, in which case the buffer is left all zero. A file that is not a regular
// one (a FIFO, a device, a directory) is not read: a box says so, and the result is false.
bool ReadFingerFile(const char* pszPath, char (&szFileText)[kFileTextSize]);
