// The General Help dialog (template 106): how Finger.dat works; closes with OK or Esc.
#pragma once

#include "Dialog.h"

class CGeneralHelpDlg : public CDialog {
  public:
    explicit CGeneralHelpDlg(CWnd* pParent = nullptr);
};
