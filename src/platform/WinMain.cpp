#include "WinMain.h"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>

#include "FrameWnd.h"
#include "HostLookup.h"
#include "MessageBox.h"
#include "WinApp.h"

namespace {

int g_signalPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int) {
    // Only async-signal-safe work here: the event loop reads the pipe.
    char byte = 1;
    (void)!write(g_signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM become a WM_CLOSE to the main window, delivered by the event loop.
void WatchTerminationSignals(QObject* parent) {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;  // without the pipe the signals keep their default action
    }
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
        char buf[16];
        while (read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        CWinApp* app = AfxGetApp();
        if (app != nullptr && app->m_pMainWnd != nullptr && IsWindow(app->m_pMainWnd->m_hWnd)) {
            (void)PostMessageA(app->m_pMainWnd->m_hWnd, WM_CLOSE, 0, 0);
        } else {
            QCoreApplication::exit(0);
        }
    });
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    (void)sigaction(SIGINT, &sa, nullptr);
    (void)sigaction(SIGTERM, &sa, nullptr);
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

int AfxWinMain(int argc, char** argv, bool headless) {
    if (headless) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // No desktop to share a loop with, so the toolkit's own dispatcher: it wakes its loop
        // at most once per pass, where the GLib one writes a wake-up for every posted event
        // and for every socket watch started or stopped.
        setenv("QT_NO_GLIB", "1", 1);
        SetHeadless(true);
    }
    CApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);  // the frame's destruction ends the loop
    WatchTerminationSignals(&application);
    CWinApp* app = AfxGetApp();
    int status = app != nullptr ? app->Run() : 1;
    ShutdownHostLookups();
    return status;
}
