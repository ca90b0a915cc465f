// The engine's core against real renderer processes (this program) and the test HTTP server.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "test_env.h"
#include "test_host.h"

using cef_test::Event;
using cef_test::HostWindow;
using cef_test::TestClient;

// The call runs during static initialization, before any test body, and the bool it returns exists
// only so that the call is made; renderer sub-processes are this same program, so they need
// cef_test::RunSubProcess registered this early.
static const bool kEarly = kel_test::SetEarlyMain(cef_test::RunSubProcess);

namespace {

// Fixture for the tests that need the engine running in this process; the process-life tests below
// use plain TEST and start their own children instead.
class CefCoreTest : public ::testing::Test {
protected:
    // Every fixture test calls StartEngine first, so each test body can assume the engine is up
    // before it creates a HostWindow or posts a task.
    void SetUp() override { cef_test::StartEngine(); }
};

// The names of the events that match one of names, in order.
std::vector<std::string> Only(const std::vector<Event>& events, const std::vector<std::string>& names) {
    // Each kept event becomes "name:detail", for example "OnTitleChange:Test page", so a whole
    // ordered sequence can be compared against a vector of strings in one EXPECT_EQ.
    std::vector<std::string> out;
    for (const Event& e : events)
        if (std::find(names.begin(), names.end(), e.name) != names.end()) out.push_back(e.name + ":" + e.detail);
    return out;
}

// The first event with that name whose detail contains the text; a copy, so it outlives the list it came from.
struct Found {
    // ok tells a real match from a default Event; operator bool and operator-> let callers use a
    // Found like a pointer, as in Find(ev, "X")->detail.
    bool ok = false;
    Event e;
    explicit operator bool() const { return ok; }
    const Event* operator->() const { return &e; }
};
// An empty detail matches the first event of that name, because std::string::find("") returns 0
// for any string.
Found Find(const std::vector<Event>& events, const std::string& name, const std::string& detail = "") {
    Found f;
    for (const Event& e : events)
        if (e.name == name && e.detail.find(detail) != std::string::npos) {
            f.ok = true;
            f.e = e;
            break;
        }
    return f;
}

std::string Site(const std::string& path) { return kel_test::HttpBase() + path; }

// Closes the browser the way a host does and waits for OnBeforeClose.
}  // namespace

TEST_F(CefCoreTest, LoadReportsCallbacksInOrderOnTheirThreads) {
    KEL_REQUIRE_HTTP_SERVER();
    // TestClient records each callback as an Event with its name, detail text and the thread it
    // ran on, and WaitFor blocks until a matching one arrives.
    CefRefPtr<TestClient> client = new TestClient;
    std::string url = Site("/site/index.html");
    HostWindow w(client, url);
    // The load has finished only when the final OnLoadingStateChange says "done"; reading the
    // events earlier could miss the callbacks that come last.
    ASSERT_TRUE(client->WaitFor("OnLoadingStateChange", "done"));
    std::vector<Event> ev = client->Events();
    std::vector<std::string> order = Only(ev, {"OnAfterCreated", "OnLoadingStateChange", "OnBeforeBrowse",
                                               "OnBeforeResourceLoad", "OnResourceLoadComplete", "OnLoadStart",
                                               "OnAddressChange", "OnTitleChange", "OnLoadEnd"});
    std::string id = std::to_string(client->Browser()->GetIdentifier());
    // The detail of OnBeforeResourceLoad is the URL, a space, then the user agent text, so
    // skipping url.size() + 1 characters keeps only that tail; a 40-character URL leaves
    // substr(41).
    std::string ua = Find(ev, "OnBeforeResourceLoad")->detail.substr(url.size() + 1);
    std::vector<std::string> want = {
        "OnAfterCreated:" + id,
        "OnLoadingStateChange:loading",
        "OnBeforeBrowse:main " + url,
        "OnBeforeResourceLoad:" + url + " " + ua,
        "OnResourceLoadComplete:" + url + " status=1 http=200 error=0",
        "OnLoadStart:main 0x1 " + url,
        "OnAddressChange:main " + url,
        "OnTitleChange:Test page",
        "OnLoadEnd:main 200 " + url,
        "OnLoadingStateChange:done",
    };
    // The whole sequence must match, so one callback that is missing, doubled or out of place
    // fails the test.
    EXPECT_EQ(want, order);
    EXPECT_NE(std::string::npos, ua.find("ua=Mozilla/5.0"));
    for (const Event& e : ev) {
        // Only the two resource callbacks are expected on the IO thread; every other recorded
        // event, OnAfterCreated included, must be on UI.
        bool io = e.name == "OnBeforeResourceLoad" || e.name == "OnResourceLoadComplete";
        EXPECT_EQ(io ? "IO" : "UI", e.thread) << e.name;
    }
    EXPECT_TRUE(client->Browser()->HasDocument());
    EXPECT_FALSE(client->Browser()->IsLoading());
    EXPECT_EQ(url, cef_test::Narrow(client->Browser()->GetMainFrame()->GetURL()));
    CloseAndWait(w);
}

