// The browser core on the real engine: a host program (a child of this test) starts the core, creates
// browsers in a window of its own, and logs every host call with its thread; kelRenderer.exe beside it is the
// sub-process.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h
#include <process.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "include/cef_app.h"
#include "browser_core.h"
#include "cef_web_browser_object.h"
#include "host_log.h"
#include "test_env.h"
#include "ui_thread_hold.h"

namespace {

// Messages the host window received on the child's main thread, in arrival order. WriteLog writes
// each one as a "mainlog=" line, and the close tests require this list to be exactly one WM_CLOSE.
std::vector<std::string> g_mainLog;

// The host's window: the engine sends it WM_CLOSE once the host has agreed to the close (DoClose false); the
// window then goes, and the browser window with it.
LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The message is recorded before the window is destroyed so that the parent process can see
    // that it arrived. Returning 0 marks it as handled, so DefWindowProcW never sees it.
    if (message == WM_CLOSE) {
        g_mainLog.push_back("WM_CLOSE");
        DestroyWindow(window);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Creates a visible 640x480 top-level window whose title carries this process id. Each browser
// created in the child uses it as its parent. The result of the class registration is not checked.
HWND MakeHostWindow() {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = HostWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KelCoreTestHostWindow";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassExW(&wc);
    std::wstring title = L"kelcore engine host " + std::to_wstring(GetCurrentProcessId());
    return CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640,
                           480, nullptr, nullptr, wc.hInstance, nullptr);
}

// Looks for an exact match over every text the host has logged so far. A load end is therefore
// matched only with its exact URL and status: "OnLoadEnd <url> 200" does not match a different
// status or a longer URL.
bool Has(LoggingHost& host, const std::string& text) {
    for (auto& t : host.Texts())
        if (t == text) return true;
    return false;
}

// Runs the host's message loop until done() or the time-out.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    // Every scenario waits through this call, so the host window's messages, including a WM_CLOSE
    // sent by the engine, are handled while a test waits.
    return kel_test::PumpMessagesUntil(done, timeoutMs);
}

// Renderer processes started by this process from kelRenderer.exe.
std::vector<DWORD> RendererChildren() { return kel_test::ChildProcessesNamed(L"kelRenderer.exe"); }

// Counts exact matches rather than testing for one. For example, two "OnLoadEnd <url> 200" entries
// after a crash show that the page loaded and then loaded again.
int CountLoads(LoggingHost& host, const std::string& text) {
    int n = 0;
    for (auto& t : host.Texts()) n += t == text;
    return n;
}

int CountRendererChildren() { return static_cast<int>(RendererChildren().size()); }

// Writes one "key=value" line per item: "main=<thread id>", then each fact, then "host<i>=<thread>
// <text>" for every call of each host, then "mainlog=" lines. ReadResults reads this format back
// in the parent.
void WriteLog(const std::wstring& file, const std::vector<std::pair<std::string, std::string>>& facts,
              LoggingHost* hosts[], int hostCount) {
    std::ostringstream out;
    out << "main=" << GetCurrentThreadId() << "\n";
    for (auto& f : facts) out << f.first << "=" << f.second << "\n";
    for (int i = 0; i < hostCount; ++i) {
        for (auto& c : hosts[i]->Calls()) {
            std::string text = c.text;
            // CRLF inside a call's text becomes a literal backslash sequence, so each call stays
            // on one line for getline. The search restarts from the beginning each time, and the
            // loop ends because the replacement contains no CRLF.
            for (size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, "\\r\\n");
            out << "host" << i << "=" << c.thread << " " << text << "\n";
        }
    }
    for (auto& m : g_mainLog) out << "mainlog=" << m << "\n";
    kel_test::WriteFileBytes(file, out.str());
}

// What the parent reads back. facts includes "main", the child's main thread id. calls[0] and
// calls[1] hold the (thread, text) pairs of host0 and host1.
struct Results {
    std::map<std::string, std::string> facts;
    std::vector<std::pair<DWORD, std::string>> calls[2];
    std::vector<std::string> mainLog;
};

Results ReadResults(const std::wstring& file) {
    Results r;
    std::string bytes;
    kel_test::ReadFileBytes(file, &bytes);
    std::istringstream in(bytes);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "host0" || key == "host1") {
            size_t sp = value.find(' ');
            // The fifth character of the key, '0' or '1', picks the calls array. The thread id is
            // everything before the first space, and the call text is everything after it.
            r.calls[key[4] - '0'].emplace_back(std::stoul(value.substr(0, sp)), value.substr(sp + 1));
        } else if (key == "mainlog") {
            r.mainLog.push_back(value);
        } else {
            // Any other key, including "main", becomes a fact. If a key repeats, its later line
            // overwrites the earlier one.
            r.facts[key] = value;
        }
    }
    return r;
}

