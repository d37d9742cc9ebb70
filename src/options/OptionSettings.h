// The alert and lookup option values: what the option dialogs set while the program runs,
// and what the service reads at each event. One object for the run, made by the application
// and passed by reference to whoever reads or sets it (the service, the window, the dialogs),
// so a click in an option dialog takes effect at once, even while the dialog is still open.
// The values live for one run and are not stored.
//
// Plain data on the GUI thread; nothing here calls out.
#pragma once

#include "Resource.h"

class COptionSettings {
  public:
    // 1: beep once a reply has gone out.
    int m_bBeepOn = 0;
    // The sound: 0 none, 1 default, 2 asterisk, 3 exclamation, 4 question.
    int m_nBeepSound = 0;
    // Beep on Connect's remembered selection (110 to 114).
    int m_nBeepRadio = IDC_SOUND_OFF;
    // 131 On, 132 Off: also FLASH's selection. Start-up chooses the real default
    // (CFingerApp::SetFlashDefault); Off until then.
    int m_nFlashRadio = IDC_FLASH_OFF;
    // 0 off, 1 activity list and log, 2 also a pop-up notice.
    int m_nLookupMode = 0;
    // LOOKUP's remembered selection (114 to 116).
    int m_nLookupRadio = IDC_LOOKUP_OFF;
    // Pop-up notices open right now.
    int m_nOpenNotices = 0;

    // Sets m_nLookupMode; mode 1 also makes LOOKUP open on "Show results in Main Window only".
    void SetLookupMode(int nMode);
};