TEST_F(CefCoreTest, FailedLoadsGiveChromiumErrorCodesAndHttpErrorsAreLoads) {
    KEL_REQUIRE_HTTP_SERVER();
    // Each case gives a URL, the event that must end its load, and text that event's detail must
    // contain; for the 500 and bad-scheme cases only a prefix is checked.
    struct Case {
        std::string url;
        std::string expectEvent;
        std::string expectDetail;
    };
    std::vector<Case> cases = {
        {"http://127.0.0.1:9/closed", "OnLoadError", "main -102 ERR_CONNECTION_REFUSED http://127.0.0.1:9/closed"},
        {Site("/site/missing.html"), "OnLoadEnd", "main 404 " + Site("/site/missing.html")},
        {Site("/_/status?code=500&body=x"), "OnLoadEnd", "main 500 "},
        {"http://no-such-host.invalid/", "OnLoadError", "main -105 ERR_NAME_NOT_RESOLVED"},
        {"file:///C:/no/such/file.html", "OnLoadError", "main -6 ERR_FILE_NOT_FOUND"},
        {"bogus://x/", "OnLoadError", "main -302"},
    };
    CefRefPtr<TestClient> client = new TestClient;
    // An empty start URL gives a browser with nothing loaded, so each case's events are the only
    // ones that follow.
    HostWindow w(client, "");
    ASSERT_TRUE(client->WaitFor("OnAfterCreated"));
    for (const Case& c : cases) {
        // The event count before the load marks where this case's events start, and mine below is
        // the slice from that index to the end.
        int before = static_cast<int>(client->Events().size());
        client->Browser()->GetMainFrame()->LoadURL(c.url);
        ASSERT_TRUE(client->WaitFor(c.expectEvent, c.expectDetail)) << c.url;
        ASSERT_TRUE(client->WaitFor("OnLoadingStateChange", "done"));
        std::vector<Event> ev = client->Events();
        std::vector<Event> mine(ev.begin() + before, ev.end());
        bool failed = c.expectEvent == "OnLoadError";
        // A failed load commits nothing; an HTTP error status is a load like any other.
        EXPECT_EQ(failed, !Find(mine, "OnLoadStart")) << c.url;
        EXPECT_EQ(failed, !!Find(mine, "OnLoadError")) << c.url;
        // Only the http URLs reach the network stack; the file: and bogus: cases are not checked
        // for OnResourceLoadComplete.
        if (c.url.compare(0, 4, "http") == 0) {
            Found done = Find(mine, "OnResourceLoadComplete");
            ASSERT_TRUE(done) << c.url;  // every request ends here, failed ones too
            // find returning 0 means the detail starts with this case's URL, so the completion
            // belongs to this request and not an earlier one.
            EXPECT_EQ(0u, done->detail.find(c.url)) << c.url;
        }
        // Wait for the last state change of this round before the next one.
        while (client->Events().back().name != "OnLoadingStateChange") Sleep(5);
        Sleep(50);
    }
    CloseAndWait(w);
}

TEST_F(CefCoreTest, RedirectAsksAgainAndCommitsTheTarget) {
    KEL_REQUIRE_HTTP_SERVER();
    CefRefPtr<TestClient> client = new TestClient;
    std::string target = Site("/site/index.html");
    std::string start = Site("/_/redirect?code=302&to=/site/index.html");
    HostWindow w(client, start);
    ASSERT_TRUE(client->WaitFor("OnLoadingStateChange", "done"));
    // Both OnBeforeBrowse and OnBeforeResourceLoad appear once for the start URL and once again
    // for the target, which with one redirect, one load start and one address change gives the
    // seven entries checked next.
    std::vector<std::string> order = Only(client->Events(), {"OnBeforeBrowse", "OnResourceRedirect",
                                                             "OnBeforeResourceLoad", "OnLoadStart",
                                                             "OnAddressChange"});
    ASSERT_EQ(7u, order.size());
    EXPECT_EQ("OnBeforeBrowse:main " + start, order[0]);
    // A position of 0 means the entry starts with that prefix; the user-agent tail after it
    // differs from run to run and is not compared.
    EXPECT_EQ(0u, order[1].find("OnBeforeResourceLoad:" + start));
    EXPECT_EQ("OnResourceRedirect:302 " + target, order[2]);
    EXPECT_EQ("OnBeforeBrowse:main " + target + " redirect", order[3]);
    EXPECT_EQ(0u, order[4].find("OnBeforeResourceLoad:" + target));
    // An explicit load redirected by the server.
    EXPECT_EQ("OnLoadStart:main 0x80000001 " + target, order[5]);
    EXPECT_EQ("OnAddressChange:main " + target, order[6]);
    CloseAndWait(w);
}

