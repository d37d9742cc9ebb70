#include "FingerTable.h"

#include <cstdio>
#include <cstring>

#include "MessageBox.h"
#include "RunTime.h"

namespace {

constexpr std::size_t kMaxContentLength = 24576;
constexpr std::size_t kMaxNameLength = 22;  // 20 characters between the brackets

// Large enough for either box text with a full 32-byte name.
constexpr std::size_t kBoxTextSize = 256;

std::size_t ContentLength(const char (&szContent)[kFileTextSize]) {
    return strnlen(szContent, kFileTextSize);
}

}  // namespace

CFingerTable::CFingerTable(const char (&szContent)[kFileTextSize]) : m_pContent(szContent) {
    Reset();
    ParseAll(szContent, 0);
    g_nTableStatus = Validate(szContent);
}

void CFingerTable::Reset() {
    g_nTableStatus = TS_NO_ERRORS;
    g_nSectionCount = 0;
    m_nIndex = 0;
    std::memset(g_fingerTable, 0, sizeof g_fingerTable);
}

void CFingerTable::ParseAll(const char (&szContent)[kFileTextSize], int nFirstIndex) {
    m_pContent = szContent;
    m_nIndex = nFirstIndex;
    const std::size_t nLength = ContentLength(szContent);
    for (std::size_t i = 0; i < nLength; ++i) {
        if (szContent[i] != '[') {
            continue;
        }
        if (m_nIndex < kTableEntries) {
            ParseSection(&szContent[i], m_nIndex);
        }
        ++m_nIndex;
    }
    g_nSectionCount = m_nIndex;
}

char CFingerTable::ByteAt(std::size_t pos) const {
    return pos < kFileTextSize ? m_pContent[pos] : '\0';
}

void CFingerTable::ParseSection(const char* pBracket, int nIndex) {
    if (m_pContent == nullptr || pBracket < m_pContent || pBracket >= m_pContent + kFileTextSize ||
        nIndex < 0 || nIndex >= kTableEntries) {
        return;
    }
    FingerEntry& entry = g_fingerTable[nIndex];
    std::size_t pos = static_cast<std::size_t>(pBracket - m_pContent);

    // The name: through the first ']' or 32 bytes, whichever comes first. A zero byte does
    // not end it, so a name may reach past the content's end.
    for (std::size_t n = 0; n < kEntryNameSize;) {
        char c = ByteAt(pos++);
        entry.szName[n++] = c;
        if (c == ']') {
            break;
        }
    }

    // The text: up to the next '[' or zero, at most 2015 bytes.
    std::size_t nText = 0;
    for (; nText < kMaxTextLength; ++nText) {
        char c = ByteAt(pos + nText);
        if (c == '[' || c == '\0') {
            break;
        }
        entry.szText[nText] = c;
    }
    entry.szText[nText] = '\0';
    // Whether more followed is not looked at: a text of exactly 2015 bytes warns as well.
    if (nText == kMaxTextLength) {
        WarnTextCut(entry);
    }
}

void CFingerTable::WarnTextCut(const FingerEntry& entry) const {
    char szBox[kBoxTextSize];
    (void)std::snprintf(szBox, sizeof szBox,
                        "*FINGER-MSG Warning: USER: %.32s  Finger Msg size is too big! Make it "
                        "shorter.\n\rMax USER finger msg allowed is: %d bytes for Each user. "
                        "Msg will be truncated",
                        entry.szName, static_cast<int>(kEntryTextSize));
    (void)AfxMessageBox(szBox, MB_ICONEXCLAMATION, 0);  // only OK: nothing to decide
}

int CFingerTable::Validate(const char (&szContent)[kFileTextSize]) {
    const std::size_t nLength = ContentLength(szContent);
    if (nLength > kMaxContentLength) {
        return TS_FILE_TOO_BIG;
    }

    std::size_t nBrackets = 0;
    for (std::size_t i = 0; i < nLength; ++i) {
        if (szContent[i] == '[' || szContent[i] == ']') {
            ++nBrackets;
        }
    }
    if (nBrackets % 2 != 0) {
        return TS_BRACKET_ERROR;
    }
    if (nBrackets / 2 > static_cast<std::size_t>(kTableEntries)) {
        return TS_TOO_MANY_NAMES;
    }

    bool bHasDefault = false;
    for (const FingerEntry& entry : g_fingerTable) {
        char szName[kEntryNameSize + 1];
        CopyEntryName(entry, szName);
        if (_strcmpi(szName, "[default]") == 0) {
            bHasDefault = true;
        }
    }
    if (!bHasDefault) {
        return TS_NO_DEFAULT;
    }

    // Every over-long name gets its own box before the status is returned.
    bool bNameTooLong = false;
    for (const FingerEntry& entry : g_fingerTable) {
        if (EntryNameLength(entry) <= kMaxNameLength) {
            continue;
        }
        char szBox[kBoxTextSize];
        (void)std::snprintf(szBox, sizeof szBox,
                            "*Error: NT USERNAME: %.32s\n\rName is too long (20 char max name "
                            "size)",
                            entry.szName);
        (void)AfxMessageBox(szBox, MB_ICONSTOP, 0);  // only OK: nothing to decide
        bNameTooLong = true;
    }
    return bNameTooLong ? TS_NAME_TOO_LONG : TS_NO_ERRORS;
}
