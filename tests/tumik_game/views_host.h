// A browser view that logs what CWebBrowser and CWebBrowserMgr tell it, for the views' tests. It answers
// like the program's browser window where the close protocol needs it: it drops a removed browser through
// its container, works the close queue off on every WM_CLOSE and deletes a browser once it has closed.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "browser_window/main_browser_wnd.h"
#include "browser_window/web_browser.h"
#include "browser_window/web_browser_mgr.h"

class LoggingView : public IMainBrowserWnd {
public:
    explicit LoggingView(const std::wstring& title) : m_title(title) { m_browsers.m_ownerView = this; }
    virtual ~LoggingView() = default;

    // Creates the view's top-level window on the calling thread.
    void MakeWindow(bool visible = true);
    // Destroys the window on the thread that owns it (and the browser windows in it).
    void DestroyOnOwnThread();

    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_log;
    }
    bool Has(const std::string& text) {
        for (auto& t : Log())
            if (t == text) return true;
        return false;
    }
    void Write(const std::string& text) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_log.push_back(text);
    }

    // IView
    HWND GetHWND() override { return m_window.load(); }
    void Destroy() override {}
    void Show(int nCmdShow) override {
        Write("Show " + std::to_string(nCmdShow));
        if (HWND w = GetHWND()) ShowWindow(w, nCmdShow);
    }
    int Create(CWnd*) override { return 1; }
    // IWebbrowserView
    void AttachBrowser(CWebBrowser* browser) override;
    int OnOpenUrl(int64_t, const wchar_t*) override { return 0; }
    int RemoveBrowser(int64_t id) override {
        Write("RemoveBrowser " + std::to_string(id));
        if (m_browsers.FindById(id)) m_browsers.RemoveById(id);
        return 0;
    }
    void OnBrowserClosed(CWebBrowser* browser) override {
        Write("OnBrowserClosed " + std::to_string(browser->m_id));
        ++m_closed;
        delete browser;
    }
    int OnNewWindow(CWebBrowser*, const wchar_t* url, const wchar_t*, int a, int b, int x, int y, int w,
                    int h, int c) override;
    void OnBrowserRemoved(int64_t id) override { Write("OnBrowserRemoved " + std::to_string(id)); }
    void SetTitle(int64_t id, const wchar_t* title) override;
    void SetFavicon(int64_t, const wchar_t*) override {}
    void SetFullscreen(bool) override {}
    int64_t OpenTab(const wchar_t*, const wchar_t*, const wchar_t*, int, int) override { return 0; }
    void Navigate(const wchar_t*) override {}
    void GetBrowserRect(RECT* out) override { *out = RECT{0, 0, 640, 480}; }
    void ExecuteJS(const wchar_t*, bool) override {}

    CWebBrowserMgr m_browsers;
    int m_popupAnswer = 0;
    std::atomic<int> m_closed{0};
    std::vector<CWebBrowser*> m_attached;  // every browser AttachBrowser saw, in order (under m_lock)

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::wstring m_title;
    std::atomic<HWND> m_window{nullptr};
    std::mutex m_lock;
    std::vector<std::string> m_log;
};

// Game windows that the popups of a test get, in the order they were made (the browser-window factory).
std::vector<LoggingView*> GameWindows();
IMainBrowserWnd* MakeGameWindow(bool pop);

std::string Narrow(const wchar_t* text);
// Runs this thread's messages until done() or the time-out; WM_QUIT is counted in *quits, not acted on.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs, int* quits = nullptr);
