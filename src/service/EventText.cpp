// The texts of the service's events: each kind's lines, in the order and with the bytes the
// activity list and Tolva.log have always had, and what each kind is to a journal.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "ConsoleWriter.h"
#include "LineSink.h"
#include "LogText.h"
#include "ServiceEvent.h"

namespace {

// Larger than kFormatLimit, so a call bounded by that limit cannot overrun it, and the fixed cuts
// at line[40] and line[74] stay inside the buffer however short the text is.
constexpr std::size_t kLineSize = 3000;
constexpr std::size_t kFormatLimit = 1025;  // the formatter writes at most 1024 characters

// What each kind is to a journal. A fault that stops the service, or a reply we could not
// give, is an error; what serves but not as meant, and one session's trouble, a warning; a
// connection's own course (as many a second as there are connections) is activity, which a
// journal leaves to Tolva.log; everything else is information.
struct KindPriority {
    EventKind kind;
    int priority;
};

// EventPriority indexes this table by the kind's own value, so each row must stand at the position
// its kind has in the enumeration. A new kind needs its row in the same place; the two
// static_asserts below stop the build otherwise.
constexpr KindPriority kPriorities[] = {
    {EventKind::kAccepted, kPriorityActivity},
    {EventKind::kAcceptFailed, kPriorityError},
    {EventKind::kConnected, kPriorityActivity},
    {EventKind::kPeerUnknown, kPriorityWarning},
    {EventKind::kReceived, kPriorityActivity},
    {EventKind::kReplyNotQueued, kPriorityError},
    {EventKind::kSent, kPriorityActivity},
    {EventKind::kClosedByUs, kPriorityActivity},
    {EventKind::kClientClosed, kPriorityActivity},
    {EventKind::kClientReset, kPriorityActivity},
    {EventKind::kClientFailed, kPriorityInfo},
    {EventKind::kSendError, kPriorityWarning},
    {EventKind::kReadError, kPriorityWarning},
    {EventKind::kIdleEnd, kPriorityActivity},
    {EventKind::kReplaced, kPriorityActivity},
    {EventKind::kLookupResult, kPriorityActivity},
    {EventKind::kLookupInProgress, kPriorityActivity},
    {EventKind::kLookupStartFailed, kPriorityActivity},
    {EventKind::kLookupCancelled, kPriorityActivity},
    {EventKind::kLookupCancelFailed, kPriorityWarning},
    {EventKind::kLookupNone, kPriorityActivity},
    {EventKind::kRateRefusals, kPriorityInfo},
    {EventKind::kShareRefusals, kPriorityInfo},
    {EventKind::kPlanCount, kPriorityInfo},
    {EventKind::kHomePlans, kPriorityInfo},
    {EventKind::kWinSockFailed, kPriorityError},
    {EventKind::kWinSockStarted, kPriorityInfo},
    {EventKind::kStartUpTime, kPriorityInfo},
    {EventKind::kListenFailed, kPriorityError},
    {EventKind::kServing, kPriorityInfo},
    {EventKind::kHeldByFile, kPriorityInfo},
    {EventKind::kReloaded, kPriorityInfo},
    {EventKind::kNotReloadedHeld, kPriorityWarning},
    {EventKind::kNotReloadedKept, kPriorityWarning},
    {EventKind::kFileRefused, kPriorityError},
    {EventKind::kFileMissingAdvice, kPriorityInfo},
    {EventKind::kFileUnreadable, kPriorityError},
    {EventKind::kUserCount, kPriorityInfo},
    {EventKind::kFileStatusGood, kPriorityInfo},
    {EventKind::kFileStatusTrimmed, kPriorityWarning},
    {EventKind::kFileStatusFaulty, kPriorityError},
};
// The array takes its size from its rows, so a forgotten row would simply make it shorter; this
// comparison catches that.
static_assert(sizeof kPriorities / sizeof kPriorities[0] == kEventKinds,
              "every kind has its priority");

// Runs at compile time and compares each row's kind with its index. The count alone would not
// notice two swapped rows, which would give each of the two kinds the other's priority.
constexpr bool InKindOrder() {
    for (int i = 0; i < kEventKinds; ++i) {
        if (static_cast<int>(kPriorities[i].kind) != i) {
            return false;
        }
    }
    return true;
}
static_assert(InKindOrder(), "the table is indexed by kind");

// The lines of one event, shown with its kind's priority.
class CLines {
  public:
    // The priority is looked up once, so all lines sent through Show carry the event's priority
    // whatever their text. The sink is held by reference and must outlive this object, which
    // RenderEvent keeps for one event.
    CLines(const ServiceEvent& event, CLineSink& sink)
        : m_sink(sink), m_nPriority(EventPriority(event.kind)) {}

