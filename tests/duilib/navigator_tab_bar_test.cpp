/*
 * Tests for `NavigatorTabBar`, the strip of tab options, close buttons and icons in the browser
 * window's tab container. A few tests use a bare bar or only the static parser. The others open a
 * `TabWindow`: its `InitWindow` attaches the bar to the skin's `navigatorTabs` container, and its
 * `Notify` keeps the bar's current and previous ids in step with tab selection and removes a tab
 * when its close button is clicked. Tests call `OpenTab`, `RemoveTab` and `SetTabIcon` directly or
 * post clicks, then check the strip, the bar's fields and the notification log. One test draws
 * three tabs and samples pixels from the window surface.
 */
#include "browser_window/navigator_tab_bar.h"

#include <gtest/gtest.h>

#include <gdiplus.h>

#include <string>

#include "dui_test_window.h"
#include "test_env.h"

using dui_test::Center;
using dui_test::TestWindow;

namespace {

// The browser window's skin with a tab bar on its tab container, and the window's handling of tab selection
// and of a tab's close button.
class TabWindow : public TestWindow {
public:
    TabWindow() : TestWindow(L"\\plexnav_pop.xml") {}

    // Runs during `Open`, once the skin is built, so the bar has its container before any test
    // calls `OpenTab`.
    void InitWindow() override {
        TestWindow::InitWindow();
        bar.SetContainer(static_cast<CContainerUI*>(Find(L"navigatorTabs")));
    }

    void Notify(TNotifyUI& msg) override {
        CControlUI* sender = msg.pSender;
        // Null for senders that are not options.
        auto* option = static_cast<COptionUI*>(sender->GetInterface(DUI_CTR_OPTION));
        if (msg.sType == L"selectchanged" && option != nullptr &&
            wcscmp(option->GetGroup(), L"navigatorTab") == 0) {
            __int64 id = NavigatorTabBar::ParseTabId(sender->GetName());
            // Both ids change under the bar's lock. Selecting tab_20 while 30 is current leaves
            // previous = 30 and current = 20.
            NavigatorTabLock lock(bar);
            bar.m_previousId = bar.m_currentId;
            bar.m_currentId = id;
        }
        // A close button is a cover whose parent is its tab option.
        CControlUI* parent = sender->GetParent();
        auto* tab =
            parent != nullptr ? static_cast<COptionUI*>(parent->GetInterface(DUI_CTR_OPTION)) : nullptr;
        if (msg.sType == L"click" && sender->GetName() == L"navigatorTabCloseBtn" && tab != nullptr &&
            wcscmp(tab->GetGroup(), L"navigatorTab") == 0) {
            bar.RemoveTab(tab);
        }
        // Logged after `RemoveTab`: the sender's name can still be read because a removal made
        // inside a notification defers the delete.
        TestWindow::Notify(msg);
    }

    COptionUI* Tab(__int64 id) {
        CDuiString name;
        // `%I64d` keeps every digit of 64-bit ids, e.g. "tab_1099511627781".
        name.Format(L"tab_%I64d", id);
        return static_cast<COptionUI*>(Find(name));
    }
    CControlUI* Icon(__int64 id) {
        CDuiString name;
        name.Format(L"navigatorTabIconBtn_%I64d", id);
        return Find(name);
    }
    // Ids of the selected tab buttons, in strip order.
    std::wstring Selected() {
        std::wstring s;
        auto* strip = static_cast<CContainerUI*>(Find(L"navigatorTabs"));
        for (int i = 0; i < strip->GetCount(); ++i) {
            auto* option = static_cast<COptionUI*>(strip->GetItemAt(i)->GetInterface(DUI_CTR_OPTION));
            // Names are joined without separators; the group keeps at most one selected, so a
            // single name or an empty string is expected.
            if (option != nullptr && option->IsSelected()) s += option->GetName().GetData();
        }
        return s;
    }
    // Counts the skin's own filler control as well as the tabs.
    int StripCount() { return static_cast<CContainerUI*>(Find(L"navigatorTabs"))->GetCount(); }

