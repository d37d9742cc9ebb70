// The service in-process, as the program runs it headless: a toolkit application on the
// offscreen platform, the real frame, view and sockets on loopback, message boxes recorded,
// list lines captured from the headless console, and a clock of our own so that the pause
// before a new session and the timers cost no real time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MessageBox.h"

class CFrameWnd;
class CMainView;
class CSingleDocTemplate;

namespace fuzz {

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

    // Writes Finger.dat, starts a fresh log and opens the document (view and listening
    // socket). False when the service does not listen.
    bool Start(const ServiceOptions& options);
    // Destroys the frame and with it the view, which writes its end records.
    void Stop();

    CMainView* View() const { return m_pView; }
    int Port() const { return m_nPort; }

    // One turn of the event loop: the posted events waiting now, then the sockets and timers
    // that are ready. Returns how many deliveries it made.
    static std::uint64_t Turn();
    // Turns until nothing is delivered and no lookup is pending. False when it does not settle.
    bool PumpUntilQuiet();
    // Lets ms milliseconds pass for the timers and the tick count, with the loop turning
    // until quiet after each timer that runs out. False when it does not settle.
    bool Elapse(unsigned ms);
    // What SIGHUP makes of itself: the reload command, posted to the main window.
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
    // Counters of the current list and of the counter field.
    int ListCount() const;
    std::string CounterText() const;
    bool LookupPending() const;
    // Connections the system has completed that the service has not yet taken from its
    // listening socket.
    int WaitingConnections() const;

  private:
    std::unique_ptr<CSingleDocTemplate> m_template;
    CFrameWnd* m_pFrame = nullptr;
    CMainView* m_pView = nullptr;
    int m_nPort = 0;
    std::string m_consolePending;  // a line not yet ended
    long m_nConsoleRead = 0;
    std::vector<MessageBoxRecord> m_boxes;
};

}  // namespace fuzz
