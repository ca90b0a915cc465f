// The real tumik_game.exe, staged in a scratch folder with kelRenderer.exe, the demo's res/ folder and a
// layout of its own whose login page is on the test HTTP server.
#include <gtest/gtest.h>
#include <windows.h>

#include <gdiplus.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app_e2e_support.h"
#include "update/md5.h"
#include "signing_fixtures.h"
#include "test_env.h"

using namespace app_e2e;

namespace {

const wchar_t kAboutVersion[] = L"2.0.1.20134";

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
    // A sibling program that runs until the test ends it, longer than the start-up waits for it.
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

    // The minimise button minimises the launcher, and the login view it owns goes with it.
    HWND loginView = nullptr;
    for (HWND window : ProcessWindows(app.pid(), L"#32770"))
        if (GetWindow(window, GW_OWNER) == launcher) loginView = window;
    ASSERT_NE(nullptr, loginView);
    EXPECT_TRUE(IsWindowVisible(loginView));
    PostMessageW(launcher, WM_COMMAND, MAKEWPARAM(1001, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(launcher, 1001)));
    ASSERT_TRUE(WaitFor([&] { return IsIconic(launcher) != FALSE; }));
    EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(loginView); }));

    // A second start, with the launcher minimised: the first instance comes back and the second one ends. The
    // restart switch must be written exactly, anywhere in the command line.
    for (const wchar_t* args : {L"", L"REBOOTBYUPDATE"}) {
        AppProcess second;
        ASSERT_TRUE(second.Start(stage, args));
        EXPECT_NE(-1, second.Wait(20000)) << "the second instance ends by itself: '" << Utf8(args) << "'";
    }
    EXPECT_TRUE(WaitFor([&] { return !IsIconic(launcher) && IsWindowVisible(launcher); }));
    EXPECT_TRUE(app.Running());

    // Exit from the tray menu: the process ends by itself and removes its icon file.
    ASSERT_TRUE(ExitFromTrayMenu(app));
    EXPECT_EQ(0, app.Wait(20000));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(iconFile.c_str()));
    // ModuleSetup.exe went on on its own; told to end, it ends by itself.
    ASSERT_TRUE(kel_test::WriteFileBytes(stage.file(L"ModuleSetup.end"), ""));
    EXPECT_TRUE(WaitFor([&] { return kel_test::ReadFileBytes(setupLog, &setupLines) && setupLines == "started\nended\n"; }, 15000));
}

// A restart after an update or a cache clear ("rebootbyupdate" anywhere in the command line) runs beside a
// running instance; the start waits for a short ModuleSetup.exe to end before the launcher comes.
TEST_F(AppE2E, RestartSwitchSkipsTheSingleInstanceCheckAndModuleSetupIsWaitedFor) {
    Stage stage(WinePath(TUMIK_GAME_EXE));
    ASSERT_TRUE(stage.staged());
    ServeText(stage.updatePath(), 404, "none");
    ASSERT_TRUE(CopyFileW(WinePath(MODULE_SETUP_PROBE_EXE).c_str(), stage.file(L"ModuleSetup.exe").c_str(), FALSE));
    ASSERT_TRUE(kel_test::WriteFileBytes(stage.file(L"ModuleSetup.ms"), "0"));
    std::wstring setupLog = stage.file(L"ModuleSetup.log");

    AppProcess first;
    ASSERT_TRUE(first.Start(stage));
    HWND launcher = WaitForLauncher(first, stage);
    ASSERT_NE(nullptr, launcher);
    std::string setupLines;
    EXPECT_TRUE(kel_test::ReadFileBytes(setupLog, &setupLines) && setupLines == "started\nended\n")
        << "a sibling that ends within the wait has ended before the launcher: " << setupLines;

    AppProcess restarted;
    ASSERT_TRUE(restarted.Start(stage, L"--xrebootbyupdatex"));
    HWND second = nullptr;
    EXPECT_TRUE(WaitFor([&] {
        second = ProcessWindow(restarted.pid(), L"TAV", stage.title().c_str());
        return second && IsWindowVisible(second);
    }, 30000)) << "the restarted instance shows its own launcher";
    EXPECT_TRUE(restarted.Running());
    EXPECT_TRUE(first.Running());
    // Each ends from its own tray menu. (A kill while an instance is still starting its login view's renderer can
    // leave that renderer stuck in Wine's process start-up, before any of its code runs.)
    ASSERT_TRUE(ExitFromTrayMenu(restarted));
    EXPECT_EQ(0, restarted.Wait(20000));
    ASSERT_TRUE(ExitFromTrayMenu(first));
    EXPECT_EQ(0, first.Wait(20000));
}

