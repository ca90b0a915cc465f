// The browser object: waits, window parenting, popups, the close protocol and the close waiter, and the
// guards of state shared between the engine's threads and the host's.
#include <gtest/gtest.h>
#include <process.h>

#include <atomic>
#include <thread>

#include "core_rig.h"

namespace {

// The engine's side of a creation, run late on another thread.
std::thread CreateLater(CoreRig& rig, DWORD delayMs, HWND sendTo = nullptr) {
    // The thread holds the rig by reference, so the caller must join it before the rig goes out of
    // scope.
    return std::thread([&rig, delayMs, sendTo] {
        Sleep(delayMs);
        // Creating a child window of a host window sends that window messages; the waiting thread must
        // answer.
        DWORD_PTR answer = 0;
        // SendMessageTimeoutW blocks until the thread that owns the window handles the message,
        // which is the test thread waiting inside the browser object; if that wait did not answer
        // messages, this call would stall for its 5 s limit before creation is reported.
        if (sendTo) SendMessageTimeoutW(sendTo, WM_USER, 0, 0, SMTO_NORMAL, 5000, &answer);
        // Reporting creation is what ends the browser object's wait.
        rig.client->OnAfterCreated(rig.browser.get());
    });
}

// An unowned top-level STATIC window owned by the calling thread; each caller destroys it.
HWND TopWindow(const wchar_t* title) {
    return CreateWindowExW(0, L"STATIC", title, WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                           nullptr);
}

// Runs CloseWaiterThreadProc on its own thread with the browser as argument. The handle is
// signalled when that procedure returns; _beginthreadex gives 0 on failure, which the callers
// check as nullptr, and each caller closes the handle.
HANDLE StartCloseWaiter(ICefWebBrowser* browser) {
    return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, CloseWaiterThreadProc, browser, 0, nullptr));
}

}  // namespace

// Creation arrives 150 ms late, so LoadURL must block until then; the 100 ms floor leaves room for
// GetTickCount's coarse steps. The URL is loaded exactly once, after creation.
TEST(BrowserWaits, LoadUrlBeforeCreationLoadsOnceCreated) {
    CoreRig rig(L"http://site.test/", false);
    std::thread engine = CreateLater(rig, 150);
    DWORD start = GetTickCount();
    rig.object->LoadURL(L"http://site.test/next");
    DWORD waited = GetTickCount() - start;
    engine.join();
    EXPECT_GE(waited, 100u);
    EXPECT_EQ(rig.browser->mainFrame->loadedUrls, std::vector<std::wstring>{L"http://site.test/next"});
    EXPECT_EQ(rig.host.Texts().front(), "OnBrowserCreated 0");
}

// The wait limit is raised to 3 s, below the sender's 5 s timeout: if the waiting thread did not
// answer the sent message, the wait would run to 3 s, so staying under 2 s shows it does. The
// limit is a static shared by all tests, hence saved and restored.
TEST(BrowserWaits, WaitingThreadAnswersMessagesSentDuringCreation) {
    CoreRig rig(L"http://site.test/", false);
    HWND window = TopWindow(L"kelcore wait-answers test");
    DWORD saved = CCefWebBrowser::s_createWaitMs;
    CCefWebBrowser::s_createWaitMs = 3000;
    std::thread engine = CreateLater(rig, 50, window);
    DWORD start = GetTickCount();
    rig.object->Reload();
    DWORD waited = GetTickCount() - start;
    engine.join();
    CCefWebBrowser::s_createWaitMs = saved;
    EXPECT_LT(waited, 2000u);
    // Reload on the browser object reaches the engine as a reload that ignores the cache.
    EXPECT_EQ(rig.browser->reloadsIgnoringCache, 1);
    DestroyWindow(window);
}

