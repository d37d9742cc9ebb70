// Flashing, finding and showing top-level windows.
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "FrameWnd.h"
#include "GuiInternal.h"
#include "MessageBox.h"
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
// the user to), and its title is not ours to play with (scripts find the window by it, and a
// screen reader reads out every change): the bar under the title flashes instead. The menu
// bar is shown inverted, kFlashChanges times on and off a quarter of a second apart, then as
// it was; the picture of it lies over it meanwhile and takes no clicks. The overlay and its
// timer are the window's, and go with it.
constexpr int kFlashChanges = 6;
constexpr int kFlashChangeMs = 250;
constexpr const char* kFlashOverlay = "tolva-flash-overlay";

class FlashOverlay : public QWidget {
  public:
    FlashOverlay(QWidget* window, QWidget* bar) : QWidget(window), m_pBar(bar) {
        setObjectName(QString::fromLatin1(kFlashOverlay));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_timer.setInterval(kFlashChangeMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Step(); });
    }

    void Start() {
        m_nChanges = 0;
        ShowInverted();
        m_timer.start();
    }
    void Stop() {
        m_timer.stop();
        hide();
    }
    bool IsFlashing() const { return m_timer.isActive(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(0, 0, m_picture);
    }

  private:
    void ShowInverted() {
        if (m_pBar.isNull()) {
            return;
        }
        m_picture = m_pBar->grab().toImage();
        m_picture.invertPixels();
        setGeometry(m_pBar->geometry());
        raise();
        show();
    }
    void Step() {
        if (++m_nChanges >= kFlashChanges) {
            Stop();
        } else if (m_nChanges % 2 == 1) {
            hide();
        } else {
            ShowInverted();
        }
    }

    QPointer<QWidget> m_pBar;
    QImage m_picture;
    QTimer m_timer;
    int m_nChanges = 0;
};

QWidget* WindowOf(HWND hWnd) {
    CWnd* wnd = CWnd::FromHandle(hWnd);
    QWidget* widget = wnd != nullptr ? wnd->GetWidget() : nullptr;
    return widget != nullptr ? widget->window() : nullptr;
}

void StopActiveFlash(HWND hWnd) {
    QWidget* window = WindowOf(hWnd);
    if (window == nullptr) {
        return;
    }
    if (auto* overlay = window->findChild<FlashOverlay*>(kFlashOverlay)) {
        overlay->Stop();
    }
}

void FlashActive(QWidget* window) {
    auto* overlay = window->findChild<FlashOverlay*>(kFlashOverlay);
    if (overlay == nullptr) {
        auto* frame = qobject_cast<QMainWindow*>(window);
        QWidget* bar = frame != nullptr ? frame->menuWidget() : nullptr;
        if (bar == nullptr) {
            return;  // nothing under the title to flash
        }
        overlay = new FlashOverlay(window, bar);
    }
    overlay->Start();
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
            FlashActive(widget->window());
        } else {
            // The urgency hint, until the window is activated.
            QApplication::alert(widget->window(), 0);
        }
    }
    if (!flashed) {
        StopActiveFlash(hWnd);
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
