#include "WindowButtons.h"

#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace {

// The xcb platform's window property for the types a window names on X11, and its flag for
// _NET_WM_WINDOW_TYPE_TOOLBAR.
constexpr const char* kXcbWindowType = "_q_xcb_wm_window_type";
constexpr int kXcbToolbarType = 0x08;

}  // namespace

void AskForCloseButtonOnly(QWidget* window) {
    if (window == nullptr || !window->isWindow()) {
        return;
    }
    Qt::WindowFlags flags = window->windowFlags();
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
             Qt::WindowCloseButtonHint;
    flags &= ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
               Qt::WindowMinMaxButtonsHint);
    window->setWindowFlags(flags);  // the Motif hints: close, move, no minimize or maximize
    // Openbox leaves the Motif hints' buttons aside; the one thing that takes its minimize
    // and maximize buttons off is a window type it counts as a part of another window. The
    // dialog type follows in the list, for the window managers that take the first type
    // they know and know no toolbars.
    (void)window->winId();  // the native window, on which the property is read
    QWindow* handle = window->windowHandle();
    if (handle == nullptr || handle->property(kXcbWindowType).toInt() == kXcbToolbarType) {
        return;
    }
    handle->setProperty(kXcbWindowType, kXcbToolbarType);
    // The platform reads the property when the flags change: set them anew, unchanged.
    handle->setFlags(flags ^ Qt::WindowContextHelpButtonHint);
    handle->setFlags(flags);
}
