// The real tumik_game.exe, staged in a scratch folder with kelRenderer.exe, the demo's res/ folder and a
// layout of its own whose login page is on the test HTTP server.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "md5.h"
#include "module_explorer.h"
#include "signing_fixtures.h"
#include "test_env.h"

namespace {

const wchar_t kAboutVersion[] = L"2.0.1.20134";

std::wstring WinePath(const char* linuxPath) {
    std::wstring path = L"Z:";
    for (const char* p = linuxPath; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return path;
}

bool WaitFor(const std::function<bool()>& condition, unsigned timeoutMs = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

bool CopyTree(const std::wstring& from, const std::wstring& to) {
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = CopyTree(from + L"\\" + name, to + L"\\" + name) && ok;
        else
            ok = CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE) && ok;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return ok;
}

std::string Utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

std::wstring TextOf(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

// Top-level windows of a process, optionally of one class and title.
std::vector<HWND> ProcessWindows(DWORD pid, const wchar_t* cls = nullptr, const wchar_t* title = nullptr) {
    struct Query {
        DWORD pid;
        const wchar_t* cls;
        const wchar_t* title;
        std::vector<HWND> found;
    } query{pid, cls, title, {}};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            Query* q = reinterpret_cast<Query*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != q->pid) return TRUE;
            if (q->cls && ClassOf(window) != q->cls) return TRUE;
            if (q->title && TextOf(window) != q->title) return TRUE;
            q->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&query));
    return query.found;
}

// "class 'title' visible" of each top-level window of a process, for failure messages.
std::string DescribeWindows(DWORD pid) {
    std::string out;
    for (HWND window : ProcessWindows(pid))
        out += Utf8(ClassOf(window)) + " '" + Utf8(TextOf(window)) + "'" +
               (IsWindowVisible(window) ? " visible" : "") + "\n";
    return out;
}

HWND ProcessWindow(DWORD pid, const wchar_t* cls, const wchar_t* title = nullptr) {
    std::vector<HWND> found = ProcessWindows(pid, cls, title);
    return found.empty() ? nullptr : found.front();
}

// A staged copy of the program with a layout of its own; its data folder goes with it.
class Stage {
public:
    explicit Stage(const std::wstring& exeSource, const std::string& loginQuery = "") {
        static int counter = 0;
        std::wstring unique = std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
        m_gameName = L"e2e_" + unique;
        m_gameNameZh = L"\u6f14\u793a E2E " + unique;
        m_updatePath = "/app_update/" + Utf8(unique) + "/manifest.txt";

        m_exe = m_dir.file(L"tumik_game.exe");
        CopyFileW(exeSource.c_str(), m_exe.c_str(), FALSE);
        CopyFileW(WinePath(KEL_RENDERER_EXE).c_str(), m_dir.file(L"kelRenderer.exe").c_str(), FALSE);
        std::wstring demoRes = WinePath(KEL_DEMO_RES_DIR);
        CopyFileW((demoRes + L"\\app.ico").c_str(), m_dir.file(L"app.ico").c_str(), FALSE);
        m_staged = CopyTree(demoRes, m_dir.file(L"res"));

        std::string base = kel_test::HttpBase();
        std::string layout = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<layout>\n"
                             "  <anchor>\n"
                             "    <anchor><location value=\"rect(40, 548, 110, 32)\"/><url value=\"\"/></anchor>\n"
                             "    <anchor><location value=\"rect(160, 548, 110, 32)\"/><url value=\"\"/></anchor>\n"
                             "  </anchor>\n"
                             "  <menu>\n"
                             "    <MIN><location value=\"rect(884, 10, 30, 30)\"/></MIN>\n"
                             "    <CLOSE><location value=\"rect(920, 10, 30, 30)\"/></CLOSE>\n"
                             "  </menu>\n"
                             "  <MainView><location value=\"rect(580, 140, 340, 380)\"/>"
                             "<url value=\"" + base + "/site/app/login.html" + loginQuery + "\"/></MainView>\n"
                             "  <GameName value=\"" + Utf8(m_gameName) + "\"/>\n"
                             "  <GameNameZh value=\"" + Utf8(m_gameNameZh) + "\"/>\n"
                             "  <SelfUpdateUrl value=\"" + base + m_updatePath + "\"/>\n"
                             "  <GameStartWebFlag value=\"startgame=1\"/>\n"
                             "</layout>\n";
        m_staged = kel_test::WriteFileBytes(m_dir.file(L"res\\launcher\\layout.xml"), layout) && m_staged;
        m_dataRoot = DataRootParent() + L"\\" + m_gameName;
    }

