// A real program on the layer's entry point: a static application object and no WinMain of its own.
// Exit codes: "fail" 3 when the failed start destroyed the main window; "run" 5 when the loop ended with the
// main window gone; 1 for anything else.
#include "afxwinappex.h"

namespace {

class ProbeApp : public CWinAppEx {
public:
    BOOL InitInstance() override {
        CWinAppEx::InitInstance();
        m_fail = wcsstr(m_lpCmdLine, L"fail") != nullptr;
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = m_hInstance;
        wc.lpszClassName = L"MfcAppProbeMain";
        AfxRegisterClass(&wc);
        m_pMainWnd = &m_main;
        if (!m_main.CreateEx(0, L"MfcAppProbeMain", L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr,
                             nullptr))
            return FALSE;
        m_mainHwnd = m_main.m_hWnd;
        if (m_fail) return FALSE;
        m_main.PostMessage(WM_CLOSE);
        return TRUE;
    }
    int ExitInstance() override {
        CWinAppEx::ExitInstance();
        bool gone = m_mainHwnd != nullptr && !::IsWindow(m_mainHwnd) && m_pMainWnd == nullptr;
        if (!gone) return 1;
        return m_fail ? 3 : 5;
    }

private:
    CWnd m_main;
    HWND m_mainHwnd = nullptr;
    bool m_fail = false;
};

ProbeApp theApp;

}  // namespace
