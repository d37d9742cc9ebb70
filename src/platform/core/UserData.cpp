#include "UserData.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    const passwd* account = ::getpwuid(::getuid());
    if (account != nullptr && account->pw_dir != nullptr && account->pw_dir[0] == '/') {
        return account->pw_dir;
    }
    return {};
}

// Every missing directory of path below its first skip bytes (a home directory is the
// account's, never made here), from the top down; one that is there may be a link to a
// directory (the user's own choice of where it lives).
int MakeDirectories(const std::string& path, std::size_t skip) {
    for (std::size_t slash = path.find('/', skip + 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), 0700) != 0) {
            struct stat st {};
            if (errno != EEXIST || ::stat(part.c_str(), &st) != 0) {
                return errno;
            }
            if (!S_ISDIR(st.st_mode)) {
                return ENOTDIR;
            }
        }
        if (slash == std::string::npos) {
            return 0;
        }
    }
}

// A new file only: an entry of that name, whatever it is, is never opened, followed or
// replaced.
int WriteNewFile(const char* file, const char* bytes, std::size_t size) {
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errno == EEXIST ? 0 : errno;
    }
    int error = 0;
    for (std::size_t done = 0; done < size && error == 0;) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            error = errno;
        }
    }
    if (::close(fd) != 0 && error == 0 && errno != EINTR) {
        error = errno;
    }
    if (error != 0) {
        (void)::unlink(file);  // a cut sample would be served as if it were the user's
    }
    return error;
}

}  // namespace

std::string UserDataDirectory(const char* name) {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
        return std::string(data) + "/" + name;
    }
    const std::string home = HomeDirectory();
    if (home.empty()) {
        return {};
    }
    return home + (home.back() == '/' ? "" : "/") + ".local/share/" + name;
}

int EnterUserDataDirectory(const std::string& dir, const char* file, const char* bytes,
                           std::size_t size, const char** pStep) {
    *pStep = "make";
    const std::string home = HomeDirectory();
    std::size_t skip = 0;
    if (!home.empty() && dir.compare(0, home.size() + 1, home + "/") == 0) {
        struct stat st {};
        if (::stat(home.c_str(), &st) != 0) {
            return errno;
        }
        skip = home.size();
    }
    int error = MakeDirectories(dir, skip);
    if (error != 0) {
        return error;
    }
    *pStep = "enter";
    if (::chdir(dir.c_str()) != 0) {
        return errno;
    }
    *pStep = "write";
    return WriteNewFile(file, bytes, size);
}