    ~Stage() { kel_test::RemoveTree(m_dataRoot); }

    bool staged() const { return m_staged; }
    const std::wstring& exe() const { return m_exe; }
    const std::wstring& title() const { return m_gameNameZh; }
    const std::wstring& dataRoot() const { return m_dataRoot; }
    const std::string& updatePath() const { return m_updatePath; }
    std::wstring file(const std::wstring& name) const { return m_dir.file(name); }

private:
    kel_test::ScratchDir m_dir;
    std::wstring m_exe;
    std::wstring m_gameName;
    std::wstring m_gameNameZh;
    std::wstring m_dataRoot;
    std::string m_updatePath;
    bool m_staged = false;
};

// A started program; one still running when the test ends is ended, with every window it left.
class AppProcess {
public:
    AppProcess() = default;
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;
    ~AppProcess() { Kill(); }

    bool Start(const Stage& stage, const std::wstring& args = L"") {
        std::wstring folder = stage.file(L"");
        folder.pop_back();
        std::wstring command = L"\"" + stage.exe() + L"\"" + (args.empty() ? L"" : L" " + args);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        return CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si,
                              &m_info) != FALSE;
    }
    // Takes over a process the program started itself.
    bool Adopt(DWORD pid) {
        m_info.hProcess = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
        m_info.dwProcessId = pid;
        return m_info.hProcess != nullptr;
    }
    DWORD pid() const { return m_info.dwProcessId; }
    bool Running() const { return m_info.hProcess && WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT; }
    // The exit code, or -1 when it did not end in time.
    int Wait(unsigned timeoutMs) {
        if (!m_info.hProcess || WaitForSingleObject(m_info.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(m_info.hProcess, &code);
        return static_cast<int>(code);
    }
    void Kill() {
        if (Running()) {
            TerminateProcess(m_info.hProcess, 99);
            WaitForSingleObject(m_info.hProcess, 10000);
        }
        if (m_info.hProcess) CloseHandle(m_info.hProcess);
        if (m_info.hThread) CloseHandle(m_info.hThread);
        m_info = PROCESS_INFORMATION{};
    }

private:
    PROCESS_INFORMATION m_info{};
};

HWND WaitForLauncher(const AppProcess& app, const Stage& stage) {
    HWND launcher = nullptr;
    WaitFor([&] {
        launcher = ProcessWindow(app.pid(), L"TAV", stage.title().c_str());
        return launcher && IsWindowVisible(launcher);
    });
    return launcher;
}

// Picks an item from the tray menu as a user would with the keyboard: "down" selects the first item (clear the
// cache), "up" the last one (exit).
bool PickFromTrayMenu(const AppProcess& app, WPARAM key) {
    HWND owner = nullptr;
    if (!WaitFor([&] { return (owner = ProcessWindow(app.pid(), L"Popmenu_Tray", L"TAV")) != nullptr; }))
        return false;
    PostMessageW(owner, WM_USER + 10, 128, WM_RBUTTONUP);
    HWND menu = nullptr;
    if (!WaitFor([&] {
            menu = ProcessWindow(app.pid(), L"#32768");
            return menu && IsWindowVisible(menu);
        }, 10000))
        return false;
    PostMessageW(menu, WM_KEYDOWN, key, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    return true;
}

bool ExitFromTrayMenu(const AppProcess& app) { return PickFromTrayMenu(app, VK_UP); }

void ServeText(const std::string& path, int status, const std::string& body) {
    ASSERT_TRUE(kel_test::ScriptAnswer(path, status, {"Content-Type: text/plain"}, body));
}

class AppE2E : public ::testing::Test {
protected:
    void SetUp() override { KEL_REQUIRE_HTTP_SERVER(); }
};

}  // namespace

// The launcher, its About box, the tray and its file, one instance only, the update request, and a clean exit
// from the tray menu.
TEST_F(AppE2E, LauncherTraySingleInstanceAndExit) {
    Stage stage(WinePath(TUMIK_GAME_EXE));
    ASSERT_TRUE(stage.staged());
    ServeText(stage.updatePath(), 404, "none");
    // An icon file left behind by a process that ended abnormally.
    CreateFolderTree(stage.dataRoot());
    std::wstring iconFile = stage.dataRoot() + L"\\LastNotifyIcon.dat";
    ASSERT_TRUE(kel_test::WriteFileBytes(iconFile, "4242,128\n"));
    // A sibling program that runs longer than the start-up waits for it.
    ASSERT_TRUE(CopyFileW(WinePath(MODULE_SETUP_PROBE_EXE).c_str(), stage.file(L"ModuleSetup.exe").c_str(), FALSE));
    std::wstring setupLog = stage.file(L"ModuleSetup.log");
    int since = kel_test::ServerLogCount();

    AppProcess app;
    ASSERT_TRUE(app.Start(stage));
    HWND launcher = WaitForLauncher(app, stage);
    ASSERT_NE(nullptr, launcher) << "launcher of class TAV titled with GameNameZh";
    std::string setupLines;
    EXPECT_TRUE(kel_test::ReadFileBytes(setupLog, &setupLines) && setupLines == "started\n")
        << "ModuleSetup.exe started in the program's folder and not waited for to its end: " << setupLines;

    // Sized to the background image, without a caption.
    RECT rect{};
    GetWindowRect(launcher, &rect);
    EXPECT_EQ(960, rect.right - rect.left);
    EXPECT_EQ(600, rect.bottom - rect.top);
    EXPECT_EQ(0, GetWindowLongW(launcher, GWL_STYLE) & WS_CAPTION & ~WS_BORDER);

    // Buttons where the layout puts them; links without an anchor item are hidden.
    struct Button {
        int id;
        bool visible;
        int x, y, width, height;
    } buttons[] = {
        {1001, true, 884, 10, 30, 30}, {1000, true, 920, 10, 30, 30},  {1002, true, 40, 548, 110, 32},
        {1003, true, 160, 548, 110, 32}, {1004, false, 0, 0, 0, 0},     {1008, false, 0, 0, 0, 0},
    };
    for (const Button& b : buttons) {
        HWND button = GetDlgItem(launcher, b.id);
        ASSERT_NE(nullptr, button) << b.id;
        EXPECT_EQ(b.visible, IsWindowVisible(button) != FALSE) << b.id;
        if (!b.visible) continue;
        RECT r{};
        GetWindowRect(button, &r);
        MapWindowPoints(nullptr, launcher, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(b.x, r.left) << b.id;
        EXPECT_EQ(b.y, r.top) << b.id;
        EXPECT_EQ(b.width, r.right - r.left) << b.id;
        EXPECT_EQ(b.height, r.bottom - r.top) << b.id;
    }

    // The tray's owner window replaced the stale icon's line with its own.
    HWND owner = nullptr;
    WaitFor([&] { return (owner = ProcessWindow(app.pid(), L"Popmenu_Tray", L"TAV")) != nullptr; });
    ASSERT_NE(nullptr, owner) << DescribeWindows(app.pid());
    std::string expectedLine = std::to_string((int)(INT_PTR)owner) + ",128\n";
    std::string iconLines;
    EXPECT_TRUE(WaitFor([&] { return kel_test::ReadFileBytes(iconFile, &iconLines) && iconLines == expectedLine; }))
        << iconLines;

    // The update manifest was asked for, with the time-stamp query.
    EXPECT_TRUE(WaitFor([&] {
        for (const std::string& raw : kel_test::ServerRawRequests(since))
            if (raw.find("GET " + stage.updatePath() + "?t=") == 0) return true;
        return false;
    }));

    // Escape reaches the launcher and is swallowed.
    PostMessageW(launcher, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(launcher, WM_KEYDOWN, VK_RETURN, 0);
    Sleep(300);
    EXPECT_TRUE(app.Running());
    EXPECT_TRUE(IsWindow(launcher) && IsWindowVisible(launcher));

    // The About box from the system command 0x10.
    PostMessageW(launcher, WM_SYSCOMMAND, 0x10, 0);
    HWND about = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        about = ProcessWindow(app.pid(), L"#32770", L"\u5173\u4e8e");
        return about && IsWindowVisible(about);
    }));
    wchar_t aboutText[256] = {};
    GetDlgItemTextW(about, 1011, aboutText, 256);
    EXPECT_EQ(stage.title() + L" " + kAboutVersion, aboutText);
    PostMessageW(about, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(about); }));

    // A second start, with the launcher minimised: the first instance comes back and the second one ends.
    ShowWindow(launcher, SW_MINIMIZE);
    ASSERT_TRUE(WaitFor([&] { return IsIconic(launcher) != FALSE; }));
    {
        AppProcess second;
        ASSERT_TRUE(second.Start(stage));
        EXPECT_NE(-1, second.Wait(20000)) << "the second instance ends by itself";
    }
    EXPECT_TRUE(WaitFor([&] { return !IsIconic(launcher) && IsWindowVisible(launcher); }));
    EXPECT_TRUE(app.Running());

    // Exit from the tray menu: the process ends by itself and removes its icon file.
    ASSERT_TRUE(ExitFromTrayMenu(app));
    EXPECT_EQ(0, app.Wait(20000));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(iconFile.c_str()));
    // ModuleSetup.exe went on on its own; it ends by itself.
    EXPECT_TRUE(WaitFor([&] { return kel_test::ReadFileBytes(setupLog, &setupLines) && setupLines == "started\nended\n"; }, 15000));
}

