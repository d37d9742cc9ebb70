#include "AsyncSelect.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "AsyncSelectHooks.h"
#include "PostedQueue.h"
#include "Wnd.h"

namespace {

// What we know of one socket: its selection, the directions watched and the state that
// decides which events are due. A direction is watched only while its event is due: readiness
// is level-triggered, and a watch left on over an unread or writable socket would fire
// without end.
struct Watch {
    HWND hWnd = 0;
    UINT message = 0;
    long events = 0;
    std::uint64_t serial = 0;  // of the selection; events of an older one are dropped
    bool listening = false;
    bool connected = false;
    bool connecting = false;
    bool closeReported = false;  // FD_CLOSE goes once; reading is never watched again
    // Just accepted and never selected since: a connected stream socket with an empty send
    // buffer, which nothing needs to ask the system about.
    bool fresh = false;
    // Of the pause after an accept that lacked resources; 0 when none runs. A pause that ended
    // early (accept called again) finds a different value and does nothing.
    std::uint64_t acceptPause = 0;
    // The directions due (watched), and those the socket's entry in the readiness set is armed
    // with. The entry is one-shot: readiness disarms it whole, so a direction no longer due is
    // simply not armed again, and arming one costs a call only when the entry lacks it.
    bool wantRead = false;
    bool wantWrite = false;
    std::uint32_t armed = 0;  // EPOLLIN, EPOLLOUT
    std::uint32_t entry = 0;  // of the entry in the set, in its events' data; 0: none
};

// Readiness of every watched socket comes from one epoll set, and the toolkit watches only
// that set's descriptor: a pass of the event loop costs the same with ten sockets or ten
// thousand, and only the sockets that are ready are looked at.
struct Registry {
    std::unordered_map<int, Watch> watches;
    std::uint64_t nextSerial = 1;
    std::uint64_t nextPause = 1;
    int epollFd = -1;
    QPointer<QSocketNotifier> ready;  // on epollFd; goes with the event loop's owner
    std::uint32_t nextEntry = 1;
};

constexpr int kAcceptPauseMs = 1000;

// Never destroyed: a socket still open at exit must not outlive its notifiers' event loop
// in a static destructor.
Registry& TheRegistry() {
    static auto* registry = new Registry;
    return *registry;
}

Watch* Find(int fd) {
    auto& w = TheRegistry().watches;
    auto it = w.find(fd);
    return it == w.end() ? nullptr : &it->second;
}

const QEvent::Type kSelectEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class SelectEvent : public QEvent {
  public:
    SelectEvent(int fd, std::uint64_t serial, LPARAM lParam)
        : QEvent(kSelectEvent), m_fd(fd), m_serial(serial), m_lParam(lParam) {}
    int m_fd;
    std::uint64_t m_serial;
    LPARAM m_lParam;
};

// The one receiver of socket events. They go through the same queue as window messages
// (PostInOrder), so the two keep their relative order; the selection is checked at delivery.
class Deliverer : public QObject {
  public:
    bool event(QEvent* e) override {
        if (e->type() != kSelectEvent) {
            return QObject::event(e);
        }
        auto* s = static_cast<SelectEvent*>(e);
        Watch* w = Find(s->m_fd);
        if (w != nullptr && w->serial == s->m_serial) {
            // A window destroyed meanwhile finds nothing and the event is dropped.
            (void)SendMessageA(w->hWnd, w->message, static_cast<WPARAM>(s->m_fd), s->m_lParam);
        }
        return true;
    }
};

Deliverer* TheDeliverer() {
    static QPointer<Deliverer> deliverer;
    if (deliverer.isNull()) {
        auto* app = QCoreApplication::instance();
        if (app == nullptr) {
            return nullptr;
        }
        deliverer = new Deliverer;
        deliverer->setParent(app);
    }
    return deliverer.data();
}

void Post(int fd, const Watch& w, long event, int error) {
    if ((w.events & event) == 0) {
        return;
    }
    Deliverer* d = TheDeliverer();
    if (d == nullptr) {
        return;
    }
    LPARAM lParam = MAKELONG(static_cast<WORD>(event), static_cast<WORD>(error));
    (void)PostInOrder(d, new SelectEvent(fd, w.serial, lParam));  // false only at the very end
}

void OnReadable(int fd, std::uint32_t got);
void OnWritable(int fd);
void OnSetReady();

// The set, and the one notifier on it, made with the first watch.
bool EnsureReadinessSet() {
    Registry& r = TheRegistry();
    if (r.epollFd < 0) {
        r.epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        if (r.epollFd < 0) {
            return false;
        }
    }
    if (r.ready.isNull()) {
        Deliverer* d = TheDeliverer();
        if (d == nullptr) {
            return false;
        }
        r.ready = new QSocketNotifier(r.epollFd, QSocketNotifier::Read, d);
        QObject::connect(r.ready, &QSocketNotifier::activated, r.ready, [] { OnSetReady(); });
        // Between two generations of posted work the set is looked at as a turn of the loop
        // would look at it, so a chain of messages delivered in one turn sees its sockets.
        SetReadinessCheck(OnSetReady);
    }
    return true;
}

// Arms the socket's entry with the directions due, when it lacks one of them. A direction
// that is armed and no longer due is left: should it fire, that disarms the entry, and
// nothing is posted for it.
void Sync(int fd, Watch& w) {
    const std::uint32_t wanted = (w.wantRead ? EPOLLIN : 0u) | (w.wantWrite ? EPOLLOUT : 0u);
    if ((wanted & ~w.armed) == 0 || !EnsureReadinessSet()) {
        return;
    }
    Registry& r = TheRegistry();
    const bool added = w.entry != 0;
    if (!added) {
        w.entry = r.nextEntry++;
        if (r.nextEntry == 0) {
            r.nextEntry = 1;
        }
    }
    epoll_event ev{};
    // The peer's end comes with its own flag, so that data alone is told without a look.
    ev.events = wanted | EPOLLONESHOT | ((wanted & EPOLLIN) != 0 && !w.listening ? EPOLLRDHUP : 0u);
    ev.data.u64 = (static_cast<std::uint64_t>(w.entry) << 32) | static_cast<std::uint32_t>(fd);
    if (::epoll_ctl(r.epollFd, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) == 0 ||
        (added && errno == ENOENT && ::epoll_ctl(r.epollFd, EPOLL_CTL_ADD, fd, &ev) == 0)) {
        w.armed = wanted;
    }
    // Else the system is out of memory for the set: the socket waits unwatched, as it would
    // for a notifier that could not be made, until its owner's timers end it.
}

void EnableRead(int fd, Watch& w, bool on) {
    w.wantRead = on;
    Sync(fd, w);
}

void EnableWrite(int fd, Watch& w, bool on) {
    w.wantWrite = on;
    Sync(fd, w);
}

// Takes the socket out of the set, before its descriptor is closed or its number given to
// another socket.
void Unwatch(int fd, Watch& w) {
    if (w.entry != 0 && TheRegistry().epollFd >= 0) {
        (void)::epoll_ctl(TheRegistry().epollFd, EPOLL_CTL_DEL, fd, nullptr);  // gone already: fine
    }
    w.entry = 0;
    w.armed = 0;
    w.wantRead = false;
    w.wantWrite = false;
}

// The sockets that are ready, as many as there are: each readiness disarmed its entry, and
// what is still due is armed again.
void OnSetReady() {
    constexpr int kBatch = 256;
    epoll_event events[kBatch];
    for (;;) {
        const int n = ::epoll_wait(TheRegistry().epollFd, events, kBatch, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        for (int i = 0; i < n; ++i) {
            const auto fd = static_cast<int>(events[i].data.u64 & 0xFFFFFFFFu);
            const auto entry = static_cast<std::uint32_t>(events[i].data.u64 >> 32);
            Watch* w = Find(fd);
            if (w == nullptr || w->entry != entry) {
                continue;  // a socket forgotten since, its number perhaps another's now
            }
            const std::uint32_t fired = w->armed;
            w->armed = 0;
            const std::uint32_t got = events[i].events;
            if ((fired & EPOLLIN) != 0 && w->wantRead &&
                (got & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0) {
                OnReadable(fd, got);
            }
            // Nothing the handlers do forgets a socket: posting is all they do for the owner.
            if ((fired & EPOLLOUT) != 0 && w->wantWrite &&
                (got & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0) {
                OnWritable(fd);
            }
            Sync(fd, *w);
        }
        if (n < kBatch) {
            return;
        }
    }
}

void ArmRead(int fd, Watch& w) {
    bool due = w.listening
                   ? (w.events & FD_ACCEPT) != 0
                   : w.connected && !w.closeReported && (w.events & (FD_READ | FD_CLOSE)) != 0;
    EnableRead(fd, w, due);
}

// Data waiting, the peer's close or a failed connection: when the set says data and neither
// an end nor an error, it is data; else one byte peeked tells them apart.
void OnReadable(int fd, std::uint32_t got) {
    Watch* w = Find(fd);
    if (w == nullptr) {
        return;
    }
    EnableRead(fd, *w, false);
    if (w->listening) {
        Post(fd, *w, FD_ACCEPT, 0);
        return;
    }
    if ((got & EPOLLIN) != 0 && (got & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) == 0) {
        Post(fd, *w, FD_READ, 0);
        return;
    }
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        // Without FD_READ selected this stays off until a recv: nothing else is due.
        Post(fd, *w, FD_READ, 0);
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        EnableRead(fd, *w, true);  // woken for nothing: keep waiting
        return;
    }
    w->closeReported = true;
    Post(fd, *w, FD_CLOSE, n == 0 ? 0 : WinSockErrorFromErrno(errno));
}

void OnWritable(int fd) {
    Watch* w = Find(fd);
    if (w == nullptr) {
        return;
    }
    EnableWrite(fd, *w, false);
    if (!w->connecting) {
        Post(fd, *w, FD_WRITE, 0);
        return;
    }
    w->connecting = false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        err = errno;
    }
    if (err != 0) {
        Post(fd, *w, FD_CONNECT, WinSockErrorFromErrno(err));
        return;
    }
    async_select::Connected(fd);
}

bool IsSocket(int fd) {
    int type = 0;
    socklen_t len = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

bool IsListening(int fd) {
    int on = 0;
    socklen_t len = sizeof on;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on != 0;
}

bool IsConnected(int fd) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

}  // namespace

int WSAAsyncSelect(SOCKET s, HWND hWnd, UINT wMsg, long lEvent) {
    int fd = s <= static_cast<SOCKET>(INT_MAX) ? static_cast<int>(s) : -1;
    Watch* known = fd >= 0 ? Find(fd) : nullptr;
    bool fresh = known != nullptr && known->fresh;
    if (fd < 0 || (!fresh && !IsSocket(fd))) {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    if (lEvent != 0 && (!IsWindow(hWnd) || TheDeliverer() == nullptr)) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    Registry& r = TheRegistry();
    Watch& w = r.watches[fd];
    // The earlier selection's directions are no longer due; its entry stays in the set.
    w.wantRead = false;
    w.wantWrite = false;
    w.fresh = false;
    w.serial = r.nextSerial++;
    w.hWnd = hWnd;
    w.message = wMsg;
    w.events = lEvent & ~FD_OOB;
    if (w.events == 0) {
        return 0;
    }
    // An accepted socket never listens, and it was connected when accept returned it: a peer
    // that has gone since is reported by FD_CLOSE.
    w.listening = !fresh && IsListening(fd);
    w.connected = fresh || (!w.listening && IsConnected(fd));
    ArmRead(fd, w);
    // A connected socket gets its one FD_WRITE; a connecting one waits for its end. Neither
    // direction is watched on a socket that is not yet connected or listening. A fresh socket
    // has all its send buffer free, so its FD_WRITE is due now, without a watch.
    bool writeDue = w.connected && (w.events & FD_WRITE) != 0;
    if (writeDue && fresh) {
        Post(fd, w, FD_WRITE, 0);
    } else {
        EnableWrite(fd, w, writeDue || w.connecting);
    }
    return 0;
}

namespace async_select {

void Listening(int fd) {
    if (Watch* w = Find(fd)) {
        w->listening = true;
        w->connected = false;
        ArmRead(fd, *w);
        EnableWrite(fd, *w, false);
    }
}

void Accepted(int fd) {
    if (Watch* w = Find(fd); w != nullptr && w->listening) {
        w->acceptPause = 0;
        ArmRead(fd, *w);
    }
}

void AcceptPaused(int fd) {
    Watch* w = Find(fd);
    if (w == nullptr || !w->listening) {
        return;
    }
    Deliverer* d = TheDeliverer();
    if (d == nullptr) {
        ArmRead(fd, *w);  // no loop to wait in; nothing would deliver the event anyway
        return;
    }
    // Closing the socket or selecting it anew ends the pause: the timer then finds another
    // serial, or no watch at all.
    std::uint64_t serial = w->serial;
    std::uint64_t pause = TheRegistry().nextPause++;
    w->acceptPause = pause;
    QTimer::singleShot(kAcceptPauseMs, d, [fd, serial, pause] {
        Watch* w = Find(fd);
        if (w != nullptr && w->serial == serial && w->acceptPause == pause && w->listening) {
            w->acceptPause = 0;
            ArmRead(fd, *w);
        }
    });
}

void NewConnection(int fd) {
    Watch& w = TheRegistry().watches[fd];
    if (w.entry != 0) {
        Unwatch(fd, w);  // of a socket of that number closed without a word: not this one
    }
    w = Watch{};
    w.fresh = true;
}

void Connecting(int fd) {
    Watch& w = TheRegistry().watches[fd];
    w.fresh = false;
    w.connecting = true;
    EnableWrite(fd, w, true);
}

void Connected(int fd) {
    Watch& w = TheRegistry().watches[fd];
    w.fresh = false;
    w.connecting = false;
    w.connected = true;
    Post(fd, w, FD_CONNECT, 0);
    ArmRead(fd, w);
    EnableWrite(fd, w, (w.events & FD_WRITE) != 0);
}

void Received(int fd) {
    if (Watch* w = Find(fd)) {
        ArmRead(fd, *w);
    }
}

void SendBlocked(int fd) {
    Watch* w = Find(fd);
    if (w == nullptr) {
        return;
    }
    w->fresh = false;  // its buffer is full now
    if (w->connected && (w->events & FD_WRITE) != 0) {
        EnableWrite(fd, *w, true);
    }
}

void DropReadinessSet() {
    Registry& r = TheRegistry();
    delete r.ready.data();  // never from inside its own signal: WSACleanup is the owner's call
    SetReadinessCheck(nullptr);
    if (r.epollFd >= 0) {
        (void)::close(r.epollFd);
        r.epollFd = -1;
    }
    for (auto& [fd, w] : r.watches) {
        w.entry = 0;  // gone with the set
        w.armed = 0;
    }
}

void Forget(int fd, bool closing) {
    auto& watches = TheRegistry().watches;
    auto it = watches.find(fd);
    if (it == watches.end()) {
        return;
    }
    // Closing the descriptor takes it out of the set; a readiness already fetched, or one of a
    // copy that a child holds for a moment, names an entry nobody has any more.
    if (!closing) {
        Unwatch(fd, it->second);
    }
    watches.erase(it);  // events still waiting find no selection and are dropped
}

}  // namespace async_select
