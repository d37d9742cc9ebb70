// Preloaded into the program: the system takes each send in small pieces, and every other
// attempt finds the socket full, as a connection does whose peer's receive window is full and
// whose send buffer has only a little room. A reply of a few bytes then goes out in many
// pieces, each one continuing where the last one ended, with waits for the socket between.
#include <dlfcn.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace {

constexpr size_t kPiece = 5;  // the tests choose their replies' lengths by it

using SendFunction = ssize_t (*)(int, const void*, size_t, int);

SendFunction RealSend() {
    static SendFunction real = reinterpret_cast<SendFunction>(dlsym(RTLD_NEXT, "send"));
    return real;
}

}  // namespace

extern "C" ssize_t send(int fd, const void* buf, size_t n, int flags) {
    static thread_local bool full = false;
    full = !full;
    if (full && n > 0) {
        errno = EAGAIN;
        return -1;
    }
    return RealSend()(fd, buf, n < kPiece ? n : kPiece, flags);
}
