// The F9 key, pressed as a user would, reaches the real program's F9 thread from any window.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app_e2e_support.h"
#include "test_env.h"

using namespace app_e2e;

namespace {

void PressF9() {
    INPUT key{};
    key.type = INPUT_KEYBOARD;
    key.ki.wVk = VK_F9;
    SendInput(1, &key, sizeof(key));
    // Held across many of the thread's polls: one press toggles once.
    Sleep(150);
    key.ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(1, &key, sizeof(key));
    // Released long enough for a busy machine's poller to see it, or the next press reads as the same one.
    Sleep(400);
}

std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
           std::to_string(r.bottom - r.top);
}

}  // namespace

TEST(AppF9, EachPressHidesOrShowsTheLauncher) {
    KEL_REQUIRE_HTTP_SERVER();
    Stage stage(WinePath(TUMIK_GAME_EXE));
    ASSERT_TRUE(stage.staged());
    ServeText(stage.updatePath(), 404, "none");

    AppProcess app;
    ASSERT_TRUE(app.Start(stage));
    HWND launcher = WaitForLauncher(app, stage);
    ASSERT_NE(nullptr, launcher);
    // The F9 thread starts once the tray icon is there; on a busy machine it may start polling only after a first
    // press has come and gone, so the first press is repeated until one hides the launcher.
    ASSERT_TRUE(WaitFor([&] { return ProcessWindow(app.pid(), L"Popmenu_Tray", L"TAV") != nullptr; }));
    bool hidden = false;
    for (int i = 0; i < 5 && !hidden; ++i) {
        PressF9();
        hidden = WaitFor([&] { return !IsWindowVisible(launcher); }, 2000);
    }
    ASSERT_TRUE(hidden) << "a press hides";
    // From then on every press counts.
    PressF9();
    EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(launcher) != FALSE; }, 5000)) << "the next one shows";
    PressF9();
    EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(launcher); }, 5000)) << "and the next one hides again";
    PressF9();
    EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(launcher) != FALSE; }, 5000)) << "and shows again";

    ASSERT_TRUE(ExitFromTrayMenu(app));
    EXPECT_EQ(0, app.Wait(20000));
}

// A maximised game window comes back maximised, where it was, when F9 hides and shows it.
TEST(AppF9, AMaximisedGameWindowComesBackMaximised) {
    KEL_REQUIRE_HTTP_SERVER();
    Stage stage(WinePath(TUMIK_GAME_EXE), "?autostart=1");
    ASSERT_TRUE(stage.staged());
    ServeText(stage.updatePath(), 404, "none");

    AppProcess app;
    ASSERT_TRUE(app.Start(stage));
    ASSERT_NE(nullptr, WaitForLauncher(app, stage));
    HWND game = WaitForGameWindow(app.pid());
    ASSERT_NE(nullptr, game) << DescribeWindows(app.pid());
    // The window shows before it is placed; once placed it is brought to the front.
    WaitFor([&] { return GetForegroundWindow() == game; }, 10000);
    RECT normal{};
    GetWindowRect(game, &normal);
    PostMessageW(game, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(game, MONITOR_DEFAULTTOPRIMARY), &monitor));
    const RECT& work = monitor.rcWork;
    RECT maximised{};
    ASSERT_TRUE(WaitFor([&] {
        GetWindowRect(game, &maximised);
        return IsZoomed(game) && maximised.left <= work.left && maximised.top <= work.top &&
               maximised.right >= work.right && maximised.bottom >= work.bottom;
    })) << "zoomed " << (IsZoomed(game) != FALSE) << ", at " << Describe(maximised) << "; work area " << Describe(work);

    ASSERT_TRUE(WaitFor([&] { return ProcessWindow(app.pid(), L"Popmenu_Tray", L"TAV") != nullptr; }));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first hide and show" : "second hide and show");
        bool hidden = false;
        for (int i = 0; i < 5 && !hidden; ++i) {
            PressF9();
            hidden = WaitFor([&] { return !IsWindowVisible(game); }, 2000);
        }
        ASSERT_TRUE(hidden) << "a press hides the game window";
        PressF9();
        ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(game) != FALSE; }, 5000)) << "the next one shows it";
        RECT back{};
        EXPECT_TRUE(WaitFor([&] {
            GetWindowRect(game, &back);
            return IsZoomed(game) && EqualRect(&back, &maximised);
        }, 5000)) << "zoomed " << (IsZoomed(game) != FALSE) << ", at " << Describe(back) << "; maximised at "
                  << Describe(maximised) << ", normal at " << Describe(normal);
    }

    ASSERT_TRUE(ExitFromTrayMenu(app));
    EXPECT_EQ(0, app.Wait(20000));
}
