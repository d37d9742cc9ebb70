// The command line of both programs: the desktop program (tolva) and the server (tolvad) read
// one table of options (CommandOptions.cpp), one entry per option with its name, its value's
// parser and its help text, so that an option is added once and both programs, their usage
// and their --help agree. The server takes every option but the window's (--tray,
// --minimized): to it those are bad options, as any other it does not know.
//
// Then the steps both programs take between the command line and the service (--check, the
// home plans' uids, socket activation, the journal's first line, room for many sessions).
//
// Start-up only, on the main thread, before the application object exists.
#pragma once

#include <string>

#include "ServiceOptions.h"

enum class Program {
    kDesktop,  // tolva: the window, or --headless
    kServer,   // tolvad: the service alone, on the toolkit's core
};

// What the command line chose.
struct ProgramOptions {
    ServiceOptions options;
    bool bHeadless = false;   // --headless
    bool bTray = false;       // --tray (the desktop program's)
    bool bMinimized = false;  // --minimized (the desktop program's)
    bool bUserData = false;   // --user-data (the desktop program's)
    bool bCheck = false;      // --check [FILE]
    const char* pszCheckFile = nullptr;
    bool bHelp = false;
    bool bVersion = false;
};

// ReadCommandLine and PrepareServiceRun return this when the program goes on to serve.
constexpr int kGoOn = -1;

// Reads the options in their order. --help and --version print and return 0 at once (what
// follows them is not read), a bad option or value prints its line and the usage on standard
// error and returns 2; --user-data then enters the user's own folder (2 when it cannot), and
// --check checks and returns its verdict; else kGoOn, with *line filled.
int ReadCommandLine(int argc, char** argv, Program program, ProgramOptions* line);

// The steps before the service is made: the home plans' uids read once, the socket systemd
// passed taken (2 when it cannot be served), the run's first line under the journal, the
// descriptor limit raised for many sessions. kGoOn, or the exit status.
int PrepareServiceRun(int argc, char** argv, ProgramOptions* line);

// The usage and help text of the program, as --help prints it.
std::string UsageText(Program program);
// The program's name as its usage and --version give it.
const char* ProgramName(Program program);