// Runs the engine_host child with the result file, the scenario and the URL as its three
// arguments. The file and URL are quoted. The URL is widened one byte per character, so it is
// taken as ASCII. The scratch directory lives until the results have been read.
Results RunHost(const std::wstring& scenario, const std::string& url) {
    kel_test::ScratchDir dir;
    std::wstring result = dir.file(L"result.txt");
    void* child = kel_test::StartChild("engine_host", L"\"" + result + L"\" " + scenario + L" \"" +
                                                          std::wstring(url.begin(), url.end()) + L"\"");
    EXPECT_NE(child, nullptr);
    // If the child could not start, the results are empty, so every fact the test looks up reads
    // as "".
    if (!child) return Results();
    // The child gets 60 seconds and must exit with 0, which it returns only after the log is
    // written and the engine has shut down.
    EXPECT_EQ(kel_test::WaitChild(child, 60000), 0);
    CloseHandle(child);
    return ReadResults(result);
}

}  // namespace

// args: result file, scenario ("load", "error", "close"), URL.
KEL_TEST_CHILD(engine_host) {
    // Exit code 90 marks a call with too few arguments, as opposed to a scenario that ran.
    if (args.size() < 3) return 90;
    SetCurrentDirectoryW(kel_test::ExecutableDir().c_str());  // kelRenderer.exe lies beside the test
    std::vector<std::pair<std::string, std::string>> facts;
    // Both starts are recorded. The load test expects "1" for the first and "0" for the second, so
    // a second start in the same process must be refused.
    facts.emplace_back("started", std::to_string(StartBrowserCore(GetModuleHandleW(nullptr), 0, 0, nullptr)));
    facts.emplace_back("again", std::to_string(StartBrowserCore(GetModuleHandleW(nullptr), 0, 0, nullptr)));
    HWND window = MakeHostWindow();
    RECT rect = {0, 0, 640, 480};
    std::wstring url = args[2];
    // The UTF-8 form of the URL, used to match host texts.
    std::string url8 = CefString(url).ToString();
    LoggingHost host0, host1;
    LoggingHost* hosts[] = {&host0, &host1};
    const std::wstring& scenario = args[1];

    // "close_early": the engine's UI thread is held from before the creation until after the close request.
    std::unique_ptr<kel_test::UiThreadHold> hold;
    if (scenario == L"close_early") {
        // The hold is taken before Create, so the engine's UI thread cannot make the browser until
        // Release is called. Entered waits up to 20 seconds for the hold to take the thread.
        hold.reset(new kel_test::UiThreadHold());
        facts.emplace_back("held", std::to_string(hold->Entered(20000)));
    }
    CCefWebBrowser* first = new CCefWebBrowser();
    bool created = first->Create(window, rect, url.c_str(), &host0, 0, nullptr, 0, 0);
    // With the sixth argument 0, the load test expects this agent to be placed in front of the
    // engine's own, as "<agent> Mozilla/5.0 ...".
    first->Attach(window, rect, &host0, 0, L"KelTestUA/1.0", 0, 0);
    facts.emplace_back("create", std::to_string(created));

    CCefWebBrowser* second = nullptr;
    if (scenario == L"load") {
        // The title is waited for afterwards, for up to 5 seconds, without a recorded result; the
        // parent checks it in the call list instead.
        bool loaded = PumpUntil([&] { return Has(host0, "OnLoadEnd " + url8 + " 200"); }, 20000);
        PumpUntil([&] { return Has(host0, "OnTitleChange Test page"); }, 5000);
        facts.emplace_back("loaded", std::to_string(loaded));
        // The count is taken after the load, when at least one renderer child must exist.
        facts.emplace_back("renderers", std::to_string(CountRendererChildren()));
        // A second browser whose agent replaces the engine's.
        second = new CCefWebBrowser();
        // The URL already has a query, so "&second=1" adds a parameter. The load test tells the
        // two requests apart by this suffix.
        std::wstring url2 = url + L"&second=1";
        second->Attach(window, rect, &host1, 0, L"KelTestUA/2.0", 1, 0);
        second->Create(window, rect, url2.c_str(), &host1, 0, nullptr, 0, 0);
        facts.emplace_back(
            "loaded2",
            std::to_string(PumpUntil(
                [&] { return Has(host1, "OnLoadEnd " + CefString(url2).ToString() + " 200"); }, 20000)));
    } else if (scenario == L"error") {
        // The scenario succeeds only when the core's error page sets its title, within 20 seconds.
        bool failed = PumpUntil([&] { return Has(host0, "OnTitleChange TAV-ERROR"); }, 20000);
        facts.emplace_back("error_page", std::to_string(failed));
    } else if (scenario == L"drive") {
        // Right after Create, on the host's main thread: LoadURL waits for the browser, answering what the
        // engine's thread sends to the host window meanwhile, then loads.
        std::wstring next = url + L"&next=1";
        // GetTickCount around LoadURL measures how long the call blocked. The parent requires less
        // than 15000 ms, and requires that "OnBrowserCreated 0" was already logged when the call
        // returned.
        DWORD start = GetTickCount();
        first->LoadURL(next.c_str());
        facts.emplace_back("waited_ms", std::to_string(GetTickCount() - start));
        facts.emplace_back("created_when_returned", std::to_string(Has(host0, "OnBrowserCreated 0")));
        bool loaded =
            PumpUntil([&] { return Has(host0, "OnLoadEnd " + CefString(next).ToString() + " 200"); }, 20000);
        facts.emplace_back("loaded_next", std::to_string(loaded));
        // A script run in the main frame, with the frame's address as its URL.
        first->ExecuteJavaScript(L"document.title = 'kelcore-script';", nullptr);
        bool titled = PumpUntil([&] { return Has(host0, "OnTitleChange kelcore-script"); }, 10000);
        facts.emplace_back("script_ran", std::to_string(titled));
    } else if (scenario == L"popup" || scenario == L"popup_refused") {
        // The page opens a popup; the host wraps it and attaches it to its window, or refuses it.
        bool refuse = scenario == L"popup_refused";
        ICefWebBrowser* popup = nullptr;
        // The callback stores the new browser whether or not it is accepted. Returning 1 refuses
        // the popup; returning 0 accepts it after attaching it to the host window with an empty
        // rectangle and host1 as its host.
        host0.onPopup = [&](ICefWebBrowser* newBrowser) {
            popup = newBrowser;
            if (refuse) return 1;
            RECT none = {0, 0, 0, 0};
            newBrowser->Attach(window, none, &host1, 0, L"KelPopupUA", 0, 0);
            return 0;
        };
        bool loaded = PumpUntil([&] { return Has(host0, "OnLoadEnd " + url8 + " 200"); }, 20000);
        facts.emplace_back("loaded", std::to_string(loaded));
        if (refuse) {
            PumpUntil([&] { return popup != nullptr; }, 5000);
            Sleep(500);
            facts.emplace_back("asked", std::to_string(popup != nullptr));
            // Deleting here follows from refusal: the core does not take the object back.
            delete popup;  // a refused popup's object stays with the host
        } else {
            std::string popupUrl = kel_test::HttpBase() + "/site/index.html?kelcore=popup";
            bool popupLoaded = PumpUntil([&] { return Has(host1, "OnLoadEnd " + popupUrl + " 200"); }, 20000);
            facts.emplace_back("popup_loaded", std::to_string(popupLoaded));
            // The parent check needs the popup's window to be a direct child of the host window. A
            // missing popup gives false.
            HWND popupWindow = popup ? popup->GetHWND() : nullptr;
            facts.emplace_back("popup_parent_is_host",
                               std::to_string(popupWindow && GetParent(popupWindow) == window));
            // Storing the popup as second makes the final wait also wait for it to close. If the
            // cast yields null, that wait ignores it.
            second = dynamic_cast<CCefWebBrowser*>(popup);
        }
    } else if (scenario == L"devtools" || scenario == L"devtools_marker") {
        // The developer-tools popup is decided by the core alone, with or without the marker file in the
        // current directory; the page's next popup shows that the first was answered.
        kel_test::ScratchDir cwd;
        // The marker file is written only in "devtools_marker". In both scenarios the current
        // directory is then switched to the scratch directory, so the same page runs with and
        // without the file present.
        if (scenario == L"devtools_marker")
            kel_test::WriteFileBytes(cwd.file(L"__hazelnutbox__.cmd"), "rem\r\n");
        SetCurrentDirectoryW(cwd.path().c_str());
        host0.popupAnswer = 1;
        std::vector<ICefWebBrowser*> refused;
        // Every popup that reaches the host is refused and kept, so that it can be deleted after
        // the wait.
        host0.onPopup = [&](ICefWebBrowser* newBrowser) {
            refused.push_back(newBrowser);
            return 1;
        };
        bool loaded = PumpUntil([&] { return Has(host0, "OnLoadEnd " + url8 + " 200"); }, 20000);
        facts.emplace_back("loaded", std::to_string(loaded));
        PumpUntil([&] { return !refused.empty(); }, 5000);
        for (ICefWebBrowser* b : refused) delete b;
        // Restores the executable's directory set at the start, before the scratch directory goes
        // out of scope.
        SetCurrentDirectoryW(kel_test::ExecutableDir().c_str());
    } else if (scenario == L"late") {
        // The page fetches twice after its load: the first completion after loading stopped reports the first
        // document, once. A reload by the host makes it count again.
        auto firsts = [&] { return CountLoads(host0, "OnFirstDocumentLoaded"); };
        // Counts OnResourceLoadComplete texts whose URL contains "?late=". The page fetches late=1
        // and late=2, so 2 are expected after the load and 4 after the reload.
        auto lateDone = [&](int n) {
            int done = 0;
            for (auto& t : host0.Texts())
                done += t.rfind("OnResourceLoadComplete ", 0) == 0 && t.find("?late=") != std::string::npos;
            return done >= n;
        };
        bool loaded = PumpUntil([&] { return Has(host0, "OnLoadEnd " + url8 + " 200"); }, 20000);
        facts.emplace_back("loaded", std::to_string(loaded));
        facts.emplace_back("late_fetched", std::to_string(PumpUntil([&] { return lateDone(2); }, 10000)));
        facts.emplace_back("firsts_after_load", std::to_string(firsts()));
        // A reload by the host, after which the parent expects the first-document count to rise
        // from 1 to 2.
        first->Reload();
        facts.emplace_back("late_refetched", std::to_string(PumpUntil([&] { return lateDone(4); }, 10000)));
        facts.emplace_back("firsts_after_reload", std::to_string(firsts()));
    } else if (scenario == L"frames") {
        // Both the main page and the iframe must report a 200 load end before the scenario
        // continues.
        std::string frameEnd = "OnLoadEnd " + kel_test::HttpBase() + "/site/index.html?kelcore=frame 200";
        bool loaded = PumpUntil(
            [&] { return Has(host0, "OnLoadEnd " + url8 + " 200") && Has(host0, frameEnd); }, 20000);
        facts.emplace_back("loaded", std::to_string(loaded));
    } else if (scenario == L"crash") {
        std::string loadEnd = "OnLoadEnd " + url8 + " 200";
        bool loaded = PumpUntil([&] { return Has(host0, loadEnd); }, 20000);
        facts.emplace_back("loaded", std::to_string(loaded));
        std::vector<DWORD> before = RendererChildren();
        facts.emplace_back("renderers_before", std::to_string(before.size()));
        // Every renderer child is terminated with exit code 3 and waited on for up to 5 seconds. A
        // process that cannot be opened is skipped.
        for (DWORD id : before) {
            HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
            if (process) {
                TerminateProcess(process, 3);
                WaitForSingleObject(process, 5000);
                CloseHandle(process);
            }
        }
        // The core answers the crash with a reload, which loads the page again in a new renderer.
        bool reloaded = PumpUntil([&] { return CountLoads(host0, loadEnd) >= 2; }, 20000);
        facts.emplace_back("reloaded", std::to_string(reloaded));
        std::vector<DWORD> after = RendererChildren();
        // True only if some renderer exists and none of its ids was seen before the crash. For
        // example, before {100} and after {200} gives true; after {100, 200} gives false.
        bool fresh = !after.empty();
        for (DWORD id : after)
            for (DWORD old : before) fresh = fresh && id != old;
        facts.emplace_back("new_renderer", std::to_string(fresh));
    } else if (scenario == L"close_early") {
        // Close is asked while the UI thread is still held. A null window shows that the browser
        // had not been made yet; Release then lets the engine make it and close it.
        first->Close();
        facts.emplace_back("asked_before_created", std::to_string(first->GetHWND() == nullptr));
        hold->Release();
        bool closed = PumpUntil([&] { return first->IsClosed() != 0; }, 20000);
        facts.emplace_back("closed", std::to_string(closed));
    } else if (scenario == L"close") {
        bool loaded = PumpUntil([&] { return Has(host0, "OnLoadEnd " + url8 + " 200"); }, 20000);
        facts.emplace_back("loaded", std::to_string(loaded));
        // The host lets go of the browser object: the close waiter deletes it once it has closed.
        HANDLE waiter =
            reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, CloseWaiterThreadProc, first, 0, nullptr));
        first->Close();
        first = nullptr;
        bool deleted = PumpUntil([&] { return WaitForSingleObject(waiter, 0) == WAIT_OBJECT_0; }, 20000);
        facts.emplace_back("deleted", std::to_string(deleted));
        CloseHandle(waiter);
    }
    // A host's exit: its windows go (and the browser windows in them), the browsers close, then the engine
    // shuts down.
    if (IsWindow(window)) DestroyWindow(window);
    PumpUntil([&] { return (!first || first->IsClosed()) && (!second || second->IsClosed()); }, 10000);
    // The log is written before CefShutdown, so the parent gets the calls and facts even if
    // shutdown takes longer.
    WriteLog(args[0], facts, hosts, 2);
    CefShutdown();
    return 0;
}

