// The layered dialog and its buttons on real windows: what the screen shows per button state, the release
// rule per button style, render requests, sizes, hidden widgets, the companion, and GDI objects over many
// passes.
#include <gtest/gtest.h>

#include "afxwin.h"
#include "app/resource.h"
#include "test_env.h"
#include "test_images.h"
#include "widgets/translucent_button.h"
#include "widgets/translucent_dialog.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

using mfc_test::PumpFor;
using mfc_test::PumpUntil;
using mfc_test::ScreenPixel;

namespace {

// Each state image is one solid colour far from the others, so a single screen pixel tells which
// image is drawn, within Near's tolerance.
const COLORREF kNormal = RGB(220, 0, 0);
const COLORREF kDisabled = RGB(128, 128, 128);
const COLORREF kHover = RGB(0, 200, 0);
const COLORREF kPressed = RGB(0, 0, 230);
const COLORREF kChecked = RGB(230, 230, 0);
const COLORREF kBackground = RGB(30, 60, 120);  // WriteBackgroundPng's fill

// Full alpha, so a button's centre on the screen shows the image colour and not a blend with the
// background.
Gdiplus::Color Opaque(COLORREF c) { return Gdiplus::Color(255, GetRValue(c), GetGValue(c), GetBValue(c)); }

// Allows 8 per channel for rounding in composition. For example, RGB(225, 5, 0) is near kNormal,
// but RGB(229, 0, 0) is not, because 229 - 220 = 9.
bool Near(COLORREF a, COLORREF b) {
    return abs(GetRValue(a) - GetRValue(b)) <= 8 && abs(GetGValue(a) - GetGValue(b)) <= 8 &&
           abs(GetBValue(a) - GetBValue(b)) <= 8;
}

// For example, kBackground prints as "#1e3c78".
std::string Hex(COLORREF c) {
    char buf[16];
    snprintf(buf, sizeof buf, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

// Lets a test put a button into a state that only a long mouse sequence would reach.
class TestButton : public CTranslucentButton {
public:
    // These write the field only; the image changes only when a later message or UpdateState works
    // out the state again.
    void SetChecked(bool on) { m_checked = on; }
    void SetHover(bool on) { m_hover = on; }
    bool IsTracking() const { return m_tracking; }
};

// A dialog like the launcher: template 102, two buttons bound by DDX and placed by hand, an optional
// companion.
class TestDialog : public CTranslucentDialog {
public:
    explicit TestDialog(const wchar_t* background) : CTranslucentDialog(background) {}

    // Bound by DDX_Control in DoDataExchange to the template's IDC_BTN_MIN and IDC_BTN_CLOSE.
    TestButton m_btnMin;
    TestButton m_btnClose;
    std::function<void(TestDialog*)> m_layout;  // images and places, run before registration
    bool m_withCompanion = false;
    // Counts OnRenderRequest calls, while m_renderPasses counts the render messages handled; tests
    // compare the two to tell requests from passes.
    int m_renderRequests = 0;
    int m_renderPasses = 0;
    int m_minClicks = 0;

    // Counts first and then calls the base, so whatever the base does for a request still happens.
    void OnRenderRequest(CTranslucentWnd* widget) override {
        ++m_renderRequests;
        CTranslucentDialog::OnRenderRequest(widget);
    }

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        CTranslucentDialog::DoDataExchange(pDX);
        DDX_Control(pDX, IDC_BTN_MIN, m_btnMin);
        DDX_Control(pDX, IDC_BTN_CLOSE, m_btnClose);
    }
    // Makes a popup owned by the dialog, or nothing unless m_withCompanion is set. The companion
    // test expects the dialog to destroy it.
    CWnd* CreateCompanionWindow() override {
        if (!m_withCompanion) return nullptr;
        auto* companion = new CWnd;
        companion->CreateEx(0, L"STATIC", L"companion", WS_POPUP, 0, 0, 10, 10, m_hWnd, nullptr);
        return companion;
    }
    // The layout runs before registration, so images and places are set when the widgets are
    // registered.
    void RegisterWidgets() override {
        if (m_layout) m_layout(this);
        RegisterWidget(&m_btnMin);
        RegisterWidget(&m_btnClose);
    }
    // Wraps the base handler for WM_TRANSLUCENT_RENDER, so every pass handled there is counted,
    // whatever asked for it.
    afx_msg LRESULT OnCountedRender(WPARAM wParam, LPARAM lParam) {
        ++m_renderPasses;
        return OnRenderMessage(wParam, lParam);
    }
    afx_msg void OnMinClicked() { ++m_minClicks; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestDialog, CTranslucentDialog)
    ON_MESSAGE(WM_TRANSLUCENT_RENDER, &TestDialog::OnCountedRender)
    ON_BN_CLICKED(IDC_BTN_MIN, &TestDialog::OnMinClicked)
END_MESSAGE_MAP()

class TranslucentDialogTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        mfc_test::StartGdiplus();
        // Registers the dialog class under the name "TAV" once per suite, before any
        // IDD_TAV_DIALOG dialog is created.
        ASSERT_TRUE(mfc_test::RegisterDialogClass(L"TAV"));
    }

    void SetUp() override {
        // Fresh images per test. The 400x240 background sets the dialog's size, and the five 60x30
        // state images match the button size used in FullLayout.
        ASSERT_TRUE(mfc_test::WriteBackgroundPng(Path(L"bg.png"), 400, 240));
        const std::pair<const wchar_t*, COLORREF> images[] = {{L"normal.png", kNormal},
                                                              {L"disabled.png", kDisabled},
                                                              {L"hover.png", kHover},
                                                              {L"pressed.png", kPressed},
                                                              {L"checked.png", kChecked}};
        for (auto& img : images) ASSERT_TRUE(mfc_test::WritePng(Path(img.first), 60, 30, Opaque(img.second)));
    }

    void TearDown() override {
        // Destroys the window before the object is freed, then pumps so the destruction's messages
        // run before the next test. A second call finds m_dlg empty and only pumps.
        if (m_dlg && m_dlg->m_hWnd) m_dlg->DestroyWindow();
        m_dlg.reset();
        PumpFor(20);
    }

    std::wstring Path(const wchar_t* name) { return m_dir.file(name); }

    // All five images on the minimise button, only the normal one on the close button.
    void FullLayout(TestDialog* d) {
        d->m_btnMin.SetImages(Path(L"normal.png").c_str(), Path(L"disabled.png").c_str(),
                              Path(L"hover.png").c_str(), Path(L"pressed.png").c_str(),
                              Path(L"checked.png").c_str());
        d->m_btnMin.MoveWindow(40, 60, 60, 30);
        // Only the normal slot is filled, so the close button checks that an empty slot falls back
        // to the normal image.
        d->m_btnClose.SetImages(Path(L"normal.png").c_str(), nullptr, nullptr, nullptr, nullptr);
        d->m_btnClose.MoveWindow(200, 60, 60, 30);
    }

    // Creates the dialog, topmost at a place of its own, with the first composition done.
    TestDialog* Show(std::function<void(TestDialog*)> layout, const wchar_t* background = nullptr,
                     bool withCompanion = false) {
        // When background is null, the dialog uses this test's bg.png.
        m_dlg = std::make_unique<TestDialog>(background ? background : Path(L"bg.png").c_str());
        m_dlg->m_layout = std::move(layout);
        m_dlg->m_withCompanion = withCompanion;
        EXPECT_TRUE(m_dlg->Create(IDD_TAV_DIALOG, nullptr));
        // Returns early on failure, so the caller's ASSERT_NE reports it instead of failing inside
        // SetWindowPos.
        if (m_dlg->m_hWnd == nullptr) return m_dlg.get();
        // SWP_NOSIZE keeps the size taken from the background image; only the place and topmost
        // order change.
        m_dlg->SetWindowPos(&CWnd::wndTopMost, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        PumpFor(100);
        return m_dlg.get();
    }

    // Lets the posted render requests run, then reads the screen at the centre of the widget's place in the
    // composed image.
    COLORREF WidgetColour(CTranslucentWnd& w) {
        PumpFor(100);
        CRect win, ctl;
        m_dlg->GetWindowRect(&win);
        w.GetWindowRect(&ctl);
        ::MapWindowPoints(nullptr, m_dlg->m_hWnd, reinterpret_cast<LPPOINT>(&ctl), 2);
        // The widget's position in dialog client coordinates, offset from the dialog window's
        // top-left corner.
        POINT at = {win.left + ctl.CenterPoint().x, win.top + ctl.CenterPoint().y};
        // The point must belong to the dialog's own root window, or the pixel read would be some
        // other window's.
        EXPECT_EQ(::GetAncestor(::WindowFromPoint(at), GA_ROOT), m_dlg->m_hWnd)
            << "another window covers the dialog";
        return ScreenPixel(at.x, at.y);
    }

    kel_test::ScratchDir m_dir;
    std::unique_ptr<TestDialog> m_dlg;
};

enum Step { kHoverIn, kLeave, kPress, kRelease, kDisable, kEnable, kCheckStyle };

void Apply(TestButton& b, Step s) {
    switch (s) {
        case kHoverIn:
            // Sent directly, hover and mouse messages set a state without moving the real cursor.
            b.SendMessage(WM_MOUSEHOVER, 0, MAKELPARAM(5, 5));
            break;
        case kLeave:
            b.SendMessage(WM_MOUSELEAVE);
            break;
        case kPress:
            b.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
            break;
        case kRelease:
            b.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
            break;
        case kDisable:
            b.EnableWindow(FALSE);
            break;
        case kEnable:
            b.EnableWindow(TRUE);
            break;
        case kCheckStyle:
            // The 0xFF mask clears the whole low style byte before the check style is set.
            b.ModifyStyle(0xFF, BS_AUTOCHECKBOX);
            break;
    }
}

struct StateCase {
    const char* name;
    std::vector<Step> steps;
    COLORREF allSlots;  // what a button with all five images shows
    // The flags that both buttons must have after the steps.
    bool hover, pressed, disabled, checked;
};

}  // namespace

TEST_F(TranslucentDialogTest, ScreenShowsTheImageOfEachStateAndNormalWhereASlotIsEmpty) {
    // Each row starts from a plain push button and gives the steps, the full button's colour and
    // the four flags. For example, "pressed without hover" shows kNormal, so the pressed image
    // needs hover too. The close button must show kNormal in every row.
    const StateCase cases[] = {
        {"normal", {}, kNormal, false, false, false, false},
        {"hover", {kHoverIn}, kHover, true, false, false, false},
        {"hover then pressed", {kHoverIn, kPress}, kPressed, true, true, false, false},
        {"pressed without hover", {kPress}, kNormal, false, true, false, false},
        {"hover left again", {kHoverIn, kLeave}, kNormal, false, false, false, false},
        {"disabled", {kDisable}, kDisabled, false, false, true, false},
        {"disabled with hover still set", {kHoverIn, kDisable}, kHover, true, false, true, false},
        {"disabled then enabled", {kDisable, kEnable}, kNormal, false, false, false, false},
        {"checked, mouse away",
         {kCheckStyle, kHoverIn, kPress, kRelease, kLeave},
         kChecked,
         false,
         false,
         false,
         true},
        {"checked and disabled",
         {kCheckStyle, kPress, kRelease, kDisable},
         kDisabled,
         false,
         false,
         true,
         true},
    };
    // One dialog for all cases (a window's end costs Wine seconds here); each case starts from a plain
    // button.
    TestDialog* d = Show([this](TestDialog* dd) { FullLayout(dd); });
    ASSERT_NE(d->m_hWnd, nullptr);
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets both buttons before each case. The release at 500, 500 lies outside the 60x30
        // button, so it clears pressed without a click or a toggle. The assert proves the reset
        // reached the normal image before any step runs.
        for (TestButton* b : {&d->m_btnMin, &d->m_btnClose}) {
            b->EnableWindow(TRUE);
            b->SendMessage(WM_MOUSELEAVE);
            b->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(500, 500));
            b->SetChecked(false);
            b->ModifyStyle(0xFF, BS_PUSHBUTTON);
            b->UpdateState();
            ASSERT_EQ(b->GetCurrentImage(), b->GetImage(CTranslucentWnd::kNormal));
        }
        for (Step s : c.steps) {
            // Both buttons get the same steps, so their flags must agree, and their images can
            // differ only through empty slots.
            Apply(d->m_btnMin, s);
            Apply(d->m_btnClose, s);
        }
        COLORREF full = WidgetColour(d->m_btnMin);
        EXPECT_TRUE(Near(full, c.allSlots)) << Hex(full) << " expected " << Hex(c.allSlots);
        COLORREF onlyNormal = WidgetColour(d->m_btnClose);
        EXPECT_TRUE(Near(onlyNormal, kNormal)) << Hex(onlyNormal);
        for (TestButton* b : {&d->m_btnMin, &d->m_btnClose}) {
            EXPECT_EQ(b->IsHover(), c.hover);
            EXPECT_EQ(b->IsPressed(), c.pressed);
            EXPECT_EQ(b->IsDisabled(), c.disabled);
            EXPECT_EQ(b->IsChecked(), c.checked);
        }
    }
}

