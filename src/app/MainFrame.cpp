#include "MainFrame.h"

#include "BeeperDlg.h"
#include "FlashDlg.h"
#include "FormView.h"
#include "LookupDlg.h"
#include "MessageBox.h"
#include "Options.h"
#include "Resource.h"
#include "System.h"

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_COMMAND(ID_BEEPER, OnBeeper)
ON_COMMAND(ID_DNS_LOOKUP, OnDnsLookup)
ON_COMMAND(ID_FLASH, OnFlash)
ON_COMMAND(ID_APP_EXIT, OnAppExit)
ON_COMMAND(ID_DEFAULT_HELP, OnHelpFinder)  // the framework's: the application's help file
ON_COMMAND(ID_TRAY_SHOW_HIDE, OnTrayShowHide)
END_MESSAGE_MAP()

// The option dialogs store what they set themselves; their result tells nothing more.
void CMainFrame::OnBeeper() {
    CBeeperDlg dlg(m_settings);
    (void)dlg.DoModal();
}

void CMainFrame::OnDnsLookup() {
    CLookupDlg dlg(m_settings);
    (void)dlg.DoModal();
}

void CMainFrame::OnFlash() {
    CFlashDlg dlg(m_settings);
    (void)dlg.DoModal();
}

// Exactly the close box's path, so the service shuts down the same way. The frame is gone
// when the call returns.
void CMainFrame::OnAppExit() {
    const HWND hWnd = m_hWnd;
    (void)SendMessageA(hWnd, WM_CLOSE, 0, 0);  // WM_CLOSE has no result
}

// The title, and the counter as the form shows it: "Total Connections: 00012".
std::string CMainFrame::TrayTip(const std::string& counter) {
    return std::string(g_szMainTitle) + "\nTotal Connections: " + counter;
}

BOOL CMainFrame::ShowTrayIcon() {
    if (IsHeadless() || !CTrayIcon::IsTrayAvailable()) {
        return FALSE;
    }
    CView* view = GetActiveView();
    CWnd* counter = view != nullptr ? view->GetDlgItem(IDC_CONNECTION_COUNTER) : nullptr;
    const std::string count = counter != nullptr ? counter->GetWindowText() : std::string();
    if (!m_tray.Create(m_hWnd, IDR_MAINFRAME, TrayTip(count).c_str())) {
        return FALSE;
    }
    m_tray.AddMenuEntry("Show/Hide", ID_TRAY_SHOW_HIDE);
    m_tray.AddMenuEntry(nullptr, 0);
    m_tray.AddMenuEntry("Exit", ID_APP_EXIT);
    m_tray.SetClickCommand(ID_TRAY_SHOW_HIDE);
    if (counter != nullptr) {
        // The watch ends with the counter, which goes before this frame.
        WatchWindowText(counter->GetSafeHwnd(),
                        [this](const std::string& text) { m_tray.SetTip(TrayTip(text).c_str()); });
    }
    return TRUE;
}

// Hidden, the window leaves the taskbar and the screen; shown again, it comes forward as it
// was, a minimized one restored.
void CMainFrame::OnTrayShowHide() {
    if (IsWindowVisible(m_hWnd) && !IsIconic(m_hWnd)) {
        (void)ShowWindow(m_hWnd, SW_HIDE);  // the earlier visibility is known already
        return;
    }
    (void)ShowWindow(m_hWnd, SW_SHOWNORMAL);
    (void)SetForegroundWindow(m_hWnd);  // a desktop may refuse: the window is shown anyway
}

void CMainFrame::OnDestroyWindow() {
    m_tray.Destroy();
    CFrameWnd::OnDestroyWindow();
}
