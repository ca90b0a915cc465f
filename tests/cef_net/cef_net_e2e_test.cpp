// The engine's network features end to end: real browsers (this program is their renderer), the test HTTP
// server, and the test proxy in front of it (KEL_TEST_PROXY_PORT), which takes any host name.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "include/cef_app.h"
#include "include/cef_cookie.h"
#include "include/cef_download_handler.h"
#include "include/cef_request_context.h"
#include "net/pac_script.h"
#include "test_env.h"
#include "test_host.h"

using cef_test::HostWindow;
using cef_test::TestClient;

// Calls SetEarlyMain with cef_test::RunSubProcess during static initialization, so browser
// subprocesses started from this executable are handed to it.
static const bool kEarly = kel_test::SetEarlyMain(cef_test::RunSubProcess);

namespace {

// Reads the proxy port from the environment; a missing or non-numeric value gives 0, which
// KEL_REQUIRE_PROXY treats as no proxy.
int ProxyPort() {
    const char* v = getenv("KEL_TEST_PROXY_PORT");
    return v ? atoi(v) : 0;
}
std::string ProxyAddress() { return "127.0.0.1:" + std::to_string(ProxyPort()); }
// Skips the test when either server is missing. GTEST_SKIP returns from the enclosing function, so
// the macro belongs directly in a test body.
#define KEL_REQUIRE_PROXY()        \
    KEL_REQUIRE_HTTP_SERVER();     \
    if (ProxyPort() == 0) GTEST_SKIP() << "no test proxy (KEL_TEST_PROXY_PORT)"

// Returns an empty string when the log request fails, so ProxySaw then reports false.
std::string ProxyLog() {
    kel_test::HttpResult r = kel_test::HttpGet("http://" + ProxyAddress() + "/_proxy/log");
    return r.ok ? r.body : std::string();
}
// Looks for the exact JSON text "url": "<url>" in the proxy log, so the URL must match as logged,
// including scheme and host.
bool ProxySaw(const std::string& url) { return ProxyLog().find("\"url\": \"" + url + "\"") != std::string::npos; }

// The Cookie header of the first logged request for path ("<none>" without one, "<missing>" when never asked).
std::string CookieSent(const std::string& path, int since) {
    // Scans raw requests logged since index since. The trailing space in "GET <path> " keeps
    // "/net/c/echo1" from matching a request for "/net/c/echo10".
    for (const std::string& raw : kel_test::ServerRawRequests(since)) {
        std::string line = "GET " + path + " ";
        if (raw.compare(0, line.size(), line) != 0) continue;
        // The leading CRLF anchors the match to a header start, so a header such as "X-Cookie" is
        // not taken.
        size_t c = raw.find("\r\nCookie: ");
        if (c == std::string::npos) return "<none>";
        // Skips the 10 characters of "\r\nCookie: ".
        c += 10;
        // Takes the header value up to the next CRLF, e.g. "ha=1; s=1; d=1".
        return raw.substr(c, raw.find("\r\n", c) - c);
    }
    return "<missing>";
}

// True when the server logged any GET for path since the index, with or without cookies; tests
// pair it with ProxySaw to tell a direct request from a proxied one.
bool SawDirect(const std::string& path, int since) { return CookieSent(path, since) != "<missing>"; }

// A scripted answer with any number of headers of one name (Set-Cookie).
bool Script(const std::string& path, const std::string& headerName, const std::vector<std::string>& values,
            const std::string& body = "<html><body>ok</body></html>", const std::string& type = "text/html") {
    // The JSON is built by plain concatenation, so callers pass body and header values already
    // JSON-escaped, as the Content-Disposition value below does.
    std::string json = "{\"path\": \"" + path + "\", \"status\": 200, \"body\": \"" + body +
                       "\", \"headers\": {\"Content-Type\": \"" + type + "\"";
    // An empty headerName adds only Content-Type.
    if (!headerName.empty()) {
        json += ", \"" + headerName + "\": [";
        // Joins the values into a JSON array, e.g. {"a", "b"} becomes ["a", "b"].
        for (size_t i = 0; i < values.size(); ++i) json += (i ? ", \"" : "\"") + values[i] + "\"";
        json += "]";
    }
    // Closes the headers object and then the outer object.
    json += "}}";
    kel_test::HttpResult r = kel_test::HttpPost(kel_test::HttpBase() + "/_/script", json);
    // Succeeds only when the server accepted the script with status 200.
    return r.ok && r.status == 200;
}

// Loads each URL in turn in one browser and waits for its load to end.
bool LoadAll(CefRefPtr<TestClient> client, const std::vector<std::string>& urls, size_t from = 0) {
    // The HostWindow already started loading urls[0], so only later URLs are navigated. When from
    // is above 0, every URL from that index on is navigated.
    for (size_t i = from; i < urls.size(); ++i) {
        if (i > 0) client->Browser()->GetMainFrame()->LoadURL(urls[i]);
        if (!client->WaitFor("OnLoadEnd", urls[i])) {
            fprintf(stderr, "no load end for %s\n", urls[i].c_str());
            return false;
        }
    }
    return true;
}

CefRefPtr<CefValue> ProxyPref(const std::vector<std::pair<std::wstring, std::wstring>>& kv) {
    CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
    for (auto& e : kv) d->SetString(e.first, e.second);
    CefRefPtr<CefValue> v = CefValue::Create();
    v->SetDictionary(d);
    return v;
}

// Sets "proxy" on the UI thread; the error text when refused.
std::string SetProxy(CefRefPtr<CefValue> value) {
    // "not run" remains only if the lambda never ran.
    std::string result = "not run";
    cef_test::RunOnUI([&]() {
        CefString error;
        // Runs on the UI thread, because the test shows the same call failing from another thread;
        // a null value restores the default.
        bool ok = CefRequestContext::GetGlobalContext()->SetPreference("proxy", value, error);
        result = ok ? "ok" : "refused: " + error.ToString();
    });
    return result;
}

std::string ProxyMode() {
    std::string mode;
    cef_test::RunOnUI([&]() {
        CefRefPtr<CefValue> v = CefRequestContext::GetGlobalContext()->GetPreference("proxy");
        // "<null>" when the preference has no dictionary value.
        mode = v && v->GetDictionary() ? v->GetDictionary()->GetString("mode").ToString() : "<null>";
    });
    return mode;
}

// Deletes every cookie through a visitor that asks for each one's deletion; the number visited.
class DeleteAllVisitor : public CefCookieVisitor {
public:
    // The counter belongs to the caller. The destructor signals done once the manager releases the
    // visitor after the walk.
    DeleteAllVisitor(std::atomic<int>* visited, HANDLE done) : m_visited(visited), m_done(done) {}
    ~DeleteAllVisitor() override { SetEvent(m_done); }  // released after the walk
    bool Visit(const CefCookie&, int, int, bool& deleteCookie) override {
        ++*m_visited;
        // Marks each visited cookie for deletion; returning true keeps the walk going through
        // every cookie.
        deleteCookie = true;
        return true;
    }

private:
    std::atomic<int>* m_visited;
    HANDLE m_done;
    IMPLEMENT_REFCOUNTING(DeleteAllVisitor);
};

// Starts the engine in a child with a cache path ("-" for none) and loads the URLs; with "clear" first it
// walks all cookies deleting them. Exit code: 10 + the number of cookies visited, 1 on a failure.
KEL_TEST_CHILD(cookie_run) {
    // Expected arguments: the cache path, the mode ("load" or "clear"), then the URLs mixed with
    // switches.
    if (args.size() < 3) return 1;
    CefSettings settings;
    // With the multi-threaded message loop, CEF runs its UI thread apart from this one, so this
    // thread can block on waits.
    settings.multi_threaded_message_loop = 1;
    settings.no_sandbox = 1;
    settings.log_severity = LOGSEVERITY_DISABLE;
    // "-" leaves cache_path empty, so cookies live only in memory, as the last part of the cookie
    // test checks.
    if (args[0] != L"-") CefString(&settings.cache_path) = args[0];
    if (!CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, cef_test::TestApplication().get(), nullptr))
        return 1;
    std::vector<std::string> urls;
    // Arguments that start with "--", such as the --proxy-server switch added by RunCookieChild,
    // are not treated as URLs.
    for (size_t i = 2; i < args.size(); ++i)
        if (args[i].compare(0, 2, L"--") != 0) urls.push_back(CefString(args[i]).ToString());  // not the switches
    std::atomic<int> visited{0};
    // The delete walk runs before any browser opens, and its count shifts the exit code; e.g. 4
    // cookies visited give 14.
    if (args[1] == L"clear") {
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
        if (!manager || !manager->VisitAllCookies(new DeleteAllVisitor(&visited, done))) return 1;
        // Only the visitor's destructor signals done, so a walk that never releases the visitor
        // fails the child after 10 s.
        if (WaitForSingleObject(done, 10000) != WAIT_OBJECT_0) return 1;
        CloseHandle(done);
    }
    // Codes start at 10, so a run with no cookies visited (10) stays distinct from failure (1).
    int rc = 10 + visited.load();
    {
        CefRefPtr<TestClient> client = new TestClient;
        HostWindow w(client, urls[0]);
        if (!LoadAll(client, urls)) rc = 1;
        // The inner scope releases the window and client before CefShutdown.
        CloseAndWait(w);
    }
    CefShutdown();
    return rc;
}

