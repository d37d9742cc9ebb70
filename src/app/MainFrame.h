// The main window: menu and accelerators 2, the service view as its client area, titled
// "Tolva - Finger Server". Handles the option dialogs, Exit and the help contents.
//
// Re-entrancy: the option dialogs run nested loops in which the service keeps running and
// the window may be closed (a termination signal closes it); after DoModal a handler touches
// no member. Exit closes the window synchronously, so its handler touches nothing after.
#pragma once

#include "FrameWnd.h"

class CMainFrame : public CFrameWnd {
  public:
    CMainFrame() = default;

  protected:
    void OnBeeper();
    void OnDnsLookup();
    void OnFlash();
    void OnAppExit();

    DECLARE_MESSAGE_MAP()
};