TEST_F(CefCoreTest, NewLoadSupersedesAPendingOneAndCancelledLoadsAbort) {
    KEL_REQUIRE_HTTP_SERVER();
    CefRefPtr<TestClient> client = new TestClient;
    std::string slow = Site("/_/slow?ms=3000&body=slow");
    std::string fast = Site("/site/index.html");
    std::string refused = Site("/site/index.html?refuse");
    // The client's OnBeforeBrowse cancels only this exact URL; every other navigation, the slow
    // and fast ones included, goes ahead.
    client->cancelBrowse = [refused](const std::string& url) { return url == refused; };
    HostWindow w(client, slow);
    // The slow request must already be on the wire, so the next LoadURL supersedes a load in
    // flight rather than one not yet started.
    ASSERT_TRUE(client->WaitFor("OnBeforeResourceLoad", slow));
    client->Browser()->GetMainFrame()->LoadURL(fast);
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", fast));
    // The superseded load ends with -3 ERR_ABORTED within one second of the fast one finishing,
    // and it never committed.
    EXPECT_TRUE(client->WaitFor("OnLoadError", "main -3 ERR_ABORTED " + slow, 1000));
    EXPECT_FALSE(Find(client->Events(), "OnLoadStart", slow));
    // The superseded request still ends with OnResourceLoadComplete, as cancelled.
    EXPECT_TRUE(client->WaitFor("OnResourceLoadComplete", slow + " status=3", 5000));

    // A navigation the client cancels in OnBeforeBrowse sends nothing.
    int logged = kel_test::ServerLogCount();
    client->Browser()->GetMainFrame()->LoadURL(refused);
    ASSERT_TRUE(client->WaitFor("OnLoadError", "main -3 ERR_ABORTED " + refused));
    EXPECT_FALSE(Find(client->Events(), "OnBeforeResourceLoad", refused));
    // Only the requests the server logged after the count taken above are returned, so earlier
    // tests' requests cannot match "refuse".
    std::vector<std::string> raw = kel_test::ServerRawRequests(logged);
    for (const std::string& r : raw) EXPECT_EQ(std::string::npos, r.find("refuse")) << r;

    // StopLoad aborts a pending load the same way.
    std::string stopped = slow + "&stop";
    client->Browser()->GetMainFrame()->LoadURL(stopped);
    ASSERT_TRUE(client->WaitFor("OnBeforeResourceLoad", stopped));
    // StopLoad comes after the request was sent and before the three-second response, so it aborts
    // a load in flight.
    client->Browser()->StopLoad();
    EXPECT_TRUE(client->WaitFor("OnLoadError", "main -3 ERR_ABORTED " + stopped, 2000));
    EXPECT_FALSE(Find(client->Events(), "OnLoadStart", stopped));
    CloseAndWait(w);
}

TEST_F(CefCoreTest, HeaderMapIsSentExactlyAsChanged) {
    KEL_REQUIRE_HTTP_SERVER();
    struct Case {
        std::string value;   // new User-Agent value
        std::string expect;  // line the server sees
    };
    // The second case sets the header to an empty string, which the server must still receive as a
    // User-Agent line with nothing after the colon and space.
    std::vector<Case> cases = {{"Custom/1.0", "User-Agent: Custom/1.0\r\n"}, {"", "User-Agent: \r\n"}};
    for (const Case& c : cases) {
        CefRefPtr<TestClient> client = new TestClient;
        // The pointer difference is the case's index, 0 or 1, so each case requests its own path
        // and its request can be told apart in the server log.
        std::string path = "/_/echo?ua=" + std::to_string(&c - &cases[0]);
        // The case is captured by value, so the header editor does not depend on the loop variable
        // once the loop moves on.
        client->editHeaders = [c](CefRequest::HeaderMap& map) {
            for (auto& kv : map)
                if (kv.first == CefString("User-Agent")) kv.second = c.value;
            // insert adds a header that the engine did not send, checking that additions pass
            // through as well as edits.
            map.insert(std::make_pair(CefString("X-Kel-Test"), CefString("yes")));
        };
        int logged = kel_test::ServerLogCount();
        HostWindow w(client, Site(path));
        ASSERT_TRUE(client->WaitFor("OnLoadEnd"));
        std::vector<std::string> raw = kel_test::ServerRawRequests(logged);
        std::string req;
        for (const std::string& r : raw)
            if (r.find(path) != std::string::npos) req = r;
        ASSERT_FALSE(req.empty());
        EXPECT_NE(std::string::npos, req.find(c.expect)) << req;
        EXPECT_NE(std::string::npos, req.find("X-Kel-Test: yes\r\n")) << req;
        CloseAndWait(w);
    }
}

