#include "FingerFile.h"

#include <cstdio>
#include <cstring>

#include "RegularFile.h"

FingerFileRead ReadFingerFile(char (&szFileText)[kFileTextSize]) {
    return ReadFingerFile("Finger.dat", szFileText);
}

FingerFileRead ReadFingerFile(const char* pszPath, char (&szFileText)[kFileTextSize]) {
    // The caller hands over a zeroed buffer; zeroing it again costs nothing and keeps the
    // "zero after the content" promise even when it did not.
    std::memset(szFileText, 0, sizeof szFileText);
    FingerFileRead read;
    if (pszPath == nullptr) {
        return read;
    }
    // A short read (end of file, or an error) keeps the bytes that came; everything after
    // them is still zero, which terminates the content.
    std::size_t got = 0;
    switch (ReadRegularFile(pszPath, szFileText, kMaxFileBytes, &got)) {
        case FileReadResult::kRead:
            read.bRead = szFileText[0] != '\0';
            break;
        case FileReadResult::kNotRegular: {
            // A FIFO would hold start-up until some writer came, a device could hand out
            // bytes for ever: such a file is one that cannot be read, and the user is told
            // why before being told that.
            char text[160];
            std::snprintf(text, sizeof text,
                          "Error: %.40s is not a regular file (a FIFO, device or directory) and "
                          "is not read.",
                          pszPath);
            read.warnings.push_back({text, MB_ICONSTOP});
            break;
        }
        case FileReadResult::kCannotOpen:
            break;
    }
    return read;
}
