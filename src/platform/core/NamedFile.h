// Reading a small file whose name a client chose (a plan), in a directory someone else
// writes: only a regular file with one name is read, never through a link, never waited on,
// at most a given number of bytes, and never as a mixture of what it held before and after a
// change made while it was read.
#pragma once

#include <cstddef>

enum class NamedFileResult {
    kRead,        // the file's first bytes, up to the limit, are in the buffer
    kCannotOpen,  // missing, not permitted, a read error: nothing read
    kNotRegular,  // a symbolic link, FIFO, device, directory or socket: not read
    kLinked,      // a regular file with more than one name (a hard link): not read
    kNotOwned,    // owned by neither the owner asked for nor root: not read
    kChanged,     // changed while it was read: what was read is not used
};

// The owner a file must have; kAnyOwner for a directory whose entries have many.
constexpr long kAnyOwner = -1;

// Reads at most max bytes of the file pszName in the directory open as hDir (a descriptor,
// O_PATH will do) into buffer; *pGot tells how many (0 unless kRead). pszName is one name
// within the directory: the caller keeps '/' out of it. With an owner (a uid) the file must
// belong to it or to root.
NamedFileResult ReadNamedFileAt(int hDir, const char* pszName, long owner, char* buffer,
                                std::size_t max, std::size_t* pGot);

// As ReadNamedFileAt, for a file of the directory pszDir; the path of the directory itself is
// followed as given.
NamedFileResult ReadNamedFile(const char* pszDir, const char* pszName, long owner, char* buffer,
                              std::size_t max, std::size_t* pGot);
