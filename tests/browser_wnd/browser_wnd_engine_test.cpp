// Browser windows on the real engine, with kelRenderer.exe beside the test and pages from the test server: the
// windows live on the engine's UI thread, as in the program, and this thread watches them from outside.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "include/cef_app.h"
#include "include/cef_cookie.h"
#include "include/cef_task.h"
#include "browser_core.h"
#include "browser_window/browser_wnd_dlg.h"
#include "dui_test_window.h"
#include "app/tav_app.h"
#include "posted_call.h"
#include "test_env.h"
#include "browser_window/web_browser.h"

namespace {

class FakeLauncher : public ILoginWnd {
public:
    HWND GetHWND() override { return nullptr; }
    void Destroy() override {}
    void Show(int nCmdShow) override {
        if (nCmdShow == SW_SHOW) ++shown;
    }
    int Create(CWnd*) override { return 1; }
    std::atomic<int> shown{0};
};

class FunctionTask : public CefTask {
public:
    explicit FunctionTask(std::function<void()> fn) : m_fn(std::move(fn)) {}
    void Execute() override { m_fn(); }

private:
    std::function<void()> m_fn;
    IMPLEMENT_REFCOUNTING(FunctionTask);
};

// Waits, running this thread's messages as the program's main thread does: the engine's hidden popup-parent
// window belongs to the thread that started the engine, and new popups are created under it.
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs = 20000) {
    DWORD start = ::GetTickCount();
    while (!condition()) {
        if (::GetTickCount() - start > timeoutMs) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return true;
}

// Runs fn on the engine's UI thread, the thread of every browser window, and waits for it.
bool OnUI(const std::function<void()>& fn) {
    kel_test::PostedCall call(fn);
    HANDLE done = call.Done();
    if (!CefPostTask(TID_UI, new FunctionTask(call.Task()))) return false;
    return WaitFor([done] { return ::WaitForSingleObject(done, 0) == WAIT_OBJECT_0; }, 30000) || call.GiveUp();
}

std::wstring Text(HWND window) {
    wchar_t buffer[256] = {};
    ::GetWindowTextW(window, buffer, 256);
    return buffer;
}

std::vector<HWND> BrowserWindows() {
    std::vector<HWND> found;
    HWND window = nullptr;
    while ((window = ::FindWindowExW(nullptr, window, L"TAV Browser Base", nullptr)) != nullptr) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(window, &pid);
        if (pid == ::GetCurrentProcessId()) found.push_back(window);
    }
    return found;
}

int RendererCount() { return static_cast<int>(kel_test::ChildProcessesNamed(L"kelRenderer.exe").size()); }

std::wstring Url(const std::string& path) {
    std::string url = kel_test::HttpBase() + path;
    return std::wstring(url.begin(), url.end());
}

// Lists the cookie names; done once the engine has let go of it after the walk.
class CookieLister : public CefCookieVisitor {
public:
    CookieLister(std::vector<std::string>* names, HANDLE done) : m_names(names), m_done(done) {}
    ~CookieLister() override { ::SetEvent(m_done); }
    bool Visit(const CefCookie& cookie, int, int, bool& deleteCookie) override {
        m_names->push_back(CefString(&cookie.name).ToString());
        deleteCookie = false;
        return true;
    }

private:
    std::vector<std::string>* m_names;
    HANDLE m_done;
    IMPLEMENT_REFCOUNTING(CookieLister);
};

std::vector<std::string> CookieNames() {
    std::vector<std::string> names;
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
    if (manager && manager->VisitAllCookies(new CookieLister(&names, done))) ::WaitForSingleObject(done, 10000);
    ::CloseHandle(done);
    return names;
}

class BrowserWndEngineTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ::SetCurrentDirectoryW(kel_test::ExecutableDir().c_str());  // kelRenderer.exe lies beside the test
        CPaintManagerUI::SetResourcePath(dui_test::SkinDir().c_str());
        s_cache = new kel_test::ScratchDir();
        s_started = StartBrowserCore(::GetModuleHandleW(nullptr), 0, 0, s_cache->path().c_str()) == 1;
    }
    void SetUp() override {
        KEL_REQUIRE_HTTP_SERVER();
        ASSERT_TRUE(s_started);
        theApp.m_launcherView = &launcher;
    }
    void TearDown() override {
        OnUI([] {
            for (HWND window : BrowserWindows()) ::DestroyWindow(window);
        });
        theApp.m_launcherView = nullptr;
    }

    // A registered window of the given kind, made and created on the UI thread.
    static CBrowserWndDlg* NewWindow(int kind) {
        CBrowserWndDlg* window = nullptr;
        OnUI([&] {
            window = static_cast<CBrowserWndDlg*>(theApp.CreateBrowserWindow(false));
            window->m_viewKind = kind;
            window->Create(nullptr);
            ::SetWindowPos(window->GetHWND(), nullptr, 40, 40, 1000, 700, SWP_NOZORDER);
        });
        return window;
    }
    static int64_t OpenTab(CBrowserWndDlg* window, const std::string& path) {
        int64_t id = 0;
        OnUI([&] { id = window->OpenTab(Url(path).c_str(), nullptr, nullptr, 0, 0); });
        return id;
    }
    static std::wstring PageTitle(CBrowserWndDlg* window, int64_t id) {
        std::wstring title;
        OnUI([&] {
            CWebBrowser* browser = window->m_browserMgr.FindById(id);
            if (browser != nullptr) title = browser->m_title.GetString();
        });
        return title;
    }
    static POINT ControlCenter(CBrowserWndDlg* window, const CDuiString& name) {
        POINT center = {-1, -1};
        OnUI([&] {
            auto* tabs = window->m_tabBar.m_container;
            CControlUI* control = tabs != nullptr ? tabs->GetManager()->FindControl(name) : nullptr;
            if (control != nullptr) center = dui_test::Center(control);
        });
        return center;
    }
    static void Post(HWND window, UINT message, WPARAM wParam, POINT pt) {
        ::PostMessageW(window, message, wParam, MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
    }

    FakeLauncher launcher;
    static kel_test::ScratchDir* s_cache;
    static bool s_started;
};

kel_test::ScratchDir* BrowserWndEngineTest::s_cache = nullptr;
bool BrowserWndEngineTest::s_started = false;

TEST_F(BrowserWndEngineTest, PopupsGetWindowsOfTheirOwnAndEveryWindowClosesThroughTheEngine) {
    CBrowserWndDlg* game = NewWindow(VIEW_KIND_GAME);
    HWND gameHwnd = game->GetHWND();
    int64_t first = OpenTab(game, "/site/browser_wnd/game.html?popup=1");
    ASSERT_TRUE(WaitFor([&] { return Text(gameHwnd) == L"BW game"; })) << "the active page titles its window";

    // The page's popup: a window of its own at the rectangle the page asked for, of kind 2 (opened from a game
    // window), with the popup's browser window laid out in it.
    HWND popupHwnd = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        for (HWND w : BrowserWindows())
            if (w != gameHwnd && Text(w) == L"BW popup") popupHwnd = w;
        return popupHwnd != nullptr;
    }));
    CBrowserWndDlg* popup = nullptr;
    RECT popupRect = {}, browserRect = {};
    OnUI([&] {
        std::lock_guard<std::mutex> hold(theApp.m_windowsLock);
        for (IMainBrowserWnd* w : theApp.m_normalWindows)
            if (w->GetHWND() == popupHwnd) popup = static_cast<CBrowserWndDlg*>(w);
        ::GetWindowRect(popupHwnd, &popupRect);
        HWND page = popup != nullptr && popup->m_browserMgr.m_active != nullptr
                        ? popup->m_browserMgr.m_active->m_core->GetHWND()
                        : nullptr;
        if (page != nullptr && ::GetParent(page) == popupHwnd) ::GetWindowRect(page, &browserRect);
    });
    ASSERT_NE(nullptr, popup);
    EXPECT_EQ(VIEW_KIND_GAME_CHILD, popup->m_viewKind);
    EXPECT_EQ(100, popupRect.left);
    EXPECT_EQ(120, popupRect.top);
    EXPECT_EQ(1100, popupRect.right);
    EXPECT_EQ(820, popupRect.bottom);
    EXPECT_EQ(102, browserRect.left);
    EXPECT_EQ(140, browserRect.top);
    EXPECT_EQ(1098, browserRect.right);
    EXPECT_EQ(818, browserRect.bottom);

    // Code for all browsers runs twice in the active one and once in every other.
    int64_t second = OpenTab(game, "/site/browser_wnd/game.html?second=1");
    ASSERT_TRUE(WaitFor([&] { return PageTitle(game, second) == L"BW game"; }));
    OnUI([&] { game->ExecuteJS(L"window.n = (window.n || 0) + 1; document.title = 'n' + window.n;", true); });
    EXPECT_TRUE(WaitFor([&] { return PageTitle(game, second) == L"n2" && PageTitle(game, first) == L"n1"; }))
        << "active " << PageTitle(game, second).c_str() << ", other " << PageTitle(game, first).c_str();

    // Navigate: the active page goes to the address (a quote in it stays inside the script's string), and the
    // browser is filed under it.
    std::wstring target = Url("/site/browser_wnd/popup.html?nav='1'");
    OnUI([&] { game->Navigate(target.c_str()); });
    EXPECT_TRUE(WaitFor([&] { return PageTitle(game, second) == L"BW popup"; }));
    bool filed = false;
    OnUI([&] {
        auto entry = game->m_browserMgr.m_browsersByUrl.find(CString(target.c_str()));
        filed = entry != game->m_browserMgr.m_browsersByUrl.end() && entry->second->m_id == second;
    });
    EXPECT_TRUE(filed);

    // The popup's page closes itself: its window goes, and the launcher stays hidden as a game window remains.
    OnUI([&] { popup->ExecuteJS(L"window.closeNow = true;", false); });
    EXPECT_TRUE(WaitFor([&] { return !::IsWindow(popupHwnd); }));
    EXPECT_EQ(0, launcher.shown);

    // The game window asks before it closes; agreed, its browsers close through the engine, the window goes,
    // the launcher comes back and no renderer is left.
    std::atomic<int> asked{0};
    std::thread answerer([&] {
        WaitFor([&] {
            HWND box = nullptr;
            while ((box = ::FindWindowExW(nullptr, box, L"#32770", nullptr)) != nullptr) {
                if (::GetWindow(box, GW_OWNER) != gameHwnd) continue;
                ++asked;
                ::PostMessageW(box, WM_COMMAND, IDYES, 0);
                return true;
            }
            return false;
        });
    });
    ::PostMessageW(gameHwnd, WM_CLOSE, 0, 0);
    answerer.join();
    EXPECT_EQ(1, asked);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindow(gameHwnd); }));
    EXPECT_TRUE(WaitFor([&] { return launcher.shown == 1; }));
    EXPECT_TRUE(WaitFor([] { return RendererCount() == 0; })) << RendererCount();
}

