// Page scripts call host functions across the process boundary and get typed results.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "bridge_host.h"
#include "include/internal/cef_string.h"
#include "test_env.h"

using bridge_test::Results;

namespace {

// Converts a wide literal to UTF-8 through CefString, so expected values compare byte for byte
// with the UTF-8 facts and events the host writes.
std::string U8(const std::wstring& s) { return CefString(s).ToString(); }

// True only when some event equals text exactly; an event that merely starts with or contains text
// does not count.
bool HasEvent(const Results& r, const std::string& text) {
    return std::find(r.events.begin(), r.events.end(), text) != r.events.end();
}

// Returns the index of the first event equal to text at or after from, or -1 when there is none.
// Callers pass a previous hit plus one to find the next occurrence. from is converted to size_t,
// so it must not be negative.
int IndexOf(const Results& r, const std::string& text, int from = 0) {
    for (size_t i = from; i < r.events.size(); ++i)
        if (r.events[i] == text) return static_cast<int>(i);
    return -1;
}

}  // namespace

TEST(Bridge, TypedResultsArgumentsAndBindingsInEveryFrame) {
    KEL_REQUIRE_HTTP_SERVER();
    // Each frame page reports under its own key whether retInt is bound there, what it returns and
    // what ext.extA returns. This shows the bindings reach same-origin and cross-origin frames
    // alike.
    const std::string frame =
        "<html><head><script>report('%s', typeof retInt + ':' + retInt() + ':' + "
        "ext.extA());</script></head></html>";
    auto framePage = [&](const char* key) {
        std::string body = frame;
        // Only the first %s is replaced; the template holds exactly one, and a template without it
        // would make find return npos.
        body.replace(body.find("%s"), 2, key);
        return body;
    };
    ASSERT_TRUE(bridge_test::ServePage("/bridge/frame_same.html", framePage("frame_same")));
    ASSERT_TRUE(bridge_test::ServePage("/bridge/frame_cross.html", framePage("frame_cross")));
    // The page defines runCalls but never calls it. The "done" report and the host's done_in_time
    // fact show that it ran to the end. In the surrogates check, the astral string is four UTF-16
    // units: a pair, 'x' and a lone high surrogate. The second iframe uses localhost rather than
    // the base address, which makes it a different origin.
    ASSERT_TRUE(bridge_test::ServePage("/bridge/calls.html",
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
                                       "  var astral = '\\ud83d\\ude00x\\ud800', back = echo(astral);"
                                       "  report('surrogates', back === astral ? 'same:' + back.length : 'diff:' + back.length);"
                                       "  report('units', units(astral));"
                                       "  var big = retBig();"
                                       "  report('retBig', big.length + ':' + big.substring(big.length - 3));"
                                       "  report('clearAfterBig', show(recordClear()));"
                                       "  report('eventOpen', show(eventOpen()));"
                                       "  report('stray', [counted(), strayCountedSignal(), counted(), counted()].join(','));"
                                       "  report('ext', typeof ext + ':' + ext.extA() + ext.extB());"
                                       "  report('badName', show(window['bad\\\\name']()));"
                                       "  report('emptyName', show(window['']()));"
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

    // The host loads calls.html and writes its facts and ordered events to the result file; a
    // nonzero exit code or a missing loaded fact makes every later check meaningless.
    Results r = bridge_test::RunHost("calls", kel_test::HttpBase() + "/bridge/calls.html");
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.facts["loaded"], "1");
    ASSERT_EQ(r.facts["done_in_time"], "1");
    // Expected report values. show() formats a value as typeof:value, so "number:0" is the number
    // zero and "string:" an empty string. echo's three arguments come back joined by '|'.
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
        {"surrogates", "same:4"},  // a pair and a lone surrogate cross both ways unchanged
        {"units", "d83d de00 0078 d800 "},
        {"retBig", "100003:end"},
        {"clearAfterBig", "boolean:true"},  // the record is all zero after a call
        {"eventOpen", "boolean:true"},      // the call's event is named by the browser process and the function
        {"stray", "1,true,2,3"},            // a pending signal of the event never ends a later call early
        {"ext", "object:AB"},
        {"badName", "undefined:undefined"},
        {"emptyName", "undefined:undefined"},
        {"drop", "undefined:undefined"},
        {"readonlyWindow", "true"},
        {"readonlyExt", "object"},
        {"readonlyExtA", "function"},
        {"frame_same", "function:-5:A"},
        {"frame_cross", "function:-5:A"},
    };
    // Streaming row.first names the failing key in the message, because many rows share the same
    // expected text.
    for (auto& row : results) EXPECT_EQ(r.facts[row.first], row.second) << row.first;

    // An invoke event reads "invoke<renderer> <name> <argc>" followed by each argument in
    // brackets, or "null" when no argument array was passed.
    EXPECT_TRUE(HasEvent(r, "invoke0 noArgs 0 null"));
    EXPECT_TRUE(HasEvent(r, "invoke0 echo 3 [a] [] [" + U8(L"\u4e09") + "]"));
    // A name that cannot name an event is never sent.
    for (auto& e : r.events) {
        // The backslash name must appear in no event at all. An event starting with "invoke0" and
        // two spaces would be a call with the empty name.
        EXPECT_EQ(e.find("bad\\name"), std::string::npos) << e;
        EXPECT_NE(e.rfind("invoke0  ", 0), 0u) << e;
    }
    // notifyDrop replays the dragged files with the counter, without a result; the page's own call never
    // reaches the hook.
    const std::string one = "[C:\\drop\\one.txt]", two = "[C:\\drop\\" + U8(L"\u4e8c") + ".txt]";
    // The page calls notifyDrop twice, with 'x' and then 'y'. Each call is replayed once per
    // dragged file with the counter, giving four hook events in order, and the counter goes from
    // [1] to [2].
    std::vector<std::string> drops;
    for (auto& e : r.events)
        if (e.rfind("invoke0 notifyDrop", 0) == 0) drops.push_back(e);
    EXPECT_EQ(drops, (std::vector<std::string>{"invoke0 notifyDrop 3 [x] " + one + " [1] noresult",
                                               "invoke0 notifyDrop 3 [x] " + two + " [1] noresult",
                                               "invoke0 notifyDrop 3 [y] " + one + " [2] noresult",
                                               "invoke0 notifyDrop 3 [y] " + two + " [2] noresult"}));
}

