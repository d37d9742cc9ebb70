// The steps both programs take between their command line and the service.
#include <cstdio>
#include <string>

#include "CommandLine.h"
#include "ConsoleWriter.h"
#include "DescriptorLimit.h"
#include "HomeFiles.h"
#include "MessageBox.h"
#include "SocketActivation.h"

namespace {

// Socket activation: the socket systemd passed, or none. False when what was passed cannot
// be served.
bool TakeActivation(ServiceOptions* options) {
    int port = 0;
    std::string reason;
    switch (TakeActivationSocket(&options->hActivationSocket, &port, &reason)) {
        case ACTIVATION_SOCKET:
            options->nListenPort = port;  // the texts that name the port name the socket's
            return true;
        case ACTIVATION_BAD:
            WriteConsoleError("tolva: socket activation: " + reason + "\n", kPriorityError);
            return false;
        default:
            return true;
    }
}

// Under the journal the run's first line names what is in force, so that `journalctl -u`
// shows what a drop-in changed: the version, the port, the address (or the socket systemd
// passed, which --port and --listen do not change), and the command line.
void TellRunInJournal(int argc, char** argv, const ServiceOptions& options) {
    if (!ConsoleIsJournal(1)) {
        return;
    }
    std::string line =
        "tolva " TOLVA_VERSION " on port " + std::to_string(options.nListenPort) + ", ";
    if (options.hActivationSocket != INVALID_SOCKET) {
        line += "the socket systemd passed";
    } else {
        line += "address ";
        line += options.szListenAddress[0] != '\0' ? options.szListenAddress : "0.0.0.0";
    }
    line += argc > 1 ? ", with" : ", with no options";
    for (int i = 1; i < argc; ++i) {
        line += ' ';
        line += argv[i];
    }
    WriteConsoleText(1, EscapeForConsole(line.c_str()) + "\n");
}

// Many sessions need a descriptor each, beyond the few the program holds anyway. The service
// fits its sessions to the limit it finds (and says so when they do not fit).
void MakeRoomForSessions(int nSessions) {
    constexpr int kOtherDescriptors = 64;
    if (nSessions <= 1) {
        return;
    }
    long limit = 0;
    (void)RaiseDescriptorLimit(static_cast<long>(nSessions) + kOtherDescriptors, &limit);
}

}  // namespace

int PrepareServiceRun(int argc, char** argv, ProgramOptions* line) {
    ServiceOptions& options = line->options;
    if (options.bHomePlans) {
        options.homeUids = ReadUidRange(kLoginDefsPath);  // read once: the start-up line tells it
    }
    if (!TakeActivation(&options)) {
        return 2;
    }
    TellRunInJournal(argc, argv, options);
    MakeRoomForSessions(options.nSessions);
    return kGoOn;
}
