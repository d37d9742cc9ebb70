#include "NamedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// What a change to the file would change: a write moves the size or the times, a rename over
// it or a new link moves the rest.
bool SameState(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_nlink == b.st_nlink &&
           a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The file's first bytes, up to max, from its start; false on a read error.
bool ReadFromStart(int fd, char* buffer, std::size_t max, std::size_t* pGot) {
    std::size_t got = 0;
    while (got < max) {
        const ssize_t n = ::pread(fd, buffer + got, max - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    *pGot = got;
    return true;
}

// Whether the file still begins with the got bytes of buffer. Where the file system's clock
// is coarse, two writes within one of its ticks leave the times as they were: a second read
// that agrees with the first shows that no write was under way while the first was made.
bool StillReads(int fd, const char* buffer, std::size_t got) {
    char piece[512];
    std::size_t done = 0;
    while (done < got) {
        const std::size_t want = std::min(sizeof piece, got - done);
        const ssize_t n = ::pread(fd, piece, want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || std::memcmp(piece, buffer + done, static_cast<std::size_t>(n)) != 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

NamedFileResult ReadOpenFile(int fd, long owner, char* buffer, std::size_t max, std::size_t* pGot) {
    struct stat before {};
    if (::fstat(fd, &before) != 0) {
        return NamedFileResult::kCannotOpen;
    }
    if (!S_ISREG(before.st_mode)) {
        return NamedFileResult::kNotRegular;
    }
    // A second name for a file reaches it as a symbolic link would, without the link: a
    // file put there under that name by whoever could link it, read with the server's rights.
    if (before.st_nlink != 1) {
        return NamedFileResult::kLinked;
    }
    if (owner != kAnyOwner && before.st_uid != static_cast<uid_t>(owner) && before.st_uid != 0) {
        return NamedFileResult::kNotOwned;
    }
    std::size_t got = 0;
    if (!ReadFromStart(fd, buffer, max, &got)) {
        return NamedFileResult::kCannotOpen;  // half a file is never taken for the file
    }
    struct stat after {};
    if (::fstat(fd, &after) != 0 || !SameState(before, after) || !StillReads(fd, buffer, got)) {
        return NamedFileResult::kChanged;
    }
    *pGot = got;
    return NamedFileResult::kRead;
}

}  // namespace

NamedFileResult ReadNamedFileAt(int hDir, const char* pszName, long owner, char* buffer,
                                std::size_t max, std::size_t* pGot) {
    *pGot = 0;
    // Not following a link, and non-blocking, so that a FIFO does not wait here for a writer
    // (what the file is decides next); never a terminal of ours.
    const int fd =
        ::openat(hDir, pszName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ELOOP ? NamedFileResult::kNotRegular : NamedFileResult::kCannotOpen;
    }
    const NamedFileResult result = ReadOpenFile(fd, owner, buffer, max, pGot);
    (void)::close(fd);  // read only: nothing is lost by a failed close
    return result;
}

NamedFileResult ReadNamedFile(const char* pszDir, const char* pszName, long owner, char* buffer,
                              std::size_t max, std::size_t* pGot) {
    *pGot = 0;
    const int hDir = ::open(pszDir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (hDir < 0) {
        return NamedFileResult::kCannotOpen;
    }
    const NamedFileResult result = ReadNamedFileAt(hDir, pszName, owner, buffer, max, pGot);
    (void)::close(hDir);
    return result;
}
