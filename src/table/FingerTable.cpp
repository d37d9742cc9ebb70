#include "FingerTable.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "RunTime.h"

namespace {

constexpr std::size_t kMaxContentLength = 24576;
constexpr std::size_t kMaxNameLength = 22;  // 20 characters between the brackets

// Large enough for either warning's text with a full 32-byte name.
constexpr std::size_t kBoxTextSize = 256;

std::size_t ContentLength(const char (&szContent)[kFileTextSize]) {
    return strnlen(szContent, kFileTextSize);
}

}  // namespace

int CFingerTable::Find(const char* key) const {
    if (key == nullptr) {
        return -1;
    }
    for (int i = 0; i < kTableEntries; ++i) {
        // A stored name always starts with '['; an empty one is an unused entry, which no
        // key, not even an empty one, should find.
        if (EntryNameLength(m_entries[i]) == 0) {
            continue;
        }
        // A full 32-byte name runs straight into its text; compare a terminated copy so
        // the name ends where its field does.
        char szName[kEntryNameSize + 1];
        CopyEntryName(m_entries[i], szName);
        if (_strcmpi(szName, key) == 0) {
            return i;
        }
    }
    return -1;
}

CFingerTable CFingerTable::WithoutEntries() const {
    CFingerTable table;
    table.m_nStatus = m_nStatus;
    table.m_nSectionCount = m_nSectionCount;
    return table;
}

// The load of one content into one table: the index of the next section (the '[' met so
// far) and the warnings, kept while it runs.
class CTableLoader {
  public:
    CTableLoader(const char (&szContent)[kFileTextSize], CFingerTable& table,
                 std::vector<LoadWarning>& warnings)
        : m_szContent(szContent), m_table(table), m_warnings(warnings) {}

    // Parse, then validate: the table's entries, section count and status.
    void Load() {
        ParseAll();
        m_table.m_nStatus = Validate();
    }

  private:
    // Stores the sections in file order and sets the section count.
    void ParseAll();
    // The status code of the parsed table (TS_...), with a warning per over-long name.
    int Validate() const;
    // The byte at offset pos of the content buffer, zero at and past its end.
    char ByteAt(std::size_t pos) const { return pos < kFileTextSize ? m_szContent[pos] : '\0'; }
    // Fills entry nIndex from the '[' at offset pos.
    void ParseSection(std::size_t pos, int nIndex);
    void WarnTextCut(const FingerEntry& entry) const;

    const char (&m_szContent)[kFileTextSize];
    CFingerTable& m_table;
    std::vector<LoadWarning>& m_warnings;
    int m_nIndex = 0;
};

void CTableLoader::ParseAll() {
    m_nIndex = 0;
    const std::size_t nLength = ContentLength(m_szContent);
    for (std::size_t i = 0; i < nLength; ++i) {
        if (m_szContent[i] != '[') {
            continue;
        }
        if (m_nIndex < kTableEntries) {
            ParseSection(i, m_nIndex);
        }
        ++m_nIndex;
    }
    m_table.m_nSectionCount = m_nIndex;
}

void CTableLoader::ParseSection(std::size_t pos, int nIndex) {
    FingerEntry& entry = m_table.m_entries[nIndex];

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

void CTableLoader::WarnTextCut(const FingerEntry& entry) const {
    char szBox[kBoxTextSize];
    (void)std::snprintf(szBox, sizeof szBox,
                        "*FINGER-MSG Warning: USER: %.32s  Finger Msg size is too big! Make it "
                        "shorter.\n\rMax USER finger msg allowed is: %d bytes for Each user. "
                        "Msg will be truncated",
                        entry.szName, static_cast<int>(kEntryTextSize));
    m_warnings.push_back({szBox, MB_ICONEXCLAMATION});
}

int CTableLoader::Validate() const {
    const std::size_t nLength = ContentLength(m_szContent);
    if (nLength > kMaxContentLength) {
        return TS_FILE_TOO_BIG;
    }

    std::size_t nBrackets = 0;
    for (std::size_t i = 0; i < nLength; ++i) {
        if (m_szContent[i] == '[' || m_szContent[i] == ']') {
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
    for (const FingerEntry& entry : m_table.m_entries) {
        char szName[kEntryNameSize + 1];
        CopyEntryName(entry, szName);
        if (_strcmpi(szName, "[default]") == 0) {
            bHasDefault = true;
        }
    }
    if (!bHasDefault) {
        return TS_NO_DEFAULT;
    }

    // Every over-long name gets its own warning before the status is known.
    bool bNameTooLong = false;
    for (const FingerEntry& entry : m_table.m_entries) {
        if (EntryNameLength(entry) <= kMaxNameLength) {
            continue;
        }
        char szBox[kBoxTextSize];
        (void)std::snprintf(szBox, sizeof szBox,
                            "*Error: NT USERNAME: %.32s\n\rName is too long (20 char max name "
                            "size)",
                            entry.szName);
        m_warnings.push_back({szBox, MB_ICONSTOP});
        bNameTooLong = true;
    }
    return bNameTooLong ? TS_NAME_TOO_LONG : TS_NO_ERRORS;
}

FingerTableLoad LoadFingerTable(const char (&szContent)[kFileTextSize]) {
    auto table = std::make_shared<CFingerTable>();
    FingerTableLoad load;
    CTableLoader(szContent, *table, load.warnings).Load();
    load.table = std::move(table);
    return load;
}

FingerFileLoad LoadFingerFile(const char* pszPath) {
    // On the heap: the read buffer is as large as the table.
    struct ReadBuffer {
        char sz[kFileTextSize];
    };
    auto buffer = std::make_unique<ReadBuffer>();
    FingerFileRead read = ReadFingerFile(pszPath, buffer->sz);
    FingerTableLoad load = LoadFingerTable(buffer->sz);
    FingerFileLoad result;
    result.bRead = read.bRead;
    result.table = std::move(load.table);
    result.warnings = std::move(read.warnings);
    result.warnings.insert(result.warnings.end(), load.warnings.begin(), load.warnings.end());
    return result;
}
