// Proxy selection: command-line switches over the preference, fixed-server rules and bypass lists, PAC.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>

#include "include/cef_command_line.h"
#include "net/proxy_config.h"
#include "test_env.h"

using cef_engine::ProxyServer;
using cef_engine::ProxyService;
using cef_engine::ProxySettings;

namespace {

// Builds the dictionary form that SetPreference reads, keyed and valued by wide strings.
CefRefPtr<CefValue> Pref(std::map<std::wstring, std::wstring> kv) {
    CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
    for (auto& e : kv) d->SetString(e.first, e.second);
    CefRefPtr<CefValue> v = CefValue::Create();
    v->SetDictionary(d);
    return v;
}

// Index 0 is read unchecked, so the list must never be empty. A direct connection appears as an
// empty string, as the first assertions below expect.
std::string First(ProxyService& s, const std::string& url) { return s.ProxiesForUrl(url)[0].ToCurlProxy(); }

std::string Curl(const std::vector<ProxyServer>& list) {
    std::string out;
    for (const ProxyServer& p : list) out += (out.empty() ? "" : " ") + (p.scheme == ProxyServer::DIRECT ? "DIRECT" : p.ToCurlProxy());
    return out;
}

}  // namespace

// A bare host:port serves every scheme as an HTTP proxy, with port 80 when none is given. scheme=
// entries are picked by the URL's scheme; socks= is the fallback for an unlisted scheme, and with
// no fallback the result is DIRECT. Commas list several servers in order. In the bypass list,
// <local> matches dotless hosts, "*.corp.com" misses corp.com itself, a leading dot matches
// subdomains, and CIDR and host:port entries are checked. Rules that don't parse leave DIRECT.
TEST(ProxyConfig, FixedServerRulesAndBypassLists) {
    struct {
        const char* rules;
        const char* bypass;
        const char* url;
        const char* want;
    } cases[] = {
        {"p:3128", "", "http://a.com/", "http://p:3128"},
        {"p:3128", "", "https://a.com/", "http://p:3128"},
        {"p", "", "http://a.com/", "http://p:80"},
        {"http=h:1;https=s:2", "", "http://a.com/", "http://h:1"},
        {"http=h:1;https=s:2", "", "https://a.com/", "http://s:2"},
        {"http=h:1", "", "https://a.com/", "DIRECT"},
        {"http=h:1;socks=s:1080", "", "https://a.com/", "socks4a://s:1080"},
        {"socks5://s:9", "", "http://a.com/", "socks5h://s:9"},
        {"https://sp:8443", "", "http://a.com/", "https://sp:8443"},
        {"http=a:1,b:2", "", "http://x.com/", "http://a:1 http://b:2"},
        {"direct://", "", "http://x.com/", "DIRECT"},
        {"p:1", "<local>", "http://intranet/", "DIRECT"},
        {"p:1", "<local>", "http://a.com/", "http://p:1"},
        {"p:1", "*.corp.com;.x.org", "http://www.corp.com/", "DIRECT"},
        {"p:1", "*.corp.com;.x.org", "http://a.b.x.org/", "DIRECT"},
        {"p:1", "*.corp.com", "http://corp.com/", "http://p:1"},
        {"p:1", "a.com", "http://a.com/", "DIRECT"},
        {"p:1", "10.0.0.0/8, 127.0.0.1:8080", "http://10.2.3.4/", "DIRECT"},
        {"p:1", "10.0.0.0/8, 127.0.0.1:8080", "http://127.0.0.1:8080/", "DIRECT"},
        {"p:1", "10.0.0.0/8, 127.0.0.1:8080", "http://127.0.0.1:9090/", "http://p:1"},
        {"p:1", "https://*", "https://a.com/", "DIRECT"},
        {"", "", "http://a.com/", "DIRECT"},
        {"bad:port:x; :80", "", "http://a.com/", "DIRECT"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.want, Curl(cef_engine::FixedServersFor(c.rules, c.bypass, c.url)))
            << c.rules << " | " << c.bypass << " | " << c.url;
}

// A service built with no fetcher still answers; it has no way to load a PAC file.
TEST(ProxyConfig, PreferenceModesAndCommandLineSwitches) {
    ProxyService s(nullptr);
    EXPECT_EQ("", First(s, "http://a.com/"));  // starts as "system": direct here
    s.SetPreference(Pref({{L"mode", L"fixed_servers"}, {L"server", L"127.0.0.1:13188"}}));
    EXPECT_EQ("http://127.0.0.1:13188", First(s, "http://a.com/"));
    // The system mode ignores the server field given with it.
    s.SetPreference(Pref({{L"mode", L"system"}, {L"server", L"127.0.0.1:13188"}}));
    EXPECT_EQ("", First(s, "http://a.com/"));
    s.SetPreference(Pref({{L"mode", L"direct"}}));
    EXPECT_EQ("", First(s, "http://a.com/"));
    // An unknown mode and a null preference both fall back to a direct connection rather than
    // using the server.
    s.SetPreference(Pref({{L"mode", L"unheard-of"}, {L"server", L"x:1"}}));
    EXPECT_EQ("", First(s, "http://a.com/"));
    s.SetPreference(nullptr);
    EXPECT_EQ("", First(s, "http://a.com/"));

    // Each switch, alone and together in Chromium's order, wins over the preference.
    struct {
        const wchar_t* line;
        ProxySettings::Mode mode;
        const char* first;
    } cases[] = {
        {L"prog --no-proxy-server --proxy-server=q:2", ProxySettings::DIRECT, ""},
        {L"prog --proxy-server=q:2", ProxySettings::FIXED_SERVERS, "http://q:2"},
        {L"prog --proxy-server=q:2 --proxy-bypass-list=a.com", ProxySettings::FIXED_SERVERS, ""},
        {L"prog --proxy-auto-detect --proxy-server=q:2", ProxySettings::AUTO_DETECT, ""},
        {L"prog --proxy-pac-url=http://127.0.0.1:1/none.pac --proxy-server=q:2", ProxySettings::PAC_SCRIPT, ""},
    };
    // Each case uses a fresh service, and its preference names a fixed server, so any other
    // outcome comes from the switches. --no-proxy-server beats --proxy-server, and auto-detect and
    // a PAC URL also beat it. The bypass list sends a.com direct. The PAC URL points at closed
    // port 1, so its fetch fails and the result is direct.
    for (const auto& c : cases) {
        ProxyService t(nullptr);
        CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
        cl->InitFromString(c.line);
        t.SetCommandLine(cl);
        t.SetPreference(Pref({{L"mode", L"fixed_servers"}, {L"server", L"pref:1"}}));
        // True in every case, because each line carries a proxy switch, whatever preference was
        // set after it.
        EXPECT_TRUE(t.HasCommandLineProxy());
        EXPECT_EQ(c.mode, t.Effective().mode);
        EXPECT_EQ(c.first, First(t, "http://a.com/")) << CefString(c.line).ToString();
    }
    // A line with only unrelated switches counts as having no command-line proxy.
    ProxyService none(nullptr);
    CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
    cl->InitFromString(L"prog --other=1");
    none.SetCommandLine(cl);
    EXPECT_FALSE(none.HasCommandLineProxy());
}

TEST(ProxyConfig, PacScriptsRouteAndFailuresGoDirect) {
    std::map<std::string, std::string> files = {
        {"http://pac/route.pac",
         "function FindProxyForURL(url, host) {\n"
         "  if (host == 'via.test') return 'PROXY 127.0.0.1:3128; DIRECT';\n"
         "  if (shExpMatch(url, 'https://secret.test/')) return 'SOCKS5 127.0.0.1:1080';\n"
         "  return 'DIRECT';\n}"},
        {"http://pac/throws.pac", "function FindProxyForURL(u, h) { throw 'no'; }"},
        {"http://pac/loops.pac", "function FindProxyForURL(u, h) { for (;;) {} }"},
        {"http://pac/garbage.pac", "this is not javascript"},
        {"http://pac/nonsense.pac", "function FindProxyForURL(u, h) { return 'WHATEVER x'; }"},
    };
    // Counting calls shows the script is downloaded once and then reused for later lookups.
    int fetches = 0;
    cef_engine::PacScript::Options o;
    // The short budget keeps the looping script's two calls under the 3000 ms bound below.
    o.budgetMs = 300;
    ProxyService s(
        [&](const std::string& url, std::string* body) {
            ++fetches;
            auto it = files.find(url);
            if (it == files.end()) return false;
            *body = it->second;
            return true;
        },
        o);
    s.SetPreference(Pref({{L"mode", L"pac_script"}, {L"pac_url", L"http://pac/route.pac"}}));
    // A two-entry PAC result becomes two servers in the script's order.
    EXPECT_EQ("http://127.0.0.1:3128 DIRECT", Curl(s.ProxiesForUrl("http://via.test/x?y")));
    EXPECT_EQ("DIRECT", Curl(s.ProxiesForUrl("http://other.test/")));
    EXPECT_EQ("socks5h://127.0.0.1:1080", Curl(s.ProxiesForUrl("https://secret.test/path?q")));
    EXPECT_EQ(1, fetches);  // fetched once, then kept

    // Each failure gives DIRECT: a throw, a loop, non-JavaScript, an unparsable result, a missing
    // file and an empty URL. Each is asked twice, and both calls together must stay fast.
    for (const char* url : {"http://pac/throws.pac", "http://pac/loops.pac", "http://pac/garbage.pac",
                            "http://pac/nonsense.pac", "http://pac/missing.pac", ""}) {
        SCOPED_TRACE(url);
        // The URL is widened because the preference stores wide strings.
        s.SetPreference(Pref({{L"mode", L"pac_script"}, {L"pac_url", CefString(url).ToWString()}}));
        ULONGLONG start = GetTickCount64();
        EXPECT_EQ("DIRECT", Curl(s.ProxiesForUrl("http://via.test/")));
        EXPECT_EQ("DIRECT", Curl(s.ProxiesForUrl("http://via.test/")));
        EXPECT_LT(GetTickCount64() - start, 3000u);
    }
}

TEST(ProxyConfig, PacFilesFromDataAndFileUrlsAndAFailingServer) {
    std::string body;
    // The data: body is percent-decoded here and base64-decoded in the next call; both give the
    // same text.
    ASSERT_TRUE(cef_engine::FetchPacFile("data:application/x-ns-proxy-autoconfig,function%20F(){}", &body));
    EXPECT_EQ("function F(){}", body);
    ASSERT_TRUE(cef_engine::FetchPacFile("data:text/plain;base64,ZnVuY3Rpb24gRigpe30=", &body));
    EXPECT_EQ("function F(){}", body);
    kel_test::ScratchDir dir;
    ASSERT_TRUE(kel_test::WriteFileBytes(dir.file(L"p.pac"), "function FindProxyForURL(){return 'DIRECT';}"));
    std::string fileUrl = "file:///" + CefString(dir.file(L"p.pac")).ToString();
    for (char& c : fileUrl)
        if (c == '\\') c = '/';
    ASSERT_TRUE(cef_engine::FetchPacFile(fileUrl, &body)) << fileUrl;
    // Position 0 means the body starts with the script.
    EXPECT_EQ(0u, body.find("function FindProxyForURL"));
    // Schemes other than data, file and http fail.
    EXPECT_FALSE(cef_engine::FetchPacFile("ftp://x/p.pac", &body));
    // A closed port fails at once.
    EXPECT_FALSE(cef_engine::FetchPacFile("http://127.0.0.1:1/p.pac", &body));
    // These run only when a test HTTP server is up. A 404 fails even though the server answered.
    if (kel_test::HttpPort()) {
        EXPECT_FALSE(cef_engine::FetchPacFile(kel_test::HttpBase() + "/_/status?code=404", &body));
        ASSERT_TRUE(cef_engine::FetchPacFile(kel_test::HttpBase() + "/_/status?code=200&body=function%20X(){}", &body));
        EXPECT_EQ("function X(){}", body);
    }
}