TEST_F(TranslucentDialogTest, ReleaseTogglesCheckedOnlyForTheFourCheckStylesInside) {
    struct ReleaseCase {
        DWORD style;
        bool wasChecked;
        bool inside;
        bool checkedAfter;
        bool hoverAfter;
    };
    const ReleaseCase cases[] = {
        {BS_PUSHBUTTON, false, true, false, true},
        {BS_PUSHBUTTON, true, true, false, true},
        {BS_CHECKBOX, false, true, true, true},
        {BS_AUTOCHECKBOX, true, true, false, true},
        {BS_RADIOBUTTON, false, true, true, true},
        {BS_AUTORADIOBUTTON, false, true, true, true},
        {BS_CHECKBOX | BS_LEFTTEXT, true, true, false, true},  // low byte 0x22 is not a check style
        {BS_AUTOCHECKBOX, true, false, true, false},           // outside: unchanged, hover cleared
        {BS_PUSHBUTTON, false, false, false, false},
    };
    TestDialog* d = Show([this](TestDialog* dd) { FullLayout(dd); });
    ASSERT_NE(d->m_hWnd, nullptr);
    TestButton& b = d->m_btnClose;
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "style 0x" << std::hex << c.style << (c.inside ? " inside" : " outside"));
        b.ModifyStyle(0xFF, c.style);
        b.SetChecked(c.wasChecked);
        // Hover is set first, so each row shows whether the release keeps it: kept inside, cleared
        // outside.
        b.SetHover(true);
        b.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        // 500, 500 lies outside the 60x30 button.
        b.SendMessage(WM_LBUTTONUP, 0, c.inside ? MAKELPARAM(5, 5) : MAKELPARAM(500, 500));
        EXPECT_EQ(b.IsChecked(), c.checkedAfter);
        EXPECT_EQ(b.IsHover(), c.hoverAfter);
        EXPECT_FALSE(b.IsPressed());
    }
}

