#include "Dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>

#include "DialogBuilder.h"
#include "FrameWnd.h"
#include "GuiInternal.h"
#include "MessageBox.h"
#include "QtText.h"
#include "WinApp.h"
#include "WindowButtons.h"

namespace {

// Esc, Enter without a default button and the close box all arrive as the dialog's own
// commands, IDCANCEL and IDOK, so the message map sees them as it sees buttons.
class DialogWidget : public QDialog {
  public:
    DialogWidget(HWND hWnd, QWidget* owner) : QDialog(owner), m_hWnd(hWnd) {
        // The focus is always shown, not only once a key has moved it: the toolkit hides it
        // again whenever a click or the window's activation moves it.
        QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            if (now != nullptr && now->window() == this) {
                setAttribute(Qt::WA_KeyboardFocusChange);
            }
        });
    }

    void accept() override { Route(IDOK); }
    void reject() override { Route(IDCANCEL); }
    void Finish(int result) { QDialog::done(result); }

  private:
    void Route(int id) {
        if (IsWindow(m_hWnd)) {
            (void)SendMessageA(m_hWnd, WM_COMMAND, static_cast<WPARAM>(id), 0);
        } else {
            QDialog::done(id);  // no window behind it any more: just close
        }
    }
    HWND m_hWnd;
};

// A template that says "centred" means the middle of the screen's work area (the screen the
// owner is on), whatever the owner's place. The dialog's frame counts: it is taken to be the
// owner's, which the same window manager draws.
void CentreOnScreen(QWidget* dialog, const QWidget* owner) {
    QScreen* screen = owner != nullptr ? owner->screen() : nullptr;
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    QMargins frame;
    if (owner != nullptr && owner->isVisible()) {
        const QRect outer = owner->frameGeometry();
        const QRect inner = owner->geometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    const QSize outer = dialog->size().grownBy(frame);
    const QRect area = screen->availableGeometry();
    // The window's position is that of its frame.
    dialog->move(area.x() + (area.width() - outer.width()) / 2,
                 area.y() + (area.height() - outer.height()) / 2);
}

}  // namespace

struct CDialog::Controls {
    ControlSet set;
};

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {
    (void)DestroyWindow();  // FALSE when it is already gone
    delete m_pControls;
}

QWidget* CDialog::OwnerWidget() const {
    if (m_pParentWnd != nullptr && m_pParentWnd->GetWidget() != nullptr) {
        return m_pParentWnd->GetWidget()->window();
    }
    CWinApp* app = AfxGetApp();
    if (app != nullptr && app->m_pMainWnd != nullptr && app->m_pMainWnd->GetWidget() != nullptr) {
        return app->m_pMainWnd->GetWidget();
    }
    return QApplication::activeWindow();
}

int CDialog::DoModal() {
    const DialogTemplate* dialog = FindDialogTemplate(m_nIDTemplate);
    RECT none{0, 0, 0, 0};
    if (dialog == nullptr || !Create(nullptr, nullptr, 0, none, m_pParentWnd, m_nIDTemplate)) {
        return -1;
    }
    auto* widget = new DialogWidget(m_hWnd, OwnerWidget());
    AttachWidget(widget);
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if ((dialog->style & DS_SYSMENU) != 0) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    widget->setWindowFlags(flags);
    const DialogMetrics metrics = MetricsFor(*dialog);
    widget->setFont(metrics.font);
    ApplyDialogColors(widget);
    widget->setFixedSize(metrics.ToPixelsX(dialog->cx), metrics.ToPixelsY(dialog->cy));
    if ((dialog->style & DS_CENTER) != 0) {
        CentreOnScreen(widget, widget->parentWidget());
    }
    SetWindowText(dialog->caption != nullptr ? dialog->caption : "");
    if (!IsHeadless()) {
        // Once placed: the native window it makes takes the place with it.
        AskForCloseButtonOnly(widget);  // the templates' frames have no minimize or maximize
    }

    delete m_pControls;
    m_pControls = new Controls;
    m_pControls->set.Build(*dialog, widget, metrics, m_hWnd);
    ApplyDialogStyle(widget);

    m_bEnded = false;
    m_nResult = IDCANCEL;
    CDataExchange fill(FALSE);
    DoDataExchange(&fill);
    (void)OnInitDialog();  // focus is the toolkit's: the result changes nothing here
    if (!m_bEnded && GetWidget() != nullptr && !IsHeadless() && !IsShuttingDown()) {
        EnterModal();
        (void)widget->exec();  // the result is m_nResult, set by EndDialog
        LeaveModal();
    }
    const int result = m_nResult;
    (void)DestroyWindow();  // the window was created above
    return result;
}

void CDialog::EndDialog(int nResult) {
    m_nResult = nResult;
    m_bEnded = true;
    if (auto* widget = dynamic_cast<DialogWidget*>(GetWidget())) {
        widget->Finish(nResult);
    }
}

void CDialog::CheckRadioButton(int nIDFirst, int nIDLast, int nIDCheck) {
    if (m_pControls != nullptr) {
        m_pControls->set.CheckRadioButton(nIDFirst, nIDLast, nIDCheck);
    }
}

int CDialog::GetCheckedRadioButton(int nIDFirst, int nIDLast) const {
    return m_pControls != nullptr ? m_pControls->set.GetCheckedRadioButton(nIDFirst, nIDLast) : 0;
}

CWnd* CDialog::GetDlgItem(int nID) const {
    return m_pControls != nullptr ? m_pControls->set.Find(nID) : nullptr;
}

void CDialog::SetDlgItemText(int nID, const char* text) {
    if (CWnd* item = GetDlgItem(nID)) {
        item->SetWindowText(text);
    }
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange* /*pDX*/) {}

BOOL CDialog::OnInitDialog() {
    return TRUE;
}

void CDialog::OnOK() {
    (void)UpdateData(TRUE);  // no exchange here can fail
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

BOOL CDialog::OnCmdMsg(UINT nID) {
    if (CWnd::OnCmdMsg(nID)) {
        return TRUE;
    }
    if (nID == static_cast<UINT>(IDOK)) {
        OnOK();
        return TRUE;
    }
    if (nID == static_cast<UINT>(IDCANCEL)) {
        OnCancel();
        return TRUE;
    }
    return FALSE;
}

void CDialog::OnDestroyWindow() {
    if (m_pControls != nullptr) {
        m_pControls->set.Clear();
    }
    CWnd::OnDestroyWindow();
}