// An update signed by the running program's signer: downloaded, swapped in before the question, and on "yes"
// the program restarts itself from the new executable.
TEST_F(AppE2E, SignedUpdateIsSwappedInAndRestarts) {
    std::wstring fixtures = signing_fixtures::Dir(L"app_signed");
    ASSERT_TRUE(signing_fixtures::TrustTestCa(fixtures + L"\\ca.der"));
    std::string current;
    std::string replacement;
    ASSERT_TRUE(kel_test::ReadFileBytes(fixtures + L"\\signed_a.exe", &current));
    ASSERT_TRUE(kel_test::ReadFileBytes(fixtures + L"\\signed_a2.exe", &replacement));
    ASSERT_NE(current, replacement);

    Stage stage(fixtures + L"\\signed_a.exe");
    ASSERT_TRUE(stage.staged());
    std::string newPath = stage.updatePath() + ".exe";
    ASSERT_TRUE(signing_fixtures::ServeBytes(newPath, 200, replacement));
    std::wstring newMd5 = Md5OfFile(fixtures + L"\\signed_a2.exe");
    ServeText(stage.updatePath(), 200,
              kel_test::HttpBase() + newPath + "\r\n" + std::string(newMd5.begin(), newMd5.end()) + "\r\n");

    AppProcess app;
    ASSERT_TRUE(app.Start(stage));
    ASSERT_NE(nullptr, WaitForLauncher(app, stage));
    HWND question = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        question = ProcessWindow(app.pid(), L"#32770", stage.title().c_str());
        return question && IsWindowVisible(question);
    }, 60000)) << "the restart question";

    // The swap comes before the question.
    std::string onDisk;
    std::string old;
    EXPECT_TRUE(kel_test::ReadFileBytes(stage.exe(), &onDisk) && onDisk == replacement);
    EXPECT_TRUE(kel_test::ReadFileBytes(stage.exe() + L"_old_", &old) && old == current);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((stage.exe() + L"_u_tmp").c_str()));

    PostMessageW(question, WM_COMMAND, IDYES, 0);
    EXPECT_EQ(0, app.Wait(20000)) << "the old instance quits";

    // The new instance, started with "rebootbyupdate", shows its launcher; it finds itself current.
    AppProcess restarted;
    HWND launcher = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        launcher = FindWindowW(L"TAV", stage.title().c_str());
        return launcher != nullptr;
    }, 30000));
    DWORD pid = 0;
    GetWindowThreadProcessId(launcher, &pid);
    ASSERT_TRUE(restarted.Adopt(pid));
    EXPECT_NE(app.pid(), pid);
    ASSERT_TRUE(ExitFromTrayMenu(restarted));
    EXPECT_EQ(0, restarted.Wait(20000));
    EXPECT_TRUE(kel_test::ReadFileBytes(stage.exe(), &onDisk) && onDisk == replacement);
}

