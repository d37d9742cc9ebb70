// Beep on Connect (template 109): which sound, if any, follows each reply.
//
// A click sets the option values at once, so connections served while the dialog is open
// already use the new sound; the selection it remembers for next time (m_nBeepRadio) is
// written only by DoDataExchange, that is on opening and on SET, never on Esc. The dialog
// runs a nested loop in which the socket handlers go on reading the values.
#pragma once

#include "Dialog.h"
#include "OptionSettings.h"

class CBeeperDlg : public CDialog {
  public:
    explicit CBeeperDlg(COptionSettings& settings, CWnd* pParent = nullptr);

    int m_nRadio;  // the id of the selected radio button, 110 to 114

  protected:
    void DoDataExchange(CDataExchange* pDX) override;

    void OnSoundOff();
    void OnSoundLo();
    void OnSoundMed();
    void OnSoundHi();
    void OnSoundHi2();
    void OnSoundTest();

    DECLARE_MESSAGE_MAP()

  private:
    void SelectSound(int nRadio, int nSound);

    COptionSettings& m_settings;
};
