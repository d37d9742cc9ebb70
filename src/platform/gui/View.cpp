#include <QPalette>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyle>
#include <QWidget>

#include "DialogBuilder.h"
#include "FormView.h"
#include "FrameWnd.h"
#include "GuiInternal.h"

namespace {

QWidget* FrameWidgetOf(CFrameWnd* frame) {
    return frame != nullptr ? frame->GetWidget() : nullptr;
}

// The page that holds a form's controls: the template's size at the least, larger when the
// window is; then its list boxes take up the room.
class FormPage : public QWidget {
  public:
    FormPage(QSize size, ControlSet* controls) : m_size(size), m_pControls(controls) {
        resize(size);
    }
    QSize sizeHint() const override { return m_size; }
    QSize FormSize() const { return m_size; }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        m_pControls->Stretch(size() - m_size);
    }

  private:
    QSize m_size;
    ControlSet* m_pControls;
};

// Around the page: scrolls when the frame is smaller than the form, and hands the page the
// room when it is larger.
class FormArea : public QScrollArea {
  public:
    using QScrollArea::QScrollArea;

  protected:
    void resizeEvent(QResizeEvent* event) override {
        if (auto* page = dynamic_cast<FormPage*>(widget())) {
            // The room there is, less a scroll bar across a direction the form overfills.
            const QSize form = page->FormSize();
            QSize room = contentsRect().size();
            const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
            const bool across = room.width() < form.width();
            const bool down = room.height() < form.height();
            if (down) {
                room.rwidth() -= bar;
            }
            if (across) {
                room.rheight() -= bar;
            }
            page->resize(form.expandedTo(room));
        }
        QScrollArea::resizeEvent(event);
    }
};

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
    // The form has the size of its template at the least; the scroll area around it fills
    // the frame, scrolls when the frame is smaller and lets the form grow when it is larger.
    auto* area = new FormArea(FrameWidgetOf(pFrame));
    area->setWidgetResizable(false);
    area->setFrameStyle((form->style & DS_BORDER) != 0 ? (QFrame::StyledPanel | QFrame::Sunken)
                                                       : QFrame::NoFrame);
    area->viewport()->setBackgroundRole(QPalette::Window);
    ApplyDialogColors(area);
    ApplyDialogColors(area->viewport());

    const DialogMetrics metrics = MetricsFor(*form);
    if (m_pControls == nullptr) {
        m_pControls = new Controls;
    }
    auto* page = new FormPage(QSize(metrics.ToPixelsX(form->cx), metrics.ToPixelsY(form->cy)),
                              &m_pControls->set);
    page->setFont(metrics.font);
    ApplyDialogColors(page);
    m_pControls->set.Build(*form, page, metrics, m_hWnd);
    area->setWidget(page);
    ApplyDialogStyle(area);
    // The keyboard starts where a dialog's does, on the first tab stop (the list): the scroll
    // area around the form is no stop of its own.
    area->setFocusPolicy(Qt::NoFocus);
    if (QWidget* first = m_pControls->set.FirstTabStop()) {
        first->setFocus(Qt::OtherFocusReason);
    }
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
