/*
 * Checks a run of the service from outside: the lines of its list, its log, the bytes its clients
 * got and its counters. AfterStep reads the new list lines into m_sessions, then the new log
 * records into m_log, then compares replies and counts; each part uses what the ones before it
 * gathered. BeforeClosing, AfterClosing and AfterStop add what must hold at the end of a run, and
 * belong in that order. The first broken rule goes to Violation, which prints the script and the
 * log and aborts, so no check has to recover.
 */
#include "Invariants.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FingerService.h"
#include "LogText.h"
#include "MessageBox.h"
#include "ReplyModel.h"

namespace fuzz {

namespace {

// Time stamps are compared with this one text, so the checks hold only while the service's clock
// is held at this moment.
const char kStamp[] = "Sat Jan 02 09:05:00 1999";
constexpr std::size_t kMaxQuery = 512;

std::string& TraceText() {
    static std::string text;
    return text;
}

// The log of the run, for the report of a violation.
std::string (*g_readLog)() = nullptr;

// compare stops at the end of s, so a text shorter than the prefix is no match.
bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Printable, for a report: control bytes and backslashes escaped; a log keeps its lines.
std::string Shown(const std::string& bytes, bool lines = false) {
    // With lines set, a line feed appears as \x0A and then breaks the line, so it is visible and
    // the log keeps its shape. Bytes from 0x80 up pass as they are.
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x20 || c == 0x7F || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
            if (lines && c == '\n') {
                out += '\n';
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Log texts that end in a time stamp, and so in CR LF alone.
const char* const kStampedRecords[] = {
    "***Tolva (v3.00): Start Session ",
    "Current (Start Up) Time is: ",
    "Accepted connection, Time: ",
    "***Tolva (v3.00): **END Session ",
    "***Error accepting Connect:Time:",
    "***Finger.dat reloaded, Time: ",
    "***Finger.dat not reloaded, previous messages kept, Time: ",
};

// Lines of the lookup, which runs across sessions and may finish after its own has ended, and
// the per-source rate's summary of connections refused without a session.
const char* const kSessionlessLines[] = {
    "***Per-source rate: refused ",
    "*IP [",
    "***Last Host Auto Lookup failed (WinSock error ",
    "*Last Auto Lookup Canceled",
    "***Cancel Auto Lookup failed",
    "*No Auto Lookup in progress",
};

const char kConnected[] = "Connected to finger client:  IP [";
const char kNoName[] = "***Error getting finger client name.";
const char kReceived[] = "Msg Received: (";
const char kSent[] = "Msg Sent: (";
const char kServed[] = "Tolva closed connection.";
const char kClientClosed[] = "Finger client closed connection.";
const char kClientReset[] = "Finger client reset connection.";
const char kClientFailed[] = "Finger client connection failed (WinSock error ";
const char kReplaced[] = "***New connection: previous finger session ended";
const char kWriteError[] = "Error Sending>(*Writerror*)";
const char kReadError[] = "###ERROR:SOCK ERROR READING";
const char kNotQueued[] = "***ERROR Sending finger data. (";
const char kAccepted[] = "Accepted connection, Time: ";
const char kAcceptFailed[] = "***Error accepting Connect:Time:";
const char kIdle[] = "***Idle for ";
const char kReloaded[] = "***Finger.dat reloaded, Time: ";
const char kNotReloaded[] = "***Finger.dat not reloaded, previous messages kept, Time: ";

}  // namespace

void Trace(const std::string& step) {
    TraceText() += step;
    TraceText() += '\n';
}

void ShowRun(const std::string& log) {
    std::fprintf(stderr, "==== the script:\n%s==== the log:\n%s\n====\n", TraceText().c_str(),
                 Shown(log, true).c_str());
}

void Violation(const char* invariant, const std::string& detail) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "\n==== session fuzzer: invariant violated: %s\n%s\n==== the script so far:\n%s"
                 "==== the log so far:\n%s\n====\n",
                 invariant, Shown(detail, true).c_str(), TraceText().c_str(),
                 g_readLog != nullptr ? Shown(g_readLog(), true).c_str() : "");
    Service::LeaveRunDirectory();  // libFuzzer writes the input where it was started
    std::abort();
}

// Construct this with the service running and before the first client connects: the descriptor
// count taken here is what AfterClosing expects to find again. The table in service and the file
// on disk start as the same text.
Invariants::Invariants(Service& service, Clients& clients, const ServiceOptions& options)
    : m_service(service),
      m_clients(clients),
      m_nStart(options.startConnections),
      m_bGrouped(options.sessions > 1),
      m_bRefuseForwarding(options.refuseForwarding),
      m_bRefuseList(options.refuseList),
      m_tableInService(options.fingerFile),
      m_fileOnDisk(options.fingerFile),
      m_nDescriptors(Service::OpenDescriptors()) {
    // The script text and the log reader are globals that outlive this object, so a new run has to
    // start its script from nothing. The reader is a plain function pointer, so the lambda can
    // capture nothing.
    TraceText().clear();
    g_readLog = [] { return Service::ReadLog(); };
}

// ---------------------------------------------------------------------------------------
// The list, as the headless console wrote it.

Invariants::Session* Invariants::Current() {
    // Only the last session can be open, since an accept ends the one before it. The pointer holds
    // until the next push_back on m_sessions.
    return !m_sessions.empty() && m_sessions.back().end == End::kOpen ? &m_sessions.back()
                                                                      : nullptr;
}

// Accepts a reply of which the bytes received are the beginning, as the rest may still be on its
// way. With nothing received the first candidate matches; with no candidates the result is null.
const std::string* Invariants::ReplyMatching(const Session& s, const std::string& received) const {
    for (const std::string& reply : s.replies) {
        if (reply.compare(0, received.size(), received) == 0 && received.size() <= reply.size()) {
            return &reply;
        }
    }
    return nullptr;
}

void Invariants::TakeListLines() {
    for (const std::string& line : m_service.NewListLines()) {
        OnListLine(line);
    }
}

// Moves the newest session on by one line. A line of no kind known here is only counted; the log
// check is the one that rejects unknown text.
void Invariants::OnListLine(const std::string& line) {
    ++m_nLinesSinceClear;
    ++m_nLinesShown;
    Session* s = Current();
    if (StartsWith(line, kAccepted) || StartsWith(line, kAcceptFailed)) {
        if (s != nullptr) {
            if (m_bGrouped) {
                Violation("many", "a session's lines were cut by another's accept: " + line);
            }
            // With one session at a time, the next accept is what tells here that the previous
            // session was replaced.
            s->end = End::kReplaced;
        }
        if (StartsWith(line, kAcceptFailed)) {
            // The entry keeps a failed accept in the sequence, already ended, so Current gives
            // null and a connected or query line after it is a violation.
            m_sessions.push_back(Session{});
            m_sessions.back().end = End::kReplaced;  // no session to end: nothing may arrive
            return;
        }
        if (line != std::string(kAccepted) + kStamp + "\n") {
            Violation("log records", "accept line without its time stamp: " + line);
        }
        m_sessions.push_back(Session{});
        ++m_nAccepted;
        return;
    }
    bool connected = StartsWith(line, kConnected);
    if (connected || line == kNoName) {
        if (s == nullptr || s->connected) {
            Violation("sessions", "a connected line outside a newly accepted session: " + line);
        }
        s->connected = true;
        ++m_nConnected;
        // Every 50th connection empties the list before its line is shown, so that line is the
        // only one left. Started at 48, the second connected line makes 50 and sets this to 1.
        // Grouped sessions show their lines later, so CheckCounters works the number out from the
        // clears instead.
        if (!m_bGrouped && (m_nStart + m_nConnected) % 50 == 0) {
            m_nLinesSinceClear = 1;  // the list was emptied just before this line
        }
        // Without a name there is no address to look up: conn stays -1, and the query is not
        // compared with any client's bytes.
        if (!connected) {
            return;
        }
        char address[64] = {};
        int port = 0;
        if (std::sscanf(line.c_str() + std::strlen(kConnected), "%63[^]]],  port [%d]", address,
                        &port) != 2) {
            Violation("replies", "a connected line that names no address and port: " + line);
        }
        int conn = -1;
        // The latest connection with that address and port that no session has yet.
        for (int i = static_cast<int>(m_clients.Connections().size()) - 1; i >= 0 && conn < 0;
             --i) {
            const Connection& c = m_clients.Connections()[static_cast<std::size_t>(i)];
            bool taken = false;
            // The system may hand a closed client's port to a later one, so a connection that
            // another session already holds is passed over.
            for (const Session& other : m_sessions) {
                taken = taken || other.conn == i;
            }
            if (c.address == address && c.port == port && !taken) {
                conn = i;
            }
        }
        if (conn < 0) {
            Violation("replies", "the connected line names no client of this run: " + line);
        }
        s->conn = conn;
        return;
    }
    if (StartsWith(line, kReceived)) {
        if (s == nullptr || !s->connected || s->hasQuery || line.back() != ')') {
            Violation("sessions",
                      "a query line outside a connected session, or a second one: " + line);
        }
        s->hasQuery = true;
        // The prefix is 15 bytes and the closing bracket one: of the 19 bytes of "Msg Received:
        // (joe)" 3 are left, "joe".
        s->query = line.substr(std::strlen(kReceived), line.size() - std::strlen(kReceived) - 1);
        s->replies.push_back(
            ModelReply(m_tableInService, s->query, m_bRefuseForwarding, m_bRefuseList));
        // m_tableInService moves when the reload line is read, and a query may be answered from
        // the new file before that, so either reply counts.
        if (m_fileOnDisk != m_tableInService) {
            s->replies.push_back(
                ModelReply(m_fileOnDisk, s->query, m_bRefuseForwarding, m_bRefuseList));
        }
        if (m_bGrouped) {
            // Its lines come when it is over: its reply may be of any table in service since.
            for (const std::string& table : m_tablesInService) {
                s->replies.push_back(
                    ModelReply(table, s->query, m_bRefuseForwarding, m_bRefuseList));
            }
        }
        // Its control bytes blanked, C1 controls too, by the log's rule (LogTextTest holds
        // the rule itself).
        std::vector<char> logged(line.begin(), line.end());
        logged.push_back('\0');
        BlankControlBytes(logged.data());
        // Queued for the log's record of the same query, which OnLogRecord compares and takes off
        // in the same order.
        m_loggedQueries.push_back(logged.data());
        if (s->query.size() > kMaxQuery || s->query.find('\0') != std::string::npos) {
            Violation("replies", "a query longer than one received buffer: " + line);
        }
        if (s->conn >= 0) {
            const std::string& sent =
                m_clients.Connections()[static_cast<std::size_t>(s->conn)].sent;
            if (sent.compare(0, s->query.size(), s->query) != 0) {
                Violation("replies", "the query shown is not what its client sent: " + line +
                                         "\nthe client sent: " + sent);
            }
        }
        return;
    }
    if (StartsWith(line, kSent)) {
        if (s == nullptr || !s->hasQuery) {
            Violation("sessions", "a sent line in a session that has no query: " + line);
        }
        std::string expected;
        for (const std::string& reply : s->replies) {
            // The reply as text: up to its terminating zero, which a refusal has not.
            expected = kSent + reply.substr(0, std::min<std::size_t>(reply.find('\0'), 63)) + ")";
            // The prefix is 11 bytes and the line is held to 74. A reply text of 62 bytes just
            // fits with its bracket, 11 + 62 + 1 = 74; from 63 on the closing bracket is cut off.
            expected.resize(std::min<std::size_t>(expected.size(), 74));
            if (line == expected) {
                return;
            }
        }
        Violation("replies",
                  "the sent line is not the reply's: " + line + "\nexpected: " + expected);
    }
    if (line == kServed) {
        if (s == nullptr || !s->hasQuery) {
            Violation("sessions", "a session served without a query");
        }
        s->end = End::kServed;
        // Noted now, as the client may stop reading later; CheckReplies asks for the whole reply
        // only where the client read at this point and still does.
        s->servedWhileReading =
            s->conn >= 0 && m_clients.Connections()[static_cast<std::size_t>(s->conn)].reading;
        return;
    }
    if (line == kClientClosed || line == kClientReset || StartsWith(line, kClientFailed)) {
        if (s == nullptr) {
            Violation("sessions", "a client's close outside a session");
        }
        s->end = End::kClientClosed;
        return;
    }
    if (StartsWith(line, kIdle)) {
        if (s == nullptr) {
            Violation("sessions", "an idle end outside a session");
        }
        s->end = End::kIdle;
        return;
    }
    if (StartsWith(line, kReloaded)) {
        // The old table is kept before it is overwritten: a grouped session's lines may come after
        // the reload although its reply was made from the earlier table.
        m_tablesInService.push_back(m_tableInService);
        m_tableInService = m_fileOnDisk;
    }
}

// ---------------------------------------------------------------------------------------
// The log.

void Invariants::TakeLog() {
    // The log is read whole each time and m_nLogRead marks how far it has been checked, so it may
    // only grow.
    std::string log = m_service.Log();
    if (log.size() < m_nLogRead) {
        Violation("log records", "the log shrank");
    }
    // The loop below would leave an unfinished tail for the next call, so it has to be reported
    // here.
    if (!log.empty() && log.back() != '\n') {
        Violation("log records", "the log ends inside a record: " + log.substr(m_nLogRead));
    }
    std::size_t start = m_nLogRead;
    for (std::size_t nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string piece = log.substr(start, nl + 1 - start);
        if (piece.size() < 2 || piece[piece.size() - 2] != '\r') {
            Violation("log records", "a record that does not end in CR LF: " + piece);
        }
        // The two line ends are told apart here: "abc\r\r\n" gives abc with lineEnd set, "abc\r\n"
        // gives abc without it.
        bool lineEnd = piece.size() >= 3 && piece[piece.size() - 3] == '\r';
        OnLogRecord(piece.substr(0, piece.size() - (lineEnd ? 3 : 2)), lineEnd);
    }
    // Moved on only after the loop, so it is still 0 for each record of the first reading;
    // OnLogRecord uses that to let the opening blank line through.
    m_nLogRead = start;
}

// Form is checked first, then the part of the log (start-up, serving, end), then lines that belong
// to no session. Only what gets past these reaches the state of the session in m_log.
void Invariants::OnLogRecord(const std::string& text, bool lineEnd) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            Violation("log records", "a control byte in a log record: " + text);
        }
    }
    bool stamped = false;
    for (const char* prefix : kStampedRecords) {
        if (StartsWith(text, prefix)) {
            stamped = true;
            if (text != std::string(prefix) + kStamp) {
                Violation("log records", "a record whose time stamp is not whole: " + text);
            }
        }
    }
    // Exactly one of the two must hold: a stamped record ends in CR LF, any other in CR CR LF.
    if (stamped == lineEnd) {
        Violation("log records", (lineEnd ? "a time-stamped record ends in CR CR LF: "
                                          : "a line ends in CR LF only: ") +
                                     text);
    }
    if (text.empty()) {
        // The blank line that opens the start record, or that follows a failed accept's.
        if (m_nLogRead != 0 && !m_bBlankLineDue) {
            Violation("log records", "an empty line");
        }
        m_bBlankLineDue = false;
        return;
    }
    if (m_bBlankLineDue) {
        Violation("log records", "a failed accept's record without its line end: " + text);
    }
    if (m_bEnded) {
        if (!StartsWith(text, "***Tolva (v3.00): **END Session ") || m_bEndSeen) {
            Violation("log records", "something after the end records: " + text);
        }
        m_bEndSeen = true;
        return;
    }
    if (!m_bServing) {
        if (StartsWith(text, "***  Tolva (v3.00) - Finger Server Started on port #")) {
            m_bServing = true;
        } else if (!StartsWith(text, "***Tolva (v3.00): Start Session ") &&
                   !StartsWith(text, "There are: ") &&
                   !StartsWith(text, "File Status(finger.dat): ") &&
                   !StartsWith(text, "Current (Start Up) Time is: ")) {
            Violation("log records", "an unknown start-up line: " + text);
        }
        return;
    }
    for (const char* prefix : kSessionlessLines) {
        if (StartsWith(text, prefix)) {
            return;
        }
    }
    // A reload runs between the events of a session and says what it loaded.
    if (StartsWith(text, kReloaded) || StartsWith(text, kNotReloaded)) {
        m_nStatusLinesDue += 2;  // they may come later: a box of this reload runs a nested loop
        return;
    }
    if (m_nStatusLinesDue > 0 &&
        (StartsWith(text, "There are: ") || StartsWith(text, "File Status(finger.dat): "))) {
        --m_nStatusLinesDue;
        return;
    }
    LogSession& s = m_log;
    auto require = [&](bool ok, const char* what) {
        if (!ok) {
            Violation("sessions", std::string(what) + ": " + text);
        }
    };
    if (StartsWith(text, kAccepted)) {
        require(!s.open, "an accepted connection while the previous session has no end line");
        // Worked out before s is cleared, as it describes the session just over. If that was
        // replaced with a query received and no send error yet, one write error may still arrive,
        // but only until the new session is connected.
        m_bLateAllowed = s.end == End::kReplaced && s.received && !s.sendFailed;
        s = LogSession{};
        s.open = true;
        ++m_nLogAccepted;
    } else if (StartsWith(text, kAcceptFailed)) {
        require(!s.open, "a failed accept while the previous session has no end line");
        m_bBlankLineDue = true;
        m_bLateAllowed = false;
        // The new state is not open, so a session's line after a failed accept breaks a rule
        // below.
        s = LogSession{};
    } else if (StartsWith(text, kConnected) || text == kNoName) {
        require(s.open && !s.connected, "a connected line outside a newly accepted session");
        s.connected = true;
        m_bLateAllowed = false;
    } else if (StartsWith(text, kReceived)) {
        require(s.open && s.connected && !s.received, "a query outside a connected session");
        s.received = true;
        // The list line of the same query, its control bytes made spaces.
        if (m_loggedQueries.empty() || m_loggedQueries.front() != text) {
            Violation("log records",
                      "the logged query is not the one shown: " + text +
                          "\nshown: " + (m_loggedQueries.empty() ? "" : m_loggedQueries.front()));
        }
        m_loggedQueries.pop_front();
    } else if (text == kWriteError) {
        // The session's own failure is tried first and counts once; a second one falls through to
        // the late case, which a connected session cannot meet.
        if (s.open && s.received && !s.sendFailed) {
            s.sendFailed = true;  // its own reply failed
        } else {
            require(s.open && !s.connected && m_bLateAllowed,
                    "a line of a session after its end (only a replaced session's unsent reply "
                    "comes back late)");
            m_bLateAllowed = false;
        }
    } else if (text == kReadError) {
        require(s.open && s.connected, "a read error outside a session");
    } else if (StartsWith(text, kNotQueued)) {
        require(s.open && s.received, "an unqueued reply outside a session with a query");
    } else if (text == kServed) {
        require(s.open && s.received, "a session served without a query");
        s.open = false;
        s.end = End::kServed;
    } else if (text == kClientClosed || text == kClientReset || StartsWith(text, kClientFailed)) {
        require(s.open && s.connected, "a client's close outside a connected session");
        s.open = false;
        s.end = End::kClientClosed;
    } else if (StartsWith(text, kIdle)) {
        require(s.open, "an idle end outside a session");
        s.open = false;
        s.end = End::kIdle;
    } else if (text == kReplaced) {
        if (m_bGrouped) {
            Violation("many", "a session was ended to make room: " + text);
        }
        require(s.open, "a replacement without a session to replace");
        // Only open and end change: received and sendFailed stay, because the next accept decides
        // by them whether a late write error may come.
        s.open = false;
        s.end = End::kReplaced;
    } else if (StartsWith(text, "***Tolva Total connections=")) {
        m_bEnded = true;
        m_nLogTotal = std::atoi(text.c_str() + std::strlen("***Tolva Total connections="));
    } else {
        Violation("log records", "an unknown line: " + text);
    }
}