int RunCookieChild(const std::wstring& cache, const std::wstring& mode, const std::vector<std::string>& urls) {
    // Builds the child's command line: the quoted cache path, the mode, the proxy switch, then
    // each URL in quotes. The proxy accepts any host name, which lets made-up hosts such as
    // a.game.test reach the test server.
    std::wstring a = L"\"" + cache + L"\" " + mode + L" --proxy-server=" + CefString(ProxyAddress()).ToWString();
    for (const std::string& u : urls) a += L" \"" + CefString(u).ToWString() + L"\"";
    void* p = kel_test::StartChild("cookie_run", a);
    // -2 marks a child that could not be started, distinct from any exit code the child returns.
    if (!p) return -2;
    int rc = kel_test::WaitChild(p, 60000);
    CloseHandle(p);
    return rc;
}

}  // namespace

TEST(CefNetE2E, CookiesOfSeveralHostsComeBackSurviveARestartAndGoWithADeleteAllWalk) {
    KEL_REQUIRE_PROXY();
    // d carries Domain=game.test, so b.game.test receives it too. ha and s are host-only cookies
    // for a.game.test, and s has no expiry, which makes it a session cookie.
    ASSERT_TRUE(Script("/net/c/set-a", "Set-Cookie",
                       {"ha=1; Max-Age=3600", "d=1; Domain=game.test; Path=/; Max-Age=3600", "s=1", "garbage",
                        "bad=1; Domain=other.test", "sec=1; Secure"}));
    // hb is host-only for b.game.test and persists for an hour.
    ASSERT_TRUE(Script("/net/c/set-b", "Set-Cookie", {"hb=2; Max-Age=3600; Path=/"}));
    // x is persistent for other.test through its far Expires date.
    ASSERT_TRUE(Script("/net/c/set-x", "Set-Cookie", {"x=3; Expires=Fri, 01 Jan 2100 00:00:00 GMT"}));
    kel_test::ScratchDir cache;
    std::wstring dir = cache.path() + L"\\cache";

    int since = kel_test::ServerLogCount();
    // 10 means no cookies were visited (load mode) and every load ended.
    ASSERT_EQ(10, RunCookieChild(dir, L"load",
                                 {"http://a.game.test/net/c/set-a", "http://b.game.test/net/c/set-b",
                                  "http://other.test/net/c/set-x", "http://a.game.test/net/c/echo1",
                                  "http://b.game.test/net/c/echo1", "http://other.test/net/c/echo1"}));
    // set-a is the first request in this cache, so no cookie exists yet.
    EXPECT_EQ("<none>", CookieSent("/net/c/set-a", since));
    // Longest path first, then oldest: host-only, session and domain cookies; the malformed, foreign-domain
    // and insecure Secure ones were dropped.
    EXPECT_EQ("ha=1; s=1; d=1", CookieSent("/net/c/echo1", since));
    std::vector<std::string> raws = kel_test::ServerRawRequests(since);
    int echoes = 0;
    for (const std::string& raw : raws) {
        // find(...) != 0 skips any request that does not begin with this request line.
        if (raw.find("GET /net/c/echo1 ") != 0) continue;
        ++echoes;
        if (raw.find("Host: b.game.test") != std::string::npos) {
            // b.game.test receives the domain cookie d and its own hb, but none of a.game.test's
            // host-only cookies.
            EXPECT_NE(std::string::npos, raw.find("Cookie: d=1; hb=2\r\n"));
        }
        if (raw.find("Host: other.test") != std::string::npos) {
            EXPECT_NE(std::string::npos, raw.find("Cookie: x=3\r\n"));
        }
    }
    // One echo1 request per host.
    EXPECT_EQ(3, echoes);

    // A restart with the same cache path sends the persistent ones, not the session cookie.
    since = kel_test::ServerLogCount();
    ASSERT_EQ(10, RunCookieChild(dir, L"load", {"http://a.game.test/net/c/echo2"}));
    // ha and d have a Max-Age, so they were saved in the cache; s was session-only and is gone
    // after the restart.
    EXPECT_EQ("ha=1; d=1", CookieSent("/net/c/echo2", since));

    // A walk that deletes every cookie visits the four that were kept; nothing is sent afterwards, nor after
    // the next restart.
    since = kel_test::ServerLogCount();
    // 14 = 10 + 4 visited: ha, d, hb and x.
    ASSERT_EQ(14, RunCookieChild(dir, L"clear", {"http://a.game.test/net/c/echo3", "http://other.test/net/c/echo3b"}));
    EXPECT_EQ("<none>", CookieSent("/net/c/echo3", since));
    EXPECT_EQ("<none>", CookieSent("/net/c/echo3b", since));
    since = kel_test::ServerLogCount();
    // A fresh process on the same cache confirms that the deletion was persisted.
    ASSERT_EQ(10, RunCookieChild(dir, L"load", {"http://a.game.test/net/c/echo4"}));
    EXPECT_EQ("<none>", CookieSent("/net/c/echo4", since));

    // Without a cache path nothing survives the process.
    ASSERT_EQ(10, RunCookieChild(L"-", L"load", {"http://a.game.test/net/c/set-a", "http://a.game.test/net/c/echo5"}));
    since = kel_test::ServerLogCount();
    ASSERT_EQ(10, RunCookieChild(L"-", L"load", {"http://a.game.test/net/c/echo6"}));
    EXPECT_EQ("<none>", CookieSent("/net/c/echo6", since));
}

