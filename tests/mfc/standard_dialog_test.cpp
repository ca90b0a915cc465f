// The colour-keyed dialog on real windows: the key read back, its background made see-through, and OK or
// Cancel closing the parent first.
#include <gtest/gtest.h>

#include "afxwin.h"
#include "widgets/standard_dialog.h"
#include "test_images.h"
#include "test_resource.h"

#include <string>
#include <vector>

using mfc_test::PumpFor;

namespace {

// Events from the parent and from the dialog, in the order they happen. SetUp and each case of the
// loop clear it, so an expectation sees only its own sequence.
std::vector<std::string> g_events;

// A parent that records WM_CLOSE and stays.
class RecordingParent : public CWnd {
protected:
    // Records the message without calling the base, so the parent stays alive and can take every
    // close request of the loop.
    afx_msg void OnClose() { g_events.push_back("parent WM_CLOSE"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(RecordingParent, CWnd)
    ON_WM_CLOSE()
END_MESSAGE_MAP()

class KeyedDialog : public CStandardDialog {
public:
    // Both tests create the dialog modelessly with Create, so OK and Cancel go through these
    // overrides and the window can be inspected afterwards.
    explicit KeyedDialog(CWnd* parent) : CStandardDialog(IDD_TEST_PLAIN, parent) {}

protected:
    // The base runs first, so the event pushed afterwards shows whether the dialog is hidden by
    // then, and it lands after any WM_CLOSE the parent recorded.
    void OnOK() override {
        CStandardDialog::OnOK();
        g_events.push_back(IsWindowVisible() ? "ok, still shown" : "ok, hidden");
    }
    void OnCancel() override {
        CStandardDialog::OnCancel();
        g_events.push_back(IsWindowVisible() ? "cancel, still shown" : "cancel, hidden");
    }
};

class StandardDialogTest : public testing::Test {
protected:
    // Registers, once per suite, a class with a magenta RGB(200, 0, 200) background, so a pixel
    // seen through the key colour can be told apart from anything the dialog draws.
    static void SetUpTestSuite() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = CreateSolidBrush(RGB(200, 0, 200));
        wc.lpszClassName = L"StandardDialogTestUnder";
        ASSERT_TRUE(AfxRegisterClass(&wc));
    }
    void SetUp() override { g_events.clear(); }
};

}  // namespace

TEST_F(StandardDialogTest, BackgroundTakesTheGreenKeyAndShowsWhatLiesBelow) {
    // A magenta window below, the dialog over it, both topmost at a place of their own.
    CWnd under;
    // This window spans 500 to 800 by 300 to 500, and the dialog is later placed at 520, 320
    // inside it, so the dialog's see-through background shows magenta.
    ASSERT_TRUE(under.CreateEx(WS_EX_TOPMOST, L"StandardDialogTestUnder", L"under", WS_POPUP | WS_VISIBLE,
                               500, 300, 300, 200, nullptr, nullptr));
    KeyedDialog dlg(nullptr);
    ASSERT_TRUE(dlg.Create(IDD_TEST_PLAIN, nullptr));
    EXPECT_EQ(dlg.GetKeyColor(), RGB(0, 255, 0));
    EXPECT_NE(dlg.GetExStyle() & WS_EX_LAYERED, 0u);
    COLORREF key = 0;
    // Starts at 1 so that an output left untouched cannot pass as the expected 0. Only
    // LWA_COLORKEY is expected in the flags, so only the key decides what is see-through.
    BYTE alpha = 1;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(dlg, &key, &alpha, &flags));
    EXPECT_EQ(key, RGB(0, 255, 0));
    EXPECT_EQ(alpha, 0);
    EXPECT_EQ(flags, static_cast<DWORD>(LWA_COLORKEY));