// The window is closed in the same turn of the UI thread that opened its only tab, so before the engine has made
// the tab's browser: the browser closes as soon as it is made, the window goes and the launcher comes back.
TEST_F(BrowserWndEngineTest, WindowClosedBeforeItsBrowserIsMadeGoesOnceItIsMade) {
    CBrowserWndDlg* window = NewWindow(VIEW_KIND_LOGIN);  // a kind that closes without asking
    HWND hwnd = window->GetHWND();
    bool made = true;
    OnUI([&] {
        int64_t id = window->OpenTab(Url("/site/browser_wnd/game.html?early=1").c_str(), nullptr, nullptr, 0, 0);
        CWebBrowser* browser = window->m_browserMgr.FindById(id);
        made = browser == nullptr || browser->m_core->GetHWND() != nullptr;
        window->CloseOrConfirm();
    });
    EXPECT_FALSE(made) << "the close came before the browser was made";
    EXPECT_TRUE(WaitFor([&] { return !::IsWindow(hwnd); }));
    EXPECT_TRUE(WaitFor([&] { return launcher.shown == 1; }));
}

TEST_F(BrowserWndEngineTest, TornOffTabTakesItsLiveBrowserAlongAndKeepsItsTitle) {
    CBrowserWndDlg* window = NewWindow(VIEW_KIND_LOGIN);
    HWND hwnd = window->GetHWND();
    OpenTab(window, "/site/browser_wnd/game.html?tab=a");
    int64_t moved = OpenTab(window, "/site/browser_wnd/game.html?tab=b");
    ASSERT_TRUE(WaitFor([&] { return PageTitle(window, moved) == L"BW game"; }));
    OnUI([&] { window->m_tabBar.SetTabTitle(moved, L"moved tab"); });
    ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    CDuiString name;
    name.Format(L"tab_%I64d", moved);
    POINT start = ControlCenter(window, name);
    ASSERT_GE(start.x, 0);

    Post(hwnd, WM_MOUSEMOVE, 0, start);
    Post(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, start);
    Post(hwnd, WM_MOUSEMOVE, MK_LBUTTON, POINT{start.x + 60, start.y + 80});
    Post(hwnd, WM_LBUTTONUP, 0, POINT{-140, 200});  // outside the window: screen point (-100, 240)
    HWND popHwnd = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        for (HWND w : BrowserWindows())
            if (w != hwnd) popHwnd = w;
        return popHwnd != nullptr;
    }));

    HWND page = nullptr, parent = nullptr;
    RECT popRect = {};
    std::wstring popText;
    ASSERT_TRUE(WaitFor([&] {
        OnUI([&] {
            std::lock_guard<std::mutex> hold(theApp.m_windowsLock);
            for (IMainBrowserWnd* w : theApp.m_popWindows) {
                auto* pop = static_cast<CBrowserWndDlg*>(w);
                if (pop->GetHWND() != popHwnd || pop->m_browserMgr.m_active == nullptr) continue;
                page = pop->m_browserMgr.m_active->m_core->GetHWND();
                parent = ::GetParent(page);
            }
            ::GetWindowRect(popHwnd, &popRect);
        });
        return page != nullptr;
    }));
    EXPECT_EQ(popHwnd, parent);
    EXPECT_EQ(100, popRect.left);
    EXPECT_EQ(240, popRect.top);
    EXPECT_EQ(L"moved tab", Text(popHwnd));
    EXPECT_EQ(nullptr, window->m_browserMgr.FindById(moved));

    // The page retitles itself; the torn-off window keeps the tab's title.
    OnUI([&] {
        std::lock_guard<std::mutex> hold(theApp.m_windowsLock);
        for (IMainBrowserWnd* w : theApp.m_popWindows)
            if (w->GetHWND() == popHwnd) w->ExecuteJS(L"document.title = 'retitled';", false);
    });
    ASSERT_TRUE(WaitFor([&] {
        std::wstring title;
        OnUI([&] {
            std::lock_guard<std::mutex> hold(theApp.m_windowsLock);
            for (IMainBrowserWnd* w : theApp.m_popWindows) {
                auto* pop = static_cast<CBrowserWndDlg*>(w);
                if (pop->GetHWND() == popHwnd && pop->m_browserMgr.m_active != nullptr)
                    title = pop->m_browserMgr.m_active->m_title.GetString();
            }
        });
        return title == L"retitled";
    }));
    EXPECT_EQ(L"moved tab", Text(popHwnd));

    // Closing it never asks; its browser closes and the window goes.
    ::PostMessageW(popHwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindow(popHwnd); }));
    EXPECT_TRUE(::IsWindow(hwnd));
}

