// The help service: the program's own guide, in a window of the program.
//
// A desktop need not have a browser or a help viewer, so the guide (HTML shipped with the
// program) is shown in a help window of our own. The help file the program names is the key
// to where the guide is: beside it in help/ (a build tree), or in share/tolva/help/ of the
// installation prefix it sits in. When neither is there, the user is told which files were
// looked for.
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "FrameWnd.h"
#include "GuiInternal.h"
#include "MessageBox.h"
#include "QtText.h"
#include "System.h"
#include "WinApp.h"
#include "Wnd.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kGuideName = "tolva.html";
constexpr const char* kHelpWindowTitle = "Tolva Help";

HelpHook& Hook() {
    static HelpHook hook;
    return hook;
}

std::string FullPath(const std::string& file) {
    std::error_code error;
    fs::path full = fs::absolute(file, error);
    return error ? file : full.lexically_normal().string();
}

// Where the guide that goes with the help file may be, in the order looked at.
std::vector<std::string> GuidePlaces(const std::string& helpFile) {
    const fs::path dir = fs::path(helpFile).parent_path();
    return {
        (dir / "help" / kGuideName).lexically_normal().string(),
        (dir.parent_path() / "share" / "tolva" / "help" / kGuideName).lexically_normal().string(),
    };
}

// The guide that goes with the help file, or empty when there is none.
std::string FindGuide(const std::string& helpFile) {
    for (const std::string& candidate : GuidePlaces(helpFile)) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return {};
}

// The size the guide is read best at, where the screen has the room.
constexpr int kHelpWidth = 620;
constexpr int kHelpHeight = 520;
// The frame round a window whose frame is not known yet: a title bar and thin borders, as
// most window managers draw them.
const QMargins kAssumedFrame(6, 32, 6, 6);

// The help window on the screen its owner (or the box that asked for it) is on, sized to fit
// the screen's available area with its frame, and centred there: never with its title bar
// off the screen, whatever the scale and however small the screen.
void PlaceOnScreen(QWidget* window, const QWidget* owner) {
    const QWidget* near =
        owner != nullptr && owner->isVisible() ? owner : QApplication::activeWindow();
    QScreen* screen = near != nullptr ? near->screen() : nullptr;
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    QMargins frame = kAssumedFrame;
    if (near != nullptr && near->isVisible() && near->frameGeometry() != near->geometry()) {
        const QRect outer = near->frameGeometry();
        const QRect inner = near->geometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    const QRect area = screen->availableGeometry();
    const QSize room = area.size().shrunkBy(frame);
    const QSize size = QSize(kHelpWidth, kHelpHeight).boundedTo(room).expandedTo(QSize(1, 1));
    window->resize(size);
    const QSize outer = size.grownBy(frame);
    // The window's position is that of its frame.
    window->move(area.x() + std::max(0, (area.width() - outer.width()) / 2),
                 area.y() + std::max(0, (area.height() - outer.height()) / 2));
}

// The help window: the guide in a browser that follows the guide's own links. Esc closes it.
class HelpWindow : public QDialog {
  public:
    explicit HelpWindow(QWidget* owner) : QDialog(owner, Qt::Window) {
        // Closing hides it; it goes with its owner, the main window.
        setWindowTitle(QString::fromLatin1(kHelpWindowTitle));
        m_pBrowser = new QTextBrowser(this);
        m_pBrowser->setOpenExternalLinks(false);  // the guide has no business outside itself
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_pBrowser);
        PlaceOnScreen(this, owner);
    }

    void Show(const std::string& guide, const char* part) {
        QUrl url = QUrl::fromLocalFile(TextFromBytes(guide.c_str()));
        if (part != nullptr) {
            url.setFragment(QString::fromLatin1(part));
        }
        if (m_pBrowser->source() != url) {
            m_pBrowser->setSource(url);
        }
        // Asked for from a box or a dialog, whose loop keeps every other window from input:
        // in front of them, and usable, until it is closed.
        const Qt::WindowModality modality = ModalDepth() > 0 ? Qt::ApplicationModal : Qt::NonModal;
        if (windowModality() != modality) {
            hide();  // the modality of a window changes while it is hidden
            setWindowModality(modality);
        }
        m_pBrowser->setFocus();
        show();
        raise();
        activateWindow();
    }

  private:
    QTextBrowser* m_pBrowser;
};

// The anchor in the guide of a HELP_CONTEXT topic, or none for its top.
const char* PartOf(UINT command, DWORD topic) {
    if (command == HELP_CONTEXT && topic == HELP_TOPIC_FINGER_FILE) {
        return "fingerdat";
    }
    return nullptr;
}

// At most one help window: asking for help again brings it forward.
QPointer<HelpWindow>& TheHelpWindow() {
    static QPointer<HelpWindow> window;
    return window;
}

QWidget* MainWindowWidget() {
    CWinApp* app = AfxGetApp();
    if (app == nullptr || app->m_pMainWnd == nullptr) {
        return nullptr;
    }
    return app->m_pMainWnd->GetWidget();
}

}  // namespace

HelpHook SetHelpHook(HelpHook hook) {
    return std::exchange(Hook(), std::move(hook));
}

BOOL WinHelp(HWND hWnd, const char* lpszHelp, UINT uCommand, DWORD dwData) {
    const std::string file = lpszHelp != nullptr ? lpszHelp : "";
    if (Hook()) {
        return Hook()(file, uCommand);
    }
    const std::string full = FullPath(file);
    const std::string guide = file.empty() ? std::string() : FindGuide(full);
    if (!guide.empty()) {
        if (IsHeadless() || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
            WriteConsoleError("Help: " + EscapeForConsole(guide.c_str()) + "\n");
            return TRUE;
        }
        QPointer<HelpWindow>& window = TheHelpWindow();
        if (window.isNull()) {
            CWnd* owner = CWnd::FromHandle(hWnd);
            QWidget* ownerWidget = owner != nullptr && owner->GetWidget() != nullptr
                                       ? owner->GetWidget()->window()
                                       : MainWindowWidget();
            window = new HelpWindow(ownerWidget);
        }
        window->Show(guide, PartOf(uCommand, dwData));
        return TRUE;
    }
    std::string text = "Cannot find the help guide. Looked for:";
    for (const std::string& place : GuidePlaces(full)) {
        text += "\n" + place;
    }
    (void)ShowMessageBox(CWnd::FromHandle(hWnd), text.c_str(), nullptr, MB_OK | MB_ICONEXCLAMATION);
    return FALSE;
}

void HelpOnBox(const MessageBoxRecord& box) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        return;
    }
    // The boxes that name Finger.dat are about that file (it is missing, or wrong): its part
    // of the guide; any other box, the guide's contents.
    std::string text = box.text;
    for (char& c : text) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const bool fingerFile = text.find("finger.dat") != std::string::npos;
    HWND owner = app->m_pMainWnd != nullptr ? app->m_pMainWnd->GetSafeHwnd() : 0;
    (void)WinHelp(owner, app->GetHelpFilePath().c_str(), fingerFile ? HELP_CONTEXT : HELP_FINDER,
                  fingerFile ? HELP_TOPIC_FINGER_FILE : 0);  // WinHelp tells the user
}