// Three waits that must end quickly: creation refused, a wait on the engine's UI thread that would
// block the thread meant to report creation, and a creation that never comes. For the last, the
// 2000 ms bound sits well above the 300 ms wait limit set below.
TEST(BrowserWaits, NoWaitThatCannotEnd) {
    struct Row {
        const char* name;
        bool createResult;
        bool onUiThread;
        DWORD maxMs;
    } rows[] = {
        {"creation refused", false, false, 100},
        {"on the engine's UI thread", true, true, 100},
        {"creation never comes", true, false, 2000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CoreRig rig(L"http://site.test/", false);
        // The engine's state is global, so each row sets both the create result and which thread
        // counts as the UI thread.
        fake_engine::Get().createResult = row.createResult;
        fake_engine::Get().uiThread = row.onUiThread ? GetCurrentThreadId() : 0;
        RECT rect = {0, 0, 10, 10};
        rig.object->Create(nullptr, rect, L"http://site.test/", &rig.host, 0, nullptr, 0, 0);
        DWORD saved = CCefWebBrowser::s_createWaitMs;
        CCefWebBrowser::s_createWaitMs = 300;
        DWORD start = GetTickCount();
        rig.object->LoadURL(L"http://site.test/x");
        rig.object->Reload();
        DWORD waited = GetTickCount() - start;
        CCefWebBrowser::s_createWaitMs = saved;
        EXPECT_LT(waited, row.maxMs);
        // In no case is the URL kept and loaded later.
        EXPECT_TRUE(rig.browser->mainFrame->loadedUrls.empty());
    }
}

// On the UI thread, inside the creation report, the host's onCreated handler calls LoadURL; the
// load must happen at once, since waiting for creation here would wait on the very call in
// progress.
TEST(BrowserWaits, OnTheUiThreadInsideCreationTheBrowserIsUsable) {
    CoreRig rig(L"http://site.test/", false);
    fake_engine::Get().uiThread = GetCurrentThreadId();
    rig.host.onCreated = [](ICefWebBrowser* browser) { browser->LoadURL(L"http://site.test/from-created"); };
    rig.client->OnAfterCreated(rig.browser.get());
    EXPECT_EQ(rig.browser->mainFrame->loadedUrls,
              std::vector<std::wstring>{L"http://site.test/from-created"});
}

// Before creation each operation returns at once: CanGoBack is false and GetHWND null.
TEST(BrowserObject, OperationsBeforeCreationDoNothing) {
    CoreRig rig(L"http://site.test/", false);
    EXPECT_FALSE(rig.object->CanGoBack());
    rig.object->GoBack();
    rig.object->GoForward();
    rig.object->StopLoad();
    rig.object->ExecuteJavaScript(L"x()", nullptr);
    EXPECT_EQ(rig.object->GetHWND(), nullptr);
    rig.client->OnAfterCreated(rig.browser.get());
    // Nothing done before creation is replayed when creation arrives.
    EXPECT_EQ(rig.browser->backs + rig.browser->forwards + rig.browser->stops, 0);
    EXPECT_TRUE(rig.browser->mainFrame->scripts.empty());  // not queued for later
    // After creation CanGoBack reports the engine's own value.
    rig.browser->canGoBack = true;
    EXPECT_TRUE(rig.object->CanGoBack());
}

TEST(BrowserObject, ScriptsRunInTheNamedOrMainFrame) {
    CoreRig rig;
    CefRefPtr<FakeFrame> side = new FakeFrame(L"http://site.test/side", false, L"side");
    rig.browser->frames[L"side"] = side;
    rig.object->ExecuteJavaScript(L"a()", nullptr);
    rig.object->ExecuteJavaScript(L"b()", L"side");
    rig.object->ExecuteJavaScript(L"c()", L"missing");
    ASSERT_EQ(rig.browser->mainFrame->scripts.size(), 1u);
    EXPECT_EQ(rig.browser->mainFrame->scripts[0].code, L"a()");
    EXPECT_EQ(rig.browser->mainFrame->scripts[0].url, L"http://site.test/page");
    ASSERT_EQ(side->scripts.size(), 1u);
    EXPECT_EQ(side->scripts[0].url, L"http://site.test/side");
    EXPECT_EQ(side->scripts[0].line, 0);

    kel_test::ScratchDir dir;
    // The file holds a UTF-8 multi-byte sequence and CRLF line ends; the expected text shows it
    // read as UTF-8 into one wide character with CRLF turned into LF.
    ASSERT_TRUE(kel_test::WriteFileBytes(dir.file(L"s.js"), "var t = '\xE4\xB8\xAD';\r\nrun(t);\r\n"));
    rig.object->ExecuteJavaScriptFile(dir.file(L"s.js").c_str());
    // A missing file adds no script, so the main frame still has two.
    rig.object->ExecuteJavaScriptFile(dir.file(L"missing.js").c_str());
    ASSERT_EQ(rig.browser->mainFrame->scripts.size(), 2u);
    EXPECT_EQ(rig.browser->mainFrame->scripts[1].code, L"var t = '\u4e2d';\nrun(t);\n");
}

// The view is created under a parking window and reported by the engine's host as the browser's
// window. Attached before creation, it stays parked until the creation report; attached after, it
// moves at once; either way it ends under the target.
TEST(BrowserObject, AttachReparentsBeforeOrAfterCreation) {
    HWND parking = TopWindow(L"kelcore attach parking");
    HWND target = TopWindow(L"kelcore attach target");
    for (bool beforeCreation : {true, false}) {
        SCOPED_TRACE(beforeCreation ? "before" : "after");
        CoreRig rig(L"http://site.test/", false);
        HWND view =
            CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 5, 5, parking, nullptr, nullptr, nullptr);
        // The engine host hands out this window as the browser's window, which is what Attach
        // reparents and GetHWND returns.
        rig.browser->host->window = view;
        RECT rect = {0, 0, 5, 5};
        if (beforeCreation) {
            rig.object->Attach(target, rect, &rig.host, 0, L"UA", 0, 0);
            EXPECT_EQ(GetParent(view), parking);
            rig.client->OnAfterCreated(rig.browser.get());
        } else {
            rig.client->OnAfterCreated(rig.browser.get());
            EXPECT_EQ(GetParent(view), parking);
            rig.object->Attach(target, rect, &rig.host, 0, L"UA", 0, 0);
        }
        EXPECT_EQ(GetParent(view), target);
        EXPECT_EQ(rig.object->GetHWND(), view);
    }
    // Destroying each parent also destroys the child windows still under it, the views included.
    DestroyWindow(target);
    DestroyWindow(parking);
}