TEST_F(CefCoreTest, LoadStringShowsHtmlUnderAUrlWithoutNetwork) {
    CefRefPtr<TestClient> client = new TestClient;
    HostWindow w(client, "");
    ASSERT_TRUE(client->WaitFor("OnAfterCreated"));
    std::string url = "http://127.0.0.1:9/nowhere.html";
    // The HTML is shown under a URL whose port has no server, so a successful load proves nothing
    // was fetched.
    client->Browser()->GetMainFrame()->LoadString("<html><head><title>From a string</title></head></html>", url);
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", "main 200 " + url));
    std::vector<Event> ev = client->Events();
    // With no navigation request, neither OnBeforeBrowse nor OnBeforeResourceLoad fires, while the
    // address and title change as for a normal load.
    EXPECT_FALSE(Find(ev, "OnBeforeBrowse"));
    EXPECT_FALSE(Find(ev, "OnBeforeResourceLoad"));
    EXPECT_TRUE(Find(ev, "OnAddressChange", "main " + url));
    EXPECT_TRUE(client->WaitFor("OnTitleChange", "From a string"));
    EXPECT_EQ(url, cef_test::Narrow(client->Browser()->GetMainFrame()->GetURL()));
    CloseAndWait(w);
}

TEST_F(CefCoreTest, HistoryGoesBackAndForward) {
    KEL_REQUIRE_HTTP_SERVER();
    CefRefPtr<TestClient> client = new TestClient;
    std::string a = Site("/site/index.html?a"), b = Site("/site/index.html?b");
    HostWindow w(client, a);
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", a));
    client->Browser()->GetMainFrame()->LoadURL(b);
    // The detail must contain "done back", so the second load is finished and the client's
    // recorded state already reflects the back entry before GoBack is called.
    ASSERT_TRUE(client->WaitFor("OnLoadingStateChange", "done back"));
    EXPECT_TRUE(client->Browser()->CanGoBack());
    EXPECT_FALSE(client->Browser()->CanGoForward());
    client->Browser()->GoBack();
    // The back navigation and the reload are told apart by the transition value in the OnLoadStart
    // detail, "0x1000001" and "0x8" here.
    ASSERT_TRUE(client->WaitFor("OnLoadStart", "main 0x1000001 " + a));
    ASSERT_TRUE(client->WaitFor("OnLoadingStateChange", "done forward"));
    client->Browser()->Reload();
    ASSERT_TRUE(client->WaitFor("OnLoadStart", "main 0x8 " + a));
    CloseAndWait(w);
}

