#include "AsyncSelect.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "AsyncSelectHooks.h"
#include "Wnd.h"

namespace {

// What we know of one socket: its selection, its two notifiers and the state that decides
// which events are due. The notifiers are enabled only while their event is due: they are
// level-triggered, and one left on over an unread or writable socket would fire without end.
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
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
};

struct Registry {
    std::unordered_map<int, Watch> watches;
    std::uint64_t nextSerial = 1;
    std::uint64_t nextPause = 1;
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

// The one receiver of socket events. It sits in the same posted-event queue as window
// messages, so the two keep their relative order; the selection is checked at delivery.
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
    QCoreApplication::postEvent(d, new SelectEvent(fd, w.serial, lParam));
}

void OnReadable(int fd);
void OnWritable(int fd);

// Made idle: the toolkit's other constructor starts watching at once, and every start or stop
// of a watch costs its loop a wake-up.
std::unique_ptr<QSocketNotifier> MakeNotifier(int fd, QSocketNotifier::Type type) {
    auto n = std::make_unique<QSocketNotifier>(type);
    n->setSocket(fd);
    if (type == QSocketNotifier::Read) {
        QObject::connect(n.get(), &QSocketNotifier::activated, n.get(), [fd] { OnReadable(fd); });
    } else {
        QObject::connect(n.get(), &QSocketNotifier::activated, n.get(), [fd] { OnWritable(fd); });
    }
    return n;
}

// A notifier comes into being the first time its direction is watched; many sockets never
// need one for writing. Switching to the state it is already in costs nothing.
void Enable(int fd, std::unique_ptr<QSocketNotifier>& n, QSocketNotifier::Type type, bool on) {
    if (!n) {
        if (!on) {
            return;
        }
        n = MakeNotifier(fd, type);
    }
    n->setEnabled(on);
}

void EnableRead(int fd, Watch& w, bool on) {
    Enable(fd, w.read, QSocketNotifier::Read, on);
}

void EnableWrite(int fd, Watch& w, bool on) {
    Enable(fd, w.write, QSocketNotifier::Write, on);
}

void ArmRead(int fd, Watch& w) {
    bool due = w.listening
                   ? (w.events & FD_ACCEPT) != 0
                   : w.connected && !w.closeReported && (w.events & (FD_READ | FD_CLOSE)) != 0;
    EnableRead(fd, w, due);
}

// Data waiting, the peer's close or a failed connection: one byte peeked tells them apart.
void OnReadable(int fd) {
    Watch* w = Find(fd);
    if (w == nullptr) {
        return;
    }
    EnableRead(fd, *w, false);
    if (w->listening) {
        Post(fd, *w, FD_ACCEPT, 0);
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

// Notifiers are switched off before they go, so a descriptor number reused later is never
// watched by an old one.
void DropNotifiers(Watch& w) {
    for (auto* n : {w.read.get(), w.write.get()}) {
        if (n != nullptr) {
            n->setEnabled(false);
        }
    }
    w.read.reset();
    w.write.reset();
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
    DropNotifiers(w);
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
    DropNotifiers(w);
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

void Forget(int fd) {
    auto& watches = TheRegistry().watches;
    auto it = watches.find(fd);
    if (it == watches.end()) {
        return;
    }
    DropNotifiers(it->second);
    watches.erase(it);  // events still waiting find no selection and are dropped
}

}  // namespace async_select
