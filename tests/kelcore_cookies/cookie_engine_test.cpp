// Cookie clearing and the domain cookie filters on the real engine: a host program (a child of this test)
// starts the core with a cache folder, lets pages of several hosts set cookies through the test proxy, and
// clears or filters them; the test server's request log shows what later requests carry.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include "include/cef_app.h"
#include "browser_core.h"
#include "cef_all_cookie_visitor_imp.h"
#include "cef_web_browser_object.h"
#include "cookie_filters.h"
#include "host_log.h"
#include "renderer_core_api.h"
#include "test_env.h"

namespace {

int ProxyPort() {
    const char* v = getenv("KEL_TEST_PROXY_PORT");
    return v ? atoi(v) : 0;
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    return kel_test::PumpMessagesUntil(done, timeoutMs);
}

// Lists the cookies it is shown ("name@domain", sorted) and deletes none; done is set once the engine has
// released it, after the walk. Walks run one after another on the IO thread, so a listing also marks the end
// of every walk asked for before it.
class ListingVisitor : public CefCookieVisitor {
public:
    ListingVisitor(std::vector<std::string>* seen, HANDLE done) : m_seen(seen), m_done(done) {}
    ~ListingVisitor() override { SetEvent(m_done); }
    bool Visit(const CefCookie& cookie, int, int, bool& deleteCookie) override {
        m_seen->push_back(CefString(&cookie.name).ToString() + "@" + CefString(&cookie.domain).ToString());
        deleteCookie = false;
        return true;
    }

private:
    std::vector<std::string>* m_seen;
    HANDLE m_done;
    IMPLEMENT_REFCOUNTING(ListingVisitor);
};

// The clearing visitor itself, counting its calls and reporting its release.
class CountingClearVisitor : public CefAllCookieVisitorImp {
public:
    CountingClearVisitor(std::atomic<int>* calls, HANDLE done) : m_calls(calls), m_done(done) {}
    ~CountingClearVisitor() override { SetEvent(m_done); }
    bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) override {
        ++*m_calls;
        return CefAllCookieVisitorImp::Visit(cookie, count, total, deleteCookie);
    }

private:
    std::atomic<int>* m_calls;
    HANDLE m_done;
};

std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : ",") + s;
    return out;
}

// Every cookie now, sorted; "<timeout>" when the walk never ended.
std::string ListCookies() {
    std::vector<std::string> seen;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
    if (!manager || !manager->VisitAllCookies(new ListingVisitor(&seen, done))) return "<no walk>";
    bool ended = WaitForSingleObject(done, 10000) == WAIT_OBJECT_0;
    CloseHandle(done);
    if (!ended) return "<timeout>";
    std::sort(seen.begin(), seen.end());
    return Join(seen);
}

class SetDone : public CefSetCookieCallback {
public:
    explicit SetDone(HANDLE done) : m_done(done) {}
    void OnComplete(bool success) override {
        ok = success;
        SetEvent(m_done);
    }
    std::atomic<bool> ok{false};

private:
    HANDLE m_done;
    IMPLEMENT_REFCOUNTING(SetDone);
};

bool SetCookie(const std::string& url, const std::string& name, const std::string& domain, bool persistent) {
    CefCookie cookie;
    CefString(&cookie.name) = name;
    CefString(&cookie.value).FromASCII("1");
    if (!domain.empty()) CefString(&cookie.domain) = domain;
    CefString(&cookie.path).FromASCII("/");
    if (persistent) {
        cookie.has_expires = 1;
        cookie.expires.year = 2100;
        cookie.expires.month = 1;
        cookie.expires.day_of_month = 1;
    }
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CefRefPtr<SetDone> callback = new SetDone(done);
    CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
    bool ok = manager && manager->SetCookie(url, cookie, callback) &&
              WaitForSingleObject(done, 10000) == WAIT_OBJECT_0 && callback->ok;
    CloseHandle(done);
    return ok;
}

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeHostWindow() {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = HostWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KelCookieTestHostWindow";
    RegisterClassExW(&wc);
    std::wstring title = L"kelcore cookie host " + std::to_wstring(GetCurrentProcessId());
    return CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                           nullptr, nullptr, wc.hInstance, nullptr);
}

// One browser that loads pages one after another.
class PageLoader {
public:
    PageLoader() : m_window(MakeHostWindow()) {}
    ~PageLoader() {
        if (m_browser) {
            if (IsWindow(m_window)) DestroyWindow(m_window);
            PumpUntil([&] { return m_browser->IsClosed() != 0; }, 10000);
        }
    }
    bool Load(const std::wstring& url) {
        std::string end = "OnLoadEnd " + CefString(url).ToString() + " 200";
        if (!m_browser) {
            m_browser = CreateCefWebBrowser();
            RECT rect = {0, 0, 400, 300};
            if (!m_browser->Create(m_window, rect, url.c_str(), &m_host, 0, nullptr, 0, 0)) return false;
        } else {
            m_browser->LoadURL(url.c_str());
        }
        return PumpUntil(
            [&] {
                auto texts = m_host.Texts();
                return std::find(texts.begin(), texts.end(), end) != texts.end();
            },
            20000);
    }

private:
    HWND m_window;
    LoggingHost m_host;
    ICefWebBrowser* m_browser = nullptr;  // left to the process's end: the test host exits right after
};

