// Flashing, finding and showing top-level windows.
#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "FrameWnd.h"
#include "GuiInternal.h"
#include "MessageBox.h"
#include "QtText.h"
#include "System.h"

namespace {

// The flash state we keep per window: the toolkit can raise an alert but never clear one.
std::map<HWND, bool>& FlashStates() {
    static std::map<HWND, bool> states;
    return states;
}

void ForgetDeadWindows() {
    auto& states = FlashStates();
    for (auto it = states.begin(); it != states.end();) {
        it = IsWindow(it->first) ? std::next(it) : states.erase(it);
    }
}

// A window that has the focus takes no attention hint (the window manager has nothing to draw
// the user to), so its title flashes instead: it changes kTitleChanges times, a quarter of a
// second apart, and ends as it was. The timer is the window's, and goes with it.
constexpr int kTitleChanges = 6;
constexpr int kTitleChangeMs = 250;
constexpr const char* kTitleFlashTimer = "tolva-title-flash";

QString FlashingTitle(const QString& title) {
    return QStringLiteral("\u00BB ") + title + QStringLiteral(" \u00AB");
}

void StopTitleFlash(HWND hWnd) {
    CWnd* wnd = CWnd::FromHandle(hWnd);
    QWidget* widget = wnd != nullptr ? wnd->GetWidget() : nullptr;
    if (widget == nullptr) {
        return;
    }
    if (auto* timer = widget->window()->findChild<QTimer*>(kTitleFlashTimer)) {
        // Perhaps inside its own timeout: it goes once that has returned.
        timer->stop();
        timer->setObjectName(QString());
        timer->deleteLater();
        widget->window()->setWindowTitle(TextFromBytes(wnd->GetWindowText().c_str()));
    }
}

void FlashTitle(HWND hWnd, QWidget* window) {
    StopTitleFlash(hWnd);
    auto* timer = new QTimer(window);
    timer->setObjectName(kTitleFlashTimer);
    timer->setInterval(kTitleChangeMs);
    auto changes = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, window, [hWnd, window, changes] {
        CWnd* wnd = CWnd::FromHandle(hWnd);
        const QString title =
            wnd != nullptr ? TextFromBytes(wnd->GetWindowText().c_str()) : window->windowTitle();
        if (++*changes >= kTitleChanges) {
            StopTitleFlash(hWnd);  // the title as it is, and the timer gone
            return;
        }
        window->setWindowTitle(*changes % 2 == 1 ? FlashingTitle(title) : title);
    });
    CWnd* wnd = CWnd::FromHandle(hWnd);
    window->setWindowTitle(FlashingTitle(
        wnd != nullptr ? TextFromBytes(wnd->GetWindowText().c_str()) : window->windowTitle()));
    timer->start();
}

}  // namespace

void ResetFlashState(HWND hWnd) {
    FlashStates().erase(hWnd);
}

BOOL FlashWindow(HWND hWnd, BOOL bInvert) {
    ForgetDeadWindows();
    CWnd* wnd = CWnd::FromHandle(hWnd);
    if (wnd == nullptr) {
        return FALSE;
    }
    bool& flashed = FlashStates()[hWnd];
    const BOOL before = flashed ? TRUE : FALSE;
    flashed = bInvert ? !flashed : false;
    QWidget* widget = wnd->GetWidget();
    if (flashed && widget != nullptr && !IsHeadless()) {
        if (widget->window()->isActiveWindow()) {
            FlashTitle(hWnd, widget->window());
        } else {
            // The urgency hint, until the window is activated.
            QApplication::alert(widget->window(), 0);
        }
    }
    if (!flashed) {
        StopTitleFlash(hWnd);
        FlashStates().erase(hWnd);
    }
    return before;
}

BOOL IsWindowFlashed(HWND hWnd) {
    auto it = FlashStates().find(hWnd);
    return it != FlashStates().end() && it->second && IsWindow(hWnd) ? TRUE : FALSE;
}

HWND FindWindowA(const char* /*lpClassName*/, const char* lpWindowName) {
    // Frames only: a message box may carry the very same title.
    for (CFrameWnd* frame : LiveFrames()) {
        if (frame->GetSafeHwnd() == 0) {
            continue;
        }
        if (lpWindowName == nullptr || frame->GetWindowText() == lpWindowName) {
            return frame->GetSafeHwnd();
        }
    }
    return 0;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    CWnd* wnd = CWnd::FromHandle(hWnd);
    QWidget* widget = wnd != nullptr ? wnd->GetWidget() : nullptr;
    if (widget == nullptr) {
        return FALSE;
    }
    const BOOL wasVisible = widget->isVisible() ? TRUE : FALSE;
    if (widget->isWindow() && IsHeadless()) {
        // Never shown: only the state is kept, so minimizing still reads back.
        Qt::WindowStates state = widget->windowState();
        if (nCmdShow == SW_MINIMIZE || nCmdShow == SW_SHOWMINIMIZED) {
            widget->setWindowState(state | Qt::WindowMinimized);
        } else if (nCmdShow == SW_SHOWMAXIMIZED) {
            widget->setWindowState((state & ~Qt::WindowMinimized) | Qt::WindowMaximized);
        } else if (nCmdShow == SW_RESTORE || nCmdShow == SW_SHOWNORMAL) {
            widget->setWindowState(state & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        }
        return wasVisible;
    }
    switch (nCmdShow) {
        case SW_HIDE:
            widget->hide();
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
            if (widget->isWindow() && !widget->testAttribute(Qt::WA_Resized)) {
                // A window first shown minimized is mapped normal by some window managers
                // (openbox) unless it has had its size before.
                widget->resize(widget->sizeHint());
            }
            widget->showMinimized();
            break;
        case SW_SHOWMAXIMIZED:
            widget->showMaximized();
            break;
        case SW_RESTORE:
        case SW_SHOWNORMAL:
            widget->showNormal();
            break;
        default:
            widget->show();
            break;
    }
    return wasVisible;
}

BOOL IsIconic(HWND hWnd) {
    CWnd* wnd = CWnd::FromHandle(hWnd);
    QWidget* widget = wnd != nullptr ? wnd->GetWidget() : nullptr;
    return widget != nullptr && widget->isWindow() && widget->isMinimized() ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hWnd) {
    CWnd* wnd = CWnd::FromHandle(hWnd);
    QWidget* widget = wnd != nullptr ? wnd->GetWidget() : nullptr;
    return widget != nullptr && widget->isVisible() ? TRUE : FALSE;
}

BOOL SetForegroundWindow(HWND hWnd) {
    CWnd* wnd = CWnd::FromHandle(hWnd);
    QWidget* widget = wnd != nullptr ? wnd->GetWidget() : nullptr;
    if (widget == nullptr || IsHeadless()) {
        return FALSE;
    }
    widget->window()->raise();
    widget->window()->activateWindow();
    return TRUE;
}
