// The engine's developer-tools window and the life-span callbacks its client gets.
#include <gtest/gtest.h>

#include "paint/devtools_browser.h"

using cef_engine::DevToolsBrowser;

namespace {

// Records each life-span callback name in calls, in order, so the test can compare the exact
// sequence; doCloseResult is what DoClose returns, so a test can choose whether a non-forced close
// keeps the window.
struct ToolsClient : CefClient, CefLifeSpanHandler, CefKeyboardHandler {
    std::vector<std::string> calls;
    bool doCloseResult = false;
    std::vector<int> preKeys;
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
    void OnAfterCreated(CefRefPtr<CefBrowser> b) override {
        calls.push_back("after_created");
        // The native window must already exist when OnAfterCreated runs.
        EXPECT_TRUE(b->GetHost()->GetWindowHandle());
    }
    bool DoClose(CefRefPtr<CefBrowser>) override {
        calls.push_back("do_close");
        return doCloseResult;
    }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override { calls.push_back("before_close"); }
    bool OnPreKeyEvent(CefRefPtr<CefBrowser> b, const CefKeyEvent& e, CefEventHandle os, bool*) override {
        EXPECT_TRUE(b->GetMainFrame().get());
        // Only key-up events that carry a native message are kept, so the posted key-down for the
        // same key is not counted; returning false leaves the event unconsumed.
        if (os && os->message == WM_KEYUP) preKeys.push_back(e.windows_key_code);
        return false;
    }
    IMPLEMENT_REFCOUNTING(ToolsClient);
};

// PostMessageW only queues messages, so this drains and dispatches the thread's queue before the
// test checks their effects.
void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

}  // namespace

TEST(DevToolsTest, ShowsThePageAndFollowsTheCloseProtocol) {
    CefRefPtr<ToolsClient> client = new ToolsClient;
    int closed = 0;
    CefWindowInfo info;
    info.SetAsPopup(nullptr, L"");
    CefRefPtr<DevToolsBrowser> tools = DevToolsBrowser::Create(
        77, info, client.get(), L"http://inspected.test/page.html", L"Inspected page", [&] { ++closed; });
    ASSERT_TRUE(tools.get());
    HWND hwnd = tools->GetWindowHandle();
    ASSERT_TRUE(IsWindow(hwnd));
    // Create must have fired OnAfterCreated exactly once, and no other callback, by the time it
    // returns.
    EXPECT_EQ(std::vector<std::string>{"after_created"}, client->calls);
    wchar_t cls[64] = {}, caption[256] = {};
    GetClassNameW(hwnd, cls, 64);
    GetWindowTextW(hwnd, caption, 256);
    EXPECT_STREQ(L"KelDevToolsWindow", cls);
    // The caption only has to contain the inspected address, not equal it.
    EXPECT_NE(nullptr, wcsstr(caption, L"http://inspected.test/page.html"));
    EXPECT_EQ(77, tools->GetIdentifier());

    // The window's texts: address and title as labels, console messages in a list.
    tools->SetTitle(L"New title");
    tools->AddConsoleMessage(L"log", L"hello", L"http://inspected.test/a.js", 3);
    tools->AddConsoleMessage(L"error", L"Uncaught boom", L"", 0);
    EXPECT_EQ(2, tools->ConsoleCount());
    std::vector<std::wstring> texts;
    // Children are read in enumeration order: a list box contributes each of its items, any other
    // child its window text, so the result is the address, then the title, then the console lines.
    EnumChildWindows(
        hwnd,
        [](HWND c, LPARAM lp) WINAPI -> BOOL {
            auto* out = reinterpret_cast<std::vector<std::wstring>*>(lp);
            wchar_t buf[512] = {};
            wchar_t cn[32] = {};
            GetClassNameW(c, cn, 32);
            if (_wcsicmp(cn, L"ListBox") == 0) {
                int n = (int)SendMessageW(c, LB_GETCOUNT, 0, 0);
                for (int i = 0; i < n; ++i) {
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
    std::vector<std::wstring> expected = {L"Address: http://inspected.test/page.html", L"Title: New title",
                                          L"[log] hello  (http://inspected.test/a.js:3)",
                                          L"[error] Uncaught boom"};
    EXPECT_EQ(expected, texts);

    // Keys in the tools window reach the client's keyboard handler with the native message.
    PostMessageW(hwnd, WM_KEYDOWN, VK_F11, 0x00570001);
    PostMessageW(hwnd, WM_KEYUP, VK_F11, (LPARAM)0xC0570001);
    Pump();
    EXPECT_EQ(std::vector<int>{VK_F11}, client->preKeys);

    // A client that handles DoClose keeps the window; a forced close ends it.
    client->doCloseResult = true;
    // With DoClose returning true, a non-forced close leaves the window open.
    tools->CloseBrowser(false);
    EXPECT_TRUE(IsWindow(hwnd));
    // A forced close ends the window without another do_close entry, fires before_close once and
    // runs the on-close callback once.
    tools->CloseBrowser(true);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_TRUE(tools->IsClosed());
    EXPECT_EQ(1, closed);
    std::vector<std::string> order = {"after_created", "do_close", "before_close"};
    EXPECT_EQ(order, client->calls);

    // WM_CLOSE from the user, DoClose false: closed at once.
    CefRefPtr<ToolsClient> second = new ToolsClient;
    // A default window info and a null on-close callback are accepted; the fresh client starts
    // with an empty call log.
    tools = DevToolsBrowser::Create(78, CefWindowInfo(), second.get(), L"about:blank", L"", nullptr);
    ASSERT_TRUE(tools.get());
    hwnd = tools->GetWindowHandle();
    // SendMessageW handles WM_CLOSE synchronously, and since DoClose returns false the window is
    // already gone when it returns.
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(order, second->calls);
    tools->CloseBrowser(true);  // closing again is harmless
}
