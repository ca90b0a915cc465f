// Pages switch the proxy of every browser through setProxy and setPacProxy; a proxy switch on the host's
// command line wins. The built-in proxy server is a listener of the test on 127.0.0.1:13188.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "bridge_host.h"
#include "test_env.h"

using bridge_test::Results;

namespace {

bool HasEvent(const Results& r, const std::string& text) {
    return std::find(r.events.begin(), r.events.end(), text) != r.events.end();
}

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
    for (auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A PAC file that sends pac.test through the test proxy and everything else direct.
std::string ServePac() {
    const std::string path = "/bridge/proxy.pac";
    kel_test::ScriptAnswer(path, 200, {"Content-Type: application/x-ns-proxy-autoconfig"},
                           "function FindProxyForURL(url, host) { if (host == 'pac.test') return 'PROXY 127.0.0.1:" +
                               std::to_string(bridge_test::ProxyPort()) + "'; return 'DIRECT'; }");
    return kel_test::HttpBase() + path;
}

}  // namespace

TEST(BridgeProxy, SetProxyRoutesThroughTheBuiltInServerAndBackThenAPacFileApplies) {
    KEL_REQUIRE_HTTP_SERVER();
    if (bridge_test::ProxyPort() == 0) GTEST_SKIP() << "no test proxy (KEL_TEST_PROXY_PORT)";
    bridge_test::PageListener listener(13188);
    ASSERT_TRUE(listener.Listening());
    const std::string pac = ServePac();
    int serverSince = kel_test::ServerLogCount(), proxySince = bridge_test::ProxyLogCount();

    Results r = bridge_test::RunHost("proxy", kel_test::HttpBase() + "/site/index.html?bridge=proxy", W("\"" + pac + "\""));
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.facts["loaded"], "1");
    EXPECT_EQ(r.facts["loaded_on"], "1");
    EXPECT_EQ(r.facts["loaded_off"], "1");
    EXPECT_EQ(r.facts["loaded_pac"], "1");

    // "1": the next request goes to the built-in server in proxy form; "0": direct again.
    std::vector<std::string> lines = listener.RequestLines();
    EXPECT_TRUE(Contains(lines, "GET http://proxied.test/one HTTP/1.1"));
    EXPECT_FALSE(Contains(lines, "direct=1"));
    EXPECT_FALSE(Contains(lines, "pac.test"));
    EXPECT_TRUE(Contains(kel_test::ServerRawRequests(serverSince), "GET /site/index.html?bridge=proxy&direct=1 "));
    // The PAC file served by the test server decides: pac.test goes through the test proxy.
    EXPECT_TRUE(Contains(bridge_test::ProxyUrls(proxySince), "http://pac.test/site/index.html?bridge=pac"));

    // setProxy reaches the host's hook as well; setPacProxy does not, and returns undefined.
    EXPECT_TRUE(HasEvent(r, "invoke0 setProxy 1 [1]"));
    EXPECT_TRUE(HasEvent(r, "invoke0 setProxy 1 [0]"));
    for (auto& e : r.events) EXPECT_EQ(e.find("invoke0 setPacProxy"), std::string::npos) << e;
    EXPECT_EQ(r.facts["pac"], "undefined");
    EXPECT_EQ(r.output, "");
}

TEST(BridgeProxy, ProxySwitchOnTheCommandLineBlocksBothAndPrintsNothing) {
    KEL_REQUIRE_HTTP_SERVER();
    if (bridge_test::ProxyPort() == 0) GTEST_SKIP() << "no test proxy (KEL_TEST_PROXY_PORT)";
    bridge_test::PageListener listener(13188);
    ASSERT_TRUE(listener.Listening());
    const std::string pac = ServePac();
    int proxySince = bridge_test::ProxyLogCount();

    Results r = bridge_test::RunHost("guard", kel_test::HttpBase() + "/site/index.html?bridge=guard",
                                     W("\"" + pac + "\" --proxy-server=127.0.0.1:" +
                                       std::to_string(bridge_test::ProxyPort())));
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.facts["loaded"], "1");
    EXPECT_EQ(r.facts["loaded_on"], "1");
    EXPECT_EQ(r.facts["loaded_pac"], "1");
    EXPECT_TRUE(HasEvent(r, "invoke0 setProxy 1 [1]"));
    // Every request keeps the command line's proxy; the built-in server sees none.
    EXPECT_TRUE(listener.RequestLines().empty());
    std::vector<std::string> urls = bridge_test::ProxyUrls(proxySince);
    EXPECT_TRUE(Contains(urls, "http://proxied.test/one"));
    EXPECT_TRUE(Contains(urls, "bridge=guard&direct=1"));
    EXPECT_EQ(r.output, "");
}
