// The service in-process, as the program runs it headless: the service object on the
// console display (no frame, document or view), under a core application with no GUI, its
// sockets on loopback, message boxes recorded, list lines captured from the headless
// console, and a clock of our own so that the pause before a new session and the timers cost
// no real time. The display also keeps what a list box would hold: how many lines, its
// clears and the counter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleDisplay.h"
#include "MessageBox.h"
#include "OptionSettings.h"

class CFingerService;

namespace fuzz {

// The console display, counting as a list box would: lines since the last clear, every line
// shown, and each clear with the lines shown before it and the count shown at that moment.
class FuzzDisplay : public CConsoleDisplay {
  public:
    struct Clear {
        int linesBefore;
        int count;
    };
    void AddLine(const char* text) override;
    void ClearList() override;
    void ShowConnectionCount(int nConnections) override { m_nCount = nConnections; }
    // The sessions open, as the service tells them (at most once a second): kept here for the
    // invariants rather than written among the list's lines on the console.
    void ShowOpenSessions(int nOpen, int nOf) override {
        m_nOpenTold = nOpen;
        m_nOpenOf = nOf;
    }
    int OpenTold() const { return m_nOpenTold; }
    int OpenOf() const { return m_nOpenOf; }

    int ListCount() const { return m_nListCount; }
    int Shown() const { return m_nShown; }
    int Count() const { return m_nCount; }
    // The clears since the last call.
    std::vector<Clear> TakeClears();

  private:
    int m_nListCount = 0;
    int m_nShown = 0;
    int m_nCount = -1;     // none shown yet
    int m_nOpenTold = -1;  // none told yet
    int m_nOpenOf = -1;
    std::vector<Clear> m_clears;
};

// What a run starts the service with: the option bits of the script's first bytes.
struct ServiceOptions {
    int lookupMode = 0;             // --lookup
    std::string fingerFile;         // the content of Finger.dat; empty for no file
    int startConnections = 0;       // the counter as if that many connections had been served
    bool noticesStayOpen = false;   // lookup notices are never acknowledged
    std::string listenAddress;      // --listen; empty for every IPv4 address
    bool refuseForwarding = false;  // --refuse-forwarding
    bool refuseList = false;        // --refuse-list
    int idleTimeout = 0;            // --idle-timeout, seconds
    int perSourceRate = 0;          // --per-source-rate, connections a second
    int sessions = 1;               // --sessions
    // Turns of the event loop that a box's nested loop runs before the box is closed, as
    // while a user reads it.
    int boxTurns = 0;
};

class Service {
  public:
    Service();
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Once per process: the application, the working directory, the console capture.
    static void InitProcess();
    // The run's working directory is the current one from Start until LeaveRunDirectory.
    static void EnterRunDirectory();
    static void LeaveRunDirectory();

    // Writes Finger.dat, starts a fresh log and makes and starts the service (its listening
    // socket). False when the service does not listen.
    bool Start(const ServiceOptions& options);
    // Destroys the service, which writes its end records.
    void Stop();

    CFingerService* FingerService() const { return m_pService.get(); }
    FuzzDisplay& Display() { return *m_pDisplay; }
    int Port() const { return m_nPort; }

    // One turn of the event loop: the posted events waiting now, then the sockets and timers
    // that are ready. Returns how many deliveries it made.
    static std::uint64_t Turn();
    // Turns until nothing is delivered and no lookup is pending. False when it does not settle.
    bool PumpUntilQuiet();
    // Lets ms milliseconds pass for the timers and the tick count, with the loop turning
    // until quiet after each timer that runs out. False when it does not settle.
    bool Elapse(unsigned ms);
    // What SIGHUP makes of itself: the reload command, posted to the service's window (the
    // main window of a program without one of its own).
    void PostReload();
    // Waits until no host lookup worker runs any more (a cancelled one runs to its end).
    static void WaitForLookupWorkers();

    // Lines the headless list has written since the last call (unescaped, in order), the
    // whole log as it is now, and the boxes shown during the run.
    std::vector<std::string> NewListLines();
    std::string Log() const { return ReadLog(); }
    static std::string ReadLog();
    const std::vector<MessageBoxRecord>& Boxes() const { return m_boxes; }

    // Descriptors the process holds now.
    static int OpenDescriptors();
    // The lines the list would hold now, and the count shown.
    int ListCount() const;
    int Counter() const;
    bool LookupPending() const;
    // Connections the system has completed that the service has not yet taken from its
    // listening socket.
    int WaitingConnections() const;

  private:
    COptionSettings m_settings;
    std::unique_ptr<FuzzDisplay> m_pDisplay;
    std::unique_ptr<CFingerService> m_pService;
    int m_nPort = 0;
    std::string m_consolePending;  // a line not yet ended
    long m_nConsoleRead = 0;
    std::vector<MessageBoxRecord> m_boxes;
};

}  // namespace fuzz
