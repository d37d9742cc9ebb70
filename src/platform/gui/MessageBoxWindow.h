// Message boxes shown as windows (MessageBox.h): what the desktop adds to the core's boxes.
#pragma once

#include <functional>

#include "MessageBox.h"

// From now on a box that is not headless is a window: a QMessageBox in its nested loop.
void InstallMessageBoxWindows();

// F1 in a box shown as a window asks for help on it: the handler gets the box's record and
// shows what helps (the box stays open). Returns the handler it replaces.
using MessageBoxHelp = std::function<void(const MessageBoxRecord&)>;
MessageBoxHelp SetMessageBoxHelp(MessageBoxHelp help);
