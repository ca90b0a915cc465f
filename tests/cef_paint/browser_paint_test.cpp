// Painting and input of real browser windows: a served page on screen, a click that runs a handler, keys,
// the context menu, full screen by Esc and the developer tools, with the test program as its own renderer.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "browser/browser_host_impl.h"
#include "include/base/cef_bind.h"
#include "include/cef_browser.h"
#include "include/cef_context_menu_handler.h"
#include "include/cef_keyboard_handler.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "paint_support.h"
#include "test_env.h"
#include "test_host.h"

using cef_test::HostWindow;
using cef_test::TestClient;
using cef_test::UiThreadProbe;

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

// The text of a browser's main frame as GetText gives it (the renderer answers; empty without an answer).
std::string MainFrameText(CefRefPtr<CefBrowser> browser) {
    class Keep : public CefStringVisitor {
    public:
        void Visit(const CefString& s) override {
            value = s.ToString();
            SetEvent(done);
        }
        ~Keep() override { CloseHandle(done); }
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::string value;
        IMPLEMENT_REFCOUNTING(Keep);
    };
    CefRefPtr<Keep> keep = new Keep;
    browser->GetMainFrame()->GetText(keep.get());
    return WaitForSingleObject(keep->done, 5000) == WAIT_OBJECT_0 ? keep->value : std::string();
}

// Whether the window's own painting shows text (a heading's worth of dark pixels) along its top.
bool TopShowsText(HWND hwnd) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    Canvas shot(rc.right, rc.bottom);
    return PrintWindowClient(hwnd, &shot) && shot.DarkPixels(RECT{0, 0, rc.right, 60}) > 150;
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
    // The page's menu: PAGE, back, forward, reload, separator, view source.
    EXPECT_TRUE(client->WaitFor("OnBeforeContextMenu", "flags 1 items 5"));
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
        [](HWND c, LPARAM lp) WINAPI -> BOOL {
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
    // OnBeforeClose comes while the window is being destroyed, on the UI thread; the handle goes right after.
    EXPECT_TRUE(WaitUntil([&]() { return tools->closed == 1 && !IsWindow(window); }));
    EXPECT_EQ(1, tools->closed);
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
    // Closing the browser closes its tools (OnBeforeClose comes while the tools window is being destroyed).
    cef_test::RunOnUI([&]() { client->Browser()->GetHost()->CloseBrowser(true); });
    EXPECT_TRUE(WaitUntil([&]() { return client->tools->closed == 1 && !IsWindow(window); }));
    EXPECT_EQ(1, client->tools->closed);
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
    void OnContextMenuDismissed(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) override {
        Log("OnContextMenuDismissed", cef_test::ThreadTag());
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
    // The custom menu ends with its dismissal, after the command.
    ASSERT_TRUE(client->WaitFor("OnContextMenuDismissed", "UI"));
    std::vector<std::string> names = client->Names();
    auto command = std::find(names.begin(), names.end(), "OnContextMenuCommand");
    auto dismissed = std::find(names.begin(), names.end(), "OnContextMenuDismissed");
    EXPECT_LT(command, dismissed);
    EXPECT_EQ(1, client->Count("OnContextMenuDismissed"));
}

namespace {

// Answers its custom menu as told: cancels it, keeps the callback for later, or picks Copy.
class CustomMenuClient : public PaintClient {
public:
    enum Answer { kCancel, kKeep, kCopy };
    bool RunContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams> params,
                        CefRefPtr<CefMenuModel> model, CefRefPtr<CefRunContextMenuCallback> callback) override {
        Log("RunContextMenu", "copy at " + std::to_string(model->GetIndexOf(MENU_ID_COPY)) + " selection [" +
                                  cef_test::Narrow(params->GetSelectionText()) + "]");
        if (answer == kCancel) callback->Cancel();
        if (answer == kCopy) callback->Continue(MENU_ID_COPY, EVENTFLAG_NONE);
        if (answer == kKeep) kept = callback;
        return true;
    }
    void OnContextMenuDismissed(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) override {
        Log("OnContextMenuDismissed", cef_test::ThreadTag());
    }
    std::atomic<int> answer{kCancel};
    CefRefPtr<CefRunContextMenuCallback> kept;
};

std::wstring ClipboardText() {
    std::wstring text;
    for (int attempt = 0; attempt < 20 && !OpenClipboard(nullptr); ++attempt) Sleep(20);
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        if (const wchar_t* p = static_cast<const wchar_t*>(GlobalLock(h))) text = p;
        GlobalUnlock(h);
    }
    CloseClipboard();
    return text;
}

