// tolva, the desktop program: the command line, then the application, with its window or
// headless.
#include <cstdlib>

#include "CommandLine.h"
#include "ConsoleWriter.h"
#include "FingerApp.h"
#include "WinMain.h"

namespace {

// The earliest code of ours that runs, before the libraries' initialisers and main: a
// hang-up there would end the program with the default action. (During the dynamic loader's
// work before it, nothing of the program can run yet.)
void EarlySignals(int, char**, char**) {
    HoldSignalsUntilServing();
}
__attribute__((section(".preinit_array"), used)) void (*const kEarlySignals)(int, char**,
                                                                             char**) = EarlySignals;

bool HaveDisplay() {
    if (std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr) {
        return true;
    }
    WriteConsoleError("tolva: no display (DISPLAY and WAYLAND_DISPLAY unset): running headless\n");
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    ProgramOptions line;
    if (const int status = ReadCommandLine(argc, argv, Program::kDesktop, &line); status != kGoOn) {
        return status;
    }
    if (const int status = PrepareServiceRun(argc, argv, &line); status != kGoOn) {
        return status;
    }
    g_bTrayOption = line.bTray;
    g_bStartMinimized = line.bMinimized;
    const bool headless = line.bHeadless || !HaveDisplay();
    CFingerApp theApp(line.options);
    return AfxWinMain(argc, argv, headless);
}
