// fingerload: a load client for a finger server on loopback.
//
// It runs N complete exchanges (connect, send the query, read until the server closes), at
// most C of them at a time, over non-blocking sockets and one epoll loop. Every exchange has
// its own deadline, and the whole run has a time budget: once the budget is spent no new
// exchange starts, and the ones in flight still end by their deadline, so a run always stops
// by itself. With --rate the exchanges start on a clock (R a second, whatever the server
// does) instead of as soon as a slot is free; with --send-only each one closes as soon as
// its query is out, the way a flooding client does; with --silent each one sends nothing and
// holds its connection until the server ends it or its deadline passes, the way an idle or a
// hostile client does; with --drip-ms MS it is silent but for one byte every MS milliseconds
// (never a line end), the way a client that would hold its session by trickling does.
//
// Outcomes: "ok" is a reply that matches the expected bytes (or, with nothing to compare
// against, a non-empty reply); "short" is a clean close with fewer bytes than expected (an
// empty reply without an expectation); "mismatch" is a reply of the expected length or
// longer whose bytes differ; "failed" is a refused or reset connection or a timeout. With
// --send-only, "ok" is a query sent in full; with --silent, a connection the server ended
// (whatever it sent), where a deadline that passes first is a failure. Exchanges/s counts ok
// exchanges only; latency (connect to close) is over ok exchanges.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int port = 7979;
    long count = 1000;
    int concurrency = 1;
    std::string query = "joe\r\n";
    int timeoutMs = 5000;
    long budgetMs = 120000;
    std::string expectFile;
    std::string saveFirst;
    std::string latencyFile;
    bool haveExpect = false;
    std::string expect;
    bool haveSource = false;
    sockaddr_in source{};  // bound before connecting: a loopback address of the caller's choice
    double rate = 0.0;     // exchanges started a second; 0: as fast as slots free up
    bool sendOnly = false;
    bool silent = false;   // send nothing; the server's close ends the exchange
    long dripMs = 0;       // silent, but one byte every dripMs
    long withinMs = 1000;  // ok exchanges at most this long are counted apart
};

enum class Outcome { Ok, Short, Mismatch, Failed };

struct Slot {
    int fd = -1;
    bool connecting = false;
    std::size_t sent = 0;
    Clock::time_point start;
    Clock::time_point deadline;
    Clock::time_point nextDrip;
    std::string reply;
};

struct Totals {
    long ok = 0;
    long shortReplies = 0;
    long mismatches = 0;
    long failed = 0;
    long timeouts = 0;
    long noSlot = 0;  // paced starts that found all C slots busy (counted as failed)
    std::vector<std::int64_t> latenciesUs;
    // Every exchange in completion order, for --latency-file.
    std::vector<std::pair<std::int64_t, Outcome>> sequence;
};

void Usage() {
    std::fprintf(
        stderr,
        "usage: fingerload [--host 127.0.0.1] --port N [-n COUNT] [-c CONCURRENCY]\n"
        "                  [--query TEXT] [--timeout-ms MS] [--budget-ms MS]\n"
        "                  [--expect-file FILE] [--save-first FILE]\n"
        "                  [--source 127.X.Y.Z] [--rate R] [--send-only | --silent]\n"
        "                  [--within-ms MS] [--latency-file FILE] [--drip-ms MS]\n"
        "  --query takes C escapes (\\r \\n \\t \\0 \\\\ \\xNN); default 'joe\\r\\n'\n"
        "  --budget-ms: no exchange starts after this much time (default 120000)\n"
        "  --save-first: write the first complete reply's bytes to FILE\n"
        "  --latency-file: one line per exchange in completion order: microseconds,\n"
        "                  outcome (ok, short, mismatch, failed)\n"
        "  --source: connect from this loopback address (127.0.0.0/8)\n"
        "  --rate: start R exchanges a second on a clock, at most C in flight\n"
        "  --send-only: close once the query is sent; that is the whole exchange\n"
        "  --silent: send nothing, hold the connection until the server closes it\n"
        "  --drip-ms: as --silent, but send one byte ('x') every MS milliseconds\n"
        "  --within-ms: also count the ok exchanges that took at most MS (default 1000)\n");
}