// Exit code: 10 * the first start's result + the number of popup-parent windows this process made.
KEL_TEST_CHILD(engine_role) {
    (void)args;
    // Only the command line differs between the role test's rows, and it decides whether the core
    // starts here.
    int started = StartBrowserCore(GetModuleHandleW(nullptr), 0, 0, nullptr);
    int windows = 0;
    EnumWindows(
        [](HWND w, LPARAM p) WINAPI -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            wchar_t cls[64] = {};
            GetClassNameW(w, cls, 64);
            if (pid == GetCurrentProcessId() && wcscmp(cls, kCoreTempWindowClass) == 0)
                ++*reinterpret_cast<int*>(p);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    // For example, a started core with one such window gives 10 * 1 + 1 = 11, and a sub-process
    // role with no window gives 0.
    int code = 10 * started + windows;
    if (started) CefShutdown();
    return code;
}

TEST(EngineRoles, TypeSwitchDecidesTheRole) {
    struct Row {
        const wchar_t* args;
        int expected;
    } rows[] = {{L"", 11}, {L"--type=renderer", 0}, {L"--type=Renderer", 0}, {L"--type=gpu-process", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(CefString(row.args).ToString());
        void* child = kel_test::StartChild("engine_role", row.args);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(kel_test::WaitChild(child, 30000), row.expected);
        CloseHandle(child);
    }
}

TEST(EngineHost, PagesLoadThroughTheRendererExecutableWithTheHostsUserAgent) {
    KEL_REQUIRE_HTTP_SERVER();
    // Only server requests logged after this count are scanned for the agents.
    int since = kel_test::ServerLogCount();
    std::string url = kel_test::HttpBase() + "/site/index.html?kelcore=ua";
    Results r = RunHost(L"load", url);
    EXPECT_EQ(r.facts["started"], "1");
    EXPECT_EQ(r.facts["again"], "0");
    EXPECT_EQ(r.facts["create"], "1");
    ASSERT_EQ(r.facts["loaded"], "1");
    EXPECT_EQ(r.facts["loaded2"], "1");
    EXPECT_GE(std::stoi(r.facts["renderers"]), 1);  // kelRenderer.exe is the sub-process

    // Every host call comes on the engine's threads, never on the host's main thread.
    DWORD mainThread = std::stoul(r.facts["main"]);
    bool title = false;
    for (auto& c : r.calls[0]) {
        EXPECT_NE(c.first, mainThread) << c.second;
        title = title || c.second == "OnTitleChange Test page";
    }
    EXPECT_TRUE(title);  // the title comes from the page as the renderer read it
    // The first call any host receives must be the creation notice.
    EXPECT_EQ(r.calls[0].front().second, "OnBrowserCreated 0");

    std::string firstAgent, secondAgent;
    for (auto& raw : kel_test::ServerRawRequests(since)) {
        size_t ua = raw.find("User-Agent: ");
        if (ua == std::string::npos) continue;
        // 12 is the length of "User-Agent: ". The agent runs up to the next CRLF.
        std::string agent = raw.substr(ua + 12, raw.find("\r\n", ua) - ua - 12);
        // The trailing space after each query ends the request path, so "?kelcore=ua " never
        // matches the "&second=1" request.
        if (raw.find("GET /site/index.html?kelcore=ua&second=1 ") == 0)
            secondAgent = agent;
        else if (raw.find("GET /site/index.html?kelcore=ua ") == 0)
            firstAgent = agent;
    }
    EXPECT_EQ(firstAgent.rfind("KelTestUA/1.0 Mozilla/5.0 ", 0), 0u) << firstAgent;
    EXPECT_EQ(secondAgent, "KelTestUA/2.0");
}

TEST(EngineHost, UnreachableHostShowsTheErrorPage) {
    // Port 1 on the loopback address is the unreachable target. The error must be reported with
    // this URL as its prefix and " -102" as its ending; the size check keeps substr in range.
    Results r = RunHost(L"error", "http://127.0.0.1:1/unreachable");
    ASSERT_EQ(r.facts["error_page"], "1");
    bool error = false;
    for (auto& c : r.calls[0])
        if (c.second.rfind("OnLoadError http://127.0.0.1:1/unreachable ", 0) == 0 && c.second.size() > 5 &&
            c.second.substr(c.second.size() - 5) == " -102")
            error = true;
    EXPECT_TRUE(error);
}

TEST(EngineHost, CloseProtocolEndToEnd) {
    KEL_REQUIRE_HTTP_SERVER();
    std::string url = kel_test::HttpBase() + "/site/index.html?kelcore=close";
    Results r = RunHost(L"close", url);
    ASSERT_EQ(r.facts["loaded"], "1");
    EXPECT_EQ(r.facts["deleted"], "1");
    std::vector<std::string> order;
    for (auto& c : r.calls[0])
        if (c.second == "DoClose" || c.second == "OnBeforeClose") order.push_back(c.second);
    // The host must be asked first (DoClose) and told last (OnBeforeClose), each exactly once.
    EXPECT_EQ(order, (std::vector<std::string>{"DoClose", "OnBeforeClose"}));
    EXPECT_EQ(r.mainLog, std::vector<std::string>{"WM_CLOSE"});
}

// A close asked before the engine has made the browser closes it once it is made, by the same protocol.
TEST(EngineHost, CloseAskedBeforeTheBrowserIsMadeClosesItOnceMade) {
    KEL_REQUIRE_HTTP_SERVER();
    std::string url = kel_test::HttpBase() + "/site/index.html?kelcore=close_early";
    Results r = RunHost(L"close_early", url);
    ASSERT_EQ(r.facts["held"], "1");
    EXPECT_EQ(r.facts["asked_before_created"], "1");
    EXPECT_EQ(r.facts["closed"], "1");
    std::vector<std::string> order;
    for (auto& c : r.calls[0])
        if (c.second == "OnBrowserCreated 0" || c.second == "DoClose" || c.second == "OnBeforeClose")
            order.push_back(c.second);
    // Even when the close is asked first, creation is reported before the close protocol runs.
    EXPECT_EQ(order, (std::vector<std::string>{"OnBrowserCreated 0", "DoClose", "OnBeforeClose"}));
    EXPECT_EQ(r.mainLog, std::vector<std::string>{"WM_CLOSE"});
}

TEST(EngineHost, LoadUrlRightAfterCreateOnTheHostThread) {
    KEL_REQUIRE_HTTP_SERVER();
    std::string url = kel_test::HttpBase() + "/site/index.html?kelcore=drive";
    Results r = RunHost(L"drive", url);
    EXPECT_EQ(r.facts["created_when_returned"], "1");
    EXPECT_LT(std::stoi(r.facts["waited_ms"]), 15000);
    EXPECT_EQ(r.facts["loaded_next"], "1");
    EXPECT_EQ(r.facts["script_ran"], "1");
}

TEST(EngineHost, PopupsAreHandedToTheHostAndAdoptedOrRefused) {
    KEL_REQUIRE_HTTP_SERVER();
    const std::string page = "/kelcore/opener.html";
    // The opener page calls window.open with the name "pf" and a left, top, width and height. The
    // host must be given these as "pf 10,20,300,200".
    ASSERT_TRUE(kel_test::ScriptAnswer(
        page, 200, {"Content-Type: text/html; charset=utf-8"},
        "<html><head><title>opener</title><script>window.open('/site/index.html?kelcore=popup', 'pf', "
        "'left=10,top=20,width=300,height=200');</script></head><body>opener</body></html>"));
    const std::string popupUrl = kel_test::HttpBase() + "/site/index.html?kelcore=popup";
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refused" : "allowed");
        // Each run counts from its own point in the server log, so the refused run cannot see the
        // accepted run's popup request.
        int since = kel_test::ServerLogCount();
        Results r = RunHost(refuse ? L"popup_refused" : L"popup", kel_test::HttpBase() + page);
        ASSERT_EQ(r.facts["loaded"], "1");
        std::vector<std::string> asked;
        for (auto& c : r.calls[0])
            if (c.second.rfind("OnBeforePopup ", 0) == 0) asked.push_back(c.second);
        EXPECT_EQ(asked, std::vector<std::string>{"OnBeforePopup " + popupUrl + " pf 10,20,300,200"});
        std::string popupAgent;
        for (auto& raw : kel_test::ServerRawRequests(since)) {
            if (raw.rfind("GET /site/index.html?kelcore=popup ", 0) != 0) continue;
            size_t ua = raw.find("User-Agent: ");
            // The agent is taken from the last popup request in this run.
            popupAgent = raw.substr(ua + 12, raw.find("\r\n", ua) - ua - 12);
        }
        if (refuse) {
            EXPECT_TRUE(r.calls[1].empty());
            // No popup request reaches the server, so the agent stays empty.
            EXPECT_EQ(popupAgent, "");  // nothing was opened
        } else {
            EXPECT_EQ(r.facts["popup_loaded"], "1");
            EXPECT_EQ(r.facts["popup_parent_is_host"], "1");
            ASSERT_FALSE(r.calls[1].empty());
            EXPECT_EQ(r.calls[1].front().second, "OnBrowserCreated 0");
            // The popup's agent is placed in front of the engine's own, like the first browser's.
            EXPECT_EQ(popupAgent.rfind("KelPopupUA Mozilla/5.0 ", 0), 0u) << popupAgent;
        }
    }
}

TEST(EngineHost, DeveloperToolsPopupNeverReachesTheHost) {
    KEL_REQUIRE_HTTP_SERVER();
    const std::string page = "/kelcore/devtools.html";
    // The page opens two popups. Only the second may be offered to the host, with or without the
    // marker file.
    ASSERT_TRUE(
        kel_test::ScriptAnswer(page, 200, {"Content-Type: text/html; charset=utf-8"},
                               "<html><head><title>devtools</title><script>window.open('cef_3_devtools');"
                               "window.open('/site/index.html?kelcore=after');</script></head></html>"));
    for (const wchar_t* scenario : {L"devtools", L"devtools_marker"}) {
        SCOPED_TRACE(CefString(scenario).ToString());
        Results r = RunHost(scenario, kel_test::HttpBase() + page);
        ASSERT_EQ(r.facts["loaded"], "1");
        std::vector<std::string> asked;
        for (auto& c : r.calls[0])
            if (c.second.rfind("OnBeforePopup ", 0) == 0) asked.push_back(c.second);
        // An unnamed popup's frame name reaches the host as null, as CEF's empty strings do.
        EXPECT_EQ(asked, std::vector<std::string>{"OnBeforePopup " + kel_test::HttpBase() +
                                                  "/site/index.html?kelcore=after (null) -1,-1,-1,-1"});
    }
}

TEST(EngineHost, FirstDocumentIsReportedOncePerLoad) {
    KEL_REQUIRE_HTTP_SERVER();
    const std::string page = "/kelcore/late.html";
    // The page fetches late=1 about 300 ms after its script runs and late=2 about 300 ms after
    // that, both after its load has ended.
    ASSERT_TRUE(kel_test::ScriptAnswer(
        page, 200, {"Content-Type: text/html; charset=utf-8"},
        "<html><head><title>late</title><script>"
        "function fetchLate(n) { var x = new XMLHttpRequest(); x.open('GET', '/site/index.html?late=' + n); "
        "x.send(); }"
        "setTimeout(function () { fetchLate(1); setTimeout(function () { fetchLate(2); }, 300); }, 300);"
        "</script></head><body>late</body></html>"));
    Results r = RunHost(L"late", kel_test::HttpBase() + page);
    ASSERT_EQ(r.facts["loaded"], "1");
    ASSERT_EQ(r.facts["late_fetched"], "1");
    EXPECT_EQ(r.facts["firsts_after_load"], "1");
    ASSERT_EQ(r.facts["late_refetched"], "1");
    // The reload counts the first document again, so the total after reload is 2.
    EXPECT_EQ(r.facts["firsts_after_reload"], "2");
}

TEST(EngineHost, SubframeLoadStartsAreFilteredTheirLoadEndsReported) {
    KEL_REQUIRE_HTTP_SERVER();
    const std::string page = "/kelcore/frames.html";
    // The iframe loads by itself as part of the page, without an action by the host.
    ASSERT_TRUE(kel_test::ScriptAnswer(
        page, 200, {"Content-Type: text/html; charset=utf-8"},
        "<html><head><title>frames</title></head><body>"
        "<iframe name='side' src='/site/index.html?kelcore=frame'></iframe></body></html>"));
    Results r = RunHost(L"frames", kel_test::HttpBase() + page);
    ASSERT_EQ(r.facts["loaded"], "1");
    std::vector<std::string> starts;
    for (auto& c : r.calls[0])
        if (c.second.rfind("OnLoadStart ", 0) == 0) starts.push_back(c.second);
    // The iframe's automatic load (a subframe transition) is not reported as a load start.
    EXPECT_EQ(starts, std::vector<std::string>{"OnLoadStart " + kel_test::HttpBase() + page});
}

TEST(EngineHost, CrashedRendererIsAnsweredWithAReload) {
    KEL_REQUIRE_HTTP_SERVER();
    int since = kel_test::ServerLogCount();
    std::string url = kel_test::HttpBase() + "/site/index.html?kelcore=crash";
    Results r = RunHost(L"crash", url);
    ASSERT_EQ(r.facts["loaded"], "1");
    ASSERT_EQ(r.facts["renderers_before"], "1");
    EXPECT_EQ(r.facts["reloaded"], "1");
    EXPECT_EQ(r.facts["new_renderer"], "1");
    int fetches = 0;
    for (auto& raw : kel_test::ServerRawRequests(since))
        fetches += raw.rfind("GET /site/index.html?kelcore=crash ", 0) == 0;
    // Two fetches of the page: the first load and the reload after the crash.
    EXPECT_EQ(fetches, 2);
    // The host learns of the crash only through the new load.
    for (auto& c : r.calls[0]) EXPECT_EQ(c.second.find("Terminated"), std::string::npos);
}

TEST(RendererExecutable, EveryStartEndsWithZero) {
    std::wstring exe = kel_test::ExecutableDir() + L"\\kelRenderer.exe";
    kel_test::ScratchDir cwd;
    // Every role, and none at all, run with a scratch current directory, must exit with 0 within
    // 30 seconds.
    for (const wchar_t* args : {L"--type=gpu-process", L"--type=utility", L"--type=renderer", L""}) {
        SCOPED_TRACE(CefString(args).ToString());
        std::wstring cmd = L"\"" + exe + L"\" " + args;
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        // CreateProcessW may modify its command line, so a writable buffer from the string is
        // passed instead of a literal.
        ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, cwd.path().c_str(),
                                   &si, &pi));
        CloseHandle(pi.hThread);
        EXPECT_EQ(kel_test::WaitChild(pi.hProcess, 30000), 0);
        CloseHandle(pi.hProcess);
    }
}

