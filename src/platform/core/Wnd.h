// Windows and messages.
//
// A CWnd owns a window handle, an id in a program-wide registry. Messages posted to a
// handle travel through the toolkit's event queue, so they are delivered one at a time on
// the GUI thread in the order they were posted, also inside the nested loop of a modal box
// or dialog. A message is looked up by handle when it is delivered: once a window is
// destroyed its handle finds nothing, so messages still waiting for it are dropped and never
// reach the destroyed object. Handles are never reused.
//
// Message maps are static tables chained to the base class's table; a message that no table
// in the chain names gets DefWindowProc.
#pragma once

#include <functional>
#include <string>

#include "WinTypes.h"

class QObject;
class QWidget;

// Window text messages: WM_SETTEXT (lParam const char*), WM_GETTEXT (wParam buffer size,
// lParam char*; returns the bytes copied without the zero), WM_GETTEXTLENGTH.
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
class CCmdTarget;

using AFX_PMSG = LRESULT (CCmdTarget::*)(WPARAM, LPARAM);
using AFX_PCMD = void (CCmdTarget::*)();

// One entry of a message map. A window message has message != WM_COMMAND and a handler
// taking (wParam, lParam); a command (menu entry, accelerator, button click) has message
// WM_COMMAND, its id, and a handler taking nothing. The table ends with message 0.
struct MessageMapEntry {
    UINT message;
    UINT id;
    AFX_PMSG pfnMessage;
    AFX_PCMD pfnCommand;
};

struct MessageMap {
    const MessageMap* (*pfnGetBase)();
    const MessageMapEntry* entries;
};

#define DECLARE_MESSAGE_MAP()                     \
  protected:                                      \
    static const MessageMap* GetThisMessageMap(); \
    const MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)          \
    const MessageMap* theClass::GetMessageMap() const { \
        return GetThisMessageMap();                     \
    }                                                   \
    const MessageMap* theClass::GetThisMessageMap() {   \
        using ThisClass = theClass;                     \
        using TheBaseClass = baseClass;                 \
        static const MessageMapEntry kEntries[] = {
#define ON_MESSAGE(msg, fn) {(msg), 0, static_cast<AFX_PMSG>(&ThisClass::fn), nullptr},
#define ON_COMMAND(cmdId, fn) {WM_COMMAND, (cmdId), nullptr, static_cast<AFX_PCMD>(&ThisClass::fn)},
#define ON_BN_CLICKED(ctrlId, fn) ON_COMMAND(ctrlId, fn)
#define END_MESSAGE_MAP()                                                     \
    { 0, 0, nullptr, nullptr }                                                \
    }                                                                         \
    ;                                                                         \
    static const MessageMap kMap{&TheBaseClass::GetThisMessageMap, kEntries}; \
    return &kMap;                                                             \
    }

// Anything that has a message map and takes commands: windows, the document, the
// application.
class CCmdTarget {
  public:
    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget() = default;

    // Looks the command id up in this object's maps and runs the handler. TRUE if handled.
    virtual BOOL OnCmdMsg(UINT nID);

  protected:
    static const MessageMap* GetThisMessageMap();
    virtual const MessageMap* GetMessageMap() const;

    // Finds the handler of a window message, or null.
    AFX_PMSG FindMessageHandler(UINT message) const;
};

class CWnd : public CCmdTarget {
  public:
    CWnd();
    // Destroys the window if it still exists; subclasses destroy theirs first.
    virtual ~CWnd();

    HWND m_hWnd = 0;
    HWND GetSafeHwnd() const { return m_hWnd; }

    // Creates the window. With no widget attached it is a hidden window: a message target
    // only. Fails (FALSE) when the window already exists or there is no event loop.
    virtual BOOL Create(const char* lpszClassName, const char* lpszWindowName, DWORD dwStyle,
                        const RECT& rect, CWnd* pParentWnd, UINT nID, void* pContext = nullptr);
    // Unregisters the handle (dropping the messages still queued for it), stops the timers
    // and deletes the attached widget. FALSE when there was no window.
    virtual BOOL DestroyWindow();

    // The window whose handle this is, or null when there is none (any more).
    static CWnd* FromHandle(HWND hWnd);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Runs the message through the message maps; unnamed messages go to DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Default handling: WM_CLOSE destroys the window, WM_COMMAND routes the command through
    // OnCmdMsg; everything else returns 0.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // A timer that delivers WM_TIMER with wParam nIDEvent every nElapse ms until killed.
    UINT SetTimer(UINT nIDEvent, UINT nElapse);
    BOOL KillTimer(UINT nIDEvent);

    // The window's text (a frame's title, a control's caption), kept as bytes and shown on
    // the widget when there is one. Both go through WM_SETTEXT / WM_GETTEXT.
    void SetWindowText(const char* text);
    // Copies at most nMaxCount - 1 bytes and a zero; returns the bytes copied.
    int GetWindowText(char* buffer, int nMaxCount) const;
    std::string GetWindowText() const { return m_strText; }

    // The widget that draws this window, or null for a hidden window.
    QWidget* GetWidget() const { return m_pWidget; }

  protected:
    // Hands the window a widget to draw it; it is deleted with the window. Should the widget
    // go first (deleted with its parent widget), the window simply has none any more. Only
    // the desktop's windows (platform/gui) have widgets: core knows one only as the object it
    // is, so this is instantiated where the widget's class is known.
    template <class Widget>
    void AttachWidget(Widget* widget) {
        AttachWidgetObject(widget, widget);
    }
    // Called by DestroyWindow just before the handle goes, while the widget still exists.
    virtual void OnDestroyWindow() {}

  private:
    friend struct WidgetAttach;  // lets the platform's control builder hand widgets over
    void AttachWidgetObject(QWidget* widget, QObject* object);
    void ReleaseWindow();

    QWidget* m_pWidget = nullptr;
    QObject* m_pWidgetObject = nullptr;  // the same widget, as the object core can delete
    std::string m_strText;
};

BOOL PostMessageA(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
// Shows a window's text on its widget: the desktop (platform/gui) installs it at start.
// Without it, or headless, a window's text is kept and never shown.
using WidgetTextPresenter = void (*)(QWidget* widget, const std::string& text);
void SetWidgetTextPresenter(WidgetTextPresenter presenter);
// Calls watcher with the window's text each time WM_SETTEXT gives it a new one, after the
// window has taken it: another part of the program can follow a field without its owner
// knowing. One watcher a window; an empty one ends the watch, as does the window's end.
void WatchWindowText(HWND hWnd, std::function<void(const std::string&)> watcher);
// Calls ended once when the window is destroyed, after its handle has gone (its messages
// with it). One watcher a window; an empty one ends the watch.
void WatchWindowEnd(HWND hWnd, std::function<void()> ended);
// Test seam: time that passes for the timers only when a test lets it. Each running timer
// counts the time let pass since it last started or ran out; ElapseTimersForTest lets ms
// milliseconds pass and every timer whose interval is over delivers its WM_TIMER, at once,
// soonest first, and starts its interval again, as after a real expiry (a timer is run out
// once by one call, however long it lets pass). NextTimerDueForTest is the time until the
// soonest running timer runs out, UINT_MAX when none runs. A fuzz target lets timers run out
// this way, with the event loop turning in between, instead of waiting for them.
UINT NextTimerDueForTest();
int ElapseTimersForTest(UINT ms);
LRESULT SendMessageA(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL IsWindow(HWND hWnd);
// Ends the application's event loop with nExitCode as the program's exit status when the loop
// next delivers events, also when it has not started yet; Run then destroys the main window
// as at any end.
void PostQuitMessage(int nExitCode);