void SetClipboardText(const std::wstring& text) {
    for (int attempt = 0; attempt < 20 && !OpenClipboard(nullptr); ++attempt) Sleep(20);
    EmptyClipboard();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    memcpy(GlobalLock(h), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(h);
    SetClipboardData(CF_UNICODETEXT, h);
    CloseClipboard();
}

// Rows of the client area that hold text, as bands of consecutive rows with dark pixels.
std::vector<std::pair<int, int>> TextBands(const Canvas& shot) {
    std::vector<std::pair<int, int>> bands;
    for (int y = 0; y < shot.height(); ++y) {
        bool dark = shot.DarkPixels(RECT{0, y, shot.width(), y + 1}) > 0;
        if (dark && (bands.empty() || bands.back().second != y)) bands.push_back({y, y + 1});
        else if (dark) bands.back().second = y + 1;
    }
    return bands;
}

const COLORREF kSelected = RGB(0x99, 0xC9, 0xFF);

}  // namespace

TEST_F(BrowserPaintTest, EditingCommandsSelectAndCopyWhatThePageShows) {
    std::string url = Page("select.html", "<body><p>First line</p><p>Second <b>bold</b> end</p>"
                                          "<p>Third &amp; last</p><script>var hidden = 1;</script></body>");
    CefRefPtr<CustomMenuClient> client = new CustomMenuClient;
    HostWindow host(client.get(), url);
    HWND hwnd = ShowBrowser(host, client.get());
    ASSERT_TRUE(hwnd);
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", url));
    CefRefPtr<CefFrame> frame = client->Browser()->GetMainFrame();
    RECT rc;
    GetClientRect(hwnd, &rc);
    Canvas shot(rc.right, rc.bottom);
    std::vector<std::pair<int, int>> bands;
    ASSERT_TRUE(WaitUntil([&]() { return PrintWindowClient(hwnd, &shot) && (bands = TextBands(shot)).size() == 3; }));
    int count = 0;
    FindColor(shot, kSelected, &count);
    EXPECT_EQ(0, count);

    // Copy without a selection leaves the clipboard alone; after SelectAll it takes the page's text.
    SetClipboardText(L"before");
    frame->Copy();
    cef_test::RunOnUI([]() {});
    EXPECT_EQ(L"before", ClipboardText());
    frame->SelectAll();
    frame->Copy();
    cef_test::RunOnUI([]() {});
    EXPECT_EQ(L"First line\nSecond bold end\nThird & last", ClipboardText());
    // The selection shows.
    ASSERT_TRUE(WaitUntil([&]() { return PrintWindowClient(hwnd, &shot) && (FindColor(shot, kSelected, &count), count > 300); }));

    // The page has no editable content: cutting, pasting, deleting and undoing change neither the page nor the
    // clipboard.
    SetClipboardText(L"kept");
    frame->Cut();
    frame->Delete();
    frame->Paste();
    frame->Undo();
    frame->Redo();
    cef_test::RunOnUI([]() {});
    EXPECT_EQ(L"kept", ClipboardText());
    frame->ExecuteJavaScript("report(document.body.textContent)", url, 1);
    EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived", "report|First lineSecond bold endThird & last"));

    // The context menu's Copy takes the selection.
    client->answer = CustomMenuClient::kCopy;
    PostMessageW(hwnd, WM_RBUTTONUP, 0, MAKELPARAM(5, rc.bottom - 5));
    ASSERT_TRUE(client->WaitFor("RunContextMenu", "selection [First line\nSecond bold end\nThird & last]"));
    EXPECT_TRUE(client->WaitFor("RunContextMenu", "copy at 0"));
    ASSERT_TRUE(client->WaitFor("OnContextMenuDismissed"));
    EXPECT_EQ(L"First line\nSecond bold end\nThird & last", ClipboardText());

    // Dragging from the first line to the second selects that run.
    int y1 = (bands[0].first + bands[0].second) / 2, y2 = (bands[1].first + bands[1].second) / 2;
    int x1 = rc.right, x2 = 0;
    for (int x = 0; x < rc.right; ++x)
        if (shot.DarkPixels(RECT{x, bands[0].first, x + 1, bands[0].second}) > 0) x1 = std::min(x1, x);
    for (int x = 0; x < rc.right; ++x)
        if (shot.DarkPixels(RECT{x, bands[1].first, x + 1, bands[1].second}) > 0) x2 = std::max(x2, x);
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x1 + 2, y1));
    PostMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM((x1 + x2) / 2, y2));
    PostMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x2 - 2, y2));
    PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(x2 - 2, y2));
    SetClipboardText(L"none");
    frame->Copy();
    cef_test::RunOnUI([]() {});
    EXPECT_EQ(L"First line\nSecond bold end", ClipboardText());

    // A click elsewhere ends the selection: Copy then changes nothing.
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x1 + 2, y1));
    PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(x1 + 2, y1));
    SetClipboardText(L"untouched");
    frame->Copy();
    cef_test::RunOnUI([]() {});
    EXPECT_EQ(L"untouched", ClipboardText());
}

