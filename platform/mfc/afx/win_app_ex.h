// CWinAppEx: the application base the client derives from; it adds nothing the client uses.
#pragma once

#include "afx/win_app.h"

class CWinAppEx : public CWinApp {
    DECLARE_DYNAMIC(CWinAppEx)
public:
    explicit CWinAppEx(BOOL bResourceSmartUpdate = FALSE);
    int ExitInstance() override;
};
