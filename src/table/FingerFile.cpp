#include "FingerFile.h"

#include <cstring>
#include <fstream>

bool ReadFingerFile(char (&szFileText)[kFileTextSize]) {
    return ReadFingerFile("Finger.dat", szFileText);
}

bool ReadFingerFile(const char* pszPath, char (&szFileText)[kFileTextSize]) {
    // The caller hands over a zeroed buffer; zeroing it again costs nothing and keeps the
    // "zero after the content" promise even when it did not.
    std::memset(szFileText, 0, sizeof szFileText);
    if (pszPath == nullptr) {
        return false;
    }
    std::ifstream file(pszPath, std::ios::in | std::ios::binary);
    if (!file) {
        return false;
    }
    // A short read (end of file, or an error such as a directory) keeps the bytes that
    // came; everything after them is still zero, which terminates the content.
    file.read(szFileText, static_cast<std::streamsize>(kMaxFileBytes));
    file.close();
    return szFileText[0] != '\0';
}
