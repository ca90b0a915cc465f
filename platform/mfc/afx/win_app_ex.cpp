/*
 * Constructs CWinAppEx with its flag ignored and passes ExitInstance straight to CWinApp.
 */
#include "afx/win_app_ex.h"

IMPLEMENT_DYNAMIC(CWinAppEx, CWinApp)

CWinAppEx::CWinAppEx(BOOL) {}

int CWinAppEx::ExitInstance() { return CWinApp::ExitInstance(); }
