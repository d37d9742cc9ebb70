// The command line, then the application.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FingerApp.h"
#include "MainView.h"
#include "WinMain.h"

namespace {

const char kUsage[] =
    "Usage: tolva [--port N] [--lookup MODE] [--tray] [--headless] [--version] [--help]\n"
    "A finger server: answers queries on TCP port 79 with the messages in ./Finger.dat and\n"
    "appends every event to ./Tolva.log.\n"
    "\n"
    "  --port N       listen on port N (1 to 65535) instead of 79\n"
    "  --lookup MODE  start with host-name lookups: 0 off, 1 results in the list and the log,\n"
    "                 2 also a pop-up notice (default 0)\n"
    "  --tray         also show an icon in the desktop's system tray: its tooltip counts the\n"
    "                 connections, its menu shows or hides the window and exits\n"
    "  --headless     show no window: list lines go to stdout, message boxes to stderr\n"
    "                 (also chosen when neither DISPLAY nor WAYLAND_DISPLAY is set)\n"
    "  --version      print the version and exit\n"
    "  --help         print this help and exit\n"
    "\n"
    "SIGINT and SIGTERM end the program as the Exit command does.\n";

bool ParseNumber(const char* text, long low, long high, int* out) {
    // Digits only: strtol alone would also take leading blanks and a sign.
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < low || value > high) {
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

int BadOption(const char* arg) {
    std::fprintf(stderr, "tolva: bad option or value: %s\n%s", arg, kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("tolva %s\n", TOLVA_VERSION);
            return 0;
        }
        if (std::strcmp(arg, "--headless") == 0) {
            headless = true;
        } else if (std::strcmp(arg, "--tray") == 0) {
            g_bTrayOption = true;
        } else if (std::strcmp(arg, "--port") == 0) {
            if (!ParseNumber(i + 1 < argc ? argv[++i] : nullptr, 1, 65535, &g_nListenPort)) {
                return BadOption(arg);
            }
        } else if (std::strcmp(arg, "--lookup") == 0) {
            if (!ParseNumber(i + 1 < argc ? argv[++i] : nullptr, 0, 2, &g_nStartLookupMode)) {
                return BadOption(arg);
            }
        } else {
            return BadOption(arg);
        }
    }
    if (!headless && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr) {
        std::fputs("tolva: no display (DISPLAY and WAYLAND_DISPLAY unset): running headless\n",
                   stderr);
        headless = true;
    }
    CFingerApp theApp;
    return AfxWinMain(argc, argv, headless);
}
