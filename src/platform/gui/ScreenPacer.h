// Screen work paced to the screen's frames. Platform-internal.
//
// Bringing a widget up to date with its data, or repainting a window, is worth doing at most
// once per frame of the screen: a server answering thousands of queries a second changes its
// list far faster than any screen can show. Work asked for after a quiet spell runs at the
// end of the current pass of the event loop, so that everything one handler changes is shown
// together; asked for again within a frame of its last run, it runs once that frame is over.
// However often it is asked for in between, it runs once, on the state of that moment, so the
// last change of a burst is always shown.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

// One frame of the primary screen in milliseconds (16 when the screen does not say).
int FrameIntervalMs();

// Runs every piece of paced work that is waiting, now: before a picture of a window is taken.
void RunPendingScreenWork();

class ScreenPacer {
  public:
    explicit ScreenPacer(std::function<void()> work);
    ~ScreenPacer();
    ScreenPacer(const ScreenPacer&) = delete;
    ScreenPacer& operator=(const ScreenPacer&) = delete;

    // Asks for the work to run (see above). Never runs it from inside the call.
    void Request();
    // Whether the work may run right now: true, and counted as a run, when the last one was a
    // frame or more ago; otherwise false, and the work is asked for at that frame's end.
    bool TakeTurn();
    bool IsPending() const { return m_timer.isActive(); }
    // Runs the work now when it is waiting.
    void RunPending();

  private:
    void Run();
    int RemainingMs() const;

    std::function<void()> m_work;
    QTimer m_timer;
    QElapsedTimer m_sinceRun;  // invalid until the first run
    bool m_bGranted = false;   // a run happened that a TakeTurn has not yet used
};
