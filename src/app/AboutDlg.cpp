/*
 * Ties the About box to its dialog template and owner window.
 */
#include "AboutDlg.h"

#include "Resource.h"

CAboutDlg::CAboutDlg(CWnd* pParent) : CDialog(IDD_ABOUTBOX, pParent) {}
