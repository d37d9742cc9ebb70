#include "WinMain.h"

#include <QApplication>
#include <QWidget>

#include <cstdlib>

#include "DesktopHooks.h"
#include "DisplayOpening.h"
#include "FrameWnd.h"
#include "MessageBox.h"
#include "RuntimeDir.h"
#include "System.h"
#include "WinApp.h"

namespace {

// At a termination request: the boxes and dialogs open now are dismissed, so that their
// nested loops unwind and the main window can close.
void DismissModalWindows() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isModal()) {
            widget->close();
        }
    }
}

HWND MainFrameWindow() {
    CWinApp* app = AfxGetApp();
    CWnd* main = app != nullptr ? app->GetMainWnd() : nullptr;
    return main != nullptr ? main->m_hWnd : 0;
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
    PrepareMainLoop();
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
    BeginDisplayOpening();  // a display that cannot be opened ends the program in here
    CApplication application(argc, argv);
    EndDisplayOpening();
    QApplication::setQuitOnLastWindowClosed(false);  // the frame's destruction ends the loop
    InstallDesktopHooks();
    ProgramLoop loop;
    loop.mainWindow = MainFrameWindow;
    loop.dismissModal = DismissModalWindows;
    const int status = RunMainLoop(loop, [] {
        CWinApp* app = AfxGetApp();
        return app != nullptr ? app->Run() : 1;
    });
    // A sound worker that cannot be stopped (inside the sound system) is not waited for.
    ShutdownSounds();
    return status;
}
