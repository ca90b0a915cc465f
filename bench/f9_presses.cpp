// Presses F9 as a user would while a tumik_game runs (started by scripts/run), and counts the presses that
// hid or showed its launcher before the next one: "f9_presses [count] [spacing ms]" (default 20 at 500 ms).
// Run it in the same Wine prefix and display as the program.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

HWND FindLauncher() {
    struct Found {
        HWND window = nullptr;
    } found;
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (lstrcmpW(name, L"TAV") != 0) return TRUE;
            reinterpret_cast<Found*>(param)->window = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.window;
}

void Key(bool down) {
    INPUT key{};
    key.type = INPUT_KEYBOARD;
    key.ki.wVk = VK_F9;
    key.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &key, sizeof(key));
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? atoi(argv[1]) : 20;
    int spacing = argc > 2 ? atoi(argv[2]) : 500;
    if (count <= 0 || spacing < 100) {
        fprintf(stderr, "usage: f9_presses [count > 0] [spacing ms >= 100]\n");
        return 2;
    }
    HWND launcher = nullptr;
    for (int i = 0; i < 600 && !(launcher = FindLauncher()); ++i) Sleep(100);
    if (!launcher) {
        fprintf(stderr, "f9_presses: no launcher window (class TAV) within 60 s\n");
        return 1;
    }
    // The F9 thread starts with the tray, after the launcher.
    Sleep(2000);
    const int hold = 80;
    int honoured = 0;
    bool visible = IsWindowVisible(launcher) != FALSE;
    for (int i = 0; i < count; ++i) {
        DWORD start = GetTickCount();
        Key(true);
        Sleep(hold);
        Key(false);
        // Seen when the launcher changed state before the next press is due.
        bool changed = false;
        while (GetTickCount() - start < static_cast<DWORD>(spacing) - 10) {
            if ((IsWindowVisible(launcher) != FALSE) != visible) changed = true;
            if (changed) break;
            Sleep(5);
        }
        DWORD took = GetTickCount() - start;
        printf("press %2d: %s after %lu ms\n", i + 1, changed ? (visible ? "hid" : "showed") : "missed", took);
        if (changed) {
            ++honoured;
            visible = !visible;
        }
        while (GetTickCount() - start < static_cast<DWORD>(spacing)) Sleep(1);
    }
    printf("f9 presses honoured: %d of %d (%d ms apart)\n", honoured, count, spacing);
    return honoured == count ? 0 : 1;
}