class CefNetEngineTest : public ::testing::Test {
protected:
    // Every test of this fixture starts the engine first.
    void SetUp() override { cef_test::StartEngine(); }
};

TEST_F(CefNetEngineTest, ProxyPreferenceRoutesTheNextRequestOfEveryBrowserAndRefusesBadValues) {
    KEL_REQUIRE_PROXY();
    std::string base = kel_test::HttpBase();
    CefRefPtr<TestClient> first = new TestClient;
    HostWindow w1(first, base + "/net/p/direct");
    // This browser opens before any proxy preference is set, so its first load goes direct.
    ASSERT_TRUE(first->WaitFor("OnLoadEnd", "/net/p/direct"));
    EXPECT_FALSE(ProxySaw(base + "/net/p/direct"));

    // Before any change, the preference reports "system" mode.
    EXPECT_EQ("system", ProxyMode());
    bool can = false;
    cef_test::RunOnUI([&]() { can = CefRequestContext::GetGlobalContext()->CanSetPreference("proxy"); });
    EXPECT_TRUE(can);
    CefRefPtr<CefValue> text = CefValue::Create();
    text->SetString("fixed_servers");
    // A plain string is refused because the proxy preference expects a dictionary.
    EXPECT_EQ("refused: Trying to set a preference of type DICTIONARY to value of type STRING", SetProxy(text));
    std::string unknown;
    cef_test::RunOnUI([&]() {
        CefString error;
        CefRequestContext::GetGlobalContext()->SetPreference("no.such.pref", text, error);
        unknown = error.ToString();
    });
    EXPECT_EQ("Trying to modify an unregistered preference", unknown);
    CefString offThreadError;
    // Called on the test thread rather than the UI thread, so the call is refused.
    EXPECT_FALSE(CefRequestContext::GetGlobalContext()->SetPreference("proxy", text, offThreadError));
    EXPECT_FALSE(CefRequestContext::GetGlobalContext()->HasPreference("proxy"));  // not on the UI thread

    // Switches to fixed_servers pointing at the test proxy.
    ASSERT_EQ("ok", SetProxy(ProxyPref({{L"mode", L"fixed_servers"}, {L"server", CefString(ProxyAddress())}})));
    CefRefPtr<TestClient> second = new TestClient;
    // proxied.test is reachable only through the test proxy, so this load ending at all shows the
    // request was proxied.
    HostWindow w2(second, "http://proxied.test/net/p/next");
    ASSERT_TRUE(second->WaitFor("OnLoadEnd", "/net/p/next"));
    EXPECT_TRUE(ProxySaw("http://proxied.test/net/p/next"));
    // The browser opened before the change also routes its next request through the proxy.
    first->Browser()->GetMainFrame()->LoadURL(base + "/net/p/first-again");
    ASSERT_TRUE(first->WaitFor("OnLoadEnd", "/net/p/first-again"));
    EXPECT_TRUE(ProxySaw(base + "/net/p/first-again"));

    // Back to system mode, the same browser's next request goes direct again.
    ASSERT_EQ("ok", SetProxy(ProxyPref({{L"mode", L"system"}})));
    second->Browser()->GetMainFrame()->LoadURL(base + "/net/p/after");
    ASSERT_TRUE(second->WaitFor("OnLoadEnd", "/net/p/after"));
    EXPECT_FALSE(ProxySaw(base + "/net/p/after"));

    // A proxy that can't be reached fails the load with Chromium's code.
    ASSERT_EQ("ok", SetProxy(ProxyPref({{L"mode", L"fixed_servers"}, {L"server", L"127.0.0.1:1"}})));
    second->Browser()->GetMainFrame()->LoadURL(base + "/net/p/deadproxy");
    EXPECT_TRUE(second->WaitFor("OnLoadError", "-130"));
    // A null value restores the default, which reads back as "system".
    ASSERT_EQ("ok", SetProxy(nullptr));  // back to the default
    EXPECT_EQ("system", ProxyMode());
    CloseAndWait(w1);
    CloseAndWait(w2);
}

