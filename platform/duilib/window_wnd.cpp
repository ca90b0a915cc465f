/*
 * Binds a Win32 window to a CWindowWnd object. Create registers the class with __WndProc as its
 * procedure and passes this as the creation parameter; __WndProc stores that pointer in
 * GWLP_USERDATA at WM_NCCREATE and sends each later message to the virtual HandleMessage. At
 * WM_NCDESTROY the link is cut, m_hWnd is cleared and OnFinalMessage runs.
 */
#include "window_wnd.h"

#include "paint_manager_ui.h"

bool CWindowWnd::RegisterWindowClass() {
    HINSTANCE instance = CPaintManagerUI::GetInstance();
    WNDCLASSW existing = {};
    // An already registered class is reused as it is, whatever style GetClassStyle now reports.
    if (::GetClassInfoW(instance, GetWindowClassName(), &existing)) return true;
    WNDCLASSW wc = {};
    wc.style = GetClassStyle();
    wc.lpfnWndProc = CWindowWnd::__WndProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = GetWindowClassName();
    return ::RegisterClassW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x, int y,
                        int cx, int cy, HMENU hMenu) {
    if (!RegisterWindowClass()) return nullptr;
    m_hWnd = ::CreateWindowExW(dwExStyle, GetWindowClassName(), pstrName, dwStyle, x, y, cx, cy, hwndParent,
                               hMenu, CPaintManagerUI::GetInstance(), this);
    return m_hWnd;
}

void CWindowWnd::ShowWindow(bool bShow, bool bTakeFocus) {
    if (!::IsWindow(m_hWnd)) return;
    ::ShowWindow(m_hWnd, bShow ? (bTakeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

void CWindowWnd::Close(UINT nRet) {
    // The close is posted, so it happens after the current message; nRet travels as wParam.
    if (::IsWindow(m_hWnd)) PostMessage(WM_CLOSE, static_cast<WPARAM>(nRet), 0L);
}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageW(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(m_hWnd, uMsg, wParam, lParam);
}

void CWindowWnd::OnFinalMessage(HWND) {}

LRESULT CALLBACK CWindowWnd::__WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CWindowWnd* self = nullptr;
    // Messages that arrive before WM_NCCREATE, such as WM_GETMINMAXINFO, find no stored pointer
    // and go to DefWindowProcW.
    if (uMsg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<LPCREATESTRUCTW>(lParam);
        self = static_cast<CWindowWnd*>(cs->lpCreateParams);
        self->m_hWnd = hWnd;
        ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<CWindowWnd*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
        if (uMsg == WM_NCDESTROY && self != nullptr) {
            // Default processing runs first; then the user data and handle are cleared, so
            // OnFinalMessage sees m_hWnd as null and no later message reaches the object.
            LRESULT result = ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
            ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
            self->m_hWnd = nullptr;
            self->OnFinalMessage(hWnd);
            return result;
        }
    }
    if (self != nullptr) return self->HandleMessage(uMsg, wParam, lParam);
    return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
}
