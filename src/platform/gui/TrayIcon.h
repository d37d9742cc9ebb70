// An icon in the desktop's system tray (notification area), for the windows that want one.
//
// The icon shows an image resource with a tooltip; its menu holds entries that post a command
// (WM_COMMAND with the entry's id) to a target window, and a click on the icon posts its own
// command there too. Commands are posted, so none runs inside the toolkit's handling of the
// click or the menu; a command for a window that is gone is dropped.
#pragma once

#include <string>

#include "WinTypes.h"

class CTrayIcon {
  public:
    CTrayIcon() = default;
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;
    ~CTrayIcon();

    // Whether the desktop has a system tray right now.
    static bool IsTrayAvailable();

    // Shows the icon (image resource nIconId) for hTarget. FALSE when there is no tray.
    BOOL Create(HWND hTarget, UINT nIconId, const char* tip);
    void SetTip(const char* tip);
    // A menu entry that posts nCommand; a null text adds a separator.
    void AddMenuEntry(const char* text, UINT nCommand);
    // A click on the icon posts nCommand (0: nothing).
    void SetClickCommand(UINT nCommand);
    // Takes the icon out of the tray.
    void Destroy();
    bool IsShown() const { return m_pImpl != nullptr; }
    std::string GetTip() const;

  private:
    struct Impl;
    Impl* m_pImpl = nullptr;
};
