/*
 * Registers SetWidgetText as the text presenter, then installs the message box windows.
 */
#include "DesktopHooks.h"

#include "MessageBoxWindow.h"
#include "WidgetText.h"
#include "Wnd.h"

void InstallDesktopHooks() {
    SetWidgetTextPresenter(SetWidgetText);
    InstallMessageBoxWindows();
}