// args: result file, cache folder, mode ("clear", "echo" or "filter"), then URLs; "--" switches are the
// engine's. Writes key=value facts.
KEL_TEST_CHILD(cookie_host) {
    if (args.size() < 3) return 90;
    SetCurrentDirectoryW(kel_test::ExecutableDir().c_str());  // kelRenderer.exe lies beside the test
    const std::wstring& mode = args[2];
    std::vector<std::wstring> urls;
    for (size_t i = 3; i < args.size(); ++i)
        if (args[i].compare(0, 2, L"--") != 0) urls.push_back(args[i]);
    std::map<std::string, std::string> facts;
    facts["started"] = std::to_string(StartBrowserCore(GetModuleHandleW(nullptr), 0, 0, args[1].c_str()));

    if (mode == L"clear") {
        // Under the engine's own UI thread, running the message loop here returns at once and leaves the
        // engine working.
        DWORD start = GetTickCount();
        RunBrowserMessageLoop();
        QuitBrowserMessageLoop();
        facts["loop_ms"] = std::to_string(GetTickCount() - start);

        // Without cookies the clearing visitor is never called, and is released.
        std::atomic<int> calls{0};
        HANDLE released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
        manager->VisitAllCookies(new CountingClearVisitor(&calls, released));
        manager = nullptr;
        facts["empty_released"] = std::to_string(WaitForSingleObject(released, 10000) == WAIT_OBJECT_0);
        facts["empty_calls"] = std::to_string(calls.load());
        CloseHandle(released);

        PageLoader loader;
        // URLs: the pages that set cookies, "|" and the echoes before the clear, "|" and those after it.
        size_t i = 0;
        int loaded = 0;
        for (; i < urls.size() && urls[i] != L"|"; ++i) loaded += loader.Load(urls[i]);
        facts["api_set"] = std::to_string(SetCookie("http://api.shop.test/x", "api", "", false) &&
                                          SetCookie("http://www.c.test/kc/", "cp", ".c.test", true));
        for (++i; i < urls.size() && urls[i] != L"|"; ++i) loaded += loader.Load(urls[i]);
        facts["before"] = ListCookies();
        ClearAllCookies();
        facts["after"] = ListCookies();
        for (++i; i < urls.size(); ++i) loaded += loader.Load(urls[i]);
        facts["loaded"] = std::to_string(loaded);
    } else if (mode == L"echo") {
        PageLoader loader;
        int loaded = 0;
        for (const std::wstring& url : urls) loaded += loader.Load(url);
        facts["loaded"] = std::to_string(loaded);
        facts["cookies"] = ListCookies();
    } else if (mode == L"filter") {
        bool set = true;
        for (const char* host : {"a.game.test", "game.test.example", "www.velorange.com", "velorang.com",
                                 "other.test", "shop.velorange.game.test"})
            set = SetCookie(std::string("http://") + host + "/", "n", "", false) && set;
        set = SetCookie("http://www.game.test/", "d", ".game.test", true) && set;
        facts["set"] = std::to_string(set);
        facts["all"] = ListCookies();
        VisitCookies(L"", FALSE);  // keeps everything
        facts["empty_keep"] = ListCookies();
        VisitCookies(L"game.test", FALSE);
        facts["keep_game"] = ListCookies();
        VisitCookies(L"game.test", TRUE);  // the customer's go, whatever keep says
        facts["customer_only"] = ListCookies();
    }

    std::ostringstream out;
    for (auto& f : facts) out << f.first << "=" << f.second << "\n";
    kel_test::WriteFileBytes(args[0], out.str());
    CefShutdown();
    return 0;
}

std::map<std::string, std::string> RunHost(const std::wstring& cache, const std::wstring& mode,
                                           const std::vector<std::string>& urls) {
    kel_test::ScratchDir dir;
    std::wstring result = dir.file(L"result.txt");
    std::wstring a = L"\"" + result + L"\" \"" + cache + L"\" " + mode;
    for (const std::string& u : urls) a += L" \"" + CefString(u).ToWString() + L"\"";
    a += L" --proxy-server=127.0.0.1:" + std::to_wstring(ProxyPort());
    std::map<std::string, std::string> facts;
    void* child = kel_test::StartChild("cookie_host", a);
    EXPECT_NE(child, nullptr);
    if (!child) return facts;
    EXPECT_EQ(kel_test::WaitChild(child, 90000), 0);
    CloseHandle(child);
    std::string bytes;
    kel_test::ReadFileBytes(result, &bytes);
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return facts;
}

