// CDialogEx: the dialog base of newer code; the same dialog as CDialog for everything the client uses.
#pragma once

#include "afx/dialog.h"

class CDialogEx : public CDialog {
    DECLARE_DYNAMIC(CDialogEx)
public:
    CDialogEx() = default;
    explicit CDialogEx(UINT nIDTemplate, CWnd* pParent = nullptr) : CDialog(nIDTemplate, pParent) {}
};
