// The application: installs the resources, starts the single document (which starts the
// service view), sets the flash default, and handles the commands that need no window of
// their own: Minimize, General Help and About.
//
// Re-entrancy: General Help and About run nested loops in which the service keeps running
// and the main window may even be closed; the handlers touch nothing after DoModal.
#pragma once

#include "ServiceOptions.h"
#include "WinApp.h"

// The command line's --tray: an icon in the desktop's system tray as well. Off unless asked.
extern bool g_bTrayOption;
// The command line's --minimized: the window starts minimized, or with --tray hidden in the
// tray. Off unless asked.
extern bool g_bStartMinimized;

class CFingerApp : public CWinApp {
  public:
    explicit CFingerApp(const ServiceOptions& options = ServiceOptions());

    BOOL InitInstance() override;

    // Chooses the flash option by the operating system: Off on the NT line, On elsewhere.
    void SetFlashDefault();

  protected:
    void OnMinimize();
    void OnGeneralHelp();
    void OnAppAbout();

  private:
    ServiceOptions m_serviceOptions;  // for the view, when the document makes it

    DECLARE_MESSAGE_MAP()
};
