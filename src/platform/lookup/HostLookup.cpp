#include "HostLookup.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "WinSockError.h"
#include "Wnd.h"

namespace {

// Where each part of a result goes in the caller's buffer. The lists sit on pointer-aligned
// offsets, so a buffer aligned for a HOSTENT is aligned for all of it.
constexpr std::size_t AlignUp(std::size_t n, std::size_t a) {
    return (n + a - 1) / a * a;
}
constexpr std::size_t kAliasesAt = AlignUp(sizeof(HOSTENT), alignof(char*));
constexpr std::size_t kAddrListAt = kAliasesAt + sizeof(char*);
constexpr std::size_t kAddressAt = kAddrListAt + 2 * sizeof(char*);
constexpr std::size_t kNameAt = kAddressAt + 4;
constexpr std::size_t kLongestDnsName = 255;
static_assert(kNameAt + kLongestDnsName + 1 <= static_cast<std::size_t>(HOSTLOOKUP_MIN_BUFLEN));
static_assert(HOSTLOOKUP_MIN_BUFLEN <= MAXGETHOSTSTRUCT);

// A request between its acceptance and the dispatch of its result.
struct Request {
    HWND hWnd;
    UINT wMsg;
    char* buf;
    std::size_t buflen;
    std::array<unsigned char, 4> address;
};

const QEvent::Type kLookupDone = static_cast<QEvent::Type>(QEvent::registerEventType());

// What a worker found, on its way to the GUI thread.
class LookupDoneEvent : public QEvent {
  public:
    LookupDoneEvent(HANDLE handle, int error, std::string name)
        : QEvent(kLookupDone), m_handle(handle), m_error(error), m_name(std::move(name)) {}
    HANDLE m_handle;
    int m_error;
    std::string m_name;
};

class CompletionReceiver;

// All lookup state. Requests and threads are touched only on the GUI thread; the receiver
// pointer is also read by workers, under the mutex, because the receiver goes with the
// application object while a worker may still be blocked in the resolver.
struct Lookups {
    std::mutex receiverMutex;
    CompletionReceiver* receiver = nullptr;
    std::unordered_map<HANDLE, Request> pending;
    std::unordered_map<HANDLE, std::thread> threads;
    HANDLE next = 1;

    void JoinAll() {
        auto all = std::move(threads);
        threads.clear();
        for (auto& [handle, thread] : all) {
            thread.join();
        }
    }
};

// Never destroyed: a worker let go at exit may come back from the resolver while the
// process ends, and still takes the mutex.
Lookups& TheLookups() {
    static auto* lookups = new Lookups;
    return *lookups;
}

int ErrorFromResolver(int rc) {
    switch (rc) {
        case EAI_NONAME:
            return WSAHOST_NOT_FOUND;
        case EAI_AGAIN:
            return WSATRY_AGAIN;
        default:
            return WSANO_RECOVERY;
    }
}

// Copies one value into the buffer at an offset the caller has bounded; memcpy, because the
// caller's buffer is plain bytes.
template <typename T>
void Put(char* buf, std::size_t at, const T& value) {
    std::memcpy(buf + at, &value, sizeof value);
}

// Lays the result out in the request's buffer; returns the bytes the whole result needs.
std::size_t WriteHostent(const Request& r, const std::string& name) {
    char* const buf = r.buf;
    const std::size_t room = r.buflen - kNameAt - 1;  // the minimum size leaves room for a NUL
    const std::size_t kept = name.size() < room ? name.size() : room;
    std::memcpy(buf + kAddressAt, r.address.data(), r.address.size());
    std::memcpy(buf + kNameAt, name.data(), kept);
    buf[kNameAt + kept] = '\0';
    Put(buf, kAliasesAt, static_cast<char*>(nullptr));
    Put(buf, kAddrListAt, buf + kAddressAt);
    Put(buf, kAddrListAt + sizeof(char*), static_cast<char*>(nullptr));

    HOSTENT h{};
    h.h_name = buf + kNameAt;
    h.h_aliases = reinterpret_cast<char**>(buf + kAliasesAt);
    h.h_addrtype = static_cast<short>(PF_INET_V4);
    h.h_length = 4;
    h.h_addr_list = reinterpret_cast<char**>(buf + kAddrListAt);
    Put(buf, 0, h);
    return kNameAt + name.size() + 1;
}

// Finishes one request on the GUI thread, once its worker has reported.
void Dispatch(const LookupDoneEvent& done) {
    Lookups& l = TheLookups();
    // The worker has posted its last word and is returning: join it now, so threads never
    // pile up, also for requests that were cancelled.
    auto t = l.threads.extract(done.m_handle);
    if (!t.empty()) {
        t.mapped().join();
    }
    auto node = l.pending.extract(done.m_handle);
    if (node.empty()) {
        return;  // cancelled
    }
    const Request& r = node.mapped();
    if (!IsWindow(r.hWnd)) {
        return;  // its buffer may have gone with the window
    }
    WORD needed = 0;
    if (done.m_error == 0) {
        const std::size_t n = WriteHostent(r, done.m_name);
        needed = n > 0xFFFF ? 0xFFFF : static_cast<WORD>(n);
    }
    (void)SendMessageA(r.hWnd, r.wMsg, done.m_handle,
                       MAKELONG(needed, static_cast<WORD>(done.m_error)));  // no reply expected
}

// The one object every result is posted to. It outlives all windows; the target window is
// looked up only when the result is dispatched.
class CompletionReceiver : public QObject {
  public:
    ~CompletionReceiver() override {
        Lookups& l = TheLookups();
        std::lock_guard<std::mutex> lock(l.receiverMutex);
        if (l.receiver == this) {
            l.receiver = nullptr;
        }
    }
    bool event(QEvent* e) override {
        if (e->type() != kLookupDone) {
            return QObject::event(e);
        }
        Dispatch(*static_cast<LookupDoneEvent*>(e));
        return true;
    }
};

// The receiver, made on first use and owned by the application object.
bool EnsureReceiver() {
    Lookups& l = TheLookups();
    std::lock_guard<std::mutex> lock(l.receiverMutex);
    if (l.receiver != nullptr) {
        return true;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return false;
    }
    l.receiver = new CompletionReceiver;
    l.receiver->setParent(app);
    return true;
}

// The worker's whole life: one blocking resolver call, one posted result.
void Resolve(HANDLE handle, std::array<unsigned char, 4> address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr, address.data(), address.size());
    char host[NI_MAXHOST] = {};
    const int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host,
                               nullptr, 0, NI_NAMEREQD);
    int error = 0;
    std::string name;
    if (rc == 0) {
        name.assign(host, strnlen(host, sizeof host));
    } else {
        error = ErrorFromResolver(rc);
    }
    Lookups& l = TheLookups();
    std::lock_guard<std::mutex> lock(l.receiverMutex);
    if (l.receiver != nullptr) {
        QCoreApplication::postEvent(l.receiver,
                                    new LookupDoneEvent(handle, error, std::move(name)));
    }
}

