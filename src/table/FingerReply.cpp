#include "FingerReply.h"

#include <cstdio>
#include <cstring>

#include "FingerData.h"
#include "FingerTable.h"

namespace {

constexpr std::size_t kMaxNameLength = kNameSize - 1;

// Finger clients may send "/W" (verbose) first; only the query's first character is
// looked at, and a 'W' is dropped only right after a skipped one.
const char* SkipLeading(const char* p) {
    if (*p == '\r' || *p == '\n' || *p == ' ' || *p == '/') {
        ++p;
        if (*p == 'W') {
            ++p;
        }
    }
    return p;
}

const char* SkipIf(const char* p, char c) {
    return *p == c ? p + 1 : p;
}

// Collects the name characters chosen by Step(p): it returns the next character to take,
// or null when the name is complete; p is advanced past skipped bytes.
template <typename Step>
int Collect(const char* pszQuery, char (&szName)[kNameSize], Step step) {
    szName[0] = '\0';
    if (pszQuery == nullptr) {
        return NAME_OK;
    }
    const char* p = SkipLeading(pszQuery);
    std::size_t n = 0;
    for (; n < kNameSize; ++n) {
        if (!step(p)) {
            szName[n] = '\0';
            return NAME_OK;
        }
        if (n < kMaxNameLength) {
            szName[n] = *p;
        }
        ++p;
    }
    szName[0] = '\0';
    return NAME_OVER_LONG;
}

}  // namespace

int ExtractNameWithAt(const char* pszQuery, char (&szName)[kNameSize]) {
    return Collect(pszQuery, szName, [](const char*& p) {
        if (*p == ' ') {
            p = SkipIf(p + 1, ' ');
            p = SkipIf(SkipIf(SkipIf(SkipIf(p, '\r'), '\n'), '\r'), '\n');
        }
        // Only '@' ends the name; the zero is checked too so a query without any '@' stops
        // at its end rather than reading past it.
        return *p != '@' && *p != '\0';
    });
}

int ExtractNamePlain(const char* pszQuery, char (&szName)[kNameSize]) {
    return Collect(pszQuery, szName, [](const char*& p) {
        if (*p == ' ') {
            p = SkipIf(p + 1, ' ');
        }
        return *p != '\r' && *p != '\n' && *p != ' ' && *p != '\0';
    });
}

bool MakeSectionKey(const char* pszName, char (&szKey)[kKeySize]) {
    szKey[0] = '\0';
    const std::size_t nLength = pszName == nullptr ? 0 : strnlen(pszName, kNameSize);
    if (nLength > kMaxNameLength) {
        return false;
    }
    if (nLength == 0) {
        // No name: a key that can match only a "[@" at the very end of Finger.dat, so the
        // first entry is what gets sent.
        std::memcpy(szKey, "[@", 3);
        return true;
    }
    szKey[0] = '[';
    std::memcpy(szKey + 1, pszName, nLength);
    szKey[nLength + 1] = ']';
    szKey[nLength + 2] = '\0';
    return true;
}

int FindQueryEntry(const CFingerTable& table, const char* pszQuery, char (&szName)[kNameSize]) {
    if (pszQuery == nullptr) {
        pszQuery = "";
    }
    int nResult = std::strchr(pszQuery, '@') != nullptr ? ExtractNameWithAt(pszQuery, szName)
                                                        : ExtractNamePlain(pszQuery, szName);
    char szKey[kKeySize];
    int nIndex = -1;
    if (nResult == NAME_OK && MakeSectionKey(szName, szKey)) {
        nIndex = table.Find(szKey);
    }
    return nIndex;
}

int BuildFingerReply(const CFingerTable& table, const char* pszQuery, char (&szReply)[kReplySize]) {
    char szName[kNameSize];
    const int nIndex = FindQueryEntry(table, pszQuery, szName);
    // Unknown, empty and over-long names all get the file's first section.
    const char* pszText = table.Entry(nIndex >= 0 ? nIndex : 0).szText;

    std::memset(szReply, 0, sizeof szReply);
    // The precision keeps the read inside the text field even if it lost its terminator;
    // 2015 text bytes and the four closing bytes always fit.
    static_assert(kMaxTextLength == 2015 && kMaxTextLength + 4 <= kReplySize);
    (void)std::snprintf(szReply, sizeof szReply, "%.2015s\r\n\x12", pszText);  // fits
    return static_cast<int>(std::strlen(szReply)) + 1;
}