TEST_F(CefCoreTest, ClosingFollowsTheProtocolAndOnBeforeCloseComesLast) {
    KEL_REQUIRE_HTTP_SERVER();
    CefRefPtr<TestClient> client = new TestClient;
    HostWindow w(client, Site("/site/index.html"));
    ASSERT_TRUE(client->WaitFor("OnLoadingStateChange", "done"));
    HWND browserWindow = client->Browser()->GetHost()->GetWindowHandle();
    ASSERT_TRUE(IsWindow(browserWindow));
    // The browser's window must be a child of the host window, which is why closing the host
    // reaches the browser.
    EXPECT_EQ(w.hwnd(), GetParent(browserWindow));
    // Posting WM_CLOSE to the host starts the close exactly as a user closing the window would.
    PostMessageW(w.hwnd(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(client->WaitFor("OnBeforeClose"));
    ASSERT_TRUE(client->WaitFor("HostWM_DESTROY"));
    std::vector<std::string> order =
        Only(client->Events(), {"HostWM_CLOSE", "DoClose", "OnBeforeClose", "HostWM_DESTROY"});
    std::string id = std::to_string(client->Browser()->GetIdentifier());
    // First request from the host, DoClose, WM_CLOSE sent by the engine to the top-level window, the host's
    // second request (asked again), then the browser window goes and OnBeforeClose is the browser's last event.
    // The second request asks DoClose again and the engine sends WM_CLOSE once more, which a host that is
    // already closing ignores; the WM_CLOSE posted to the browser window then destroys it.
    std::vector<std::string> want = {"HostWM_CLOSE:1", "DoClose:",      "HostWM_CLOSE:2",       "DoClose:",
                                     "HostWM_CLOSE:3", "OnBeforeClose:" + id, "HostWM_DESTROY:"};
    EXPECT_EQ(want, order);
    EXPECT_FALSE(IsWindow(browserWindow));
    std::vector<Event> ev = client->Events();
    const Event* last = nullptr;
    for (const Event& e : ev)
        if (e.name != "HostWM_DESTROY" && e.name != "HostWM_CLOSE") last = &e;
    EXPECT_EQ("OnBeforeClose", last->name);
    EXPECT_EQ("UI", Find(ev, "OnBeforeClose")->thread);
}

TEST_F(CefCoreTest, DoCloseTrueLeavesTheWindowToTheHost) {
    CefRefPtr<TestClient> client = new TestClient;
    // With DoClose answering true, the engine must leave closing the top-level window to the host
    // and send it no WM_CLOSE.
    client->doCloseAnswer = true;
    HostWindow w(client, "");
    ASSERT_TRUE(client->WaitFor("OnAfterCreated"));
    client->Browser()->GetHost()->CloseBrowser(false);
    ASSERT_TRUE(client->WaitFor("DoClose"));
    // The 200 ms pause gives any unwanted WM_CLOSE or OnBeforeClose time to show up before the
    // zero counts are checked.
    Sleep(200);
    EXPECT_EQ(0, client->Count("HostWM_CLOSE"));
    EXPECT_EQ(0, client->Count("OnBeforeClose"));
    // The host then destroys its window itself; the browser closes with it.
    HWND h = w.hwnd();
    // DestroyWindow only works on the thread that owns the window, so it is run on the UI thread,
    // where HostWindow's window was created.
    cef_test::RunOnUI([h]() { DestroyWindow(h); });
    EXPECT_TRUE(client->WaitFor("OnBeforeClose"));
}

TEST_F(CefCoreTest, ProcessMessagesTravelBothWaysInOrderWithEveryValueKind) {
    CefRefPtr<TestClient> client = new TestClient;
    HostWindow w(client, "");
    ASSERT_TRUE(client->WaitFor("OnProcessMessageReceived", "hello"));
    // The renderer's own callbacks came in CEF's order, with the browser's extra information first.
    Found hello = Find(client->Events(), "OnProcessMessageReceived", "hello");
    // The renderer's hello carries the names of its own callbacks in the order they ran, so their
    // order is checked inside one detail string.
    EXPECT_NE(std::string::npos,
              hello->detail.find("|OnRenderThreadCreated:4242:IO:RENDERER|OnWebKitInitialized:RENDERER|"
                                 "OnBrowserCreated:RENDERER"))
        << hello->detail;
    EXPECT_EQ("UI", hello->thread);

    std::vector<CefRefPtr<CefListValue>> sent;
    std::vector<CefRefPtr<CefListValue>> got;
    // onMessage runs on the UI thread while this thread reads got, so both sides take the lock.
    std::mutex lock;
    client->onMessage = [&](CefRefPtr<CefProcessMessage> m) {
        if (m->GetName() != CefString("echo")) return false;
        EXPECT_TRUE(m->IsReadOnly());
        std::lock_guard<std::mutex> l(lock);
        // The arguments are copied so that they outlive the message object they belong to after
        // the callback returns.
        got.push_back(m->GetArgumentList()->Copy());
        return true;
    };
    for (int i = 0; i < 20; ++i) {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("echo");
        CefRefPtr<CefListValue> a = m->GetArgumentList();
        a->SetInt(0, i);
        // A non-ASCII string checks that wide characters survive the trip to the renderer and
        // back.
        a->SetString(1, L"\u4e2d\u6587 text");
        a->SetBool(2, i % 2 == 0);
        a->SetDouble(3, 2.5 * i);
        a->SetNull(4);
        unsigned char bytes[] = {0, 1, 2, 255};
        a->SetBinary(5, CefBinaryValue::Create(bytes, sizeof bytes));
        CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
        CefRefPtr<CefListValue> inner = CefListValue::Create();
        inner->SetString(0, "deep");
        d->SetList("list", inner);
        d->SetInt("n", -7);
        a->SetDictionary(6, d);
        // Setting index 8 grows the list to nine entries, leaving index 7 as a null value that the
        // check at the end expects.
        a->SetString(8, "");  // index 7 stays null
        sent.push_back(a->Copy());
        client->Browser()->SendProcessMessage(PID_RENDERER, m);
    }
    // 400 rounds of 10 ms give the echoes about four seconds to arrive before the count is
    // compared.
    for (int i = 0; i < 400; ++i) {
        {
            std::lock_guard<std::mutex> l(lock);
            if (got.size() == sent.size()) break;
        }
        Sleep(10);
    }
    std::lock_guard<std::mutex> l(lock);
    ASSERT_EQ(sent.size(), got.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(sent[i]->IsEqual(got[i])) << i;
        // Echo i must carry integer i, so the messages came back in the order they were sent.
        EXPECT_EQ(static_cast<int>(i), got[i]->GetInt(0));
    }
    EXPECT_EQ(VTYPE_NULL, got[0]->GetType(7));
    EXPECT_EQ("deep", cef_test::Narrow(got[0]->GetDictionary(6)->GetList("list")->GetString(0)));
    client->onMessage = nullptr;
    CloseAndWait(w);
}

// Honest messages of many small values go both ways: a game's table of a million scores, 200,000 names and a
// dictionary of 100,000 ids, each sent to the renderer and echoed back whole.
TEST_F(CefCoreTest, LargeHonestMessagesTravelBothWays) {
    CefRefPtr<TestClient> client = new TestClient;
    HostWindow w(client, "");
    ASSERT_TRUE(client->WaitFor("OnProcessMessageReceived", "hello"));
    struct Case {
        const char* name;
        std::function<void(CefRefPtr<CefListValue> args)> fill;
    } cases[] = {
        {"1000000 small integers",
         [](CefRefPtr<CefListValue> args) {
             CefRefPtr<CefListValue> l = CefListValue::Create();
             // Sizing the list first means each SetInt fills an existing slot; k % 1000 keeps
             // every value between 0 and 999.
             l->SetSize(1000000);
             for (int k = 0; k < 1000000; ++k) l->SetInt(k, k % 1000);
             args->SetList(0, l);
         }},
        {"200000 short strings",
         [](CefRefPtr<CefListValue> args) {
             CefRefPtr<CefListValue> l = CefListValue::Create();
             l->SetSize(200000);
             for (int k = 0; k < 200000; ++k) l->SetString(k, L"player " + std::to_wstring(k));
             args->SetList(0, l);
         }},
        {"100000 keys",
         [](CefRefPtr<CefListValue> args) {
             CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
             for (int k = 0; k < 100000; ++k) d->SetInt(L"id" + std::to_wstring(k), k);
             args->SetDictionary(0, d);
         }},
    };
    std::mutex lock;
    std::condition_variable cv;
    CefRefPtr<CefListValue> got;
    client->onMessage = [&](CefRefPtr<CefProcessMessage> m) {
        if (m->GetName() != CefString("echo")) return false;
        std::lock_guard<std::mutex> l(lock);
        // The callback signals the main thread through the condition variable; got set to non-null
        // is the wake condition.
        got = m->GetArgumentList();
        cv.notify_all();
        return true;
    };
    for (const Case& c : cases) {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("echo");
        c.fill(m->GetArgumentList());
        CefRefPtr<CefListValue> sent = m->GetArgumentList()->Copy();
        EXPECT_TRUE(client->Browser()->SendProcessMessage(PID_RENDERER, m)) << c.name;
        std::unique_lock<std::mutex> l(lock);
        // The wait allows 60 seconds per case, since a million values must be copied to the
        // renderer and back.
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&]() { return got != nullptr; })) << c.name;
        EXPECT_TRUE(sent->IsEqual(got)) << c.name;
        // got is cleared so the next case waits for its own echo rather than finding the previous
        // one.
        got = nullptr;
    }
    client->onMessage = nullptr;
    // No renderer termination may have been reported while the large messages were carried.
    EXPECT_EQ(0, client->Count("OnRenderProcessTerminated"));
    CloseAndWait(w);
}

