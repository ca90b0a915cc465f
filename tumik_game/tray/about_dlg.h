// The About box: the game's display name with the client's version.
#pragma once

#include "afxwin.h"

#include "app/resource.h"

// The version the About box shows.
#define TAV_ABOUT_VERSION L"2.0.1.20134"

class CAboutDlg : public CDialog {
public:
    CAboutDlg();

protected:
    BOOL OnInitDialog() override;
    DECLARE_MESSAGE_MAP()
};
