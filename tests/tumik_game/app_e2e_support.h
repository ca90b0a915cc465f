// The real tumik_game.exe in the end-to-end tests: staged in a scratch folder with kelRenderer.exe, the demo's
// res/ folder and a layout of its own whose login page is on the test HTTP server; its windows found by process.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/module_explorer.h"
#include "menu_pick.h"
#include "screen_pixels.h"
#include "test_env.h"

namespace app_e2e {


// Maps a Linux path onto Wine's Z: drive by prefixing "Z:" and turning each slash into a
// backslash, so "/tmp/a" gives "Z:\tmp\a". Each byte is widened on its own, so multi-byte UTF-8 is
// not decoded.
inline std::wstring WinePath(const char* linuxPath) {
    std::wstring path = L"Z:";
    for (const char* p = linuxPath; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return path;
}

// Polls every 50 ms until the condition holds or the time (20 s by default) runs out. The final
// check after the loop lets a condition that became true during the last sleep still count.
inline bool WaitFor(const std::function<bool()>& condition, unsigned timeoutMs = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// Copies a folder recursively and overwrites existing files. It keeps going after a failed copy
// and returns false if the source can't be listed or any copy failed. The result of
// CreateDirectoryW is ignored, so a target folder that already exists is fine.
inline bool CopyTree(const std::wstring& from, const std::wstring& to) {
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        std::wstring name = found.cFileName;
        // Skips the self and parent entries, which would otherwise make the recursion loop
        // forever.
        if (name == L"." || name == L"..") continue;
        // The copy call comes before "&& ok", so every later entry is still copied after an
        // earlier failure.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = CopyTree(from + L"\\" + name, to + L"\\" + name) && ok;
        else
            ok = CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE) && ok;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return ok;
}

// The first call measures the UTF-8 length and the second fills the buffer. Empty or unconvertible
// text gives an empty string.
inline std::string Utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &out[0], n, nullptr, nullptr);
    return out;
}

// Class names longer than 255 characters are cut short by the fixed buffer.
inline std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// Titles longer than 511 characters are cut short by the fixed buffer.
inline std::wstring TextOf(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

// Top-level windows of a process, optionally of one class and title.
inline std::vector<HWND> ProcessWindows(DWORD pid, const wchar_t* cls = nullptr, const wchar_t* title = nullptr) {
    // EnumWindows passes its callback only one LPARAM, so the filters and the result list travel
    // together in this struct, whose address is that parameter.
    struct Query {
        DWORD pid;
        const wchar_t* cls;
        const wchar_t* title;
        std::vector<HWND> found;
    } query{pid, cls, title, {}};
    EnumWindows(
        [](HWND window, LPARAM param) WINAPI -> BOOL {
            Query* q = reinterpret_cast<Query*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != q->pid) return TRUE;
            // A null class or title means no filtering on it. Otherwise the whole string must
            // match exactly, case included.
            if (q->cls && ClassOf(window) != q->cls) return TRUE;
            if (q->title && TextOf(window) != q->title) return TRUE;
            q->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&query));
    return query.found;
}

// "class 'title' visible" of each top-level window of a process, for failure messages.
inline std::string DescribeWindows(DWORD pid) {
    std::string out;
    for (HWND window : ProcessWindows(pid))
        out += Utf8(ClassOf(window)) + " '" + Utf8(TextOf(window)) + "'" +
               (IsWindowVisible(window) ? " visible" : "") + "\n";
    return out;
}

inline HWND ProcessWindow(DWORD pid, const wchar_t* cls, const wchar_t* title = nullptr) {
    std::vector<HWND> found = ProcessWindows(pid, cls, title);
    // Returns the first match in EnumWindows order, or null when nothing matches.
    return found.empty() ? nullptr : found.front();
}