TEST_F(CefCoreTest, RendererBlockedInAHandlerCanStillSend) {
    CefRefPtr<TestClient> client = new TestClient;
    HostWindow w(client, "");
    ASSERT_TRUE(client->WaitFor("OnProcessMessageReceived", "hello"));
    // The process id makes the event name unique, so parallel runs of this test do not open each
    // other's events.
    std::wstring event = L"kel_cef_block_" + std::to_wstring(GetCurrentProcessId());
    client->onMessage = [event](CefRefPtr<CefProcessMessage> m) {
        if (m->GetName() != CefString("ping")) return false;
        // The renderer's main thread is waiting; the message still got here. Wake it like the bridge does.
        HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, event.c_str());
        if (h) {
            SetEvent(h);
            CloseHandle(h);
        }
        return true;
    };
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("block");
    // The renderer creates a named event from this string and blocks its main thread on it; only
    // the browser side can set it.
    m->GetArgumentList()->SetString(0, event);
    client->Browser()->SendProcessMessage(PID_RENDERER, m);
    ASSERT_TRUE(client->WaitFor("OnProcessMessageReceived", "ping"));
    // The final "unblocked|true" shows the renderer's wait ended because the event was set, after
    // its ping still reached the browser.
    EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived", "unblocked|true"));
    client->onMessage = nullptr;
    CloseAndWait(w);
}