// Turns the escapes a shell cannot easily pass into bytes.
bool Unescape(const std::string& in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i >= in.size()) {
            return false;
        }
        switch (in[i]) {
            case 'r':
                out.push_back('\r');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case '0':
                out.push_back('\0');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case 'x': {
                if (i + 2 >= in.size()) {
                    return false;
                }
                char hex[3] = {in[i + 1], in[i + 2], '\0'};
                char* end = nullptr;
                long v = std::strtol(hex, &end, 16);
                if (end != hex + 2) {
                    return false;
                }
                out.push_back(static_cast<char>(v));
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

bool ParseLong(const char* text, long low, long high, long& value) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) {
        return false;
    }
    value = v;
    return true;
}

bool ReadFile(const std::string& path, std::string& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool ParseArgs(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage();
            std::exit(0);
        }
        if (a == "--send-only") {
            opt.sendOnly = true;
            continue;
        }
        if (a == "--silent") {
            opt.silent = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "fingerload: %s needs a value\n", a.c_str());
            return false;
        }
        const char* v = argv[++i];
        long n = 0;
        if (a == "--host") {
            // Load is only ever aimed at this machine's own loopback.
            if (std::strcmp(v, "127.0.0.1") != 0) {
                std::fprintf(stderr, "fingerload: only --host 127.0.0.1 is allowed\n");
                return false;
            }
        } else if (a == "--port" && ParseLong(v, 1, 65535, n)) {
            opt.port = static_cast<int>(n);
        } else if (a == "-n" && ParseLong(v, 1, 10000000, n)) {
            opt.count = n;
        } else if (a == "-c" && ParseLong(v, 1, 65536, n)) {  // idle runs hold 10,000
            opt.concurrency = static_cast<int>(n);
        } else if (a == "--timeout-ms" && ParseLong(v, 1, 600000, n)) {
            opt.timeoutMs = static_cast<int>(n);
        } else if (a == "--budget-ms" && ParseLong(v, 1, 3600000, n)) {
            opt.budgetMs = n;
        } else if (a == "--query") {
            if (!Unescape(v, opt.query)) {
                std::fprintf(stderr, "fingerload: bad escape in --query\n");
                return false;
            }
        } else if (a == "--expect-file") {
            opt.expectFile = v;
        } else if (a == "--save-first") {
            opt.saveFirst = v;
        } else if (a == "--latency-file") {
            opt.latencyFile = v;
        } else if (a == "--source") {
            // Any loopback address: the connection still never leaves the machine.
            opt.source.sin_family = AF_INET;
            if (inet_pton(AF_INET, v, &opt.source.sin_addr) != 1 ||
                (ntohl(opt.source.sin_addr.s_addr) >> 24) != 127) {
                std::fprintf(stderr, "fingerload: --source must be an address in 127.0.0.0/8\n");
                return false;
            }
            opt.haveSource = true;
        } else if (a == "--rate") {
            char* end = nullptr;
            double r = std::strtod(v, &end);
            if (end == v || *end != '\0' || !(r >= 0.01 && r <= 100000.0)) {
                std::fprintf(stderr, "fingerload: --rate takes 0.01 to 100000\n");
                return false;
            }
            opt.rate = r;
        } else if (a == "--within-ms" && ParseLong(v, 1, 600000, n)) {
            opt.withinMs = n;
        } else if (a == "--drip-ms" && ParseLong(v, 1, 600000, n)) {
            opt.dripMs = n;
            opt.silent = true;
        } else {
            std::fprintf(stderr, "fingerload: bad option or value: %s %s\n", a.c_str(), v);
            return false;
        }
    }
    if (opt.silent && opt.sendOnly) {
        std::fprintf(stderr, "fingerload: --silent and --send-only exclude each other\n");
        return false;
    }
    if (opt.silent) {
        opt.query.clear();
    }
    if (!opt.expectFile.empty()) {
        if (!ReadFile(opt.expectFile, opt.expect)) {
            std::fprintf(stderr, "fingerload: cannot read %s\n", opt.expectFile.c_str());
            return false;
        }
        opt.haveExpect = true;
    }
    return true;
}

