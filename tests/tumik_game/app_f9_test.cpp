// The F9 key, pressed as a user would, reaches the real program's F9 thread from any window.
#include <gtest/gtest.h>
#include <windows.h>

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
    Sleep(50);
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
    // The F9 thread starts once the tray icon is there.
    ASSERT_TRUE(WaitFor([&] { return ProcessWindow(app.pid(), L"Popmenu_Tray", L"TAV") != nullptr; }));
    Sleep(200);

    PressF9();
    EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(launcher); }, 5000)) << "the first press hides";
    PressF9();
    EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(launcher) != FALSE; }, 5000)) << "the next one shows";

    ASSERT_TRUE(ExitFromTrayMenu(app));
    EXPECT_EQ(0, app.Wait(20000));
}
