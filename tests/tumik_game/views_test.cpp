// The browser view adapter, the browser container and the login web view on the real engine: each scenario
// runs in a child of this test (the engine starts once per process) that creates real browsers in real
// windows, with kelRenderer.exe beside the test and pages from the test server.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "browser_core.h"
#include "browser_window/external_js.h"
#include "function_table.h"
#include "include/cef_app.h"
#include "launcher/launcher_layout.h"
#include "app/resource.h"
#include "launcher/login_web_view_dlg.h"
#include "app/tav_app.h"
#include "test_env.h"
#include "ui_thread_hold.h"
#include "views_host.h"

namespace {

using Facts = std::map<std::string, std::string>;

void WriteFacts(const std::wstring& file, const Facts& facts) {
    std::ostringstream out;
    for (auto& f : facts) out << f.first << "=" << f.second << "\n";
    kel_test::WriteFileBytes(file, out.str());
}

Facts ReadFacts(const std::wstring& file) {
    Facts facts;
    std::string bytes;
    kel_test::ReadFileBytes(file, &bytes);
    std::istringstream in(bytes);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return facts;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (auto& l : lines) out += (out.empty() ? "" : "|") + l;
    return out;
}

Facts RunScenario(const char* child, const std::wstring& args) {
    kel_test::ScratchDir dir;
    std::wstring result = dir.file(L"result.txt");
    void* process = kel_test::StartChild(child, L"\"" + result + L"\" " + args);
    EXPECT_NE(process, nullptr);
    if (!process) return Facts();
    EXPECT_EQ(kel_test::WaitChild(process, 90000), 0);
    CloseHandle(process);
    return ReadFacts(result);
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

int Requests(int since, const std::string& pathAndQuery) {
    int n = 0;
    for (auto& raw : kel_test::ServerRawRequests(since)) n += raw.rfind("GET " + pathAndQuery + " ", 0) == 0;
    return n;
}

bool StartEngine() {
    SetCurrentDirectoryW(kel_test::ExecutableDir().c_str());  // kelRenderer.exe lies beside the test
    return StartBrowserCore(GetModuleHandleW(nullptr), 0, 0, nullptr) == 1;
}

std::string Visible(CWebBrowser* b) {
    HWND w = b && b->m_core ? b->m_core->GetHWND() : nullptr;
    return w ? std::to_string(IsWindowVisible(w) ? 1 : 0) : "none";
}

// Position and size of a browser's window in its parent's client area.
std::string Placement(CWebBrowser* b) {
    HWND w = b && b->m_core ? b->m_core->GetHWND() : nullptr;
    if (!w) return "none";
    RECT r = {};
    GetWindowRect(w, &r);
    MapWindowPoints(nullptr, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right - r.left) +
           "x" + std::to_string(r.bottom - r.top);
}

std::string ClassOfParent(CWebBrowser* b) {
    HWND w = b && b->m_core ? b->m_core->GetHWND() : nullptr;
    wchar_t name[64] = {};
    if (w) GetClassNameW(GetParent(w), name, 64);
    return Narrow(name);
}

}  // namespace

// args: result file, base URL of the test server.
KEL_TEST_CHILD(views_container) {
    if (args.size() < 2) return 90;
    Facts facts;
    const int since = kel_test::ServerLogCount();
    if (!StartEngine()) return 91;
    const std::wstring base = args[1];
    LoggingView viewA(L"views container A"), viewB(L"views container B");
    viewA.MakeWindow();  // viewB has no window: its browsers are parked
    RECT rect = {0, 0, 320, 240};
    auto path = [&](const char* query) { return base + L"/site/index.html?" + Wide(query); };

    int created1 = -1, created2 = -1, created3 = -1;
    CWebBrowser* b1 =
        viewA.m_browsers.OpenOrFind(&rect, path("views=a").c_str(), &g_mainExternalJS, &created1);
    RECT parkedRect = {5, 5, 100, 100};
    CWebBrowser* b2 = viewB.m_browsers.OpenOrFind(&parkedRect, path("views=b").c_str(), nullptr, &created2);
    CWebBrowser* b3 = viewA.m_browsers.OpenOrFind(&rect, path("views=c").c_str(), nullptr, &created3);
    facts["ids"] = std::to_string(b1->m_id) + "," + std::to_string(b2->m_id) + "," + std::to_string(b3->m_id);
    facts["created"] = std::to_string(created1) + std::to_string(created2) + std::to_string(created3);
    facts["parked_rect"] =
        std::to_string(parkedRect.left + parkedRect.top + parkedRect.right + parkedRect.bottom);
    bool up = PumpUntil(
        [&] {
            return viewA.Has("AttachBrowser " + std::to_string(b1->m_id)) &&
                   viewA.Has("AttachBrowser " + std::to_string(b3->m_id)) &&
                   viewB.Has("AttachBrowser " + std::to_string(b2->m_id));
        },
        30000);
    facts["created_all"] = std::to_string(up);
    facts["parked_parent"] = ClassOfParent(b2);

    // Found again: exactly the URL it was made with loads nothing; other letter case loads the request and
    // keeps the stored URL.
    int again = -1;
    facts["same_exact"] =
        std::to_string(viewA.m_browsers.OpenOrFind(&rect, path("views=a").c_str(), nullptr, &again) == b1);
    facts["again_created"] = std::to_string(again);
    facts["same_case"] =
        std::to_string(viewA.m_browsers.OpenOrFind(&rect, path("VIEWS=A").c_str(), nullptr, &again) == b1);
    facts["b1_url"] = Narrow(b1->m_url);
    // Filed again under another URL: found by that key, and told to load it.
    viewA.m_browsers.Rekey(b3, CString(path("views=rekeyed").c_str()));
    facts["rekey_found"] = std::to_string(
        viewA.m_browsers.OpenOrFind(&rect, path("views=rekeyed").c_str(), nullptr, &again) == b3);
    facts["rekey_url"] = Narrow(b3->m_url);
    // Its stored URL, which Rekey leaves alone, still finds it too.
    facts["find_stored_url"] =
        std::to_string(viewA.m_browsers.FindByUrl(CString(path("VIEWS=C").c_str())) == b3);
    // The loads asked for so far reach the server before any of these browsers closes (on a busy machine their
    // renderers come late); the test counts them.
    auto loaded = [&](const char* query) {
        const std::string request = "GET /site/index.html?" + std::string(query) + " ";
        for (const std::string& raw : kel_test::ServerRawRequests(since))
            if (raw.rfind(request, 0) == 0) return true;
        return false;
    };
    facts["loads_seen"] = std::to_string(
        PumpUntil([&] { return loaded("views=a") && loaded("VIEWS=A") && loaded("views=rekeyed"); }, 30000));

    // Tabs: one shown at a time.
    viewA.m_browsers.Activate(b1->m_id);
    facts["activate1"] = Visible(b1) + Visible(b3);
    viewA.m_browsers.Activate(b3->m_id);
    facts["activate3"] = Visible(b1) + Visible(b3);
    viewA.m_browsers.Activate(424242);
    facts["activate_unknown"] = Visible(b3) + std::to_string(viewA.m_browsers.m_active == b3);

    RECT area = {10, 20, 310, 220};
    HDWP hdwp = BeginDeferWindowPos(static_cast<int>(viewA.m_browsers.m_browsersByUrl.size()));
    viewA.m_browsers.Layout(hdwp, viewA.GetHWND(), &area);
    EndDeferWindowPos(hdwp);
    facts["layout"] = Placement(b1) + " " + Placement(b3);
    // No deferral to begin with, and one the system gives up on: the browsers are placed all the same, and
    // the caller is left no handle to end.
    RECT area2 = {12, 24, 212, 124};
    HDWP none = nullptr;
    viewA.m_browsers.Layout(none, viewA.GetHWND(), &area2);
    facts["layout_none"] = Placement(b1) + " " + Placement(b3);
    RECT area3 = {14, 28, 114, 78};
    HDWP lost = reinterpret_cast<HDWP>(static_cast<INT_PTR>(0x7ff0));
    viewA.m_browsers.Layout(lost, viewA.GetHWND(), &area3);
    facts["layout_lost"] = Placement(b1) + " " + Placement(b3) + (lost == nullptr ? " ended" : " still held");

    // Tab state 1: closing the tab only hides it.
    viewA.m_browsers.m_tabStates[b1->m_id] = 1;
    viewA.m_browsers.Activate(b1->m_id);
    viewA.m_browsers.CloseById(b1->m_id, 0);
    facts["kept"] = std::to_string(viewA.m_browsers.FindById(b1->m_id) == b1) + Visible(b1) +
                    std::to_string(viewA.m_browsers.m_active == nullptr) + std::to_string(b1->m_closing);

    // No tab state: removed, queued, and closed through the engine's two requests.
    int64_t id3 = b3->m_id;
    viewA.m_browsers.CloseById(id3, 0);
    facts["removed3"] = std::to_string(viewA.m_browsers.FindById(id3) == nullptr) +
                        std::to_string(viewA.m_browsers.m_closeQueue.size());
    facts["closed3"] =
        std::to_string(PumpUntil([&] { return viewA.Has("OnBrowserClosed " + std::to_string(id3)); }, 20000));
    facts["queue_after"] = std::to_string(viewA.m_browsers.m_closeQueue.size());
    viewA.m_browsers.CloseNextQueued();  // nothing waits: nothing happens
    facts["empty_queue_ok"] = std::to_string(viewA.m_browsers.m_closeQueue.empty());

    // A close begun by the engine itself takes the same road through RemoveById.
    int created4 = -1;
    CWebBrowser* b4 = viewA.m_browsers.OpenOrFind(&rect, path("views=d").c_str(), nullptr, &created4);
    int64_t id4 = b4->m_id;
    facts["id4"] = std::to_string(id4);
    PumpUntil([&] { return viewA.Has("AttachBrowser " + std::to_string(id4)); }, 20000);
    b4->m_core->Close();
    facts["closed4"] =
        std::to_string(PumpUntil([&] { return viewA.Has("OnBrowserClosed " + std::to_string(id4)); }, 20000));

    facts["attached_before_all"] = std::to_string(viewA.m_browsers.CountAttached());
    int64_t id1 = b1->m_id;
    viewA.m_browsers.CloseAll(0);
    facts["after_all"] = std::to_string(viewA.m_browsers.CountAttached()) +
                         std::to_string(viewA.m_browsers.m_active == nullptr) +
                         std::to_string(viewA.m_browsers.HasTab(id1));
    facts["closed1"] =
        std::to_string(PumpUntil([&] { return viewA.Has("OnBrowserClosed " + std::to_string(id1)); }, 20000));
    facts["logA"] = Join(viewA.Log());

    // The parked browser goes with the engine at the end.
    viewA.DestroyOnOwnThread();
    PumpUntil([&] { return viewA.GetHWND() == nullptr; }, 5000);
    (void)b2;
    CefShutdown();
    WriteFacts(args[0], facts);
    return 0;
}

TEST(BrowserContainer, IdsLookupTabsAndTheCloseProtocolOnTheEngine) {
    KEL_REQUIRE_HTTP_SERVER();
    int since = kel_test::ServerLogCount();
    Facts f = RunScenario("views_container", Wide(kel_test::HttpBase()));
    ASSERT_EQ(f["created_all"], "1");
    // Ids count across containers from ten million.
    EXPECT_EQ(f["ids"], "10000000,10000001,10000002");
    EXPECT_EQ(f["created"], "111");
    // A view without a window: the browser is parked in the hidden window at an empty rectangle.
    EXPECT_EQ(f["parked_rect"], "0");
    EXPECT_EQ(f["parked_parent"], "Client_TempWindow");

    EXPECT_EQ(f["same_exact"], "1");
    EXPECT_EQ(f["again_created"], "0");
    EXPECT_EQ(f["same_case"], "1");
    EXPECT_EQ(f["b1_url"], kel_test::HttpBase() + "/site/index.html?views=a");
    EXPECT_EQ(f["rekey_found"], "1");
    EXPECT_EQ(f["rekey_url"], kel_test::HttpBase() + "/site/index.html?views=c");
    EXPECT_EQ(f["find_stored_url"], "1");
    EXPECT_EQ(f["loads_seen"], "1");
    EXPECT_EQ(Requests(since, "/site/index.html?views=a"), 1);  // found by its own URL: no second load
    EXPECT_EQ(Requests(since, "/site/index.html?VIEWS=A"), 1);
    EXPECT_EQ(Requests(since, "/site/index.html?views=rekeyed"), 1);

    EXPECT_EQ(f["activate1"], "11");
    EXPECT_EQ(f["activate3"], "01");
    EXPECT_EQ(f["activate_unknown"], "01");  // hidden, still active
    EXPECT_EQ(f["layout"], "10,20,300x200 10,20,300x200");
    EXPECT_EQ(f["layout_none"], "12,24,200x100 12,24,200x100");
    EXPECT_EQ(f["layout_lost"], "14,28,100x50 14,28,100x50 ended");

    EXPECT_EQ(f["kept"], "1010");
    EXPECT_EQ(f["removed3"], "11");
    EXPECT_EQ(f["closed3"], "1");
    EXPECT_EQ(f["queue_after"], "0");
    EXPECT_EQ(f["empty_queue_ok"], "1");
    EXPECT_EQ(f["closed4"], "1");
    EXPECT_EQ(f["attached_before_all"], "1");
    EXPECT_EQ(f["after_all"], "010");
    EXPECT_EQ(f["closed1"], "1");

    // The two-step close, in order, for the container's close, the engine's own close and the close of all.
    // The engine may ask the view once more while the second request is under way: a repeated "RemoveBrowser",
    // answered with nothing to do, whose posted WM_CLOSE comes after it, before or after the browser's closed
    // report. Such repeats are folded.
    std::string id3 = "10000002", id4 = f["id4"], id1 = "10000000";
    std::string expected =
        "OnBrowserRemoved " + id3 + "|RemoveBrowser " + id3 + "|WM_CLOSE|OnBrowserClosed " + id3 +
        "|RemoveBrowser " + id4 + "|OnBrowserRemoved " + id4 + "|WM_CLOSE|OnBrowserClosed " + id4 +
        "|OnBrowserRemoved " + id1 + "|RemoveBrowser " + id1 + "|WM_CLOSE|OnBrowserClosed " + id1;
    std::string log = f["logA"];
    std::vector<std::string> items;
    std::istringstream in(log);
    int repeatedCloses = 0;  // WM_CLOSEs still to come for repeated requests
    for (std::string item; std::getline(in, item, '|');) {
        if (item.rfind("AttachBrowser", 0) == 0 || item.rfind("SetTitle", 0) == 0) continue;
        if (item.rfind("RemoveBrowser", 0) == 0 && std::find(items.begin(), items.end(), item) != items.end()) {
            ++repeatedCloses;
            continue;
        }
        if (item == "WM_CLOSE" && repeatedCloses > 0) {
            --repeatedCloses;
            continue;
        }
        items.push_back(item);
    }
    std::string closing = Join(items);
    EXPECT_EQ(closing, expected) << log;
}

namespace {

// A script-function table that answers its one function with the arguments it got, so the page shows the
// whole road of a call: registration, the renderer's binding, the browser's hook, the typed result.
class ProbeExternalJS : public IRegExternalJS {
public:
    void GetFunctionNames(std::vector<const wchar_t*>& out) override { out = {L"viewsProbe"}; }
    void Invoke(const wchar_t* name, int argc, const wchar_t** argv, ICefV8Retval* retval,
                CWebBrowser* browser) override {
        std::wstring answer = std::wstring(name) + L":" + std::to_wstring(browser ? browser->m_id : -1);
        for (int i = 0; i < argc; ++i) answer += L"," + std::wstring(argv[i] ? argv[i] : L"(null)");
        if (retval) retval->SetString(answer.c_str());
    }
};

ProbeExternalJS g_probeExternalJS;

}  // namespace

// args: result file, opener page URL, answer of the opener's view (0 allows, else refuses).
KEL_TEST_CHILD(views_popup) {
    if (args.size() < 3) return 90;
    Facts facts;
    if (!StartEngine()) return 91;
    SetBrowserWindowFactory(MakeGameWindow);
    UserAgentSuffix() = L"ViewsUA/1";
    LoggingView login(L"views popup opener");
    login.m_popupAnswer = _wtoi(args[2].c_str());
    login.MakeWindow();
    RECT rect = {0, 0, 320, 240};
    int created = 0;
    CWebBrowser* opener = login.m_browsers.OpenOrFind(&rect, args[1].c_str(), &g_probeExternalJS, &created);
    login.m_browsers.Activate(opener->m_id);  // titles reach the view only from its active browser
    bool allowed = login.m_popupAnswer == 0;
    // The opener's page opens a popup, whose page opens one more.
    bool done = PumpUntil(
        [&] {
            if (!allowed) return login.Log().size() >= 2;  // attached, then asked
            auto windows = GameWindows();
            return windows.size() >= 2 && windows[1]->Log().size() >= 1 &&
                   windows[0]->Has("SetTitle 0 popup viewsProbe:0,b");
        },
        30000);
    facts["done"] = std::to_string(done);
    facts["login_log"] = Join(login.Log());
    std::map<std::string, std::string> table;
    ReadFunctionTable(table);
    facts["table"] = table.count("viewsProbe") ? table["viewsProbe"] : "missing";
    facts["login_kind"] = std::to_string(login.m_viewKind);
    auto windows = GameWindows();
    facts["windows"] = std::to_string(windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
        LoggingView* w = windows[i];
        std::string key = "window" + std::to_string(i);
        facts[key + "_kind"] = std::to_string(w->m_viewKind);
        facts[key + "_log"] = Join(w->Log());
        CWebBrowser* b = w->m_attached.empty() ? nullptr : w->m_attached[0];
        if (!b) continue;
        facts[key + "_browser"] = std::to_string(b->m_id) + " [" + Narrow(b->m_url) + "] " +
                                  std::to_string(b->m_popupRect.x) + "," + std::to_string(b->m_popupRect.y) +
                                  "," + std::to_string(b->m_popupRect.width) + "," +
                                  std::to_string(b->m_popupRect.height);
        facts[key + "_opener"] = std::to_string(b->m_opener == (i == 0 ? opener : windows[0]->m_attached[0]));
        facts[key + "_filed"] = std::to_string(w->m_browsers.FindByUrl(CString(L"")) == b) +
                                std::to_string(w->m_browsers.m_active == b);
        facts[key + "_parent"] =
            std::to_string(b->m_core->GetHWND() && GetParent(b->m_core->GetHWND()) == w->GetHWND());
    }
    for (LoggingView* w : windows) w->DestroyOnOwnThread();
    login.DestroyOnOwnThread();
    PumpUntil([&] { return login.GetHWND() == nullptr; }, 5000);
    CefShutdown();
    WriteFacts(args[0], facts);
    return 0;
}

TEST(BrowserViewAdapter, PopupsAreAdoptedByNewGameWindowsOrRefused) {
    KEL_REQUIRE_HTTP_SERVER();
    ASSERT_TRUE(kel_test::ScriptAnswer(
        "/views/opener.html", 200, {"Content-Type: text/html; charset=utf-8"},
        "<html><head><title>opener</title><script>"
        "document.title = window.viewsProbe('a', '2');"
        "window.open('/views/popup.html', 'game', "
        "'left=10,top=20,width=300,height=200');</script></head><body>opener</body></html>"));
    ASSERT_TRUE(kel_test::ScriptAnswer("/views/popup.html", 200, {"Content-Type: text/html; charset=utf-8"},
                                       "<html><head><title>popup</title><script>"
                                       "document.title = 'popup ' + window.viewsProbe('b');"
                                       "window.open('/site/index.html?views=second');</script>"
                                       "</head><body>popup</body></html>"));
    const std::string opener = kel_test::HttpBase() + "/views/opener.html";
    const std::string popup = kel_test::HttpBase() + "/views/popup.html";
    {
        SCOPED_TRACE("allowed");
        int since = kel_test::ServerLogCount();
        Facts f = RunScenario("views_popup", Wide(opener) + L" 0");
        ASSERT_EQ(f["done"], "1");
        EXPECT_EQ(f["windows"], "2");
        EXPECT_NE(f["login_log"].find("OnNewWindow " + popup + " game 2,0,0 10,20,300,200"),
                  std::string::npos)
            << f["login_log"];
        // A popup of the login page's kind-0 view is a game window; a popup of that one is kind 2.
        EXPECT_EQ(f["window0_kind"], "1");
        EXPECT_EQ(f["window1_kind"], "2");
        EXPECT_EQ(f["login_kind"], "0");
        // The page's call reached the opener's table with its arguments and got the table's answer; the
        // popup's browser took over its opener's table.
        EXPECT_NE(f["login_log"].find("SetTitle 10000000 viewsProbe:10000000,a,2"), std::string::npos)
            << f["login_log"];
        EXPECT_NE(f["window0_log"].find("SetTitle 0 popup viewsProbe:0,b"), std::string::npos)
            << f["window0_log"];
        EXPECT_EQ(f["table"], "window");  // registered on the page's window object
        // Popups keep id 0 and an empty URL, are filed under it and shown in their own window.
        EXPECT_EQ(f["window0_browser"], "0 [] 10,20,300,200");
        EXPECT_EQ(f["window1_browser"], "0 [] -1,-1,-1,-1");
        EXPECT_EQ(f["window0_opener"], "1");
        EXPECT_EQ(f["window1_opener"], "1");
        EXPECT_EQ(f["window0_filed"], "11");
        EXPECT_EQ(f["window0_parent"], "1");
        EXPECT_EQ(f["window0_log"].rfind("AttachBrowser 0", 0), 0u) << f["window0_log"];
        // An adopted popup's requests carry the user-agent suffix in front of the engine's own agent.
        std::string agent;
        for (auto& raw : kel_test::ServerRawRequests(since)) {
            if (raw.rfind("GET /views/popup.html ", 0) != 0) continue;
            size_t ua = raw.find("User-Agent: ");
            if (ua != std::string::npos) agent = raw.substr(ua + 12, raw.find("\r\n", ua) - ua - 12);
        }
        EXPECT_EQ(agent.rfind("ViewsUA/1 Mozilla/5.0 ", 0), 0u) << agent;
    }
    {
        SCOPED_TRACE("refused");
        int since = kel_test::ServerLogCount();
        Facts f = RunScenario("views_popup", Wide(opener) + L" 1");
        ASSERT_EQ(f["done"], "1");
        EXPECT_EQ(f["windows"], "0");
        EXPECT_EQ(Requests(since, "/views/popup.html"), 0);
    }
}

namespace {

std::mutex g_shellLock;
std::vector<std::string> g_shellOpened;

void LogShellOpen(const wchar_t* url) {
    std::lock_guard<std::mutex> hold(g_shellLock);
    g_shellOpened.push_back(Narrow(url));
}

}  // namespace

// args: result file, login page URL, start flag, close mode ("request": the launcher's close button; "twice":
// two WM_CLOSE in a row).
KEL_TEST_CHILD(views_login) {
    if (args.size() < 4) return 90;
    Facts facts;
    if (!StartEngine()) return 91;
    SetBrowserWindowFactory(MakeGameWindow);
    SetSystemBrowserOpener(LogShellOpen);
    theApp.m_uiThreadId = GetCurrentThreadId();  // the application's end is WM_QUIT to this thread
    LauncherLayout* layout = LauncherLayout::Instance();
    layout->MainView.rect = RECT{5, 6, 400, 300};  // x, y, width, height
    layout->MainView.url = args[1];
    layout->GameStartWebFlag = args[2];
    const bool twice = args[3] == L"twice";

    LoggingView launcher(L"views launcher");
    launcher.MakeWindow();
    auto* dlg = new CLoginWebViewDlg(CWnd::FromHandle(launcher.GetHWND()));
    facts["create"] = std::to_string(dlg->Create(CWnd::FromHandle(launcher.GetHWND())) != 0);
    HWND dlgWindow = dlg->GetHWND();
    facts["style"] = std::to_string(static_cast<DWORD>(GetWindowLongW(dlgWindow, GWL_STYLE)));
    facts["layered"] = std::to_string((GetWindowLongW(dlgWindow, GWL_EXSTYLE) & WS_EX_LAYERED) != 0);
    facts["parent"] = std::to_string(GetParent(dlgWindow) == launcher.GetHWND());
    CWebBrowser* page = dlg->m_loginBrowser;
    facts["page"] = page ? std::to_string(page->m_id) + " " +
                               std::to_string(dlg->m_browsers.GetTabState(page->m_id)) + " " +
                               std::to_string(dlg->m_browsers.m_active == page)
                         : "none";
    MoveWindow(dlgWindow, 0, 0, 640, 480, TRUE);
    dlg->Show(SW_SHOW);

    // The page opens three popups: the game start, a help page on the web, and a link of another kind.
    bool asked = PumpUntil(
        [&] {
            std::lock_guard<std::mutex> hold(g_shellLock);
            return !GameWindows().empty() && !GameWindows()[0]->Log().empty() && !g_shellOpened.empty();
        },
        30000);
    PumpUntil([] { return false; }, 500);  // the third popup is answered meanwhile; nothing shows for it
    facts["asked"] = std::to_string(asked);
    facts["placement"] = Placement(page);
    facts["hidden"] =
        std::to_string(IsWindowVisible(launcher.GetHWND())) + std::to_string(IsWindowVisible(dlgWindow));
    auto windows = GameWindows();
    facts["game_windows"] = std::to_string(windows.size());
    if (!windows.empty()) facts["game_kind"] = std::to_string(windows[0]->m_viewKind);
    {
        std::lock_guard<std::mutex> hold(g_shellLock);
        facts["shell"] = Join(g_shellOpened);
    }

    // The view's script runner: the active browser, and with all set every browser too (the active one
    // again).
    int scriptsSince = kel_test::ServerLogCount();
    const wchar_t* script =
        L"window.__n = (window.__n || 0) + 1; var x = new XMLHttpRequest();"
        L"x.open('GET', '/views/ran?n=' + window.__n); x.send();";
    dlg->ExecuteJavaScript(script, false);
    dlg->ExecuteJavaScript(script, true);
    auto ran = [&] {
        int n = 0;
        for (auto& raw : kel_test::ServerRawRequests(scriptsSince))
            n += raw.rfind("GET /views/ran?n=", 0) == 0;
        return n;
    };
    PumpUntil([&] { return ran() >= 3; }, 10000);
    PumpUntil([] { return false; }, 300);
    facts["scripts_ran"] = std::to_string(ran());

    // The page is never closed as a tab: hidden, and kept.
    dlg->m_browsers.CloseById(page->m_id, 0);
    facts["tab_close"] = std::to_string(dlg->m_browsers.FindById(page->m_id) == page) + Visible(page);

    int quits = 0;
    if (twice) {
        SendMessageW(dlgWindow, WM_CLOSE, 0, 0);
        SendMessageW(dlgWindow, WM_CLOSE, 0, 0);
        // The second close turns into the dialog's cancel, which destroys the window without the engine.
        facts["gone"] = std::to_string(PumpUntil([&] { return !IsWindow(dlgWindow); }, 5000, &quits));
    } else {
        dlg->RequestClose();
    }
    facts["quit"] = std::to_string(PumpUntil([&] { return quits > 0; }, 20000, &quits));
    // Both the window and the browser were gone before the application was told to end.
    facts["at_quit"] = std::to_string(dlg->m_destroyed.load()) + std::to_string(dlg->m_browserClosed.load());
    PumpUntil([] { return false; }, 500, &quits);  // a second quit would come now
    facts["quits"] = std::to_string(quits);
    facts["end"] = std::to_string(dlg->m_destroyed.load()) + std::to_string(dlg->m_browserClosed.load()) +
                   std::to_string(IsWindow(dlgWindow));

    for (LoggingView* w : windows) w->DestroyOnOwnThread();
    launcher.DestroyOnOwnThread();
    PumpUntil([&] { return launcher.GetHWND() == nullptr; }, 5000);
    CefShutdown();
    WriteFacts(args[0], facts);
    return 0;  // the dialog object lives until the process ends
}

TEST(LoginWebView, StartFlagPopupBecomesAGameWindowAndCloseEndsTheApplicationOnce) {
    KEL_REQUIRE_HTTP_SERVER();
    ASSERT_TRUE(kel_test::ScriptAnswer("/views/login.html", 200, {"Content-Type: text/html; charset=utf-8"},
                                       "<html><head><title>login</title><script>"
                                       "window.open('/site/index.html?Views=Login&Game=Start');"
                                       "window.open('HTTPS://help.example.invalid/login');"
                                       "window.open('ftp://files.example.invalid/client');"
                                       "</script></head><body>login</body></html>"));
    const std::wstring login = Wide(kel_test::HttpBase() + "/views/login.html");
    for (const wchar_t* mode : {L"request", L"twice"}) {
        SCOPED_TRACE(Narrow(mode));
        int since = kel_test::ServerLogCount();
        Facts f = RunScenario("views_login", login + L" game=start " + mode);
        ASSERT_EQ(f["create"], "1");
        // The system adds DS_3DLOOK to every dialog it creates.
        EXPECT_EQ(f["style"], std::to_string(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | DS_SETFOREGROUND |
                                             DS_SETFONT | DS_FIXEDSYS | DS_3DLOOK));
        EXPECT_EQ(f["layered"], "1");
        EXPECT_EQ(f["parent"], "1");
        ASSERT_EQ(f["asked"], "1");
        EXPECT_EQ(f["page"], "10000000 1 1");
        EXPECT_EQ(f["placement"], "0,0,400x300");  // as large as the layout's MainView, filling the view
        // The flag matched the lower-cased address: launcher and login view hide, a game window of kind 1.
        EXPECT_EQ(f["hidden"], "00");
        EXPECT_EQ(f["game_windows"], "1");
        EXPECT_EQ(f["game_kind"], "1");
        EXPECT_EQ(Requests(since, "/site/index.html?Views=Login&Game=Start"), 1);
        // Only the web address went to the system's browser.
        EXPECT_EQ(f["shell"], "HTTPS://help.example.invalid/login");
        EXPECT_EQ(f["scripts_ran"], "3");
        EXPECT_EQ(f["tab_close"], "10");
        if (std::wstring(mode) == L"twice") {
            EXPECT_EQ(f["gone"], "1");
        }
        EXPECT_EQ(f["quit"], "1");
        EXPECT_EQ(f["at_quit"], "11");
        EXPECT_EQ(f["quits"], "1");
        EXPECT_EQ(f["end"], "110");
    }
}

// args: result file, login page URL. The launcher's close comes while the engine's UI thread is held, so before
// the login page's browser exists; the engine then makes the browser.
KEL_TEST_CHILD(views_login_early_close) {
    if (args.size() < 2) return 90;
    Facts facts;
    if (!StartEngine()) return 91;
    theApp.m_uiThreadId = GetCurrentThreadId();
    LauncherLayout* layout = LauncherLayout::Instance();
    layout->MainView.rect = RECT{5, 6, 400, 300};
    layout->MainView.url = args[1];
    LoggingView launcher(L"views early close launcher");
    launcher.MakeWindow();
    int quits = 0;
    {
        kel_test::UiThreadHold hold;
        facts["held"] = std::to_string(hold.Entered(20000));
        auto* dlg = new CLoginWebViewDlg(CWnd::FromHandle(launcher.GetHWND()));
        dlg->Create(CWnd::FromHandle(launcher.GetHWND()));
        HWND dlgWindow = dlg->GetHWND();
        dlg->Show(SW_SHOW);
        dlg->RequestClose();
        PumpUntil([&] { return dlg->m_closeRequested != 0; }, 10000, &quits);
        CWebBrowser* page = dlg->m_loginBrowser;
        facts["asked_before_created"] = std::to_string(dlg->m_closeRequested) +
                                        std::to_string(page && page->m_core && !page->m_core->GetHWND());
        hold.Release();
        facts["quit"] = std::to_string(PumpUntil([&] { return quits > 0; }, 20000, &quits));
        facts["at_quit"] = std::to_string(dlg->m_destroyed.load()) + std::to_string(dlg->m_browserClosed.load());
        PumpUntil([] { return false; }, 500, &quits);  // a second quit would come now
        facts["quits"] = std::to_string(quits);
        facts["window"] = std::to_string(IsWindow(dlgWindow));
    }
    launcher.DestroyOnOwnThread();
    PumpUntil([&] { return launcher.GetHWND() == nullptr; }, 5000);
    CefShutdown();
    WriteFacts(args[0], facts);
    return 0;  // the dialog object lives until the process ends
}

// The launcher's close button pressed before the engine has made the login page's browser (a busy machine,
// a quick player) still ends the application, once.
TEST(LoginWebView, CloseBeforeThePageBrowserExistsEndsTheApplicationOnce) {
    KEL_REQUIRE_HTTP_SERVER();
    Facts f = RunScenario("views_login_early_close", Wide(kel_test::HttpBase() + "/site/index.html?views=early"));
    ASSERT_EQ(f["held"], "1");
    EXPECT_EQ(f["asked_before_created"], "11");
    EXPECT_EQ(f["quit"], "1");
    EXPECT_EQ(f["at_quit"], "11");
    EXPECT_EQ(f["quits"], "1");
    EXPECT_EQ(f["window"], "0");
}

TEST(LoginWebView, PopupDecision) {
    struct Row {
        const wchar_t* url;
        const wchar_t* flag;
        LoginPopupVerdict verdict;
    } rows[] = {
        {L"http://game.example/Enter?GameStart=1", L"gamestart", LOGIN_POPUP_GAME_START},
        {L"https://GAME.example/x?GAMESTART", L"gamestart", LOGIN_POPUP_GAME_START},
        // The address is lower-cased, the flag is not: a flag with capitals never matches.
        {L"http://game.example/Enter?GameStart=1", L"GameStart", LOGIN_POPUP_SYSTEM_BROWSER},
        {L"ftp://game.example/gamestart", L"gamestart", LOGIN_POPUP_GAME_START},
        // An empty flag is found in every address.
        {L"ftp://files.example/x", L"", LOGIN_POPUP_GAME_START},
        {L"", L"", LOGIN_POPUP_GAME_START},
        {L"HTTP://help.example/", L"gamestart", LOGIN_POPUP_SYSTEM_BROWSER},
        {L"https://help.example/", L"gamestart", LOGIN_POPUP_SYSTEM_BROWSER},
        {L"ftp://files.example/x", L"gamestart", LOGIN_POPUP_REFUSED},
        {L"file:///C:/windows/system32/calc.exe", L"gamestart", LOGIN_POPUP_REFUSED},
        {L"mailto:someone@example.com?subject=http://x", L"gamestart", LOGIN_POPUP_REFUSED},
        {L" https://help.example/", L"gamestart", LOGIN_POPUP_REFUSED},
        {nullptr, L"gamestart", LOGIN_POPUP_REFUSED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.url) + " / " + Narrow(row.flag));
        EXPECT_EQ(ClassifyLoginPopup(row.url, row.flag), row.verdict);
    }
}