// ---------------------------------------------------------------------------------------
// Replies, counters, descriptors.

void Invariants::CheckReplies(bool final) {
    const auto& conns = m_clients.Connections();
    std::vector<const Session*> sessionOf(conns.size(), nullptr);
    for (const Session& s : m_sessions) {
        if (s.conn >= 0) {
            sessionOf[static_cast<std::size_t>(s.conn)] = &s;
        }
    }
    for (std::size_t i = 0; i < conns.size(); ++i) {
        const Connection& c = conns[i];
        const Session* s = sessionOf[i];
        if (s == nullptr && m_bGrouped && !final) {
            continue;  // its session's lines are still to come
        }
        // Only a session that is still open or was served sends; its bytes are its reply's.
        bool sends = s != nullptr && (s->end == End::kOpen || s->end == End::kServed);
        const std::string* reply = nullptr;
        // Without a query, or after an end other than served, reply stays null, and then a single
        // byte at the client is a violation.
        if (sends && s->hasQuery) {
            reply = ReplyMatching(*s, c.received);
        }
        if (!c.received.empty() && reply == nullptr) {
            Violation("replies",
                      "client " + std::to_string(i) + " (port " + std::to_string(c.port) +
                          ") received: " + c.received + "\nits session's reply: " +
                          (s != nullptr && !s->replies.empty() ? s->replies.front() : "") +
                          (s == nullptr                   ? "\n(no session)"
                           : !s->hasQuery                 ? "\n(no query)"
                           : s->end == End::kReplaced     ? "\n(session replaced)"
                           : s->end == End::kClientClosed ? "\n(the client's close)"
                           : s->end == End::kIdle         ? "\n(idle)"
                                                          : ""));
        }
        // The whole reply is asked only of a client that was reading when served and still is; one
        // that stopped may rightly hold just a part.
        if (final && sends && s->end == End::kServed && s->servedWhileReading && c.reading &&
            (reply == nullptr || c.received != *reply)) {
            Violation("replies", "client " + std::to_string(i) +
                                     " was served while reading but has only: " + c.received +
                                     "\nits reply: " + s->replies.front());
        }
    }
}

