// PAC scripts: the helpers, result parsing, and scripts that throw, loop or eat memory.
#include <gtest/gtest.h>

#include <windows.h>

#include "net/pac_script.h"

using cef_engine::PacScript;
using cef_engine::ProxyServer;

namespace {

// 2024-03-06 (a Wednesday) 14:30:15 UTC.
const int64_t kWednesday = 1709735415000LL;

// Fixes every input the helpers read, so their results depend only on the expression. The clock is
// pinned to kWednesday, the machine's own address is fixed, and the resolver knows two hosts. Any
// other host gets an empty string, which the cases below expect to count as unresolvable:
// dnsResolve gives null and isResolvable gives false.
PacScript::Options TestOptions() {
    PacScript::Options o;
    o.fixedNowMs = kWednesday;
    o.myIp = "10.1.2.3";
    o.resolve = [](const std::string& host) -> std::string {
        if (host == "intranet.corp") return "10.0.5.7";
        if (host == "www.example.com") return "93.184.216.34";
        return std::string();
    };
    // Caps each script run, so a runaway expression ends as a failure instead of stalling the
    // test.
    o.budgetMs = 500;
    return o;
}

// Evaluates an expression inside FindProxyForURL and gives its String() value.
std::string Eval(const std::string& expr) {
    // A fresh PacScript per call keeps one case's globals from reaching the next. The expression
    // is spliced into the source unescaped, so it must be valid JavaScript by itself.
    PacScript pac(TestOptions());
    std::string error, result;
    if (!pac.Load("function FindProxyForURL(url, host) { return String(" + expr + "); }", &error))
        return "load failed: " + error;
    // The URL and host are placeholders that none of the expressions read. The "load failed" and
    // "call failed" prefixes make a mismatch name the stage that broke.
    if (!pac.FindProxyForURL("http://x/", "x", &result, &error)) return "call failed: " + error;
    return result;
}

}  // namespace

// Clock-based rows are read against Wednesday 6 March 2024, 14:30:15 GMT. Ranges whose start is
// past their end wrap around: FRI..WED covers Wednesday, NOV..APR covers March, and 22..15 covers
// hour 14. 15..3 misses 14, and 14:30:00..14:30:10 misses second 15. isInNet with an all-zero mask
// still fails for a host that doesn't resolve.
TEST(PacScript, StandardHelpersAnswerAsBrowsersDo) {
    struct {
        const char* expr;
        const char* want;
    } cases[] = {
        {"isPlainHostName('www')", "true"},
        {"isPlainHostName('www.example.com')", "false"},
        {"dnsDomainIs('www.example.com', '.example.com')", "true"},
        {"dnsDomainIs('www', '.example.com')", "false"},
        {"localHostOrDomainIs('www.example.com', 'www.example.com')", "true"},
        {"localHostOrDomainIs('www', 'www.example.com')", "true"},
        {"localHostOrDomainIs('www.other.com', 'www.example.com')", "false"},
        {"isResolvable('intranet.corp')", "true"},
        {"isResolvable('nowhere.invalid')", "false"},
        {"isInNet('intranet.corp', '10.0.0.0', '255.255.0.0')", "true"},
        {"isInNet('www.example.com', '10.0.0.0', '255.0.0.0')", "false"},
        {"isInNet('192.168.1.20', '192.168.1.0', '255.255.255.0')", "true"},
        {"isInNet('200.1.1.1', '200.1.0.0', '255.255.0.0')", "true"},
        {"isInNet('nowhere.invalid', '0.0.0.0', '0.0.0.0')", "false"},
        {"dnsResolve('www.example.com')", "93.184.216.34"},
        {"dnsResolve('nowhere.invalid')", "null"},
        {"myIpAddress()", "10.1.2.3"},
        {"dnsDomainLevels('www')", "0"},
        {"dnsDomainLevels('www.example.com')", "2"},
        {"shExpMatch('http://home.netscape.com/people/ari/index.html', '*/ari/*')", "true"},
        {"shExpMatch('http://home.netscape.com/people/montulli/index.html', '*/ari/*')", "false"},
        {"shExpMatch('a.b', 'a?b')", "true"},
        {"shExpMatch('axxb', 'a.b')", "false"},
        {"weekdayRange('WED', 'GMT')", "true"},
        {"weekdayRange('MON', 'FRI', 'GMT')", "true"},
        {"weekdayRange('SAT', 'TUE', 'GMT')", "false"},
        {"weekdayRange('FRI', 'WED', 'GMT')", "true"},
        {"weekdayRange('XYZ')", "false"},
        {"dateRange(6, 'GMT')", "true"},
        {"dateRange('MAR', 'GMT')", "true"},
        {"dateRange(2024, 'GMT')", "true"},
        {"dateRange(1, 5, 'GMT')", "false"},
        {"dateRange('NOV', 'APR', 'GMT')", "true"},
        {"dateRange(1, 'MAR', 10, 'MAR', 'GMT')", "true"},
        {"dateRange('JAN', 2023, 'FEB', 2024, 'GMT')", "false"},
        {"dateRange(1, 'JAN', 2024, 31, 'DEC', 2024, 'GMT')", "true"},
        {"timeRange(14, 'GMT')", "true"},
        {"timeRange(9, 17, 'GMT')", "true"},
        {"timeRange(15, 3, 'GMT')", "false"},
        {"timeRange(22, 15, 'GMT')", "true"},
        {"timeRange(14, 30, 14, 31, 'GMT')", "true"},
        {"timeRange(14, 30, 0, 14, 30, 10, 'GMT')", "false"},
    };
    // Streaming the expression as context makes a failing row name itself.
    for (const auto& c : cases) EXPECT_EQ(c.want, Eval(c.expr)) << c.expr;
}

