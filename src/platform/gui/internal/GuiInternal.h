// What the GUI services of the platform share among themselves. Platform-internal.
#pragma once

#include <QPalette>
#include <QWidget>

#include <vector>

#include "WinTypes.h"
#include "Wnd.h"

class CFrameWnd;

// Hands a widget to a window from outside its class (controls built from a template).
struct WidgetAttach {
    static void Attach(CWnd& wnd, QWidget* widget) { wnd.AttachWidget(widget); }
};

// The colours SetDialogBkColor chose for dialogs, forms and message boxes.
void SetDialogColors(DWORD background, DWORD text);
// Gives widget the dialog colours, when any were chosen.
void ApplyDialogColors(QWidget* widget);
// Draws widget and its children in a style that honours the dialog colours, when the
// desktop's style does not (it paints its own faces); call once its children are built.
void ApplyDialogStyle(QWidget* top);

// Our frame windows that exist, oldest first: what FindWindowA searches.
void RegisterFrame(CFrameWnd* frame);
void UnregisterFrame(CFrameWnd* frame);
const std::vector<CFrameWnd*>& LiveFrames();

// Activating a window ends its flash, as it does the title bar's inverted look.
void ResetFlashState(HWND hWnd);

// F1 in a box: the guide, at the part about what the box is about.
struct MessageBoxRecord;
void HelpOnBox(const MessageBoxRecord& box);

// The main frame's window is gone: the application's event loop ends.
void MainFrameDestroyed();
