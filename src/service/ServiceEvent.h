// What happened, as the service and its sessions tell it: an event of one kind with its
// fields. Every line the activity list shows and Tolva.log keeps comes from one event,
// rendered in one place (RenderEvent, EventText.cpp), and what a line is to a journal follows
// from its event's kind (EventPriority), never from its words. Whoever watches the service
// (a test, the session fuzzer) sees the events themselves through its tap.
//
// Plain data; the texts an event points to belong to whoever tells it and live only while
// it is being told.
#pragma once

class CLineSink;

// A session's kinds come first, up to kReplaced (the renderer and the session fuzzer tell them
// from the others by that); a new kind of a session goes among them.
enum class EventKind {
    // A session's course (session: its serial number).
    kAccepted,        // stamp
    kAcceptFailed,    // stamp
    kConnected,       // address, number: the client's port
    kPeerUnknown,     // the client's address could not be had
    kReceived,        // text: the query as it came
    kReplyNotQueued,  // text: the reply that could not be queued
    kSent,            // text: the reply that went
    kClosedByUs,      // the reply has gone: we close
    kClientClosed,    // the client closed
    kClientReset,     // the client reset the connection
    kClientFailed,    // number: the WinSock error the connection failed with
    kSendError,       // the reply came back unsent
    kReadError,       // a read failed
    kIdleEnd,         // number: the idle seconds after which we closed
    kReplaced,        // one session: ended for a new connection
    // A session's host lookup (its seat's).
    kLookupResult,        // address, text: the host name, number: the ms it took
    kLookupInProgress,    // number: the ms the pending lookup has taken
    kLookupStartFailed,   // number: the WinSock error
    kLookupCancelled,     // the pending lookup was given up
    kLookupCancelFailed,  // giving it up failed
    kLookupNone,          // there was none to give up
    // The service's own.
    kRateRefusals,   // text: the per-source rate's summary
    kShareRefusals,  // text: the per-source share's summary
    kPlanCount,      // text: what the plans folder holds
    kHomePlans,      // text: whose home plans are served
    kWinSockFailed,
    kWinSockStarted,
    kStartUpTime,        // stamp
    kListenFailed,       // number: the port
    kServing,            // number: the port
    kHeldByFile,         // socket-activated with a fatal Finger.dat: not serving
    kReloaded,           // stamp
    kNotReloadedHeld,    // stamp: refused, and still not serving
    kNotReloadedKept,    // stamp: refused, the previous messages kept
    kFileRefused,        // text: what a reload refused the file for
    kFileMissingAdvice,  // Finger.dat could not be read: what to do
    kFileUnreadable,     // Finger.dat could not be read
    kUserCount,          // number: the [USER] names
    kFileStatusGood,     // number: the table's status (served as it is)
    kFileStatusTrimmed,  // number: the table's status (a message cut)
    kFileStatusFaulty,   // number: the table's status (a fault in the file)
};

// How many kinds there are (the last one's value and one).
constexpr int kEventKinds = static_cast<int>(EventKind::kFileStatusFaulty) + 1;

struct ServiceEvent {
    EventKind kind;
    int session = 0;                // the session's serial number; 0 for the service
    const char* stamp = nullptr;    // a time stamp, with its line feed
    const char* text = nullptr;     // a query, a reply, a host name, a summary, a status
    const char* address = nullptr;  // the client's address as text
    int number = 0;                 // a port, seconds, ms, an error, a count or a status
};

// kPriorityError, kPriorityWarning, kPriorityActivity or kPriorityInfo (ConsoleWriter.h): what
// the lines of an event of this kind are to a journal.
int EventPriority(EventKind kind);

// The kind of the status line for a table status (TS_...).
EventKind FileStatusKind(int nStatus);

// The event's lines, in their order, into sink: shown (with the kind's priority; the list's
// blank separators are information) and written to the log.
void RenderEvent(const ServiceEvent& event, CLineSink& sink);

// The texts that also go into a box: the listen failure's line and the lookup result's (the
// pop-up notice). size: the buffer's.
void FormatListenFailed(int port, char* text, int size);
void FormatLookupResult(const char* address, const char* host, char* text, int size);
