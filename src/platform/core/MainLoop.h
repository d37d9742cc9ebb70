// The program's event loop, its signals and its end, on the toolkit's core alone: a server
// without a desktop runs on it as it is (CoreWinMain), and the desktop's entry (AfxWinMain in
// platform/gui) builds on it with its own application object.
//
// Signals. SIGPIPE never ends the program. SIGINT and SIGTERM ask it to end: from then on no
// box or dialog is shown (those open are dismissed), and once the main loop runs and no
// handler waits in a nested loop, the program's shut-down callback is called, or else WM_CLOSE
// goes to its main window as the Exit command does, or else the loop ends with status 0. A
// request that comes while the program is on its way down, also after the loop has ended, is
// ignored: the exit status stays the program's own. SIGHUP is held from the earliest moment
// (HoldSignalsUntilServing) until the main loop runs; from then on each one posts the reload
// command to the main window, and several that came meanwhile arrive as one. Each signal only
// writes a byte to a pipe that the event loop reads: every consequence runs on the GUI thread,
// in posted-message order.
//
// Deliveries. Every event the loop delivers is one console batch (MessageBox.h): the lines a
// handler writes leave together when it returns. CoreWinMain's application object does it;
// the desktop's does the same.
//
// The end, in this order once the loop is over: what the console has not taken is not waited
// for; termination signals are ignored from then on; the steps registered with CallAtProgramEnd run
// (host lookups are dropped without waiting for any name server); then the caller's own (the
// desktop lets its sound worker go).
//
// GUI thread only, except HoldSignalsUntilServing.
#pragma once

#include <functional>

#include "WinTypes.h"

// SIGHUP becomes this command, posted to the main window once the main loop runs and routed
// as every command is (the view first): a request to read the program's files again.
constexpr UINT ID_APP_RELOAD = 0xE1F0;

// The earliest thing the program does, from its .preinit_array, before the libraries'
// initialisers and main: a standard descriptor (0, 1 or 2) that is closed is opened on
// /dev/null, so that no descriptor the program opens for itself later (its signal pipe, a
// socket, the log) takes that number and gets what is written to the console; SIGPIPE never
// ends the program; SIGHUP is blocked until the main loop runs. Only async-signal-safe calls: the
// C++ run-time has not started yet.
void HoldSignalsUntilServing();

// What the program is to its signals.
struct ProgramLoop {
    // The window that SIGINT and SIGTERM close and that SIGHUP's reload command goes to; 0
    // when there is none (yet, or any more). Unset: none.
    std::function<HWND()> mainWindow;
    // When set, SIGINT and SIGTERM call this instead of closing the main window: the program's
    // own way down, which ends the loop (PostQuitMessage) when it is done.
    std::function<void()> shutDown;
    // Dismisses the modal windows open now, at a termination request (platform/gui sets it).
    std::function<void()> dismissModal;
};

// Before the application object is made: SIGPIPE never ends the program, and the toolkit's
// own messages go through the console writer (its XDG_RUNTIME_DIR remark left out).
void PrepareMainLoop();

// With the application object made: watches the signals for loop, calls run (which runs the
// event loop, with ExecMainLoop or its own, and returns the exit status), then ends the
// program's services in the order above. Returns run's status.
int RunMainLoop(const ProgramLoop& loop, const std::function<int()>& run);

// Runs the application's event loop (QCoreApplication::exec) as the main loop; its status.
int ExecMainLoop();
// Whether the main loop runs (not yet during start-up and its boxes, no more after it).
bool IsMainLoopRunning();
// For an entry that runs the loop itself (CWinApp::Run): it runs now, or no more.
void SetMainLoopRunning(bool running);

// A step of the program's end, run once the loop is over while the application object still
// exists, after those registered before it. Registering the same step again changes nothing.
void CallAtProgramEnd(void (*step)());

// The entry of a program without a desktop: makes the application object, calls start (which
// makes the program's windows and returns 0 to serve, or the exit status when it cannot
// start), then runs the main loop until the main window (loop.mainWindow) is destroyed or
// PostQuitMessage ends it, then calls stop, when given, with the application object and the
// console still there (the program's windows go, and say their last words). Returns the exit
// status; the program's end is RunMainLoop's.
int CoreWinMain(int argc, char** argv, const ProgramLoop& loop, const std::function<int()>& start,
                const std::function<void()>& stop = {});
