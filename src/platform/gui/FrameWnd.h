// The main window: a top-level window with menu and accelerators from resources, titled
// "<document name> - <window title>" from the document string, holding one view.
//
// Commands (menu, accelerators) go to the view, then the document, then the frame, then the
// application. Menu entries and accelerators post their WM_COMMAND to the frame, so a command
// never runs inside the toolkit's own handling of the key or the menu. WM_CLOSE (sent, or
// posted by the close box) destroys the frame: the view is destroyed (deleted) with it, then
// the document, and when it is the application's main window the event loop ends. The frame
// object itself lives on until its owner deletes it (the application, for the main window).
#pragma once

#include "Wnd.h"

class CDocument;
class CView;

class CFrameWnd : public CWnd {
  public:
    CFrameWnd() = default;
    ~CFrameWnd() override;

    // Creates the window with menu, accelerators and the document string of nIDResource.
    virtual BOOL LoadFrame(UINT nIDResource);
    // Attaches the document and creates the view in the client area.
    BOOL AttachView(CDocument* pDocument, CView* pView);
    void InitialUpdateFrame(int nCmdShow);  // view's OnInitialUpdate, then show

    CView* GetActiveView() const { return m_pView; }
    CDocument* GetActiveDocument() const { return m_pDocument; }
    const char* GetTitle() const;

    BOOL OnCmdMsg(UINT nID) override;
    BOOL DestroyWindow() override;

    // The help contents command as a frame handler: the application's OnHelpFinder.
    void OnHelpFinder();

  protected:
    void OnDestroyWindow() override;

  private:
    CView* m_pView = nullptr;          // owned: deleted when the frame is destroyed
    CDocument* m_pDocument = nullptr;  // owned
    struct State;
    State* m_pState = nullptr;
};