void Invariants::CheckCounters() {
    CFingerService* service = m_service.FingerService();
    const int count = service->GetConnectionCount();
    // Many sessions: the lines of a session connected and counted come when it is over, and
    // one whose connection is over may still wait for its lookup.
    const bool ahead = m_bGrouped && service->OpenSessions() + service->AwaitingLookups() > 0;
    // With nothing in progress the count must be exact. While grouped sessions are open or await
    // lookups it may run ahead of the lines: started at 10 with 3 connected lines, 15 passes and
    // 12 does not.
    if (ahead ? count < m_nStart + m_nConnected : count != m_nStart + m_nConnected) {
        Violation("counter", "the count is " + std::to_string(count) + ", the sessions connected " +
                                 std::to_string(m_nStart + m_nConnected));
    }
    if (count > m_nStart && m_service.Counter() != count) {
        Violation("counter", "the counter shows " + std::to_string(m_service.Counter()));
    }
    // A negative OpenTold passes. Otherwise, with one session at a time, any figure told is a
    // violation; with many it may not exceed OpenOf, which must be 2 or more.
    FuzzDisplay& display = m_service.Display();
    // Told at most once a second, so it may lag, but never beyond the seats there are.
    if (display.OpenTold() >= 0 &&
        (!m_bGrouped || display.OpenTold() > display.OpenOf() || display.OpenOf() < 2)) {
        Violation("counter", "sessions open told as " + std::to_string(display.OpenTold()) +
                                 " of " + std::to_string(display.OpenOf()));
    }
    if (display.Shown() != m_nLinesShown) {
        Violation("counter", std::to_string(display.Shown()) + " lines shown, " +
                                 std::to_string(m_nLinesShown) + " on the console");
    }
    // The list is emptied when a 50th connection is counted, whenever that session's own
    // lines come: with many sessions the list then holds the lines shown since.
    for (const FuzzDisplay::Clear& clear : display.TakeClears()) {
        ++m_nClears;
        if (clear.count <= 0 || clear.count % 50 != 0) {
            Violation("counter",
                      "the list was emptied with the count at " + std::to_string(clear.count));
        }
        if (m_bGrouped) {
            // Of 120 lines shown, 100 of them before the clear, 20 are left in the list. Where
            // several clears are taken at once, the last one decides.
            m_nLinesSinceClear = m_nLinesShown - clear.linesBefore;
        }
    }
    // Whole division counts the multiples of 50 passed: from 48 to 101 that is 2 - 0, for the
    // clears at 50 and 100.
    if (m_nClears != count / 50 - m_nStart / 50) {
        Violation("counter", "the list was emptied " + std::to_string(m_nClears) +
                                 " times, the count is " + std::to_string(count));
    }
    if (m_service.ListCount() != m_nLinesSinceClear) {
        Violation("counter", "the list holds " + std::to_string(m_service.ListCount()) +
                                 " lines, " + std::to_string(m_nLinesSinceClear) +
                                 " were shown since it was last cleared");
    }
    if (m_nLogAccepted != m_nAccepted) {
        Violation("sessions", "the log has " + std::to_string(m_nLogAccepted) +
                                  " accepted connections, the list " + std::to_string(m_nAccepted));
    }
}

