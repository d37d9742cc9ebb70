// The document of a single-document program.
#pragma once

#include "Wnd.h"

class CDocument : public CCmdTarget {
  public:
    CDocument() = default;
    ~CDocument() override = default;
    // Creating a new document: the default does nothing and succeeds.
    virtual BOOL OnNewDocument() { return TRUE; }
    // The document never has unsaved changes.
    virtual BOOL IsModified() { return FALSE; }
};
