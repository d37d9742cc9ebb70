// tolvad, the server: the command line, then the service with the console display on the
// toolkit's core alone. No window, no desktop library: what `tolva --headless` does, without
// the desktop program around it.
#include <cstdlib>
#include <memory>

#include "CommandLine.h"
#include "ConsoleDisplay.h"
#include "FingerService.h"
#include "MainLoop.h"
#include "MessageBox.h"
#include "OptionSettings.h"

namespace {

// The earliest code of ours that runs, before the libraries' initialisers and main: a
// hang-up there would end the program with the default action. (During the dynamic loader's
// work before it, nothing of the program can run yet.)
void EarlySignals(int, char**, char**) {
    HoldSignalsUntilServing();
}
__attribute__((section(".preinit_array"), used)) void (*const kEarlySignals)(int, char**,
                                                                             char**) = EarlySignals;

}  // namespace

int main(int argc, char** argv) {
    ProgramOptions line;
    if (const int status = ReadCommandLine(argc, argv, Program::kServer, &line); status != kGoOn) {
        return status;
    }
    if (const int status = PrepareServiceRun(argc, argv, &line); status != kGoOn) {
        return status;
    }
    // The toolkit's own dispatcher, as tolva --headless has it: with no desktop to share a
    // loop with, it wakes its loop at most once per pass, where the GLib one writes a wake-up
    // for every posted event and every socket watch started or stopped.
    setenv("QT_NO_GLIB", "1", 1);
    SetHeadless(true);  // boxes on standard error; a server that cannot serve ends
    COptionSettings settings;
    CConsoleDisplay console;
    std::unique_ptr<CFingerService> service;
    ProgramLoop loop;
    // SIGINT and SIGTERM close it (its WM_CLOSE ends the loop), SIGHUP reloads through it.
    loop.mainWindow = [&service] { return service != nullptr ? service->m_hWnd : 0; };
    return CoreWinMain(
        argc, argv, loop,
        [&] {
            // Reads Finger.dat and writes the start record, then serves; a fatal table status
            // ends the process in here.
            service = std::make_unique<CFingerService>(line.options, settings, console);
            service->Start();
            return 0;
        },
        [&service] { service.reset(); });  // its end records
}
