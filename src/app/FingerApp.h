// The application: installs the resources, starts the service, sets the flash default, and
// handles the commands that need no window of their own: Minimize, General Help and About.
// It holds the option values (COptionSettings) for the run, which the service, the view and
// the dialogs are given by reference.
//
// With a window the single document starts the service view, which makes the service with
// the form as its display. Headless (--headless, or no display) there is no frame, document
// or form view at all: the service runs alone with the console display, and its hidden
// window is the program's main window, which the termination and reload signals reach; it
// is destroyed when the event loop has ended.
//
// Re-entrancy: General Help and About run nested loops in which the service keeps running
// and the main window may even be closed; the handlers touch nothing after DoModal.
#pragma once

#include <memory>

#include "ConsoleDisplay.h"
#include "FingerService.h"
#include "OptionSettings.h"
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
    ~CFingerApp() override;

    BOOL InitInstance() override;
    // The loop of CWinApp; headless, the service is destroyed once it has ended.
    int Run() override;
    // Headless, the service's window; else the main frame.
    CWnd* GetMainWnd() const override;

    COptionSettings& Settings() { return m_settings; }

    // Chooses the flash option by the operating system: Off on the NT line, On elsewhere.
    void SetFlashDefault();

  protected:
    void OnMinimize();
    void OnGeneralHelp();
    void OnAppAbout();

  private:
    // The service with the console display, headless.
    void StartHeadless();
    void ShowTrayIconIfAsked();

    ServiceOptions m_serviceOptions;  // for the service, when it is made
    COptionSettings m_settings;
    // Headless only: the console display and the service on it (destroyed first).
    std::unique_ptr<CConsoleDisplay> m_pConsole;
    std::unique_ptr<CFingerService> m_pService;

    DECLARE_MESSAGE_MAP()
};