// The login page opens a popup with the start flag: the launcher goes, the game runs in a browser window of
// its own, the tray's left click brings that window back, and the tray menu ends everything.
TEST_F(AppE2E, LoginPageStartsTheGameInABrowserWindow) {
    Stage stage(WinePath(TUMIK_GAME_EXE), "?autostart=1");
    ASSERT_TRUE(stage.staged());
    ServeText(stage.updatePath(), 404, "none");
    int since = kel_test::ServerLogCount();

    AppProcess app;
    ASSERT_TRUE(app.Start(stage));
    HWND launcher = WaitForLauncher(app, stage);
    ASSERT_NE(nullptr, launcher);

    HWND game = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        game = ProcessWindow(app.pid(), L"TAV Browser Base");
        return game && IsWindowVisible(game);
    }, 30000)) << DescribeWindows(app.pid());
    EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(launcher); })) << "the launcher hides at the game's start";

    // The game page was asked for with the program's token in front of the engine's user agent.
    std::string gameRequest;
    EXPECT_TRUE(WaitFor([&] {
        for (const std::string& raw : kel_test::ServerRawRequests(since))
            if (raw.find("GET /site/app/game.html?startgame=1&server=7 ") == 0) gameRequest = raw;
        return !gameRequest.empty();
    }));
    EXPECT_NE(std::string::npos, gameRequest.find("User-Agent: TAV/2357 ")) << gameRequest;

    // Hidden by other means, the game window comes back with the tray's left click; the launcher stays away.
    ShowWindow(game, SW_HIDE);
    ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(game); }));
    HWND owner = ProcessWindow(app.pid(), L"Popmenu_Tray", L"TAV");
    ASSERT_NE(nullptr, owner);
    PostMessageW(owner, WM_USER + 10, 128, WM_LBUTTONDOWN);
    EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(game) != FALSE; }));
    EXPECT_FALSE(IsWindowVisible(launcher));

    ASSERT_TRUE(ExitFromTrayMenu(app));
    EXPECT_EQ(0, app.Wait(20000));
}

