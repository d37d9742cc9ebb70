#include "MainView.h"

#include <utility>

#include "FingerService.h"
#include "ListBox.h"
#include "MessageBox.h"
#include "Options.h"
#include "Resource.h"

CMainView::CMainView(const ServiceOptions& options, COptionSettings& settings)
    : CFormView(IDD_MAIN_FORM), m_settings(settings) {
    // Reads Finger.dat and writes the start record; the list is not used before the initial
    // update.
    m_pService = new CFingerService(options, settings, *this);
}

CMainView::~CMainView() {
    // The sessions still open show their lines while the list is still there.
    delete std::exchange(m_pService, nullptr);
}

void CMainView::OnInitialUpdate() {
    CFormView::OnInitialUpdate();
    m_pList = static_cast<CListBox*>(GetDlgItem(IDC_ACTIVITY_LIST));
    m_pService->Start();
}

BOOL CMainView::OnCmdMsg(UINT nID) {
    // Whoever handles the command may have closed the window: nothing is touched after.
    if (m_pService != nullptr && m_pService->OnCmdMsg(nID)) {
        return TRUE;
    }
    return CFormView::OnCmdMsg(nID);
}

void CMainView::AddLine(const char* text, int priority) {
    if (m_pList != nullptr) {
        (void)m_pList->InsertString(0, text, priority);  // the priority: for a headless list
    }
}

void CMainView::ClearList() {
    if (m_pList == nullptr) {
        return;
    }
    auto count = m_pList->SendMessage(LB_GETCOUNT);
    for (decltype(count) i = 0; i < count; ++i) {
        (void)m_pList->SendMessage(LB_DELETESTRING, 0);
    }
}

void CMainView::ShowConnectionCount(int nConnections) {
    (void)m_strCounterFormat.LoadString(IDS_COUNTER_FORMAT);
    m_strCounterText.Format(m_strCounterFormat, nConnections);
    SetDlgItemText(IDC_CONNECTION_COUNTER, m_strCounterText);
}

int CMainView::ShowNotice(const char* text, const char* title) {
    // The box runs a nested loop in which the view may be destroyed: touch no member after.
    return ShowMessageBox(this, text, title, MB_OK | MB_TOPMOST);
}

void CMainView::FlashOnce() {
    ::FlashOnce(m_settings);
}

void CMainView::PlayBeep() {
    ::PlayBeep(m_settings);
}
