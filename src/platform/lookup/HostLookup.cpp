#include "HostLookup.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <ares.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "MainLoop.h"
#include "PostedQueue.h"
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
static_assert(PF_INET_V4 == AF_INET && PF_INET_V6 == AF_INET6);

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

// A request between its acceptance and the dispatch of its result. While asking is true its
// question is out with the resolver; after that its result is on its way as a posted event.
struct Request {
    HWND hWnd;
    UINT wMsg;
    char* buf;
    std::size_t buflen;
    Address address;
    bool asking = true;
};

const QEvent::Type kLookupDone = static_cast<QEvent::Type>(QEvent::registerEventType());

// What the resolver found, on its way to the dispatch.
class LookupDoneEvent : public QEvent {
  public:
    LookupDoneEvent(HANDLE handle, int error, std::string name)
        : QEvent(kLookupDone), m_handle(handle), m_error(error), m_name(std::move(name)) {}
    HANDLE m_handle;
    int m_error;
    std::string m_name;
};

class Driver;

// The two notifiers of one resolver socket; each is on only while c-ares waits for it.
struct SocketWatch {
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
};

// All lookup state, on the GUI thread only. The channel lives while questions are out and is
// let go as soon as none is: the next lookup reads the resolver configuration afresh, as the
// system resolver notices a changed /etc/resolv.conf, and an idle program holds no resolver.
struct Lookups {
    Driver* driver = nullptr;
    ares_channel channel = nullptr;
    bool libraryReady = false;
    std::size_t questions = 0;  // asked of the channel, their callback still to come
    std::unordered_map<HANDLE, Request> pending;
    std::unordered_map<int, SocketWatch> sockets;
    // Notifiers of sockets c-ares has closed. A notifier may be retired while it is emitting
    // (its socket's answer ended the last question), so they are deleted a moment later.
    std::vector<std::unique_ptr<QSocketNotifier>> retired;
    HANDLE next = 1;
    std::string testResolvConf;
    std::string testServers;
};

// Never destroyed: the driver, owned by the application object, may go after static
// destructors would have run.
Lookups& TheLookups() {
    static auto* lookups = new Lookups;
    return *lookups;
}