TEST_F(CefCoreTest, KilledRendererIsReportedAndReloadStartsANewOne) {
    KEL_REQUIRE_HTTP_SERVER();
    CefRefPtr<TestClient> client = new TestClient;
    std::string url = Site("/site/index.html");
    HostWindow w(client, url);
    ASSERT_TRUE(client->WaitFor("OnLoadingStateChange", "done"));
    Found hello = Find(client->Events(), "OnProcessMessageReceived", "hello|");
    ASSERT_TRUE(hello);
    // The hello detail starts with "hello|", six characters, so atoi at offset 6 reads the
    // renderer's process id that follows.
    DWORD pid = static_cast<DWORD>(atoi(hello->detail.c_str() + 6));
    HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(nullptr, p);
    ASSERT_TRUE(TerminateProcess(p, 1));
    WaitForSingleObject(p, 5000);
    CloseHandle(p);
    // The termination status in the detail must be the killed value, and the check after this one
    // requires it to arrive on the UI thread.
    ASSERT_TRUE(client->WaitFor("OnRenderProcessTerminated", std::to_string(TS_PROCESS_WAS_KILLED)));
    EXPECT_EQ("UI", Find(client->Events(), "OnRenderProcessTerminated")->thread);
    int loads = client->Count("OnLoadEnd");
    client->Browser()->Reload();
    ASSERT_TRUE(client->WaitFor("OnProcessMessageReceived", "hello|", 20000));
    // The wait polls every 10 ms for up to about 20 seconds until the reload adds one OnLoadEnd.
    for (int i = 0; i < 2000 && client->Count("OnLoadEnd") == loads; ++i) Sleep(10);
    EXPECT_EQ(loads + 1, client->Count("OnLoadEnd"));
    int hellos = 0;
    for (const Event& e : client->Events())
        if (e.name == "OnProcessMessageReceived" && e.detail.compare(0, 6, "hello|") == 0) {
            // The first hello is from the killed renderer and is skipped; every later hello must
            // come from a different process id.
            if (hellos++ > 0) {
                EXPECT_NE(pid, static_cast<DWORD>(atoi(e.detail.c_str() + 6)));
            }
        }
    // Exactly two hellos means the reload started one new renderer and no other one was started.
    EXPECT_EQ(2, hellos);
    CloseAndWait(w);
}

// ---- process life ----

KEL_TEST_CHILD(shutdown_with_browser_open) {
    (void)args;
    cef_test::StartEngine();
    CefRefPtr<TestClient> client = new TestClient;
    HostWindow* w = new HostWindow(client, "");
    // Exit code 2 marks a renderer that never said hello, which is kept apart from the shutdown
    // check's code 3.
    if (!client->WaitFor("OnProcessMessageReceived", "hello")) return 2;
    // CefShutdown is called while the browser and its host window are still open; the child passes
    // only if it closed that browser exactly once.
    CefShutdown();
    (void)w;
    return client->Count("OnBeforeClose") == 1 ? 0 : 3;
}

// This child returns from its entry with the engine and a browser still running; the parent's 30
// second wait for exit code 0 is what checks that returning does not hang.
KEL_TEST_CHILD(return_without_shutdown) {
    (void)args;
    cef_test::StartEngine();
    CefRefPtr<TestClient> client = new TestClient;
    new HostWindow(client, "");
    return client->WaitFor("OnProcessMessageReceived", "hello") ? 0 : 2;
}

// Both calls happen with no CefInitialize, and the child must still exit with 0.
KEL_TEST_CHILD(shutdown_without_initialize) {
    (void)args;
    CefShutdown();
    CefShutdown();
    return 0;
}

// A browser inside a window of the host's own thread: closing it at shutdown sends messages to that thread,
// which is the one waiting in CefShutdown.
KEL_TEST_CHILD(shutdown_with_browser_in_host_window) {
    (void)args;
    cef_test::StartEngine();
    HWND host = CreateWindowW(L"STATIC", L"kel shutdown host", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!host) return 4;
    CefRefPtr<TestClient> client = new TestClient;
    CefWindowInfo info;
    info.SetAsChild(host, RECT{0, 0, 300, 200});
    if (!CefBrowserHost::CreateBrowser(info, client, "about:blank", CefBrowserSettings(), nullptr)) return 5;
    // The host window belongs to this thread, so its messages are pumped here until OnAfterCreated
    // arrives; return 2 marks a 20 second timeout.
    for (DWORD start = GetTickCount(); client->Count("OnAfterCreated") == 0;) {
        if (GetTickCount() - start > 20000) return 2;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(1);
    }
    CefShutdown();
    return client->Count("OnBeforeClose") == 1 ? 0 : 3;
}

// Each named child runs in turn as its own process and must exit with 0 within 30 seconds; the
// codes 2 to 5 returned by the children mark which step failed.
TEST(CefProcessLife, ShutdownIsSafeAndReturningDoesNotHang) {
    for (const char* name : {"shutdown_with_browser_open", "return_without_shutdown", "shutdown_without_initialize",
                             "single_threaded_loop", "shutdown_with_browser_in_host_window"}) {
        void* child = kel_test::StartChild(name);
        ASSERT_NE(nullptr, child) << name;
        EXPECT_EQ(0, kel_test::WaitChild(child, 30000)) << name;
    }
}

