// Pages with scripts: contexts per frame, the order against the document's scripts, popups, a blocking bound
// function, ExecuteJavaScript in a named frame, and pages that are broken.
#include <gtest/gtest.h>

#include <windows.h>

#include "include/cef_browser.h"
#include "test_env.h"
#include "test_host.h"

using cef_test::Event;
using cef_test::HostWindow;
using cef_test::TestClient;

namespace {

// Fixture shared by every test below: SetUp skips the test or starts the engine, Page registers an
// HTML answer on the test HTTP server and returns its path, and Url turns that path into an
// absolute URL.
class CefPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp ends the test before its body runs, so no test here touches the
        // engine without a server to load pages from.
        if (kel_test::HttpPort() == 0) GTEST_SKIP() << "no test HTTP server";
        cef_test::StartEngine();
    }
    // Serves html under a path unique to this process.
    std::string Page(const std::string& name, const std::string& html) {
        // The process id keeps concurrent test processes sharing one server from overwriting each
        // other's answers; for pid 4242 and name main.html the path is /cefpages/4242/main.html.
        std::string path = "/cefpages/" + std::to_string(GetCurrentProcessId()) + "/" + name;
        // EXPECT rather than ASSERT because this helper returns a value; a failed registration is
        // recorded and the path is still returned.
        EXPECT_TRUE(kel_test::ScriptAnswer(path, 200, {"Content-Type: text/html; charset=utf-8"}, html));
        return path;
    }
    std::string Url(const std::string& path) { return kel_test::HttpBase() + path; }
};

// Returns the details of received process messages whose detail starts with prefix, in the order
// the client recorded them; compare(0, n, prefix) == 0 is a prefix test, and a shorter detail
// compares unequal.
std::vector<std::string> Messages(CefRefPtr<TestClient> client, const std::string& prefix) {
    std::vector<std::string> out;
    for (const Event& e : client->Events())
        if (e.name == "OnProcessMessageReceived" && e.detail.compare(0, prefix.size(), prefix) == 0)
            out.push_back(e.detail);
    return out;
}

}  // namespace

TEST_F(CefPagesTest, EveryFrameGetsAContextBeforeItsScriptsAndLosesItOnNavigation) {
    std::string child = Page("child.html", "<html><body><script>report('child ran')</script></body></html>");
    // Built by hand in the same directory Page uses, so the page's relative src='ext.js' resolves
    // to this answer.
    std::string path = "/cefpages/" + std::to_string(GetCurrentProcessId()) + "/ext.js";
    ASSERT_TRUE(kel_test::ScriptAnswer(path, 200, {"Content-Type: application/javascript"}, "report('ext ran');"));
    // The first script writes the type of report into the title at the moment it runs, which shows
    // whether the binding existed before the document's own scripts.
    std::string main = Page("main.html",
                            "<html><head><title>before</title><link rel='icon' href='fav.ico'></head><body>"
                            "<script>document.title = 'ran:' + typeof window.report;</script>"
                            "<script src='ext.js'></script>"
                            "<iframe name='f1' src='" + child + "'></iframe></body></html>");
    CefRefPtr<TestClient> client = new TestClient;
    HostWindow w(client, Url(main));
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", "main 200"));
    // The bound function existed when the page's script ran: OnContextCreated came first.
    EXPECT_TRUE(client->WaitFor("OnTitleChange", "ran:function", 1000));
    // Everything up to the last slash of the page URL, because the relative href='fav.ico'
    // resolves against that directory; .../cefpages/4242/main.html gives .../cefpages/4242.
    std::string dir = Url(main).substr(0, Url(main).rfind('/'));
    EXPECT_TRUE(client->WaitFor("OnFaviconURLChange", dir + "/fav.ico", 1000));
    EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived", "report|child ran|" + Url(child), 1000));
    // A script's src is fetched through the browser's network and its request callbacks.
    EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived", "report|ext ran|" + Url(main), 1000));
    EXPECT_TRUE(client->WaitFor("OnResourceLoadComplete", Url(path) + " status=1 http=200", 1000));
    // Recorded order gives creation order, so index 0 must be the main frame and index 1 the
    // iframe named f1.
    std::vector<std::string> created = Messages(client, "context_created");
    ASSERT_EQ(2u, created.size());
    EXPECT_EQ("context_created|main|" + Url(main) + "|RENDERER", created[0]);
    EXPECT_EQ("context_created|sub:f1|" + Url(child) + "|RENDERER", created[1]);
    // The iframe loads as a frame of its own, and the main frame ends after it.
    std::vector<std::string> loads;
    // Only load start and end events are kept, in recorded order, so the comparison below checks
    // nesting: the sub frame starts and ends between the main frame's start and end.
    for (const Event& e : client->Events())
        if (e.name == "OnLoadStart" || e.name == "OnLoadEnd") loads.push_back(e.name + ":" + e.detail);
    std::vector<std::string> want = {"OnLoadStart:main 0x1 " + Url(main), "OnLoadStart:sub 0x3 " + Url(child),
                                     "OnLoadEnd:sub 200 " + Url(child), "OnLoadEnd:main 200 " + Url(main)};
    EXPECT_EQ(want, loads);
    // One main frame plus the single iframe.
    EXPECT_EQ(2u, client->Browser()->GetFrameCount());

    // ExecuteJavaScript in the named frame runs there.
    CefRefPtr<CefFrame> f1 = client->Browser()->GetFrame("f1");
    ASSERT_TRUE(f1.get());
    f1->ExecuteJavaScript("report('executed')", f1->GetURL(), 0);
    EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived", "report|executed|" + Url(child)));

    // A new document releases both contexts, the iframe's first.
    client->Browser()->GetMainFrame()->LoadURL(Url(child) + "?next");
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", "main 200 " + Url(child) + "?next"));
    // Read after the new document finished loading, by which point both old contexts must have
    // been released.
    std::vector<std::string> released = Messages(client, "context_released");
    ASSERT_EQ(2u, released.size());
    EXPECT_EQ("context_released|sub:f1|" + Url(child), released[0]);
    EXPECT_EQ("context_released|main|" + Url(main), released[1]);
    CloseAndWait(w);
}