int ErrorFromResolver(int status, int timeouts) {
    switch (status) {
        case ARES_ENOTFOUND:
            // c-ares reports every failed DNS step as not found; one that had to wait out a
            // name server is the name service failing for the moment.
            return timeouts > 0 ? WSATRY_AGAIN : WSAHOST_NOT_FOUND;
        case ARES_ETIMEOUT:
        case ARES_ECONNREFUSED:
        case ARES_ESERVFAIL:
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

// Finishes one request on the GUI thread, once the resolver's result is delivered.
void Dispatch(const LookupDoneEvent& done) {
    auto node = TheLookups().pending.extract(done.m_handle);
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

void AfterResolverCall();
void ReleaseChannel();

// The one object results are posted to, and the keeper of the resolver's timer. It outlives
// all windows; the target window is looked up only when a result is dispatched.
class Driver : public QObject {
  public:
    Driver() {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [] {
            Lookups& l = TheLookups();
            if (l.channel != nullptr) {
                ares_process_fd(l.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // timeouts only
            }
            AfterResolverCall();
        });
    }
    ~Driver() override {
        Lookups& l = TheLookups();
        if (l.driver == this) {
            l.pending.clear();
            ReleaseChannel();
            l.retired.clear();
            l.driver = nullptr;
        }
    }
    bool event(QEvent* e) override {
        if (e->type() != kLookupDone) {
            return QObject::event(e);
        }
        Dispatch(*static_cast<LookupDoneEvent*>(e));
        return true;
    }
    QTimer m_timer;
};

// After every call into the resolver, outside of it: a channel with nothing to ask goes, and
// the timer is set for the resolver's next timeout.
void AfterResolverCall() {
    Lookups& l = TheLookups();
    if (l.channel != nullptr && l.questions == 0) {
        ReleaseChannel();
    }
    if (l.driver == nullptr) {
        return;
    }
    timeval tv{};
    const timeval* next = l.channel != nullptr ? ares_timeout(l.channel, nullptr, &tv) : nullptr;
    if (next == nullptr) {
        l.driver->m_timer.stop();
    } else {
        const long long ms =
            static_cast<long long>(next->tv_sec) * 1000 + (next->tv_usec + 999) / 1000;
        l.driver->m_timer.start(static_cast<int>(std::min<long long>(ms, 60 * 1000)));
    }
    if (!l.retired.empty()) {
        QTimer::singleShot(0, l.driver, [] { TheLookups().retired.clear(); });
    }
}

void OnSocketReady(int fd, bool readable) {
    Lookups& l = TheLookups();
    if (l.channel != nullptr) {
        ares_process_fd(l.channel, readable ? fd : ARES_SOCKET_BAD,
                        readable ? ARES_SOCKET_BAD : fd);
    }
    AfterResolverCall();
}

std::unique_ptr<QSocketNotifier> MakeNotifier(int fd, QSocketNotifier::Type type) {
    auto n = std::make_unique<QSocketNotifier>(fd, type);
    const bool readable = type == QSocketNotifier::Read;
    QObject::connect(n.get(), &QSocketNotifier::activated, n.get(),
                     [fd, readable] { OnSocketReady(fd, readable); });
    return n;
}

// c-ares tells what it waits for on each of its sockets; closing comes as neither, before the
// descriptor is closed, so the notifiers are off before the number can be reused.
void OnSocketState(void* /*data*/, ares_socket_t fd, int readable, int writable) {
    Lookups& l = TheLookups();
    if (readable == 0 && writable == 0) {
        auto node = l.sockets.extract(fd);
        if (!node.empty()) {
            for (auto* n : {&node.mapped().read, &node.mapped().write}) {
                if (*n != nullptr) {
                    (*n)->setEnabled(false);
                    l.retired.push_back(std::move(*n));
                }
            }
        }
        return;
    }
    SocketWatch& w = l.sockets[fd];
    if (w.read == nullptr) {
        w.read = MakeNotifier(fd, QSocketNotifier::Read);
        w.write = MakeNotifier(fd, QSocketNotifier::Write);
    }
    w.read->setEnabled(readable != 0);
    w.write->setEnabled(writable != 0);
}

// How long a name server is given, as the system resolver reads it: "options timeout:N
// attempts:N" in the configuration file, then in RES_OPTIONS, with its limits. c-ares of
// Debian 12 reads neither, so it is told.
struct Patience {
    int timeoutSeconds = 5;
    int attempts = 2;
    void Read(const std::string& options) {
        std::istringstream words(options);
        std::string word;
        while (words >> word) {
            if (word.rfind("timeout:", 0) == 0) {
                timeoutSeconds = std::clamp(std::atoi(word.c_str() + 8), 1, 30);
            } else if (word.rfind("attempts:", 0) == 0) {
                attempts = std::clamp(std::atoi(word.c_str() + 9), 1, 5);
            }
        }
    }
};

Patience ReadPatience(const std::string& path) {
    Patience p;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("options", 0) == 0 && line.size() > 7 &&
            std::isspace(static_cast<unsigned char>(line[7])) != 0) {
            p.Read(line.substr(8));
        }
    }
    if (const char* env = std::getenv("RES_OPTIONS"); env != nullptr) {
        p.Read(env);
    }
    return p;
}

bool OpenChannel() {
    Lookups& l = TheLookups();
    if (!l.libraryReady) {
        l.libraryReady = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
        if (!l.libraryReady) {
            return false;
        }
    }
    const std::string conf = l.testResolvConf.empty() ? "/etc/resolv.conf" : l.testResolvConf;
    const Patience patience = ReadPatience(conf);
    ares_options o{};
    o.timeout = patience.timeoutSeconds * 1000;
    o.tries = patience.attempts;
    char lookups[] = "fb";  // the hosts file, then the name servers
    o.lookups = lookups;
    o.sock_state_cb = OnSocketState;
    o.resolvconf_path = const_cast<char*>(conf.c_str());  // read during the call only
    const int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS |
                     ARES_OPT_SOCK_STATE_CB | ARES_OPT_RESOLVCONF;
    if (ares_init_options(&l.channel, &o, mask) != ARES_SUCCESS) {
        l.channel = nullptr;
        return false;
    }
    if (!l.testServers.empty() &&
        ares_set_servers_ports_csv(l.channel, l.testServers.c_str()) != ARES_SUCCESS) {
        ReleaseChannel();
        return false;
    }
    return true;
}

// Lets the channel go; its questions still out end with ARES_EDESTRUCTION, which is dropped.
void ReleaseChannel() {
    Lookups& l = TheLookups();
    if (l.channel == nullptr) {
        return;
    }
    ares_channel channel = l.channel;
    l.channel = nullptr;
    ares_destroy(channel);
    l.questions = 0;
    l.sockets.clear();  // closed by now, each told to OnSocketState
}

void* HandleArg(HANDLE handle) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(handle));
}

// The resolver's answer to one question; may come inside ares_gethostbyaddr itself (the hosts
// file), so it only posts the result.
void OnHostFound(void* arg, int status, int timeouts, hostent* host) {
    Lookups& l = TheLookups();
    if (l.questions > 0) {
        --l.questions;
    }
    const auto handle = static_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(arg));
    auto it = l.pending.find(handle);
    if (it == l.pending.end() || status == ARES_EDESTRUCTION || status == ARES_ECANCELLED) {
        return;  // cancelled, or dropped with the channel
    }
    it->second.asking = false;
    int error = 0;
    std::string name;
    if (status == ARES_SUCCESS && host != nullptr && host->h_name != nullptr) {
        name = host->h_name;
    } else {
        error = status == ARES_SUCCESS ? WSANO_RECOVERY : ErrorFromResolver(status, timeouts);
    }
    // Behind the window messages posted so far, in the one queue of posted work.
    (void)PostInOrder(l.driver, new LookupDoneEvent(handle, error, std::move(name)));
}

