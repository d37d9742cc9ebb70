#include "MainLoop.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <utility>
#include <vector>

#include "MessageBox.h"
#include "ToolkitNoise.h"
#include "Wnd.h"

namespace {

int g_signalPipe[2] = {-1, -1};
constexpr char kTerminationByte = 1;
constexpr char kReloadByte = 2;
// How often a request that has to wait for the main loop (or for a nested loop to end) looks
// again.
constexpr int kRetryMs = 10;

bool g_bLoopRunning = false;
ProgramLoop g_loop;  // while RunMainLoop runs

std::vector<void (*)()>& EndSteps() {
    static std::vector<void (*)()> steps;
    return steps;
}

extern "C" void OnWatchedSignal(int signal) {
    // Only async-signal-safe work here: the event loop reads the pipe. The interrupted code
    // may be about to read errno.
    int saved = errno;
    char byte = signal == SIGHUP ? kReloadByte : kTerminationByte;
    (void)!write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

// A server never dies of a closed output: a write to a closed pipe or socket fails with
// EPIPE instead. Caught rather than ignored, so that the programs we start (the help viewer)
// get the default action back.
extern "C" void OnBrokenPipeSignal(int) {}

// A closed terminal, or a reload request; either way not the end of the program. Until the
// event loop watches the signals (below) it asks for nothing; from then on it is the reload.
extern "C" void OnHangupSignal(int) {}

// A program started with a standard descriptor closed would hand that number out to the next
// descriptor it opens, and write its console lines there. /dev/null stands in for the
// stream nobody gave it; the lowest free number is the one just found closed.
void OpenClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            (void)close(opened);  // not the number it was for: of no use
        }
    }
}

void KeepRunningOnClosedOutput() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = OnBrokenPipeSignal;
    (void)sigaction(SIGPIPE, &sa, nullptr);
    sa.sa_handler = OnHangupSignal;
    (void)sigaction(SIGHUP, &sa, nullptr);
}

void SetHangupBlocked(bool blocked) {
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    (void)pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &hangup, nullptr);
}

// A hang-up held since the start (HoldSignalsUntilServing), or held by whoever started us,
// is let through once the main loop runs: the service is up, and a reload is one from then
// on. Several that came meanwhile arrive as one.
void LetHangupThroughWhenRunning() {
    if (!g_bLoopRunning) {
        QTimer::singleShot(kRetryMs, QCoreApplication::instance(), LetHangupThroughWhenRunning);
        return;
    }
    SetHangupBlocked(false);
}

HWND MainWindow() {
    HWND hWnd = g_loop.mainWindow ? g_loop.mainWindow() : 0;
    return IsWindow(hWnd) ? hWnd : 0;
}

// Ends the program by its own path once the main loop runs and no handler waits in a nested
// loop: destroying the window under a waiting handler would pull the view out from under it.
// Until then it looks again shortly.
void CloseMainWindowWhenSafe() {
    if (!g_bLoopRunning || ModalDepth() > 0) {
        QTimer::singleShot(kRetryMs, QCoreApplication::instance(), CloseMainWindowWhenSafe);
        return;
    }
    if (g_loop.shutDown) {
        g_loop.shutDown();
    } else if (HWND hWnd = MainWindow(); hWnd != 0) {
        (void)PostMessageA(hWnd, WM_CLOSE, 0, 0);
    } else {
        QCoreApplication::exit(0);
    }
}

void OnTerminationRequest() {
    if (IsShuttingDown()) {
        return;  // already on its way
    }
    // No more boxes or dialogs; those open now are dismissed, so their loops unwind.
    SetShuttingDown(true);
    if (g_loop.dismissModal) {
        g_loop.dismissModal();
    }
    CloseMainWindowWhenSafe();
}

// The reload command goes to the main window once the main loop runs; requests made before
// that (during start-up and its boxes) become one.
void PostReloadWhenRunning() {
    static bool waiting = false;
    if (IsShuttingDown()) {
        return;
    }
    if (!g_bLoopRunning) {
        if (!waiting) {
            waiting = true;
            QTimer::singleShot(kRetryMs, QCoreApplication::instance(), [] {
                waiting = false;
                PostReloadWhenRunning();
            });
        }
        return;
    }
    if (HWND hWnd = MainWindow(); hWnd != 0) {
        (void)PostMessageA(hWnd, WM_COMMAND, ID_APP_RELOAD, 0);
    }
}

