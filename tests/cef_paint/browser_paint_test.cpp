// Painting and input of real browser windows: a served page on screen, a click that runs a handler, keys,
// the context menu, full screen by Esc and the developer tools, with the test program as its own renderer.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "include/cef_browser.h"
#include "include/cef_context_menu_handler.h"
#include "include/cef_keyboard_handler.h"
#include "paint_support.h"
#include "test_env.h"
#include "test_host.h"

using cef_test::HostWindow;
using cef_test::TestClient;

static const bool kEarly = kel_test::SetEarlyMain(cef_test::RunSubProcess);

namespace {

const COLORREF kPage = RGB(0xFF, 0xFF, 0xE0);
const COLORREF kRed = RGB(0xE0, 0x10, 0x10);
const COLORREF kButtonFace = RGB(0xE1, 0xE1, 0xE1);

class PaintClient : public TestClient, public CefKeyboardHandler, public CefContextMenuHandler {
public:
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }

    bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& e, CefEventHandle os,
                       bool* shortcut) override {
        const char* kind = !os                         ? "none"
                           : os->message == WM_KEYDOWN ? "down"
                           : os->message == WM_KEYUP   ? "up"
                           : os->message == WM_CHAR    ? "char"
                                                       : "other";
        Log("OnPreKeyEvent", std::string(kind) + " " + std::to_string(e.windows_key_code) + " type " +
                                 std::to_string(e.type) + " " + cef_test::ThreadTag() +
                                 (os && os->hwnd == windowOfKeys ? " own-window" : ""));
        if (e.windows_key_code == 'S' && os && os->message == WM_KEYDOWN) *shortcut = true;
        return false;
    }
    bool OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& e, CefEventHandle os) override {
        const char* kind = !os                         ? "none"
                           : os->message == WM_KEYDOWN ? "down"
                           : os->message == WM_KEYUP   ? "up"
                           : os->message == WM_CHAR    ? "char"
                                                       : "other";
        Log("OnKeyEvent", std::string(kind) + " " + std::to_string(e.windows_key_code));
        return e.windows_key_code == 'S';  // the shortcut is the client's
    }
    void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                             CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override {
        Log("OnBeforeContextMenu", "flags " + std::to_string(params->GetTypeFlags()) + " items " +
                                       std::to_string(model->GetCount()));
        if (emptyMenu) model->Clear();
    }
    void OnFullscreenModeChange(CefRefPtr<CefBrowser>, bool fullscreen) override {
        Log("OnFullscreenModeChange", fullscreen ? "on" : "off");
    }
    std::atomic<bool> emptyMenu{false};
    HWND windowOfKeys = nullptr;
};

class BrowserPaintTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (kel_test::HttpPort() == 0) GTEST_SKIP() << "no test HTTP server";
        cef_test::StartEngine();
    }
    std::string Page(const std::string& name, const std::string& html) {
        std::string path = "/paint/" + std::to_string(GetCurrentProcessId()) + "/" + name;
        EXPECT_TRUE(kel_test::ScriptAnswer(path, 200, {"Content-Type: text/html; charset=utf-8"}, html));
        return kel_test::HttpBase() + path;
    }
};

// Waits for a condition with short polls.
bool WaitUntil(const std::function<bool()>& cond, DWORD timeout_ms = 15000) {
    DWORD end = GetTickCount() + timeout_ms;
    while (GetTickCount() < end) {
        if (cond()) return true;
        Sleep(30);
    }
    return cond();
}

// The browser window shown at a fixed place. Pictures of it come from its own painting (PrintWindow), so
// windows of other tests that run meanwhile may cover it.
HWND ShowBrowser(HostWindow& host, CefRefPtr<TestClient> client) {
    EXPECT_TRUE(client->WaitFor("OnAfterCreated"));
    HWND top = host.hwnd();
    cef_test::RunOnUI([top]() {
        SetWindowPos(top, nullptr, 40, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
        RECT rc;
        GetClientRect(top, &rc);
        HWND child = GetWindow(top, GW_CHILD);
        if (child) MoveWindow(child, 0, 0, rc.right, rc.bottom, TRUE);
    });
    return client->Browser()->GetHost()->GetWindowHandle();
}

// Bounding box of the pixels of a colour.
RECT FindColor(const Canvas& c, COLORREF color, int* count) {
    RECT r = {c.width(), c.height(), -1, -1};
    *count = 0;
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x)
            if (c.Pixel(x, y) == color) {
                ++*count;
                r.left = std::min<LONG>(r.left, x);
                r.top = std::min<LONG>(r.top, y);
                r.right = std::max<LONG>(r.right, x + 1);
                r.bottom = std::max<LONG>(r.bottom, y + 1);
            }
    return r;
}

