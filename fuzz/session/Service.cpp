#include "Service.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FingerService.h"
#include "HostLookup.h"
#include "LoopbackPeer.h"  // FreePort
#include "MainLoop.h"
#include "Resource.h"
#include "RunTime.h"
#include "Wnd.h"

// The fuzz target's view of the service's inner state: only what no public call shows.
class FingerServiceTestAccess {
  public:
    static bool LookupPending(const CFingerService& v) { return v.m_lookups.AnyPending(); }
    static void SetConnections(CFingerService& v, int n) { v.m_nConnections = n; }
};

namespace fuzz {

namespace {

constexpr std::time_t kNow = 915267900;  // Sat Jan 02 09:05:00 1999 UTC
constexpr int kQuietTurns = 2;           // turns in a row without a delivery
constexpr int kMostTurns = 20000;        // a service that is still busy after these spins
constexpr int kMostTimerRuns = 64;       // of one span of time let pass
constexpr auto kLookupPatience = std::chrono::seconds(2);

std::uint64_t g_nDeliveries = 0;
DWORD g_dwTicks = 1000;
std::string g_consolePath;
// The service finds Finger.dat and Tolva.log in the working directory, which is ours during
// a run only: libFuzzer reads and writes its corpus relative to the one it was started in.
int g_nRunDir = -1;
int g_nHomeDir = -1;

// Every delivery of the event loop is counted, and the console lines of one delivery leave
// together, as in the program's own application object.
class CountingApplication : public QCoreApplication {
  public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        ++g_nDeliveries;
        BeginConsoleBatch();
        bool handled = QCoreApplication::notify(receiver, event);
        EndConsoleBatch();
        return handled;
    }
};

std::string Unescape(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            out += line[i];
            continue;
        }
        char c = line[++i];
        switch (c) {
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'x':
                if (i + 2 < line.size()) {
                    out += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                }
                break;
            default:
                out += c;  // "\\" and anything else stand for themselves
        }
    }
    return out;
}

}  // namespace

void FuzzDisplay::AddLine(const char* text, int priority) {
    CConsoleDisplay::AddLine(text, priority);
    ++m_nListCount;
    ++m_nShown;
}

void FuzzDisplay::ClearList() {
    CConsoleDisplay::ClearList();
    m_nListCount = 0;
    m_clears.push_back({m_nShown, m_nCount});
}

std::vector<FuzzDisplay::Clear> FuzzDisplay::TakeClears() {
    std::vector<Clear> clears;
    clears.swap(m_clears);
    return clears;
}

Service::Service() = default;
Service::~Service() {
    Stop();
}

void Service::InitProcess() {
    setenv("QT_NO_GLIB", "1", 1);
    setenv("TZ", "UTC", 1);
    tzset();
    // A name server that does not answer holds a lookup's worker, and the end of a run waits
    // for the workers: one second, one try.
    setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
    static int argc = 1;
    static char name[] = "tolva_session_fuzzer";
    static char* argv[] = {name, nullptr};
    // Lives as long as the process: libFuzzer ends it with exit().
    new CountingApplication(argc, argv);
    SetHeadless(true);
    (void)SetPlatformClock(
        {[] { return kNow; }, [] { return g_dwTicks; }, [](DWORD ms) { g_dwTicks += ms; }});

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/tolva-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        std::perror("session fuzzer: working directory");
        std::abort();
    }
    static std::string dir = buf.data();
    g_nRunDir = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    g_nHomeDir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::atexit([] { std::filesystem::remove_all(dir); });
    // The headless list writes every line to standard output: that is how the lines are seen,
    // also those a clearing of the list takes away again.
    g_consolePath = dir + "/console.txt";
    if (std::freopen(g_consolePath.c_str(), "a", stdout) == nullptr) {
        std::perror("session fuzzer: console capture");
        std::abort();
    }
}

void Service::EnterRunDirectory() {
    if (fchdir(g_nRunDir) != 0) {
        std::perror("session fuzzer: working directory");
        std::abort();
    }
}

void Service::LeaveRunDirectory() {
    (void)!fchdir(g_nHomeDir);
}