TEST_F(TranslucentDialogTest, PushButtonReleasedInsideStillClicksThroughDefaultProcessing) {
    TestDialog* d = Show([this](TestDialog* dd) { FullLayout(dd); });
    ASSERT_NE(d->m_hWnd, nullptr);
    d->m_btnMin.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    d->m_btnMin.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    // The click notification is waited for with a pump, and the push button must stay unchecked.
    EXPECT_TRUE(PumpUntil([&] { return d->m_minClicks == 1; }, 2000));
    EXPECT_FALSE(d->m_btnMin.IsChecked());
}

TEST_F(TranslucentDialogTest, EachImageChangeAsksForOnePassAndRequestsAreNotMerged) {
    TestDialog* d = Show([this](TestDialog* dd) { FullLayout(dd); });
    ASSERT_NE(d->m_hWnd, nullptr);
    int firstPasses = d->m_renderPasses;
    EXPECT_EQ(d->m_renderRequests, 0)
        << "SetImages and registration ask for nothing; OnInitDialog renders directly";

    // Only a change of image asks: the close button has nothing but its normal image.
    d->m_btnClose.SendMessage(WM_MOUSEHOVER, 0, 0);
    d->m_btnClose.SendMessage(WM_MOUSELEAVE);
    PumpFor(50);
    EXPECT_EQ(d->m_renderRequests, 0);

    // Three changes in a row, before any runs: three requests and three passes.
    d->m_btnMin.SendMessage(WM_MOUSEHOVER, 0, 0);
    // Each step changes the minimise button's image: hover gives kHover, the press with hover
    // gives kPressed, and leave drops hover, which gives kNormal again.
    d->m_btnMin.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    d->m_btnMin.SendMessage(WM_MOUSELEAVE);
    EXPECT_EQ(d->m_renderRequests, 3);
    EXPECT_TRUE(PumpUntil([&] { return d->m_renderPasses - firstPasses == 3; }, 2000));
    // Pumps again after the third pass to show that no fourth pass follows, so three requests gave
    // exactly three passes.
    PumpFor(50);
    EXPECT_EQ(d->m_renderPasses - firstPasses, 3);

    // Showing the widget state again without a change: no request.
    d->m_btnMin.UpdateState();
    EXPECT_EQ(d->m_renderRequests, 3);
}