std::vector<HWND> VisibleMenus() {
    std::vector<HWND> out;
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, L"#32768", nullptr)) != nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId() && IsWindowVisible(w)) out.push_back(w);
    }
    return out;
}

const char kDemoPage[] =
    "<html><head><title>Paint demo</title></head><body bgcolor='#FFFFE0'>"
    "<h1>Game Hall</h1>"
    "<p>Pick a server and press the button to start. This line is long enough to wrap in a small window.</p>"
    "<p>\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95 Chinese text</p>"
    "<p><button id='start' onclick=\"document.getElementById('state').textContent='started';"
    "location.href='clicked-target'\">Start game</button> <a href='next.html'>Next page</a></p>"
    "<p><img src='/site/paint/red.png' alt='red'></p>"
    "<p id='state'>idle</p></body></html>";

}  // namespace

TEST_F(BrowserPaintTest, PaintsAServedPageAndRunsAClickHandler) {
    std::string url = Page("demo.html", kDemoPage);
    CefRefPtr<PaintClient> client = new PaintClient;
    HostWindow host(client.get(), url);
    HWND hwnd = ShowBrowser(host, client.get());
    ASSERT_TRUE(hwnd);
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", url));

    RECT client_rc;
    GetClientRect(hwnd, &client_rc);
    Canvas shot(client_rc.right, client_rc.bottom);
    int red = 0, face = 0;
    RECT image, button;
    // Painted once the display list and the image have arrived.
    bool painted = WaitUntil([&]() {
        if (!PrintWindowClient(hwnd, &shot)) return false;
        image = FindColor(shot, kRed, &red);
        button = FindColor(shot, kButtonFace, &face);
        return red >= 60 * 40 * 9 / 10 && face > 100;
    });
    shot.SavePng(L"browser_demo.png");
    std::string imageEvents;
    for (const cef_test::Event& e : client->Events())
        if (e.detail.find("red.png") != std::string::npos) imageEvents += e.name + " " + e.detail + "; ";
    ASSERT_TRUE(painted) << "red " << red << " button face " << face << " " << imageEvents;
    EXPECT_EQ(60, image.right - image.left);
    EXPECT_EQ(40, image.bottom - image.top);
    EXPECT_EQ(kPage, shot.Pixel(client_rc.right - 3, client_rc.bottom - 3));
    // The heading above the button, the button above the image.
    EXPECT_GT(shot.DarkPixels(RECT{0, 0, client_rc.right, 50}), 150);
    EXPECT_LT(button.bottom, image.top);
    EXPECT_GT(shot.DarkPixels(button), 20);  // its label

    // A click on the button runs its handler in the renderer; the navigation it starts reaches the server.
    int before = kel_test::ServerLogCount();
    POINT at = {(button.left + button.right) / 2, (button.top + button.bottom) / 2};
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    EXPECT_TRUE(WaitUntil([&]() {
        for (const std::string& r : kel_test::ServerRawRequests(before))
            if (r.find("/clicked-target") != std::string::npos) return true;
        return false;
    }));
}