Outcome Judge(const Options& opt, const std::string& reply) {
    if (!opt.haveExpect) {
        return reply.empty() ? Outcome::Short : Outcome::Ok;
    }
    if (reply == opt.expect) {
        return Outcome::Ok;
    }
    return reply.size() < opt.expect.size() ? Outcome::Short : Outcome::Mismatch;
}

class Runner {
  public:
    explicit Runner(const Options& opt) : m_opt(opt), m_slots(opt.concurrency) {}
    ~Runner() {
        for (auto& s : m_slots) {
            CloseSlot(s);
        }
        if (m_epoll >= 0) {
            close(m_epoll);
        }
    }

    bool Run(Totals& totals, double& seconds);

  private:
    bool StartExchange(Slot& slot, std::size_t index, Totals& totals);
    void StartPaced(Clock::time_point now, Totals& totals);
    void Finish(Slot& slot, Outcome outcome, Totals& totals);
    void OnEvent(Slot& slot, std::uint32_t events, Totals& totals);
    bool SendQuery(Slot& slot);
    void CloseSlot(Slot& slot) {
        if (slot.fd >= 0) {
            close(slot.fd);
            slot.fd = -1;
        }
    }
    void Watch(Slot& slot, std::size_t index, std::uint32_t events, int op) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = index;
        (void)epoll_ctl(m_epoll, op, slot.fd, &ev);  // a failure surfaces as a timeout
    }

    const Options& m_opt;
    std::vector<Slot> m_slots;
    int m_epoll = -1;
    long m_started = 0;
    bool m_savedFirst = false;
    Clock::time_point m_budgetEnd;
    Clock::time_point m_nextStart;  // of the next paced exchange
};

