/*
 * Runs a thread's message loop. While the queue is empty, OnIdle is called with a count that rises
 * from 0 until it returns FALSE. PumpMessage then blocks for the next message, pre-translates it
 * and dispatches it. After each message the count restarts at 0, and the loop returns ExitInstance
 * once GetMessageW reports WM_QUIT or an error.
 */
#include "afx/win_thread.h"

#include "afx/wnd.h"

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)

BOOL CWinThread::InitInstance() { return FALSE; }

int CWinThread::ExitInstance() { return static_cast<int>(m_msgCur.wParam); }

BOOL CWinThread::OnIdle(LONG) {
    // Temporary wrappers are only valid while the message that made them is handled.
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    return FALSE;
}

BOOL CWinThread::PumpMessage() {
    if (::GetMessageW(&m_msgCur, nullptr, 0, 0) <= 0) return FALSE;
    if (!PreTranslateMessage(&m_msgCur)) {
        ::TranslateMessage(&m_msgCur);
        ::DispatchMessageW(&m_msgCur);
    }
    return TRUE;
}

int CWinThread::Run() {
    LONG idleCount = 0;
    for (;;) {
        MSG peek;
        while (!::PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE)) {
            // With the base OnIdle returning FALSE, each empty-queue spell gets exactly one idle
            // call.
            if (!OnIdle(idleCount++)) break;
        }
        if (!PumpMessage()) return ExitInstance();
        idleCount = 0;
    }
}

BOOL CWinThread::PreTranslateMessage(MSG* pMsg) {
    HWND hMain = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
    // The walk stops after the main window is asked; with no main window it runs up to the topmost
    // parent.
    if (CWnd::WalkPreTranslateTree(hMain, pMsg)) return TRUE;
    // A message of another top-level window still passes the main window.
    if (m_pMainWnd != nullptr && pMsg->hwnd != nullptr && ::GetAncestor(pMsg->hwnd, GA_ROOTOWNER) != hMain)
        return m_pMainWnd->PreTranslateMessage(pMsg);
    return FALSE;
}