    void Show(const char* text) { m_sink.AddLine(text, m_nPriority); }
    // The list's blank separators carry nothing for a journal.
    void Blank(const char* blanks) { m_sink.AddLine(blanks, kPriorityInfo); }
    void Log(const char* text) { m_sink.LogLine(text); }
    // Used for the accepted, reload and start-up lines, which end in a time stamp; the other
    // logged lines, the failed accept's included, go through Log.
    void Record(const char* text) { m_sink.LogRecord(text); }
    // Sends the same bytes to both, list first. kReceived and kLookupResult call Show and Log
    // apart because their log copy may differ from what is shown.
    void ShowAndLog(const char* text) {
        Show(text);
        Log(text);
    }

  private:
    CLineSink& m_sink;
    const int m_nPriority;
};

// A null pointer given to %s is undefined behaviour, so the optional texts of an event pass
// through here before they are formatted. A null one leaves its place empty: a null stamp gives
// "Accepted connection, Time: ".
const char* Or(const char* text, const char* otherwise) {
    return text != nullptr ? text : otherwise;
}

void RenderAccept(const ServiceEvent& e, CLines& out) {
    char line[128];
    if (e.kind == EventKind::kAccepted) {
        out.Blank("     ");
        std::snprintf(line, sizeof line, "Accepted connection, Time: %s", Or(e.stamp, ""));
        out.Show(line);
        out.Record(line);
        return;
    }
    // In the list the failure has a blank above and below it, where a success has one only above;
    // the log gets just the line.
    out.Blank("     ");
    std::snprintf(line, sizeof line, "***Error accepting Connect:Time:%s", Or(e.stamp, ""));
    out.Show(line);
    out.Blank("     ");
    out.Log(line);
}

void RenderClientEnd(const ServiceEvent& e, CLines& out) {
    char line[kLineSize];
    // This picks the reset text for kClientFailed too, and the block below then replaces it. From
    // there text points into line, a local buffer, so it is valid only until the function returns.
    const char* text = e.kind == EventKind::kClientClosed ? "Finger client closed connection."
                                                          : "Finger client reset connection.";
    if (e.kind == EventKind::kClientFailed) {
        std::snprintf(line, kFormatLimit, "Finger client connection failed (WinSock error %d).",
                      e.number);
        text = line;
    }
    out.Show(text);
    out.Blank("                ");
    out.Log(text);
}

// What a client sent and what we sent it: shown as they are, the log's copy without controls.
void RenderExchange(const ServiceEvent& e, CLines& out) {
    char line[kLineSize];
    switch (e.kind) {
        case EventKind::kReceived:
            // The limit of 1024 characters covers the whole line: the prefix takes 15, so a text
            // of 1008 bytes still keeps its closing parenthesis and one of 1009 loses it.
            std::snprintf(line, kFormatLimit, "Msg Received: (%s)", Or(e.text, ""));
            out.Show(line);
            // Changes line in place, so it must come after Show and before Log; moved up, it would
            // alter the list's text as well.
            BlankControlBytes(line);
            out.Log(line);
            break;
        case EventKind::kReplyNotQueued:
            std::snprintf(line, kFormatLimit, "***ERROR Sending finger data. (%.9s)",
                          Or(e.text, ""));
            // The prefix is 31 characters, so 9 bytes of reply fill the line up to index 39 and
            // the parenthesis at 40 is cut. With 8 bytes the parenthesis stands at 39 and stays.
            line[40] = '\0';  // the prefix and the first 9 bytes of the reply
            out.ShowAndLog(line);
            break;
        case EventKind::kSent:
            std::snprintf(line, kFormatLimit, "Msg Sent: (%.63s)", Or(e.text, ""));
            // The prefix is 11 characters: with 63 bytes or more of reply the parenthesis would
            // stand at 74 and is cut, while 62 bytes put it at 73 and it stays. For a shorter
            // reply the write lands behind the terminator and changes nothing.
            line[74] = '\0';  // a long reply is cut, closing parenthesis and all
            out.Show(line);
            break;
        // A kind that neither RenderSession nor this switch has a case for ends here and gives no
        // line at all, so a new session kind needs its own case in one of them.
        default:
            break;
    }
}

// The rest of a session's course: one fixed line each, or one number in it.
void RenderSession(const ServiceEvent& e, CLines& out) {
    char line[kLineSize];
    switch (e.kind) {
        case EventKind::kConnected:
            // The number is the port here, while kIdleEnd below reads it as seconds: what the
            // field means depends on the kind.
            std::snprintf(line, kFormatLimit, "Connected to finger client:  IP [%s],  port [%d]",
                          Or(e.address, ""), e.number);
            out.ShowAndLog(line);
            break;
        case EventKind::kPeerUnknown:
            out.ShowAndLog("***Error getting finger client name.");
            break;
        case EventKind::kClosedByUs:
            out.ShowAndLog("Tolva closed connection.");
            break;
        case EventKind::kSendError:
            std::snprintf(line, kFormatLimit, "Error Sending>(%s)", "*Writerror*");
            out.ShowAndLog(line);
            break;
        case EventKind::kReadError:
            // The log comes before the list here, the reverse of ShowAndLog, so folding the two
            // calls into it would change the order the sink sees.
            out.Log("###ERROR:SOCK ERROR READING");
            out.Show("###ERROR:SOCK ERROR READING");
            break;
        case EventKind::kIdleEnd:
            std::snprintf(line, 128, "***Idle for %d seconds: Tolva closed connection.", e.number);
            out.ShowAndLog(line);
            break;
        case EventKind::kReplaced:
            // Goes to the log only; the list gets no line for this kind.
            out.Log("***New connection: previous finger session ended");
            break;
        default:
            RenderExchange(e, out);
            break;
    }
}

void RenderLookup(const ServiceEvent& e, CLines& out) {
    char line[300];
    switch (e.kind) {
        case EventKind::kLookupResult: {
            FormatLookupResult(e.address, e.text, line, sizeof line);
            out.Show(line);
            // A buffer of its own, because line is still needed for the log after both list lines
            // have gone out. The duration itself is not logged.
            char took[128];
            std::snprintf(took, sizeof took, "*lookup took %d ms", e.number);
            out.Show(took);
            BlankControlBytes(line);  // the name came from a name server
            out.Log(line);
            break;
        }
        case EventKind::kLookupInProgress:
            // Shown but not logged, while the failed start below is logged but not shown; the
            // three cancel results go to both.
            std::snprintf(line, 128, "***Lookup in progress for %d ms", e.number);
            out.Show(line);
            break;
        case EventKind::kLookupStartFailed:
            std::snprintf(line, 128, "***Last Host Auto Lookup failed (WinSock error %d)",
                          e.number);
            out.Log(line);
            break;
        case EventKind::kLookupCancelled:
            out.ShowAndLog("*Last Auto Lookup Canceled");
            break;
        case EventKind::kLookupCancelFailed:
            out.ShowAndLog("***Cancel Auto Lookup failed");
            break;
        case EventKind::kLookupNone:
            out.ShowAndLog("*No Auto Lookup in progress");
            break;
        default:
            break;
    }
}

// The service's start, its reloads and the table's status.
void RenderTable(const ServiceEvent& e, CLines& out) {
    char line[1024];
    switch (e.kind) {
        case EventKind::kReloaded:
        case EventKind::kNotReloadedHeld:
        case EventKind::kNotReloadedKept:
            // The three kinds differ only in the words before the stamp. The longest of these
            // texts is 58 characters, so the limit of 128 leaves 69 for the stamp.
            std::snprintf(line, 128,
                          e.kind == EventKind::kReloaded ? "***Finger.dat reloaded, Time: %s"
                          : e.kind == EventKind::kNotReloadedHeld
                              ? "***Finger.dat not reloaded, still not serving, Time: %s"
                              : "***Finger.dat not reloaded, previous messages kept, Time: %s",
                          Or(e.stamp, ""));
            out.Show(line);
            out.Record(line);
            break;
        case EventKind::kFileRefused:
            // The prefix takes 25 characters, so up to 998 bytes of text fit beside the
            // terminator. The status lines further down have the same prefix but stop at 70 bytes
            // of text.
            std::snprintf(line, sizeof line, "File Status(finger.dat): %s", Or(e.text, ""));
            out.ShowAndLog(line);
            break;
        case EventKind::kFileMissingAdvice:
            // The list alone gets this advice and the line for the unreadable file below.
            out.Show("Quit program and make Finger.dat file in same dir folder as Tolva.exe");
            break;
        case EventKind::kFileUnreadable:
            out.Show("***ERROR: CAN NOT READ Finger.dat FILE");
            break;
        case EventKind::kUserCount:
            std::snprintf(line, 128, "There are: %d [USER] names in finger.dat file", e.number);
            out.ShowAndLog(line);
            break;
        case EventKind::kFileStatusGood:
        case EventKind::kFileStatusTrimmed:
        case EventKind::kFileStatusFaulty:
            std::snprintf(line, 128, "File Status(finger.dat): %.70s", Or(e.text, ""));
            out.ShowAndLog(line);
            break;
        default:
            break;
    }
}

void RenderService(const ServiceEvent& e, CLines& out) {
    char line[1024];
    switch (e.kind) {
        case EventKind::kRateRefusals:
        case EventKind::kShareRefusals:
        case EventKind::kPlanCount:
        case EventKind::kHomePlans:
            // The text comes ready made in the event and is passed on without formatting, so a
            // percent sign in it stays as it is.
            out.ShowAndLog(Or(e.text, ""));
            break;
        case EventKind::kWinSockFailed:
            out.Show("***WinSock Initialization failed");
            break;
        case EventKind::kWinSockStarted:
            out.Show("WinSock Initialized");
            break;
        case EventKind::kStartUpTime:
            std::snprintf(line, 128, "Current (Start Up) Time is: %s", Or(e.stamp, ""));
            out.Show(line);
            out.Record(line);
            break;
        case EventKind::kListenFailed:
            FormatListenFailed(e.number, line, sizeof line);
            out.ShowAndLog(line);  // the log of a run that did not serve says why
            break;
        case EventKind::kServing:
            std::snprintf(line, sizeof line,
                          "***  Tolva (v3.00) - Finger Server Started on port #%d  ***", e.number);
            out.Show(line);
            out.Blank("                   ");
            out.Log(line);
            break;
        case EventKind::kHeldByFile:
            out.ShowAndLog(
                "***Not serving until Finger.dat is mended: each connection is closed unanswered "
                "and reads it again, as a reload does");
            break;
        default:
            // RenderTable is the last link of this chain; a kind it has no case for either gives
            // no line.
            RenderTable(e, out);
            break;
    }
}

}  // namespace

