/*
 * Looks up a process through its entries under /proc and an account through the account database.
 * Nothing is kept between calls and failure shows only in the result, as an empty string or -1.
 * Results can therefore be chained: AccountName turns the -1 of a failed ProcessUid into an empty
 * name.
 */
#include "ProcessInfo.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::string ProcFile(long pid, const char* name) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/%s", pid, name);
    return path;
}

}  // namespace

std::string ProgramFile() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminator and cuts silently, so a completely filled buffer counts as
    // unknown.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

long ProcessUid(long pid) {
    std::ifstream status(ProcFile(pid, "status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 4, "Uid:") == 0) {
            // The line lists the real uid first; extraction skips the tab before it.
            std::istringstream fields(line.substr(4));
            long uid = -1;
            return fields >> uid ? uid : -1;
        }
    }
    return -1;
}

std::string ProcessName(long pid) {
    std::ifstream comm(ProcFile(pid, "comm"));
    std::string name;
    if (!std::getline(comm, name)) {
        return {};
    }
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';  // it is the program's own choice (prctl), shown in a box
        }
    }
    return name;
}

std::string AccountName(long uid) {
    if (uid < 0) {
        return {};
    }
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // An account that does not exist can return 0 and leave found null.
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof buffer, &found) != 0 ||
        found == nullptr || found->pw_name == nullptr) {
        return {};
    }
    return found->pw_name;
}
