// CWinThread: a thread's message loop with MFC's pre-translation.
#pragma once

#include "afx/cmd_target.h"

class CWnd;

class CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)
public:
    CWinThread() = default;

    CWnd* m_pMainWnd = nullptr;
    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    MSG m_msgCur{};

    virtual BOOL InitInstance();
    // Runs the message loop until WM_QUIT; returns ExitInstance().
    virtual int Run();
    // The exit code: WM_QUIT's wParam.
    virtual int ExitInstance();
    // Walks from the message's window to the main window, then gives the main window its chance.
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    // FALSE when WM_QUIT (or an error) ended the loop.
    virtual BOOL PumpMessage();
    virtual BOOL OnIdle(LONG lCount);
};