TEST(BrowserViewAdapter, DropIsAllowedOnlyOnTheConfiguredSites) {
    std::wstring first = std::wstring(L"https://") + g_dropAllowedHosts[0] + L"/";
    std::wstring second = std::wstring(L"https://") + g_dropAllowedHosts[1] + L"/";
    struct Row {
        std::wstring url;
        bool forbidden;
    } rows[] = {
        {first + L"game/index.html", false},
        {second, false},
        {L"", true},
        {L"http://" + std::wstring(g_dropAllowedHosts[0]) + L"/", true},
        {L"https://evil.example/?next=" + first, true},  // the site's prefix carried by another page
        {L"https://" + std::wstring(g_dropAllowedHosts[0]) + L".evil.example/", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.url.c_str()));
        EXPECT_EQ(IsDropForbiddenUrl(row.url.c_str()), row.forbidden);
    }
    EXPECT_TRUE(IsDropForbiddenUrl(nullptr));
}

TEST(LoginWebView, DialogTemplate) {
    HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_LOGIN_WEB_VIEW), MAKEINTRESOURCEW(5));
    ASSERT_NE(res, nullptr);
    auto* t = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, res)));
    ASSERT_NE(t, nullptr);
    auto word = [&](size_t offset) { return *reinterpret_cast<const WORD*>(t + offset); };
    auto dword = [&](size_t offset) { return *reinterpret_cast<const DWORD*>(t + offset); };
    // DLGTEMPLATEEX: version, signature, help id, extended style, style, items, x, y, cx, cy.
    ASSERT_EQ(word(0), 1);
    ASSERT_EQ(word(2), 0xFFFF);
    EXPECT_EQ(dword(8), 0u);
    EXPECT_EQ(dword(12), static_cast<DWORD>(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | DS_SETFOREGROUND |
                                            DS_SETFONT | DS_FIXEDSYS));
    EXPECT_EQ(word(16), 0);  // no controls
    EXPECT_EQ(static_cast<short>(word(18)), 0);
    EXPECT_EQ(static_cast<short>(word(20)), 0);
    EXPECT_EQ(word(22), 609);
    EXPECT_EQ(word(24), 336);
    // Then menu, class and caption, each an empty text, and the font: points, weight, italic, charset, name.
    size_t p = 26;
    EXPECT_EQ(word(p), 0);
    EXPECT_EQ(word(p + 2), 0);
    EXPECT_EQ(word(p + 4), 0);
    p += 6;
    EXPECT_EQ(word(p), 8);
    EXPECT_EQ(word(p + 2), 400);
    EXPECT_STREQ(reinterpret_cast<const wchar_t*>(t + p + 6), L"MS Shell Dlg");
}