HANDLE Refuse(int error) {
    WSASetLastError(error);
    return 0;
}

int CheckRequest(HWND hWnd, const char* addr, int len, int type, const char* buf, int buflen) {
    if (!IsWindow(hWnd)) {
        return WSAEINVAL;
    }
    if (addr == nullptr || len != 4 || buf == nullptr) {
        return WSAEFAULT;
    }
    if (type != PF_INET_V4) {
        return WSAEAFNOSUPPORT;
    }
    if (buflen < HOSTLOOKUP_MIN_BUFLEN) {
        return WSAENOBUFS;
    }
    return 0;
}

}  // namespace

HANDLE WSAAsyncGetHostByAddr(HWND hWnd, UINT wMsg, const char* addr, int len, int type, char* buf,
                             int buflen) {
    if (int error = CheckRequest(hWnd, addr, len, type, buf, buflen); error != 0) {
        return Refuse(error);
    }
    if (!EnsureReceiver()) {
        return Refuse(WSASYSNOTREADY);
    }
    Lookups& l = TheLookups();
    const HANDLE handle = l.next;
    l.next = l.next == 0xFFFFFFFFu ? 1 : l.next + 1;  // 0 is "none"; a wrap takes 2^32 requests
    Request r{hWnd, wMsg, buf, static_cast<std::size_t>(buflen), {}};
    std::memcpy(r.address.data(), addr, r.address.size());
    // Each step that can fail undoes the ones before it, so a refused request leaves nothing
    // behind and no joinable thread is ever dropped.
    try {
        l.pending.emplace(handle, r);
    } catch (const std::exception&) {
        return Refuse(WSAENOBUFS);
    }
    try {
        l.threads.try_emplace(handle).first->second = std::thread(Resolve, handle, r.address);
    } catch (const std::exception&) {
        l.threads.erase(handle);
        l.pending.erase(handle);
        return Refuse(WSAENOBUFS);
    }
    return handle;
}

int WSACancelAsyncRequest(HANDLE hAsyncTaskHandle) {
    // The worker cannot be stopped inside the resolver; it runs on, and its result finds no
    // request when it is dispatched.
    if (TheLookups().pending.erase(hAsyncTaskHandle) == 0) {
        WSASetLastError(WSAEINVAL);
        return -1;
    }
    return 0;
}

void ShutdownHostLookups() {
    TheLookups().JoinAll();
}

void AbandonHostLookups() {
    // getnameinfo cannot be interrupted, and a name server that does not answer holds it
    // for its timeouts times its attempts; the program does not wait for that to end.
    auto all = std::move(TheLookups().threads);
    TheLookups().threads.clear();
    for (auto& [handle, thread] : all) {
        thread.detach();
    }
}