TEST_F(BrowserPaintTest, ACustomMenuIsDismissedWhenCancelledOrItsCallbackGoes) {
    std::string url = Page("dismiss.html", "<body><p>menu</p></body>");
    CefRefPtr<CustomMenuClient> client = new CustomMenuClient;
    HostWindow host(client.get(), url);
    HWND hwnd = ShowBrowser(host, client.get());
    ASSERT_TRUE(hwnd);
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", url));
    client->answer = CustomMenuClient::kCancel;
    PostMessageW(hwnd, WM_RBUTTONUP, 0, MAKELPARAM(10, 10));
    ASSERT_TRUE(client->WaitFor("OnContextMenuDismissed", "UI"));
    // Kept: the menu stays open until the client lets the callback go unanswered.
    client->answer = CustomMenuClient::kKeep;
    PostMessageW(hwnd, WM_RBUTTONUP, 0, MAKELPARAM(10, 10));
    ASSERT_TRUE(WaitUntil([&]() { return client->Count("RunContextMenu") == 2; }));
    cef_test::RunOnUI([]() {});
    EXPECT_EQ(1, client->Count("OnContextMenuDismissed"));
    cef_test::RunOnUI([&]() { client->kept = nullptr; });
    EXPECT_TRUE(WaitUntil([&]() { return client->Count("OnContextMenuDismissed") == 2; }));
    EXPECT_TRUE(VisibleMenus().empty());
}

TEST_F(BrowserPaintTest, ZoomLevelScalesThePaintedPageByItsHost) {
    std::string url = Page("zoom.html", "<body bgcolor='#FFFFE0'><p><img src='/site/paint/red.png'></p></body>");
    CefRefPtr<PaintClient> client = new PaintClient;
    HostWindow host(client.get(), url);
    HWND hwnd = ShowBrowser(host, client.get());
    ASSERT_TRUE(hwnd);
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", url));
    CefRefPtr<CefBrowserHost> browserHost = client->Browser()->GetHost();
    RECT rc;
    GetClientRect(hwnd, &rc);
    Canvas shot(rc.right, rc.bottom);
    auto redSize = [&](int w, int h) {
        return WaitUntil([&]() {
            int count = 0;
            if (!PrintWindowClient(hwnd, &shot)) return false;
            RECT r = FindColor(shot, kRed, &count);
            return count > 0 && std::abs((r.right - r.left) - w) <= 2 && std::abs((r.bottom - r.top) - h) <= 2;
        });
    };
    ASSERT_TRUE(redSize(60, 40));
    double level = -1;
    cef_test::RunOnUI([&]() { level = browserHost->GetZoomLevel(); });
    EXPECT_EQ(0.0, level);
    // Each level is a factor of 1.2.
    cef_test::RunOnUI([&]() {
        browserHost->SetZoomLevel(1.0);
        level = browserHost->GetZoomLevel();
    });
    EXPECT_EQ(1.0, level);
    EXPECT_TRUE(redSize(72, 48));
    browserHost->SetZoomLevel(-2.0);  // from another thread: carried to the UI thread
    EXPECT_TRUE(redSize(42, 28));

    // Another host opens at its own level; the first host's pages keep theirs.
    std::string other = url;
    other.replace(other.find("127.0.0.1"), 9, "localhost");
    client->Browser()->GetMainFrame()->LoadURL(other);
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", other));
    EXPECT_TRUE(redSize(60, 40));
    cef_test::RunOnUI([&]() { level = browserHost->GetZoomLevel(); });
    EXPECT_EQ(0.0, level);
    client->Browser()->GetMainFrame()->LoadURL(url + "?again");
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", url + "?again"));
    EXPECT_TRUE(redSize(42, 28));
    cef_test::RunOnUI([&]() { level = browserHost->GetZoomLevel(); });
    EXPECT_EQ(-2.0, level);
    cef_test::RunOnUI([&]() { browserHost->SetZoomLevel(0); });
}

