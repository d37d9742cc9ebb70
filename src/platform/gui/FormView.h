// Views: CView is the client area of a frame; CFormView fills it with the controls of a
// dialog template and scrolls when the frame is smaller than the form.
#pragma once

#include "Wnd.h"

class CDocument;
class CFrameWnd;

class CView : public CWnd {
  public:
    CView() = default;
    ~CView() override;

    CDocument* GetDocument() const { return m_pDocument; }
    // Called once by the frame after the view is attached to its document, before the main
    // window is first shown.
    virtual void OnInitialUpdate() {}

    // Builds the view's widget inside the frame. Returns FALSE on failure.
    virtual BOOL CreateView(CFrameWnd* pFrame);

    // The control with id (null when there is none).
    virtual CWnd* GetDlgItem(int nID) const;
    void SetDlgItemText(int nID, const char* text);
    LRESULT SendDlgItemMessage(int nID, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  private:
    friend class CFrameWnd;
    CDocument* m_pDocument = nullptr;
};

class CFormView : public CView {
  public:
    explicit CFormView(UINT nIDTemplate);
    ~CFormView() override;

    BOOL CreateView(CFrameWnd* pFrame) override;
    CWnd* GetDlgItem(int nID) const override;
    UINT GetTemplateId() const { return m_nIDTemplate; }

  protected:
    // The controls go before the form that holds them.
    void OnDestroyWindow() override;

  private:
    UINT m_nIDTemplate;
    struct Controls;
    Controls* m_pControls = nullptr;  // the control windows, built by CreateView
};