namespace {

// Pixels of the demo's launcher images, with their alpha.
class DemoImage {
public:
    explicit DemoImage(const wchar_t* name) {
        static ULONG_PTR token = [] {
            ULONG_PTR t = 0;
            Gdiplus::GdiplusStartupInput input;
            Gdiplus::GdiplusStartup(&t, &input, nullptr);
            return t;
        }();
        (void)token;
        m_bitmap.reset(new Gdiplus::Bitmap((WinePath(KEL_DEMO_RES_DIR) + L"\\launcher\\" + name).c_str()));
    }
    bool loaded() const { return m_bitmap->GetLastStatus() == Gdiplus::Ok && m_bitmap->GetWidth() > 0; }
    Gdiplus::Color At(int x, int y) const {
        Gdiplus::Color c;
        m_bitmap->GetPixel(x, y, &c);
        return c;
    }

private:
    std::unique_ptr<Gdiplus::Bitmap> m_bitmap;
};

COLORREF Over(Gdiplus::Color top, Gdiplus::Color under) {
    auto mix = [&](int a, int b) { return (a * top.GetA() + b * (255 - top.GetA())) / 255; };
    return RGB(mix(top.GetR(), under.GetR()), mix(top.GetG(), under.GetG()), mix(top.GetB(), under.GetB()));
}

}  // namespace

// The first screen as the player sees it: the launcher's background, its buttons and the login page in the
// layout's MainView rectangle, where the login view lies.
TEST_F(AppE2E, FirstScreenShowsTheLauncherAroundTheLoginPage) {
    Stage stage(WinePath(TUMIK_GAME_EXE));
    ASSERT_TRUE(stage.staged());
    ServeText(stage.updatePath(), 404, "none");
    DemoImage background(L"background.png"), minimise(L"min_normal.png"), close(L"close_normal.png"),
        link(L"anchor1_normal.png");
    ASSERT_TRUE(background.loaded() && minimise.loaded() && close.loaded() && link.loaded());
    int since = kel_test::ServerLogCount();

    AppProcess app;
    ASSERT_TRUE(app.Start(stage));
    HWND launcher = WaitForLauncher(app, stage);
    ASSERT_NE(nullptr, launcher);
    HWND loginView = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        for (HWND window : ProcessWindows(app.pid(), L"#32770"))
            if (GetWindow(window, GW_OWNER) == launcher && IsWindowVisible(window)) loginView = window;
        return loginView != nullptr;
    }));
    // The login view covers the MainView rectangle (580, 140, 340 x 380 in the stage's layout), no more.
    RECT origin{}, view{};
    GetWindowRect(launcher, &origin);
    GetWindowRect(loginView, &view);
    EXPECT_EQ(origin.left + 580, view.left);
    EXPECT_EQ(origin.top + 140, view.top);
    EXPECT_EQ(340, view.right - view.left);
    EXPECT_EQ(380, view.bottom - view.top);
    EXPECT_TRUE(GetWindowLongW(loginView, GWL_EXSTYLE) & WS_EX_LAYERED) << "colour-keyed";

    ASSERT_TRUE(WaitFor([&] {
        for (const std::string& raw : kel_test::ServerRawRequests(since))
            if (raw.find("GET /site/app/login.html ") == 0) return true;
        return false;
    }));

    // Points of the launcher (x, y from its top-left) and what they show: the background, the minimise, close
    // and first link buttons blended over it, and inside MainView the login page's background (#203040).
    struct Sample {
        const char* what;
        int x, y;
        COLORREF want;
    } samples[] = {
        // (The top left corner is left out: Wine's tray window lies there when no tray is shown.)
        {"background, left", 20, 200, Over(background.At(20, 200), background.At(20, 200))},
        {"background, title band", 100, 100, Over(background.At(100, 100), background.At(100, 100))},
        {"background, middle", 300, 300, Over(background.At(300, 300), background.At(300, 300))},
        {"background, left of the page", 560, 300, Over(background.At(560, 300), background.At(560, 300))},
        {"background, above the page", 700, 120, Over(background.At(700, 120), background.At(700, 120))},
        {"background, below the page", 750, 540, Over(background.At(750, 540), background.At(750, 540))},
        {"minimise button", 884 + 5, 10 + 5, Over(minimise.At(5, 5), background.At(889, 15))},
        {"close button", 920 + 15, 10 + 15, Over(close.At(15, 15), background.At(935, 25))},
        {"first link", 40 + 5, 548 + 5, Over(link.At(5, 5), background.At(45, 553))},
        {"login page", 580 + 20, 140 + 300, RGB(0x20, 0x30, 0x40)},
    };
    std::vector<POINT> points;
    std::vector<COLORREF> wanted;
    for (const Sample& s : samples) {
        points.push_back(POINT{origin.left + s.x, origin.top + s.y});
        wanted.push_back(s.want);
    }
    // Read from a screenshot of the X display taken outside Wine. Another test's window may lie over a point
    // for a while; the page may still be loading.
    std::string seen;
    EXPECT_TRUE(kel_test::DisplayShows(app.pid(), points, wanted, 20000, &seen)) << seen;

    ASSERT_TRUE(ExitFromTrayMenu(app));
    EXPECT_EQ(0, app.Wait(20000));
}