// A large page shows its top while it is still loading: here its last script keeps the renderer busy for
// six seconds, and the top is on screen well before the load ends.
TEST_F(BrowserPaintTest, TheTopOfALargePageShowsBeforeItsLoadEnds) {
    std::string html = "<html><body bgcolor='#FFFFE0'><h1>Top of a large page</h1>\n";
    for (int n = 1; html.size() < (1u << 20); ++n)
        html += "<div><p>Line " + std::to_string(n) + " of the page <a href='/x?" + std::to_string(n) +
                "'>a link</a> <b>bold words</b></p></div>\n";
    html += "<script>var until = Date.now() + 6000; while (Date.now() < until) {}</script></body></html>";
    std::string url = Page("slowend.html", html);
    CefRefPtr<PaintClient> client = new PaintClient;
    HostWindow host(client.get(), url);
    HWND hwnd = ShowBrowser(host, client.get());
    ASSERT_TRUE(hwnd);
    EXPECT_TRUE(WaitUntil([&]() { return TopShowsText(hwnd); }, 20000)) << "the top of the page";
    DWORD shown = GetTickCount();
    EXPECT_EQ(0, client->Count("OnLoadEnd")) << "the top showed only after the load ended";
    EXPECT_TRUE(client->WaitFor("OnLoadEnd", url, 60000));
    // The script alone takes six seconds after the top could show.
    EXPECT_GE(GetTickCount() - shown, 2000u) << "the top showed only as the load ended";
}

TEST_F(BrowserPaintTest, ViewSourceOpensTheFramesSourceInAWindow) {
    const std::string markup = "<body><p>source &amp; me</p></body>";
    std::string url = Page("viewsource.html", markup);
    CefRefPtr<PaintClient> client = new PaintClient;
    HostWindow host(client.get(), url);
    HWND hwnd = ShowBrowser(host, client.get());
    ASSERT_TRUE(hwnd);
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", url));
    client->Browser()->GetMainFrame()->ViewSource();
    std::wstring title = L"view-source:" + CefString(url).ToWString();
    HWND source = nullptr;
    ASSERT_TRUE(WaitUntil([&]() { return (source = FindWindowW(nullptr, title.c_str())) != nullptr; }));
    // The window is a browser of its own whose page shows the markup as text, character for character.
    CefRefPtr<CefBrowser> shown;
    cef_test::RunOnUI([&]() {
        shown = reinterpret_cast<cef_engine::BrowserHostImpl*>(GetWindowLongPtrW(source, GWLP_USERDATA));
    });
    ASSERT_TRUE(shown.get());
    std::string text;
    EXPECT_TRUE(WaitUntil([&]() { return (text = MainFrameText(shown)) == markup; })) << text;
    PostMessageW(source, WM_CLOSE, 0, 0);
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
    // The window is made and shown, and its renderer started, on a small page first: that work is the same for
    // every page, and the first window of a process takes the UI thread for 50-100 ms on a loaded machine.
    std::string first = Page("bigfirst.html", "<body><p>first</p></body>");
    CefRefPtr<PaintClient> client = new PaintClient;
    HostWindow host(client.get(), first);
    HWND hwnd = ShowBrowser(host, client.get());
    ASSERT_TRUE(hwnd);
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", first));
    DWORD start = GetTickCount();
    UiThreadProbe probe;
    client->Browser()->GetMainFrame()->LoadURL(url);
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", url, 240000));
    DWORD took = GetTickCount() - start;
    EXPECT_LT(took, 90000u) << "6 MiB loaded in " << took << " ms";
    EXPECT_TRUE(client->WaitFor("OnTitleChange", "done " + std::to_string(buttons), 5000));
    // Every window of the client shares the UI thread: the page never held it for long, whatever its size. The
    // bound is on the thread's own running time during a round trip, which a loaded machine barely moves (30-40
    // ms there, where round trips took up to 850 ms), and which laying out or sending a large page in one go
    // mostly exceeds (up to 420 ms on such a machine).
    probe.Stop();
    EXPECT_GT(probe.totalBusy(), 0u) << "no running time read for the UI thread";
    EXPECT_LT(probe.worstBusy(), 100u) << "the UI thread ran " << probe.worstBusy() << " ms before an empty task "
                                       << "(the longest round trip took " << probe.worst() << " ms)";

    EXPECT_TRUE(WaitUntil([&]() { return TopShowsText(hwnd); })) << "the top of the page";
    RECT rc;
    GetClientRect(hwnd, &rc);
    Canvas shot(rc.right, rc.bottom);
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
