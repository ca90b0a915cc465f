/*
 * Exercises common CEF threading and cookie idioms against a running engine. Bound member tasks
 * hop from the FILE thread to the UI thread, and tasks are posted to a script context's runner in
 * the renderer. A cookie is written through structure-backed strings and checked at the test HTTP
 * server, and CEF_REQUIRE_UI_THREAD ends a child process when called off the UI thread. The
 * renderer half is a hook registered at static initialization: the browser-side test sends it
 * "context_tasks" and reads its answers from TestClient's event log. Worker threads report back
 * through Win32 manual-reset events, which the test waits on for at most 20 seconds.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "include/base/cef_bind.h"
#include "include/cef_cookie.h"
#include "include/cef_v8.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"
#include "test_env.h"
#include "test_host.h"

namespace {

// Calls SetEarlyMain with cef_test::RunSubProcess during static initialization, before any test
// body runs; the bool only holds the call's result.
static const bool kEarly = kel_test::SetEarlyMain(cef_test::RunSubProcess);

// Renderer side: "context_tasks" posts tasks to the main frame's script context's runner (at once and delayed
// from the renderer thread, and from a thread of its own); each answers "context_task|<how>|<where it ran>".
const bool kHook =
    cef_test::SetRendererHook([](CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> m) {
        // Returning false reports the message as not handled by this hook.
        if (cef_test::Narrow(m->GetName()) != "context_tasks") return false;
        CefRefPtr<CefV8Context> context = browser->GetMainFrame()->GetV8Context();
        // With no main-frame script context yet, the hook declines the message, so the browser
        // side never receives "context_tasks_posted".
        CefRefPtr<CefTaskRunner> runner = context ? context->GetTaskRunner() : nullptr;
        if (!runner) return false;
        // home is the thread running the hook, so each task can tell whether it later ran on that
        // same thread.
        DWORD home = GetCurrentThreadId();
        // Makes a fresh task for each label. The copied CefRefPtrs keep browser and runner
        // referenced until the task is destroyed, which also covers the delayed task.
        auto task = [browser, runner, home](const std::string& how) {
            return new cef_test::FunctionTask([browser, runner, home, how]() {
                // Builds the "<where it ran>" text, e.g. "renderer thread, on TID_RENDERER,
                // runner's own" when all three checks hold, which is exactly the text the browser
                // test waits for.
                std::string where = GetCurrentThreadId() == home ? "renderer thread" : "other thread";
                if (CefCurrentlyOn(TID_RENDERER)) where += ", on TID_RENDERER";
                if (runner->BelongsToCurrentThread()) where += ", runner's own";
                CefRefPtr<CefProcessMessage> answer = CefProcessMessage::Create("context_task");
                answer->GetArgumentList()->SetString(0, how);
                answer->GetArgumentList()->SetString(1, where);
                browser->SendProcessMessage(PID_BROWSER, answer);
            });
        };
        // The && short-circuits: if the immediate post is refused, the 50 ms delayed task is never
        // posted.
        bool posted = runner->PostTask(task("at once")) && runner->PostDelayedTask(task("delayed"), 50);
        // posted is captured by reference and written on the other thread; the join below
        // completes before posted is read again.
        std::thread other([&]() { posted = runner->PostTask(task("from another thread")) && posted; });
        other.join();
        CefRefPtr<CefProcessMessage> answer = CefProcessMessage::Create("context_tasks_posted");
        // One bool carries every check: all three posts were accepted, and the runner is the
        // renderer thread's and not the UI or FILE thread's. Any failed check sends
        // "context_tasks_posted|false".
        answer->GetArgumentList()->SetBool(0, posted && !runner->BelongsToThread(TID_UI) &&
                                                  runner->BelongsToThread(TID_RENDERER) &&
                                                  runner->IsSame(CefTaskRunner::GetForThread(TID_RENDERER)) &&
                                                  !runner->IsSame(CefTaskRunner::GetForThread(TID_FILE)));
        browser->SendProcessMessage(PID_BROWSER, answer);
        return true;
    });

// A handler-style object whose methods hop between threads with base::Bind, as CEF programs post them.
class ThreadHopper : public CefBaseRefCounted {
public:
    // Manual-reset and initially unsignalled, so it stays set after one hop chain and must be
    // reset with ResetEvent before the next chain.
    ThreadHopper() : done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~ThreadHopper() { CloseHandle(done); }

    // First hop; CEF_REQUIRE_FILE_THREAD stops the process anywhere else. It appends "+ui" (e.g.
    // "file" becomes "file+ui") and binds this for the UI hop. The bound tasks' references are
    // what the final HasOneRef loop waits to see released.
    void OnFile(const std::string& tag) {
        CEF_REQUIRE_FILE_THREAD();
        fileThread = GetCurrentThreadId();
        fileNotUiOrIo = !CefCurrentlyOn(TID_UI) && !CefCurrentlyOn(TID_IO);
        CefPostTask(TID_UI, base::Bind(&ThreadHopper::OnUI, this, tag + "+ui"));
    }
    // Last hop: result is written before SetEvent, so the test thread reads it only after the
    // event is signalled.
    void OnUI(std::string tag) {
        CEF_REQUIRE_UI_THREAD();
        uiThread = GetCurrentThreadId();
        result = tag;
        SetEvent(done);
    }

    HANDLE done;
    // Atomic because these are written on the FILE and UI threads and read on the test thread; 0
    // means the hop never ran.
    std::atomic<DWORD> fileThread{0};
    std::atomic<DWORD> uiThread{0};
    std::atomic<bool> fileNotUiOrIo{false};
    std::string result;
    IMPLEMENT_REFCOUNTING(ThreadHopper);
};

TEST(CefIdiomsEngine, BoundTasksRunOnTheFileThreadAndBackOnTheUiThread) {
    cef_test::StartEngine();
    CefRefPtr<ThreadHopper> hopper = new ThreadHopper;
    // The task is bound with the raw pointer from hopper.get(); the test still holds its own
    // reference through hopper.
    ASSERT_TRUE(CefPostTask(TID_FILE, base::Bind(&ThreadHopper::OnFile, hopper.get(), std::string("file"))));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hopper->done, 20000));
    EXPECT_EQ("file+ui", hopper->result);
    EXPECT_TRUE(hopper->fileNotUiOrIo);
    EXPECT_NE(0u, hopper->fileThread.load());
    EXPECT_NE(GetCurrentThreadId(), hopper->fileThread.load());
    // The two hops ran on distinct threads, and the FILE hop did not run on the test thread.
    EXPECT_NE(hopper->uiThread.load(), hopper->fileThread.load());

    // Delayed, and through the thread's runner.
    ResetEvent(hopper->done);
    CefRefPtr<CefTaskRunner> runner = CefTaskRunner::GetForThread(TID_FILE);
    ASSERT_TRUE(runner.get());
    EXPECT_TRUE(runner->BelongsToThread(TID_FILE));
    EXPECT_FALSE(runner->BelongsToCurrentThread());
    // GetTickCount counts milliseconds; the delay is 100 ms, and the check below allows 90 ms to
    // absorb tick granularity.
    DWORD start = GetTickCount();
    ASSERT_TRUE(runner->PostDelayedTask(
        CefCreateClosureTask(base::Bind(&ThreadHopper::OnFile, hopper.get(), std::string("later"))), 100));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hopper->done, 20000));
    EXPECT_GE(GetTickCount() - start, 90u);
    EXPECT_EQ("later+ui", hopper->result);
    // The tasks have run and let go of their references.
    for (int i = 0; i < 200 && !hopper->HasOneRef(); ++i) Sleep(10);
    EXPECT_TRUE(hopper->HasOneRef());
}

TEST(CefIdiomsEngine, ScriptContextTasksRunOnTheRendererThread) {
    KEL_REQUIRE_HTTP_SERVER();
    cef_test::StartEngine();
    CefRefPtr<cef_test::TestClient> client = new cef_test::TestClient;
    cef_test::HostWindow window(client, kel_test::HttpBase() + "/index.html");
    // The renderer hook needs the main frame's script context, so the test waits for the page to
    // report "context_created|main" before asking.
    ASSERT_TRUE(client->WaitFor("OnProcessMessageReceived", "context_created|main"));
    ASSERT_TRUE(
        client->Browser()->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("context_tasks")));
    EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived", "context_tasks_posted|true"));
    // All three tasks, including the one posted from a separate thread, must report running on the
    // hook's own thread, which is both TID_RENDERER and the runner's thread.
    for (const char* how : {"at once", "delayed", "from another thread"})
        EXPECT_TRUE(client->WaitFor(
            "OnProcessMessageReceived",
            std::string("context_task|") + how + "|renderer thread, on TID_RENDERER, runner's own"))
            << how;
    int tasks = 0;
    // rfind(prefix, 0) == 0 is a prefix test. "context_tasks_posted|true" is not counted, because
    // its 13th character is 's' rather than '|'.
    for (const cef_test::Event& e : client->Events()) tasks += e.detail.rfind("context_task|", 0) == 0;
    EXPECT_EQ(3, tasks);  // each task ran once
    PostMessageW(window.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(client->WaitFor("OnBeforeClose"));
}

// Completion callback for SetCookie: success stays false until OnComplete reports the outcome, and
// done is signalled either way.
class SetDone : public CefSetCookieCallback {
public:
    SetDone() : done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~SetDone() { CloseHandle(done); }
    void OnComplete(bool ok) override {
        success = ok;
        SetEvent(done);
    }
    HANDLE done;
    std::atomic<bool> success{false};
    IMPLEMENT_REFCOUNTING(SetDone);
};

// Lists the cookies it visits into the caller's text; sets the caller's event once released after the walk.
class NameCollector : public CefCookieVisitor {
public:
    NameCollector(std::string* seen, HANDLE done) : m_seen(seen), m_done(done) {}
    ~NameCollector() { SetEvent(m_done); }
    // Appends "name=value;" for each cookie and returns true so the walk continues. The test reads
    // m_seen only after the destructor has signalled.
    bool Visit(const CefCookie& cookie, int, int, bool&) override {
        *m_seen += CefString(&cookie.name).ToString() + "=" + CefString(&cookie.value).ToString() + ";";
        return true;
    }

private:
    std::string* m_seen;
    HANDLE m_done;
    IMPLEMENT_REFCOUNTING(NameCollector);
};

TEST(CefIdiomsEngine, CookieWrittenThroughStructureStringsIsSentToTheServer) {
    if (kel_test::HttpPort() == 0) GTEST_SKIP() << "no test HTTP server";
    cef_test::StartEngine();
    CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(NULL);
    ASSERT_TRUE(manager.get());
    CefCookie cookie;
    // CefString(&member) writes directly into the cookie's own cef_string_t members, so no
    // separate string storage is kept.
    CefString(&cookie.name).FromASCII("idiom");
    CefString(&cookie.value).FromASCII("struct-string");
    CefString(&cookie.path).FromASCII("/");
    CefRefPtr<SetDone> set = new SetDone;
    // The cookie is set for the server root with path "/", so it matches "/_/echo" both in the
    // visit below and in the page load.
    ASSERT_TRUE(manager->SetCookie(kel_test::HttpBase() + "/", cookie, set.get()));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(set->done, 20000));
    EXPECT_TRUE(set->success);

    std::string seen;
    HANDLE visited = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The collector is created with new and lives on the manager's references. seen must stay
    // alive until the destructor signals, which the wait below covers.
    ASSERT_TRUE(manager->VisitUrlCookies(kel_test::HttpBase() + "/_/echo", true, new NameCollector(&seen, visited)));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(visited, 20000));
    CloseHandle(visited);
    EXPECT_NE(std::string::npos, seen.find("idiom=struct-string;")) << seen;

    // Snapshot of the server log size, so only requests made from here on are scanned.
    int since = kel_test::ServerLogCount();
    CefRefPtr<cef_test::TestClient> client = new cef_test::TestClient;
    {
        // The "cookie-idiom" query string marks this load's request in the raw server log.
        cef_test::HostWindow window(client, kel_test::HttpBase() + "/_/echo?cookie-idiom");
        ASSERT_TRUE(client->WaitFor("OnLoadEnd"));
        PostMessageW(window.hwnd(), WM_CLOSE, 0, 0);
        EXPECT_TRUE(client->WaitFor("OnBeforeClose"));
    }
    bool sent = false;
    // Only requests carrying the marker are considered; any one of them carrying the header sets
    // sent.
    for (const std::string& raw : kel_test::ServerRawRequests(since))
        if (raw.find("cookie-idiom") != std::string::npos)
            sent = sent || raw.find("Cookie: idiom=struct-string") != std::string::npos;
    EXPECT_TRUE(sent);
}

// CEF_REQUIRE_UI_THREAD off the UI thread ends the process; on it, it lets the handler run.
KEL_TEST_CHILD(require_ui_thread) {
    cef_test::StartEngine();
    // With "on-ui" the handler runs through RunOnUI. Otherwise it is called directly on this
    // thread, where the test expects the check to end the process before SetEvent, so the exit
    // code comes from the check instead of the return below.
    bool onUi = !args.empty() && args[0] == L"on-ui";
    HANDLE ran = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto handler = [ran]() {
        CEF_REQUIRE_UI_THREAD();
        SetEvent(ran);
    };
    if (onUi)
        cef_test::RunOnUI(handler);
    else
        handler();
    // A zero-timeout poll; RunOnUI returns only after the handler has run, which this poll relies
    // on.
    bool done = WaitForSingleObject(ran, 0) == WAIT_OBJECT_0;
    CloseHandle(ran);
    CefShutdown();
    return done ? 0 : 1;
}

TEST(CefIdiomsEngine, RequireUiThreadStopsAHandlerCalledOffTheUiThread) {
    // Each mode runs in its own child process, since the failing check ends the whole process.
    for (const wchar_t* mode : {L"on-ui", L"off-ui"}) {
        void* child = kel_test::StartChild("require_ui_thread", mode);
        ASSERT_TRUE(child);
        int code = kel_test::WaitChild(child, 60000);
        CloseHandle(child);
        if (std::wstring(mode) == L"on-ui")
            EXPECT_EQ(0, code);
        else
            EXPECT_EQ(3, code);  // the failed check's exit code
    }
}

}  // namespace