TEST_F(BrowserPaintTest, ScriptChangesRepaintAndTheWindowFollowsItsSize) {
    std::string url = Page("changes.html",
                           "<body bgcolor='#FFFFE0'><p id='hidden' style='display:none'>"
                           "<img src='/site/paint/blue.png'></p><p id='text'>before</p>"
                           "<script>setTimeout(function () {"
                           "document.getElementById('hidden').style.display = 'block';"
                           "document.getElementById('text').textContent = 'after';}, 400);</script></body>");
    CefRefPtr<PaintClient> client = new PaintClient;
    HostWindow host(client.get(), url);
    HWND hwnd = ShowBrowser(host, client.get());
    ASSERT_TRUE(hwnd);
    RECT rc;
    GetClientRect(hwnd, &rc);
    Canvas shot(rc.right, rc.bottom);
    int blue = 0;
    RECT box;
    EXPECT_TRUE(WaitUntil([&]() {
        if (!PrintWindowClient(hwnd, &shot)) return false;
        box = FindColor(shot, RGB(0x10, 0x60, 0xE0), &blue);
        return blue >= 32 * 32 * 9 / 10;
    })) << "blue "
        << blue;

    // A window shorter than the page gets a scroll bar; a taller one loses it again.
    auto scrollBar = [hwnd]() { return (GetWindowLongW(hwnd, GWL_STYLE) & WS_VSCROLL) != 0; };
    EXPECT_FALSE(scrollBar());
    cef_test::RunOnUI([hwnd]() { MoveWindow(hwnd, 0, 0, 150, 50, TRUE); });
    EXPECT_TRUE(WaitUntil(scrollBar));
    cef_test::RunOnUI([hwnd]() { MoveWindow(hwnd, 0, 0, 300, 250, TRUE); });
    EXPECT_TRUE(WaitUntil([&]() { return !scrollBar(); }));
}

TEST_F(BrowserPaintTest, KeysReachTheKeyboardHandlerAndEscLeavesFullScreen) {
    std::string url = Page("keys.html",
                           "<body><p id='p'>keys</p><script>var seen = [];"
                           "document.addEventListener('keydown', function (e) {"
                           "  seen.push(e.keyCode); document.title = 'keys:' + seen.join(',');"
                           "  if (e.keyCode == 66) e.preventDefault(); });"
                           "document.body.requestFullscreen();</script></body>");
    CefRefPtr<PaintClient> client = new PaintClient;
    HostWindow host(client.get(), url);
    HWND hwnd = ShowBrowser(host, client.get());
    ASSERT_TRUE(hwnd);
    client->windowOfKeys = hwnd;
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", url));
    ASSERT_TRUE(client->WaitFor("OnFullscreenModeChange", "on"));

    PostMessageW(hwnd, WM_KEYDOWN, 'A', 0x001E0001);
    PostMessageW(hwnd, WM_KEYUP, VK_F11, (LPARAM)0xC0570001);
    PostMessageW(hwnd, WM_KEYDOWN, 'B', 0x00300001);
    PostMessageW(hwnd, WM_KEYDOWN, 'S', 0x001F0001);
    PostMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    ASSERT_TRUE(client->WaitFor("OnPreKeyEvent", "down 27"));
    // The window's message loop translates key-downs into WM_CHAR, which come as KEYEVENT_CHAR.
    ASSERT_TRUE(client->WaitFor("OnPreKeyEvent", "char 97 type 3 UI own-window"));
    std::vector<std::string> keys;
    for (const cef_test::Event& e : client->Events())
        if (e.name == "OnPreKeyEvent" && e.detail.compare(0, 4, "char") != 0) keys.push_back(e.detail);
    std::vector<std::string> expected = {"down 65 type 0 UI own-window", "up 122 type 2 UI own-window",
                                         "down 66 type 0 UI own-window", "down 83 type 0 UI own-window",
                                         "down 27 type 0 UI own-window"};
    EXPECT_EQ(expected, keys);
    EXPECT_TRUE(client->WaitFor("OnFullscreenModeChange", "off"));
    // The page saw the keys the client left to it; the shortcut never reached it.
    EXPECT_TRUE(client->WaitFor("OnTitleChange", "keys:65,66,27"));
    // OnKeyEvent: after the page for what it did not prevent (B), before it for the shortcut.
    std::vector<std::string> after;
    EXPECT_TRUE(WaitUntil([&]() {
        after.clear();
        for (const cef_test::Event& e : client->Events())
            if (e.name == "OnKeyEvent" && e.detail.compare(0, 4, "char") != 0) after.push_back(e.detail);
        return after.size() >= 4;
    }));
    Sleep(100);  // B's answer, had it been wrong, would be here by now
    after.clear();
    for (const cef_test::Event& e : client->Events())
        if (e.name == "OnKeyEvent" && e.detail.compare(0, 4, "char") != 0) after.push_back(e.detail);
    std::sort(after.begin(), after.end());
    std::vector<std::string> expectedAfter = {"down 27", "down 65", "down 83", "up 122"};
    EXPECT_EQ(expectedAfter, after);
}

