// A connection closed while its peer's bytes lie unread in it ends with a reset, not with
// FIN (RFC 1122, 4.2.2.13): a client that sent more than the query we read (a query over
// 512 bytes, say) would get its reply and then the reset, and on a real network the reset
// can overtake the reply in the client's stack, which then drops it. Such a connection is
// half-closed instead, and kept reading for a moment until the client closes too.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>

#include "AsyncSelectHooks.h"
#include "Lingering.h"
#include "WinSock.h"

namespace {

struct Lingering {
    int fd;
    int discarded;  // bytes read and thrown away so far
    QSocketNotifier* notifier;
};

// Oldest first. GUI thread only.
std::deque<Lingering>& Waiting() {
    static std::deque<Lingering> waiting;
    return waiting;
}
bool g_bInActivation = false;  // inside a signal of a waiting connection's own objects

void CloseNow(int fd) {
    (void)::close(fd);  // Linux releases the descriptor even when close reports an error
}

// Reads what has come and throws it away: true once the connection has ended (the peer's
// FIN, an error) or has sent more than it may, false while it is still open and quiet.
bool Discard(int fd, int* discarded) {
    char sink[4096];
    for (;;) {
        ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) {
            *discarded += static_cast<int>(n);
            if (*discarded > kLingerBytes) {
                return true;  // a client that keeps sending gets its reset after all
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

void Finish(int fd) {
    auto& waiting = Waiting();
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        if (it->fd != fd) {
            continue;
        }
        QSocketNotifier* notifier = it->notifier;
        waiting.erase(it);
        notifier->setEnabled(false);
        if (g_bInActivation) {
            notifier->deleteLater();  // not from inside its own signal
        } else {
            delete notifier;  // its timer goes with it
        }
        CloseNow(fd);
        return;
    }
}

void Linger(int fd, int discarded) {
    auto& waiting = Waiting();
    if (static_cast<int>(waiting.size()) >= kMaxLingering) {
        Finish(waiting.front().fd);
    }
    // Parented by the application, so that none outlives it.
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    waiting.push_back({fd, discarded, notifier});
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd] {
        for (Lingering& l : Waiting()) {
            if (l.fd == fd) {
                if (Discard(fd, &l.discarded)) {
                    g_bInActivation = true;
                    Finish(fd);
                    g_bInActivation = false;
                }
                return;
            }
        }
    });
    QTimer::singleShot(kLingerMs, notifier, [fd] {
        g_bInActivation = true;  // the notifier is this timer's context
        Finish(fd);
        g_bInActivation = false;
    });
}

}  // namespace

int CloseSocketAfterReply(SOCKET s) {
    if (s > static_cast<SOCKET>(INT_MAX) || QCoreApplication::instance() == nullptr) {
        return closesocket(s);
    }
    const int fd = static_cast<int>(s);
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) != 0 || unread == 0) {
        return closesocket(s);  // nothing unread: close ends it with FIN already
    }
    async_select::Forget(fd, false);
    int discarded = 0;
    if (::shutdown(fd, SHUT_WR) != 0 || Discard(fd, &discarded)) {
        CloseNow(fd);
        return 0;
    }
    Linger(fd, discarded);
    return 0;
}

void CloseLingeringSockets() {
    while (!Waiting().empty()) {
        Finish(Waiting().front().fd);
    }
}