// Filing without the engine: browsers that were never created, as a popup's or a torn-off tab's are before
// they reach their window.
TEST(BrowserContainer, FilingOfAttachedMovedAndRekeyedBrowsers) {
    LoggingView view(L"views filing");
    CWebBrowserMgr& m = view.m_browsers;
    CWebBrowser a, b, c;
    a.m_id = 1, b.m_id = 2, c.m_id = 3;
    c.m_url = L"http://c.example/";
    m.Attach(&a);
    m.Attach(&b);  // the empty URL is taken: b stays out of the maps
    EXPECT_EQ(a.m_owner, &m);
    EXPECT_EQ(b.m_owner, &m);
    EXPECT_EQ(m.m_active, &a);
    EXPECT_EQ(m.FindByUrl(CString(L"")), &a);
    EXPECT_EQ(m.FindById(2), nullptr);
    m.AttachMoved(&c);
    EXPECT_EQ(m.m_active, &a);  // the active browser stays
    EXPECT_EQ(m.FindByUrl(CString(L"HTTP://C.EXAMPLE/")), &c);

    // Rekey onto a taken key leaves the browser out; onto a free one files it there.
    m.Rekey(&c, CString(L""));
    EXPECT_EQ(m.FindById(3), nullptr);
    m.Rekey(&c, CString(L"http://other.example/"));
    EXPECT_EQ(m.m_browsersByUrl.count(CString(L"http://other.example/")), 1u);
    EXPECT_EQ(c.m_url, CString(L"http://c.example/"));

    // Detach keeps the tab state; removal drops it, tells the view and queues the browser.
    m.m_tabStates[1] = 2;
    m.m_tabStates[3] = 7;
    m.Detach(1);
    EXPECT_EQ(m.m_active, nullptr);
    EXPECT_EQ(m.GetTabState(1), 2);
    EXPECT_TRUE(m.HasTab(1));
    m.Attach(&a);
    EXPECT_EQ(m.m_active, &a);
    m.RemoveById(1);
    EXPECT_EQ(m.m_active, nullptr);
    EXPECT_FALSE(m.HasTab(1));
    EXPECT_EQ(m.GetTabState(1), 0);
    // Tab state 7 counts as 1: the tab close only hides it.
    m.CloseById(3, 0);
    EXPECT_EQ(m.FindById(3), &c);
    EXPECT_EQ(c.m_closing, 0);
    // Unknown ids change nothing.
    m.CloseById(99, 0);
    m.RemoveById(99);
    m.Detach(99);
    EXPECT_EQ(m.m_browsersByUrl.size(), 1u);
    m.CloseAll(0);
    EXPECT_TRUE(m.m_browsersByUrl.empty());
    EXPECT_EQ(c.m_closing, 1);
    EXPECT_EQ(m.m_tabStates.count(3), 0u);
    ASSERT_EQ(m.m_closeQueue.size(), 2u);
    EXPECT_EQ(m.m_closeQueue[0], &a);
    EXPECT_EQ(m.m_closeQueue[1], &c);
    m.CloseNextQueued();
    m.CloseNextQueued();
    m.CloseNextQueued();  // empty: nothing happens
    EXPECT_TRUE(m.m_closeQueue.empty());
    EXPECT_EQ(Join(view.Log()), "OnBrowserRemoved 1|OnBrowserRemoved 3");
}