// Without the multi-threaded loop the calling thread is the UI thread and CefRunMessageLoop serves it.
KEL_TEST_CHILD(single_threaded_loop) {
    (void)args;
    // Default settings leave the multi-threaded loop off; only the sandbox is turned off.
    CefSettings settings;
    settings.no_sandbox = 1;
    if (!CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, cef_test::TestApplication(), nullptr))
        return 2;
    CefRefPtr<TestClient> client = new TestClient;
    DWORD mainThread = GetCurrentThreadId();
    bool onMain = false;
    client->onMessage = [&](CefRefPtr<CefProcessMessage> m) {
        if (m->GetName() != CefString("hello")) return false;
        // The hello handler must run both on the main thread and on the engine's UI thread, which
        // here are the same thread.
        onMain = GetCurrentThreadId() == mainThread && CefCurrentlyOn(TID_UI);
        // Quitting from inside the handler makes CefRunMessageLoop below return, so the child
        // shuts down only after the renderer has said hello.
        CefQuitMessageLoop();
        return true;
    };
    CefWindowInfo info;
    info.SetAsPopup(nullptr, "kel single-threaded loop test");
    // Removing WS_VISIBLE keeps the popup window hidden during the test.
    info.style &= ~WS_VISIBLE;
    CefBrowserHost::CreateBrowser(info, client.get(), "", CefBrowserSettings(), nullptr);
    CefRunMessageLoop();
    client->onMessage = nullptr;
    CefShutdown();
    return onMain && client->Count("OnBeforeClose") == 1 ? 0 : 3;
}

KEL_TEST_CHILD(not_reached) {
    (void)args;
    // Exit code 7 can only appear if the child body runs, which the roles test treats as a
    // failure.
    return 7;
}

TEST(CefProcessLife, ExecuteProcessRoles) {
    // Without "type" this is the browser process.
    EXPECT_EQ(-1, CefExecuteProcess(CefMainArgs(GetModuleHandleW(nullptr)), nullptr, nullptr));
    // Sub-process types other than the renderer end at once with 0, before the program's own work.
    for (const wchar_t* type : {L"--type=gpu-process", L"--type=utility", L"--type=Renderer"}) {
        // Each child is started with one type switch and must exit with 0 without reaching
        // not_reached's body.
        void* child = kel_test::StartChild("not_reached", type);
        ASSERT_NE(nullptr, child);
        EXPECT_EQ(0, kel_test::WaitChild(child, 30000)) << type;
    }
}

TEST_F(CefCoreTest, UiTasksRunInsideModalLoops) {
    std::wstring title = L"kel modal loop " + std::to_wstring(GetCurrentProcessId());
    // The events stay open while a task that comes late still holds them.
    std::shared_ptr<void> ranInside(CreateEventW(nullptr, TRUE, FALSE, nullptr), CloseHandle);
    std::shared_ptr<void> boxClosed(CreateEventW(nullptr, TRUE, FALSE, nullptr), CloseHandle);
    CefPostTask(TID_UI, new cef_test::FunctionTask([title, boxClosed]() {
                    MessageBoxW(nullptr, L"modal", title.c_str(), MB_OK);
                    SetEvent(boxClosed.get());
                }));
    // Waits for the box, then posts a task that must run while the box's own loop is running.
    HWND box = nullptr;
    // The dialog's title is polled every 10 ms, for up to about five seconds.
    for (int i = 0; i < 500 && !box; ++i) {
        box = FindWindowW(nullptr, title.c_str());
        if (!box) Sleep(10);
    }
    ASSERT_NE(nullptr, box);
    // The first task is still inside MessageBoxW, so this task can run only if the box's modal
    // loop also runs posted UI tasks; it then presses OK.
    CefPostTask(TID_UI, new cef_test::FunctionTask([ranInside, box]() {
                    SetEvent(ranInside.get());
                    PostMessageW(box, WM_COMMAND, IDOK, 0);
                }));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ranInside.get(), 10000));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(boxClosed.get(), 10000));
}

// A wait for the UI thread that gives up leaves nothing behind that points into its caller: the task it
// posted does not run the caller's function when the UI thread comes to it.
TEST_F(CefCoreTest, AWaitForTheUIThreadThatGivesUpLeavesNothingBehind) {
    std::shared_ptr<void> release(CreateEventW(nullptr, TRUE, FALSE, nullptr), CloseHandle);
    std::shared_ptr<void> held(CreateEventW(nullptr, TRUE, FALSE, nullptr), CloseHandle);
    // This task blocks the UI thread until release is set, so the next UI task cannot run before
    // then.
    CefPostTask(TID_UI, new cef_test::FunctionTask([release, held]() {
                    SetEvent(held.get());
                    WaitForSingleObject(release.get(), 30000);
                }));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held.get(), 20000));
    std::atomic<int> ran{0};
    {
        // Kept alive past the give-up, so that a run that comes late is seen rather than undefined.
        std::function<void()> fn = [&ran]() { ++ran; };
        // The UI thread is busy, so TryRunOnUI gives up after 200 ms and returns false without
        // running fn.
        EXPECT_FALSE(cef_test::TryRunOnUI(fn, 200));
        SetEvent(release.get());
        // This call waits for a task queued after the given-up one, so once it returns the
        // given-up task has had its turn and ran must still be 0.
        cef_test::RunOnUI([]() {});  // the UI thread has gone past the given-up task
        EXPECT_EQ(0, ran.load());
    }
    // A wait that does not give up runs its function.
    cef_test::RunOnUI([&ran]() { ++ran; });
    EXPECT_EQ(1, ran.load());
}
