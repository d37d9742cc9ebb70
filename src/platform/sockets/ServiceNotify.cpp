#include "ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The socket's address: a path, or "@name" for a name in the abstract namespace (its first
// byte NUL). Anything else (relative paths, other address families) we cannot use.
bool NotifyAddress(const char* name, sockaddr_un* address, socklen_t* length) {
    std::size_t size = std::strlen(name);
    if ((name[0] != '/' && name[0] != '@') || size < 2 || size >= sizeof address->sun_path) {
        return false;
    }
    *address = {};
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, name, size);
    if (name[0] == '@') {
        address->sun_path[0] = '\0';
    }
    // No terminator counted: an abstract name is exactly these bytes.
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size);
    return true;
}

}  // namespace

int NotifyServiceManager(const char* state) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || name[0] == '\0') {
        return 0;
    }
    sockaddr_un address;
    socklen_t length = 0;
    if (!NotifyAddress(name, &address, &length)) {
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    std::size_t size = std::strlen(state);
    ssize_t sent =
        sendto(fd, state, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), length);
    (void)close(fd);  // a datagram socket that sent has nothing left to lose
    return sent == static_cast<ssize_t>(size) ? 1 : -1;
}

int NotifyServiceReloading() {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return NotifyServiceManager("RELOADING=1");  // the stamp is only a help to the manager
    }
    const unsigned long long usec = static_cast<unsigned long long>(now.tv_sec) * 1000000ULL +
                                    static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
    char state[64];
    std::snprintf(state, sizeof state, "RELOADING=1\nMONOTONIC_USEC=%llu", usec);
    return NotifyServiceManager(state);
}