// Entries keep their order, and spaces around semicolons are ignored. Three entries are dropped:
// an unknown scheme ("bogus"), a non-numeric port ("bad:port") and a bare "PROXY" with no host, so
// the eight entries give five. Missing ports default to 443 for HTTPS and 1080 for SOCKS. SOCKS
// maps to socks4a and SOCKS5 to socks5h, so curl leaves name lookup to the proxy.
TEST(PacScript, ResultsParseIntoProxiesInOrder) {
    auto r = cef_engine::ParsePacResult("PROXY proxy.a:8080; SOCKS5 s:1081 ;DIRECT; HTTPS h ; SOCKS s4;bogus x:1; PROXY bad:port; PROXY");
    ASSERT_EQ(5u, r.size());
    EXPECT_EQ("http://proxy.a:8080", r[0].ToCurlProxy());
    EXPECT_EQ("socks5h://s:1081", r[1].ToCurlProxy());
    EXPECT_EQ(ProxyServer::DIRECT, r[2].scheme);
    // A direct entry has no proxy string, so its curl form is empty.
    EXPECT_EQ("", r[2].ToCurlProxy());
    EXPECT_EQ("https://h:443", r[3].ToCurlProxy());
    EXPECT_EQ("socks4a://s4:1080", r[4].ToCurlProxy());
    EXPECT_TRUE(cef_engine::ParsePacResult("").empty());
    EXPECT_TRUE(cef_engine::ParsePacResult("nonsense").empty());
    // The brackets stay, so the colons inside the address aren't read as the port separator.
    auto v6 = cef_engine::ParsePacResult("PROXY [::1]:3128");
    ASSERT_EQ(1u, v6.size());
    EXPECT_EQ("http://[::1]:3128", v6[0].ToCurlProxy());
}

TEST(PacScript, RoutesByHost) {
    PacScript pac(TestOptions());
    std::string error, result;
    ASSERT_TRUE(pac.Load(R"(
        function FindProxyForURL(url, host) {
          if (dnsDomainIs(host, '.proxied.test')) return 'PROXY 127.0.0.1:3128; DIRECT';
          return 'DIRECT';
        })",
                         &error))
        << error;
    // FindProxyForURL hands back the script's raw string; splitting it into servers is left to
    // ParsePacResult.
    ASSERT_TRUE(pac.FindProxyForURL("http://a.proxied.test/x", "a.proxied.test", &result, &error)) << error;
    EXPECT_EQ("PROXY 127.0.0.1:3128; DIRECT", result);
    ASSERT_TRUE(pac.FindProxyForURL("http://other.test/", "other.test", &result, &error));
    EXPECT_EQ("DIRECT", result);
}

// The first seven scripts load but fail when called: a throw, endless loops (one whose catch
// swallows whatever interrupts the inner loop), a non-string result, endless recursion and endless
// allocation. The last four fail in Load itself: a top-level loop, a syntax error, no
// FindProxyForURL, and a top-level throw.
TEST(PacScript, BrokenScriptsEndInAFailureNotAHang) {
    // Without the timeout hook the looping cases would never return, so the test stops here
    // instead of hanging.
    ASSERT_TRUE(PacScript::HasTimeLimit()) << "Duktape was built without its execution-timeout hook";
    struct {
        const char* script;
        bool loads;
    } cases[] = {
        {"function FindProxyForURL(u, h) { throw new Error('no'); }", true},
        {"function FindProxyForURL(u, h) { while (true) {} }", true},
        {"function FindProxyForURL(u, h) { for (;;) { try { for (;;) {} } catch (e) {} } }", true},
        {"function FindProxyForURL(u, h) { return 42; }", true},
        {"function FindProxyForURL(u, h) { return FindProxyForURL(u, h); }", true},
        {"function FindProxyForURL(u, h) { var a = []; for (;;) a.push(new Array(10000).join('x')); }", true},
        {"function FindProxyForURL(u, h) { var a = []; for (var i = 0;; i++) a.push(new Array(10000).join('y') + i); }",
         true},
        {"while (true) {}", false},
        {"function FindProxyForURL(u, h) { return 'DIRECT' ", false},
        {"var notAFunction = 1;", false},
        {"throw 'at load';", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        PacScript::Options o = TestOptions();
        // An 8 MiB heap (8 << 20 = 8388608 bytes) makes the allocation cases reach the limit
        // quickly.
        o.memoryLimit = 8u << 20;
        o.budgetMs = 300;
        PacScript pac(o);
        std::string error, result;
        // Timing starts before Load, because the top-level loop must be cut off during Load.
        ULONGLONG start = GetTickCount64();
        bool loaded = pac.Load(c.script, &error);
        EXPECT_EQ(c.loads, loaded) << error;
        if (loaded) {
            EXPECT_FALSE(pac.FindProxyForURL("http://h/", "h", &result, &error));
        }
        // Whichever step fails, it must leave a message behind.
        EXPECT_FALSE(error.empty());
        // 5000 ms is far above the 300 ms budget, so only a real hang trips this check.
        EXPECT_LT(GetTickCount64() - start, 5000u);
        // The heap still works after a failure.
        if (loaded) {
            // The repeat call must fail again, not crash or stall on state left by the first
            // failure.
            EXPECT_FALSE(pac.FindProxyForURL("http://h/", "h", &result, &error));
        }
    }
}