// False when the exchange failed at once; true when it is under way or, sent-only, done.
bool Runner::StartExchange(Slot& slot, std::size_t index, Totals& totals) {
    slot.reply.clear();
    slot.sent = 0;
    slot.start = Clock::now();
    slot.deadline = slot.start + std::chrono::milliseconds(m_opt.timeoutMs);
    slot.nextDrip = slot.start + std::chrono::milliseconds(m_opt.dripMs);
    ++m_started;  // a socket that cannot even be made is a failed exchange like any other
    slot.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (slot.fd < 0) {
        return false;
    }
    int one = 1;
    (void)setsockopt(slot.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // best effort
    if (m_opt.haveSource) {
        // The port is picked at connect, with the destination known, so that thousands of
        // connections from one source do not run out of ports at bind.
        (void)setsockopt(slot.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        if (bind(slot.fd, reinterpret_cast<const sockaddr*>(&m_opt.source), sizeof m_opt.source) !=
            0) {
            return false;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(m_opt.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = connect(slot.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno != EINPROGRESS) {
        return false;
    }
    slot.connecting = rc != 0;
    if (!slot.connecting && !SendQuery(slot)) {
        return false;
    }
    if (!slot.connecting && m_opt.sendOnly && slot.sent == m_opt.query.size()) {
        Finish(slot, Outcome::Ok, totals);
        return true;
    }
    bool wantOut = slot.connecting || slot.sent < m_opt.query.size();
    Watch(slot, index, wantOut ? EPOLLOUT : EPOLLIN, EPOLL_CTL_ADD);
    return true;
}

// Sends what it can of the query; false on a send error.
bool Runner::SendQuery(Slot& slot) {
    while (slot.sent < m_opt.query.size()) {
        ssize_t n = send(slot.fd, m_opt.query.data() + slot.sent, m_opt.query.size() - slot.sent,
                         MSG_NOSIGNAL);
        if (n < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        slot.sent += static_cast<std::size_t>(n);
    }
    return true;
}

void Runner::Finish(Slot& slot, Outcome outcome, Totals& totals) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - slot.start);
    CloseSlot(slot);
    if (!m_opt.latencyFile.empty()) {
        totals.sequence.emplace_back(us.count(), outcome);
    }
    switch (outcome) {
        case Outcome::Ok:
            ++totals.ok;
            totals.latenciesUs.push_back(us.count());
            break;
        case Outcome::Short:
            ++totals.shortReplies;
            break;
        case Outcome::Mismatch:
            ++totals.mismatches;
            break;
        case Outcome::Failed:
            ++totals.failed;
            break;
    }
    if (outcome != Outcome::Failed && !m_savedFirst && !m_opt.saveFirst.empty()) {
        m_savedFirst = true;
        std::ofstream out(m_opt.saveFirst, std::ios::binary);
        out.write(slot.reply.data(), static_cast<std::streamsize>(slot.reply.size()));
    }
}

void Runner::OnEvent(Slot& slot, std::uint32_t events, Totals& totals) {
    std::size_t index = static_cast<std::size_t>(&slot - m_slots.data());
    if (slot.connecting) {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            Finish(slot, Outcome::Failed, totals);
            return;
        }
        slot.connecting = false;
        if (m_opt.query.empty()) {
            Watch(slot, index, EPOLLIN, EPOLL_CTL_MOD);  // nothing to send: wait for the close
            return;
        }
    }
    if (slot.sent < m_opt.query.size()) {
        if (!SendQuery(slot)) {
            Finish(slot, Outcome::Failed, totals);
            return;
        }
        if (slot.sent < m_opt.query.size()) {
            return;
        }
        if (m_opt.sendOnly) {
            Finish(slot, Outcome::Ok, totals);
            return;
        }
        Watch(slot, index, EPOLLIN, EPOLL_CTL_MOD);
        return;
    }
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0) {
        return;
    }
    char buf[16384];
    for (;;) {
        ssize_t n = recv(slot.fd, buf, sizeof buf, 0);
        if (n > 0) {
            slot.reply.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            Finish(slot, m_opt.silent ? Outcome::Ok : Judge(m_opt, slot.reply), totals);
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        Finish(slot, Outcome::Failed, totals);
        return;
    }
}

// Starts every paced exchange that is due; one that finds no free slot fails at once.
void Runner::StartPaced(Clock::time_point now, Totals& totals) {
    auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / m_opt.rate));
    while (m_started < m_opt.count && now >= m_nextStart && m_nextStart < m_budgetEnd) {
        m_nextStart += interval;
        auto free =
            std::find_if(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.fd < 0; });
        if (free == m_slots.end()) {
            ++m_started;
            ++totals.noSlot;
            ++totals.failed;
            if (!m_opt.latencyFile.empty()) {
                totals.sequence.emplace_back(0, Outcome::Failed);
            }
            continue;
        }
        if (!StartExchange(*free, static_cast<std::size_t>(free - m_slots.begin()), totals)) {
            Finish(*free, Outcome::Failed, totals);
        }
    }
}

bool Runner::Run(Totals& totals, double& seconds) {
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) {
        std::perror("fingerload: epoll_create1");
        return false;
    }
    auto t0 = Clock::now();
    m_budgetEnd = t0 + std::chrono::milliseconds(m_opt.budgetMs);
    m_nextStart = t0;
    bool paced = m_opt.rate > 0.0;
    std::vector<epoll_event> events(m_slots.size());
    for (;;) {
        auto now = Clock::now();
        bool mayStart = m_started < m_opt.count && now < m_budgetEnd;
        if (paced) {
            for (Slot& s : m_slots) {
                if (s.fd >= 0 && now >= s.deadline) {
                    ++totals.timeouts;
                    Finish(s, Outcome::Failed, totals);
                }
            }
            StartPaced(now, totals);
            mayStart = m_started < m_opt.count && m_nextStart < m_budgetEnd;
        }
        int active = 0;
        Clock::time_point next = now + std::chrono::seconds(1);
        if (paced && mayStart) {
            next = std::min(next, m_nextStart);
        }
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            Slot& s = m_slots[i];
            if (!paced && s.fd >= 0 && now >= s.deadline) {
                ++totals.timeouts;
                Finish(s, Outcome::Failed, totals);
            }
            if (!paced && s.fd < 0 && mayStart) {
                if (!StartExchange(s, i, totals)) {
                    Finish(s, Outcome::Failed, totals);
                }
                mayStart = m_started < m_opt.count;
            }
            if (s.fd >= 0 && m_opt.dripMs > 0 && !s.connecting && now >= s.nextDrip) {
                (void)!send(s.fd, "x", 1, MSG_NOSIGNAL);  // a full or closed socket: the next one
                s.nextDrip += std::chrono::milliseconds(m_opt.dripMs);
            }
            if (s.fd >= 0) {
                ++active;
                next = std::min(next, s.deadline);
                if (m_opt.dripMs > 0) {
                    next = std::min(next, s.nextDrip);
                }
            }
        }
        if (active == 0 && !mayStart) {
            break;
        }
        // Rounded up, so that a paced start is never woken for a moment too early.
        auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        int ready = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()),
                               static_cast<int>(std::clamp<long long>(waitMs, 0, 1000)));
        if (ready < 0 && errno != EINTR) {
            std::perror("fingerload: epoll_wait");
            return false;
        }
        for (int k = 0; k < ready; ++k) {
            Slot& s = m_slots[events[k].data.u64];
            if (s.fd >= 0) {
                OnEvent(s, events[k].events, totals);
            }
        }
    }
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return true;
}

