// A small resource table of the GUI tests' own: a form, a dialog, a menu with its
// accelerators, strings and an image.
#pragma once

#include "Resources.h"

constexpr UINT kFormId = 101;
constexpr UINT kDialogId = 109;
constexpr UINT kFrameId = 2;
constexpr int kListId = 10;
constexpr int kCounterId = 61204;

constexpr UINT kCmdMinimize = 32776;
constexpr UINT kCmdExit = 57665;
constexpr UINT kCmdHelp = 57671;
constexpr UINT kCmdAbout = 57664;

// Installs the table (idempotent).
void UseGuiTestResources();
