// The browser window as a real DirectUI window of this process, with the demo skin: geometry, placement,
// titles, the close sequence and the close question, the skin's buttons, tabs, tab dragging and tear-off, and
// the window registry. Browsers here are the client's real objects; no engine runs, so they never get a page.
#include "browser_wnd_fixture.h"

using namespace browser_wnd_test;

namespace {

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

// A window whose creation fails, as when the system is out of window resources.
class UncreatableWindow : public CBrowserWndDlg {
public:
    int Create(CWnd*) override { return 0; }
};

TEST_F(BrowserWndTest, WindowThatCannotBeMadeLeavesTheRegistryAndLetsItsBrowserGo) {
    auto* window = new UncreatableWindow();
    IMainBrowserWnd* view = window;
    {
        std::lock_guard<std::mutex> hold(theApp.m_windowsLock);
        theApp.m_normalWindows.insert(view);
    }
    auto* browser = new CWebBrowser();
    browser->Init(nullptr, nullptr);
    window->AttachBrowser(browser);
    EXPECT_EQ(nullptr, window->GetHWND());
    {
        std::lock_guard<std::mutex> hold(theApp.m_windowsLock);
        EXPECT_EQ(0u, theApp.m_normalWindows.count(view)) << "F9 and the tray would walk a window that is not";
        theApp.m_normalWindows.erase(view);
    }
    EXPECT_EQ(0, window->m_browserMgr.CountAll());
    EXPECT_EQ(nullptr, window->m_pendingBrowser);
    EXPECT_EQ(1, browser->m_closing) << "asked to close";
    // No engine runs here, so the close is reported by hand; it deletes the browser and releases the window.
    window->OnBrowserClosed(browser);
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

}  // namespace
