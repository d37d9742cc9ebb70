// The finger service under random client behaviour: libFuzzer's bytes are a script of client
// actions against the real service in-process (Service.h), with the invariants of
// Invariants.h checked after every step and at the end.
//
// The script: the first two bytes are options (kOptionFields), then one byte per action, some
// followed by their arguments. An action byte is
//
//     bit 7     flag (a variant of the action)
//     bits 5-6  the client slot (0 to 3)
//     bits 0-4  the action code, a row of kActions; codes without a row make one turn
//
// Each run starts a fresh service, ends by letting every client read what has arrived, then
// closing them all and letting the service settle, and stops the service.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Clients.h"
#include "FingerService.h"
#include "Invariants.h"
#include "MessageBox.h"
#include "Service.h"

namespace fuzz {
namespace {

constexpr int kMostSteps = 400;
constexpr unsigned kQueryTimerMs = 1000;   // a held query piece is answered after this
constexpr unsigned kLongTimeMs = 3600000;  // every timer of the service runs out
constexpr int kIdleTimeout = 2;            // seconds, when the option is on
// A trickled query: one byte this often (less than the second of silence that completes a
// query), as many times as make the ten seconds after the accept pass.
constexpr unsigned kTrickleMs = 900;
constexpr std::size_t kTricklePieces = 12;

class Script {
  public:
    Script(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_pos < m_size; }
    std::uint8_t Byte() { return More() ? m_data[m_pos++] : 0; }
    std::string Bytes(std::size_t n) {
        n = std::min(n, m_size - m_pos);
        std::string s(reinterpret_cast<const char*>(m_data + m_pos), n);
        m_pos += n;
        return s;
    }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Finger.dat of a run, chosen by two option bits.
const std::string kFingerFiles[] = {
    "[default]\r\nNobody here.\r\n[joe]\r\nOut today.\r\n[ann]\r\nIn the lab.\r\n"
    "[ilma]\r\nAt home.\r\n",
    // Replies too long for the sent line, the longest text there is among them.
    "[default]\r\n" + std::string(700, 'd') + "\r\n[joe]\r\n" + std::string(2013, 'j'),
    // No file at all: an empty table, empty replies.
    "",
    // The first section is not the default one.
    "[joe]\r\nJoe first.\r\n[ann]\r\nAnn.\r\n[default]\r\nDefault last.\r\n",
};

// What a reload finds in Finger.dat: any of the above, a changed one, and the two that are
// fatal at start-up (too many names, too big), which a running server refuses.
const std::string kReloadFiles[] = {
    kFingerFiles[0],
    kFingerFiles[1],
    kFingerFiles[2],
    kFingerFiles[3],
    "[default]\r\nChanged.\r\n[joe]\r\nJoe changed.\r\n[wilma]\r\nNew.\r\n",
    "[default]x[a]x[b]x[c]x[d]x[e]x[f]x[g]x[h]x[i]x[j]x[k]x[l]x",
    "[default]\r\n" + std::string(24600, 'x'),
};
constexpr std::size_t kReloadCount = sizeof kReloadFiles / sizeof kReloadFiles[0];

// Whole queries, as finger clients and hostile ones send them.
const std::string kQueries[] = {
    "joe\r\n",
    "JOE\r\n",
    "ann\r\n",
    "\r\n",
    "/W joe\r\n",
    "/W\r\n",
    "joe@host\r\n",
    "@host\r\n",
    "joe smith\r\n",
    "nobody\r\n",
    "joe",
    "default\r\n",
    "joe\n",
    "joe\r",
    std::string("joe\0tail\r\n", 10),
    "\t joe\r\n",
    "abcdefghijklmnopqrstuvwxyzabcdef\r\n",
    " Wilma\r\n",
    "joe@a@b\r\n",
    "\x1b[2J\x1b]0;owned\x07joe\r\n",
    "joe \r\n@host",
    "a   b@x",
};
constexpr std::size_t kQueryCount = sizeof kQueries / sizeof kQueries[0];

// Single bytes that matter to the server or to whoever reads its log.
const char kSpecialBytes[16] = {'\0', '\r', '\n', 0x7F, 0x1B, 0x12,   '@',    ' ',
                                '/',  'W',  '\t', 0x01, 0x08, '\xFF', '\x80', 'j'};

struct Step {
    Script& script;
    Service& service;
    Clients& clients;
    Invariants& invariants;
    int slot;
    bool flag;
};

void SendQuery(Step& s) {
    (void)s.clients.Send(s.slot, kQueries[s.script.Byte() % kQueryCount]);
}
// A piece of a query: its first part, or with the flag the rest from the same cut.
void SendPiece(Step& s) {
    const std::string& q = kQueries[s.script.Byte() % kQueryCount];
    std::size_t cut = s.script.Byte() % (q.size() + 1);
    (void)s.clients.Send(s.slot, s.flag ? q.substr(cut) : q.substr(0, cut));
}
// Bytes of the script itself: up to 255, or with the flag up to 1023.
void SendBytes(Step& s) {
    std::size_t n = s.script.Byte();
    if (s.flag) {
        n = n * 4 + 3;
    }
    (void)s.clients.Send(s.slot, s.script.Bytes(n));
}
// Up to 1021 bytes of one value, past the 512 of one received buffer; the flag ends them
// with a line end.
void SendFill(Step& s) {
    std::size_t n = static_cast<std::size_t>(s.script.Byte()) * 4 + 1;
    std::string bytes(n, static_cast<char>(s.script.Byte()));
    if (s.flag) {
        bytes += "\r\n";
    }
    (void)s.clients.Send(s.slot, bytes);
}
void SendSpecial(Step& s) {
    (void)s.clients.Send(s.slot, std::string(s.flag ? 3 : 1, kSpecialBytes[s.script.Byte() % 16]));
}
// To 127.0.0.1, or with the flag to ::1 (refused unless the service listens on IPv6).
void Connect(Step& s) {
    (void)s.clients.Connect(s.slot, s.flag, s.service.WaitingConnections());
}
void HalfClose(Step& s) {
    (void)s.clients.HalfClose(s.slot);
}
void Close(Step& s) {
    (void)s.clients.Close(s.slot);
}
void Reset(Step& s) {
    (void)s.clients.Reset(s.slot);
}
void Read(Step& s) {
    (void)s.clients.Read(s.slot);
}
void StopReading(Step& s) {
    (void)s.clients.StopReading(s.slot);
}
void PumpQuiet(Step& s) {
    if (!s.service.PumpUntilQuiet()) {
        Violation("quiescence", "the service is still busy after many turns of its loop");
    }
}
// One to eight turns of the event loop, or with the flag eight times as many.
void PumpTurns(Step& s) {
    int turns = s.script.Byte() % 8 + 1;
    for (int i = 0; i < turns * (s.flag ? 8 : 1); ++i) {
        (void)Service::Turn();
    }
}
void OneTurn(Step&) {
    (void)Service::Turn();
}
void LetTimePass(Step& s, unsigned ms) {
    if (!s.service.Elapse(ms)) {
        Violation("quiescence", "the service is still busy after many turns of its loop");
    }
}
void QueryTimer(Step& s) {
    LetTimePass(s, kQueryTimerMs);
}
void LongTime(Step& s) {
    LetTimePass(s, kLongTimeMs);
}
void IdleTimer(Step& s) {
    LetTimePass(s, kIdleTimeout * 1000);
}
// SIGHUP with Finger.dat changed to one of kReloadFiles (the argument).
void Reload(Step& s) {
    const std::string& content = kReloadFiles[s.script.Byte() % kReloadCount];
    std::filesystem::remove("Finger.dat");
    if (!content.empty()) {
        std::ofstream("Finger.dat", std::ios::binary) << content;
    }
    s.invariants.FileWritten(content);
    s.service.PostReload();
}

// One byte of a query (the argument) at a time, each after less than a second, past the ten
// seconds that many sessions give a query to be whole; with the flag two bytes at a time.
void Trickle(Step& s) {
    const std::string& q = kQueries[s.script.Byte() % kQueryCount];
    const std::size_t piece = s.flag ? 2 : 1;
    for (std::size_t n = 0; n < kTricklePieces && n * piece < q.size(); ++n) {
        (void)s.clients.Send(s.slot, q.substr(n * piece, piece));
        PumpQuiet(s);
        LetTimePass(s, kTrickleMs);
    }
}

struct ActionKind {
    const char* name;
    void (*run)(Step&);
};

// Indexed by the action code. New kinds take a free row; a row keeps its code for good, so
// that the corpus keeps its meaning.
const ActionKind kActions[32] = {
    {"connect", Connect},           // 0x00
    {"send-query", SendQuery},      // 0x01 query index
    {"send-bytes", SendBytes},      // 0x02 n, then n bytes (flag: 4n+3)
    {"send-fill", SendFill},        // 0x03 n, byte: 4n+1 bytes (flag: then CR LF)
    {"send-special", SendSpecial},  // 0x04 byte index (flag: three of it)
    {"send-piece", SendPiece},      // 0x05 query index, cut (flag: the rest)
    {"half-close", HalfClose},      // 0x06
    {"close", Close},               // 0x07
    {"reset", Reset},               // 0x08
    {"read", Read},                 // 0x09
    {"stop-reading", StopReading},  // 0x0A
    {"pump-quiet", PumpQuiet},      // 0x0B
    {"pump-turns", PumpTurns},      // 0x0C k (flag: 8 times as many)
    {"query-timer", QueryTimer},    // 0x0D
    {"long-time", LongTime},        // 0x0E
    {"idle-timer", IdleTimer},      // 0x0F
    {"reload", Reload},             // 0x10 which Finger.dat
    {"trickle", Trickle},           // 0x11 query index (flag: two bytes at a time)
};

const ActionKind& KindOf(std::uint8_t op) {
    static const ActionKind kTurn{"turn", OneTurn};
    const ActionKind& kind = kActions[op & 0x1F];
    return kind.run != nullptr ? kind : kTurn;
}

// The options, from the script's first two bytes: each field is a few bits of one byte. New
// options take free bits (none is left in either byte) or a value of a field that meant the
// same as another (lookup 3 was lookup 0, sessions 3 was sessions 0); a field keeps its bits
// for good.
struct OptionField {
    const char* name;
    int byte;
    int shift;
    int bits;
    void (*apply)(ServiceOptions&, int value);
};

const char* const kListenAddresses[] = {"", "::", "127.0.0.1", "::1"};

const OptionField kOptionFields[] = {
    // 3: no lookup, and home plans on.
    {"lookup", 0, 0, 2,
     [](ServiceOptions& o, int v) {
         o.lookupMode = v == 3 ? 0 : v;
         o.homePlans = v == 3;
     }},
    {"Finger.dat", 0, 2, 2, [](ServiceOptions& o, int v) { o.fingerFile = kFingerFiles[v]; }},
    {"counter-near-50", 0, 4, 1,
     [](ServiceOptions& o, int v) { o.startConnections = v != 0 ? 47 : 0; }},
    {"per-source-rate", 0, 5, 1,
     [](ServiceOptions& o, int v) { o.perSourceRate = v != 0 ? 2 : 0; }},
    {"notices-stay-open", 1, 0, 1, [](ServiceOptions& o, int v) { o.noticesStayOpen = v != 0; }},
    {"listen", 1, 1, 2, [](ServiceOptions& o, int v) { o.listenAddress = kListenAddresses[v]; }},
    {"refuse-forwarding", 1, 3, 1, [](ServiceOptions& o, int v) { o.refuseForwarding = v != 0; }},
    {"refuse-list", 1, 4, 1, [](ServiceOptions& o, int v) { o.refuseList = v != 0; }},
    {"idle-timeout", 1, 5, 1,
     [](ServiceOptions& o, int v) { o.idleTimeout = v != 0 ? kIdleTimeout : 0; }},
    // 3: four sessions, at most two of them one source's (every client is one source here).
    {"sessions", 0, 6, 2,
     [](ServiceOptions& o, int v) {
         o.sessions = v == 1 ? 2 : v == 2 ? 8 : v == 3 ? 4 : 1;
         o.perSourceSessions = v == 3 ? 2 : 0;
     }},
    {"box-turns", 1, 6, 2,
     [](ServiceOptions& o, int v) { o.boxTurns = v == 0 ? 0 : 1 << (2 * v - 2); }},
};

ServiceOptions ReadOptions(Script& script, std::string* shown) {
    std::uint8_t bytes[2] = {script.Byte(), script.Byte()};
    ServiceOptions o;
    o.fingerFile = kFingerFiles[0];
    *shown = "options:";
    for (const OptionField& f : kOptionFields) {
        int value = (bytes[f.byte] >> f.shift) & ((1 << f.bits) - 1);
        f.apply(o, value);
        *shown += " " + std::string(f.name) + "=" + std::to_string(value);
    }
    return o;
}

Service& TheService() {
    static Service service;
    return service;
}

void RunScript(const std::uint8_t* data, std::size_t size) {
    Script script(data, size);
    std::string shown;
    ServiceOptions options = ReadOptions(script, &shown);
    Service& service = TheService();
    // The console keeps a descriptor of its own on a pipe or a terminal, opened at its first
    // write and kept for the process's life: it is opened before the count, not counted as
    // the service's.
    FlushConsole();
    const int before = Service::OpenDescriptors();
    if (!service.Start(options)) {
        std::fprintf(stderr, "session fuzzer: the service does not listen; input skipped\n");
        Service::LeaveRunDirectory();
        return;
    }
    Clients clients(service.Port());
    Invariants invariants(service, clients, options);
    Trace(shown);
    invariants.AfterStep();
    for (int n = 0; n < kMostSteps && script.More(); ++n) {
        std::uint8_t op = script.Byte();
        const ActionKind& kind = KindOf(op);
        Step step{script, service, clients, invariants, (op >> 5) & 3, (op & 0x80) != 0};
        Trace(std::string(kind.name) + " client " + std::to_string(step.slot) +
              (step.flag ? " flag" : ""));
        kind.run(step);
        invariants.AfterStep();
    }
    Trace("the end: the service settles, every client reads what came, then closes");
    Step end{script, service, clients, invariants, 0, false};
    PumpQuiet(end);
    clients.ReadAll();
    invariants.BeforeClosing();
    clients.CloseAll();
    PumpQuiet(end);
    invariants.AfterClosing();
    const int connections = service.FingerService()->GetConnectionCount();
    service.Stop();
    invariants.AfterStop(connections, before);
    if (std::getenv("TOLVA_FUZZ_SHOW") != nullptr) {
        ShowRun(service.Log());
    }
    Service::LeaveRunDirectory();
}

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::Service::InitProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::RunScript(data, size);
    return 0;
}
