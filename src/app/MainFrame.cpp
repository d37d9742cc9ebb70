#include "MainFrame.h"

#include "BeeperDlg.h"
#include "FlashDlg.h"
#include "LookupDlg.h"
#include "Resource.h"

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_COMMAND(ID_BEEPER, OnBeeper)
ON_COMMAND(ID_DNS_LOOKUP, OnDnsLookup)
ON_COMMAND(ID_FLASH, OnFlash)
ON_COMMAND(ID_APP_EXIT, OnAppExit)
ON_COMMAND(ID_DEFAULT_HELP, OnHelpFinder)  // the framework's: the application's help file
END_MESSAGE_MAP()

// The option dialogs store what they set themselves; their result tells nothing more.
void CMainFrame::OnBeeper() {
    CBeeperDlg dlg;
    (void)dlg.DoModal();
}

void CMainFrame::OnDnsLookup() {
    CLookupDlg dlg;
    (void)dlg.DoModal();
}

void CMainFrame::OnFlash() {
    CFlashDlg dlg;
    (void)dlg.DoModal();
}

// Exactly the close box's path, so the service shuts down the same way. The frame is gone
// when the call returns.
void CMainFrame::OnAppExit() {
    const HWND hWnd = m_hWnd;
    (void)SendMessageA(hWnd, WM_CLOSE, 0, 0);  // WM_CLOSE has no result
}
