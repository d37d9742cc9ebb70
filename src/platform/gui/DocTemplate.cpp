#include "DocTemplate.h"

#include <utility>

#include "Document.h"
#include "FormView.h"
#include "FrameWnd.h"
#include "WinApp.h"

CSingleDocTemplate::CSingleDocTemplate(UINT nIDResource, std::function<CDocument*()> makeDocument,
                                       std::function<CFrameWnd*()> makeFrame,
                                       std::function<CView*()> makeView)
    : m_nIDResource(nIDResource),
      m_makeDocument(std::move(makeDocument)),
      m_makeFrame(std::move(makeFrame)),
      m_makeView(std::move(makeView)) {}

CFrameWnd* CSingleDocTemplate::OpenDocumentFile(int nCmdShow) {
    if (!m_makeDocument || !m_makeFrame || !m_makeView) {
        return nullptr;
    }
    CDocument* document = m_makeDocument();
    CFrameWnd* frame = m_makeFrame();
    if (document == nullptr || frame == nullptr || !frame->LoadFrame(m_nIDResource)) {
        delete frame;
        delete document;
        return nullptr;
    }
    CWinApp* app = AfxGetApp();
    const bool isMain = app != nullptr && app->m_pMainWnd == nullptr;
    if (isMain) {
        // The first frame is the main window already while its view starts up: boxes shown
        // then are owned by it.
        app->m_pMainWnd = frame;
    }
    // The view is constructed here, with the frame's window already made.
    if (!frame->AttachView(document, m_makeView()) || !document->OnNewDocument()) {
        if (isMain) {
            app->m_pMainWnd = nullptr;
        }
        delete frame;  // and with it the document and the view
        return nullptr;
    }
    frame->InitialUpdateFrame(nCmdShow);
    return frame;
}