TEST_F(TranslucentDialogTest, RealMouseHoverAsksOncePerEntryAndLeavingTracksAgain) {
    TestDialog* d = Show([this](TestDialog* dd) { FullLayout(dd); });
    ASSERT_NE(d->m_hWnd, nullptr);
    CRect btn;
    d->m_btnMin.GetWindowRect(&btn);
    // A point 120 pixels beyond the button's bottom-right corner, outside the button.
    POINT outside = {btn.right + 120, btn.bottom + 120};
    SetCursorPos(outside.x, outside.y);
    PumpFor(100);
    int before = d->m_renderRequests;
    for (int entry = 1; entry <= 2; ++entry) {
        SCOPED_TRACE(entry);
        SetCursorPos(btn.left + 10, btn.top + 10);
        PumpFor(30);
        SetCursorPos(btn.left + 12, btn.top + 11);
        ASSERT_TRUE(PumpUntil([&] { return d->m_btnMin.IsHover(); }, 3000)) << "no WM_MOUSEHOVER";
        PumpFor(100);
        // Each entry adds one request for hover and each leave adds one for normal, so after entry
        // n the count is 2n - 1; for example, 3 during the second entry.
        EXPECT_EQ(d->m_renderRequests - before, 2 * entry - 1);
        // Tracking stays on while the cursor is over the button, and it is off after the leave, so
        // the next entry must start tracking again.
        EXPECT_TRUE(d->m_btnMin.IsTracking());
        SetCursorPos(outside.x, outside.y);
        ASSERT_TRUE(PumpUntil([&] { return !d->m_btnMin.IsHover(); }, 3000)) << "no WM_MOUSELEAVE";
        EXPECT_FALSE(d->m_btnMin.IsTracking());
        EXPECT_EQ(d->m_renderRequests - before, 2 * entry);
    }
}

