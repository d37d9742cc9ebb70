// Message boxes: modal, captioned with the application title, the icon the style names
// and one OK button. Tests install a hook that records boxes instead of showing them;
// headless mode writes them to standard error and returns at once, and so does a program
// without a desktop: a box is shown as a window only by the presenter that platform/gui
// installs at start.
#pragma once

#include <functional>
#include <string>

#include "ConsoleWriter.h"
#include "WinTypes.h"

class CWnd;

struct MessageBoxRecord {
    std::string text;
    std::string caption;
    UINT style = 0;
    // What the box is to a journal when its icon does not say it (0: as the icon says).
    int priority = 0;
};

// Returns what the box would return (IDOK). Installing an empty hook shows real boxes again.
using MessageBoxHook = std::function<int(const MessageBoxRecord&)>;
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// Shows a box as a window and puts what it returns (IDOK, or 0 when it was closed otherwise)
// in *result; false when no window can be shown now, and the box goes to standard error
// instead. Returns the presenter it replaces.
using MessageBoxPresenter = bool (*)(CWnd* owner, const MessageBoxRecord& record, int* result);
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

// Headless: no window is ever shown; boxes go to stderr as "caption: text" with control
// bytes escaped, and return IDOK at once.
void SetHeadless(bool headless);
bool IsHeadless();

// Once the program is ending (a termination signal), boxes and dialogs are no longer shown:
// they return at once as if dismissed, so no handler waits in a nested loop any more.
void SetShuttingDown(bool shuttingDown);
bool IsShuttingDown();
// How many boxes and dialogs are running their nested loops right now.
int ModalDepth();
// Kept by every box and modal dialog around its nested loop.
void EnterModal();
void LeaveModal();

// The caption of every box the program shows through the framework.
void SetAppTitle(const char* title);
const char* GetAppTitle();

// A box captioned with the application title. helpId is accepted and not used.
int AfxMessageBox(const char* text, UINT style = MB_OK, UINT helpId = 0);
// A box whose text is of priority (kPriorityError, ...) to a journal, whatever its icon.
int AfxMessageBoxAs(int priority, const char* text, UINT style = MB_OK);
// A box with its own caption (null: the application title), owned by owner's widget when it
// has one.
int ShowMessageBox(CWnd* owner, const char* text, const char* caption, UINT style);

// The escaped form of text used for console output: '\' as "\\", CR "\r", LF "\n",
// tab "\t", any other byte below 0x20 or 0x7F as "\xNN", and a C1 control, a lone byte 0x80
// to 0x9F or the UTF-8 of U+0080 to U+009F (C2 80 to C2 9F), as "\xNN" for each of its bytes;
// every other byte unchanged (UTF-8 text and other high bytes go over as they are).
std::string EscapeForConsole(const char* text);

// Headless standard output (ConsoleWriter.h: never waited on). A line is written at once,
// except while the event loop delivers an event: then the lines of that delivery go out
// together when it ends, in their order. Anything written to stderr first sends what is
// waiting, so the two streams keep their interleaving. Once standard output has failed for
// good (EPIPE, EIO), standard error says so once and no more lines are written. priority:
// what the line is to a journal.
void WriteConsoleLine(const std::string& line, int priority = kPriorityInfo);
// Writes what is waiting as far as the streams take it now.
void FlushConsole();
// Brackets one delivery by the event loop; deliveries nest.
void BeginConsoleBatch();
void EndConsoleBatch();