double PercentileMs(std::vector<std::int64_t>& sorted, double p) {
    if (sorted.empty()) {
        return -1.0;
    }
    // Nearest rank: the smallest value with at least p of the samples at or below it.
    auto rank = static_cast<std::size_t>(p * static_cast<double>(sorted.size()) + 0.999999);
    rank = std::clamp<std::size_t>(rank, 1, sorted.size());
    return static_cast<double>(sorted[rank - 1]) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseArgs(argc, argv, opt)) {
        Usage();
        return 2;
    }
    Totals totals;
    double seconds = 0.0;
    {
        Runner runner(opt);
        if (!runner.Run(totals, seconds)) {
            return 1;
        }
    }
    if (!opt.latencyFile.empty()) {
        std::FILE* f = std::fopen(opt.latencyFile.c_str(), "w");
        if (f == nullptr) {
            std::perror("fingerload: --latency-file");
            return 1;
        }
        static const char* const kNames[] = {"ok", "short", "mismatch", "failed"};
        for (const auto& [us, outcome] : totals.sequence) {
            std::fprintf(f, "%lld %s\n", static_cast<long long>(us),
                         kNames[static_cast<int>(outcome)]);
        }
        std::fclose(f);
    }
    auto& lat = totals.latenciesUs;
    std::sort(lat.begin(), lat.end());
    double rate = seconds > 0.0 ? static_cast<double>(totals.ok) / seconds : 0.0;
    double p50 = PercentileMs(lat, 0.50);
    double p99 = PercentileMs(lat, 0.99);
    double max = lat.empty() ? -1.0 : static_cast<double>(lat.back()) / 1000.0;
    auto within = std::upper_bound(lat.begin(), lat.end(), opt.withinMs * 1000) - lat.begin();
    long done = totals.ok + totals.shortReplies + totals.mismatches + totals.failed;
    std::printf(
        "exchanges: %ld in %.3f s (c=%d), ok %ld, failed %ld (timeouts %ld), short %ld, "
        "mismatch %ld\n",
        done, seconds, opt.concurrency, totals.ok, totals.failed, totals.timeouts,
        totals.shortReplies, totals.mismatches);
    std::printf("rate: %.1f exchanges/s; latency ms p50 %.3f p99 %.3f max %.3f\n", rate, p50, p99,
                max);
    std::printf("ok within %ld ms: %ld; paced starts without a free slot: %ld\n", opt.withinMs,
                static_cast<long>(within), totals.noSlot);
    // One line for scripts to read.
    std::printf(
        "RESULT n=%ld c=%d ok=%ld failed=%ld timeouts=%ld short=%ld mismatch=%ld "
        "seconds=%.4f rate=%.2f p50_ms=%.4f p99_ms=%.4f max_ms=%.4f within_ms=%ld "
        "ok_within=%ld noslot=%ld\n",
        done, opt.concurrency, totals.ok, totals.failed, totals.timeouts, totals.shortReplies,
        totals.mismatches, seconds, rate, p50, p99, max, opt.withinMs, static_cast<long>(within),
        totals.noSlot);
    return totals.ok == done ? 0 : 3;
}