TEST_F(TranslucentDialogTest, SizesComeFromTheImages) {
    TestDialog* d = Show([this](TestDialog* dd) { FullLayout(dd); });
    ASSERT_NE(d->m_hWnd, nullptr);
    CRect win, btn;
    d->GetWindowRect(&win);
    // 400x240 is the size of bg.png.
    EXPECT_EQ(win.Width(), 400);
    EXPECT_EQ(win.Height(), 240);
    EXPECT_EQ(d->GetStyle() & (WS_CAPTION | WS_POPUP), static_cast<DWORD>(WS_POPUP));
    EXPECT_NE(d->GetExStyle() & WS_EX_LAYERED, 0u);

    // A new normal image resizes the button; a normal image that does not load keeps its size and no image.
    ASSERT_TRUE(mfc_test::WritePng(Path(L"big.png"), 90, 44, Opaque(kHover)));
    // The button takes the new normal image's size of 90x44.
    EXPECT_TRUE(d->m_btnMin.SetImages(Path(L"big.png").c_str(), nullptr, nullptr, nullptr, nullptr));
    d->m_btnMin.GetWindowRect(&btn);
    EXPECT_EQ(btn.Width(), 90);
    EXPECT_EQ(btn.Height(), 44);
    // A missing normal image makes SetImages fail. The 90-pixel width stays, and every slot is
    // empty, including the hover slot whose file did load.
    EXPECT_FALSE(d->m_btnMin.SetImages(Path(L"missing.png").c_str(), Path(L"hover.png").c_str(), nullptr,
                                       nullptr, nullptr));
    d->m_btnMin.GetWindowRect(&btn);
    EXPECT_EQ(btn.Width(), 90);
    EXPECT_EQ(d->m_btnMin.GetCurrentImage(), nullptr);
    for (int slot = 0; slot < CTranslucentWnd::kSlotCount; ++slot)
        EXPECT_EQ(d->m_btnMin.GetImage(slot), nullptr);
    // Destroys the first dialog here so that Show can create a second one; the fixture's own
    // TearDown later finds only the second.
    TearDown();

    // Without a background image the window is 1024 x 768.
    d = Show([this](TestDialog* dd) { FullLayout(dd); }, Path(L"no-background.png").c_str());
    ASSERT_NE(d->m_hWnd, nullptr);
    d->GetWindowRect(&win);
    // A background path that does not load gives a 1024x768 window, and the buttons are still
    // drawn.
    EXPECT_EQ(win.Width(), 1024);
    EXPECT_EQ(win.Height(), 768);
    EXPECT_TRUE(Near(WidgetColour(d->m_btnMin), kNormal));
}

