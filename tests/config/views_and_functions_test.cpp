#include <gtest/gtest.h>

#include <duktape.h>

#include <string>
#include <vector>

#include "config_fixtures.h"
#include "browser_window/external_js.h"
#include "browser_window/main_browser_wnd.h"
#include "browser_window/view.h"

namespace {

TEST(ViewKind, FollowsTheOpenersKind) {
    // Opener kind 0 gives 1, kinds 1 and 2 give 2, and 3 or -1 give 0.
    const int cases[][2] = {{0, 1}, {1, 2}, {2, 2}, {3, 0}, {-1, 0}};
    for (const auto& c : cases) EXPECT_EQ(ViewKindForOpener(c[0]), c[1]) << "opener kind " << c[0];
}

// Runs the navigation script against a stand-in window object; returns the href it set, or "<error>".
std::wstring RunNavigate(const wchar_t* url, bool* injected) {
    duk_context* ctx = duk_create_heap_default();
    // The script's value is its last expression, the href after the generated assignment; pwned
    // starts false and turns true only if URL text ran as code.
    std::string script = "var pwned = false; var window = {location: {href: 'unset'}};" +
                         config_test::Utf8(NavigateScript(url)) + "\nwindow.location.href";
    std::wstring result = L"<error>";
    // On a syntax or runtime error, or a result that is not a string, the result stays <error>.
    if (duk_peval_lstring(ctx, script.data(), script.size()) == 0 && duk_is_string(ctx, -1)) {
        duk_size_t len = 0;
        const char* text = duk_get_lstring(ctx, -1, &len);
        // Two passes: the first measures the wide length, the second converts into a string of
        // that size.
        int n = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(len), nullptr, 0);
        result.assign(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(len), &result[0], n);
    }
    // Pops the script's result before evaluating pwned onto the stack top.
    duk_pop(ctx);
    duk_peval_string(ctx, "pwned");
    *injected = duk_get_boolean(ctx, -1) != 0;
    duk_destroy_heap(ctx);
    return result;
}

TEST(NavigateScript, AnyUrlArrivesVerbatimAndRunsNoCode) {
    // The URLs try to end the literal with either quote or a backslash, break the line with CR, LF
    // and the two Unicode line separators, carry control characters and a closing script tag, and
    // include non-ASCII text and the empty string.
    const wchar_t* urls[] = {
        L"http://127.0.0.1:18080/site/game.html?a=1&b=2#top",
        L"';pwned=true;'",
        L"\\';pwned=true;//",
        L"\";pwned=true;\"",
        L"x\n;pwned=true;//",
        L"x\r\npwned=true",
        L"x\u2028pwned=true;//",
        L"x\u2029y\t\x01z\x7f",
        L"</script><script>pwned=true</script>",
        L"http://\u6e38\u620f.example/\u4e2d\u6587",
        L"",
    };
    for (const wchar_t* url : urls) {
        SCOPED_TRACE(testing::Message() << config_test::Utf8(url));
        bool injected = true;
        EXPECT_EQ(RunNavigate(url, &injected), url);
        EXPECT_FALSE(injected);
    }
    EXPECT_EQ(NavigateScript(L"http://a/"), L"window.location.href='http://a/';");
    EXPECT_EQ(JsStringLiteral(nullptr), L"''");
}

const char* const kNames[] = {
    "editfile",         "downloadfile",     "showballtips",
    "uploadFile",       "setLanguages",     "bindGoogleAccount",
    "localprint",       "startSync",        "stopSync",
    "delete",           "manualSync",       "getLocalConfig",
    "setLocalConfig",   "getCache",         "setCache",
    "getCloudAccount",  "notifyDrop",       "uploadFolder",
    "getClientVersion", "openClipboardUrl", "execQbCmd",
    "downloadFolder",   "changeUserImage",  "renameWebDownloadUrlFileName",
    "openUrl",          "setClipboardData", "notification",
    "googleOAuth",      "clearCookies",     "setLanguage",
    "getLanguage",      "logout",
};

TEST(CExternalJS, BothTablesListTheThirtyTwoNamesInOrder) {
    for (CExternalJS* table : {&g_mainExternalJS, &g_loginExternalJS}) {
        // Starts with stale entries to show that GetFunctionNames replaces the list instead of
        // appending to it.
        std::vector<const wchar_t*> names = {L"stale", L"entries"};
        table->GetFunctionNames(names);
        ASSERT_EQ(names.size(), sizeof kNames / sizeof kNames[0]);
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(config_test::Utf8(names[i]), kNames[i]) << "#" << i + 1;
        }
        std::vector<const wchar_t*> again;
        table->GetFunctionNames(again);
        // Pointers are compared, so each call must hand out the same stored strings.
        EXPECT_EQ(again, names) << "the same pointers each time";
    }
}

TEST(CExternalJS, EveryFunctionAnswersUndefined) {
    CExternalJS table;
    std::vector<const wchar_t*> names;
    table.GetFunctionNames(names);
    ASSERT_FALSE(names.empty());
    const wchar_t* argv[] = {L"a", L"b", L"c"};
    for (const wchar_t* name : names) {
        CCefV8Retval retval;
        // Each name is called with three arguments and a null last argument, and no function may
        // set a return value.
        table.Invoke(name, 3, argv, &retval, nullptr);
        EXPECT_EQ(retval.GetType(), RETVAL_NONE) << config_test::Utf8(name);
    }
}

}  // namespace
