#include "FrameWnd.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QIcon>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>

#include <algorithm>
#include <string>
#include <utility>

#include "Document.h"
#include "FormView.h"
#include "GuiInternal.h"
#include "MessageBox.h"
#include "QtText.h"
#include "Resources.h"
#include "ScreenPacer.h"
#include "System.h"
#include "WinApp.h"

namespace {

class FrameWidget : public QMainWindow {
  public:
    explicit FrameWidget(HWND hWnd)
        : m_hWnd(hWnd), m_paint([this] {
              QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest),
                                          Qt::LowEventPriority);
          }) {}

  protected:
    // The toolkit paints a window's changed parts on the pass of the event loop after the
    // change, which for a busy server is a picture (and a trip to the display) for every
    // handler. Here a window is painted at most once a frame: a request that comes sooner is
    // put off, and asked for again when that frame is over.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest && !m_paint.TakeTurn()) {
            return true;
        }
        return QMainWindow::event(event);
    }

    // The close box takes the path of WM_CLOSE. Posted, so the window is not destroyed
    // inside its own event handler.
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        (void)PostMessageA(m_hWnd, WM_CLOSE, 0, 0);  // dropped if the frame is gone already
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
            ResetFlashState(m_hWnd);
        }
        QMainWindow::changeEvent(event);
    }

  private:
    HWND m_hWnd;
    ScreenPacer m_paint;
};

std::vector<CFrameWnd*>& Frames() {
    static std::vector<CFrameWnd*> frames;
    return frames;
}

// "<window title>\n<document name>\n...": the frame shows "<document name> - <window title>".
std::string TitleFromDocString(const char* docString) {
    std::string s = docString != nullptr ? docString : "";
    std::size_t end = s.find('\n');
    std::string window = s.substr(0, end);
    std::string document;
    if (end != std::string::npos) {
        std::size_t next = s.find('\n', end + 1);
        document =
            s.substr(end + 1, next == std::string::npos ? std::string::npos : next - end - 1);
    }
    return document.empty() ? window : document + " - " + window;
}

QKeySequence KeyOf(const Accelerator& a) {
    int key = 0;
    if ((a.key >= 'A' && a.key <= 'Z') || (a.key >= '0' && a.key <= '9')) {
        key = static_cast<int>(a.key);  // the toolkit's codes for letters and digits are ASCII
    } else if (a.key >= VK_F1 && a.key < VK_F1 + 24) {
        key = Qt::Key_F1 + static_cast<int>(a.key - VK_F1);
    } else {
        return {};
    }
    if ((a.modifiers & FALT) != 0) {
        key |= Qt::ALT;
    }
    if ((a.modifiers & FCONTROL) != 0) {
        key |= Qt::CTRL;
    }
    if ((a.modifiers & FSHIFT) != 0) {
        key |= Qt::SHIFT;
    }
    return QKeySequence(key);
}

void PostCommandOn(QAction* action, HWND hWnd, UINT id) {
    action->setData(id);
    QObject::connect(action, &QAction::triggered, [hWnd, id] {
        (void)PostMessageA(hWnd, WM_COMMAND, id, 0);  // dropped if the frame is gone
    });
}

void BuildMenu(QMainWindow* window, HWND hWnd, const MenuResource& menu) {
    QMenuBar* bar = window->menuBar();
    bar->setNativeMenuBar(false);  // always inside the window, where its mnemonics work
    for (std::size_t p = 0; menu.popups != nullptr && p < menu.popupCount; ++p) {
        const PopupMenu& popup = menu.popups[p];
        QMenu* sub = bar->addMenu(TextFromBytes(popup.title));
        sub->setSeparatorsCollapsible(false);  // every menu ends with its separator
        for (std::size_t e = 0; popup.entries != nullptr && e < popup.entryCount; ++e) {
            const MenuEntry& entry = popup.entries[e];
            if (entry.text == nullptr) {
                sub->addSeparator();
            } else {
                PostCommandOn(sub->addAction(TextFromBytes(entry.text)), hWnd, entry.id);
            }
        }
    }
}

void BuildAccelerators(QMainWindow* window, HWND hWnd, const AcceleratorTable& table) {
    for (std::size_t i = 0; table.entries != nullptr && i < table.entryCount; ++i) {
        QKeySequence keys = KeyOf(table.entries[i]);
        if (keys.isEmpty()) {
            continue;
        }
        // Accelerators are actions of their own on the window, apart from the menu entries:
        // one shortcut, one action, so no key is ever ambiguous.
        auto* action = new QAction(window);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        PostCommandOn(action, hWnd, table.entries[i].command);
        window->addAction(action);
    }
}

}  // namespace