TEST_F(TranslucentDialogTest, HiddenWidgetIsNotDrawnButStaysRegistered) {
    TestDialog* d = Show([this](TestDialog* dd) { FullLayout(dd); });
    ASSERT_NE(d->m_hWnd, nullptr);
    ASSERT_TRUE(Near(WidgetColour(d->m_btnClose), kNormal));
    d->m_btnClose.ShowWindow(SW_HIDE);
    // Visibility is read from the window style only when UpdateVisibleFromStyle runs, so
    // ShowWindow alone does not change IsVisible.
    d->m_btnClose.UpdateVisibleFromStyle();
    EXPECT_FALSE(d->m_btnClose.IsVisible());
    COLORREF c = WidgetColour(d->m_btnClose);
    // At the hidden button's place the screen shows the background fill.
    EXPECT_TRUE(Near(c, kBackground)) << Hex(c);
    d->m_btnClose.ShowWindow(SW_SHOW);
    d->m_btnClose.UpdateVisibleFromStyle();
    c = WidgetColour(d->m_btnClose);
    EXPECT_TRUE(Near(c, kNormal)) << Hex(c);
    // The hide and the show each changed what is drawn, and each asked once, so there are two
    // requests in all.
    EXPECT_EQ(d->m_renderRequests, 2);
}

TEST_F(TranslucentDialogTest, CompanionFollowsTheDialogsMovesAndSizes) {
    TestDialog* d = Show([this](TestDialog* dd) { FullLayout(dd); }, nullptr, true);
    ASSERT_NE(d->m_hWnd, nullptr);
    CWnd* companion = d->GetCompanionWindow();
    ASSERT_NE(companion, nullptr);
    ASSERT_NE(companion->m_hWnd, nullptr);
    // Moves the dialog and keeps its size; the companion must then cover the dialog's client area
    // in screen coordinates.
    d->MoveWindow(120, 90, 400, 240);
    PumpFor(50);
    CRect client, comp;
    d->GetClientRect(&client);
    d->ClientToScreen(&client);
    companion->GetWindowRect(&comp);
    EXPECT_EQ(comp.TopLeft(), client.TopLeft());
    EXPECT_EQ(comp.Width(), client.Width());
    EXPECT_EQ(comp.Height(), client.Height());
    // Destroying the dialog object deletes the companion with it.
    HWND companionWnd = companion->m_hWnd;
    d->DestroyWindow();
    m_dlg.reset();
    EXPECT_FALSE(::IsWindow(companionWnd));
}

TEST_F(TranslucentDialogTest, ManyPassesLeaveTheProcessGdiObjectCountUnchanged) {
    TestDialog* d = Show([this](TestDialog* dd) { FullLayout(dd); });
    ASSERT_NE(d->m_hWnd, nullptr);
    d->Render();  // whatever GDI+ keeps for the process is made before the count starts
    DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    auto passes = [&] {
        for (int i = 0; i < 150; ++i) {
            // Alternates hover and leave, starting with hover at i = 0, so each of the 150 passes
            // draws a changed image.
            d->m_btnMin.SendMessage(i % 2 ? WM_MOUSELEAVE : WM_MOUSEHOVER, 0, 0);
            d->Render();
        }
        PumpFor(100);  // the posted requests' passes too
    };
    // Other processes of a parallel test run share Wine's handle table and can only add to the count, never
    // hide a leak: the least of a few runs is the pass's own.
    auto leastKept = [](const std::function<void()>& work) {
        int least = mfc_test::GdiSlotsKept(work);
        // Runs up to three times in all, stopping early once a run gives 0.
        for (int i = 0; i < 2 && least > 0; ++i) least = std::min(least, mfc_test::GdiSlotsKept(work));
        return least;
    };
    EXPECT_EQ(leastKept(passes), 0);
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), before);  // 0 == 0 under Wine

    // The count sees a leak: five brushes kept.
    std::vector<HBRUSH> kept;
    // Five brushes that are kept take at least five slots; other processes can only add to the
    // count.
    EXPECT_GE(mfc_test::GdiSlotsKept([&] {
                  for (int i = 0; i < 5; ++i) kept.push_back(CreateSolidBrush(RGB(1, 2, 3)));
              }),
              5);
    for (HBRUSH b : kept) DeleteObject(b);
}

