// Page scripts call host functions across the process boundary and get typed results.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "bridge_host.h"
#include "include/internal/cef_string.h"
#include "test_env.h"

using bridge_test::Results;

namespace {

std::string U8(const std::wstring& s) { return CefString(s).ToString(); }

bool HasEvent(const Results& r, const std::string& text) {
    return std::find(r.events.begin(), r.events.end(), text) != r.events.end();
}

int IndexOf(const Results& r, const std::string& text, int from = 0) {
    for (size_t i = from; i < r.events.size(); ++i)
        if (r.events[i] == text) return static_cast<int>(i);
    return -1;
}

}  // namespace

TEST(Bridge, TypedResultsArgumentsAndBindingsInEveryFrame) {
    KEL_REQUIRE_HTTP_SERVER();
    const std::string frame = "<html><head><script>report('%s', typeof retInt + ':' + retInt());</script></head></html>";
    auto framePage = [&](const char* key) {
        std::string body = frame;
        body.replace(body.find("%s"), 2, key);
        return body;
    };
    ASSERT_TRUE(bridge_test::ServePage("/bridge/frame_same.html", framePage("frame_same")));
    ASSERT_TRUE(bridge_test::ServePage("/bridge/frame_cross.html", framePage("frame_cross")));
    ASSERT_TRUE(bridge_test::ServePage(
        "/bridge/calls.html",
        "<html><head><title>bridge calls</title><script>"
        "function show(v) { return typeof v + ':' + v; }"
        "function runCalls() {"
        "  report('noArgs', show(noArgs()));"
        "  report('retNone', show(retNone()));"
        "  report('retInt', show(retInt()));"
        "  report('retEmpty', show(retEmpty()));"
        "  report('retWide', show(retWide()));"
        "  report('retTrue', show(retTrue()));"
        "  report('retFalse', show(retFalse()));"
        "  report('retNullText', show(retNullText()));"
        "  report('echo', show(echo('a', '', '\\u4e09')));"
        "  var big = retBig();"
        "  report('retBig', big.length + ':' + big.substring(big.length - 3));"
        "  report('clearAfterBig', show(recordClear()));"
        "  report('eventOpen', show(eventOpen()));"
        "  report('ext', typeof ext + ':' + ext.extA() + ext.extB());"
        "  report('badName', show(window['bad\\\\name']()));"
        "  report('drop', show(notifyDrop('x')));"
        "  notifyDrop('y');"
        "  var original = retInt;"
        "  window.retInt = function () { return 1; };"
        "  report('readonlyWindow', String(window.retInt === original));"
        "  ext = 5;"
        "  report('readonlyExt', typeof ext);"
        "  ext.extA = null;"
        "  report('readonlyExtA', typeof ext.extA);"
        "  report('done', '1');"
        "}"
        "</script></head><body>calls"
        "<iframe src='/bridge/frame_same.html'></iframe>"
        "<iframe src='http://localhost:" +
            std::to_string(kel_test::HttpPort()) +
            "/bridge/frame_cross.html'></iframe>"
            "</body></html>"));

    Results r = bridge_test::RunHost("calls", kel_test::HttpBase() + "/bridge/calls.html");
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.facts["loaded"], "1");
    ASSERT_EQ(r.facts["done_in_time"], "1");
    const std::pair<const char*, std::string> results[] = {
        {"noArgs", "number:0"},  // argc 0 and a null array
        {"retNone", "undefined:undefined"},
        {"retInt", "number:-5"},
        {"retEmpty", "string:"},
        {"retWide", "string:" + U8(L"\u4e2d\u6587 \u00e9")},
        {"retTrue", "boolean:true"},
        {"retFalse", "boolean:false"},
        {"retNullText", "string:"},
        {"echo", "string:a||" + U8(L"\u4e09")},
        {"retBig", "100003:end"},
        {"clearAfterBig", "boolean:true"},  // the record is all zero after a call
        {"eventOpen", "boolean:true"},      // the call's event is named after the function
        {"ext", "object:AB"},
        {"badName", "undefined:undefined"},
        {"drop", "undefined:undefined"},
        {"readonlyWindow", "true"},
        {"readonlyExt", "object"},
        {"readonlyExtA", "function"},
        {"frame_same", "function:-5"},
        {"frame_cross", "function:-5"},
    };
    for (auto& row : results) EXPECT_EQ(r.facts[row.first], row.second) << row.first;

    EXPECT_TRUE(HasEvent(r, "invoke0 noArgs 0 null"));
    EXPECT_TRUE(HasEvent(r, "invoke0 echo 3 [a] [] [" + U8(L"\u4e09") + "]"));
    // A name that cannot name an event is never sent.
    for (auto& e : r.events) EXPECT_EQ(e.find("bad\\name"), std::string::npos) << e;
    // notifyDrop replays the dragged files with the counter, without a result; the page's own call never
    // reaches the hook.
    const std::string one = "[C:\\drop\\one.txt]", two = "[C:\\drop\\" + U8(L"\u4e8c") + ".txt]";
    std::vector<std::string> drops;
    for (auto& e : r.events)
        if (e.rfind("invoke0 notifyDrop", 0) == 0) drops.push_back(e);
    EXPECT_EQ(drops, (std::vector<std::string>{"invoke0 notifyDrop 3 [x] " + one + " [1] noresult",
                                               "invoke0 notifyDrop 3 [x] " + two + " [1] noresult",
                                               "invoke0 notifyDrop 3 [y] " + one + " [2] noresult",
                                               "invoke0 notifyDrop 3 [y] " + two + " [2] noresult"}));
}