TEST_F(CefNetEngineTest, PacScriptSendsOneHostThroughTheProxyAndBrokenOnesGoDirect) {
    KEL_REQUIRE_PROXY();
    std::string base = kel_test::HttpBase();
    // In the PAC script, hosts under .viapac.test use the test proxy with DIRECT as fallback.
    // fallback.test lists a dead proxy before the test proxy, and every other host goes DIRECT.
    // Single quotes keep the script valid inside the unescaped JSON body.
    ASSERT_TRUE(Script("/net/pac/route.pac", "", {},
                       "function FindProxyForURL(url, host) { if (dnsDomainIs(host, '.viapac.test')) return 'PROXY " +
                           ProxyAddress() + "; DIRECT'; if (host == 'fallback.test') return 'PROXY 127.0.0.1:1; PROXY " +
                           ProxyAddress() + "'; return 'DIRECT'; }",
                       "application/x-ns-proxy-autoconfig"));
    // A script whose FindProxyForURL always throws.
    ASSERT_TRUE(Script("/net/pac/throws.pac", "", {}, "function FindProxyForURL(u, h) { throw 'broken'; }"));
    // A script that never returns, which only an execution time limit can stop.
    ASSERT_TRUE(Script("/net/pac/loops.pac", "", {}, "function FindProxyForURL(u, h) { for (;;) {} }"));

    ASSERT_EQ("ok", SetProxy(ProxyPref({{L"mode", L"pac_script"}, {L"pac_url", CefString(base + "/net/pac/route.pac")}})));
    CefRefPtr<TestClient> client = new TestClient;
    HostWindow w(client, "http://www.viapac.test/net/pac/one");
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", "/net/pac/one"));
    EXPECT_TRUE(ProxySaw("http://www.viapac.test/net/pac/one"));
    // The snapshot is taken before "/two", so SawDirect looks only at this load.
    int since = kel_test::ServerLogCount();
    client->Browser()->GetMainFrame()->LoadURL(base + "/net/pac/two");
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", "/net/pac/two"));
    EXPECT_FALSE(ProxySaw(base + "/net/pac/two"));
    EXPECT_TRUE(SawDirect("/net/pac/two", since));
    // The first proxy of the answer is down: the next one carries the request.
    client->Browser()->GetMainFrame()->LoadURL("http://fallback.test/net/pac/three");
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", "/net/pac/three"));
    EXPECT_TRUE(ProxySaw("http://fallback.test/net/pac/three"));

    // A script that throws or loops, and a PAC URL that fails: direct, in bounded time.
    ASSERT_TRUE(cef_engine::PacScript::HasTimeLimit()) << "Duktape was built without its execution-timeout hook";
    int n = 0;
    // The four cases are a throwing script, a looping script, an unreachable PAC URL, and a PAC
    // path the server does not serve.
    for (const std::string& pac : {base + "/net/pac/throws.pac", base + "/net/pac/loops.pac",
                                   std::string("http://127.0.0.1:1/none.pac"), base + "/net/pac/missing.pac"}) {
        SCOPED_TRACE(pac);
        ASSERT_EQ("ok", SetProxy(ProxyPref({{L"mode", L"pac_script"}, {L"pac_url", CefString(pac)}})));
        // Each case gets its own path (broken1 to broken4), so log lookups never match an earlier
        // case.
        std::string path = "/net/pac/broken" + std::to_string(++n);
        since = kel_test::ServerLogCount();
        ULONGLONG start = GetTickCount64();
        client->Browser()->GetMainFrame()->LoadURL(base + path);
        ASSERT_TRUE(client->WaitFor("OnLoadEnd", path));
        // Each broken setup must fall back to a direct load in under 10 s.
        EXPECT_LT(GetTickCount64() - start, 10000u);
        EXPECT_TRUE(SawDirect(path, since));
        EXPECT_FALSE(ProxySaw(base + path));
    }
    // Restores the default so later tests start in system mode; the result is not checked.
    SetProxy(nullptr);
    CloseAndWait(w);
}