namespace {

// A URL scheme of this test whose shell command appends the address it is given to a file, so that what the
// shell opens can be read back. Removed again at the end.
class RecordingScheme {
public:
    explicit RecordingScheme(const std::wstring& log) : m_name(L"kellink" + std::to_wstring(GetCurrentProcessId())) {
        std::wstring command = L"cmd.exe /c echo %1>>\"" + log + L"\"";
        HKEY key = nullptr, open = nullptr;
        m_ok = RegCreateKeyExW(HKEY_CLASSES_ROOT, m_name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                               nullptr) == ERROR_SUCCESS;
        if (!m_ok) return;
        RegSetValueExW(key, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
        m_ok = RegCreateKeyExW(key, L"shell\\open\\command", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &open,
                               nullptr) == ERROR_SUCCESS &&
               RegSetValueExW(open, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        if (open) RegCloseKey(open);
        RegCloseKey(key);
    }
    ~RecordingScheme() { RegDeleteTreeW(HKEY_CLASSES_ROOT, m_name.c_str()); }
    bool ok() const { return m_ok; }
    std::string Address(const char* rest) const { return Utf8(m_name) + ":" + rest; }

private:
    std::wstring m_name;
    bool m_ok = false;
};

// Clicks the launcher where a point of its composed image lies on the screen, as the mouse would: the window the
// system finds at that point gets the button press and release (the launcher itself gets none: a press there
// starts dragging it). Returns that window's id in the launcher (0 for the launcher itself), or -1 when the
// point lies on no window of the program.
int ClickAt(DWORD pid, HWND launcher, POINT screen) {
    HWND hit = WindowFromPoint(screen);
    DWORD owner = 0;
    GetWindowThreadProcessId(hit, &owner);
    if (!hit || owner != pid) return -1;
    if (hit == launcher) return 0;
    POINT local = screen;
    ScreenToClient(hit, &local);
    LPARAM at = MAKELPARAM(local.x, local.y);
    PostMessageW(hit, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(hit, WM_LBUTTONUP, 0, at);
    return GetDlgCtrlID(hit);
}

}  // namespace

// The link buttons take their clicks where the launcher's image shows them, up to their edges, and open the
// layout's addresses through the shell; the links the layout does not name are hidden and open nothing.
TEST_F(AppE2E, LinkButtonsOpenTheirAddressesWhereTheyAreDrawn) {
    kel_test::ScratchDir scratch;
    std::wstring log = scratch.file(L"opened.txt");
    RecordingScheme scheme(log);
    ASSERT_TRUE(scheme.ok());
    Stage stage(WinePath(TUMIK_GAME_EXE), "", {scheme.Address("first"), scheme.Address("second")});
    ASSERT_TRUE(stage.staged());
    ServeText(stage.updatePath(), 404, "none");
    AppProcess app;
    ASSERT_TRUE(app.Start(stage));
    HWND launcher = WaitForLauncher(app, stage);
    ASSERT_NE(nullptr, launcher);
    for (int id = 1004; id <= 1008; ++id) EXPECT_FALSE(IsWindowVisible(GetDlgItem(launcher, id))) << id;

    // Points of the image (x, y from the window's corner; the links lie at 40, 548 and 160, 548, 110 x 32) and
    // the control each must reach.
    RECT origin{};
    GetWindowRect(launcher, &origin);
    struct Click {
        const char* what;
        int x, y;
        int id;
        const char* opens;
    } clicks[] = {
        {"link 1, top left corner", 40, 548, 1002, "first"},
        {"link 1, bottom right corner", 40 + 109, 548 + 31, 1002, "first"},
        {"link 2, middle", 160 + 55, 548 + 16, 1003, "second"},
        {"just right of link 1", 40 + 111, 548 + 16, 0, nullptr},
        {"just below link 2", 160 + 55, 548 + 33, 0, nullptr},
    };
    // The shell runs the scheme's command with the address; one click at a time, so that the commands do not
    // write the file at once.
    auto lines = [&] {
        std::string opened;
        kel_test::ReadFileBytes(log, &opened);
        std::vector<std::string> out;
        for (size_t at = 0; at < opened.size();) {
            size_t end = opened.find('\n', at);
            if (end == std::string::npos) end = opened.size();
            std::string line = opened.substr(at, end - at);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            out.push_back(line);
            at = end + 1;
        }
        return out;
    };
    std::vector<std::string> expected;
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.what);
        POINT at{origin.left + c.x, origin.top + c.y};
        int hit = -1;
        // Another test's window may lie there for a while.
        EXPECT_TRUE(WaitFor([&] { return (hit = ClickAt(app.pid(), launcher, at)) != -1; }, 10000));
        EXPECT_EQ(c.id, hit);
        if (c.opens) {
            expected.push_back(scheme.Address(c.opens));
            EXPECT_TRUE(WaitFor([&] { return lines().size() >= expected.size(); }));
        }
    }
    // Link 3 is not laid out: its command opens nothing. Its command is handled before the call returns, and
    // link 2's after it; once link 2's address is written and no command the program started still runs,
    // whatever link 3 opened would be in the file.
    for (int id : {1004, 1003}) {
        DWORD_PTR result = 0;
        EXPECT_TRUE(SendMessageTimeoutW(launcher, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                        reinterpret_cast<LPARAM>(GetDlgItem(launcher, id)), SMTO_NORMAL,
                                        10000, &result))
            << id;
    }
    expected.push_back(scheme.Address("second"));
    EXPECT_TRUE(WaitFor([&] {
        return lines().size() >= expected.size() &&
               kel_test::ChildProcessesNamed(L"cmd.exe", app.pid()).empty();
    }));
    EXPECT_EQ(expected, lines());

