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
constexpr std::size_t kMaxAddress = 16;  // an IPv6 address
constexpr std::size_t kNameAt = kAddressAt + kMaxAddress;
constexpr std::size_t kLongestDnsName = 255;
static_assert(kNameAt + kLongestDnsName + 1 <= static_cast<std::size_t>(HOSTLOOKUP_MIN_BUFLEN));
static_assert(HOSTLOOKUP_MIN_BUFLEN <= MAXGETHOSTSTRUCT);
static_assert(PF_INET_V6 == AF_INET6);

// The length of an address of a family a lookup takes; 0 for any other family.
std::size_t AddressLength(int type) {
    switch (type) {
        case PF_INET_V4:
            return 4;
        case PF_INET_V6:
            return 16;
        default:
            return 0;
    }
}

// An address to look up: its family, and its bytes in the front of the array.
struct Address {
    int type = PF_INET_V4;
    std::array<unsigned char, kMaxAddress> bytes{};
    std::size_t Length() const { return AddressLength(type); }
};

// A request between its acceptance and the dispatch of its result.
struct Request {
    HWND hWnd;
    UINT wMsg;
    char* buf;
    std::size_t buflen;
    Address address;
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
    std::memcpy(buf + kAddressAt, r.address.bytes.data(), r.address.Length());
    std::memcpy(buf + kNameAt, name.data(), kept);
    buf[kNameAt + kept] = '\0';
    Put(buf, kAliasesAt, static_cast<char*>(nullptr));
    Put(buf, kAddrListAt, buf + kAddressAt);
    Put(buf, kAddrListAt + sizeof(char*), static_cast<char*>(nullptr));

    HOSTENT h{};
    h.h_name = buf + kNameAt;
    h.h_aliases = reinterpret_cast<char**>(buf + kAliasesAt);
    h.h_addrtype = static_cast<short>(r.address.type);
    h.h_length = static_cast<short>(r.address.Length());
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
void Resolve(HANDLE handle, Address address) {
    sockaddr_in sa{};
    sockaddr_in6 sa6{};
    const sockaddr* target = reinterpret_cast<const sockaddr*>(&sa);
    socklen_t length = sizeof sa;
    if (address.type == PF_INET_V6) {
        sa6.sin6_family = AF_INET6;
        std::memcpy(&sa6.sin6_addr, address.bytes.data(), sizeof sa6.sin6_addr);
        target = reinterpret_cast<const sockaddr*>(&sa6);
        length = sizeof sa6;
    } else {
        sa.sin_family = AF_INET;
        std::memcpy(&sa.sin_addr, address.bytes.data(), sizeof sa.sin_addr);
    }
    char host[NI_MAXHOST] = {};
    const int rc = getnameinfo(target, length, host, sizeof host, nullptr, 0, NI_NAMEREQD);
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
    if (addr == nullptr || buf == nullptr) {
        return WSAEFAULT;
    }
    if (AddressLength(type) == 0) {
        return WSAEAFNOSUPPORT;
    }
    if (len < 0 || static_cast<std::size_t>(len) != AddressLength(type)) {
        return WSAEFAULT;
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
    r.address.type = type;
    std::memcpy(r.address.bytes.data(), addr, r.address.Length());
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
