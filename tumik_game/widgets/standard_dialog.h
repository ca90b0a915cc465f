// A dialog whose own background is made transparent with a colour key; its children draw as usual.
#pragma once

#include "afxwin.h"

class CStandardDialog : public CDialog {
public:
    CStandardDialog(UINT nIDTemplate, CWnd* pParent);

    // Asks the dialog to close; nothing here, derived dialogs decide how.
    virtual void RequestClose();

    COLORREF GetKeyColor() const { return m_keyColor; }

protected:
    BOOL OnInitDialog() override;
    // With a parent, the parent is asked to close first.
    void OnOK() override;
    void OnCancel() override;
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    DECLARE_MESSAGE_MAP()

    COLORREF m_keyColor;
    CBrush m_backgroundBrush;
};