// When no request waits for an answer any more, the questions of cancelled ones are dropped
// at once rather than left to their name servers' timeouts.
void DropUnwantedQuestions() {
    Lookups& l = TheLookups();
    const bool wanted = std::any_of(l.pending.begin(), l.pending.end(),
                                    [](const auto& p) { return p.second.asking; });
    if (l.channel != nullptr && !wanted && l.questions > 0) {
        ares_cancel(l.channel);
    }
}

bool EnsureDriver() {
    Lookups& l = TheLookups();
    if (l.driver != nullptr) {
        return true;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return false;
    }
    l.driver = new Driver;
    l.driver->setParent(app);
    // At the program's end nobody waits for a name server any more.
    CallAtProgramEnd(AbandonHostLookups);
    return true;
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

// One pass of waiting on the resolver's sockets without the event loop, for its next timeout
// at most.
void WaitOnResolver() {
    Lookups& l = TheLookups();
    std::vector<pollfd> fds;
    for (const auto& [fd, w] : l.sockets) {
        const short events = static_cast<short>((w.read->isEnabled() ? POLLIN : 0) |
                                                (w.write->isEnabled() ? POLLOUT : 0));
        fds.push_back(pollfd{fd, events, 0});
    }
    timeval tv{};
    const timeval* next = ares_timeout(l.channel, nullptr, &tv);
    const int ms = next == nullptr
                       ? 1000
                       : static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
    if (poll(fds.data(), fds.size(), ms) <= 0) {
        ares_process_fd(l.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        return;
    }
    for (const pollfd& p : fds) {
        if (l.channel != nullptr && (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            ares_process_fd(l.channel, p.fd, ARES_SOCKET_BAD);
        }
        if (l.channel != nullptr && (p.revents & POLLOUT) != 0) {
            ares_process_fd(l.channel, ARES_SOCKET_BAD, p.fd);
        }
    }
}

}  // namespace

HANDLE WSAAsyncGetHostByAddr(HWND hWnd, UINT wMsg, const char* addr, int len, int type, char* buf,
                             int buflen) {
    if (int error = CheckRequest(hWnd, addr, len, type, buf, buflen); error != 0) {
        return Refuse(error);
    }
    if (!EnsureDriver()) {
        return Refuse(WSASYSNOTREADY);
    }
    Lookups& l = TheLookups();
    if (l.channel == nullptr && !OpenChannel()) {
        return Refuse(WSAENOBUFS);
    }
    const HANDLE handle = l.next;
    l.next = l.next == 0xFFFFFFFFu ? 1 : l.next + 1;  // 0 is "none"; a wrap takes 2^32 requests
    Request r{hWnd, wMsg, buf, static_cast<std::size_t>(buflen), {}};
    r.address.type = type;
    std::memcpy(r.address.bytes.data(), addr, r.address.Length());
    try {
        l.pending.emplace(handle, r);
    } catch (const std::exception&) {
        AfterResolverCall();
        return Refuse(WSAENOBUFS);
    }
    ++l.questions;
    ares_gethostbyaddr(l.channel, r.address.bytes.data(), static_cast<int>(r.address.Length()),
                       type, OnHostFound, HandleArg(handle));
    AfterResolverCall();
    return handle;
}

int WSACancelAsyncRequest(HANDLE hAsyncTaskHandle) {
    Lookups& l = TheLookups();
    if (l.pending.erase(hAsyncTaskHandle) == 0) {
        WSASetLastError(WSAEINVAL);
        return -1;
    }
    DropUnwantedQuestions();
    AfterResolverCall();
    return 0;
}

void ShutdownHostLookups() {
    Lookups& l = TheLookups();
    auto asking = [&l] {
        return std::any_of(l.pending.begin(), l.pending.end(),
                           [](const auto& p) { return p.second.asking; });
    };
    while (l.channel != nullptr && asking()) {
        WaitOnResolver();
    }
    DropUnwantedQuestions();
    ReleaseChannel();
    if (l.driver != nullptr) {
        l.driver->m_timer.stop();
    }
    l.retired.clear();  // called from the top of a loop, never inside a notifier's signal
}

void AbandonHostLookups() {
    Lookups& l = TheLookups();
    l.pending.clear();
    ReleaseChannel();
    if (l.driver != nullptr) {
        l.driver->m_timer.stop();
    }
    l.retired.clear();
}

void SetHostLookupResolverForTest(const char* resolvConfPath, const char* servers) {
    Lookups& l = TheLookups();
    l.testResolvConf = resolvConfPath != nullptr ? resolvConfPath : "";
    l.testServers = servers != nullptr ? servers : "";
}
