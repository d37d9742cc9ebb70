// The program's entry into the framework: creates the toolkit application, connects the
// termination signals, runs the one application object and returns the exit status.
#pragma once

// headless: no window is ever shown (the offscreen platform is used), boxes go to stderr and
// every activity-list line also to stdout. SIGINT and SIGTERM close the main window as the
// Exit command does, so the program shuts down through its normal path and returns 0.
int AfxWinMain(int argc, char** argv, bool headless);