TEST_F(BrowserWndEngineTest, CookieButtonClearsEveryCookieAndReloadsTheActivePage) {
    ASSERT_TRUE(kel_test::ScriptAnswer("/bw/setcookie.html", 200,
                                       {"Content-Type: text/html", "Set-Cookie: bwcookie=1; Path=/; Max-Age=3600"},
                                       "<html><head><title>BW cookie</title></head><body>cookie</body></html>"));
    CBrowserWndDlg* window = NewWindow(VIEW_KIND_LOGIN);
    HWND hwnd = window->GetHWND();
    int64_t setter = OpenTab(window, "/bw/setcookie.html");
    ASSERT_TRUE(WaitFor([&] { return PageTitle(window, setter) == L"BW cookie"; }));
    ASSERT_TRUE(WaitFor([] {
        std::vector<std::string> names = CookieNames();
        return std::find(names.begin(), names.end(), "bwcookie") != names.end();
    }));
    int64_t active = OpenTab(window, "/site/browser_wnd/game.html?cookies=1");
    ASSERT_TRUE(WaitFor([&] { return PageTitle(window, active) == L"BW game"; }));
    OnUI([&] { window->ExecuteJS(L"document.title = 'before reload';", false); });
    ASSERT_TRUE(WaitFor([&] { return PageTitle(window, active) == L"before reload"; }));

    ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    POINT button = ControlCenter(window, L"btnPavis5");
    ASSERT_GE(button.x, 0);
    Post(hwnd, WM_MOUSEMOVE, 0, button);
    Post(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, button);
    Post(hwnd, WM_LBUTTONUP, 0, button);

    // The active page loads again (its own title comes back); every cookie is gone.
    EXPECT_TRUE(WaitFor([&] { return PageTitle(window, active) == L"BW game"; }));
    EXPECT_TRUE(WaitFor([] { return CookieNames().empty(); }));
}

}  // namespace
