/*
 * Gives LoggingView its top-level window and browser hooks, and serves as the factory for game
 * windows. MakeWindow passes the view as the creation parameter; WindowProc files it in
 * GWLP_USERDATA at WM_NCCREATE, then turns each WM_CLOSE into one step of the close queue, runs
 * DestroyWindow on a private posted message and clears the stored handle at WM_NCDESTROY.
 * MakeGameWindow records each new view under a lock so that GameWindows can hand tests a copy from
 * any thread; the views are not deleted here.
 */
#include "views_host.h"

#include "test_env.h"

namespace {

// Posted by DestroyOnOwnThread so that DestroyWindow runs on the thread that made the window.
const UINT kDestroyMessage = WM_APP + 17;
std::mutex g_gameWindowsLock;
std::vector<LoggingView*> g_gameWindows;

}  // namespace

std::string Narrow(const wchar_t* text) {
    if (!text) return "(null)";
    // The size counts the terminator, so the string is made one shorter and the second call writes
    // its terminator into std::string's own, e.g. L"ab" gives size 3 and a two-byte string; a
    // failed conversion gives "".
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    return out;
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs, int* quits) {
    return kel_test::PumpMessagesUntil(done, timeoutMs, quits);
}

void LoggingView::MakeWindow(bool visible) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KelViewsTestView";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    // Later calls find the class already registered and fail; the result is not checked, so every
    // view uses the first registration and the same WindowProc.
    RegisterClassExW(&wc);
    // The process id keeps the titles of windows from concurrent test processes apart.
    std::wstring title = m_title + L" " + std::to_wstring(GetCurrentProcessId());
    HWND w = CreateWindowExW(0, wc.lpszClassName, title.c_str(),
                             WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | (visible ? WS_VISIBLE : 0), 0, 0, 640,
                             480, nullptr, nullptr, wc.hInstance, this);
    // Stored atomically because GetHWND is read from other threads, such as the engine's.
    m_window.store(w);
}

void LoggingView::DestroyOnOwnThread() {
    if (HWND w = GetHWND()) PostMessageW(w, kDestroyMessage, 0, 0);
}

LRESULT CALLBACK LoggingView::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that come before WM_NCCREATE find no view in GWLP_USERDATA and go straight to
    // DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<LoggingView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Returning 0 keeps DefWindowProcW from destroying the window, so WM_CLOSE only advances the
    // close queue.
    if (self && message == WM_CLOSE) {
        // Each close request of the engine gives the oldest waiting browser its second request.
        self->Write("WM_CLOSE");
        self->m_browsers.CloseNextQueued();
        return 0;
    }
    if (self && message == kDestroyMessage) {
        DestroyWindow(window);
        return 0;
    }
    // After this GetHWND returns null, which tests poll to know the window is gone.
    if (self && message == WM_NCDESTROY) self->m_window.store(nullptr);
    return DefWindowProcW(window, message, wParam, lParam);
}

void LoggingView::AttachBrowser(CWebBrowser* browser) {
    // Every browser is logged and kept in m_attached, whether or not this view adopts it below.
    Write("AttachBrowser " + std::to_string(browser->m_id));
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_attached.push_back(browser);
    }
    // A popup's first window: made here, on the engine's thread, as the program's browser window does.
    if (browser->m_attached && !GetHWND()) {
        MakeWindow();
        m_browsers.Attach(browser);
        browser->Attach(this);
    }
}

int LoggingView::OnNewWindow(CWebBrowser*, const wchar_t* url, const wchar_t* frameName, int a, int b, int x,
                             int y, int w, int h, int c) {
    // The log puts a, b and c before x, y, w and h, e.g. "OnNewWindow <url> game 2,0,0
    // 10,20,300,200".
    Write("OnNewWindow " + Narrow(url) + " " + Narrow(frameName) + " " + std::to_string(a) + "," +
          std::to_string(b) + "," + std::to_string(c) + " " + std::to_string(x) + "," + std::to_string(y) +
          "," + std::to_string(w) + "," + std::to_string(h));
    return m_popupAnswer;
}

void LoggingView::SetTitle(int64_t id, const wchar_t* title) {
    Write("SetTitle " + std::to_string(id) + " " + Narrow(title));
}

std::vector<LoggingView*> GameWindows() {
    // Returns a copy under the lock, so the caller can read it while another thread adds views.
    std::lock_guard<std::mutex> hold(g_gameWindowsLock);
    return g_gameWindows;
}

IMainBrowserWnd* MakeGameWindow(bool pop) {
    // Each view is made with new and is not deleted here.
    auto* view = new LoggingView(pop ? L"views pop window" : L"views game window");
    std::lock_guard<std::mutex> hold(g_gameWindowsLock);
    g_gameWindows.push_back(view);
    return view;
}