TEST(RendererExecutable, ManifestAndVersionResource) {
    std::wstring exe = kel_test::ExecutableDir() + L"\\kelRenderer.exe";
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
    struct {
        const wchar_t* name;
        const wchar_t* value;
    } rows[] = {{L"CompanyName", L"TAV"},
                {L"FileDescription", L"TAV"},
                {L"ProductName", L"TAV Renderer"},
                {L"FileVersion", L"1.0.0.1"},
                {L"ProductVersion", L"1.0.0.1"},
                {L"InternalName", L"TAVRenderer.exe"},
                {L"OriginalFilename", L"TAVRenderer.exe"}};
    for (auto& row : rows) {
        // The string table is looked up under the language and code page that the translation
        // check below expects.
        std::wstring key = std::wstring(L"\\StringFileInfo\\080404b0\\") + row.name;
        wchar_t* value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
            << CefString(row.name).ToString();
        EXPECT_STREQ(value, row.value);
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    DWORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    EXPECT_EQ(*translation, 0x04B00804u);  // language 0x0804, code page 1200

    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    // Type 24 is RT_MANIFEST and type 14 is RT_GROUP_ICON, both looked up with id 1.
    HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifest, nullptr);
    // Resource data is not null-terminated, so its length comes from SizeofResource.
    std::string text(static_cast<const char*>(LockResource(LoadResource(module, manifest))),
                     SizeofResource(module, manifest));
    // The manifest must ask to run at the caller's level and must name no dependency.
    EXPECT_NE(text.find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos);
    EXPECT_EQ(text.find("dependency"), std::string::npos);
    EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr);  // no icon group
    FreeLibrary(module);
}