namespace {

// Runs the engine with proxy switches on its command line and checks that they outrank the preference.
// Exit code 0 when every check held.
KEL_TEST_CHILD(switch_run) {
    // Expected arguments: the mode the preference should report, the URL to load, then the proxy
    // switches.
    if (args.size() < 2) return 1;
    cef_test::StartEngine();
    std::string expectMode = CefString(args[0]).ToString();
    std::string url = CefString(args[1]).ToString();
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            fprintf(stderr, "switch_run: %s\n", what);
            ++failures;
        }
    };
    bool can = true;
    cef_test::RunOnUI([&]() { can = CefRequestContext::GetGlobalContext()->CanSetPreference("proxy"); });
    // With a proxy switch on the command line, the preference is reported as not settable,
    // reflects the switch, and rejects writes.
    check(!can, "CanSetPreference is true");
    check(ProxyMode() == expectMode, "GetPreference does not show the switch");
    check(SetProxy(ProxyPref({{L"mode", L"fixed_servers"}, {L"server", L"127.0.0.1:1"}})) ==
              "refused: Trying to modify a preference that is not user modifiable",
          "SetPreference was not refused");
    CefRefPtr<TestClient> client = new TestClient;
    {
        HostWindow w(client, url);
        check(client->WaitFor("OnLoadEnd", url), "no load end");
        CloseAndWait(w);
    }
    CefShutdown();
    return failures ? 1 : 0;
}

