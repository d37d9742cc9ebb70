#include "FingerApp.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "AboutDlg.h"
#include "DocTemplate.h"
#include "GeneralHelpDlg.h"
#include "MainFrame.h"
#include "MainView.h"
#include "MessageBox.h"
#include "MirdokDoc.h"
#include "Options.h"
#include "Resource.h"
#include "System.h"
#include "TolvaResources.h"

bool g_bTrayOption = false;
bool g_bStartMinimized = false;

BEGIN_MESSAGE_MAP(CFingerApp, CWinApp)
ON_COMMAND(ID_MINIMIZE, OnMinimize)
ON_COMMAND(ID_GENERAL_HELP, OnGeneralHelp)
ON_COMMAND(ID_APP_ABOUT, OnAppAbout)
END_MESSAGE_MAP()

// The resources and the box caption are needed before anything is shown, the table's
// status boxes during the first document included. The help file keeps its one name
// whatever the program file is called, since the start-up messages name it.
CFingerApp::CFingerApp(const ServiceOptions& options) : m_serviceOptions(options) {
    SetResourceTable(&TolvaResources());
    SetAppTitle(FindStringResource(AFX_IDS_APP_TITLE));
    const std::string program = GetModuleFileName();
    const std::size_t slash = program.rfind('/');
    m_strHelpFilePath =
        (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) + "/Tolva.hlp";
}

// The main window, and with it the service, goes before the settings and the display that
// the service uses.
CFingerApp::~CFingerApp() {
    m_pService.reset();
    delete std::exchange(m_pMainWnd, nullptr);
}

CWnd* CFingerApp::GetMainWnd() const {
    if (m_pService != nullptr) {
        return m_pService.get();
    }
    return CWinApp::GetMainWnd();
}

int CFingerApp::Run() {
    const int status = CWinApp::Run();
    m_pService.reset();  // its end records
    return status;
}

BOOL CFingerApp::InitInstance() {
    if (IsHeadless()) {
        StartHeadless();
        return TRUE;
    }
    SetDialogBkColor(RGB(192, 192, 192), RGB(0, 0, 0));
    LoadStdProfileSettings(4);
    const ServiceOptions options = m_serviceOptions;
    COptionSettings& settings = m_settings;
    AddDocTemplate(new CSingleDocTemplate(
        IDR_MAINFRAME, [] { return new CMirdokDoc; },
        [&settings] { return new CMainFrame(settings); },
        [options, &settings] { return new CMainView(options, settings); }));
    if (g_bStartMinimized) {
        // Hidden in the tray when there is one to come back from, else on the taskbar.
        m_nCmdShow = g_bTrayOption && !IsHeadless() && CTrayIcon::IsTrayAvailable()
                         ? SW_HIDE
                         : SW_SHOWMINIMIZED;
    }
    // Creates the frame and the view; a fatal table status ends the process in here.
    OnFileNew();
    m_settings.m_nFlashRadio = IDC_FLASH_OFF;
    SetFlashDefault();
    ShowTrayIconIfAsked();
    return TRUE;
}

void CFingerApp::StartHeadless() {
    m_pConsole = std::make_unique<CConsoleDisplay>();
    // Reads Finger.dat and writes the start record, then serves; a fatal table status ends
    // the process in here.
    m_pService = std::make_unique<CFingerService>(m_serviceOptions, m_settings, *m_pConsole);
    m_pService->Start();
    m_settings.m_nFlashRadio = IDC_FLASH_OFF;
    SetFlashDefault();
    ShowTrayIconIfAsked();
}

void CFingerApp::ShowTrayIconIfAsked() {
    if (g_bTrayOption) {
        auto* frame = dynamic_cast<CMainFrame*>(m_pMainWnd);
        if (frame == nullptr || !frame->ShowTrayIcon()) {
            // Said once, at start: the program runs on as it would without the option.
            WriteConsoleError("tolva: --tray: the desktop has no system tray; no tray icon\n");
            if (m_nCmdShow == SW_HIDE && m_pMainWnd != nullptr) {
                // The tray went in the meantime: the window must not stay out of reach.
                (void)ShowWindow(m_pMainWnd->GetSafeHwnd(), SW_SHOWMINIMIZED);
            }
        }
    }
}

void CFingerApp::SetFlashDefault() {
    static_assert(sizeof(OSVERSIONINFOA) == 148);
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info)) {
        return;  // unknown system: flashing stays Off
    }
    // The second answer decides: only the NT line starts with flashing Off, and a system
    // that answers once but not twice gets it On.
    const bool nt = GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
    m_settings.m_nFlashRadio = nt ? IDC_FLASH_OFF : IDC_FLASH_ON;
}

void CFingerApp::OnMinimize() {
    HWND hWnd = FindWindowA(nullptr, g_szMainTitle);
    // A minimized window cannot be activated, so an inverted title bar would stay so.
    FlashReset(m_settings);
    if (hWnd != 0) {
        (void)ShowWindow(hWnd, SW_MINIMIZE);  // the previous show state is of no interest
    }
}

void CFingerApp::OnGeneralHelp() {
    CGeneralHelpDlg dlg;
    (void)dlg.DoModal();  // informational: nothing to read back
}

void CFingerApp::OnAppAbout() {
    CAboutDlg dlg;
    (void)dlg.DoModal();  // informational: nothing to read back
}