// A staged copy of the program with a layout of its own; its data folder goes with it.
class Stage {
public:
    // `links`: the addresses of the layout's two link buttons.
    explicit Stage(const std::wstring& exeSource, const std::string& loginQuery = "",
                   const std::vector<std::string>& links = {"", ""}) {
        // The process id and the counter keep names apart across stages in one run and across test
        // processes running at the same time: process 4242's second stage is named e2e_4242_2.
        static int counter = 0;
        std::wstring unique = std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
        m_gameName = L"e2e_" + unique;
        // This becomes the layout's GameNameZh, which title() returns and the helpers match as the
        // launcher's window title.
        m_gameNameZh = L"\u6f14\u793a E2E " + unique;
        // A per-stage path lets the test server script a separate update answer for each stage.
        m_updatePath = "/app_update/" + Utf8(unique) + "/manifest.txt";

        m_exe = m_dir.file(L"tumik_game.exe");
        CopyFileW(exeSource.c_str(), m_exe.c_str(), FALSE);
        CopyFileW(WinePath(KEL_RENDERER_EXE).c_str(), m_dir.file(L"kelRenderer.exe").c_str(), FALSE);
        std::wstring demoRes = WinePath(KEL_DEMO_RES_DIR);
        CopyFileW((demoRes + L"\\app.ico").c_str(), m_dir.file(L"app.ico").c_str(), FALSE);
        // m_staged starts from the res/ copy alone; the single-file copies above do not feed it.
        m_staged = CopyTree(demoRes, m_dir.file(L"res"));

        std::string base = kel_test::HttpBase();
        // Fewer than two links makes links.at throw std::out_of_range. Links, query and base are
        // pasted into the XML without escaping.
        std::string layout = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<layout>\n"
                             "  <anchor>\n"
                             "    <anchor><location value=\"rect(40, 548, 110, 32)\"/><url value=\"" + links.at(0) +
                             "\"/></anchor>\n"
                             "    <anchor><location value=\"rect(160, 548, 110, 32)\"/><url value=\"" + links.at(1) +
                             "\"/></anchor>\n"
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
        // The layout is written after the tree copy, so it replaces any layout.xml the demo's res/
        // brought along. The write comes first in the expression so that "&& m_staged" cannot skip
        // it.
        m_staged = kel_test::WriteFileBytes(m_dir.file(L"res\\launcher\\layout.xml"), layout) && m_staged;
        // The program's data folder is taken to sit under DataRootParent(), named after GameName.
        // Because that name is unique, the destructor removes only this stage's data.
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
    // Ends a process that is still running and closes its handles.
    ~AppProcess() { Kill(); }

    bool Start(const Stage& stage, const std::wstring& args = L"") {
        std::wstring folder = stage.file(L"");
        // file(L"") ends with a separator, and dropping it gives the bare folder used as the
        // working directory.
        folder.pop_back();
        // The executable path is quoted so spaces in it survive. CreateProcessW needs a writable
        // command buffer, hence &command[0].
        std::wstring command = L"\"" + stage.exe() + L"\"" + (args.empty() ? L"" : L" " + args);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        return CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si,
                              &m_info) != FALSE;
    }
    // Takes over a process the program started itself.
    bool Adopt(DWORD pid) {
        // Asks only for the rights that Kill, Running and Wait use. hThread stays null, so Kill
        // closes just the process handle.
        m_info.hProcess = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
        m_info.dwProcessId = pid;
        return m_info.hProcess != nullptr;
    }
    DWORD pid() const { return m_info.dwProcessId; }
    // A zero-timeout wait: true while the handle is not yet signalled, false when there is no
    // handle.
    bool Running() const { return m_info.hProcess && WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT; }
    // The exit code, or -1 when it did not end in time.
    int Wait(unsigned timeoutMs) {
        // Also returns -1 when no process was started or adopted.
        if (!m_info.hProcess || WaitForSingleObject(m_info.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(m_info.hProcess, &code);
        return static_cast<int>(code);
    }
    void Kill() {
        if (Running()) {
            // Exit code 99 marks a forced end. The wait of up to 10 s lets the process finish
            // before its handles are closed.
            TerminateProcess(m_info.hProcess, 99);
            WaitForSingleObject(m_info.hProcess, 10000);
        }
        if (m_info.hProcess) CloseHandle(m_info.hProcess);
        if (m_info.hThread) CloseHandle(m_info.hThread);
        // Clearing m_info means a second Kill (from the destructor) finds no handle to close.
        m_info = PROCESS_INFORMATION{};
    }

private:
    PROCESS_INFORMATION m_info{};
};

// The WaitFor result is ignored here, so on timeout this can return a launcher that exists but
// stays hidden. Callers only check it for null.
inline HWND WaitForLauncher(const AppProcess& app, const Stage& stage) {
    HWND launcher = nullptr;
    WaitFor([&] {
        launcher = ProcessWindow(app.pid(), L"TAV", stage.title().c_str());
        return launcher && IsWindowVisible(launcher);
    });
    return launcher;
}

// The process's game window once it shows; null when none shows within the time.
inline HWND WaitForGameWindow(DWORD pid, unsigned timeoutMs = 30000) {
    HWND game = nullptr;
    bool shown = WaitFor([&] {
        game = ProcessWindow(pid, L"TAV Browser Base");
        return game && IsWindowVisible(game);
    }, timeoutMs);
    // Unlike WaitForLauncher, a window found but never shown yields null.
    return shown ? game : nullptr;
}

// Picks an item from the tray menu as a user would with the keyboard: 0 clear the cache, 1 About, 2 exit.
inline bool PickFromTrayMenu(const AppProcess& app, int item) {
    HWND owner = nullptr;
    // Retries for up to 20 s to find the tray owner window, of class Popmenu_Tray and titled
    // "TAV".
    if (!WaitFor([&] { return (owner = ProcessWindow(app.pid(), L"Popmenu_Tray", L"TAV")) != nullptr; }))
        return false;
    // Returns true once the pick is posted, not once the item has taken effect; callers wait on
    // the result themselves.
    menu_pick::PostTrayPick(owner, item);
    return true;
}

// Item 2 is the exit item in the tray menu's order.
inline bool ExitFromTrayMenu(const AppProcess& app) { return PickFromTrayMenu(app, 2); }

inline void ServeText(const std::string& path, int status, const std::string& body) {
    // On failure, ASSERT_TRUE in a void helper leaves only this function. The calling test goes
    // on, with the failure recorded.
    ASSERT_TRUE(kel_test::ScriptAnswer(path, status, {"Content-Type: text/plain"}, body));
}

}  // namespace app_e2e