int RunSwitchChild(const std::wstring& switches, const std::string& mode, const std::string& url) {
    // Argument order: the mode, the quoted URL, then the switches as given.
    void* p = kel_test::StartChild("switch_run", CefString(mode).ToWString() + L" \"" + CefString(url).ToWString() +
                                                     L"\" " + switches);
    if (!p) return -2;
    int rc = kel_test::WaitChild(p, 60000);
    CloseHandle(p);
    return rc;
}

}  // namespace

TEST(CefNetE2E, ProxySwitchesOnTheCommandLineWin) {
    KEL_REQUIRE_PROXY();
    std::string base = kel_test::HttpBase();
    // The fixed_servers switch sends switch.test through the test proxy.
    EXPECT_EQ(0, RunSwitchChild(L"--proxy-server=" + CefString(ProxyAddress()).ToWString(), "fixed_servers",
                                "http://switch.test/net/s/one"));
    EXPECT_TRUE(ProxySaw("http://switch.test/net/s/one"));
    int since = kel_test::ServerLogCount();
    // Given both switches, the child must report "direct", and the load must reach the server
    // without the proxy.
    EXPECT_EQ(0, RunSwitchChild(L"--no-proxy-server --proxy-server=" + CefString(ProxyAddress()).ToWString(), "direct",
                                base + "/net/s/two"));
    EXPECT_TRUE(SawDirect("/net/s/two", since));
    EXPECT_FALSE(ProxySaw(base + "/net/s/two"));
}

