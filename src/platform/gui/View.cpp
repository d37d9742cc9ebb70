#include <QPalette>
#include <QScrollArea>
#include <QWidget>

#include "DialogBuilder.h"
#include "FormView.h"
#include "FrameWnd.h"
#include "GuiInternal.h"

namespace {

QWidget* FrameWidgetOf(CFrameWnd* frame) {
    return frame != nullptr ? frame->GetWidget() : nullptr;
}

}  // namespace

CView::~CView() {
    (void)DestroyWindow();
}  // FALSE when it is already gone

BOOL CView::CreateView(CFrameWnd* pFrame) {
    RECT none{0, 0, 0, 0};
    if (!Create(nullptr, nullptr, 0, none, pFrame, 0)) {
        return FALSE;
    }
    AttachWidget(new QWidget(FrameWidgetOf(pFrame)));
    return TRUE;
}

CWnd* CView::GetDlgItem(int /*nID*/) const {
    return nullptr;
}

void CView::SetDlgItemText(int nID, const char* text) {
    if (CWnd* item = GetDlgItem(nID)) {
        item->SetWindowText(text);
    }
}

LRESULT CView::SendDlgItemMessage(int nID, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* item = GetDlgItem(nID);
    return item != nullptr ? item->SendMessage(message, wParam, lParam) : 0;
}

struct CFormView::Controls {
    ControlSet set;
};

CFormView::CFormView(UINT nIDTemplate) : m_nIDTemplate(nIDTemplate) {}

CFormView::~CFormView() {
    (void)DestroyWindow();  // FALSE when it is already gone
    delete m_pControls;
}

BOOL CFormView::CreateView(CFrameWnd* pFrame) {
    const DialogTemplate* form = FindDialogTemplate(m_nIDTemplate);
    if (form == nullptr) {
        return FALSE;
    }
    RECT none{0, 0, 0, 0};
    if (!Create(nullptr, nullptr, 0, none, pFrame, 0)) {
        return FALSE;
    }
    // The form keeps the size of its template; the scroll area around it fills the frame
    // and scrolls when the frame is smaller.
    auto* area = new QScrollArea(FrameWidgetOf(pFrame));
    area->setWidgetResizable(false);
    area->setFrameStyle((form->style & DS_BORDER) != 0 ? (QFrame::StyledPanel | QFrame::Sunken)
                                                       : QFrame::NoFrame);
    area->viewport()->setBackgroundRole(QPalette::Window);
    ApplyDialogColors(area);
    ApplyDialogColors(area->viewport());

    auto* page = new QWidget;
    const DialogMetrics metrics = MetricsFor(*form);
    page->setFont(metrics.font);
    page->setFixedSize(metrics.ToPixelsX(form->cx), metrics.ToPixelsY(form->cy));
    ApplyDialogColors(page);
    if (m_pControls == nullptr) {
        m_pControls = new Controls;
    }
    m_pControls->set.Build(*form, page, metrics, m_hWnd);
    area->setWidget(page);
    AttachWidget(area);
    return TRUE;
}

CWnd* CFormView::GetDlgItem(int nID) const {
    return m_pControls != nullptr ? m_pControls->set.Find(nID) : nullptr;
}

void CFormView::OnDestroyWindow() {
    if (m_pControls != nullptr) {
        m_pControls->set.Clear();
    }
    CView::OnDestroyWindow();
}
