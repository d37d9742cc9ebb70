// The document: the template needs one, but the service keeps no document data. It is never
// modified, read or written.
#pragma once

#include "Document.h"

class CMirdokDoc : public CDocument {
  public:
    CMirdokDoc() = default;
    BOOL OnNewDocument() override;
};
