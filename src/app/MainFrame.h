// The main window: menu and accelerators 2, the service view as its client area, titled
// "Tolva - Finger Server". Handles the option dialogs, Exit and the help contents.
//
// Re-entrancy: the option dialogs run nested loops in which the service keeps running and
// the window may be closed (a termination signal closes it); after DoModal a handler touches
// no member. Exit closes the window synchronously, so its handler touches nothing after.
//
// With the tray icon on, the icon's tooltip follows the connection counter, and its menu's
// Show/Hide (or a click on the icon) hides and shows the window; its Exit is the Exit command.
#pragma once

#include <string>

#include "FrameWnd.h"
#include "OptionSettings.h"
#include "TrayIcon.h"

class CMainFrame : public CFrameWnd {
  public:
    // The option dialogs set the settings, which outlive the frame.
    explicit CMainFrame(COptionSettings& settings) : m_settings(settings) {}

    // Puts the program's icon in the desktop's system tray. FALSE when the desktop has none.
    BOOL ShowTrayIcon();
    const CTrayIcon& GetTrayIcon() const { return m_tray; }

  protected:
    void OnBeeper();
    void OnDnsLookup();
    void OnFlash();
    void OnAppExit();
    void OnTrayShowHide();
    void OnDestroyWindow() override;

  private:
    static std::string TrayTip(const std::string& counter);

    COptionSettings& m_settings;
    CTrayIcon m_tray;

    DECLARE_MESSAGE_MAP()
};
