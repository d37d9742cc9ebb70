// The About box (template 102): closes with OK or Esc and does nothing else.
#pragma once

#include "Dialog.h"

class CAboutDlg : public CDialog {
  public:
    explicit CAboutDlg(CWnd* pParent = nullptr);
};
