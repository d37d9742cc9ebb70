// Local accounts and the few files of their home directories that a finger server shows to
// anyone (--home-plans): an account found by name in the system's account database, its
// home directory held open by a descriptor, and its files read relative to it.
//
// CHomeDirectory holds one account's home for the length of one query: Open looks the name
// up and opens the directory, then its files are asked for by name. The path of the home is
// followed as the account database gives it (a home that is a link to elsewhere is that
// elsewhere); inside it no link is followed and nothing is waited on. Every read is bounded.
// Plain calls on the caller's thread; nothing is shared between objects.
#pragma once

#include <cstddef>

#include "NamedFile.h"

// Where the range of ordinary accounts' uids is set.
constexpr const char* kLoginDefsPath = "/etc/login.defs";

// The uids of ordinary accounts, as useradd gives them out; system accounts lie below.
struct UidRange {
    static constexpr unsigned long kDefaultMin = 1000;
    static constexpr unsigned long kDefaultMax = 60000;
    unsigned long nMin = kDefaultMin;
    unsigned long nMax = kDefaultMax;
    // Whether the file set them (one of them, at least).
    bool bFromFile = false;

    bool Holds(unsigned long uid) const { return uid >= nMin && uid <= nMax; }
};

// UID_MIN and UID_MAX of the login.defs file at pszPath, each the default when the file does
// not set it (no such line, no number, no file); both the defaults when what it sets makes an
// empty range. At most the file's first 64 KiB are read.
UidRange ReadUidRange(const char* pszPath);

// The account's login name and the GECOS full name, with their terminators.
constexpr std::size_t kLoginSize = 33;
constexpr std::size_t kFullNameSize = 512;

class CHomeDirectory {
  public:
    CHomeDirectory() = default;
    ~CHomeDirectory();
    CHomeDirectory(const CHomeDirectory&) = delete;
    CHomeDirectory& operator=(const CHomeDirectory&) = delete;

    // Looks the account pszName up (the name exactly as given) and opens its home directory
    // for searching only (its x bit is all it needs). False when there is no such account,
    // its uid is outside range, its home is not an absolute path or cannot be opened.
    bool Open(const char* pszName, const UidRange& range);

    // Whether anything of that name is in the home directory (a link or a file of any kind,
    // whoever owns it); true also when that cannot be told.
    bool HasEntry(const char* pszName) const;

    // Reads the file pszName of the home directory as ReadNamedFileAt does, the account (or
    // root) its owner.
    NamedFileResult ReadFile(const char* pszName, char* buffer, std::size_t max,
                             std::size_t* pGot) const;

    // The account's name, and its GECOS field up to the first comma (the full name; empty
    // when there is none), cut to fit kFullNameSize. Empty before a successful Open.
    const char* Login() const { return m_szLogin; }
    const char* FullName() const { return m_szFullName; }

  private:
    void Close();

    int m_hHome = -1;
    long m_nUid = -1;
    char m_szLogin[kLoginSize] = {};
    char m_szFullName[kFullNameSize] = {};
};
