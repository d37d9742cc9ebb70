// The version query and the program file's path.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "System.h"

namespace {

// The leading number of text, moving text past it and one following '.'.
DWORD TakeNumber(const char*& text) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (end == text) {
        return 0;
    }
    text = *end == '.' ? end + 1 : end;
    return static_cast<DWORD>(value);
}

}  // namespace

BOOL GetVersionExA(OSVERSIONINFOA* info) {
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        return FALSE;
    }
    utsname name{};
    if (uname(&name) != 0) {
        return FALSE;
    }
    std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0,
                sizeof(OSVERSIONINFOA) - sizeof(DWORD));
    // "6.1.0-18-amd64": major, minor and the third number as the build.
    const char* release = name.release;
    info->dwMajorVersion = TakeNumber(release);
    info->dwMinorVersion = TakeNumber(release);
    info->dwBuildNumber = TakeNumber(release);
    // Linux is a protected-mode multi-user system: the NT family, not the 95 one.
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    // The system's name and build text, cut to fit.
    std::string details = std::string(name.sysname, strnlen(name.sysname, sizeof name.sysname)) +
                          " " +
                          std::string(name.version, strnlen(name.version, sizeof name.version));
    const std::size_t n = std::min(details.size(), sizeof info->szCSDVersion - 1);
    std::memcpy(info->szCSDVersion, details.data(), n);
    info->szCSDVersion[n] = '\0';
    return TRUE;
}

std::string GetModuleFileName() {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        if (buffer.size() >= 65536) {
            return {};
        }
        buffer.resize(buffer.size() * 2);  // possibly cut: try again with more room
    }
}
