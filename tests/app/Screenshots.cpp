// Renders the main window and the five dialogs into PNG files for the documentation, and the
// list's box of the byte 12 for the guide:
// tolva_screenshots <output directory> [<guide directory>]. Run it where a Finger.dat is, on the
// offscreen platform (scripts/screenshots.sh does both).
#include <cstdio>
#include <string>

#include "AboutDlg.h"
#include "BeeperDlg.h"
#include "FingerApp.h"
#include "FlashDlg.h"
#include "FrameWnd.h"
#include "GeneralHelpDlg.h"
#include "ListBox.h"
#include "LookupDlg.h"
#include "MainView.h"
#include "MessageBox.h"
#include "Resource.h"
#include "Screenshot.h"
#include "WinMain.h"

namespace {

constexpr UINT WM_SHOOT_ALL = WM_USER + 100;
constexpr UINT WM_SHOOT_DIALOG = WM_USER + 101;

std::string g_outDir = ".";
std::string g_guideDir;  // where the guide's picture goes; none without the second argument
int g_failures = 0;

void Save(CWnd* wnd, const char* name) {
    const std::string path = g_outDir + "/" + name;
    if (SaveWindowImage(wnd, path.c_str())) {
        std::printf("%s\n", path.c_str());
    } else {
        std::fprintf(stderr, "could not save %s\n", path.c_str());
        ++g_failures;
    }
}

// A hidden window that takes the pictures from inside the event loop, so that each dialog
// is pictured while its own modal loop runs.
class CCamera : public CWnd {
  public:
    LRESULT OnShootAll(WPARAM, LPARAM) {
        CWnd* frame = AfxGetApp()->m_pMainWnd;
        Save(frame, "main-form.png");
        SaveSymbol(frame);
        CAboutDlg about;
        Shoot(about, "about.png");
        CGeneralHelpDlg help;
        Shoot(help, "general-help.png");
        COptionSettings& settings = static_cast<CFingerApp*>(AfxGetApp())->Settings();
        CBeeperDlg beeper(settings);
        Shoot(beeper, "beep-on-connect.png");
        CLookupDlg lookup(settings);
        Shoot(lookup, "lookup.png");
        CFlashDlg flash(settings);
        Shoot(flash, "flash.png");
        if (frame != nullptr) {
            (void)frame->PostMessage(WM_CLOSE);  // ends the program as Exit does
        }
        return 0;
    }

    LRESULT OnShootDialog(WPARAM wParam, LPARAM lParam) {
        auto* dlg = reinterpret_cast<CDialog*>(lParam);
        Save(dlg, reinterpret_cast<const char*>(wParam));
        dlg->EndDialog(IDCANCEL);
        return 0;
    }

  private:
    // The box of the byte 12, which ends every reply, as the list shows it: for the guide.
    static void SaveSymbol(CWnd* frame) {
        auto* frameWnd = dynamic_cast<CFrameWnd*>(frame);
        CView* view = frameWnd != nullptr ? frameWnd->GetActiveView() : nullptr;
        CWnd* list = view != nullptr ? view->GetDlgItem(IDC_ACTIVITY_LIST) : nullptr;
        if (list == nullptr || g_guideDir.empty()) {
            return;
        }
        (void)list->SendMessage(LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("\x12"));
        const std::string path = g_guideDir + "/control-12.png";
        if (SaveListSymbolImage(list, path.c_str())) {
            std::printf("%s\n", path.c_str());
        } else {
            std::fprintf(stderr, "could not save %s\n", path.c_str());
            ++g_failures;
        }
        (void)list->SendMessage(LB_DELETESTRING, 0);
    }

    void Shoot(CDialog& dlg, const char* name) {
        (void)PostMessage(WM_SHOOT_DIALOG, reinterpret_cast<WPARAM>(name),
                          reinterpret_cast<LPARAM>(&dlg));
        if (dlg.DoModal() != IDCANCEL) {
            std::fprintf(stderr, "dialog for %s did not open\n", name);
            ++g_failures;
        }
    }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CCamera, CWnd)
ON_MESSAGE(WM_SHOOT_ALL, OnShootAll)
ON_MESSAGE(WM_SHOOT_DIALOG, OnShootDialog)
END_MESSAGE_MAP()

class CScreenshotApp : public CFingerApp {
  public:
    BOOL InitInstance() override {
        if (!CFingerApp::InitInstance() || m_pMainWnd == nullptr) {
            ++g_failures;
            return FALSE;
        }
        RECT none{0, 0, 0, 0};
        if (!m_camera.Create(nullptr, nullptr, 0, none, nullptr, 0)) {
            ++g_failures;
            return FALSE;
        }
        return m_camera.PostMessage(WM_SHOOT_ALL);
    }

  private:
    CCamera m_camera;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        g_outDir = argv[1];
    }
    if (argc > 2) {
        g_guideDir = argv[2];
    }
    // A box would wait for a click nobody gives; say it on the console instead.
    (void)SetMessageBoxHook([](const MessageBoxRecord& box) {
        std::fprintf(stderr, "%s: %s\n", box.caption.c_str(), box.text.c_str());
        return IDOK;
    });
    CScreenshotApp app;
    const int status = AfxWinMain(argc, argv, false);
    return status != 0 || g_failures != 0 ? 1 : 0;
}
