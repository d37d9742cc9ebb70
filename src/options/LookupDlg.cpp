/*
 * Routes each radio click through SelectMode, which changes the lookup mode at once and keeps the
 * clicked id in m_nRadio for DoDataExchange to store.
 */
#include "LookupDlg.h"

#include "Options.h"
#include "Resource.h"

BEGIN_MESSAGE_MAP(CLookupDlg, CDialog)
ON_BN_CLICKED(IDC_LOOKUP_OFF, OnLookupOff)
ON_BN_CLICKED(IDC_LOOKUP_MAIN_ONLY, OnLookupMainOnly)
ON_BN_CLICKED(IDC_LOOKUP_POPUP, OnLookupPopup)
END_MESSAGE_MAP()

CLookupDlg::CLookupDlg(COptionSettings& settings, CWnd* pParent)
    : CDialog(IDD_LOOKUP, pParent), m_nRadio(settings.m_nLookupRadio), m_settings(settings) {}

void CLookupDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    CheckRadioButton(IDC_LOOKUP_OFF, IDC_LOOKUP_POPUP, m_nRadio);
    m_settings.m_nLookupRadio = m_nRadio;
}

void CLookupDlg::SelectMode(int nRadio, int nMode) {
    m_nRadio = nRadio;
    m_settings.m_nOpenNotices = 0;
    // Mode 1 also stores the remembered selection here; modes 0 and 2 leave that to
    // DoDataExchange.
    m_settings.SetLookupMode(nMode);
}

void CLookupDlg::OnLookupOff() {
    SelectMode(IDC_LOOKUP_OFF, 0);
}
void CLookupDlg::OnLookupMainOnly() {
    SelectMode(IDC_LOOKUP_MAIN_ONLY, 1);
}
void CLookupDlg::OnLookupPopup() {
    SelectMode(IDC_LOOKUP_POPUP, 2);
}