TEST(Bridge, FunctionRegisteredLaterReachesPagesWithTheNextBrowserCreation) {
    KEL_REQUIRE_HTTP_SERVER();
    ASSERT_TRUE(bridge_test::ServePage(
        "/bridge/late.html", "<html><head><script>report('late', typeof late);</script></head></html>"));
    // The "late" scenario registers the function only after the first browser exists, then
    // reloads, creates a second browser and reloads the first again.
    Results r = bridge_test::RunHost("late", kel_test::HttpBase() + "/bridge/late.html");
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.facts["loaded"], "1");
    EXPECT_EQ(r.facts["reload0"], "1");  // a reload before the next creation still lacks it
    EXPECT_EQ(r.facts["second"], "1");   // the next browser has it
    EXPECT_EQ(r.facts["reload1"], "1");  // and so has the first browser's next page
    // Report events, in order: the first load and the reload of browser 0 see no function; browser
    // 1 sees it, and so does browser 0's next page.
    std::vector<std::string> reports;
    for (auto& e : r.events)
        if (e.rfind("report", 0) == 0) reports.push_back(e);
    EXPECT_EQ(reports, (std::vector<std::string>{"report0 late=undefined", "report0 late=undefined",
                                                 "report1 late=function", "report0 late=function"}));
}

TEST(Bridge, PageReloadRunsTheHookThenReloadsTheCallingBrowser) {
    KEL_REQUIRE_HTTP_SERVER();
    const std::string url = kel_test::HttpBase() + "/site/index.html?bridge=reload";
    int since = kel_test::ServerLogCount();
    Results r = bridge_test::RunHost("reload", url);
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.facts["loaded"], "1");
    EXPECT_EQ(r.facts["reloaded"], "1");
    // The hook must come after the first completed load and before the second; the second
    // OnLoadEnd of the same URL is the reload the hook triggered.
    int hook = IndexOf(r, "host0 OnExternalInvoke pageReload 0");
    int firstEnd = IndexOf(r, "host0 OnLoadEnd " + url + " 200");
    // The second search starts after the first hit and runs only when there was one, so a missing
    // first load is not mistaken for the second.
    int secondEnd = firstEnd < 0 ? -1 : IndexOf(r, "host0 OnLoadEnd " + url + " 200", firstEnd + 1);
    ASSERT_GE(hook, 0);
    EXPECT_LT(firstEnd, hook);
    EXPECT_GT(secondEnd, hook);
    int fetches = 0;
    // The trailing space in the prefix keeps requests with longer query strings from being
    // counted; exactly two fetches of the page are expected.
    for (auto& raw : kel_test::ServerRawRequests(since))
        fetches += raw.rfind("GET /site/index.html?bridge=reload ", 0) == 0;
    EXPECT_EQ(fetches, 2);
}