// A non-zero host answer is returned as is and leaves the client untouched; 0 means allowed.
TEST(BrowserObject, PopupHandOver) {
    CoreRig rig;
    CefRefPtr<CefClient> sentinel = new CWebClient();
    CefRefPtr<CefClient> client = sentinel;
    rig.host.popupAnswer = 3;
    EXPECT_EQ(rig.object->OnBeforePopup(L"http://p/", L"", client, -1, -1, -1, -1), 3);
    EXPECT_EQ(client.get(), sentinel.get());
    // The host received a new browser object even though it refused the popup; that object stays
    // with the host, so the test frees it.
    delete rig.host.lastNewBrowser;

    // Allowed: the host attaches the new object inside the call; the popup's creation reaches it.
    LoggingHost popupHost;
    // The host attaches the new object inside OnBeforePopup, so the popup's creation is reported
    // to popupHost, and the client is replaced by the new object's client.
    rig.host.onPopup = [&](ICefWebBrowser* newBrowser) {
        RECT rect = {0, 0, 0, 0};
        newBrowser->Attach(nullptr, rect, &popupHost, 0, L"UA", 1, 0);
        return 0;
    };
    EXPECT_EQ(rig.object->OnBeforePopup(L"http://p/", L"", client, -1, -1, -1, -1), 0);
    auto* newBrowser = dynamic_cast<CCefWebBrowser*>(rig.host.lastNewBrowser);
    ASSERT_NE(newBrowser, nullptr);
    EXPECT_EQ(client.get(), static_cast<CefClient*>(newBrowser->GetClient().get()));
    CefRefPtr<FakeBrowser> popup = new FakeBrowser(L"http://p/");
    newBrowser->GetClient()->OnAfterCreated(popup.get());
    EXPECT_EQ(popupHost.Texts(), std::vector<std::string>{"OnBrowserCreated 0"});
    // The close report releases the popup browser before the object is deleted.
    newBrowser->GetClient()->OnBeforeClose(popup.get());
    delete newBrowser;

    // Without a host: 0 with the new object's client.
    CCefWebBrowser* lone = new CCefWebBrowser();
    client = sentinel;
    EXPECT_EQ(lone->OnBeforePopup(L"http://p/", L"", client, -1, -1, -1, -1), 0);
    EXPECT_NE(client.get(), sentinel.get());
    EXPECT_TRUE(lone->IsDropForbidden(L"http://p/"));
    EXPECT_FALSE(lone->DoClose());
    EXPECT_FALSE(lone->OnBeforeBrowse(nullptr, CefString(), L"http://p/", false));
    delete lone;
}