TEST_F(CefPagesTest, WindowOpenReachesOnBeforePopupAndTheClientDecides) {
    std::string child = Page("popup-child.html", "<html><head><title>child</title></head><body></body></html>");
    std::string opener = Page("opener.html",
                              "<html><body><script>"
                              "var w = window.open('popup-child.html', 'pop', 'left=10,width=300');"
                              "report(w ? 'opened' : 'null');</script></body></html>");
    // Each pass uses a new client and window, so events from the refusing pass cannot satisfy
    // waits in the allowing pass.
    for (bool refuse : {true, false}) {
        CefRefPtr<TestClient> client = new TestClient;
        // The callback ignores the URL it is given and returns refuse; true means the popup is
        // refused.
        client->refusePopup = [refuse](const std::string&) { return refuse; };
        HostWindow w(client, Url(opener));
        // window.open returns null to the script when the client refuses, so the report tells the
        // two cases apart.
        ASSERT_TRUE(client->WaitFor("OnProcessMessageReceived", refuse ? "report|null" : "report|opened"));
        std::vector<Event> ev = client->Events();
        std::string popup;
        // If several OnBeforePopup events were recorded, the last one is compared.
        for (const Event& e : ev)
            if (e.name == "OnBeforePopup") popup = e.detail + " thread=" + e.thread;
        // Absolute URL, the frame name, parsed features with their flags, popup window info, no gesture.
        char style[32];
        // The expected style is the hex of the combined window style flags, formatted the same way
        // the event detail writes it.
        snprintf(style, sizeof style, "0x%lx", static_cast<unsigned long>(WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN |
                                                                         WS_CLIPSIBLINGS | WS_VISIBLE));
        // Each feature appears as value,flag: left and width were given, so x=10,1 and w=300,1;
        // top and height were not, so y and h are 0,0.
        EXPECT_EQ(Url(child) + "|pop|gesture=0|x=10,1 y=0,0 w=300,1 h=0,0|style=" + style + " thread=UI", popup);
        if (refuse) {
            // A refused popup must not appear later either; the pause gives a wrongly created
            // browser time to show up before the count.
            Sleep(200);
            EXPECT_EQ(1u, client->Browsers().size());
        } else {
            ASSERT_TRUE(client->WaitFor("OnAfterCreated", "popup"));
            ASSERT_TRUE(client->WaitFor("OnTitleChange", "child"));
            ASSERT_EQ(2u, client->Browsers().size());
            // The popup is expected to be the second browser the client knows of, after the
            // opener.
            CefRefPtr<CefBrowser> pop = client->Browsers()[1];
            EXPECT_TRUE(pop->IsPopup());
            EXPECT_EQ(Url(child), cef_test::Narrow(pop->GetMainFrame()->GetURL()));
            // Forced close, then waiting for OnBeforeClose with this browser's identifier, so the
            // popup is gone before the opener is closed.
            pop->GetHost()->CloseBrowser(true);
            ASSERT_TRUE(client->WaitFor("OnBeforeClose", std::to_string(pop->GetIdentifier())));
        }
        CloseAndWait(w);
    }
}