    // Only the dialog's own background takes the key brush.
    HDC dc = GetDC(dlg);
    // Imitates the colour query sent at paint time, with the dialog itself as the window. The
    // returned brush is read back through GetObjectW to check its colour.
    auto brush = reinterpret_cast<HBRUSH>(dlg.SendMessage(WM_CTLCOLORDLG, (WPARAM)dc, (LPARAM)dlg.m_hWnd));
    LOGBRUSH lb{};
    ASSERT_EQ(GetObjectW(brush, sizeof lb, &lb), static_cast<int>(sizeof lb));
    EXPECT_EQ(lb.lbColor, RGB(0, 255, 0));
    HWND button = ::GetDlgItem(dlg, IDOK);
    // A control's query must not get the key brush, or the button's face would turn see-through as
    // well.
    auto other = reinterpret_cast<HBRUSH>(dlg.SendMessage(WM_CTLCOLORBTN, (WPARAM)dc, (LPARAM)button));
    EXPECT_NE(other, brush);
    ReleaseDC(dlg, dc);

    // SWP_NOACTIVATE leaves focus alone, and the 200 ms pump lets the layered window compose
    // before the screen is read.
    dlg.SetWindowPos(&CWnd::wndTopMost, 520, 320, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOACTIVATE);
    PumpFor(200);
    CRect client;
    dlg.GetClientRect(&client);
    dlg.ClientToScreen(&client);
    // Between the two rows of buttons, over the window below: dialog background only.
    CRect low;
    ::GetWindowRect(::GetDlgItem(dlg, IDC_TEST_FIRST), &low);
    // The point is measured from the first control's screen rectangle, so it follows the template
    // instead of fixed coordinates.
    COLORREF seen = mfc_test::ScreenPixel(client.left + 4, low.bottom + 15);
    EXPECT_EQ(seen, RGB(200, 0, 200)) << "the key colour is see-through";
    CRect ok;
    ::GetWindowRect(button, &ok);
    EXPECT_NE(mfc_test::ScreenPixel(ok.CenterPoint().x, ok.CenterPoint().y), RGB(200, 0, 200))
        << "controls are drawn as usual";
    dlg.DestroyWindow();
    under.DestroyWindow();
}

TEST_F(StandardDialogTest, OkAndCancelAskTheParentToCloseFirst) {
    RecordingParent parent;
    ASSERT_TRUE(
        parent.CreateEx(0, L"StandardDialogTestUnder", L"parent", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
    struct Case {
        int command;
        std::vector<std::string> withParent, withoutParent;
    };
    const Case cases[] = {
        {IDOK, {"parent WM_CLOSE", "ok, hidden"}, {"ok, hidden"}},
        {IDCANCEL, {"parent WM_CLOSE", "cancel, hidden"}, {"cancel, hidden"}},
    };
    // The same class with and without a parent, so the parent's WM_CLOSE is the only difference
    // between the two expected sequences.
    KeyedDialog owned(&parent), alone(nullptr);
    ASSERT_TRUE(owned.Create(IDD_TEST_PLAIN, &parent));
    ASSERT_TRUE(alone.Create(IDD_TEST_PLAIN, nullptr));
    for (const Case& c : cases) {
        for (KeyedDialog* dlg : {&owned, &alone}) {
            SCOPED_TRACE(testing::Message()
                         << (dlg == &owned ? "with parent, " : "no parent, ") << c.command);
            g_events.clear();
            // Shows the dialog again without activating it, because the previous case's OK or
            // Cancel left it hidden.
            dlg->ShowWindow(SW_SHOWNA);
            dlg->RequestClose();
            PumpFor(20);
            EXPECT_TRUE(dlg->IsWindowVisible()) << "RequestClose does nothing here";
            // Sends the notification a click would send, with the button handle as lParam. It is
            // handled synchronously, so every event is recorded when SendMessage returns.
            dlg->SendMessage(WM_COMMAND, MAKEWPARAM(c.command, BN_CLICKED),
                             (LPARAM)::GetDlgItem(*dlg, c.command));
            EXPECT_EQ(g_events, dlg == &owned ? c.withParent : c.withoutParent);
        }
    }
    owned.DestroyWindow();
    alone.DestroyWindow();
    parent.DestroyWindow();
}
