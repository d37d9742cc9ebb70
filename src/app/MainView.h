// The main form (template 101): the activity list and the connection counter, and the
// desktop's display of the finger service.
//
// Model: the view makes the service (CFingerService) when the document makes the view, with
// itself as the service's display: the service's lines go to the list box at the top, the
// every-50th clear empties it, the count is written into the counter field in the counter's
// format ("%.5d"), a notice is a box owned by the view, and the reply alert flashes the main
// window's title bar and plays the sound the options chose. The initial update starts the
// service; the view's destruction (the main window closing) shuts it down before the form
// goes. Commands go to the service first (the reload).
//
// Re-entrancy: a notice runs a nested loop in which the main window may be closed and the
// view destroyed; ShowNotice touches nothing of the view once the box returns.
#pragma once

#include "CString.h"
#include "FormView.h"
#include "ServiceDisplay.h"
#include "ServiceOptions.h"

class CFingerService;
class CListBox;
class COptionSettings;

class CMainView : public CFormView, public CServiceDisplay {
  public:
    // The settings outlive the view.
    CMainView(const ServiceOptions& options, COptionSettings& settings);
    ~CMainView() override;

    void OnInitialUpdate() override;
    BOOL OnCmdMsg(UINT nID) override;

    // CServiceDisplay: the form.
    void AddLine(const char* text, int priority) override;
    void ClearList() override;
    void ShowConnectionCount(int nConnections) override;
    int ShowNotice(const char* text, const char* title) override;
    bool ExplainsListenFailure() const override { return true; }
    void FlashOnce() override;
    void PlayBeep() override;

    CFingerService* GetService() const { return m_pService; }

  private:
    COptionSettings& m_settings;
    CFingerService* m_pService = nullptr;  // owned
    CString m_strCounterFormat;
    CString m_strCounterText;
    CListBox* m_pList = nullptr;  // the activity list, control 10, once the form is made
};
