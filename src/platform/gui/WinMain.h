// The program's entry into the framework: creates the toolkit application, connects the
// termination and reload signals, runs the one application object and returns the exit status.
#pragma once

#include "WinTypes.h"

// headless: no window is ever shown (the offscreen platform is used), boxes go to stderr and
// every activity-list line also to stdout. SIGINT and SIGTERM close the main window as the
// Exit command does, so the program shuts down through its normal path and returns 0; SIGHUP
// posts ID_APP_RELOAD.
int AfxWinMain(int argc, char** argv, bool headless);

// Before anything else the program does: SIGPIPE never ends it, and SIGHUP (a closed
// terminal, or a reload asked for too early) is held until AfxWinMain's loop runs, when it
// becomes the reload command. Only async-signal-safe calls: it may run before the C++
// run-time and the libraries have initialised.
void HoldSignalsUntilServing();

// SIGHUP becomes this command, posted to the main window once the main loop runs and routed
// as every command is (the view first): a request to read the program's files again.
constexpr UINT ID_APP_RELOAD = 0xE1F0;