TEST(Bridge, CallsOfTwoRenderersAtOnceEachGetTheirOwnResultAndTakeTurns) {
    KEL_REQUIRE_HTTP_SERVER();
    // Both pages call the same function (one event name), which answers at once, without pause; each checks
    // every answer is its own.
    const int kCalls = 100;
    ASSERT_TRUE(bridge_test::ServePage(
        "/bridge/concurrent.html",
        "<html><head><script>"
        "function start(tag) { var bad = 0;"
        "  for (var i = 0; i < " + std::to_string(kCalls) + "; i++) {"
        "    if (who(tag, String(i)) !== tag + ':' + i + ':' + tag) bad++; }"
        "  report('bad' + tag, String(bad)); }"
        "</script></head></html>"));
    // The scenario runs start(tag) on two renderers at once. Each call returns tag:i:tag, and
    // every mismatch counts as bad.
    Results r = bridge_test::RunHost("concurrent", kel_test::HttpBase() + "/bridge/concurrent.html");
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.facts["loaded1"], "1");
    ASSERT_EQ(r.facts["finished"], "1");
    EXPECT_EQ(r.facts["bad0"], "0");
    EXPECT_EQ(r.facts["bad1"], "0");
    // While both pages call, neither keeps the other out: from the later page's first call to the earlier
    // page's last, each page makes a fair share of the calls (a page that let go waits for the other's call
    // before its next).
    std::string order;
    // e[6] is the renderer digit right after "invoke", so order becomes a string such as
    // "0010110...", with one character per who call.
    for (auto& e : r.events)
        if (e.rfind("invoke", 0) == 0 && e.find(" who ") != std::string::npos) order += e[6];
    ASSERT_EQ(order.size(), 2u * kCalls);
    // from is the later page's first call and to the earlier page's last. The window between them
    // must span at least kCalls/2 calls.
    size_t from = std::max(order.find('0'), order.find('1'));
    size_t to = std::min(order.rfind('0'), order.rfind('1'));
    ASSERT_GE(static_cast<int>(to) - static_cast<int>(from), kCalls / 2) << order;
    std::string both = order.substr(from, to - from + 1);
    // In the overlap window each page must make at least a third of the calls; for a window of 90
    // calls, each page needs at least 30.
    for (char page : {'0', '1'})
        EXPECT_GE(3 * std::count(both.begin(), both.end(), page), static_cast<long>(both.size())) << order;
}

TEST(Bridge, LateAnswerOfAnEndedCallerGoesToNoLaterCall) {
    KEL_REQUIRE_HTTP_SERVER();
    // The first call of "held" is answered only after its renderer was ended and the other page's call of
    // the same function began: that answer must not be taken for the later call's.
    Results r = bridge_test::RunHost("lateAnswer", kel_test::HttpBase() + "/site/index.html?bridge=late");
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.facts["loaded1"], "1");
    ASSERT_EQ(r.facts["renderers"], "2");
    ASSERT_EQ(r.facts["next_call_began"], "1");
    // other is the renderer that did not make the held call, and its answer must be its own held
    // value, not the late one.
    const std::string other = r.facts["held"] == "0" ? "1" : "0";
    EXPECT_EQ(r.facts["answer" + other], "held" + other);
    // The later caller held the lock until its own answer came.
    EXPECT_EQ(r.facts["caller_let_go_unanswered"], "0");
}

TEST(Bridge, ClosingABrowserInTheMiddleOfACallLeavesTheOthersCalling) {
    KEL_REQUIRE_HTTP_SERVER();
    ASSERT_TRUE(bridge_test::ServePage("/bridge/closing.html",
                                       "<html><head><script>function ticking() { setInterval(function () { "
                                       "tick(); }, 5); }</script></head></html>"));
    // Both pages call tick every 5 ms; the host closes browser 1 during a call, and the remaining
    // browser's later call must still return -5.
    Results r = bridge_test::RunHost("closing", kel_test::HttpBase() + "/bridge/closing.html");
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.facts["loaded1"], "1");
    ASSERT_EQ(r.facts["ticking"], "1");
    EXPECT_EQ(r.facts["closed1"], "1");
    EXPECT_EQ(r.facts["after"], "-5");
}

TEST(Bridge, WaitingRendererEndsWhenTheBrowserProcessEnds) {
    KEL_REQUIRE_HTTP_SERVER();
    Results r = bridge_test::RunHost("die", kel_test::HttpBase() + "/site/index.html?bridge=die");
    // Exit code 7 comes from the hook ending the host while a renderer is still blocked waiting
    // for the call's answer.
    EXPECT_EQ(r.exitCode, 7);  // the hook ended the host while the renderer waited for its answer
    ASSERT_EQ(r.facts["loaded"], "1");
    std::vector<HANDLE> renderers;
    // renderers holds comma-separated process ids. A process that has already ended may fail to
    // open and is then skipped.
    std::string ids = r.facts["renderers"];
    for (size_t p = 0; p < ids.size();) {
        size_t comma = ids.find(',', p);
        if (comma == std::string::npos) comma = ids.size();
        HANDLE process =
            OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, std::stoul(ids.substr(p, comma - p)));
        if (process) renderers.push_back(process);
        p = comma + 1;
    }
    // At least one renderer must still be open to prove anything; if none could be opened, the
    // test stops here.
    ASSERT_FALSE(renderers.empty());
    for (HANDLE process : renderers) {
        // Each renderer must end on its own within 15 seconds of the host's death. One that does
        // not is killed so it does not outlive the test run.
        DWORD waited = WaitForSingleObject(process, 15000);
        EXPECT_EQ(waited, WAIT_OBJECT_0);
        if (waited != WAIT_OBJECT_0) TerminateProcess(process, 1);
        CloseHandle(process);
    }
}
