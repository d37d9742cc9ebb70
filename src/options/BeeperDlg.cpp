/*
 * Turns each radio click into option values through SelectSound: a sound number, 0 to 4, and the
 * on/off flag derived from it. The clicked id stays in m_nRadio until DoDataExchange copies it to
 * the settings. The test button plays straight from the settings, so it needs no state of its own.
 */
#include "BeeperDlg.h"

#include "Options.h"
#include "Resource.h"

BEGIN_MESSAGE_MAP(CBeeperDlg, CDialog)
ON_BN_CLICKED(IDC_SOUND_OFF, OnSoundOff)
ON_BN_CLICKED(IDC_SOUND_LO, OnSoundLo)
ON_BN_CLICKED(IDC_SOUND_MED, OnSoundMed)
ON_BN_CLICKED(IDC_SOUND_HI, OnSoundHi)
ON_BN_CLICKED(IDC_SOUND_HI2, OnSoundHi2)
ON_BN_CLICKED(IDC_SOUND_TEST, OnSoundTest)
END_MESSAGE_MAP()

CBeeperDlg::CBeeperDlg(COptionSettings& settings, CWnd* pParent)
    : CDialog(IDD_BEEPER, pParent), m_nRadio(settings.m_nBeepRadio), m_settings(settings) {}

void CBeeperDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    // Loading and saving take the same path: the click handlers keep m_nRadio current, so nothing
    // is read back from the buttons.
    CheckRadioButton(IDC_SOUND_OFF, IDC_SOUND_HI2, m_nRadio);
    m_settings.m_nBeepRadio = m_nRadio;
}

void CBeeperDlg::SelectSound(int nRadio, int nSound) {
    m_nRadio = nRadio;
    m_settings.m_nBeepSound = nSound;
    m_settings.m_bBeepOn = nSound != 0 ? 1 : 0;
}

void CBeeperDlg::OnSoundOff() {
    SelectSound(IDC_SOUND_OFF, 0);
}
void CBeeperDlg::OnSoundLo() {
    SelectSound(IDC_SOUND_LO, 1);
}
void CBeeperDlg::OnSoundMed() {
    SelectSound(IDC_SOUND_MED, 2);
}
void CBeeperDlg::OnSoundHi() {
    SelectSound(IDC_SOUND_HI, 3);
}
void CBeeperDlg::OnSoundHi2() {
    SelectSound(IDC_SOUND_HI2, 4);
}

// Plays the sound of the button clicked last, before SET; after Off, nothing.
void CBeeperDlg::OnSoundTest() {
    PlayBeep(m_settings);
}