namespace {

class DownloadClient : public TestClient, public CefDownloadHandler {
public:
    // The client serves as its own download handler.
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
    void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item, const CefString& suggested_name,
                          CefRefPtr<CefBeforeDownloadCallback> callback) override {
        // Logs the thread tag, URL, suggested name, MIME type and total bytes as one detail
        // string, the exact format the tests wait for, e.g. "UI <base>/net/dl/pack
        // kel-net-pack.zip application/zip 9".
        Log("OnBeforeDownload", cef_test::ThreadTag() + " " + item->GetURL().ToString() + " " +
                                    suggested_name.ToString() + " " + item->GetMimeType().ToString() + " " +
                                    std::to_string(item->GetTotalBytes()));
        // With no savePath, the callback is never continued, and the first download test expects
        // that download to end canceled.
        if (!savePath.empty()) callback->Continue(savePath, false);
    }
    void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                           CefRefPtr<CefDownloadItemCallback>) override {
        // Logs the state and received bytes, e.g. "complete 10".
        Log("OnDownloadUpdated", std::string(item->IsComplete() ? "complete" : item->IsCanceled() ? "canceled" : "progress") +
                                     " " + std::to_string(item->GetReceivedBytes()));
    }
    std::wstring savePath;
};

}  // namespace

TEST_F(CefNetEngineTest, AttachmentsRaiseTheDownloadCallbackAndSaveOnlyWhenContinued) {
    KEL_REQUIRE_HTTP_SERVER();
    std::string base = kel_test::HttpBase();
    // The \\\" in the C++ source becomes \" in the JSON, so the header reads
    // filename="kel-net-pack.zip"; the body "PKzipdata" is 9 bytes.
    ASSERT_TRUE(Script("/net/dl/pack", "Content-Disposition", {"attachment; filename=\\\"kel-net-pack.zip\\\""},
                       "PKzipdata", "application/zip"));
    ASSERT_TRUE(Script("/net/dl/blob.bin", "", {}, "0123456789", "application/octet-stream"));
    std::wstring defaultTarget = L"";
    {
        // Not continued: nothing is written, the page does not change.
        CefRefPtr<DownloadClient> client = new DownloadClient;
        HostWindow w(client, base + "/net/dl/start");
        ASSERT_TRUE(client->WaitFor("OnLoadEnd", "/net/dl/start"));
        client->Browser()->GetMainFrame()->LoadURL(base + "/net/dl/pack");
        // The callback ran on the UI thread with the name from Content-Disposition and a total of
        // 9 bytes.
        ASSERT_TRUE(client->WaitFor("OnBeforeDownload", "UI " + base + "/net/dl/pack kel-net-pack.zip application/zip 9"));
        EXPECT_TRUE(client->WaitFor("OnDownloadUpdated", "canceled"));
        EXPECT_TRUE(client->WaitFor("OnLoadError", "-3"));
        EXPECT_EQ(base + "/net/dl/start", client->Browser()->GetMainFrame()->GetURL().ToString());
        // The attachment did not count as a finished page load.
        EXPECT_EQ(1, client->Count("OnLoadEnd"));  // only the first page
        CloseAndWait(w);
    }
    {
        // Continued with a path: saved there with progress up to complete.
        kel_test::ScratchDir dir;
        CefRefPtr<DownloadClient> client = new DownloadClient;
        client->savePath = dir.file(L"saved.bin");
        HostWindow w(client, base + "/net/dl/blob.bin");
        // With savePath set, the download proceeds; the body "0123456789" is 10 bytes.
        ASSERT_TRUE(client->WaitFor("OnBeforeDownload", "blob.bin application/octet-stream 10"));
        ASSERT_TRUE(client->WaitFor("OnDownloadUpdated", "complete 10"));
        std::string saved;
        EXPECT_TRUE(kel_test::ReadFileBytes(dir.file(L"saved.bin"), &saved));
        EXPECT_EQ("0123456789", saved);
        CloseAndWait(w);
    }
}