// The waiter starts before the close. Close asks the engine's host to close with false, the host's
// DoClose answer is passed on, and neither the closed state nor the waiter move until
// OnBeforeClose.
TEST(CloseProtocol, CloseDoCloseBeforeCloseAndTheWaiter) {
    CoreRig rig;
    rig.host.doCloseAnswer = false;
    HANDLE waiter = StartCloseWaiter(rig.object);
    ASSERT_NE(waiter, nullptr);
    rig.object->Close();
    EXPECT_EQ(rig.browser->host->closeCalls, std::vector<bool>{false});
    EXPECT_FALSE(rig.client->DoClose(rig.browser.get()));
    EXPECT_EQ(rig.object->IsClosed(), 0);
    EXPECT_EQ(WaitForSingleObject(waiter, 100), static_cast<DWORD>(WAIT_TIMEOUT));
    // A reference to the client is kept because the waiter deletes the browser object after
    // OnBeforeClose.
    CefRefPtr<CWebClient> client = rig.client;
    rig.client->OnBeforeClose(rig.browser.get());
    EXPECT_EQ(WaitForSingleObject(waiter, 5000), WAIT_OBJECT_0);  // the waiter deleted the object
    CloseHandle(waiter);
    auto texts = rig.host.Texts();
    EXPECT_EQ(texts, (std::vector<std::string>{"DoClose", "OnBeforeClose"}));
    // OnBeforeClose drops the client's browser reference.
    EXPECT_EQ(client->GetBrowser().get(), nullptr);
    // Events after the close reach nobody.
    client->OnTitleChange(rig.browser.get(), L"late");
    EXPECT_EQ(rig.host.Texts().size(), 2u);
    // The rig's object was deleted by the waiter, so a fresh one is put in place for the rig's
    // clean-up.
    rig.object = new CCefWebBrowser();  // for the rig's own clean-up
    rig.client = rig.object->GetClient();
}

// A close asked while the engine is still making the browser is kept, and made once the host has been told of
// the browser: the host's view then gets its DoClose and its window's close as for any close.
TEST(CloseProtocol, CloseAskedBeforeTheBrowserExistsIsMadeOnceItIsCreated) {
    CoreRig rig(L"http://site.test/", false);
    std::vector<bool>& calls = rig.browser->host->closeCalls;
    rig.object->Close();
    EXPECT_TRUE(calls.empty());
    // 99 shows the handler never ran; the handler records how many close calls existed when the
    // host heard of the browser, which must be none.
    size_t callsWhenHostHeard = 99;
    rig.host.onCreated = [&](ICefWebBrowser*) { callsWhenHostHeard = calls.size(); };
    rig.client->OnAfterCreated(rig.browser.get());
    EXPECT_EQ(callsWhenHostHeard, 0u);
    EXPECT_EQ(calls, std::vector<bool>{false});
    // Made once: neither a second report of creation nor a later close repeats the kept one.
    CefRefPtr<FakeBrowser> other = new FakeBrowser(L"http://other.test/");
    rig.client->OnAfterCreated(other.get());
    EXPECT_TRUE(other->host->closeCalls.empty());
    rig.object->Close();
    EXPECT_EQ(calls, (std::vector<bool>{false, false}));

    // A close asked on another thread while the engine reports the creation is made exactly once too.
    for (int round = 0; round < 200; ++round) {
        CoreRig race(L"http://site.test/", false);
        std::thread engine([&] { race.client->OnAfterCreated(race.browser.get()); });
        race.object->Close();
        engine.join();
        ASSERT_EQ(race.browser->host->closeCalls, std::vector<bool>{false}) << round;
    }
}

