// The help service: the program's own guide, in a window of the program.
//
// A desktop need not have a browser or a help viewer, so the guide (HTML shipped with the
// program) is shown in a help window of our own. The help file the program names is the key
// to where the guide is: beside it in help/ (a build tree), or in share/tolva/help/ of the
// installation prefix it sits in. When neither is there, the user is told which help file
// was looked for.
#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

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

// The guide that goes with the help file, or empty when there is none.
std::string FindGuide(const std::string& helpFile) {
    const fs::path dir = fs::path(helpFile).parent_path();
    const std::vector<fs::path> candidates = {
        dir / "help" / kGuideName,
        dir.parent_path() / "share" / "tolva" / "help" / kGuideName,
    };
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            return candidate.lexically_normal().string();
        }
    }
    return {};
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
        resize(620, 520);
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
    const std::string text = "Cannot find the help file:\n" + full;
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
