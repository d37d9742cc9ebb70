// The invariants of a session run, checked after every step of a script and at its end.
// A violation prints the invariant's name, what was seen, the script so far and the log, and
// aborts, so that libFuzzer keeps the input.
//
// What is checked, and from where:
//   sessions    the log: every "Accepted connection" is followed by exactly one line that
//               ends its session (served, the client's close or reset or failed connection,
//               replaced by a new connection, idle) before the next one; each session line
//               comes in its place (connected once and first, one query, a send error after
//               it); nothing of a session is logged after its end except a replaced session's
//               unsent reply coming back as "Error Sending>(*Writerror*)" before the next
//               session is connected. Lookups, reloads and the per-source rate's summary are
//               no session's and may come anywhere. Once every client is gone, no session is
//               open; the list and the log count the same accepts.
//   replies     the list lines (from the headless console, so that a cleared list loses
//               none) tie each session to its client by the address and port shown; every
//               byte a client receives is a prefix of the reply its session's query gets
//               (BuildRefusal when a refusal is on, else BuildFingerReply, from the table in
//               service or the one a reload in progress brings), and nothing for a session
//               ended otherwise than served; a client still reading at the end has the whole
//               reply of a session served while it read. The query shown is what that client
//               sent, 512 bytes at most; the sent line is the reply's; the logged query is the
//               shown one with its control bytes made spaces.
//   counter     the connection count equals the sessions connected, and at the end the
//               sessions accepted; the counter shows it; the list is emptied exactly when a
//               50th connection is counted and holds exactly the lines shown since.
//   log records every record ends as its kind does (CR CR LF for a line, CR LF for one ending
//               in a time stamp), holds no other control byte and is a line the service
//               writes; the log ends at a record's end; the end records count the connections.
//   many        with --sessions above 1 (the option bits choose 1, 2 or 8) a session's lines
//               come whole, shown and written when it is over: the checks above hold of
//               them as they stand; no session is ended for another ("New connection" never
//               comes); a client's bytes are judged once its session's lines have come; the
//               counter may run ahead of the lines shown until every session is over, a reply
//               may be of any table in service since the run began, and the list emptied at
//               a 50th connection holds the groups shown after that moment.
//   descriptors once every client is gone the service holds what it held when serving began
//               (its listening socket), and once it is stopped what the process held before.
//   events      (EventOracle.h) the sessions' course once more, from the kinds and fields of
//               the events the service's tap saw.
//   quiescence  (in SessionFuzzer.cpp) the service settles: a turn of its loop that delivers
//               nothing comes within 20000 that do.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "Clients.h"
#include "EventOracle.h"
#include "Service.h"

namespace fuzz {

// The script so far, for the report of a violation.
void Trace(const std::string& step);
[[noreturn]] void Violation(const char* invariant, const std::string& detail);
// The script and the log of a run that went well, for whoever wants to see one.
void ShowRun(const std::string& log);

class Invariants {
  public:
    Invariants(Service& service, Clients& clients, const ServiceOptions& options);

    // Finger.dat now holds this (empty: no file), for a reload to come.
    void FileWritten(const std::string& content) { m_fileOnDisk = content; }

    void AfterStep();
    // After the service has settled and every client has read what arrived, before they go.
    void BeforeClosing();
    // After every client has gone and the service has settled again.
    void AfterClosing();
    // After the service has stopped and written its end records: the count it had, and the
    // descriptors open before it started.
    void AfterStop(int connections, int descriptors);

  private:
    enum class End { kOpen, kServed, kClientClosed, kReplaced, kIdle };
    struct Session {
        int conn = -1;  // in Clients::Connections(), once its connected line names it
        bool connected = false;
        bool hasQuery = false;
        std::string query;
        // The replies the query can have had: under the table in service, and under the one
        // a reload in progress puts in service.
        std::vector<std::string> replies;
        End end = End::kOpen;
        bool servedWhileReading = false;  // the client was still reading when it was served
    };
    struct LogSession {
        bool open = false;
        bool connected = false;
        bool received = false;
        bool sendFailed = false;
        End end = End::kOpen;
    };

    void TakeListLines();
    void OnListLine(const std::string& line);
    void OnAcceptLine(const std::string& line, Session* s);
    void OnConnectedLine(const std::string& line, Session* s);
    int UntakenConnection(const std::string& address, int port) const;
    void OnQueryLine(const std::string& line, Session* s);
    void AddPossibleReplies(Session& s) const;
    void OnSentLine(const std::string& line, const Session* s);
    static void EndListSession(Session* s, End end, const char* outside);
    Session* Current();
    void TakeLog();
    void OnLogRecord(const std::string& text, bool lineEnd);
    void CheckRecordShape(const std::string& text, bool lineEnd) const;
    void OnStartUpRecord(const std::string& text);
    bool IsSessionlessRecord(const std::string& text);
    void OnSessionRecord(const std::string& text);
    static void RequireInSession(bool ok, const char* what, const std::string& text);
    void OnLoggedQuery(const std::string& text);
    void OnWriteErrorRecord(const std::string& text);
    bool OnSessionEndRecord(const std::string& text);
    void CheckReplies(bool final);
    void CheckCounters();
    // The reply that the bytes received are a prefix of, or null.
    const std::string* ReplyMatching(const Session& s, const std::string& received) const;

    Service& m_service;
    Clients& m_clients;
    int m_nStart;
    bool m_bGrouped;  // many sessions: each session's lines come whole when it is over
    bool m_bRefuseForwarding;
    bool m_bRefuseList;
    std::string m_tableInService;                // the Finger.dat content the service answers from
    std::vector<std::string> m_tablesInService;  // those it answered from before
    std::string m_fileOnDisk;
    int m_nDescriptors;

    // From the list.
    std::vector<Session> m_sessions;
    int m_nAccepted = 0;
    int m_nConnected = 0;
    int m_nLinesSinceClear = 0;
    int m_nLinesShown = 0;
    int m_nClears = 0;
    std::deque<std::string> m_loggedQueries;  // shown, not yet seen in the log

    // From the log.
    std::size_t m_nLogRead = 0;
    bool m_bServing = false;
    bool m_bEnded = false;
    bool m_bBlankLineDue = false;
    LogSession m_log;
    bool m_bLateAllowed = false;
    int m_nLogAccepted = 0;
    int m_nLogTotal = -1;
    bool m_bEndSeen = false;
    int m_nStatusLinesDue = 0;  // the reloads' user count and status lines still to come

    // From the service's events.
    EventOracle m_events;
};

}  // namespace fuzz