    NavigatorTabBar bar;
};

class TabBarTest : public testing::Test {
protected:
    void SetUp() override {
        CPaintManagerUI::SetResourcePath(dui_test::SkinDir().c_str());
        ASSERT_TRUE(window.Open(1000, 300));
    }
    void TearDown() override { window.Destroy(); }

    TabWindow window;
};

// Without a container every call is expected to change nothing.
TEST(NavigatorTabBar, WithoutContainerNothingHappens) {
    NavigatorTabBar bar;
    bar.OpenTab(1, L"One");
    bar.SetTabIcon(1, L"icon.png");
    bar.RemoveTabById(1);
    bar.RemoveTab(nullptr);
    EXPECT_TRUE(bar.m_tabs.empty());
    EXPECT_TRUE(bar.m_icons.empty());
    EXPECT_EQ(0, bar.m_currentId);
    EXPECT_TRUE(bar.GetTabTitle(1).IsEmpty());
}

// Per the cases: after the first four characters come optional spaces and a sign, then digits up
// to the first non-digit, so "12x3" gives 12; no digits, or a name shorter than four characters,
// gives 0.
TEST(NavigatorTabBar, ParseTabIdReadsTheNumberAfterFourCharacters) {
    struct Case {
        const wchar_t* name;
        __int64 id;
    } cases[] = {
        {L"tab_123", 123},
        {L"tab_abc", 0},
        {L"xyz_42", 42},  // the prefix is not compared
        {L"tab_-7", -7},
        {L"tab_+5", 5},
        {L"tab_  12x3", 12},
        {L"tab_1099511627776", 1099511627776LL},
        {L"tab_9223372036854775807", 9223372036854775807LL},
        {L"tab_", 0},
        {L"tab", 0},  // shorter than the skipped prefix
        {L"t", 0},
        {L"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.id, NavigatorTabBar::ParseTabId(c.name)) << c.name;
}

TEST_F(TabBarTest, OpeningAnIdTwiceKeepsOneButtonAndSelectsIt) {
    window.bar.OpenTab(1, L"One");
    window.bar.OpenTab(2, L"Two");
    EXPECT_EQ(L"tab_2", window.Selected());
    EXPECT_EQ(2, window.bar.m_currentId);

    // Reopening an existing id selects it; an empty title keeps the old one, and a non-empty title
    // replaces it.
    window.bar.OpenTab(1, L"");
    EXPECT_EQ(L"tab_1", window.Selected());
    EXPECT_EQ(L"One", std::wstring(window.bar.GetTabTitle(1).GetData()));
    window.bar.OpenTab(1, L"Uno");
    EXPECT_EQ(L"Uno", std::wstring(window.Tab(1)->GetText().GetData()));
    EXPECT_EQ(1, window.bar.m_currentId);
    EXPECT_EQ(2, window.bar.m_previousId);

    // Two tabs in front of the skin's own filler, in opening order, and one button per id.
    EXPECT_EQ(2u, window.bar.m_tabs.size());
    EXPECT_EQ(3, window.StripCount());
    auto* strip = static_cast<CContainerUI*>(window.Find(L"navigatorTabs"));
    EXPECT_EQ(window.Tab(1), strip->GetItemAt(0));
    EXPECT_EQ(window.Tab(2), strip->GetItemAt(1));
    // The third item is the skin's filler, not a tab.
    EXPECT_EQ(nullptr, strip->GetItemAt(2)->GetInterface(DUI_CTR_OPTION));

    // Built as the attribute lists say: capped size, close button at the right, icon at the left, both over
    // it.
    dui_test::Layout(window.GetHWND());
    COptionUI* tab = window.Tab(1);
    const RECT& rc = tab->GetPos();
    EXPECT_EQ(180, rc.right - rc.left);
    EXPECT_EQ(33, rc.bottom - rc.top);
    ASSERT_EQ(2, tab->GetCoverCount());
    CControlUI* close = tab->GetCoverAt(0);
    EXPECT_EQ(L"navigatorTabCloseBtn", std::wstring(close->GetName().GetData()));
    EXPECT_EQ(tab, close->GetParent());
    EXPECT_EQ(tab, window.Icon(1)->GetParent());
    RECT closeRc = close->GetPos();
    // A 14x14 close button, 10 pixels from the tab's right edge and 8 from its top.
    RECT expected = {rc.right - 24, rc.top + 8, rc.right - 10, rc.top + 22};
    EXPECT_TRUE(::EqualRect(&expected, &closeRc));
}

TEST_F(TabBarTest, RemovingSelectsCurrentThenPreviousThenFirstTab) {
    for (__int64 id : {10, 20, 30}) window.bar.OpenTab(id, L"t");
    EXPECT_EQ(30, window.bar.m_currentId);
    EXPECT_EQ(20, window.bar.m_previousId);

    window.bar.RemoveTabById(30);  // the current tab: the previous one is selected
    EXPECT_EQ(L"tab_20", window.Selected());
    EXPECT_EQ(nullptr, window.Tab(30));
    EXPECT_EQ(nullptr, window.Icon(30));

    window.bar.RemoveTabById(20);  // current and previous gone: the first tab of the strip
    EXPECT_EQ(L"tab_10", window.Selected());

    window.bar.OpenTab(40, L"t");
    window.notified.clear();
    // Removing a tab that is not current leaves the selection alone and reports no selection
    // change.
    window.bar.RemoveTab(window.Tab(10));  // not the current one: the current tab stays selected
    EXPECT_EQ(L"tab_40", window.Selected());
    EXPECT_EQ(0, window.CountNotified(L"selectchanged"));

    window.bar.RemoveTabById(40);  // the only tab: nothing is selected
    EXPECT_EQ(L"", window.Selected());
    EXPECT_TRUE(window.bar.m_tabs.empty());
    // Only the skin's filler remains.
    EXPECT_EQ(1, window.StripCount());
    window.bar.RemoveTabById(40);  // an id without a tab
    EXPECT_EQ(1, window.StripCount());
}

TEST_F(TabBarTest, IconsAreRememberedPerIdAndComeBackWithTheTab) {
    // An icon for an id without a tab is not stored.
    window.bar.SetTabIcon(5, L"btn_pavis1.png");  // no tab yet: forgotten
    EXPECT_EQ(0u, window.bar.m_icons.count(5));
    window.bar.OpenTab(5, L"Five");
    EXPECT_FALSE(window.Icon(5)->IsVisible());

    window.bar.SetTabIcon(5, L"btn_pavis1.png");
    EXPECT_TRUE(window.Icon(5)->IsVisible());
    EXPECT_EQ(L"btn_pavis1.png", std::wstring(window.Icon(5)->GetBkImage()));
    window.bar.SetTabIcon(5, L"");
    EXPECT_FALSE(window.Icon(5)->IsVisible());

    window.bar.SetTabIcon(5, L"btn_pavis2.png");
    window.bar.RemoveTabById(5);
    EXPECT_EQ(nullptr, window.Icon(5));
    // The icon set just before the removal was kept by id and comes back with the new tab.
    window.bar.OpenTab(5, L"Five again");
    ASSERT_NE(nullptr, window.Icon(5));
    EXPECT_TRUE(window.Icon(5)->IsVisible());
    EXPECT_EQ(L"btn_pavis2.png", std::wstring(window.Icon(5)->GetBkImage()));
}

TEST_F(TabBarTest, IdsBeyond32BitsKeepAllTheirDigits) {
    // 2^40 + 5 = 1099511627781, beyond 32 bits; its negative gives names with a minus sign.
    const __int64 big = (1LL << 40) + 5;
    window.bar.OpenTab(big, L"Big");
    window.bar.OpenTab(-big, L"Negative");
    ASSERT_NE(nullptr, window.Find(L"tab_1099511627781"));
    ASSERT_NE(nullptr, window.Find(L"navigatorTabIconBtn_1099511627781"));
    ASSERT_NE(nullptr, window.Find(L"tab_-1099511627781"));
    EXPECT_EQ(big, NavigatorTabBar::ParseTabId(window.Tab(big)->GetName()));
    window.bar.SetTabIcon(big, L"btn_pavis3.png");
    EXPECT_TRUE(window.Icon(big)->IsVisible());
    EXPECT_FALSE(window.Icon(-big)->IsVisible());
    // Reselecting `big` moves the last opened id, `-big`, into the previous id.
    window.bar.OpenTab(big, L"");
    EXPECT_EQ(big, window.bar.m_currentId);
    EXPECT_EQ(-big, window.bar.m_previousId);
}

TEST_F(TabBarTest, TitleIsTextAndCannotAddAttributes) {
    // Quotes in a title must end up as text, not as extra attributes on the tab.
    const wchar_t* evil = L"Evil\" name=\"hacked\" visible=\"false\" group=\"other";
    window.bar.OpenTab(7, evil);
    COptionUI* tab = window.Tab(7);
    ASSERT_NE(nullptr, tab);
    EXPECT_EQ(std::wstring(evil), tab->GetText().GetData());
    // No control was renamed, and the tab stays visible, in its own group, and selected as the
    // newest tab.
    EXPECT_EQ(nullptr, window.Find(L"hacked"));
    EXPECT_TRUE(tab->IsVisible());
    EXPECT_STREQ(L"navigatorTab", tab->GetGroup());
    EXPECT_TRUE(tab->IsSelected());
}

TEST_F(TabBarTest, ClickingACloseButtonRemovesItsOwnTab) {
    for (__int64 id : {1, 2, 3}) window.bar.OpenTab(id, L"tab");
    window.bar.OpenTab(2, L"");  // current 2, previous 3
    dui_test::Layout(window.GetHWND());
    HWND hWnd = window.GetHWND();

    // The icon ignores the mouse: a click on it selects the tab beneath.
    window.bar.SetTabIcon(1, L"btn_pavis1.png");
    dui_test::Layout(hWnd);
    // Selecting tab 1 through `Notify` makes it current and leaves 2 as the previous tab.
    dui_test::Click(hWnd, Center(window.Icon(1)));
    EXPECT_EQ(L"tab_1", window.Selected());

    // The click's sender is destroyed by the removal that its own notification makes.
    dui_test::Click(hWnd, Center(window.Tab(1)->GetCoverAt(0)));
    EXPECT_EQ(1, window.CountNotified(L"click", L"navigatorTabCloseBtn"));
    EXPECT_EQ(nullptr, window.Tab(1));
    EXPECT_EQ(2u, window.bar.m_tabs.size());
    EXPECT_EQ(L"tab_2", window.Selected());  // the previous tab

    // Layout runs before each click because removals shift the remaining tabs.
    dui_test::Layout(hWnd);
    dui_test::Click(hWnd, Center(window.Tab(3)->GetCoverAt(0)));  // not the current one
    EXPECT_EQ(L"tab_2", window.Selected());
    dui_test::Layout(hWnd);
    dui_test::Click(hWnd, Center(window.Tab(2)->GetCoverAt(0)));
    EXPECT_TRUE(window.bar.m_tabs.empty());
    // Removing the last tab leaves only the filler.
    EXPECT_EQ(1, window.StripCount());
}

// Colour of a pixel as 0xRRGGBB.
COLORREF ScreenPixel(HDC screen, int x, int y) {
    COLORREF c = ::GetPixel(screen, x, y);
    // `GetPixel` gives 0x00BBGGRR; the channels are reordered so that expected values read as RGB,
    // e.g. 0x00FAF6F4 becomes 0xF4F6FA.
    return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

bool SavePng(HBITMAP bitmap, const std::wstring& path) {
    UINT count = 0, size = 0;
    // First call gets the count and the total byte size; the buffer holds the codec array together
    // with the strings it points to.
    Gdiplus::GetImageEncodersSize(&count, &size);
    // No encoders at all: nothing can be saved.
    if (size == 0) return false;
    std::vector<char> buffer(size);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    Gdiplus::GetImageEncoders(count, size, encoders);
    for (UINT i = 0; i < count; ++i) {
        if (wcscmp(encoders[i].MimeType, L"image/png") == 0) {
            Gdiplus::Bitmap image(bitmap, nullptr);
            return image.Save(path.c_str(), &encoders[i].Clsid, nullptr) == Gdiplus::Ok;
        }
    }
    // No PNG encoder was found.
    return false;
}

TEST(NavigatorTabBarScreen, ThreeTabsShowOnScreen) {
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    // GDI+ must be running before `SavePng` can use it.
    ASSERT_EQ(Gdiplus::Ok, Gdiplus::GdiplusStartup(&token, &input, nullptr));
    CPaintManagerUI::SetResourcePath(dui_test::SkinDir().c_str());
    TabWindow window;
    // Topmost, so that the drawn window lies above other windows.
    ASSERT_TRUE(window.Open(1000, 240, 20, 20, WS_EX_TOPMOST));
    window.bar.OpenTab(1, L"\u6e38\u620f\u5927\u5385");  // Chinese title
    window.bar.OpenTab(2, L"A page with a rather long title that is cut");
    window.bar.OpenTab(3, L"Third");
    window.bar.SetTabIcon(1, L"btn_pavis2.png");
    window.bar.OpenTab(2, L"");
    static_cast<CLabelUI*>(window.Find(L"windowcaption"))->SetText(L"TAV");
    dui_test::Layout(window.GetHWND());
    // A 300 ms pump gives painting time to finish before pixels are read.
    dui_test::Pump(300);

    // What the window shows, read from its own surface, so that other test windows over it don't matter.
    RECT rcClient;
    ::GetClientRect(window.GetHWND(), &rcClient);
    // A client-area device context, so pixel coordinates are the same client coordinates that
    // `GetPos` returns.
    HDC screen = ::GetDC(window.GetHWND());
    HDC mem = ::CreateCompatibleDC(screen);
    HBITMAP shot = ::CreateCompatibleBitmap(screen, rcClient.right, rcClient.bottom);
    HGDIOBJ old = ::SelectObject(mem, shot);
    ::BitBlt(mem, 0, 0, rcClient.right, rcClient.bottom, screen, 0, 0, SRCCOPY);
    ::SelectObject(mem, old);
    EXPECT_TRUE(SavePng(shot, kel_test::ExecutableDir() + L"\\three_tabs.png"));

    // Tab backgrounds as drawn: the selected tab light, the others grey; the icon only where one is set.
    auto at = [&](__int64 id, int dx, int dy) {
        const RECT& rc = window.Tab(id)->GetPos();
        return ScreenPixel(screen, rc.left + dx, rc.top + dy);
    };
    // At (60, 29) inside each tab: light for the selected tab 2 and grey for tabs 1 and 3. At (18,
    // 12) only tab 1, which has an icon, differs from the grey.
    EXPECT_EQ(0xF4F6FAu, at(2, 60, 29));
    EXPECT_EQ(0xAEB6C4u, at(1, 60, 29));
    EXPECT_EQ(0xAEB6C4u, at(3, 60, 29));
    EXPECT_NE(0xAEB6C4u, at(1, 18, 12));
    EXPECT_EQ(0xAEB6C4u, at(3, 18, 12));
    ::DeleteObject(shot);
    ::DeleteDC(mem);
    ::ReleaseDC(window.GetHWND(), screen);
    window.Destroy();
}

}  // namespace
