/*
 * Fills the About box's name field with the launcher's game name, a space and the fixed version
 * string when the dialog opens.
 */
#include "about_dlg.h"

#include "launcher/launcher_layout.h"

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX, nullptr) {}

BOOL CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    std::wstring text = LauncherLayout::Instance()->GameNameZh + L" " + TAV_ABOUT_VERSION;
    SetDlgItemText(IDC_ABOUT_NAME, text.c_str());
    return TRUE;
}