TEST_F(BrowserPaintTest, RightClickShowsTheMenuOnlyWhenTheModelHasItems) {
    std::string url = Page("menu.html", "<body><p>right click here</p></body>");
    CefRefPtr<PaintClient> client = new PaintClient;
    HostWindow host(client.get(), url);
    HWND hwnd = ShowBrowser(host, client.get());
    ASSERT_TRUE(hwnd);
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", url));

    // Emptied by the client: no menu window.
    client->emptyMenu = true;
    PostMessageW(hwnd, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(20, 20));
    PostMessageW(hwnd, WM_RBUTTONUP, 0, MAKELPARAM(20, 20));
    ASSERT_TRUE(client->WaitFor("OnBeforeContextMenu"));
    // The page's menu: PAGE, back, forward, reload, separator, print, view source.
    EXPECT_TRUE(client->WaitFor("OnBeforeContextMenu", "flags 1 items 6"));
    cef_test::RunOnUI([]() {});  // the menu would have been shown by now
    Sleep(200);
    EXPECT_TRUE(VisibleMenus().empty());

    // Left as built: the menu shows; Esc-like cancel from the UI thread ends it.
    client->emptyMenu = false;
    PostMessageW(hwnd, WM_RBUTTONUP, 0, MAKELPARAM(20, 20));
    EXPECT_TRUE(WaitUntil([]() { return !VisibleMenus().empty(); }));
    cef_test::RunOnUI([]() { EndMenu(); });
    EXPECT_TRUE(WaitUntil([]() { return VisibleMenus().empty(); }));
    EXPECT_EQ(2, client->Count("OnBeforeContextMenu"));
}

namespace {

class ToolsClient : public CefClient, public CefLifeSpanHandler {
public:
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    void OnAfterCreated(CefRefPtr<CefBrowser> b) override {
        window = b->GetHost()->GetWindowHandle();
        ++created;
    }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override { ++closed; }
    std::atomic<int> created{0}, closed{0};
    std::atomic<HWND> window{nullptr};
    IMPLEMENT_REFCOUNTING(ToolsClient);
};

std::vector<std::wstring> ChildTexts(HWND hwnd) {
    std::vector<std::wstring> texts;
    EnumChildWindows(
        hwnd,
        [](HWND c, LPARAM lp) -> BOOL {
            auto* out = reinterpret_cast<std::vector<std::wstring>*>(lp);
            wchar_t buf[512] = {}, cn[32] = {};
            GetClassNameW(c, cn, 32);
            if (_wcsicmp(cn, L"ListBox") == 0) {
                int n = (int)SendMessageW(c, LB_GETCOUNT, 0, 0);
                for (int i = 0; i < n; ++i) {
                    if (SendMessageW(c, LB_GETTEXTLEN, i, 0) >= 511) continue;
                    SendMessageW(c, LB_GETTEXT, i, (LPARAM)buf);
                    out->push_back(buf);
                }
            } else {
                GetWindowTextW(c, buf, 512);
                out->push_back(buf);
            }
            return TRUE;
        },
        (LPARAM)&texts);
    return texts;
}

}  // namespace