// "Clear the cache" restarts the program, whose new instance starts on an empty data folder; the launcher's
// close button then ends it.
TEST_F(AppE2E, ClearCacheRestartsOnAnEmptyDataFolderAndCloseButtonEnds) {
    Stage stage(WinePath(TUMIK_GAME_EXE));
    ASSERT_TRUE(stage.staged());
    ServeText(stage.updatePath(), 404, "none");

    AppProcess app;
    ASSERT_TRUE(app.Start(stage));
    ASSERT_NE(nullptr, WaitForLauncher(app, stage));
    std::wstring junk = stage.dataRoot() + L"\\junk.txt";
    ASSERT_TRUE(kel_test::WriteFileBytes(junk, "cached"));

    ASSERT_TRUE(PickFromTrayMenu(app, VK_DOWN));
    EXPECT_EQ(0, app.Wait(20000)) << "the old instance quits";

    AppProcess restarted;
    HWND launcher = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        launcher = FindWindowW(L"TAV", stage.title().c_str());
        return launcher && IsWindowVisible(launcher);
    }, 30000));
    DWORD pid = 0;
    GetWindowThreadProcessId(launcher, &pid);
    ASSERT_TRUE(restarted.Adopt(pid));
    EXPECT_NE(app.pid(), pid);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(junk.c_str())) << "the data folder was wiped";
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(stage.dataRoot().c_str())) << "and made again";

    HWND close = GetDlgItem(launcher, 1000);
    ASSERT_NE(nullptr, close);
    PostMessageW(launcher, WM_COMMAND, MAKEWPARAM(1000, BN_CLICKED), reinterpret_cast<LPARAM>(close));
    EXPECT_EQ(0, restarted.Wait(20000)) << "the close button ends the program";
}