TEST_F(CefPagesTest, BoundFunctionBlockingTheRendererRoundTripsAMessage) {
    std::string page = Page("call.html", "<html><body><script>document.title = callHost('x');</script></body></html>");
    CefRefPtr<TestClient> client = new TestClient;
    // Handles only ping: its first argument names an event that the renderer waits on; setting it
    // releases the blocked bound function. Other message names return false.
    client->onMessage = [](CefRefPtr<CefProcessMessage> m) {
        if (m->GetName() != CefString("ping")) return false;
        // If no event of that name exists, OpenEventW yields null, nothing is set, and the message
        // still counts as handled.
        HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, m->GetArgumentList()->GetString(0).ToWString().c_str());
        if (h) {
            SetEvent(h);
            CloseHandle(h);
        }
        return true;
    };
    HostWindow w(client, Url(page));
    ASSERT_TRUE(client->WaitFor("OnTitleChange", "pong:x"));
    EXPECT_TRUE(client->WaitFor("OnLoadEnd", "main 200"));
    client->onMessage = nullptr;
    CloseAndWait(w);
}

TEST_F(CefPagesTest, MalformedMarkupAndThrowingScriptsStillLoad) {
    // The markup lacks </head> and </body>, closes tags it never opened, throws in one script, has
    // a syntax error in another, and points an iframe at a scheme nothing serves.
    std::string page = Page("bad.html",
                            "<html><head><title>bad</title><body><p><b>unclosed <div><span></p></i></table>"
                            "<script>throw new Error('boom');</script>"
                            "<script>report('second ran')</script><script>function (</script>"
                            "<iframe src='nowhere://x'></iframe>");
    CefRefPtr<TestClient> client = new TestClient;
    HostWindow w(client, Url(page));
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", "main 200"));
    // The throw in the first script must not stop the next script block from running.
    EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived", "report|second ran"));
    EXPECT_TRUE(client->WaitFor("OnConsoleMessage", "boom"));
    // The unknown scheme in the iframe surfaces as a load error on the sub frame, while the main
    // frame still ends with 200.
    EXPECT_TRUE(client->WaitFor("OnLoadError", "sub -302"));
    EXPECT_TRUE(client->WaitFor("OnLoadingStateChange", "done"));
    CloseAndWait(w);
}

TEST_F(CefPagesTest, XmlHttpRequestGoesThroughTheBrowsersNetwork) {
    // The report joins status, method, response content type, the index of the custom header name
    // in the echoed headers (-1 when missing) and the echoed body as base64.
    std::string page = Page("xhr.html",
                            "<html><body><script>"
                            "var x = new XMLHttpRequest(); x.open('POST', '/_/echo?xhr', false);"
                            "x.setRequestHeader('X-Kel-Xhr', 'one'); x.send('payload');"
                            "var e = JSON.parse(x.responseText);"
                            "report(x.status + ' ' + e.method + ' ' + x.getResponseHeader('content-type') + ' ' +"
                            "  JSON.stringify(e.headers).indexOf('X-Kel-Xhr') + ' ' + e.body_b64);"
                            "</script></body></html>");
    CefRefPtr<TestClient> client = new TestClient;
    HostWindow w(client, Url(page));
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", "main 200"));
    EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived", "report|200 POST application/json ", 2000));
    EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived", " cGF5bG9hZA==|", 1000));  // "payload"
    // Had the custom header not reached the server, its index would be -1 right after the content
    // type; the report already arrived, so a short wait suffices.
    EXPECT_FALSE(client->WaitFor("OnProcessMessageReceived", "application/json -1", 10));
    // The request went through the client's request callbacks on the IO thread.
    EXPECT_TRUE(client->WaitFor("OnResourceLoadComplete", kel_test::HttpBase() + "/_/echo?xhr status=1 http=200"));
    CloseAndWait(w);
}