// SIGINT and SIGTERM become a termination request, SIGHUP the reload command, both delivered
// by the event loop.
void WatchTerminationSignals(QObject* parent) {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;  // without the pipe the signals keep their default action
    }
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
        char buf[16];
        bool terminate = false;
        bool reload = false;
        for (ssize_t n; (n = read(g_signalPipe[0], buf, sizeof buf)) > 0;) {
            for (ssize_t i = 0; i < n; ++i) {
                terminate = terminate || buf[i] == kTerminationByte;
                reload = reload || buf[i] == kReloadByte;
            }
        }
        if (terminate) {
            OnTerminationRequest();
        } else if (reload) {
            PostReloadWhenRunning();
        }
    });
    struct sigaction sa {};
    sa.sa_handler = OnWatchedSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    (void)sigaction(SIGINT, &sa, nullptr);
    (void)sigaction(SIGTERM, &sa, nullptr);
    (void)sigaction(SIGHUP, &sa, nullptr);  // stays: after the loop a reload is just dropped
}

// The toolkit's own words go where its default handler puts them, byte for byte (the
// formatted message and a line feed on standard error), but through the console writer: a
// standard error that does not take them must not stop the service either.
void ToConsole(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString formatted = qFormatLogMessage(type, context, message);
    if (formatted.isNull()) {
        return;
    }
    int priority = kPriorityInfo;
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        priority = kPriorityError;
    } else if (type == QtWarningMsg) {
        priority = kPriorityWarning;
    }
    WriteConsoleError(formatted.toLocal8Bit().toStdString() + "\n", priority);
}

// Every delivery from the event loop goes through notify: the console lines a handler writes
// leave in one write when it returns.
class CConsoleApplication : public QCoreApplication {
  public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        BeginConsoleBatch();
        bool handled = QCoreApplication::notify(receiver, event);
        EndConsoleBatch();
        return handled;
    }
};

}  // namespace

void HoldSignalsUntilServing() {
    OpenClosedStandardDescriptors();
    KeepRunningOnClosedOutput();
    // Blocked, not only caught: the threads started before the service is up (the toolkit's,
    // the workers') keep it blocked, so it comes to this thread, through the self-pipe.
    SetHangupBlocked(true);
}

void PrepareMainLoop() {
    KeepRunningOnClosedOutput();              // before the toolkit's first word on standard error
    (void)qInstallMessageHandler(ToConsole);  // the default one is not called again
    QuietToolkitNoise();                      // in front of it: the noise never reaches it
}

bool IsMainLoopRunning() {
    return g_bLoopRunning;
}

void SetMainLoopRunning(bool running) {
    g_bLoopRunning = running;
}

int ExecMainLoop() {
    g_bLoopRunning = true;
    const int status = QCoreApplication::exec();
    g_bLoopRunning = false;
    return status;
}

void CallAtProgramEnd(void (*step)()) {
    auto& steps = EndSteps();
    if (step != nullptr && std::find(steps.begin(), steps.end(), step) == steps.end()) {
        steps.push_back(step);
    }
}

int RunMainLoop(const ProgramLoop& loop, const std::function<int()>& run) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return 1;
    }
    g_loop = loop;
    WatchTerminationSignals(application);
    LetHangupThroughWhenRunning();
    const int status = run();
    // What the console has not taken by now is not waited for.
    ShutdownConsole();
    // Nothing reads the pipe any more, and the program is on its way down by its own path: a
    // termination signal from here on is ignored, as one during the loop's end was, so the
    // exit status stays the program's.
    (void)signal(SIGINT, SIG_IGN);
    (void)signal(SIGTERM, SIG_IGN);
    // What is left (lookups waiting for a name server, say) is let go, not waited for: the
    // end records are written, and the process ends now.
    for (void (*step)() : EndSteps()) {
        step();
    }
    g_loop = ProgramLoop{};
    return status;
}

int CoreWinMain(int argc, char** argv, const ProgramLoop& loop, const std::function<int()>& start,
                const std::function<void()>& stop) {
    PrepareMainLoop();
    CConsoleApplication application(argc, argv);
    return RunMainLoop(loop, [&] {
        int status = start ? start() : 0;
        if (status == 0) {
            // The program ends when its main window is destroyed, as the desktop's does.
            if (const HWND hWnd = MainWindow(); hWnd != 0) {
                WatchWindowEnd(hWnd, [] {
                    if (g_bLoopRunning) {
                        QCoreApplication::exit(0);
                    }
                });
            }
            status = ExecMainLoop();
        }
        if (stop) {
            stop();
        }
        return status;
    });
}