TEST_F(CefNetEngineTest, StartDownloadSavesAnyResponseThroughTheDownloadHandler) {
    KEL_REQUIRE_HTTP_SERVER();
    std::string base = kel_test::HttpBase();
    // A page the browser would show is downloaded all the same.
    ASSERT_TRUE(Script("/net/sd/page.html", "", {}, "<html><body>saved page</body></html>", "text/html"));
    kel_test::ScratchDir dir;
    CefRefPtr<DownloadClient> client = new DownloadClient;
    client->savePath = dir.file(L"page.html");
    HostWindow w(client, base + "/net/sd/start");
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", "/net/sd/start"));
    client->Browser()->GetHost()->StartDownload(base + "/net/sd/page.html");
    ASSERT_TRUE(client->WaitFor("OnBeforeDownload", "UI " + base + "/net/sd/page.html page.html text/html 36"));
    ASSERT_TRUE(client->WaitFor("OnDownloadUpdated", "complete 36"));
    std::string saved;
    EXPECT_TRUE(kel_test::ReadFileBytes(dir.file(L"page.html"), &saved));
    EXPECT_EQ("<html><body>saved page</body></html>", saved);
    // The browser stays on its page.
    EXPECT_EQ(1, client->Count("OnLoadStart"));
    EXPECT_EQ(base + "/net/sd/start", client->Browser()->GetMainFrame()->GetURL().ToString());
    // A request that fails starts no download.
    client->Browser()->GetHost()->StartDownload("http://127.0.0.1:1/unreachable.bin");
    ASSERT_TRUE(Script("/net/sd/second.txt", "", {}, "two", "text/plain"));
    client->Browser()->GetHost()->StartDownload(base + "/net/sd/second.txt");
    // "two" gives a total of 3 bytes.
    ASSERT_TRUE(client->WaitFor("OnBeforeDownload", "second.txt text/plain 3"));
    EXPECT_EQ(2, client->Count("OnBeforeDownload"));
    CloseAndWait(w);
}

TEST_F(CefNetEngineTest, ReloadIgnoreCacheAsksForAFreshCopy) {
    KEL_REQUIRE_HTTP_SERVER();
    std::string base = kel_test::HttpBase();
    int since = kel_test::ServerLogCount();
    CefRefPtr<TestClient> client = new TestClient;
    HostWindow w(client, base + "/net/r/page");
    ASSERT_TRUE(client->WaitFor("OnLoadEnd", "/net/r/page"));
    client->Browser()->ReloadIgnoreCache();
    // Polls up to 200 × 50 ms = 10 s for the reload to finish.
    for (int i = 0; i < 200 && client->Count("OnLoadEnd") < 2; ++i) Sleep(50);
    ASSERT_EQ(2, client->Count("OnLoadEnd"));
    std::vector<std::string> raws;
    for (const std::string& raw : kel_test::ServerRawRequests(since))
        if (raw.find("GET /net/r/page ") == 0) raws.push_back(raw);
    ASSERT_EQ(2u, raws.size());
    // The first load sends no Cache-Control: no-cache, and the reload that ignores the cache does.
    EXPECT_EQ(std::string::npos, raws[0].find("Cache-Control: no-cache"));
    EXPECT_NE(std::string::npos, raws[1].find("Cache-Control: no-cache"));
    CloseAndWait(w);
}
