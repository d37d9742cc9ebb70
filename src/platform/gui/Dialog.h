// Modal dialogs built from a dialog template.
//
// DoModal builds the widgets from the template (dialog units converted with the font's
// metrics), runs DoDataExchange, OnInitDialog, then a nested event loop in which every posted
// message keeps being delivered. Button clicks arrive as WM_COMMAND with the button's id and
// go through the message map (ON_BN_CLICKED); id 1 (OK) ends with IDOK after DoDataExchange
// runs again, Esc and the system menu's close end with IDCANCEL without it.
//
// Re-entrancy: while the loop runs, every other handler of the program may run, including
// ones that open further boxes. The dialog's window and controls exist only inside DoModal.
// Headless, DoModal prepares the dialog as usual and ends it with IDCANCEL at once.
#pragma once

#include "Wnd.h"

class CDataExchange {
  public:
    explicit CDataExchange(BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate) {}
    BOOL m_bSaveAndValidate;
};

class CDialog : public CWnd {
  public:
    // pParentWnd null: the main window owns the dialog.
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    virtual int DoModal();
    void EndDialog(int nResult);

    // Checks button nIDCheck and clears every other radio button from nIDFirst to nIDLast.
    void CheckRadioButton(int nIDFirst, int nIDLast, int nIDCheck);
    // The id of the checked radio button in the range, or 0.
    int GetCheckedRadioButton(int nIDFirst, int nIDLast) const;

    // The control with id, as a window (null when there is none).
    CWnd* GetDlgItem(int nID) const;
    void SetDlgItemText(int nID, const char* text);

    UINT GetTemplateId() const { return m_nIDTemplate; }

    // Runs DoDataExchange by hand: TRUE reads the controls, FALSE fills them.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual BOOL OnInitDialog();
    virtual void OnOK();      // DoDataExchange(save), then EndDialog(IDOK)
    virtual void OnCancel();  // EndDialog(IDCANCEL)

    BOOL OnCmdMsg(UINT nID) override;  // IDOK and IDCANCEL fall back to OnOK / OnCancel
    void OnDestroyWindow() override;

  private:
    struct Controls;
    QWidget* OwnerWidget() const;

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
    int m_nResult = 0;
    bool m_bEnded = false;
    Controls* m_pControls = nullptr;  // while the dialog is open
};
