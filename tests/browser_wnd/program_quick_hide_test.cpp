// The real tumik_game.exe, staged with kelRenderer.exe and the demo's res/ folder, whose login page starts the
// game by itself: F9 hides and shows the game window, and closing the game window asks first and brings the
// launcher back.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/module_explorer.h"
#include "test_env.h"

namespace {

std::wstring WinePath(const char* linuxPath) {
    std::wstring path = L"Z:";
    for (const char* p = linuxPath; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return path;
}

bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs = 20000) {
    DWORD start = ::GetTickCount();
    while (!condition()) {
        if (::GetTickCount() - start > timeoutMs) return false;
        ::Sleep(30);
    }
    return true;
}

bool CopyTree(const std::wstring& from, const std::wstring& to) {
    ::CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW((from + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        ok = ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                  ? CopyTree(from + L"\\" + name, to + L"\\" + name)
                  : ::CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE) != FALSE) &&
             ok;
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    return ok;
}

// The first top-level window of the process with this class (and title, when given).
HWND ProcessWindow(DWORD pid, const wchar_t* cls, const wchar_t* title = nullptr) {
    HWND window = nullptr;
    while ((window = ::FindWindowExW(nullptr, window, cls, title)) != nullptr) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == pid) return window;
    }
    return nullptr;
}

void Key(bool down) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = VK_F9;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    ::SendInput(1, &input, sizeof(input));
}

// F9 pressed until the program has reacted, then released. Wine takes the X server's keyboard state (where F9
// is not down) whenever a window of any process gets the focus, so an injected press can vanish before the F9
// thread has polled it: a press that changed nothing within two seconds is made again.
bool PressF9(const std::function<bool()>& reacted) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        ::Sleep(300);  // focus changes of the last step settle first
        Key(true);
        bool ok = WaitFor(reacted, 2000);
        Key(false);
        ::Sleep(100);
        if (ok) return true;
    }
    return false;
}

TEST(ProgramQuickHide, F9HidesAndShowsTheGameWindowAndClosingItBringsTheLauncherBack) {
    KEL_REQUIRE_HTTP_SERVER();
    kel_test::ScratchDir dir;
    std::wstring unique = std::to_wstring(::GetCurrentProcessId());
    std::wstring gameName = L"bw_f9_" + unique;
    std::wstring title = L"BW F9 " + unique;
    std::wstring dataRoot = DataRootParent() + L"\\" + gameName;
    std::wstring res = WinePath(KEL_DEMO_RES_DIR);
    ASSERT_TRUE(::CopyFileW(WinePath(TUMIK_GAME_EXE).c_str(), dir.file(L"tumik_game.exe").c_str(), FALSE));
    ASSERT_TRUE(::CopyFileW(WinePath(KEL_RENDERER_EXE).c_str(), dir.file(L"kelRenderer.exe").c_str(), FALSE));
    ::CopyFileW((res + L"\\app.ico").c_str(), dir.file(L"app.ico").c_str(), FALSE);
    ASSERT_TRUE(CopyTree(res, dir.file(L"res")));
    std::string base = kel_test::HttpBase();
    std::string layout = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<layout>\n"
                         "  <MainView><location value=\"rect(580, 140, 340, 380)\"/><url value=\"" + base +
                         "/site/app/login.html?autostart=1\"/></MainView>\n"
                         "  <GameName value=\"" + std::string(gameName.begin(), gameName.end()) + "\"/>\n"
                         "  <GameNameZh value=\"" + std::string(title.begin(), title.end()) + "\"/>\n"
                         "  <SelfUpdateUrl value=\"" + base + "/bw_f9/none.txt\"/>\n"
                         "  <GameStartWebFlag value=\"startgame=1\"/>\n</layout>\n";
    ASSERT_TRUE(kel_test::WriteFileBytes(dir.file(L"res\\launcher\\layout.xml"), layout));

    std::wstring command = L"\"" + dir.file(L"tumik_game.exe") + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, dir.path().c_str(),
                                 &startup, &process));
    DWORD pid = process.dwProcessId;

    HWND launcher = nullptr, game = nullptr;
    EXPECT_TRUE(WaitFor([&] { return (launcher = ProcessWindow(pid, L"TAV", title.c_str())) != nullptr; }));
    EXPECT_TRUE(WaitFor([&] {
        game = ProcessWindow(pid, L"TAV Browser Base");
        return game != nullptr && ::IsWindowVisible(game) && !::IsWindowVisible(launcher);
    }, 30000));
    if (launcher != nullptr && game != nullptr) {
        // F9 hides the game window (the launcher stays hidden), and F9 again shows it without the launcher.
        EXPECT_TRUE(PressF9([&] { return !::IsWindowVisible(game); }));
        EXPECT_FALSE(::IsWindowVisible(launcher));
        EXPECT_TRUE(PressF9([&] { return ::IsWindowVisible(game) != FALSE; }));
        ::Sleep(200);
        EXPECT_FALSE(::IsWindowVisible(launcher));

        // Closing the game window asks; agreed, the window goes and the launcher comes back.
        ::PostMessageW(game, WM_CLOSE, 0, 0);
        HWND box = nullptr;
        EXPECT_TRUE(WaitFor([&] {
            box = nullptr;
            while ((box = ::FindWindowExW(nullptr, box, L"#32770", L"\u63d0\u793a")) != nullptr)
                if (::GetWindow(box, GW_OWNER) == game) return true;
            return false;
        }));
        if (box != nullptr) ::PostMessageW(box, WM_COMMAND, IDYES, 0);
        EXPECT_TRUE(WaitFor([&] { return !::IsWindow(game); }));
        EXPECT_TRUE(WaitFor([&] { return ::IsWindowVisible(launcher) != FALSE; }));
    }

    ::TerminateProcess(process.hProcess, 0);
    ::WaitForSingleObject(process.hProcess, 10000);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    // Its renderers end with their channel; then its data folder can go.
    WaitFor([&] { return kel_test::RemoveTree(dataRoot); }, 10000);
}

}  // namespace
