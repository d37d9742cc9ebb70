// FLASH (template 130): whether the title bar flashes after each reply.
//
// The remembered selection is the option value m_nFlashRadio itself, so a click and OK
// agree, and Esc after a click keeps what was clicked. Runs a nested loop like every dialog.
#pragma once

#include "Dialog.h"
#include "OptionSettings.h"

class CFlashDlg : public CDialog {
  public:
    explicit CFlashDlg(COptionSettings& settings, CWnd* pParent = nullptr);

    int m_nRadio;  // 131 On, 132 Off

  protected:
    void DoDataExchange(CDataExchange* pDX) override;

    void OnFlashOn();
    void OnFlashOff();

    DECLARE_MESSAGE_MAP()

  private:
    COptionSettings& m_settings;
};
