// Reading Finger.dat into a read buffer, byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "WinTypes.h"

// The read buffer: the content, then at least one zero byte.
constexpr std::size_t kFileTextSize = 24832;
constexpr std::size_t kMaxFileBytes = kFileTextSize - 1;

// A box that reading or loading the file asks to be shown, with its icon (MB_ICON...). The
// reader and the loader show none themselves: whoever asked for the file shows them, in the
// order they came, once the file is read and loaded.
struct LoadWarning {
    std::string text;
    UINT style = MB_ICONSTOP;
    bool operator==(const LoadWarning&) const = default;
};

// What a read gives: whether there was content, and the warnings met.
struct FingerFileRead {
    bool bRead = false;
    std::vector<LoadWarning> warnings;
};

// Reads "Finger.dat" from the current directory. See the path overload.
FingerFileRead ReadFingerFile(char (&szFileText)[kFileTextSize]);

// Reads the file at pszPath in binary: every byte, CR, LF and zero bytes included, is stored
// in file order, at most kMaxFileBytes of them; every byte after those is zero. bRead is true
// when the content (the bytes before the first zero) is not empty; false also when the file
// cannot be opened, in which case the buffer is left all zero. A file that is not a regular
// one (a FIFO, a device, a directory) is not read: a warning says so, and bRead is false.
FingerFileRead ReadFingerFile(const char* pszPath, char (&szFileText)[kFileTextSize]);
