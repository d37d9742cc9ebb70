// Preloaded into the program: SIGKILL comes at the Nth write to Tolva.log (N from
// TOLVA_KILL_AT_LOG_WRITE), just before that write is made, as a kill -9 lands between two
// writes of the log. Whatever the program writes in one write lands whole, and the log holds
// exactly the first N - 1 writes.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> g_logFd{-1};
std::atomic<long> g_writes{0};
long g_killAt = 0;

__attribute__((constructor)) void ReadKillPoint() {
    const char* at = getenv("TOLVA_KILL_AT_LOG_WRITE");
    g_killAt = at != nullptr ? strtol(at, nullptr, 10) : 0;
}

bool IsLog(const char* path) {
    const char* slash = strrchr(path, '/');
    return strcmp(slash != nullptr ? slash + 1 : path, "Tolva.log") == 0;
}

template <typename Function>
Function Real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using OpenFunction = int (*)(const char*, int, ...);

int OpenAndWatch(const char* name, const char* path, int flags, mode_t mode) {
    static OpenFunction real = Real<OpenFunction>(name);
    const int fd = real(path, flags, mode);
    if (fd >= 0 && path != nullptr && IsLog(path)) {
        g_logFd = fd;
    }
    return fd;
}

mode_t ModeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAndWatch("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAndWatch("open64", path, flags, mode);
}

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
    using WriteFunction = ssize_t (*)(int, const void*, size_t);
    static WriteFunction real = Real<WriteFunction>("write");
    if (fd >= 0 && fd == g_logFd && g_killAt > 0 && ++g_writes == g_killAt) {
        (void)kill(getpid(), SIGKILL);
    }
    return real(fd, buf, n);
}

extern "C" int close(int fd) {
    using CloseFunction = int (*)(int);
    static CloseFunction real = Real<CloseFunction>("close");
    if (fd >= 0 && fd == g_logFd) {
        g_logFd = -1;
    }
    return real(fd);
}
