/*
 * Makes a dialog's own background see-through: OnInitDialog creates a brush of the key colour and
 * marks the window layered with that colour keyed out. OnCtlColor paints the dialog background
 * with that brush. OK and Cancel send WM_CLOSE to any parent before ending the dialog.
 */
#include "standard_dialog.h"

BEGIN_MESSAGE_MAP(CStandardDialog, CDialog)
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CStandardDialog::CStandardDialog(UINT nIDTemplate, CWnd* pParent)
    : CDialog(nIDTemplate, pParent), m_keyColor(RGB(0, 255, 0)) {}

void CStandardDialog::RequestClose() {}

BOOL CStandardDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    m_backgroundBrush.DeleteObject();  // a dialog created again gets a fresh brush
    m_backgroundBrush.CreateSolidBrush(m_keyColor);
    ModifyStyleEx(0, WS_EX_LAYERED);
    ::SetLayeredWindowAttributes(m_hWnd, m_keyColor, 0, LWA_COLORKEY);
    return TRUE;
}

HBRUSH CStandardDialog::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
    // Only the dialog background gets the key brush; controls keep their default colours, so they
    // stay visible.
    if (nCtlColor == CTLCOLOR_DLG) return m_backgroundBrush;
    return CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
}

void CStandardDialog::OnOK() {
    if (HWND parent = ::GetParent(m_hWnd)) ::SendMessageW(parent, WM_CLOSE, 0, 0);
    CDialog::OnOK();
}

void CStandardDialog::OnCancel() {
    if (HWND parent = ::GetParent(m_hWnd)) ::SendMessageW(parent, WM_CLOSE, 0, 0);
    CDialog::OnCancel();
}
