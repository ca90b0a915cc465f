/*
 * Tests that drive real `TestWindow` instances through posted and sent messages. They cover
 * loading the demo skin and its named controls, skins that cannot be read, clicks routed to the
 * control under the pointer, tooltips on hover, exclusive option groups, drag notifications, and
 * deleting a control from inside its own notification. They also cover hit-testing, maximising and
 * closing a borderless frame. Each test opens its window, feeds input through the `dui_test`
 * helpers (which drain the message queue before returning), checks the logged notifications or the
 * control tree, and destroys the window.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <windowsx.h>
#include <commctrl.h>

#include <string>

#include "dui_test_window.h"

using dui_test::Center;
using dui_test::TestWindow;

namespace {

class DuiWindowTest : public testing::Test {
protected:
    // The resource path is process-wide, so it is set before each test; the skin file names the
    // tests use are then looked up in the skin folder beside the test program.
    void SetUp() override { CPaintManagerUI::SetResourcePath(dui_test::SkinDir().c_str()); }
};

TEST_F(DuiWindowTest, BrowserWindowSkinLoadsWithItsNamedControls) {
    TestWindow window(L"\\plexnav_pop.xml");
    ASSERT_TRUE(window.Open(1000, 700));
    EXPECT_TRUE(window.initWindowRan);

    // Each named control must exist, answer `GetInterface` for the listed kind, and belong to this
    // window's paint manager.
    struct Expected {
        const wchar_t* name;
        const wchar_t* kind;
    } expected[] = {{L"windowcaption", DUI_CTR_LABEL},    {L"hidebtn", DUI_CTR_BUTTON},
                    {L"btnClose", DUI_CTR_BUTTON},        {L"btnPavis1", DUI_CTR_BUTTON},
                    {L"btnPavis2", DUI_CTR_BUTTON},       {L"btnPavis3", DUI_CTR_BUTTON},
                    {L"btnPavis4", DUI_CTR_BUTTON},       {L"btnPavis5", DUI_CTR_BUTTON},
                    {L"navigatorTabs", DUI_CTR_CONTAINER}};
    for (const Expected& e : expected) {
        CControlUI* control = window.Find(e.name);
        ASSERT_NE(nullptr, control) << e.name;
        EXPECT_NE(nullptr, control->GetInterface(e.kind)) << e.name;
        EXPECT_EQ(&window.Manager(), control->GetManager()) << e.name;
    }
    EXPECT_EQ(nullptr, window.Find(L"noSuchControl"));
    // The skin's user-data attribute on this button reaches the control unchanged.
    EXPECT_EQ(std::wstring(L"http://127.0.0.1:18080/site/forum.html"),
              window.Find(L"btnPavis2")->GetUserData().GetData());

    // The Window element's attributes reach the manager; the client area is the whole window.
    EXPECT_EQ(927, window.Manager().GetMinInfo().cx);
    EXPECT_EQ(600, window.Manager().GetMinInfo().cy);
    EXPECT_EQ(40, window.Manager().GetCaptionRect().bottom);
    // Sent straight to the window, so the test sees the minimum tracking size the window itself
    // reports, which it expects to equal the manager's minimum size.
    MINMAXINFO info = {};
    ::SendMessageW(window.GetHWND(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(927, info.ptMinTrackSize.x);
    EXPECT_EQ(600, info.ptMinTrackSize.y);
    RECT rcWindow, rcClient;
    ::GetWindowRect(window.GetHWND(), &rcWindow);
    ::GetClientRect(window.GetHWND(), &rcClient);
    // A client area as large as the window rectangle means the window draws no system frame,
    // despite `WS_OVERLAPPEDWINDOW`.
    EXPECT_EQ(rcWindow.right - rcWindow.left, rcClient.right);
    EXPECT_EQ(rcWindow.bottom - rcWindow.top, rcClient.bottom);

    // Laid out over the client area: the close button sits at the right end of the caption strip.
    const RECT& close = window.Find(L"btnClose")->GetPos();
    // A 24-pixel button whose left edge lies within 60 pixels of the right edge and whose bottom
    // is above the 40-pixel caption height.
    EXPECT_EQ(24, close.right - close.left);
    EXPECT_LE(close.right, rcClient.right);
    EXPECT_GT(close.left, rcClient.right - 60);
    EXPECT_LT(close.bottom, 40);
    window.Destroy();
}

TEST_F(DuiWindowTest, UnreadableSkinsGiveNoTreeAndAnEmptyWindow) {
    // The first and third entries are XML text and the second is a file name;
    // `CDialogBuilder::Create` is given both kinds the same way.
    const wchar_t* skins[] = {
        L"<Window><HorizontalLayout><Button name=\"a\"></HorizontalLayout></Window>",  // malformed
        L"\\no_such_skin.xml",                                                         // missing
        L"<Window caption=\"0,0,0,30\"><Unknown name=\"x\" /></Window>",               // no control it knows
    };
    for (const wchar_t* skin : skins) {
        CDialogBuilder builder;
        CPaintManagerUI manager;
        // The builder is checked directly first: it builds no tree and leaves an error message.
        EXPECT_EQ(nullptr, builder.Create(skin, nullptr, nullptr, &manager)) << skin;
        EXPECT_FALSE(builder.GetLastErrorMessage().IsEmpty()) << skin;

        TestWindow window(skin);
        // The window still opens without a tree, and a click on it yields no notification.
        ASSERT_TRUE(window.Open(300, 200)) << skin;
        EXPECT_TRUE(window.initWindowRan);
        EXPECT_EQ(nullptr, window.Manager().GetRoot());
        EXPECT_EQ(nullptr, window.Find(L"a"));
        dui_test::Click(window.GetHWND(), POINT{20, 20});
        EXPECT_TRUE(window.notified.empty());
        window.Destroy();
    }
}

TEST_F(DuiWindowTest, PostedClickReachesNotifyFromTheButtonUnderIt) {
    TestWindow window(L"\\plexnav_pop.xml");
    ASSERT_TRUE(window.Open(1000, 700));
    HWND hWnd = window.GetHWND();

    dui_test::Click(hWnd, Center(window.Find(L"btnPavis2")));
    // One press and release give exactly one notification: a single click from the button under
    // the point.
    ASSERT_EQ(1u, window.notified.size());
    EXPECT_EQ(L"click", window.notified[0].type);
    EXPECT_EQ(L"btnPavis2", window.notified[0].sender);

    dui_test::Click(hWnd, Center(window.Find(L"btnClose")));
    EXPECT_EQ(1, window.CountNotified(L"click", L"btnClose"));

    // Pressed on one button and released over another: no click at all. Labels don't click.
    dui_test::Press(hWnd, Center(window.Find(L"btnPavis3")));
    dui_test::MoveHeld(hWnd, Center(window.Find(L"btnPavis4")));
    dui_test::Release(hWnd, Center(window.Find(L"btnPavis4")));
    dui_test::Click(hWnd, Center(window.Find(L"windowcaption")));
    // Only the two earlier button clicks are logged; the drag from one button to another and the
    // click on the label add nothing.
    EXPECT_EQ(2u, window.notified.size());
    window.Destroy();
}

// The visible tooltip window that the window's controls use, if any.
HWND VisibleToolTip(HWND owner) {
    // Passed by address through `LPARAM`; it stays valid because `EnumThreadWindows` calls back
    // before it returns.
    struct Search {
        HWND owner;
        HWND found;
    } search = {owner, nullptr};
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND hWnd, LPARAM lParam) WINAPI -> BOOL {
            auto* s = reinterpret_cast<Search*>(lParam);
            wchar_t cls[64] = {0};
            ::GetClassNameW(hWnd, cls, 64);
            // Only a visible tooltip window owned by `owner` counts, so hidden tooltips and those
            // of other windows are skipped. Returning `FALSE` stops the enumeration at the first
            // match.
            if (_wcsicmp(cls, L"tooltips_class32") == 0 && ::GetWindow(hWnd, GW_OWNER) == s->owner &&
                ::IsWindowVisible(hWnd)) {
                s->found = hWnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

TEST_F(DuiWindowTest, HoverShowsTheToolTipOfTheControlUnderTheMouse) {
    TestWindow window(L"\\plexnav_pop.xml");
    ASSERT_TRUE(window.Open(1000, 700));
    HWND hWnd = window.GetHWND();
    window.Find(L"hidebtn")->SetToolTip(L"F9\u5feb\u901f\u9690\u85cf");
    // `WM_MOUSEHOVER` is posted directly after the move, so the test does not wait for the system
    // hover time.
    auto hover = [&](POINT pt) {
        ::PostMessageW(hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y));
        ::PostMessageW(hWnd, WM_MOUSEHOVER, 0, MAKELPARAM(pt.x, pt.y));
        dui_test::Pump();
    };
    hover(Center(window.Find(L"hidebtn")));
    HWND tip = VisibleToolTip(hWnd);
    ASSERT_NE(nullptr, tip);
    wchar_t text[64] = {0};
    TOOLINFOW info = {};
    info.cbSize = sizeof(info);
    info.hwnd = hWnd;
    // The test expects the tooltip to be registered on the window with tool id 1. The `wParam` of
    // 64 is the size, in characters, of `text`.
    info.uId = 1;
    info.lpszText = text;
    ::SendMessageW(tip, TTM_GETTEXTW, 64, reinterpret_cast<LPARAM>(&info));
    EXPECT_STREQ(L"F9\u5feb\u901f\u9690\u85cf", text);

    // After hovering a control with no tooltip, no visible tooltip window is expected.
    hover(POINT{500, 400});  // a control without a tooltip
    EXPECT_EQ(nullptr, VisibleToolTip(hWnd));
    window.Destroy();
}

TEST_F(DuiWindowTest, OptionsOfOneGroupSelectExclusively) {
    TestWindow window(
        L"<Window><HorizontalLayout>"
        L"<Option name=\"a\" width=\"60\" group=\"g\" /><Option name=\"b\" width=\"60\" group=\"g\" />"
        L"<Option name=\"c\" width=\"60\" group=\"g\" /><Option name=\"other\" width=\"60\" group=\"h\" />"
        L"<Option name=\"solo\" width=\"60\" />"
        L"</HorizontalLayout></Window>");
    ASSERT_TRUE(window.Open(400, 100));
    HWND hWnd = window.GetHWND();
    auto option = [&](const wchar_t* name) { return static_cast<COptionUI*>(window.Find(name)); };
    // Builds the selected names in a fixed order, each followed by a space, e.g. "a other " when
    // `a` and `other` are selected.
    auto selected = [&] {
        std::wstring s;
        for (const wchar_t* name : {L"a", L"b", L"c", L"other", L"solo"}) {
            if (option(name)->IsSelected()) s += std::wstring(name) + L" ";
        }
        return s;
    };

    // Selecting `other` first shows that group h is independent of group g.
    dui_test::Click(hWnd, Center(option(L"other")));
    dui_test::Click(hWnd, Center(option(L"a")));
    EXPECT_EQ(L"a other ", selected());
    dui_test::Click(hWnd, Center(option(L"c")));
    EXPECT_EQ(L"c other ", selected());
    dui_test::Click(hWnd, Center(option(L"c")));  // already selected: no change, no report
    EXPECT_EQ(L"c other ", selected());
    // Selecting by code rather than by mouse; the group still keeps a single selection.
    option(L"b")->Activate();
    EXPECT_EQ(L"b other ", selected());

    // Only the option that becomes selected reports it, once per change.
    EXPECT_EQ(1, window.CountNotified(L"selectchanged", L"a"));
    EXPECT_EQ(1, window.CountNotified(L"selectchanged", L"b"));
    EXPECT_EQ(1, window.CountNotified(L"selectchanged", L"c"));
    EXPECT_EQ(1, window.CountNotified(L"selectchanged", L"other"));
    EXPECT_EQ(4, window.CountNotified(L"selectchanged"));
    // Four mouse clicks (other, a, c and c again) plus the one from `Activate` make 5.
    EXPECT_EQ(5, window.CountNotified(L"click"));  // Activate clicks too

    // Without a group an option toggles.
    dui_test::Click(hWnd, Center(option(L"solo")));
    EXPECT_TRUE(option(L"solo")->IsSelected());
    dui_test::Click(hWnd, Center(option(L"solo")));
    EXPECT_FALSE(option(L"solo")->IsSelected());
    window.Destroy();
}

TEST_F(DuiWindowTest, DraggedOptionReportsDragStartAndDragEnd) {
    TestWindow window(
        L"<Window><HorizontalLayout><Option name=\"tab\" width=\"120\" group=\"g\" /><Control "
        L"/></HorizontalLayout>"
        L"</Window>");
    // Window 400x100 at (50, 60). The tab fills the left 120 pixels; the plain control takes the
    // rest.
    ASSERT_TRUE(window.Open(400, 100, 50, 60));
    HWND hWnd = window.GetHWND();
    POINT start = Center(window.Find(L"tab"));

    struct Case {
        POINT drop;
        WPARAM tearOff;
    } cases[] = {{{start.x + 150, start.y}, 0}, {{start.x + 30, 180}, 1}, {{-70, start.y}, 1}};
    for (const Case& c : cases) {
        window.notified.clear();
        dui_test::Press(hWnd, start);
        dui_test::MoveHeld(hWnd, POINT{start.x + 1, start.y});  // within the drag distance: no drag yet
        EXPECT_EQ(0, window.CountNotified(L"dragstart"));
        // A move of 40 pixels passes the drag distance and starts the drag.
        dui_test::MoveHeld(hWnd, POINT{start.x + 40, start.y + 5});
        dui_test::MoveHeld(hWnd, c.drop);
        dui_test::Release(hWnd, c.drop);
        // The test expects two drag-start notifications and exactly one drag end, from the tab,
        // with no click.
        ASSERT_EQ(2, window.CountNotified(L"dragstart"));
        ASSERT_EQ(1, window.CountNotified(L"dragend", L"tab"));
        EXPECT_EQ(0, window.CountNotified(L"click"));
        const dui_test::Notified& end = window.notified.back();
        EXPECT_EQ(L"dragend", end.type);
        EXPECT_EQ(c.tearOff, end.wParam);
        // Positions are window-relative, signed 16-bit words.
        EXPECT_EQ(c.drop.x, static_cast<short>(LOWORD(end.lParam)));
        EXPECT_EQ(c.drop.y, static_cast<short>(HIWORD(end.lParam)));
        // The first logged notification carries the point where the drag began, start.x + 40, not
        // the press point.
        EXPECT_EQ(start.x + 40, static_cast<short>(LOWORD(window.notified[0].lParam)));
    }

    // A press and release in place is a click that selects, not a drag.
    window.notified.clear();
    dui_test::Click(hWnd, start);
    EXPECT_EQ(0, window.CountNotified(L"dragend"));
    // The drags never selected the tab, so this click reports exactly one selection change.
    EXPECT_EQ(1, window.CountNotified(L"selectchanged", L"tab"));
    window.Destroy();
}

// A button that records its destruction.
class ProbeButton : public CButtonUI {
public:
    explicit ProbeButton(int* destroyed) : m_destroyed(destroyed) {}
    // Increments the counter the test owns, so deletions can be counted from outside the tree.
    ~ProbeButton() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

TEST_F(DuiWindowTest, RemovingAControlFromItsOwnNotificationDefersTheDelete) {
    int destroyed = 0;
    {
        TestWindow window(
            L"<Window><HorizontalLayout name=\"row\"><Probe name=\"p1\" width=\"50\" /><Probe name=\"p2\" "
            L"width=\"50\" />"
            L"<Probe name=\"p3\" width=\"50\" /></HorizontalLayout></Window>");
        // Set before `Open`, because the skin is built during `Open` and its `Probe` elements need
        // this hook.
        window.onCreateControl = [&](LPCTSTR cls) -> CControlUI* {
            return wcscmp(cls, L"Probe") == 0 ? new ProbeButton(&destroyed) : nullptr;
        };
        // Starts at -1 so that a notification which never ran cannot pass for 0.
        int destroyedDuringNotify = -1;
        window.onNotify = [&](TNotifyUI& msg) {
            if (msg.sType != L"click") return;
            auto* row = static_cast<CContainerUI*>(window.Find(L"row"));
            EXPECT_TRUE(row->Remove(msg.pSender));
            destroyedDuringNotify = destroyed;
            // Gone from the tree at once, alive until the notification has returned.
            EXPECT_EQ(nullptr, window.Find(msg.pSender->GetName()));
        };
        ASSERT_TRUE(window.Open(300, 100));
        auto* row = static_cast<CContainerUI*>(window.Find(L"row"));
        ASSERT_EQ(3, row->GetCount());

        dui_test::Click(window.GetHWND(), Center(window.Find(L"p2")));
        // Nothing was destroyed inside the notification, and the clicked button was destroyed once
        // it had returned.
        EXPECT_EQ(0, destroyedDuringNotify);
        EXPECT_EQ(1, destroyed);
        EXPECT_EQ(2, row->GetCount());
        EXPECT_EQ(L"p3", std::wstring(row->GetItemAt(1)->GetName().GetData()));

        // Outside any event the removal destroys at once; an unknown control is refused.
        EXPECT_TRUE(row->Remove(row->GetItemAt(0)));
        EXPECT_EQ(2, destroyed);
        EXPECT_FALSE(row->Remove(nullptr));
        CControlUI outside;
        // Index 5 is past the row's two items, so the stack-allocated control is refused and never
        // owned by the row.
        EXPECT_FALSE(row->AddAt(&outside, 5));
        window.Destroy();
        // Destroying the window handle does not delete the remaining probe; it is counted only
        // when the `TestWindow` object leaves this block.
        EXPECT_EQ(2, destroyed);
    }
    // The last one goes with the window's controls.
    EXPECT_EQ(3, destroyed);
}

TEST_F(DuiWindowTest, BorderlessFrameHitsCaptionAndSizeBoxAndClosesOnSysClose) {
    TestWindow window(L"\\plexnav_pop.xml");
    ASSERT_TRUE(window.Open(1000, 700));
    HWND hWnd = window.GetHWND();
    auto hit = [&](POINT pt) {
        ::ClientToScreen(hWnd, &pt);
        return ::SendMessageW(hWnd, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
    };
    EXPECT_EQ(HTCAPTION, hit(Center(window.Find(L"windowcaption"))));
    EXPECT_EQ(HTCLIENT, hit(Center(window.Find(L"hidebtn"))));
    EXPECT_EQ(HTCLIENT, hit(POINT{500, 400}));
    // Points one or two pixels inside the 1000x700 window's edges fall in its size box.
    EXPECT_EQ(HTTOPLEFT, hit(POINT{1, 1}));
    EXPECT_EQ(HTRIGHT, hit(POINT{998, 300}));
    EXPECT_EQ(HTBOTTOM, hit(POINT{500, 698}));

    // Return and Escape go to the default-key response, which here handles neither.
    ::SendMessageW(hWnd, WM_KEYDOWN, VK_ESCAPE, 0);
    ::SendMessageW(hWnd, WM_KEYDOWN, VK_RETURN, 0);
    ::SendMessageW(hWnd, WM_KEYDOWN, 'A', 0);
    // Escape and Return are recorded in order; 'A' is not passed to the default-key response.
    ASSERT_EQ(2u, window.keys.size());
    EXPECT_EQ(static_cast<WPARAM>(VK_ESCAPE), window.keys[0]);
    EXPECT_TRUE(::IsWindow(hWnd));

    // Maximised, the window covers the work area exactly.
    ::SendMessageW(hWnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    dui_test::Pump();
    RECT work, rc;
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    ::GetWindowRect(hWnd, &rc);
    EXPECT_TRUE(::EqualRect(&work, &rc)) << rc.left << "," << rc.top << "," << rc.right << "," << rc.bottom;
    EXPECT_EQ(HTCLIENT, hit(POINT{1, 300}));  // no size box while maximised

    // SC_CLOSE becomes WM_CLOSE, which, unhandled, destroys the window.
    ::SendMessageW(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    dui_test::Pump();
    EXPECT_FALSE(::IsWindow(hWnd));
    EXPECT_TRUE(window.finalMessageRan);
    // After the final message the window holds no handle.
    EXPECT_EQ(nullptr, window.GetHWND());
}

}  // namespace