// args: result file. The quit rule alone, in both orders of its two events, without the engine (the login
// page's browser is never created).
KEL_TEST_CHILD(views_quit_order) {
    if (args.empty()) return 90;
    Facts facts;
    theApp.m_uiThreadId = GetCurrentThreadId();
    LauncherLayout::Instance()->MainView.url = L"about:blank";
    LoggingView launcher(L"views quit launcher");
    launcher.MakeWindow(false);
    for (bool closedFirst : {true, false}) {
        std::string key = closedFirst ? "closed_first" : "destroyed_first";
        auto* dlg = new CLoginWebViewDlg(CWnd::FromHandle(launcher.GetHWND()));
        dlg->Create(CWnd::FromHandle(launcher.GetHWND()));
        int quits = 0;
        if (closedFirst)
            dlg->OnBrowserClosed(dlg->m_loginBrowser);
        else
            dlg->DestroyWindow();
        PumpUntil([] { return false; }, 300, &quits);
        facts[key + "_after_one"] = std::to_string(quits);
        if (closedFirst)
            dlg->DestroyWindow();
        else
            dlg->OnBrowserClosed(dlg->m_loginBrowser);
        PumpUntil([] { return false; }, 300, &quits);
        facts[key + "_after_both"] = std::to_string(quits);
        // A late repeat of either event ends nothing more.
        dlg->OnBrowserClosed(dlg->m_loginBrowser);
        PumpUntil([] { return false; }, 100, &quits);
        facts[key + "_after_repeat"] = std::to_string(quits);
    }
    launcher.DestroyOnOwnThread();
    PumpUntil([&] { return launcher.GetHWND() == nullptr; }, 5000);
    WriteFacts(args[0], facts);
    return 0;
}

TEST(LoginWebView, ApplicationEndsWhenBothWindowAndBrowserAreGoneWhateverTheOrder) {
    Facts f = RunScenario("views_quit_order", L"");
    for (const char* order : {"closed_first", "destroyed_first"}) {
        SCOPED_TRACE(order);
        EXPECT_EQ(f[std::string(order) + "_after_one"], "0");
        EXPECT_EQ(f[std::string(order) + "_after_both"], "1");
        EXPECT_EQ(f[std::string(order) + "_after_repeat"], "1");
    }
}
