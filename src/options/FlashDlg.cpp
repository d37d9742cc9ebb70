#include "FlashDlg.h"

#include "Options.h"
#include "Resource.h"

BEGIN_MESSAGE_MAP(CFlashDlg, CDialog)
ON_BN_CLICKED(IDC_FLASH_ON, OnFlashOn)
ON_BN_CLICKED(IDC_FLASH_OFF, OnFlashOff)
END_MESSAGE_MAP()

CFlashDlg::CFlashDlg(COptionSettings& settings, CWnd* pParent)
    : CDialog(IDD_FLASH, pParent), m_nRadio(settings.m_nFlashRadio), m_settings(settings) {}

void CFlashDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    CheckRadioButton(IDC_FLASH_ON, IDC_FLASH_OFF, m_nRadio);
    m_settings.m_nFlashRadio = m_nRadio;
}

void CFlashDlg::OnFlashOn() {
    m_nRadio = IDC_FLASH_ON;
    m_settings.m_nFlashRadio = IDC_FLASH_ON;
}

// A title bar left inverted by the last reply would otherwise stay so once flashing is off:
// FlashReset only acts while flashing is On, so it runs with On for the moment.
void CFlashDlg::OnFlashOff() {
    m_nRadio = IDC_FLASH_OFF;
    m_settings.m_nFlashRadio = IDC_FLASH_ON;
    FlashReset(m_settings);
    m_settings.m_nFlashRadio = IDC_FLASH_OFF;
    m_nRadio = IDC_FLASH_OFF;
}
