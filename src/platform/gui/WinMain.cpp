#include "WinMain.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "FrameWnd.h"
#include "HostLookup.h"
#include "MessageBox.h"
#include "RuntimeDir.h"
#include "System.h"
#include "ToolkitNoise.h"
#include "WinApp.h"

namespace {

int g_signalPipe[2] = {-1, -1};
constexpr char kTerminationByte = 1;
constexpr char kReloadByte = 2;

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
    if (!CWinApp::IsMainLoopRunning()) {
        QTimer::singleShot(10, QCoreApplication::instance(), LetHangupThroughWhenRunning);
        return;
    }
    SetHangupBlocked(false);
}

// Closes the main window as Exit does, once the main loop runs and no handler waits in a
// nested loop: destroying the window under a waiting handler would pull the view out from
// under it. Until then it looks again shortly.
void CloseMainWindowWhenSafe() {
    if (!CWinApp::IsMainLoopRunning() || ModalDepth() > 0) {
        QTimer::singleShot(10, QCoreApplication::instance(), CloseMainWindowWhenSafe);
        return;
    }
    CWinApp* app = AfxGetApp();
    if (app != nullptr && app->m_pMainWnd != nullptr && IsWindow(app->m_pMainWnd->m_hWnd)) {
        (void)PostMessageA(app->m_pMainWnd->m_hWnd, WM_CLOSE, 0, 0);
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
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isModal()) {
            widget->close();
        }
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
    if (!CWinApp::IsMainLoopRunning()) {
        if (!waiting) {
            waiting = true;
            QTimer::singleShot(10, QCoreApplication::instance(), [] {
                waiting = false;
                PostReloadWhenRunning();
            });
        }
        return;
    }
    CWinApp* app = AfxGetApp();
    if (app != nullptr && app->m_pMainWnd != nullptr && IsWindow(app->m_pMainWnd->m_hWnd)) {
        (void)PostMessageA(app->m_pMainWnd->m_hWnd, WM_COMMAND, ID_APP_RELOAD, 0);
    }
}

// SIGINT and SIGTERM become a WM_CLOSE to the main window, SIGHUP the reload command, both
// delivered by the event loop.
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
class CApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        BeginConsoleBatch();
        bool handled = QApplication::notify(receiver, event);
        EndConsoleBatch();
        return handled;
    }
};

}  // namespace

void HoldSignalsUntilServing() {
    KeepRunningOnClosedOutput();
    // Blocked, not only caught: the threads started before the service is up (the toolkit's,
    // the workers') keep it blocked, so it comes to this thread, through the self-pipe.
    SetHangupBlocked(true);
}

int AfxWinMain(int argc, char** argv, bool headless) {
    KeepRunningOnClosedOutput();              // before the toolkit's first word on standard error
    (void)qInstallMessageHandler(ToConsole);  // the default one is not called again
    QuietToolkitNoise();                      // in front of it: the noise never reaches it
    if (headless) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // No desktop to share a loop with, so the toolkit's own dispatcher: it wakes its loop
        // at most once per pass, where the GLib one writes a wake-up for every posted event
        // and for every socket watch started or stopped.
        setenv("QT_NO_GLIB", "1", 1);
        SetHeadless(true);
    }
    // Made before the application, so that it goes after it.
    CToolkitRuntimeDir runtimeDir;
    CApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);  // the frame's destruction ends the loop
    WatchTerminationSignals(&application);
    LetHangupThroughWhenRunning();
    CWinApp* app = AfxGetApp();
    int status = app != nullptr ? app->Run() : 1;
    // What the console has not taken by now is not waited for.
    ShutdownConsole();
    // Nothing reads the pipe any more: a signal from here on ends the process.
    (void)signal(SIGINT, SIG_DFL);
    (void)signal(SIGTERM, SIG_DFL);
    // Lookups still waiting for a name server are dropped, and a sound worker that cannot
    // be stopped (inside the sound system) is not waited for: the end records are written,
    // and the process ends now.
    AbandonHostLookups();
    ShutdownSounds();
    return status;
}