void RegisterFrame(CFrameWnd* frame) {
    Frames().push_back(frame);
}

void UnregisterFrame(CFrameWnd* frame) {
    auto& frames = Frames();
    frames.erase(std::remove(frames.begin(), frames.end(), frame), frames.end());
}

const std::vector<CFrameWnd*>& LiveFrames() {
    return Frames();
}

struct CFrameWnd::State {
    UINT nIDResource = 0;
    std::string title;
};

CFrameWnd::~CFrameWnd() {
    (void)DestroyWindow();  // FALSE when it is already gone
    delete m_pState;
    CWinApp* app = AfxGetApp();
    if (app != nullptr && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
    }
}

BOOL CFrameWnd::LoadFrame(UINT nIDResource) {
    RECT none{0, 0, 0, 0};
    if (!Create(nullptr, nullptr, WS_OVERLAPPEDWINDOW, none, nullptr, nIDResource)) {
        return FALSE;
    }
    auto* window = new FrameWidget(m_hWnd);
    AttachWidget(window);
    delete m_pState;
    m_pState = new State{nIDResource, TitleFromDocString(FindStringResource(nIDResource))};
    SetWindowText(m_pState->title.c_str());
    if (const ImageResource* icon = FindImageResource(nIDResource);
        icon != nullptr && icon->xpm != nullptr) {
        const QIcon image(QPixmap(icon->xpm));
        window->setWindowIcon(image);
        // The first frame's icon is the program's: every box, notice and dialog carries it,
        // also those shown before the frame or with no owner.
        if (QApplication::windowIcon().isNull()) {
            QApplication::setWindowIcon(image);
        }
    }
    if (const MenuResource* menu = FindMenuResource(nIDResource)) {
        BuildMenu(window, m_hWnd, *menu);
    }
    if (const AcceleratorTable* keys = FindAcceleratorTable(nIDResource)) {
        BuildAccelerators(window, m_hWnd, *keys);
    }
    RegisterFrame(this);
    return TRUE;
}

BOOL CFrameWnd::AttachView(CDocument* pDocument, CView* pView) {
    // The frame owns both from here on, whatever happens next.
    m_pDocument = pDocument;
    m_pView = pView;
    if (pView == nullptr || m_hWnd == 0) {
        return FALSE;
    }
    pView->m_pDocument = pDocument;
    if (!pView->CreateView(this)) {
        return FALSE;
    }
    if (auto* window = dynamic_cast<QMainWindow*>(GetWidget());
        window != nullptr && pView->GetWidget() != nullptr) {
        window->setCentralWidget(pView->GetWidget());
    }
    return TRUE;
}

void CFrameWnd::InitialUpdateFrame(int nCmdShow) {
    if (m_pView != nullptr) {
        m_pView->OnInitialUpdate();
    }
    if (m_hWnd != 0 && !IsHeadless()) {
        (void)ShowWindow(m_hWnd, nCmdShow);  // returns the earlier visibility
    }
}

const char* CFrameWnd::GetTitle() const {
    return m_pState != nullptr ? m_pState->title.c_str() : "";
}

BOOL CFrameWnd::OnCmdMsg(UINT nID) {
    // Whoever handles the command may have closed the frame: nothing here is touched after.
    if (m_pView != nullptr && m_pView->OnCmdMsg(nID)) {
        return TRUE;
    }
    if (m_pDocument != nullptr && m_pDocument->OnCmdMsg(nID)) {
        return TRUE;
    }
    if (CWnd::OnCmdMsg(nID)) {
        return TRUE;
    }
    CWinApp* app = AfxGetApp();
    return app != nullptr && app->OnCmdMsg(nID) ? TRUE : FALSE;
}

BOOL CFrameWnd::DestroyWindow() {
    return CWnd::DestroyWindow();
}

void CFrameWnd::OnDestroyWindow() {
    UnregisterFrame(this);
    ResetFlashState(m_hWnd);
    // The view's destructor shuts its service down; the document goes after it.
    delete std::exchange(m_pView, nullptr);
    delete std::exchange(m_pDocument, nullptr);
    CWinApp* app = AfxGetApp();
    if (app != nullptr && app->m_pMainWnd == this) {
        MainFrameDestroyed();
    }
    CWnd::OnDestroyWindow();
}

void CFrameWnd::OnHelpFinder() {
    if (CWinApp* app = AfxGetApp()) {
        app->OnHelpFinder();
    }
}
