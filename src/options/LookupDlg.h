// LOOKUP (template 110): whether each client's host name is looked up, and where the result
// is shown.
//
// Any click, even on the button already selected, also forgets the pop-up notices counted
// as open, so the too-many-notices guard starts afresh. The remembered selection
// (m_nLookupRadio) is written on opening and on OK, and by SetLookupMode(1) when the guard
// turns pop-ups off; Esc leaves it alone. Runs a nested loop like every dialog.
#pragma once

#include "Dialog.h"
#include "OptionSettings.h"

class CLookupDlg : public CDialog {
  public:
    explicit CLookupDlg(COptionSettings& settings, CWnd* pParent = nullptr);

    int m_nRadio;  // the id of the selected radio button, 114 to 116

  protected:
    void DoDataExchange(CDataExchange* pDX) override;

    void OnLookupOff();
    void OnLookupMainOnly();
    void OnLookupPopup();

    DECLARE_MESSAGE_MAP()

  private:
    void SelectMode(int nRadio, int nMode);

    COptionSettings& m_settings;
};
