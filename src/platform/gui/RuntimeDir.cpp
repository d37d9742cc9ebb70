#include "RuntimeDir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The one directory this run may remove, empty when there is none; kept for exit() too.
std::string& Made() {
    static std::string path;
    return path;
}

void RemoveIfMade() {
    std::string& path = Made();
    if (path.empty()) {
        return;
    }
    struct stat info {};
    // Ours only if still a directory of this user: rmdir fails on one with anything in it.
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid()) {
        (void)rmdir(path.c_str());  // not empty: another program's, and it stays
    }
    path.clear();
}

}  // namespace

std::string CToolkitRuntimeDir::FallbackPath() {
    // As the toolkit has it: TMPDIR (without a trailing slash) or /tmp, "/runtime-", the
    // user's name.
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    std::string user;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr) {
        user = found->pw_name;
    }
    return dir + "/runtime-" + user;
}

CToolkitRuntimeDir::CToolkitRuntimeDir() {
    const std::string path = FallbackPath();
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
        Made() = path;
        static bool registered = false;
        if (!registered) {
            registered = true;
            (void)std::atexit(RemoveIfMade);  // a fatal start-up status ends with exit()
        }
    }
}

CToolkitRuntimeDir::~CToolkitRuntimeDir() {
    RemoveIfMade();
}
