// The browser window as a real DirectUI window of this process, with the demo skin: geometry, placement,
// titles, the close sequence and the close question, the skin's buttons, tabs, tab dragging and tear-off, and
// the window registry. Browsers here are the client's real objects; no engine runs, so they never get a page.
#include <gtest/gtest.h>

#include <windows.h>

#include <process.h>

#include <atomic>
#include <string>
#include <thread>

#include "browser_wnd_dlg.h"
#include "dui_test_window.h"
#include "tav_app.h"
#include "test_env.h"
#include "web_browser.h"
#include "window_registry.h"

static bool operator==(const RECT& a, const RECT& b) { return ::EqualRect(&a, &b) != FALSE; }
static void PrintTo(const RECT& r, std::ostream* out) {
    *out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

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

const WindowConfig kDefaultConfig = g_windowConfig;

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
        g_windowConfig = kDefaultConfig;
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

TEST_F(BrowserWndTest, BrowserRectLeavesTheConfiguredFrameUnlessMaximisedOrFullScreen) {
    CBrowserWndDlg* window = NewWindow();
    EXPECT_STREQ(L"TAV", Text(window->GetHWND()).c_str());
    Resize(window, 1000, 700);
    RECT rect;
    window->GetBrowserRect(&rect);
    EXPECT_EQ((RECT{2, 20, 998, 698}), rect);

    ::ShowWindow(window->GetHWND(), SW_MAXIMIZE);
    dui_test::Pump();
    RECT client;
    ::GetClientRect(window->GetHWND(), &client);
    window->GetBrowserRect(&rect);
    EXPECT_EQ((RECT{0, 20, client.right, client.bottom - 2}), rect);

    // Full screen: a maximised window gets a new layout over its whole client area; true twice changes nothing.
    window->SetFullscreen(true);
    window->SetFullscreen(true);
    dui_test::Pump();
    window->GetBrowserRect(&rect);
    EXPECT_EQ(client, rect);
    EXPECT_TRUE(::IsZoomed(window->GetHWND()));
    // Leaving full screen restores the window, even one that was maximised before.
    window->SetFullscreen(false);
    dui_test::Pump();
    EXPECT_FALSE(::IsZoomed(window->GetHWND()));
    EXPECT_EQ(0, window->m_fullscreen);
    window->SetFullscreen(false);
    EXPECT_EQ(0, window->m_fullscreen);

    // A normal window that goes full screen is maximised.
    window->SetFullscreen(true);
    dui_test::Pump();
    EXPECT_TRUE(::IsZoomed(window->GetHWND()));
}

TEST_F(BrowserWndTest, MinimumTrackSizeComesFromTheConfiguration) {
    struct Case {
        bool pop;
        int minCx, minCy, popCx, popCy;
        int wantCx, wantCy;
    } cases[] = {
        {false, 800, 600, 500, 400, 927, 600},    // never narrower than 927
        {false, 1100, 650, 500, 400, 1100, 650},  // a larger configured minimum
        {true, 1100, 650, 500, 400, 500, 400},    // pop windows take their own minimum exactly
    };
    for (const Case& c : cases) {
        g_windowConfig.WindowSize.MinSize = {c.minCx, c.minCy};
        g_windowConfig.WindowSize.PopMinSize = {c.popCx, c.popCy};
        CBrowserWndDlg* window = NewWindow(c.pop);
        MINMAXINFO info = {};
        ::SendMessageW(window->GetHWND(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        EXPECT_EQ(c.wantCx, info.ptMinTrackSize.x) << c.pop << " " << c.minCx;
        EXPECT_EQ(c.wantCy, info.ptMinTrackSize.y) << c.pop << " " << c.minCx;
        ::DestroyWindow(window->GetHWND());
    }
}

TEST_F(BrowserWndTest, FirstBrowserPlacesTheWindowFromItsPopupRectOrCascades) {
    g_lastWindowPos = {0, 0};
    int width = static_cast<int>(static_cast<float>(::GetSystemMetrics(SM_CXFULLSCREEN)) * 0.88f);
    int height = static_cast<int>(static_cast<float>(::GetSystemMetrics(SM_CYFULLSCREEN)) * 0.86f);
    int centredX = std::abs(::GetSystemMetrics(SM_CXFULLSCREEN) - 1000) / 2;
    struct Case {
        CWebBrowser::PopupRect requested;
        RECT want;
    } cases[] = {
        // The very first window of the process: the last position (0, 0) plus the caption height.
        {{-1, -1, -1, -1}, {20, 20, 20 + width, 20 + height}},
        // The next one cascades from where the first was placed.
        {{-1, -1, -1, -1}, {40, 40, 40 + width, 40 + height}},
        {{300, 200, 1000, 700}, {300, 200, 1300, 900}},
        // A requested x of 0 centres a normal window.
        {{0, 100, 1000, 700}, {centredX, 100, centredX + 1000, 800}},
    };
    for (const Case& c : cases) {
        auto* window = static_cast<CBrowserWndDlg*>(theApp.CreateBrowserWindow(false));
        auto* browser = new CWebBrowser();
        browser->Init(nullptr, nullptr);
        browser->m_popupRect = c.requested;
        window->AttachBrowser(browser);
        dui_test::Pump();
        ASSERT_NE(nullptr, window->GetHWND());
        EXPECT_TRUE(::IsWindowVisible(window->GetHWND()));
        EXPECT_EQ(browser, window->m_browserMgr.m_active);
        EXPECT_EQ(static_cast<IWebbrowserView*>(window), browser->m_view);
        RECT rect;
        ::GetWindowRect(window->GetHWND(), &rect);
        EXPECT_EQ(c.want, rect) << c.requested.x << "," << c.requested.y;
        EXPECT_EQ(rect.left, g_lastWindowPos.x);
        EXPECT_EQ(rect.top, g_lastWindowPos.y);
    }

    // Moves of a window not yet placed are not recorded; a pop window keeps 0 as a coordinate; a minimised
    // window's moves are not recorded.
    CBrowserWndDlg* pop = NewWindow(true);
    LastWindowPos before = g_lastWindowPos;
    ::SendMessageW(pop->GetHWND(), WM_MOVE, 0, MAKELPARAM(77, 88));
    EXPECT_EQ(before.x, g_lastWindowPos.x);
    EXPECT_EQ(before.y, g_lastWindowPos.y);
    pop->PlaceWindow(0, 0, 900, 650);
    dui_test::Pump();
    RECT rect;
    ::GetWindowRect(pop->GetHWND(), &rect);
    EXPECT_EQ((RECT{0, 0, 900, 650}), rect);
    ::ShowWindow(pop->GetHWND(), SW_MINIMIZE);
    dui_test::Pump();
    before = g_lastWindowPos;
    ::SendMessageW(pop->GetHWND(), WM_MOVE, 0, MAKELPARAM(123, 456));
    EXPECT_EQ(before.x, g_lastWindowPos.x);
    EXPECT_EQ(before.y, g_lastWindowPos.y);
}

TEST_F(BrowserWndTest, TitlesFollowPagesUntilFixedAndTabSelectionRetitlesTheWindow) {
    CBrowserWndDlg* window = NewWindow();
    window->SetTitle(1, L"Game page");
    EXPECT_EQ(L"Game page", Text(window->GetHWND()));
    EXPECT_EQ(L"Game page", std::wstring(FindIn(window, L"windowcaption")->GetText().GetData()));
    window->SetTitle(1, nullptr);
    EXPECT_EQ(L"Game page", Text(window->GetHWND()));

    std::vector<int64_t> ids = OpenTabs(window, 3);
    window->m_tabBar.SetTabTitle(ids[0], L"first");
    window->m_tabBar.SetTabTitle(ids[1], L"second");
    ClickControl(window, Tab(window, ids[1]));
    EXPECT_EQ(ids[1], window->m_tabBar.m_currentId);
    EXPECT_EQ(ids[2], window->m_tabBar.m_previousId);
    EXPECT_EQ(L"second", Text(window->GetHWND()));
    EXPECT_EQ(ids[1], window->m_browserMgr.m_active->m_id);
    ClickControl(window, Tab(window, ids[0]));
    EXPECT_EQ(ids[1], window->m_tabBar.m_previousId);
    EXPECT_EQ(L"first", Text(window->GetHWND()));

    window->m_fixedTitle = 1;
    window->SetTitle(1, L"changed");
    EXPECT_EQ(L"first", Text(window->GetHWND()));
}

TEST_F(BrowserWndTest, ClosingAskRulesFollowTheViewKind) {
    struct Case {
        int kind;
        int answer;
        int wantAsked;
        bool wantVisible;
    } cases[] = {
        {VIEW_KIND_LOGIN, IDYES, 0, false},
        {VIEW_KIND_GAME_CHILD, IDYES, 0, false},
        {VIEW_KIND_GAME, IDNO, 1, true},
        {VIEW_KIND_GAME, IDYES, 1, false},
    };
    for (const Case& c : cases) {
        CBrowserWndDlg* window = NewWindow(false, c.kind);
        OpenTabs(window, 2);
        HWND hwnd = window->GetHWND();
        {
            QuestionAnswerer answerer(hwnd, c.answer);
            ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
            dui_test::Pump();
            EXPECT_EQ(c.wantAsked, answerer.asked()) << c.kind;
            if (c.wantAsked) {
                EXPECT_EQ(L"\u63d0\u793a", answerer.caption);
                EXPECT_EQ(L"\u6e38\u620f\u8fd0\u884c\u4e2d\uff0c\u786e\u8ba4\u5173\u95ed\uff1f", answerer.text);
            }
        }
        ASSERT_TRUE(::IsWindow(hwnd));
        EXPECT_EQ(c.wantVisible, ::IsWindowVisible(hwnd) != FALSE) << c.kind;
        if (c.wantVisible) {
            // Refused: every browser and tab stays, and the window can be asked again.
            EXPECT_EQ(2u, window->m_browserMgr.m_browsersByUrl.size());
            EXPECT_EQ(2u, window->m_tabBar.m_tabs.size());
            EXPECT_EQ(0, window->m_closing);
            ::DestroyWindow(hwnd);
            dui_test::Pump();
            continue;
        }
        // Agreed: the browsers left, their tabs with them; the engine's close request for them (a second
        // WM_CLOSE) never asks and destroys the window, which shows the launcher as no game window is left.
        EXPECT_EQ(0u, window->m_browserMgr.m_browsersByUrl.size());
        EXPECT_EQ(0u, window->m_tabBar.m_tabs.size());
        EXPECT_EQ(1, window->m_closing);
        int shown = launcher.shown;
        QuestionAnswerer answerer(hwnd, IDNO);
        ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
        dui_test::Pump();
        EXPECT_EQ(0, answerer.asked());
        EXPECT_FALSE(::IsWindow(hwnd));
        EXPECT_EQ(shown + 1, launcher.shown);
    }
}

TEST_F(BrowserWndTest, CloseRequestDuringTheCloseQuestionWaitsForTheAnswer) {
    // The last tab of a game window is closed: its browser leaves and the window asks. Meanwhile the engine's
    // close request for that browser arrives (inside the question's modal loop).
    for (int answer : {IDYES, IDNO}) {
        CBrowserWndDlg* window = NewWindow(false, VIEW_KIND_GAME);
        std::vector<int64_t> ids = OpenTabs(window, 1);
        HWND hwnd = window->GetHWND();
        {
            QuestionAnswerer answerer(hwnd, answer, [hwnd] { ::SendMessageW(hwnd, WM_CLOSE, 0, 0); });
            ClickControl(window, CloseButtonOf(Tab(window, ids[0])));
            dui_test::Pump(50);
            EXPECT_EQ(1, answerer.asked());
        }
        if (answer == IDYES) {
            EXPECT_FALSE(::IsWindow(hwnd));
            continue;
        }
        // No: the empty window stays on the screen; the next close request destroys it without a question.
        ASSERT_TRUE(::IsWindow(hwnd));
        EXPECT_TRUE(::IsWindowVisible(hwnd));
        EXPECT_EQ(0u, window->m_tabBar.m_tabs.size());
        QuestionAnswerer answerer(hwnd, IDNO);
        ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
        dui_test::Pump();
        EXPECT_EQ(0, answerer.asked());
        EXPECT_FALSE(::IsWindow(hwnd));
    }
}

TEST_F(BrowserWndTest, TabCloseButtonClosesTabsWithoutATabState) {
    CBrowserWndDlg* window = NewWindow();
    std::vector<int64_t> ids = OpenTabs(window, 3);
    int64_t kept = window->OpenTab(L"http://127.0.0.1:1/kept.html", nullptr, nullptr, 1, 1);
    dui_test::Layout(window->GetHWND());
    ASSERT_EQ(1, window->m_browserMgr.GetTabState(kept));

    ClickControl(window, CloseButtonOf(Tab(window, kept)));
    EXPECT_NE(nullptr, Tab(window, kept));
    EXPECT_NE(nullptr, window->m_browserMgr.FindById(kept));

    ClickControl(window, Tab(window, ids[2]));
    ClickControl(window, CloseButtonOf(Tab(window, ids[1])));
    EXPECT_EQ(nullptr, Tab(window, ids[1]));
    EXPECT_EQ(nullptr, window->m_browserMgr.FindById(ids[1]));
    EXPECT_EQ(3u, window->m_tabBar.m_tabs.size());
    EXPECT_TRUE(Tab(window, ids[2])->IsSelected());
    EXPECT_TRUE(::IsWindowVisible(window->GetHWND()));
    EXPECT_EQ(1, window->m_closing);
}

TEST_F(BrowserWndTest, DraggingATabOutTearsItOffIntoAPopWindow) {
    CBrowserWndDlg* window = NewWindow(false, VIEW_KIND_GAME);
    Resize(window, 1000, 600);
    HWND hwnd = window->GetHWND();
    std::vector<int64_t> ids = OpenTabs(window, 1);
    int64_t id = ids[0];
    POINT start = dui_test::Center(Tab(window, id));

    // One tab: no drag image, and the drop does nothing.
    dui_test::Press(hwnd, start);
    dui_test::MoveHeld(hwnd, POINT{start.x + 60, start.y + 80});
    EXPECT_EQ(0, window->m_dragImage.GetImageCount());
    dui_test::Release(hwnd, POINT{-70, 300});
    EXPECT_EQ(1u, Windows().size());

    ids = OpenTabs(window, 3);  // the first address again, and two more
    window->m_tabBar.SetTabTitle(ids[1], L"torn");
    start = dui_test::Center(Tab(window, ids[1]));
    // Dropped inside the window: the image goes, nothing else changes.
    dui_test::Press(hwnd, start);
    dui_test::MoveHeld(hwnd, POINT{start.x + 60, start.y + 80});
    ASSERT_EQ(1, window->m_dragImage.GetImageCount());
    int imageWidth = 0, imageHeight = 0;
    ImageList_GetIconSize(window->m_dragImage, &imageWidth, &imageHeight);
    EXPECT_EQ(500, imageWidth);
    EXPECT_EQ(300, imageHeight);
    dui_test::MoveHeld(hwnd, POINT{start.x + 90, start.y + 100});
    EXPECT_EQ(1, window->m_dragImage.GetImageCount());
    dui_test::Release(hwnd, POINT{start.x + 90, start.y + 100});
    EXPECT_EQ(nullptr, window->m_dragImage.GetSafeHandle());
    EXPECT_EQ(3u, window->m_tabBar.m_tabs.size());
    EXPECT_EQ(1u, Windows().size());

    // Dropped where the screen x is -30 (the window's left edge is at 40): the tab's browser moves into a new
    // pop window at x 30.
    CWebBrowser* browser = window->m_browserMgr.FindById(ids[1]);
    window->m_browserMgr.m_tabStates.insert({ids[1], 2});
    start = dui_test::Center(Tab(window, ids[1]));
    dui_test::Press(hwnd, start);
    dui_test::MoveHeld(hwnd, POINT{start.x + 60, start.y + 80});
    dui_test::Release(hwnd, POINT{-70, 300});
    dui_test::Pump(50);

    EXPECT_EQ(nullptr, window->m_dragImage.GetSafeHandle());
    EXPECT_EQ(2u, window->m_tabBar.m_tabs.size());
    EXPECT_EQ(nullptr, window->m_browserMgr.FindById(ids[1]));
    std::vector<HWND> windows = Windows();
    ASSERT_EQ(2u, windows.size());
    HWND popHwnd = windows[0] == hwnd ? windows[1] : windows[0];
    auto* pop = static_cast<CBrowserWndDlg*>(static_cast<IMainBrowserWnd*>(browser->m_view));
    ASSERT_EQ(popHwnd, pop->GetHWND());
    EXPECT_TRUE(Registered(pop, true));
    EXPECT_EQ(1, pop->m_isPop);
    EXPECT_EQ(VIEW_KIND_LOGIN, pop->m_viewKind);
    EXPECT_EQ(browser, pop->m_browserMgr.m_active);
    EXPECT_EQ(2, pop->m_browserMgr.GetTabState(ids[1]));
    EXPECT_TRUE(::IsWindowVisible(popHwnd));
    RECT rect;
    ::GetWindowRect(popHwnd, &rect);
    EXPECT_EQ(30, rect.left);
    EXPECT_EQ(340, rect.top);
    EXPECT_EQ(L"torn", Text(popHwnd));
    pop->SetTitle(0, L"page title");
    EXPECT_EQ(L"torn", Text(popHwnd));

    // Closing the torn-off window never asks.
    QuestionAnswerer answerer(popHwnd, IDNO);
    ::SendMessageW(popHwnd, WM_CLOSE, 0, 0);
    ::SendMessageW(popHwnd, WM_CLOSE, 0, 0);
    dui_test::Pump();
    EXPECT_EQ(0, answerer.asked());
    EXPECT_FALSE(::IsWindow(popHwnd));
}

TEST_F(BrowserWndTest, HideButtonHidesAndShowsTheBalloonOnlyOnce) {
    CBrowserWndDlg* first = NewWindow();
    CBrowserWndDlg* second = NewWindow();
    Resize(first, 1000, 600);
    Resize(second, 1000, 600);
    EXPECT_EQ(L"F9\u5feb\u901f\u9690\u85cf", std::wstring(FindIn(first, L"hidebtn")->GetToolTip().GetData()));
    EXPECT_EQ(0, g_balloonShown);
    ClickControl(first, FindIn(first, L"hidebtn"));
    EXPECT_FALSE(::IsWindowVisible(first->GetHWND()));
    EXPECT_EQ(1, g_balloonShown);
    ClickControl(second, FindIn(second, L"hidebtn"));
    EXPECT_FALSE(::IsWindowVisible(second->GetHWND()));
    EXPECT_EQ(1, g_balloonShown);
}

TEST_F(BrowserWndTest, LinkButtonOpensItsUserDataThroughTheShell) {
    kel_test::ScratchDir dir;
    std::wstring marker = dir.file(L"opened.txt");
    std::wstring script = dir.file(L"open.cmd");
    std::string body = "@echo opened> \"" + std::string(marker.begin(), marker.end()) + "\"\r\n";
    ASSERT_TRUE(kel_test::WriteFileBytes(script, body));
    CBrowserWndDlg* window = NewWindow();
    Resize(window, 1000, 600);
    CControlUI* button = FindIn(window, L"btnPavis3");
    button->SetUserData(script.c_str());
    ClickControl(window, button);
    DWORD start = ::GetTickCount();
    while (::GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES && ::GetTickCount() - start < 20000)
        ::Sleep(50);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(marker.c_str()));
}

TEST_F(BrowserWndTest, RegistryKeepsWindowsInTheirSetsAndShowsTheLauncherWhenNoGameWindowIsLeft) {
    g_windowConfig.Browser.PopSize.top = 33;
    CBrowserWndDlg* normal = NewWindow(false);
    CBrowserWndDlg* pop = NewWindow(true);
    CBrowserWndDlg* pop2 = NewWindow(true);
    EXPECT_EQ(20, normal->m_captionHeight);
    EXPECT_EQ(33, pop->m_captionHeight);
    EXPECT_TRUE(Registered(normal, false));
    EXPECT_TRUE(Registered(pop, true));

    // A pop window goes while a normal one remains: the launcher stays hidden.
    ::DestroyWindow(pop->GetHWND());
    dui_test::Pump();
    EXPECT_EQ(0, launcher.shown);
    EXPECT_FALSE(Registered(pop, true));
    // The last normal window goes: the launcher comes back.
    HWND normalHwnd = normal->GetHWND();
    theApp.UnregisterBrowserWindow(normal);
    theApp.UnregisterBrowserWindow(normal);  // twice changes nothing
    EXPECT_TRUE(Registered(pop2, true));
    ::DestroyWindow(normalHwnd);
    dui_test::Pump();
    EXPECT_EQ(1, launcher.shown);
    // A pop window goes with no normal window: the launcher is shown again.
    ::DestroyWindow(pop2->GetHWND());
    dui_test::Pump();
    EXPECT_EQ(2, launcher.shown);
}

TEST_F(BrowserWndTest, ShowOfTheViewRestoresMinimisedWindowsAndAnyOtherValueHides) {
    CBrowserWndDlg* window = NewWindow();
    ::ShowWindow(window->GetHWND(), SW_MINIMIZE);
    dui_test::Pump();
    window->Show(SW_SHOW);
    dui_test::Pump(50);
    EXPECT_FALSE(::IsIconic(window->GetHWND()));
    EXPECT_TRUE(::IsWindowVisible(window->GetHWND()));
    for (int value : {SW_HIDE, SW_SHOWNORMAL, SW_MAXIMIZE}) {
        window->Show(SW_SHOW);
        window->Show(value);
        EXPECT_FALSE(::IsWindowVisible(window->GetHWND())) << value;
    }
}

// The F9 key, pressed for real: the F9 thread sees the key's physical state.
class QuickHideTest : public BrowserWndTest {
protected:
    void SetUp() override {
        BrowserWndTest::SetUp();
        static bool started = false;
        if (!started) {
            started = true;
            uintptr_t thread = _beginthreadex(nullptr, 0, &CTAVApp::QuickHideThreadProc, nullptr, 0, nullptr);
            ASSERT_NE(0u, thread);
            ::CloseHandle(reinterpret_cast<HANDLE>(thread));
        }
    }
    static void Key(bool down) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = VK_F9;
        input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
        ASSERT_EQ(1u, ::SendInput(1, &input, sizeof(input)));
    }
    // Runs this thread's messages (the windows' thread, which the F9 thread waits for) until done().
    static bool PumpUntil(const std::function<bool()>& done) {
        DWORD start = ::GetTickCount();
        while (!done()) {
            if (::GetTickCount() - start > 10000) return false;
            dui_test::Pump(5);
        }
        return true;
    }
    // A press and its release, each seen by the F9 thread.
    void Press(int expectHidden) {
        // Focus changes still pending would make Wine read the X server's keyboard state over the injected key.
        dui_test::Pump(100);
        Key(true);
        EXPECT_TRUE(PumpUntil([&] { return theApp.m_allWindowsHidden == expectHidden; }));
        Key(false);
        EXPECT_TRUE(PumpUntil([] { return g_quickHideLatch == 0; }));
    }
    static bool Visible(CBrowserWndDlg* window) { return ::IsWindowVisible(window->GetHWND()) != FALSE; }
};

TEST_F(QuickHideTest, F9TogglesTheLauncherAndEveryGameWindow) {
    // No game window: F9 hides the launcher, and held down it toggles once only.
    // (Held with windows, Wine would drop the injected key's down state when the hidden window loses the focus:
    // it then reads the keyboard state of the X server, where F9 is not down.)
    Key(true);
    EXPECT_TRUE(PumpUntil([] { return theApp.m_allWindowsHidden == 1; }));
    dui_test::Pump(100);
    EXPECT_EQ(1, g_quickHideLatch);
    EXPECT_EQ(1, theApp.m_allWindowsHidden);
    EXPECT_EQ(1, launcher.hidden);
    Key(false);
    EXPECT_TRUE(PumpUntil([] { return g_quickHideLatch == 0; }));
    Press(0);
    EXPECT_EQ(1, launcher.shown);

    // Two normal windows, one hidden by its own hide button, and a pop window: all hidden with the launcher.
    CBrowserWndDlg* normal1 = NewWindow(false);
    CBrowserWndDlg* normal2 = NewWindow(false);
    CBrowserWndDlg* pop = NewWindow(true);
    normal2->Show(SW_HIDE);
    Press(1);
    EXPECT_TRUE(PumpUntil([&] { return !Visible(normal1) && !Visible(normal2) && !Visible(pop); }));
    EXPECT_EQ(2, launcher.hidden);

    // Shown again, the self-hidden one too; the launcher stays hidden while game windows exist.
    Press(0);
    EXPECT_TRUE(PumpUntil([&] { return Visible(normal1) && Visible(normal2) && Visible(pop); }));
    EXPECT_EQ(1, launcher.shown);

    // Hidden, then the tray shows the normal windows: the state stays hidden, so the next press shows (the pop
    // window comes back) and only the one after hides.
    Press(1);
    theApp.ShowNormalWindows();
    dui_test::Pump();
    EXPECT_TRUE(Visible(normal1) && Visible(normal2));
    EXPECT_FALSE(Visible(pop));
    Press(0);
    EXPECT_TRUE(PumpUntil([&] { return Visible(pop); }));
    EXPECT_TRUE(Visible(normal1) && Visible(normal2));
    Press(1);
    EXPECT_TRUE(PumpUntil([&] { return !Visible(normal1) && !Visible(normal2) && !Visible(pop); }));
}

}  // namespace
