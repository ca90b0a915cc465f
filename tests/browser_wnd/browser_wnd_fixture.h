// The browser window tests' fixture: real windows of the test program with the demo skin, registered with
// the application's window registry, and a launcher that counts what it is asked.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "browser_window/browser_wnd_dlg.h"
#include "dui_test_window.h"
#include "app/tav_app.h"
#include "test_env.h"
#include "browser_window/web_browser.h"
#include "browser_window/window_registry.h"

inline bool operator==(const RECT& a, const RECT& b) { return ::EqualRect(&a, &b) != FALSE; }
inline void PrintTo(const RECT& r, std::ostream* out) {
    *out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace browser_wnd_test {

// The launcher as the registry sees it: counts what it is asked to do.
class FakeLauncher : public ILoginWnd {
public:
    HWND GetHWND() override { return nullptr; }
    void Destroy() override {}
    void Show(int nCmdShow) override { (nCmdShow == SW_SHOW ? shown : hidden)++; }
    int Create(CWnd*) override { return 1; }
    std::atomic<int> shown{0};
    std::atomic<int> hidden{0};
};

inline const WindowConfig& DefaultConfig() {
    static const WindowConfig defaults = g_windowConfig;  // before any test changes it
    return defaults;
}

// Answers the close question of a window from another thread: each box owned by the window gets the answer;
// before answering, `whileOpen` runs (on this thread) with the box still open.
class QuestionAnswerer {
public:
    QuestionAnswerer(HWND owner, int answer, std::function<void()> whileOpen = nullptr)
        : m_owner(owner), m_answer(answer), m_whileOpen(std::move(whileOpen)) {
        m_thread = std::thread([this] { Run(); });
    }
    ~QuestionAnswerer() {
        m_stop = true;
        m_thread.join();
    }
    int asked() const { return m_asked; }
    std::wstring text, caption;

private:
    void Run() {
        while (!m_stop) {
            HWND box = nullptr;
            while ((box = ::FindWindowExW(nullptr, box, L"#32770", nullptr)) != nullptr) {
                if (::GetWindow(box, GW_OWNER) != m_owner || !::IsWindowVisible(box)) continue;
                wchar_t buffer[256] = {};
                ::GetWindowTextW(box, buffer, 256);
                caption = buffer;
                HWND label = ::GetDlgItem(box, 0xFFFF);
                if (label != nullptr) {
                    ::GetWindowTextW(label, buffer, 256);
                    text = buffer;
                }
                if (m_whileOpen) m_whileOpen();
                ++m_asked;
                ::PostMessageW(box, WM_COMMAND, m_answer, 0);
                // Wait until this box is gone before looking for another.
                for (int i = 0; i < 500 && ::IsWindow(box); ++i) ::Sleep(10);
                break;
            }
            ::Sleep(10);
        }
    }
    HWND m_owner;
    int m_answer;
    std::function<void()> m_whileOpen;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_asked{0};
    std::thread m_thread;
};

class BrowserWndTest : public testing::Test {
protected:
    void SetUp() override {
        CPaintManagerUI::SetResourcePath(dui_test::SkinDir().c_str());
        g_windowConfigLoaded = 1;
        g_windowConfig = DefaultConfig();
        theApp.m_launcherView = &launcher;
    }
    void TearDown() override {
        for (HWND window : Windows()) ::DestroyWindow(window);
        dui_test::Pump();
        theApp.m_launcherView = nullptr;
    }

    // A registered window, created (and so sized and placed by its own start-up).
    CBrowserWndDlg* NewWindow(bool pop = false, int kind = VIEW_KIND_LOGIN) {
        auto* window = static_cast<CBrowserWndDlg*>(theApp.CreateBrowserWindow(pop));
        window->m_viewKind = kind;
        if (pop) {
            window->CWindowWnd::Create(nullptr, L"TAV", WS_POPUP | WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 0, 0, 0);
        } else {
            window->Create(nullptr);
        }
        dui_test::Layout(window->GetHWND());
        return window;
    }
    static void Resize(CBrowserWndDlg* window, int width, int height) {
        ::SetWindowPos(window->GetHWND(), nullptr, 40, 40, width, height, SWP_NOZORDER);
        dui_test::Layout(window->GetHWND());
    }
    // Opens n tabs for distinct addresses; returns their ids.
    static std::vector<int64_t> OpenTabs(CBrowserWndDlg* window, int n) {
        std::vector<int64_t> ids;
        for (int i = 0; i < n; ++i) {
            CString url;
            url.Format(L"http://127.0.0.1:1/tab%d.html", i);
            ids.push_back(window->OpenTab(url, L"ignored", nullptr, 0, 0));
        }
        dui_test::Layout(window->GetHWND());
        return ids;
    }
    static COptionUI* Tab(CBrowserWndDlg* window, int64_t id) {
        CDuiString name;
        name.Format(L"tab_%I64d", id);
        return static_cast<COptionUI*>(FindIn(window, name));
    }
    static CControlUI* FindIn(CBrowserWndDlg* window, const wchar_t* name) {
        auto* tabs = static_cast<CContainerUI*>(window->m_tabBar.m_container);
        CPaintManagerUI* manager = tabs != nullptr ? tabs->GetManager() : nullptr;
        return manager != nullptr ? manager->FindControl(name) : nullptr;
    }
    static void ClickControl(CBrowserWndDlg* window, CControlUI* control) {
        dui_test::Click(window->GetHWND(), dui_test::Center(control));
    }
    // The close button laid over a tab button.
    static CControlUI* CloseButtonOf(COptionUI* tab) {
        for (int i = 0; i < tab->GetCoverCount(); ++i) {
            if (tab->GetCoverAt(i)->GetName() == L"navigatorTabCloseBtn") return tab->GetCoverAt(i);
        }
        return nullptr;
    }
    static std::wstring Text(HWND window) {
        wchar_t buffer[256] = {};
        ::GetWindowTextW(window, buffer, 256);
        return buffer;
    }
    // The browser windows of this process that still exist.
    static std::vector<HWND> Windows() {
        std::vector<HWND> found;
        HWND window = nullptr;
        while ((window = ::FindWindowExW(nullptr, window, L"TAV Browser Base", nullptr)) != nullptr) {
            DWORD pid = 0;
            ::GetWindowThreadProcessId(window, &pid);
            if (pid == ::GetCurrentProcessId()) found.push_back(window);
        }
        return found;
    }
    static bool Registered(CBrowserWndDlg* window, bool pop) {
        std::lock_guard<std::mutex> hold(theApp.m_windowsLock);
        auto& set = pop ? theApp.m_popWindows : theApp.m_normalWindows;
        return set.count(window) != 0;
    }

    FakeLauncher launcher;
};

}  // namespace browser_wnd_test
