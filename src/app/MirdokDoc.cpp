/*
 * Passes the new-document step straight on to CDocument, adding nothing.
 */
#include "MirdokDoc.h"

BOOL CMirdokDoc::OnNewDocument() {
    return CDocument::OnNewDocument();
}
