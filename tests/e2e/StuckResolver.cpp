// Preloaded into the program: a name server that never answers, for as long as the program
// lives. Every address lookup waits inside getnameinfo, as one does for a dead name server,
// only for good instead of for its timeouts.
#include <netdb.h>
#include <unistd.h>

extern "C" int getnameinfo(const sockaddr* /*sa*/, socklen_t /*salen*/, char* /*host*/,
                           socklen_t /*hostlen*/, char* /*serv*/, socklen_t /*servlen*/,
                           int /*flags*/) {
    for (;;) {
        pause();  // a signal handled on this thread wakes it only to wait again
    }
}