    ASSERT_TRUE(ExitFromTrayMenu(app));
    EXPECT_EQ(0, app.Wait(20000));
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

    HWND game = WaitForGameWindow(app.pid());
    ASSERT_NE(nullptr, game) << DescribeWindows(app.pid());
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

namespace {

// Whether the X display shows a message box drawn: its face colour beside the buttons and dark text in its
// question, read from an outside screenshot. `seen` tells what the last screenshot showed.
bool QuestionShows(DWORD pid, HWND box, std::string* seen) {
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    HWND no = GetDlgItem(box, IDNO);
    HWND text = nullptr;  // the question: the static control that is no icon
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (ClassOf(child) == L"Static" && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) text = child;
    RECT frame{}, button{}, question{};
    GetWindowRect(box, &frame);
    GetWindowRect(no, &button);
    if (text) GetWindowRect(text, &question);
    DWORD start = GetTickCount();
    for (;;) {
        kel_test::Screenshot shot;
        std::string error;
        if (!kel_test::TakeXScreenshot(frame, &shot, &error)) {
            *seen = error;
            return false;
        }
        int lit = 0, samples = 0;
        for (int y = frame.top + 2; y < frame.bottom; y += 4)
            for (int x = frame.left + 2; x < frame.right; x += 4, ++samples)
                if (shot.At(x, y) != RGB(0, 0, 0)) ++lit;
        // Left of the "No" button, at its middle: the dialog's face.
        POINT beside{button.left - 4, (button.top + button.bottom) / 2};
        COLORREF besideColour = shot.At(beside.x, beside.y);
        int dark = 0;
        for (int y = question.top; y < question.bottom; ++y)
            for (int x = question.left; x < question.right; ++x) {
                COLORREF c = shot.At(x, y);
                if (GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 128 && c != RGB(0, 0, 0)) ++dark;
            }
        bool covered = !kel_test::ProcessOwnsPoint(pid, beside);
        *seen = std::to_string(lit) + " of " + std::to_string(samples) + " samples not black; beside the button " +
                kel_test::HexColour(besideColour) + " (face " + kel_test::HexColour(face) + ")" +
                (covered ? " covered" : "") + "; " + std::to_string(dark) + " text pixels";
        if (!covered && lit > samples * 9 / 10 && kel_test::NearColour(besideColour, face) && dark > 20) return true;
        if (GetTickCount() - start > 15000) return false;
        Sleep(200);
    }
}

}  // namespace

// The game window asks before it closes, on the window's close request and on the system menu's close; "No"
// keeps the game.
TEST_F(AppE2E, GameWindowAsksBeforeClosing) {
    Stage stage(WinePath(TUMIK_GAME_EXE), "?autostart=1");
    ASSERT_TRUE(stage.staged());
    ServeText(stage.updatePath(), 404, "none");
    AppProcess app;
    ASSERT_TRUE(app.Start(stage));
    ASSERT_NE(nullptr, WaitForLauncher(app, stage));
    HWND game = WaitForGameWindow(app.pid());
    ASSERT_NE(nullptr, game) << DescribeWindows(app.pid());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "close request" : "close by the system menu");
        if (round == 0)
            PostMessageW(game, WM_CLOSE, 0, 0);
        else
            PostMessageW(game, WM_SYSCOMMAND, SC_CLOSE, 0);
        HWND box = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            for (HWND window : ProcessWindows(app.pid(), L"#32770"))
                if (GetWindow(window, GW_OWNER) == game && IsWindowVisible(window)) box = window;
            return box != nullptr;
        }, 10000)) << DescribeWindows(app.pid());
        EXPECT_EQ(L"\u63d0\u793a", TextOf(box));
        if (round == 0) {
            std::string seen;
            EXPECT_TRUE(QuestionShows(app.pid(), box, &seen)) << seen;
        }
        PostMessageW(box, WM_COMMAND, IDNO, 0);
        EXPECT_TRUE(WaitFor([&] { return !IsWindow(box); }));
        EXPECT_TRUE(IsWindowVisible(game)) << "no: the game stays";
    }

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

    ASSERT_TRUE(PickFromTrayMenu(app, 0));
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

