#include "WinApp.h"

#include <QApplication>

#include <utility>

#include "DocTemplate.h"
#include "FrameWnd.h"
#include "GuiInternal.h"
#include "MainLoop.h"
#include "MessageBoxWindow.h"
#include "System.h"

namespace {

CWinApp* g_pTheApp = nullptr;

}  // namespace

CWinApp* AfxGetApp() {
    return g_pTheApp;
}

void MainFrameDestroyed() {
    if (::IsMainLoopRunning()) {
        QCoreApplication::exit(0);
    }
}

CWinApp::CWinApp() {
    if (g_pTheApp == nullptr) {
        g_pTheApp = this;
        (void)SetMessageBoxHelp(HelpOnBox);  // F1 in a box: the application's help
    }
}

CWinApp::~CWinApp() {
    // Widgets can only go while the toolkit application exists; after it, the process is
    // ending anyway.
    if (m_pMainWnd != nullptr && QCoreApplication::instance() != nullptr) {
        delete std::exchange(m_pMainWnd, nullptr);
    }
    if (g_pTheApp == this) {
        g_pTheApp = nullptr;
    }
}

bool CWinApp::IsMainLoopRunning() {
    return ::IsMainLoopRunning();
}

CWnd* CWinApp::GetMainWnd() const {
    return m_pMainWnd;
}

int CWinApp::Run() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return 1;
    }
    // The program ends when its main window is destroyed, not when a box or a dialog was
    // the last window to close.
    QApplication::setQuitOnLastWindowClosed(false);
    int status = 1;
    if (InitInstance()) {
        status = 0;
        if (GetMainWnd() != nullptr && GetMainWnd()->GetSafeHwnd() != 0) {
            SetMainLoopRunning(true);
            status = QApplication::exec();
            SetMainLoopRunning(false);
        }
    }
    delete std::exchange(m_pMainWnd, nullptr);
    return status;
}

void CWinApp::AddDocTemplate(CSingleDocTemplate* pTemplate) {
    if (pTemplate != nullptr) {
        m_templates.emplace_back(pTemplate);
    }
}

void CWinApp::OnFileNew() {
    if (m_templates.empty()) {
        return;
    }
    // Sets m_pMainWnd on the way, before the view's initial update runs.
    (void)m_templates.front()->OpenDocumentFile(m_nCmdShow);  // null: nothing opened
}

// The program keeps no settings between runs and shows no recent-file list.
void CWinApp::LoadStdProfileSettings(UINT /*nMaxMRU*/) {}

void CWinApp::SetDialogBkColor(COLORREF clrCtlBk, COLORREF clrCtlText) {
    SetDialogColors(clrCtlBk, clrCtlText);
}

std::string CWinApp::GetHelpFilePath() const {
    if (!m_strHelpFilePath.empty()) {
        return m_strHelpFilePath;
    }
    std::string path = GetModuleFileName();
    if (path.empty()) {
        return {};
    }
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (dot != std::string::npos && dot > nameStart) {
        path.resize(dot);
    }
    return path + ".hlp";
}

void CWinApp::OnHelpFinder() {
    HWND owner = m_pMainWnd != nullptr ? m_pMainWnd->GetSafeHwnd() : 0;
    (void)WinHelp(owner, GetHelpFilePath().c_str(), HELP_FINDER, 0);  // WinHelp tells the user
}
