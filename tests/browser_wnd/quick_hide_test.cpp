// The F9 key, pressed for real, with browser windows of this process and the F9 thread of the application
// object.
#include <process.h>

#include "browser_wnd_fixture.h"

using namespace browser_wnd_test;

namespace {

// The F9 thread sees the key's physical state, whichever window has the focus.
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
    static bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000) {
        DWORD start = ::GetTickCount();
        while (!done()) {
            if (::GetTickCount() - start > timeoutMs) return false;
            dui_test::Pump(5);
        }
        return true;
    }
    // A press and its release, each seen by the F9 thread. Wine takes the X server's keyboard state (where F9 is
    // not down) whenever a window of any process gets the focus, so an injected press can vanish before the F9
    // thread has polled it: a press that toggled nothing within two seconds is made again.
    void Press(int expectHidden) {
        bool toggled = false;
        for (int attempt = 0; attempt < 3 && !toggled; ++attempt) {
            dui_test::Pump(100);
            Key(true);
            toggled = PumpUntil([&] { return theApp.m_allWindowsHidden == expectHidden; }, 2000);
            Key(false);
            EXPECT_TRUE(PumpUntil([] { return g_quickHideLatch == 0; }));
        }
        EXPECT_TRUE(toggled);
    }
    static bool Visible(CBrowserWndDlg* window) { return ::IsWindowVisible(window->GetHWND()) != FALSE; }
};

TEST_F(QuickHideTest, F9TogglesTheLauncherAndEveryGameWindow) {
    // No game window: F9 hides the launcher, and held down it toggles once only. A press that vanished (see
    // Press) is made again until one is seen, which is then held.
    bool seen = false;
    for (int attempt = 0; attempt < 3 && !seen; ++attempt) {
        dui_test::Pump(100);
        Key(true);
        seen = PumpUntil([] { return theApp.m_allWindowsHidden == 1; }, 2000);
        if (seen) dui_test::Pump(300);  // held across many polls
        Key(false);
        EXPECT_TRUE(PumpUntil([] { return g_quickHideLatch == 0; }));
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(1, theApp.m_allWindowsHidden) << "held down, it toggled more than once";
    EXPECT_EQ(1, launcher.hidden);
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