bool Service::Start(const ServiceOptions& options) {
    EnterRunDirectory();
    m_boxes.clear();
    const bool leaveOpen = options.noticesStayOpen;
    const int turns = options.boxTurns;
    (void)SetMessageBoxHook([this, leaveOpen, turns](const MessageBoxRecord& r) {
        m_boxes.push_back(r);
        // A box runs a nested loop, in which every handler may run, until it is closed.
        EnterModal();
        for (int i = 0; i < turns; ++i) {
            (void)Turn();
        }
        LeaveModal();
        // A notice closed by other means than its button counts as still open.
        return leaveOpen && r.caption.rfind("Tolva Msg#", 0) == 0 ? 0 : IDOK;
    });
    std::filesystem::remove("Tolva.log");
    std::filesystem::remove("Finger.dat");
    if (!options.fingerFile.empty()) {
        std::ofstream("Finger.dat", std::ios::binary) << options.fingerFile;
    }
    std::fflush(stdout);
    if (ftruncate(fileno(stdout), 0) != 0) {
        std::perror("session fuzzer: console capture");
        std::abort();
    }
    m_nConsoleRead = 0;
    m_consolePending.clear();

    ::ServiceOptions service;
    service.nStartLookupMode = options.lookupMode;
    m_settings = COptionSettings();  // as the program starts with them
    std::snprintf(service.szListenAddress, sizeof service.szListenAddress, "%s",
                  options.listenAddress.c_str());
    service.bRefuseForwarding = options.refuseForwarding;
    service.bRefuseList = options.refuseList;
    service.nIdleTimeout = options.idleTimeout;
    service.nPerSourceRate = options.perSourceRate;
    service.nSessions = options.sessions;
    service.nPerSourceSessions = options.perSourceSessions;
    service.bHomePlans = options.homePlans;
    service.homeUids.nMin = options.homeUid;
    service.homeUids.nMax = options.homeUid;
    static int port = FreePort();
    for (int attempt = 0; attempt < 5; ++attempt) {
        service.nListenPort = port;
        m_pService.reset();  // before the display it shows on
        m_pDisplay = std::make_unique<FuzzDisplay>();
        m_pService = std::make_unique<CFingerService>(service, m_settings, *m_pDisplay);
        m_events.clear();
        m_pService->SetEventTap([this](const ServiceEvent& e) {
            m_events.push_back({e.kind, e.session, e.text != nullptr ? e.text : "",
                                e.address != nullptr ? e.address : "", e.number});
        });
        m_pService->Start();
        if (m_pService->GetListenSocket() != nullptr) {
            m_nPort = port;
            if (options.startConnections != 0) {
                FingerServiceTestAccess::SetConnections(*m_pService, options.startConnections);
            }
            return true;
        }
        // Someone else took the port meanwhile: another one, from a fresh start.
        Stop();
        std::filesystem::remove("Tolva.log");
        std::fflush(stdout);
        (void)!ftruncate(fileno(stdout), 0);
        m_boxes.clear();
        port = FreePort();
    }
    return false;
}

void Service::Stop() {
    m_pService.reset();
    // Timers killed during the run are deleted later; outside exec() only this deletes them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    (void)SetMessageBoxHook({});
}

std::uint64_t Service::Turn() {
    std::uint64_t before = g_nDeliveries;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return g_nDeliveries - before;
}

bool Service::PumpUntilQuiet() {
    // A lookup is the resolver's time, not the service's: it is waited for a while, so that
    // its result usually comes in the same place, and then left to come when it comes.
    const auto lookupPatience = std::chrono::steady_clock::now() + kLookupPatience;
    int quiet = 0;
    for (int busy = 0; busy < kMostTurns;) {
        if (Turn() != 0) {
            quiet = 0;
            ++busy;
            continue;
        }
        if (LookupPending() && std::chrono::steady_clock::now() < lookupPatience) {
            // The resolver's worker posts its result from its own thread.
            quiet = 0;
            usleep(50);
            continue;
        }
        if (++quiet >= kQuietTurns) {
            return true;
        }
        usleep(20);  // lets the loopback deliver what a client just did
    }
    return false;
}

bool Service::Elapse(unsigned ms) {
    // Each timer runs out at its own moment; what its handler posts is handled before the
    // next one's moment comes, as in real time.
    for (int fired = 0; fired < kMostTimerRuns; ++fired) {
        const UINT next = NextTimerDueForTest();
        if (next > ms) {
            break;
        }
        g_dwTicks += next;
        ms -= next;
        (void)ElapseTimersForTest(next);
        if (!PumpUntilQuiet()) {
            return false;
        }
    }
    g_dwTicks += ms;
    (void)ElapseTimersForTest(ms);
    return true;
}

void Service::PostReload() {
    if (m_pService != nullptr) {
        (void)PostMessageA(m_pService->m_hWnd, WM_COMMAND, ID_APP_RELOAD, 0);
    }
}

void Service::WaitForLookupWorkers() {
    ShutdownHostLookups();
}

std::vector<std::string> Service::NewListLines() {
    std::fflush(stdout);
    std::vector<std::string> lines;
    int fd = ::open(g_consolePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return lines;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, m_nConsoleRead);
        if (n <= 0) {
            break;
        }
        m_nConsoleRead += n;
        m_consolePending.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::size_t start = 0;
    for (std::size_t nl; (nl = m_consolePending.find('\n', start)) != std::string::npos;
         start = nl + 1) {
        lines.push_back(Unescape(m_consolePending.substr(start, nl - start)));
    }
    m_consolePending.erase(0, start);
    return lines;
}

std::string Service::ReadLog() {
    std::ifstream in("Tolva.log", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int Service::OpenDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(d);
        --n;  // the directory's own
    }
    return n;
}

int Service::ListCount() const {
    return m_pDisplay != nullptr ? m_pDisplay->ListCount() : 0;
}

int Service::Counter() const {
    return m_pDisplay != nullptr ? m_pDisplay->Count() : -1;
}

int Service::WaitingConnections() const {
    const CSocketWnd* listening = m_pService != nullptr ? m_pService->GetListenSocket() : nullptr;
    if (listening == nullptr) {
        return 0;
    }
    // For a listening socket the system counts there the connections ready for accept.
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(static_cast<int>(listening->m_hSocket), IPPROTO_TCP, TCP_INFO, &info,
                     &length) != 0) {
        return 0;
    }
    return static_cast<int>(info.tcpi_unacked);
}

bool Service::LookupPending() const {
    return m_pService != nullptr && FingerServiceTestAccess::LookupPending(*m_pService);
}

}  // namespace fuzz
