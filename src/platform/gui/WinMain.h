// The desktop program's entry into the framework: creates the toolkit application, runs the
// one application object on the core's main loop (MainLoop.h: its signals and its end) and
// returns the exit status.
#pragma once

#include "MainLoop.h"
#include "WinTypes.h"

// headless: no window is ever shown (the offscreen platform is used), boxes go to stderr and
// every activity-list line also to stdout. SIGINT and SIGTERM close the main window as the
// Exit command does, so the program shuts down through its normal path and returns 0; SIGHUP
// posts ID_APP_RELOAD.
int AfxWinMain(int argc, char** argv, bool headless);
