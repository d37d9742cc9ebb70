/*
 * Ties the General Help box to its dialog template and owner window.
 */
#include "GeneralHelpDlg.h"

#include "Resource.h"

CGeneralHelpDlg::CGeneralHelpDlg(CWnd* pParent) : CDialog(IDD_GENERAL_HELP, pParent) {}