// The program's manifest asks for administrator rights and version 6 of the common controls.
TEST(AppManifest, AsksForAdministratorAndCommonControls6) {
    HMODULE module = LoadLibraryExW(WinePath(TUMIK_GAME_EXE).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, module);
    HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(nullptr, manifest);
    std::string text(static_cast<const char*>(LockResource(LoadResource(module, manifest))),
                     SizeofResource(module, manifest));
    FreeLibrary(module);
    EXPECT_NE(std::string::npos, text.find("level=\"requireAdministrator\" uiAccess=\"false\"")) << text;
    size_t controls = text.find("name=\"Microsoft.Windows.Common-Controls\"");
    ASSERT_NE(std::string::npos, controls) << text;
    size_t identityStart = text.rfind("<assemblyIdentity", controls);
    size_t identityEnd = text.find("/>", controls);
    ASSERT_NE(std::string::npos, identityStart);
    std::string identity = text.substr(identityStart, identityEnd - identityStart);
    EXPECT_NE(std::string::npos, identity.find("version=\"6.0.0.0\"")) << identity;
    EXPECT_NE(std::string::npos, identity.find("publicKeyToken=\"6595b64144ccf1df\"")) << identity;
    EXPECT_LT(text.rfind("<dependentAssembly>", identityStart), identityStart);
}

namespace {

// A click of the system's mouse at a point of the screen: the pointer goes there, then the left button goes
// down and up, as a user's click.
void MouseClick(POINT at) {
    SetCursorPos(at.x, at.y);
    Sleep(100);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    SendInput(1, &in, sizeof(in));
    Sleep(100);
    in.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &in, sizeof(in));
}