// The index is checked before the table is read, so a value outside the enumeration, negative or
// from kEventKinds up, gets kPriorityInfo instead of reading past the array.
int EventPriority(EventKind kind) {
    const int index = static_cast<int>(kind);
    return index >= 0 && index < kEventKinds ? kPriorities[index].priority : kPriorityInfo;
}

// Statuses other than 0 and 2, such as 1 or a negative one, count as faulty. Through the table
// above that makes the status line an error, where status 2 makes it a warning.
EventKind FileStatusKind(int nStatus) {
    switch (nStatus) {
        case 0:
            return EventKind::kFileStatusGood;
        case 2:  // a message cut to its size: served all the same
            return EventKind::kFileStatusTrimmed;
        default:
            return EventKind::kFileStatusFaulty;
    }
}

// The size counts the terminator, and a longer line is cut to fit. It must not be negative, since
// the cast would turn it into a huge bound. Port 79 ends the line with "on port 79 (#79 in use?)".
void FormatListenFailed(int port, char* text, int size) {
    std::snprintf(text, static_cast<std::size_t>(size),
                  "ERROR: Socket intialize failed on port %d (#%d in use?)", port, port);
}

// Either text may be null, so RenderLookup passes the event's fields straight on. The fixed
// characters are 9 and the name stops at 255, so in RenderLookup's 300 bytes 35 characters remain
// for the address before the line's end is cut.
void FormatLookupResult(const char* address, const char* host, char* text, int size) {
    std::snprintf(text, static_cast<std::size_t>(size), "*IP [%s] = %.255s", Or(address, ""),
                  Or(host, ""));
}

// Picks the renderer by kind, and its calls reach the sink in order before this returns. Many
// lines stand in buffers on the renderer's stack, so a sink that keeps a line must copy it.
void RenderEvent(const ServiceEvent& event, CLineSink& sink) {
    CLines out(event, sink);
    switch (event.kind) {
        case EventKind::kAccepted:
        case EventKind::kAcceptFailed:
            RenderAccept(event, out);
            break;
        case EventKind::kClientClosed:
        case EventKind::kClientReset:
        case EventKind::kClientFailed:
            RenderClientEnd(event, out);
            break;
        case EventKind::kLookupResult:
        case EventKind::kLookupInProgress:
        case EventKind::kLookupStartFailed:
        case EventKind::kLookupCancelled:
        case EventKind::kLookupCancelFailed:
        case EventKind::kLookupNone:
            RenderLookup(event, out);
            break;
        default:
            // Relies on the order of the enumeration: the kinds up to kReplaced belong to a
            // session, and those after the lookup kinds to the service. A session kind added
            // behind kReplaced would go to RenderService and, without a case there or in
            // RenderTable, give no line.
            if (event.kind <= EventKind::kReplaced) {
                RenderSession(event, out);
            } else {
                RenderService(event, out);
            }
            break;
    }
}