TEST_F(CefPagesTest, WebPagesCannotReachLocalFilesButLocalPagesCan) {
    kel_test::ScratchDir dir;
    ASSERT_TRUE(kel_test::WriteFileBytes(dir.file(L"local.js"), "report('local script ran');"));
    std::string js = "file:///" + CefString(dir.file(L"local.js")).ToString();
    for (char& c : js)
        if (c == '\\') c = '/';
    std::string body = "<html><body><script src='" + js + "'></script><script>"
                       "var x = new XMLHttpRequest(); x.open('GET', '" + js + "', false);"
                       "try { x.send(); report('xhr ' + x.status + ' ' + x.responseText.length); }"
                       "catch (e) { report('xhr failed'); }"
                       "report('done');</script></body></html>";
    // The same body is written locally and later served over HTTP, so only the page's origin
    // differs between the two runs.
    ASSERT_TRUE(kel_test::WriteFileBytes(dir.file(L"local.html"), body));
    std::string localPage = "file:///" + CefString(dir.file(L"local.html")).ToString();
    for (char& c : localPage)
        if (c == '\\') c = '/';

    // From a web page: the local script does not run and the request fails.
    CefRefPtr<TestClient> web = new TestClient;
    HostWindow w1(web, Url(Page("reach.html", body)));
    // done is the last report the page makes, so by then any earlier report is already recorded
    // and the short negative waits below are enough.
    ASSERT_TRUE(web->WaitFor("OnProcessMessageReceived", "report|done"));
    EXPECT_FALSE(web->WaitFor("OnProcessMessageReceived", "report|local script ran", 10));
    EXPECT_FALSE(web->WaitFor("OnProcessMessageReceived", "report|xhr 200", 10));
    CloseAndWait(w1);

    // A local page may load a local script (its requests to files follow the page's own origin rules).
    CefRefPtr<TestClient> local = new TestClient;
    HostWindow w2(local, localPage);
    ASSERT_TRUE(local->WaitFor("OnProcessMessageReceived", "report|done"));
    EXPECT_TRUE(local->WaitFor("OnProcessMessageReceived", "report|local script ran", 10));
    CloseAndWait(w2);
}

// Array.prototype.join builds its result in one pass: a page joining 16 Mi parts into a 16 MiB string ends
// within a bound that re-joining the result every few thousand parts (minutes here) cannot meet, and join
// keeps its meaning for holes, null, objects, separators, array-likes and a throwing part.
TEST_F(CefPagesTest, APageBuildsSixteenMebibytesByJoinInBoundedTime) {
    // new Array(n + 1).join('z') yields n characters; with n = 16 << 20 that is 16777216. In the
    // other joins null, undefined and holes become empty strings, so [1, null, undefined, 'x', o,
    // , 2.5] joined with - gives 1---x-o--2.5, and the array-like with index 1 missing gives
    // a<><>c.
    std::string path =
        Page("join.html",
             "<html><body><script>"
             "var s = new Array((16 << 20) + 1).join('z');"
             "var thrown = '';"
             "try { [1, {toString: function () { throw new Error('no'); }}].join(); }"
             "catch (e) { thrown = e.message; }"
             "report('joined ' + s.length + ' ' + s.charAt(12345678) + ' ' + s.indexOf('y') + ' ' +"
             "  [1, null, undefined, 'x', {toString: function () { return 'o'; }}, , 2.5].join('-') +"
             "  ' ' + [[1, 2], [3]].join(';') + ' ' + [].join() + '|' + [1, 2].join() + ' ' +"
             "  Array.prototype.join.call({length: 3, 0: 'a', 2: 'c'}, '<>') + ' ' + thrown);"
             "</script></body></html>");
    CefRefPtr<TestClient> client = new TestClient;
    HostWindow w(client, Url(path));
    // The 60 s wait is the time bound; an empty join gives nothing before the |, and the throwing
    // toString leaves its message no at the end.
    EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived",
                                "report|joined 16777216 z -1 1---x-o--2.5 1,2;3 |1,2 a<><>c no|", 60000));
    CloseAndWait(w);
}