TEST_F(BrowserPaintTest, DeveloperToolsOpenShowTheConsoleAndClose) {
    std::string url = Page("tools.html",
                           "<html><head><title>Tools page</title></head><body><p>tools</p>"
                           "<script>setTimeout(function () { console.log('late message'); }, 300);</script>"
                           "</body></html>");
    CefRefPtr<PaintClient> client = new PaintClient;
    HostWindow host(client.get(), url);
    HWND hwnd = ShowBrowser(host, client.get());
    ASSERT_TRUE(hwnd);
    ASSERT_TRUE(client->WaitFor("OnTitleChange", "Tools page"));
    CefRefPtr<CefBrowserHost> browserHost = client->Browser()->GetHost();
    EXPECT_FALSE(browserHost->HasDevTools());

    CefRefPtr<ToolsClient> tools = new ToolsClient;
    CefWindowInfo info;
    info.SetAsPopup(nullptr, L"");
    browserHost->ShowDevTools(info, tools.get(), CefBrowserSettings(), CefPoint());
    ASSERT_TRUE(WaitUntil([&]() { return tools->created == 1; }));
    EXPECT_TRUE(browserHost->HasDevTools());
    HWND window = tools->window;
    ASSERT_TRUE(IsWindow(window));
    ASSERT_TRUE(client->WaitFor("OnConsoleMessage", "late message"));
    std::vector<std::wstring> texts;
    EXPECT_TRUE(WaitUntil([&]() {
        texts = ChildTexts(window);
        return texts.size() >= 3 && texts[2].find(L"late message") != std::wstring::npos;
    }));
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(L"Address: " + CefString(url).ToWString(), texts[0]);
    EXPECT_EQ(L"Title: Tools page", texts[1]);

    browserHost->CloseDevTools();
    EXPECT_TRUE(WaitUntil([&]() { return tools->closed == 1; }));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(browserHost->HasDevTools());
}

namespace {

// Ends an OLE drag with a drop after the tracking loop has looked at the window a few times.
class DropSoon : public IDropSource {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IDropSource) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD) override {
        if (escape) return DRAGDROP_S_CANCEL;
        return ++m_calls > 5 ? DRAGDROP_S_DROP : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

private:
    int m_calls = 0;
};

class DragClient : public PaintClient, public CefDragHandler {
public:
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
    bool OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> data, DragOperationsMask) override {
        std::vector<CefString> names;
        data->GetFileNames(names);
        Log("OnDragEnter", std::string(data->IsFile() ? "file " : "other ") +
                               (names.empty() ? std::string() : cef_test::Narrow(names[0])) + " " +
                               cef_test::ThreadTag());
        return refuse;
    }
    std::atomic<bool> refuse{false};
};

}  // namespace

