#include "HomeFiles.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "RegularFile.h"

namespace {

constexpr std::size_t kLoginDefsMax = 64 * 1024;
// getpwnam_r's room for the strings of one entry: far more than any passwd line holds.
constexpr std::size_t kAccountBufferSize = 16 * 1024;
// The highest uid there is; (uid_t)-1 means none.
constexpr unsigned long kMaxUid = 4294967294UL;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// A number as login.defs writes one (decimal, 0x hex or 0 octal, as shadow reads it), the
// whole of text[0, n); false for anything else, a sign or a value no uid can have.
bool ParseUid(const char* text, std::size_t n, unsigned long* pValue) {
    char digits[24];
    if (n == 0 || n >= sizeof digits || text[0] < '0' || text[0] > '9') {
        return false;
    }
    std::memcpy(digits, text, n);
    digits[n] = '\0';
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(digits, &end, 0);
    if (errno != 0 || *end != '\0' || value > kMaxUid) {
        return false;
    }
    *pValue = value;
    return true;
}

// One line of login.defs, [p, end): "NAME value", perhaps quoted; '#' begins a comment. A
// later line of the same name wins, as in shadow's own reading.
void TakeLine(const char* p, const char* end, UidRange* pRange, bool* pMin, bool* pMax) {
    while (p < end && IsBlank(*p)) {
        ++p;
    }
    const char* key = p;
    while (p < end && !IsBlank(*p)) {
        ++p;
    }
    const std::size_t keyLength = static_cast<std::size_t>(p - key);
    while (p < end && IsBlank(*p)) {
        ++p;
    }
    const bool quoted = p < end && *p == '"';
    const char* value = quoted ? p + 1 : p;
    const char* valueEnd = value;
    while (valueEnd < end && (quoted ? *valueEnd != '"' : !IsBlank(*valueEnd))) {
        ++valueEnd;
    }
    unsigned long number = 0;
    if (keyLength == 0 || key[0] == '#' ||
        !ParseUid(value, static_cast<std::size_t>(valueEnd - value), &number)) {
        return;
    }
    if (keyLength == 7 && std::memcmp(key, "UID_MIN", 7) == 0) {
        pRange->nMin = number;
        *pMin = true;
    } else if (keyLength == 7 && std::memcmp(key, "UID_MAX", 7) == 0) {
        pRange->nMax = number;
        *pMax = true;
    }
}

}  // namespace

UidRange ReadUidRange(const char* pszPath) {
    UidRange range;
    const auto buffer = std::make_unique<char[]>(kLoginDefsMax);  // read once, at start-up
    char* text = buffer.get();
    std::size_t got = 0;
    if (ReadRegularFile(pszPath, text, kLoginDefsMax, &got) != FileReadResult::kRead) {
        return range;
    }
    std::size_t usable = got;
    if (got == kLoginDefsMax) {
        // Cut at the bound: the last line may be a piece of one, and is not taken.
        while (usable > 0 && text[usable - 1] != '\n') {
            --usable;
        }
    }
    bool bMin = false;
    bool bMax = false;
    const char* p = text;
    const char* end = text + usable;
    while (p < end) {
        const char* lineEnd =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (lineEnd == nullptr) {
            lineEnd = end;
        }
        TakeLine(p, lineEnd, &range, &bMin, &bMax);
        p = lineEnd + 1;
    }
    if (range.nMin > range.nMax) {
        return UidRange{};  // no account would be served: the file is wrong, not the wish
    }
    range.bFromFile = bMin || bMax;
    return range;
}

CHomeDirectory::~CHomeDirectory() {
    Close();
}

void CHomeDirectory::Close() {
    if (m_hHome >= 0) {
        (void)::close(m_hHome);  // opened for searching only: nothing to lose
        m_hHome = -1;
    }
    m_nUid = -1;
    m_szLogin[0] = '\0';
    m_szFullName[0] = '\0';
}

bool CHomeDirectory::Open(const char* pszName, const UidRange& range) {
    Close();
    struct passwd entry {};
    struct passwd* found = nullptr;
    char strings[kAccountBufferSize];
    if (pszName == nullptr || ::getpwnam_r(pszName, &entry, strings, sizeof strings, &found) != 0 ||
        found == nullptr) {
        return false;  // no such account, or one the database could not give whole
    }
    if (!range.Holds(entry.pw_uid) || entry.pw_dir == nullptr || entry.pw_dir[0] != '/') {
        return false;
    }
    m_hHome = ::open(entry.pw_dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_hHome < 0) {
        return false;
    }
    m_nUid = static_cast<long>(entry.pw_uid);
    (void)std::snprintf(m_szLogin, sizeof m_szLogin, "%s", entry.pw_name);  // a long one is cut
    const char* gecos = entry.pw_gecos == nullptr ? "" : entry.pw_gecos;
    const int nameLength = static_cast<int>(std::strcspn(gecos, ","));
    (void)std::snprintf(m_szFullName, sizeof m_szFullName, "%.*s", nameLength, gecos);
    return true;
}

bool CHomeDirectory::HasEntry(const char* pszName) const {
    if (m_hHome < 0) {
        return true;
    }
    struct stat st {};
    if (::fstatat(m_hHome, pszName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    return errno != ENOENT;
}

NamedFileResult CHomeDirectory::ReadFile(const char* pszName, char* buffer, std::size_t max,
                                         std::size_t* pGot) const {
    *pGot = 0;
    if (m_hHome < 0) {
        return NamedFileResult::kCannotOpen;
    }
    return ReadNamedFileAt(m_hHome, pszName, m_nUid, buffer, max, pGot);
}