// Neither a refused creation nor a never-created object can get a close report, yet the waiter
// must still return within 5 s; a null browser must also end the waiter.
TEST(CloseProtocol, WaiterFreesObjectsThatCanNeverClose) {
    fake_engine::Reset();
    fake_engine::Get().createResult = false;
    LoggingHost host;
    CCefWebBrowser* refused = new CCefWebBrowser();
    RECT rect = {0, 0, 1, 1};
    EXPECT_FALSE(refused->Create(nullptr, rect, L"http://x/", &host, 0, nullptr, 0, 0));
    CCefWebBrowser* neverAsked = new CCefWebBrowser();
    HANDLE a = StartCloseWaiter(refused), b = StartCloseWaiter(neverAsked);
    EXPECT_EQ(WaitForSingleObject(a, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, 5000), WAIT_OBJECT_0);
    CloseHandle(a);
    CloseHandle(b);
    HANDLE none = StartCloseWaiter(nullptr);
    EXPECT_EQ(WaitForSingleObject(none, 5000), WAIT_OBJECT_0);
    CloseHandle(none);
}

TEST(CloseProtocol, BeforeCloseWaitsForCallsOfOtherThreads) {
    CoreRig rig;
    // The host's resource callback (IO thread) is still running when the close comes on the UI thread.
    struct BlockingHost : LoggingHost {
        HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        void OnResourceLoadComplete(ICefWebBrowser* b, int r, const char* u, const char* h) override {
            SetEvent(entered);
            WaitForSingleObject(release, 10000);
            LoggingHost::OnResourceLoadComplete(b, r, u, h);
        }
    } host;
    RECT rect = {0, 0, 0, 0};
    rig.object->Attach(nullptr, rect, &host, 0, nullptr, 0, 0);
    CefRefPtr<FakeRequest> request = new FakeRequest(L"http://site.test/r");
    std::thread io([&] {
        rig.client->OnResourceLoadComplete(rig.browser.get(), nullptr, request.get(), nullptr, UR_SUCCESS, 0);
    });
    // OnBeforeClose must not start before the IO callback is inside the host.
    ASSERT_EQ(WaitForSingleObject(host.entered, 5000), WAIT_OBJECT_0);
    std::atomic<bool> closed{false};
    std::thread ui([&] {
        rig.client->OnBeforeClose(rig.browser.get());
        closed = true;
    });
    // After 100 ms the close must still be held back by the running callback, and the object must
    // not yet report itself closed.
    Sleep(100);
    EXPECT_FALSE(closed.load());
    EXPECT_EQ(rig.object->IsClosed(), 0);
    SetEvent(host.release);
    io.join();
    ui.join();
    EXPECT_EQ(rig.object->IsClosed(), 1);
    auto texts = host.Texts();
    // The resource callback is logged first and OnBeforeClose second.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "OnBeforeClose");
    CloseHandle(host.entered);
    CloseHandle(host.release);
}

// The IO thread rewrites the user-agent header 3000 times while this thread keeps attaching with
// two agents of different lengths. Each result must be one whole combination; " X" is the value
// before the first Attach, with an empty agent.
TEST(SharedState, EngineAndHostThreadsDoNotCollide) {
    CoreRig rig;
    std::atomic<bool> stop{false};
    std::atomic<bool> torn{false};
    CefRefPtr<FakeRequest> request = new FakeRequest(L"http://site.test/r");
    std::thread io([&] {
        for (int i = 0; i < 3000; ++i) {
            // The header is reset to "X" each round so that one rewrite decides the value.
            request->headers.clear();
            request->headers.emplace(L"User-Agent", L"X");
            rig.client->OnBeforeResourceLoad(rig.browser.get(), nullptr, request.get(), nullptr);
            rig.client->OnResourceLoadComplete(rig.browser.get(), rig.browser->mainFrame.get(), request.get(),
                                               nullptr, UR_SUCCESS, 0);
            std::wstring value = request->headers.begin()->second.ToWString();
            if (value != L" X" && value != L"agent-a X" && value != L"agent-b-longer-text X") {
                torn = true;
                break;
            }
        }
        stop = true;
    });
    RECT rect = {0, 0, 0, 0};
    int n = 0;
    // Attach and ForgetLoadedUrl run as fast as possible until the IO thread ends; n > 0 shows at
    // least one Attach overlapped it.
    while (!stop.load()) {
        rig.object->Attach(nullptr, rect, &rig.host, 0, (n & 1) ? L"agent-a" : L"agent-b-longer-text", 0, 0);
        rig.client->ForgetLoadedUrl(rig.browser.get());
        ++n;
    }
    io.join();
    EXPECT_FALSE(torn.load());
    EXPECT_GT(n, 0);
}
