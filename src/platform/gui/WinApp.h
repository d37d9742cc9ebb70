// The application object: one per program. main creates the toolkit application; Run()
// calls InitInstance, then runs the event loop until the main window is gone, deletes the
// main frame and returns the exit status. The application owns the main frame and the
// document templates.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Wnd.h"

class CSingleDocTemplate;
class CFrameWnd;

using COLORREF = DWORD;
constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

class CWinApp : public CCmdTarget {
  public:
    CWinApp();
    ~CWinApp() override;

    virtual BOOL InitInstance() { return TRUE; }
    // Runs the event loop; returns the process exit status. Needs an existing toolkit
    // application (main creates it).
    virtual int Run();
    // Whether Run's event loop is running (not yet during InitInstance, no more after it).
    static bool IsMainLoopRunning();
    // The window the loop runs for, which the termination and reload signals reach: the main
    // frame, unless the application has a window of its own without a frame.
    virtual CWnd* GetMainWnd() const;

    void AddDocTemplate(CSingleDocTemplate* pTemplate);  // takes ownership
    void OnFileNew();                                    // opens a new document
    void LoadStdProfileSettings(UINT nMaxMRU = 4);
    void SetDialogBkColor(COLORREF clrCtlBk, COLORREF clrCtlText);
    // Opens the help file's contents (Tolva.hlp beside the program).
    void OnHelpFinder();
    // The help file: m_strHelpFilePath when set, else the program file's path with the
    // extension "hlp" in place of its own (or added when it has none).
    std::string GetHelpFilePath() const;

    std::string m_strHelpFilePath;

    CFrameWnd* m_pMainWnd = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;

  private:
    std::vector<std::unique_ptr<CSingleDocTemplate>> m_templates;
};

// The one application object.
CWinApp* AfxGetApp();
