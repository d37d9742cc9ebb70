// The single-document template: which document, frame and view classes make up the program,
// as factories, and the resource id they share.
#pragma once

#include <functional>

#include "WinTypes.h"

class CDocument;
class CFrameWnd;
class CView;

class CSingleDocTemplate {
  public:
    CSingleDocTemplate(UINT nIDResource, std::function<CDocument*()> makeDocument,
                       std::function<CFrameWnd*()> makeFrame, std::function<CView*()> makeView);

    template <class Doc, class Frame, class View>
    static CSingleDocTemplate* Make(UINT nIDResource) {
        return new CSingleDocTemplate(
            nIDResource, [] { return new Doc; }, [] { return new Frame; }, [] { return new View; });
    }

    // Creates document, frame (LoadFrame) and view, runs the view's initial update and
    // shows the frame with nCmdShow. Returns the frame, or null on failure.
    CFrameWnd* OpenDocumentFile(int nCmdShow);

    UINT GetResourceId() const { return m_nIDResource; }

  private:
    UINT m_nIDResource;
    std::function<CDocument*()> m_makeDocument;
    std::function<CFrameWnd*()> m_makeFrame;
    std::function<CView*()> m_makeView;
};