TEST_F(TranslucentDialogTest, ScreenshotOfADialogWithBackgroundAndTwoButtons) {
    // A magenta window under the left half of the dialog, to show what the half-transparent band lets
    // through.
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = CreateSolidBrush(RGB(200, 0, 200));
    wc.lpszClassName = L"TranslucentDialogTestUnder";
    ASSERT_TRUE(AfxRegisterClass(&wc));
    CWnd under;
    ASSERT_TRUE(under.CreateEx(WS_EX_TOPMOST, wc.lpszClassName, L"under", WS_POPUP | WS_VISIBLE, 250, 250,
                               250, 150, nullptr, nullptr));
    // The caption is set during layout, before the widgets are registered.
    TestDialog* d = Show([this](TestDialog* dd) {
        FullLayout(dd);
        dd->m_btnClose.SetWindowText(L"Close");
    });
    ASSERT_NE(d->m_hWnd, nullptr);
    // Hovers the minimise button so the screenshot shows its hover image.
    d->m_btnMin.SendMessage(WM_MOUSEHOVER, 0, 0);
    PumpFor(200);
    CRect win;
    d->GetWindowRect(&win);
    // The point 20, 40 lies inside the 6-pixel frame and above the band at rows 100 to 139, so it
    // shows the opaque fill.
    EXPECT_TRUE(Near(ScreenPixel(win.left + 20, win.top + 40), kBackground));
    EXPECT_TRUE(Near(WidgetColour(d->m_btnMin), kHover));
    // Saved next to the test executable.
    std::wstring out = kel_test::ExecutableDir() + L"\\translucent_dialog.png";
    EXPECT_TRUE(mfc_test::SaveScreenPng(out));
    d->DestroyWindow();
    under.DestroyWindow();
}

TEST_F(TranslucentDialogTest, DraggingTheBackgroundMovesTheDialogAndItsCompanion) {
    TestDialog* d = Show([this](TestDialog* dd) { FullLayout(dd); }, nullptr, true);
    ASSERT_NE(d->m_hWnd, nullptr);
    CRect before;
    d->GetWindowRect(&before);
    POINT grab = {before.left + 150, before.top + 200};  // background only
    SetCursorPos(grab.x, grab.y);
    PumpFor(50);
    // The press starts the system's move loop on this thread, so the mouse is driven from another one.
    std::thread mouse([grab] {
        INPUT in = {};
        in.type = INPUT_MOUSE;
        // The press happens at grab, where the cursor was put before the thread started.
        in.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        SendInput(1, &in, sizeof(INPUT));
        // Waits 150 ms so the move loop has started before the cursor moves.
        Sleep(150);
        for (int i = 1; i <= 10; ++i) {
            // Ten steps of 8 and 5 pixels give 80 and 50 in all, the offsets the test expects.
            SetCursorPos(grab.x + 8 * i, grab.y + 5 * i);
            Sleep(20);
        }
        in.mi.dwFlags = MOUSEEVENTF_LEFTUP;
        SendInput(1, &in, sizeof(INPUT));
    });
    // 1200 ms covers the thread's roughly 350 ms of sleeps, and the pump keeps this thread's
    // messages running meanwhile.
    PumpFor(1200);
    mouse.join();
    CRect after, client, comp;
    d->GetWindowRect(&after);
    EXPECT_EQ(after.left - before.left, 80);
    EXPECT_EQ(after.top - before.top, 50);
    d->GetClientRect(&client);
    d->ClientToScreen(&client);
    d->GetCompanionWindow()->GetWindowRect(&comp);
    // The companion followed the drag to the dialog's new client origin.
    EXPECT_EQ(comp.TopLeft(), client.TopLeft());
}
