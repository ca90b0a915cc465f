// Resource ids of the program's .rc file.
#pragma once

#define IDD_ABOUTBOX 100
#define IDD_TAV_DIALOG 102
#define IDD_LOGIN_WEB_VIEW 130
#define IDR_MAINFRAME 128

// Control ids inside the dialogs; each must match the control ids in the .rc file.
#define IDC_BTN_CLOSE 1000
#define IDC_BTN_MIN 1001
#define IDC_BTN_LINK1 1002
#define IDC_BTN_LINK2 1003
#define IDC_BTN_LINK3 1004
#define IDC_BTN_LINK4 1005
#define IDC_BTN_LINK5 1006
#define IDC_BTN_LINK6 1007
#define IDC_BTN_LINK7 1008
#define IDC_BTN_VERSION 1010

#define IDC_ABOUT_NAME 1011

#ifndef IDC_STATIC
// Defined only when no earlier header has done so, so the two definitions never clash.
#define IDC_STATIC (-1)
#endif
