// Presses F9 as a user would while a tumik_game runs (started by scripts/run), and counts the presses that
// hid or showed every window F9 hides and shows before the next one: the launcher with its login view, and
// the game windows. "f9_presses [count] [spacing ms]" (default 20 at 500 ms). Run it in the same Wine prefix
// and display as the program.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

HWND FindLauncher() {
    struct Found {
        HWND window = nullptr;
    } found;
    EnumWindows(
        [](HWND window, LPARAM param) WINAPI -> BOOL {
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (lstrcmpW(name, L"TAV") != 0) return TRUE;
            reinterpret_cast<Found*>(param)->window = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.window;
}

// The windows F9 hides and shows: the launcher and the login view it owns (shown and hidden together), and
// the game windows of the same process.
struct F9Windows {
    HWND launcher = nullptr;
    std::vector<HWND> launcherViews;  // the launcher and its login view
    std::vector<HWND> games;

    static F9Windows Find(HWND launcher) {
        F9Windows found;
        found.launcher = launcher;
        found.launcherViews.push_back(launcher);
        EnumWindows(
            [](HWND window, LPARAM param) WINAPI -> BOOL {
                F9Windows* f = reinterpret_cast<F9Windows*>(param);
                DWORD pid = 0, launcherPid = 0;
                GetWindowThreadProcessId(window, &pid);
                GetWindowThreadProcessId(f->launcher, &launcherPid);
                if (pid != launcherPid) return TRUE;
                wchar_t name[64] = {};
                GetClassNameW(window, name, 64);
                if (lstrcmpW(name, L"TAV Browser Base") == 0)
                    f->games.push_back(window);
                else if (lstrcmpW(name, L"#32770") == 0 && GetWindow(window, GW_OWNER) == f->launcher &&
                         (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED))
                    f->launcherViews.push_back(window);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found;
    }

    int VisibleCount() const {
        int n = 0;
        for (HWND w : launcherViews) n += IsWindowVisible(w) ? 1 : 0;
        for (HWND w : games) n += IsWindowVisible(w) ? 1 : 0;
        return n;
    }
    // After a press that shows: every game window, or, with none, the launcher and its login view.
    bool AllShown() const {
        const std::vector<HWND>& shown = games.empty() ? launcherViews : games;
        for (HWND w : shown)
            if (!IsWindowVisible(w)) return false;
        return true;
    }
};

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
    // The F9 thread starts with the tray's owner window, after the launcher.
    for (int i = 0; i < 600 && !FindWindowW(L"Popmenu_Tray", nullptr); ++i) Sleep(100);
    Sleep(1000);
    const int hold = 80;
    int honoured = 0;
    int games = 0;
    for (int i = 0; i < count; ++i) {
        F9Windows windows = F9Windows::Find(launcher);
        games = static_cast<int>(windows.games.size());
        int visibleBefore = windows.VisibleCount();
        bool hiding = visibleBefore > 0;
        DWORD start = GetTickCount();
        Key(true);
        Sleep(hold);
        Key(false);
        // Seen when all of them changed before the next press is due.
        bool changed = false;
        while (GetTickCount() - start < static_cast<DWORD>(spacing) - 10) {
            changed = hiding ? windows.VisibleCount() == 0 : windows.AllShown();
            if (changed) break;
            Sleep(5);
        }
        DWORD took = GetTickCount() - start;
        int moved = hiding ? visibleBefore - windows.VisibleCount() : windows.VisibleCount() - visibleBefore;
        printf("press %2d: %s %d of %d windows after %lu ms\n", i + 1,
               changed ? (hiding ? "hid" : "showed") : (hiding ? "missed, hid" : "missed, showed"), moved,
               static_cast<int>(windows.launcherViews.size() + windows.games.size()), took);
        if (changed) ++honoured;
        while (GetTickCount() - start < static_cast<DWORD>(spacing)) Sleep(1);
    }
    printf("f9 presses honoured: %d of %d (%d ms apart; %d game window%s open)\n", honoured, count, spacing,
           games, games == 1 ? "" : "s");
    return honoured == count ? 0 : 1;
}