// The Cookie header of the first request for path since a point of the server's log ("<none>" without one,
// "<missing>" when no such request came).
std::string CookieSent(const std::string& path, int since) {
    for (const std::string& raw : kel_test::ServerRawRequests(since)) {
        std::string line = "GET " + path + " ";
        if (raw.compare(0, line.size(), line) != 0) continue;
        size_t c = raw.find("\r\nCookie: ");
        if (c == std::string::npos) return "<none>";
        c += 10;
        return raw.substr(c, raw.find("\r\n", c) - c);
    }
    return "<missing>";
}

bool ScriptPage(const std::string& path, const std::vector<std::string>& setCookies) {
    std::string json = "{\"path\": \"" + path +
                       "\", \"status\": 200, \"body\": \"<html><body>kc</body></html>\", \"headers\": "
                       "{\"Content-Type\": \"text/html\"";
    if (!setCookies.empty()) {
        json += ", \"Set-Cookie\": [";
        for (size_t i = 0; i < setCookies.size(); ++i) json += (i ? ", \"" : "\"") + setCookies[i] + "\"";
        json += "]";
    }
    json += "}}";
    kel_test::HttpResult r = kel_test::HttpPost(kel_test::HttpBase() + "/_/script", json);
    return r.ok && r.status == 200;
}

}  // namespace

TEST(CookieClearing, ClearAllCookiesDeletesEveryCookieOfEveryHostOnDiskToo) {
    KEL_REQUIRE_HTTP_SERVER();
    if (ProxyPort() == 0) GTEST_SKIP() << "no test proxy (KEL_TEST_PROXY_PORT)";
    ASSERT_TRUE(ScriptPage("/kc/set-a", {"ha=1; Max-Age=3600", "s=1", "d=1; Domain=game.test; Path=/; Max-Age=3600",
                                         "p=1; Path=/kc/sub; Max-Age=3600"}));
    ASSERT_TRUE(ScriptPage("/kc/set-o", {"o=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT; Path=/"}));
    for (const char* echo : {"/kc/sub/before", "/kc/before-o", "/kc/before-c", "/kc/sub/after", "/kc/after-o",
                             "/kc/after-c", "/kc/sub/again"})
        ASSERT_TRUE(ScriptPage(echo, {}));
    kel_test::ScratchDir cache;
    std::wstring dir = cache.path() + L"\\cache";

    int since = kel_test::ServerLogCount();
    auto facts = RunHost(dir, L"clear",
                         {"http://a.game.test/kc/set-a", "http://other.test/kc/set-o", "|",
                          "http://a.game.test/kc/sub/before", "http://other.test/kc/before-o",
                          "http://www.c.test/kc/before-c", "|", "http://a.game.test/kc/sub/after",
                          "http://other.test/kc/after-o", "http://www.c.test/kc/after-c"});
    EXPECT_EQ(facts["started"], "1");
    EXPECT_LT(std::stoi(facts["loop_ms"]), 1000);
    EXPECT_EQ(facts["empty_released"], "1");
    EXPECT_EQ(facts["empty_calls"], "0");
    ASSERT_EQ(facts["loaded"], "8");
    ASSERT_EQ(facts["api_set"], "1");
    // Host-only and domain, session and persistent cookies with several paths, from pages and from SetCookie.
    EXPECT_EQ(facts["before"], "api@api.shop.test,cp@.c.test,d@.game.test,ha@a.game.test,o@other.test,"
                               "p@a.game.test,s@a.game.test");
    EXPECT_EQ(CookieSent("/kc/sub/before", since), "p=1; ha=1; s=1; d=1");
    EXPECT_EQ(CookieSent("/kc/before-o", since), "o=1");
    EXPECT_EQ(CookieSent("/kc/before-c", since), "cp=1");

    EXPECT_EQ(facts["after"], "");
    for (const char* path : {"/kc/sub/after", "/kc/after-o", "/kc/after-c"})
        EXPECT_EQ(CookieSent(path, since), "<none>") << path;

    // The persistent ones are gone from the cache folder too.
    since = kel_test::ServerLogCount();
    facts = RunHost(dir, L"echo", {"http://a.game.test/kc/sub/again"});
    ASSERT_EQ(facts["loaded"], "1");
    EXPECT_EQ(facts["cookies"], "");
    EXPECT_EQ(CookieSent("/kc/sub/again", since), "<none>");
}

TEST(CookieFilters, VisitCookiesFiltersTheEnginesCookiesByDomain) {
    kel_test::ScratchDir cache;
    auto facts = RunHost(cache.path() + L"\\cache", L"filter", {});
    ASSERT_EQ(facts["set"], "1");
    const std::string all = "d@.game.test,n@a.game.test,n@game.test.example,n@other.test,"
                            "n@shop.velorange.game.test,n@velorang.com,n@www.velorange.com";
    ASSERT_EQ(facts["all"], all);
    EXPECT_EQ(facts["empty_keep"], all);
    EXPECT_EQ(facts["keep_game"],
              "d@.game.test,n@a.game.test,n@game.test.example,n@shop.velorange.game.test,n@www.velorange.com");
    EXPECT_EQ(facts["customer_only"], "d@.game.test,n@a.game.test,n@game.test.example");
}