void Invariants::AfterStep() {
    // The list goes first: the log's query records are checked against the queue its lines fill,
    // and the replies against the sessions they build.
    TakeListLines();
    TakeLog();
    CheckReplies(false);
    CheckCounters();
}

void Invariants::BeforeClosing() {
    AfterStep();
    // Must run while the clients are still open: Drop clears reading, and then the check for a
    // whole reply is skipped.
    CheckReplies(true);
}

void Invariants::AfterClosing() {
    AfterStep();
    Service::WaitForLookupWorkers();  // a cancelled lookup's worker runs to its end
    if (m_log.open) {
        Violation("sessions", "a session has no end line once every client is gone");
    }
    if (m_service.FingerService()->OpenSessions() != 0) {
        Violation("many", std::to_string(m_service.FingerService()->OpenSessions()) +
                              " sessions still open once every client is gone");
    }
    // During the run an accepted session may still wait for its connected line; by now each one
    // must have had it, or the line for an unknown name.
    if (m_nConnected != m_nAccepted) {
        Violation("counter", std::to_string(m_nAccepted) + " accepted, " +
                                 std::to_string(m_nConnected) + " counted");
    }
    // Compared with the count from the constructor, so the clients must have closed their sockets
    // before this.
    int open = Service::OpenDescriptors();
    if (open != m_nDescriptors) {
        Violation("descriptors", std::to_string(open) + " open once every client is gone, " +
                                     std::to_string(m_nDescriptors) + " when serving began");
    }
}

void Invariants::AfterStop(int connections, int descriptors) {
    // Only the log is read, for the end records; the list and the counters were settled by
    // AfterClosing.
    TakeLog();
    Service::WaitForLookupWorkers();
    if (!m_bEndSeen) {
        Violation("log records", "the end records are missing");
    }
    if (m_nLogTotal != connections) {
        Violation("counter", "the end record counts " + std::to_string(m_nLogTotal) +
                                 ", the service " + std::to_string(connections));
    }
    // The baseline is the caller's, from before the start, not m_nDescriptors, which was taken
    // when serving began.
    int open = Service::OpenDescriptors();
    if (open != descriptors) {
        Violation("descriptors", std::to_string(open) + " open once the service has stopped, " +
                                     std::to_string(descriptors) + " before it started");
    }
}

}  // namespace fuzz