TEST_F(BrowserPaintTest, AnOleDropOfAFileIsRefusedOrAcceptedAsTheClientSays) {
    std::string url = Page("drop.html", "<body><p>drop here</p></body>");
    CefRefPtr<DragClient> client = new DragClient;
    HostWindow host(client.get(), url);
    HWND hwnd = ShowBrowser(host, client.get());
    ASSERT_TRUE(hwnd);
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", url));
    for (bool refuse : {true, false}) {
        SCOPED_TRACE(refuse);
        client->refuse = refuse;
        HRESULT hr = E_FAIL;
        DWORD effect = 12345;
        // A real drag: OLE's own tracking loop on the window's thread, the cursor over the browser window.
        cef_test::RunOnUI([&]() {
            // The drop goes to the window under the cursor: this one, on top for the moment.
            SetWindowPos(host.hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            TestDataObject files;
            files.AddFiles({L"C:\\games\\save.dat"});
            DropSoon source;
            RECT r;
            GetWindowRect(hwnd, &r);
            SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            hr = DoDragDrop(&files, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
            SetWindowPos(host.hwnd(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        });
        EXPECT_EQ(DRAGDROP_S_DROP, hr);
        EXPECT_EQ(refuse ? (DWORD)DROPEFFECT_NONE : (DWORD)DROPEFFECT_COPY, effect);
    }
    ASSERT_EQ(2, client->Count("OnDragEnter"));
    for (const cef_test::Event& e : client->Events())
        if (e.name == "OnDragEnter") {
            EXPECT_EQ("file C:\\games\\save.dat UI", e.detail);
        }
}

TEST_F(BrowserPaintTest, TheDemoPagesPaintAsAPersonExpects) {
    const char* source = getenv("KEL_SOURCE_DIR");
    if (!source) GTEST_SKIP() << "no KEL_SOURCE_DIR";
    std::string base = std::string("file:///Z:") + source + "/demo/site/";
    struct {
        const char* page;
        COLORREF background;
        COLORREF part;  // a colour that only the page's button or plug-in placeholder gives
        int minimum;
        const wchar_t* shot;
    } pages[] = {
        {"login.html", RGB(0x1d, 0x2a, 0x3a), kButtonFace, 300, L"demo_login.png"},
        {"game.html", RGB(0x10, 0x30, 0x1a), RGB(0xF0, 0xF0, 0xF0), 20000, L"demo_game.png"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.page);
        CefRefPtr<PaintClient> client = new PaintClient;
        HostWindow host(client.get(), base + p.page);
        HWND hwnd = ShowBrowser(host, client.get());
        ASSERT_TRUE(hwnd);
        HWND top = host.hwnd();
        cef_test::RunOnUI([top, hwnd]() {
            SetWindowPos(top, nullptr, 0, 0, 720, 560, SWP_NOMOVE | SWP_NOZORDER);
            MoveWindow(hwnd, 0, 0, 700, 520, TRUE);
        });
        Canvas shot(700, 520);
        int count = 0;
        EXPECT_TRUE(WaitUntil([&]() {
            if (!PrintWindowClient(hwnd, &shot)) return false;
            FindColor(shot, p.part, &count);
            return count >= p.minimum && shot.Pixel(3, 300) == p.background;  // in the page margin
        })) << count;
        shot.SavePng(p.shot);
    }
}

namespace {

// Turns a page's window.open of the developer-tools address into ShowDevTools, as the browser core does for
// F12.
class DevToolsPopupClient : public PaintClient {
public:
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, const CefString& target_url,
                       const CefString&, CefLifeSpanHandler::WindowOpenDisposition, bool,
                       const CefPopupFeatures&, CefWindowInfo& windowInfo, CefRefPtr<CefClient>&,
                       CefBrowserSettings& settings, bool*) override {
        Log("OnBeforePopup", cef_test::Narrow(target_url));
        if (target_url.ToString().find("cef_3_devtools") != std::string::npos)
            browser->GetHost()->ShowDevTools(windowInfo, tools.get(), settings, CefPoint());
        return true;  // the popup itself never opens
    }
    CefRefPtr<ToolsClient> tools = new ToolsClient;
};

}  // namespace

TEST_F(BrowserPaintTest, AScriptedDevToolsPopupOpensTheToolsInstead) {
    std::string url = Page("f12.html", "<body><p>f12</p></body>");
    CefRefPtr<DevToolsPopupClient> client = new DevToolsPopupClient;
    HostWindow host(client.get(), url);
    ASSERT_TRUE(ShowBrowser(host, client.get()));
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", url));
    client->Browser()->GetMainFrame()->ExecuteJavaScript("window.open('cef_3_devtools')", url, 0);
    ASSERT_TRUE(client->WaitFor("OnBeforePopup", "cef_3_devtools"));
    ASSERT_TRUE(WaitUntil([&]() { return client->tools->created == 1; }));
    HWND window = client->tools->window;
    wchar_t cls[64] = {};
    GetClassNameW(window, cls, 64);
    EXPECT_STREQ(L"KelDevToolsWindow", cls);
    // One tools window per browser: asking again shows the same one.
    client->Browser()->GetMainFrame()->ExecuteJavaScript("window.open('cef_3_devtools')", url, 0);
    ASSERT_TRUE(WaitUntil([&]() { return client->Count("OnBeforePopup") == 2; }));
    cef_test::RunOnUI([]() {});
    EXPECT_EQ(1, client->tools->created);
    // Closing the browser closes its tools.
    cef_test::RunOnUI([&]() { client->Browser()->GetHost()->CloseBrowser(true); });
    EXPECT_TRUE(WaitUntil([&]() { return client->tools->closed == 1; }));
    EXPECT_FALSE(IsWindow(window));
}

namespace {

// Runs the menu itself and picks Reload: the engine carries out what OnContextMenuCommand leaves to it.
class MenuRunnerClient : public PaintClient {
public:
    bool RunContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                        CefRefPtr<CefMenuModel> model,
                        CefRefPtr<CefRunContextMenuCallback> callback) override {
        Log("RunContextMenu", "reload at " + std::to_string(model->GetIndexOf(MENU_ID_RELOAD)));
        callback->Continue(MENU_ID_RELOAD, EVENTFLAG_NONE);
        return true;
    }
    bool OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                              int command_id, EventFlags) override {
        Log("OnContextMenuCommand", std::to_string(command_id));
        return false;
    }
};

}  // namespace

TEST_F(BrowserPaintTest, AChosenMenuCommandIsCarriedOutByTheEngine) {
    std::string url = Page("reload.html", "<body><p>reload me</p></body>");
    CefRefPtr<MenuRunnerClient> client = new MenuRunnerClient;
    HostWindow host(client.get(), url);
    HWND hwnd = ShowBrowser(host, client.get());
    ASSERT_TRUE(hwnd);
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", url));
    PostMessageW(hwnd, WM_RBUTTONUP, 0, MAKELPARAM(10, 10));
    ASSERT_TRUE(client->WaitFor("RunContextMenu", "reload at 2"));
    ASSERT_TRUE(client->WaitFor("OnContextMenuCommand", std::to_string(MENU_ID_RELOAD)));
    EXPECT_TRUE(WaitUntil([&]() { return client->Count("OnLoadEnd") == 2; }));  // reloaded
    EXPECT_TRUE(VisibleMenus().empty());
}

// A page of several megabytes (nested blocks, links, buttons with handlers, Latin and Chinese text, scripts at
// both ends) loads, runs its last script over the whole tree and shows its top and its end, within a bound
// that work growing with the square of the page's size cannot meet (such an engine took 90 s for 2 MB).
TEST_F(BrowserPaintTest, APageOfSeveralMegabytesLoadsRunsItsScriptsAndShowsItsEnd) {
    std::string html =
        "<html><head><title>big</title><script>var clicks = 0;</script></head><body bgcolor='#FFFFE0'>"
        "<h1>Top of a long page</h1>\n";
    int buttons = 0;
    while (html.size() < (6u << 20)) {
        std::string n = std::to_string(++buttons);
        html += "<div><div><p>Words for line " + n + " of the page <a href='/x?" + n +
                "'>a link</a> \xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95 <b>bold words</b> "
                "<button onclick='clicks++'>Play " +
                n + "</button></p></div></div>\n";
    }
    html += "<p><img src='/site/paint/red.png' width='60' height='40'></p>"
            "<script>document.title = 'done ' + document.getElementsByTagName('button').length;</script>"
            "</body></html>";
    std::string url = Page("big.html", html);
    CefRefPtr<PaintClient> client = new PaintClient;
    DWORD start = GetTickCount();
    HostWindow host(client.get(), url);
    HWND hwnd = ShowBrowser(host, client.get());
    ASSERT_TRUE(hwnd);
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", url, 240000));
    DWORD took = GetTickCount() - start;
    EXPECT_LT(took, 90000u) << "6 MiB loaded in " << took << " ms";
    EXPECT_TRUE(client->WaitFor("OnTitleChange", "done " + std::to_string(buttons), 5000));

    RECT rc;
    GetClientRect(hwnd, &rc);
    Canvas shot(rc.right, rc.bottom);
    EXPECT_TRUE(WaitUntil([&]() {
        return PrintWindowClient(hwnd, &shot) && shot.DarkPixels(RECT{0, 0, rc.right, 60}) > 150;
    })) << "the top of the page";
    // The end of the list arrived and is laid out: the picture after the last block shows at the bottom.
    int red = 0;
    EXPECT_TRUE(WaitUntil(
        [&]() {
            SendMessageW(hwnd, WM_VSCROLL, SB_BOTTOM, 0);
            if (!PrintWindowClient(hwnd, &shot)) return false;
            FindColor(shot, kRed, &red);
            return red >= 60 * 40 * 9 / 10;
        },
        60000))
        << "red pixels " << red;
}
