// Start-up of the browser core in real child processes, one per role, against the fake engine.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <map>
#include <sstream>

#include "browser_core.h"
#include "client_app.h"
#include "fake_engine.h"
#include "function_table.h"
#include "test_env.h"

namespace {

// Converts through CefString so wide values can be compared against the narrow expectations and
// written into the result file as UTF-8.
std::string Utf8(const std::wstring& s) { return CefString(s).ToString(); }

// Counts the top-level windows of this process whose class is kCoreTempWindowClass. EnumWindows
// visits only top-level windows, so a hidden window made as a child would not be counted.
int CountTempWindows() {
    // The callback is a captureless lambda, so the process id and the running count reach it
    // through the LPARAM as a pointer to this local.
    struct Ctx {
        DWORD pid;
        int count;
    } ctx{GetCurrentProcessId(), 0};
    EnumWindows(
        [](HWND w, LPARAM p) WINAPI -> BOOL {
            auto* c = reinterpret_cast<Ctx*>(p);
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            // Class names of 64 or more characters are cut by GetClassNameW and can then never
            // match the constant.
            wchar_t cls[64] = {};
            GetClassNameW(w, cls, 64);
            // Both the owner and the class must match, so another process's window of the same
            // class is not counted.
            if (pid == c->pid && wcscmp(cls, kCoreTempWindowClass) == 0) ++c->count;
            // TRUE keeps the enumeration going over every window.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return ctx.count;
}

// Parses "key=value" lines into a map. An unreadable file gives an empty map, so each lookup
// yields "" and the EXPECTs fail with a readable difference rather than a crash.
std::map<std::string, std::string> ReadResults(const std::wstring& path) {
    std::string bytes;
    std::map<std::string, std::string> out;
    if (!kel_test::ReadFileBytes(path, &bytes)) return out;
    std::istringstream in(bytes);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        // Splits at the first '=', so a value may itself contain '='; lines without one are
        // skipped, and a repeated key keeps its last value.
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

}  // namespace

// args: result file, working directory ("-" keeps it), cache path ("-null-" for none).
KEL_TEST_CHILD(core_start) {
    // Exit code 90 for missing arguments and 91 for an unwritten result file differ from 0, so the
    // parent's WaitChild check fails and shows which step went wrong.
    if (args.size() < 3) return 90;
    // With a real directory the subprocess lookup runs there; the settings test puts its renderer
    // file in that directory.
    if (args[1] != L"-") SetCurrentDirectoryW(args[1].c_str());
    // "-null-" passes no cache path at all; the settings test expects it to come back as an empty
    // cache_path.
    const wchar_t* cache = args[2] == L"-null-" ? nullptr : args[2].c_str();
    int first = StartBrowserCore(GetModuleHandleW(nullptr), 0, 0, cache);
    // Windows are counted after each call so the test can tell that the first call made the hidden
    // window and the second made no other.
    int windowsAfterFirst = CountTempWindows();
    int second = StartBrowserCore(GetModuleHandleW(nullptr), 0, 0, cache);
    int windows = CountTempWindows();
    int alive = 0;
    // Only a role that created the hidden window sets g_coreTempWindow; otherwise alive stays 0.
    // SendMessageW returns after the window procedure has handled WM_CLOSE, so IsWindow then shows
    // whether it survived.
    if (g_coreTempWindow) {
        SendMessageW(g_coreTempWindow, WM_CLOSE, 0, 0);
        alive = IsWindow(g_coreTempWindow) ? 1 : 0;
    }
    // The engine's recorded state holds what the core handed to it: the app object kind, call
    // counts, settings and appended switches.
    fake_engine::State& s = fake_engine::Get();
    std::ostringstream out;
    // One key per line in the form ReadResults expects; bools come out as 0 or 1 through the
    // default stream formatting.
    out << "pid=" << GetCurrentProcessId() << "\n"
        << "first=" << first << "\n"
        << "second=" << second << "\n"
        << "app=" << s.executeAppKind << "\n"
        << "execute=" << s.executeCalls << "\n"
        << "initialize=" << s.initializeCalls << "\n"
        << "log_severity=" << static_cast<int>(s.settings.log_severity) << "\n"
        << "multi_threaded_message_loop=" << s.settings.multi_threaded_message_loop << "\n"
        << "no_sandbox=" << s.settings.no_sandbox << "\n"
        << "cache_path=" << CefString(&s.settings.cache_path).ToString() << "\n"
        << "browser_subprocess_path=" << CefString(&s.settings.browser_subprocess_path).ToString() << "\n"
        << "table_name=" << Utf8(g_functionTableName) << "\n"
        << "windows_after_first=" << windowsAfterFirst << "\n"
        << "windows=" << windows << "\n"
        << "alive_after_close=" << alive << "\n";
    std::string switches;
    // Each switch is followed by '|', so a non-empty list ends in '|' and an empty one gives "".
    for (auto& sw : s.appendedSwitches) switches += Utf8(sw) + "|";
    out << "switches=" << switches << "\n";
    // Exit code 0 only when the whole result file was written.
    return kel_test::WriteFileBytes(args[0], out.str()) ? 0 : 91;
}

// One child per process type. The browser row (no switch) gets ClientApp, a first result of 1, one
// initialize and one hidden window; "--type=renderer" gets the renderer app and a fixed table
// name; "--type=Renderer" gets no app object, so the match is case-sensitive; gpu-process gets
// none either.
TEST(ProcessRoles, EachTypeGetsItsApplicationObjectAndResult) {
    struct Row {
        const wchar_t* typeSwitch;
        const char* app;
        const char* first;
        const char* initialize;
        const char* windows;
        const char* tableName;  // "" = empty; "pid" = the child's own id
    } rows[] = {
        {L"", "ClientApp", "1", "1", "1", "pid"},
        {L"--type=renderer", "ClientAppRenderer", "0", "0", "0", "4242_BrowserAndRenderExternalMapView"},
        {L"--type=Renderer", "none", "0", "0", "0", ""},
        {L"--type=gpu-process", "none", "0", "0", "0", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(row.typeSwitch));
        kel_test::ScratchDir dir;
        std::wstring result = dir.file(L"result.txt");
        // The result path is quoted, "-" keeps the working directory, "-null-" asks for no cache
        // path, and the type switch comes last; for the browser row it is empty.
        void* child = kel_test::StartChild("core_start", L"\"" + result + L"\" - -null- " + row.typeSwitch);
        ASSERT_NE(child, nullptr);
        // 30 s for the child to start the core, write and exit; any non-zero exit, 90 or 91
        // included, stops this row.
        ASSERT_EQ(kel_test::WaitChild(child, 30000), 0);
        CloseHandle(child);
        auto r = ReadResults(result);
        EXPECT_EQ(r["app"], row.app);
        EXPECT_EQ(r["execute"], "1");
        EXPECT_EQ(r["first"], row.first);
        // The second StartBrowserCore returns 0 in every role, and the window counts before and
        // after it must match.
        EXPECT_EQ(r["second"], "0");  // a second call changes nothing
        EXPECT_EQ(r["initialize"], row.initialize);
        EXPECT_EQ(r["windows_after_first"], row.windows);
        EXPECT_EQ(r["windows"], row.windows);
        std::string expectedName = row.tableName;
        // "pid" stands for the child's own id, which only the child knows, so it is read back from
        // the result file.
        if (expectedName == "pid") expectedName = r["pid"] + "_BrowserAndRenderExternalMapView";
        EXPECT_EQ(r["table_name"], expectedName);
    }
}

// Two rows: a renderer file in the working directory with a quoted cache path that contains
// spaces, and neither.
TEST(ProcessRoles, BrowserProcessSettingsAndSwitches) {
    struct Row {
        bool rendererExePresent;
        const wchar_t* cacheArg;
        std::string expectedCache;
    } rows[] = {
        {true, L"\"C:\\data root\\user data\"", "C:\\data root\\user data"},
        {false, L"-null-", ""},
    };
    for (const Row& row : rows) {
        kel_test::ScratchDir work, out;
        if (row.rendererExePresent) {
            // A small stub file with that name in the working directory is what the
            // browser_subprocess_path expectation below depends on.
            ASSERT_TRUE(kel_test::WriteFileBytes(work.file(L"kelRenderer.exe"), "MZ"));
        }
        std::wstring result = out.file(L"result.txt");
        void* child = kel_test::StartChild("core_start",
                                           L"\"" + result + L"\" \"" + work.path() + L"\" " + row.cacheArg);
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(kel_test::WaitChild(child, 30000), 0);
        CloseHandle(child);
        auto r = ReadResults(result);
        EXPECT_EQ(r["first"], "1");
        EXPECT_EQ(r["log_severity"], "99");
        EXPECT_EQ(r["multi_threaded_message_loop"], "1");
        EXPECT_EQ(r["no_sandbox"], "1");
        EXPECT_EQ(r["cache_path"], row.expectedCache);
        // Expected to be the full path in the working directory when the file exists, and empty
        // when it does not.
        EXPECT_EQ(r["browser_subprocess_path"],
                  row.rendererExePresent ? Utf8(work.path() + L"\\kelRenderer.exe") : std::string());
        // The same four switches in this order in both rows.
        EXPECT_EQ(r["switches"],
                  "ppapi-out-of-process|ppapi-flash-path=Plugins\\pepflashplayer.dll|ppapi-flash-version=22."
                  "0.0.192|"
                  "allow-running-insecure-content|");
        // The popup-parent window ignores the close request that the engine may send it.
        EXPECT_EQ(r["alive_after_close"], "1");
    }
}

TEST(ProcessRoles, SubprocessPathNeverOverrunsForLongDirectories) {
    kel_test::ScratchDir base;
    // A directory whose path is short enough to be current, but too long for the executable's name to follow
    // within 260 characters.
    std::wstring dir = base.path();
    // Appends components of at most 40 'd's until the path reaches 245. For a size s below 245 the
    // component has min(40, 246 - s) characters, so the loop ends with 245 to 247 characters, and
    // the 16 of "\kelRenderer.exe" bring the file path to 261 to 263.
    while (dir.size() < 245) {
        dir += L"\\" + std::wstring(std::min<size_t>(40, 245 - dir.size() + 1), L'd');
        // Either outcome lets the loop go on to the next, deeper component.
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    std::wstring exe = dir + L"\\kelRenderer.exe";
    ASSERT_GT(exe.size(), 260u);
    // Made through the long-path form, so that it surely exists past the path limit.
    HANDLE file = CreateFileW((L"\\\\?\\" + exe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    // The test's own working directory is saved and restored after both lookups, since the
    // directory is process-wide.
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.c_str()));
    // First lookup with the file present, then a second one after it is deleted.
    std::wstring found = FindSubprocessPath();
    ASSERT_TRUE(DeleteFileW((L"\\\\?\\" + exe).c_str()));
    std::wstring missing = FindSubprocessPath();
    SetCurrentDirectoryW(saved);
    // The whole path, not a cut one, when the file is there; nothing when it is not.
    EXPECT_EQ(Utf8(exe), Utf8(found));
    EXPECT_EQ("", Utf8(missing));
}

// Runs in this process: ClientApp is built with no cache path, and its construction also names the
// function table after this process id, which the later check reads back.
TEST(ProcessRoles, RenderProcessThreadCarriesTheBrowserId) {
    CefRefPtr<ClientApp> app = new ClientApp(nullptr);
    CefRefPtr<CefListValue> extra = fake_engine::NewList();
    app->OnRenderProcessThreadCreated(extra);
    // Exactly one value is added for the render process: this process's id as an int.
    ASSERT_EQ(extra->GetSize(), 1u);
    EXPECT_EQ(extra->GetInt(0), static_cast<int>(GetCurrentProcessId()));
    EXPECT_EQ(app->GetCachePath().ToWString(), L"");
    wchar_t expected[64];
    // 64 wide characters hold the id plus the suffix with room to spare.
    swprintf(expected, 64, L"%lu_BrowserAndRenderExternalMapView", GetCurrentProcessId());
    EXPECT_STREQ(g_functionTableName, expected);
    // Whatever the process type argument says, the four switches in this order.
    CefRefPtr<CefCommandLine> commandLine = fake_engine::NewCommandLine();
    // The process type given here is a lowercase "renderer"; the expected list does not depend on
    // it.
    app->OnBeforeCommandLineProcessing(L"renderer", commandLine);
    EXPECT_EQ(
        fake_engine::AppendedSwitches(commandLine),
        (std::vector<std::wstring>{L"ppapi-out-of-process", L"ppapi-flash-path=Plugins\\pepflashplayer.dll",
                                   L"ppapi-flash-version=22.0.0.192", L"allow-running-insecure-content"}));
}
