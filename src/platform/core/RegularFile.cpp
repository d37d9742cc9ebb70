/*
 * One helper reads for both entry points, which differ in the open flags and in what a read error
 * means. The type is checked on the open descriptor instead of the path, so the file checked is
 * the file read, even if the name is replaced meanwhile.
 */
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

FileReadResult ReadWith(const char* path, int extraFlags, bool strict, char* buffer,
                        std::size_t max, std::size_t* pGot) {
    *pGot = 0;
    // Non-blocking, so that a FIFO does not wait here for a writer; what it is decides next.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | extraFlags);
    if (fd < 0) {
        return FileReadResult::kCannotOpen;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        (void)::close(fd);  // read nothing: nothing to lose
        return FileReadResult::kNotRegular;
    }
    bool failed = false;
    // A read may deliver less than asked, so reading goes on until max bytes or the end of the
    // file; with max 0 the result is kRead with no bytes.
    while (*pGot < max) {
        ssize_t n = ::read(fd, buffer + *pGot, max - *pGot);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        failed = n < 0;
        if (n <= 0) {
            break;
        }
        *pGot += static_cast<std::size_t>(n);
    }
    (void)::close(fd);
    if (failed && strict) {
        *pGot = 0;
        return FileReadResult::kCannotOpen;
    }
    return FileReadResult::kRead;
}

}  // namespace

FileReadResult ReadRegularFile(const char* path, char* buffer, std::size_t max, std::size_t* pGot) {
    return ReadWith(path, 0, false, buffer, max, pGot);
}

FileReadResult ReadRegularFileNoFollow(const char* path, char* buffer, std::size_t max,
                                       std::size_t* pGot) {
    return ReadWith(path, O_NOFOLLOW, true, buffer, max, pGot);
}
