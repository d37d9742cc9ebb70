#include "Directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

int CheckDirectory(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) {
        return errno;
    }
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int CountRegularFiles(const char* dir, bool (*accept)(const char* name), int* pCount) {
    *pCount = 0;
    DIR* d = ::opendir(dir);
    if (d == nullptr) {
        return errno;
    }
    int count = 0;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(d);
        if (entry == nullptr) {
            error = errno;  // 0 at the end of the directory
            break;
        }
        if (!accept(entry->d_name)) {
            continue;
        }
        // d_type is not filled in on every file system: the entry itself is asked.
        struct stat st {};
        if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_nlink == 1) {
            ++count;
        }
    }
    (void)::closedir(d);  // read only: nothing is lost by a failed close
    if (error == 0) {
        *pCount = count;
    }
    return error;
}