// The middle of the area of a screenshot filled with a colour (the page's button face): the pixels that begin
// a run of ten of it (the edges of text may come near the colour, never in such runs). False when there is
// none.
bool FindColour(const kel_test::Screenshot& shot, COLORREF colour, POINT* middle) {
    RECT box{shot.area.right, shot.area.bottom, shot.area.left, shot.area.top};
    auto runAt = [&](int x, int y) {
        for (int i = 0; i < 10; ++i)
            if (!kel_test::NearColour(shot.At(x + i, y), colour, 2)) return false;
        return true;
    };
    for (int y = shot.area.top; y < shot.area.top + shot.height; ++y)
        for (int x = shot.area.left; x < shot.area.left + shot.width; ++x)
            if (runAt(x, y)) {
                box.left = std::min<LONG>(box.left, x);
                box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x);
                box.bottom = std::max<LONG>(box.bottom, y);
            }
    if (box.right - box.left < 20 || box.bottom - box.top < 8) return false;
    *middle = POINT{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    return true;
}

}  // namespace

// Clicks on the launcher (its background, then its two links) leave the login page above it on the screen,
// and a click on the page's start button then starts the game. (The login view is owned by the launcher.)
TEST_F(AppE2E, ClicksOnTheLauncherLeaveTheLoginPageOnTop) {
    Stage stage(WinePath(TUMIK_GAME_EXE));
    ASSERT_TRUE(stage.staged());
    ServeText(stage.updatePath(), 404, "none");
    AppProcess app;
    ASSERT_TRUE(app.Start(stage));
    HWND launcher = WaitForLauncher(app, stage);
    ASSERT_NE(nullptr, launcher);
    RECT origin{};
    GetWindowRect(launcher, &origin);
    auto onScreen = [&](int x, int y) { return POINT{origin.left + x, origin.top + y}; };

    // The login page's background (#203040) inside MainView (580, 140, 340 x 380), and the launcher's around
    // it.
    const COLORREF page = RGB(0x20, 0x30, 0x40);
    std::vector<POINT> pagePoints = {onScreen(580 + 20, 140 + 300), onScreen(580 + 300, 140 + 360)};
    std::vector<COLORREF> pageColours(pagePoints.size(), page);
    std::string seen;
    ASSERT_TRUE(kel_test::DisplayShows(app.pid(), pagePoints, pageColours, 20000, &seen)) << seen;

    struct Click {
        const char* what;
        int x, y;
    } clicks[] = {
        {"the launcher's background", 300, 300},
        {"LOGIN (the first link)", 40 + 55, 548 + 16},
        {"NEWS (the second link)", 160 + 55, 548 + 16},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.what);
        POINT at = onScreen(c.x, c.y);
        // Another test's window may lie there for a while.
        ASSERT_TRUE(WaitFor([&] { return kel_test::ProcessOwnsPoint(app.pid(), at); }, 10000));
        MouseClick(at);
        Sleep(500);
        EXPECT_TRUE(kel_test::DisplayShows(app.pid(), pagePoints, pageColours, 5000, &seen))
            << "the login page stays on the screen: " << seen;
    }

    // The start button: the engine's button face (#e1e1e1) on the page.
    kel_test::Screenshot shot;
    std::string error;
    POINT mainView = onScreen(580, 140);
    ASSERT_TRUE(kel_test::TakeXScreenshot(RECT{mainView.x, mainView.y, mainView.x + 340, mainView.y + 380},
                                          &shot, &error))
        << error;
    POINT start{};
    ASSERT_TRUE(FindColour(shot, RGB(0xE1, 0xE1, 0xE1), &start)) << "the page's start button on the screen";
    ASSERT_TRUE(WaitFor([&] { return kel_test::ProcessOwnsPoint(app.pid(), start); }, 10000));
    MouseClick(start);
    HWND game = WaitForGameWindow(app.pid());
    EXPECT_NE(nullptr, game)
        << "the game opens: " << DescribeWindows(app.pid()) << " start " << start.x << "," << start.y
        << " hit " << Utf8(ClassOf(WindowFromPoint(start)));
    EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(launcher); }))
        << "the launcher hides at the game's start";

    ASSERT_TRUE(ExitFromTrayMenu(app));
    EXPECT_EQ(0, app.Wait(20000));
}
