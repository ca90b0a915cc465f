// The client object's decisions, driven through fake engine objects with a logging host behind the browser
// object.
#include <gtest/gtest.h>

#include "browser_core.h"
#include "client_app.h"
#include "core_rig.h"
#include "error_page.h"
#include "function_table.h"

// The error page is loaded into the failing frame under the failed URL; &, <, >, double and single
// quotes in the URL and text are written as entities, while the host is told the raw URL, text and
// code.
TEST(ErrorPage, FailedLoadShowsThePageUnderTheFailedUrlAndTellsTheHost) {
    CoreRig rig;
    const std::wstring url = L"http://unreachable.test/a?x=1&y=<b>";
    const std::wstring text = L"net::ERR_CONNECTION_REFUSED \"q\" 's'";
    rig.client->OnLoadError(rig.browser.get(), rig.browser->mainFrame.get(),
                            static_cast<cef_errorcode_t>(-105), text, url);
    ASSERT_EQ(rig.browser->mainFrame->loadedStrings.size(), 1u);
    const std::wstring& page = rig.browser->mainFrame->loadedStrings[0].first;
    EXPECT_EQ(rig.browser->mainFrame->loadedStrings[0].second, url);

    const std::wstring escapedUrl = L"http://unreachable.test/a?x=1&amp;y=&lt;b&gt;";
    const std::wstring escapedText = L"net::ERR_CONNECTION_REFUSED &quot;q&quot; &#39;s&#39;";
    EXPECT_EQ(
        page.rfind(
            L"<!DOCTYPE html><html><head lang=\"en\">  <meta charset=\"UTF-8\">  <title>TAV-ERROR</title>",
            0),
        0u);
    EXPECT_NE(
        page.find(
            L"<span>Error (-105)</span>          <span>(" + escapedUrl +
            L")</span>        </div>        <div>          <strong>" + escapedText +
            L"</ strong>        </div>        <div>          <a href='javascript:pageReload();'>reload</a>"),
        std::wstring::npos);
    // The page length is the template's fixed parts plus the two escaped lengths, so any change to
    // the template or to the escaping changes it.
    EXPECT_EQ(page.size(), 709u + 2 + 4 + 25 + escapedUrl.size() + 53 + escapedText.size() + 142);
    EXPECT_EQ(page.substr(page.size() - 30), L"</div>    </div></body></html>");

    EXPECT_EQ(rig.host.Texts(),
              (std::vector<std::string>{"OnLoadError " + U8(url) + " " + U8(text) + " -105"}));
}

// ERR_ABORTED shows no page and tells the host nothing; a failing subframe gets the page itself,
// and the main frame stays untouched.
TEST(ErrorPage, AbortedLoadIsSilentAndSubframesGetTheirOwnPage) {
    CoreRig rig;
    rig.client->OnLoadError(rig.browser.get(), rig.browser->mainFrame.get(), ERR_ABORTED, L"aborted",
                            L"http://a/");
    EXPECT_TRUE(rig.browser->mainFrame->loadedStrings.empty());
    EXPECT_TRUE(rig.host.Texts().empty());

    CefRefPtr<FakeFrame> sub = new FakeFrame(L"http://site.test/frame", false);
    rig.client->OnLoadError(rig.browser.get(), sub.get(), static_cast<cef_errorcode_t>(-6), L"not found",
                            L"http://b/");
    EXPECT_TRUE(rig.browser->mainFrame->loadedStrings.empty());
    ASSERT_EQ(sub->loadedStrings.size(), 1u);
    EXPECT_NE(sub->loadedStrings[0].first.find(L"Error (-6)"), std::wstring::npos);
}

// A client with no browser object still shows the page.
TEST(ErrorPage, NoContainerStillShowsThePage) {
    CefRefPtr<CWebClient> client = new CWebClient();
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    client->OnLoadError(browser.get(), browser->mainFrame.get(), static_cast<cef_errorcode_t>(-105), L"t",
                        L"http://x/");
    EXPECT_EQ(browser->mainFrame->loadedStrings.size(), 1u);
}

// With replace 0 the agent, a space and the old value are joined: "A" and "X" give "A X", and an
// empty or null agent still gives " X". With replace 1 the agent replaces the value, "" included.
// Only the first header named exactly "User-Agent" changes: "user-agent", a second entry and other
// headers stay as they were.
TEST(UserAgent, RequestHeaderIsRewrittenPerTable) {
    struct Row {
        const wchar_t* agent;  // null: Attach with a null text
        int replace;
        std::vector<std::pair<std::wstring, std::wstring>> headers;
        std::vector<std::pair<std::wstring, std::wstring>> expected;
    } rows[] = {
        {L"A", 0, {{L"User-Agent", L"X"}}, {{L"User-Agent", L"A X"}}},
        {L"A", 1, {{L"User-Agent", L"X"}}, {{L"User-Agent", L"A"}}},
        {L"", 0, {{L"User-Agent", L"X"}}, {{L"User-Agent", L" X"}}},
        {nullptr, 0, {{L"User-Agent", L"X"}}, {{L"User-Agent", L" X"}}},
        {L"", 1, {{L"User-Agent", L"X"}}, {{L"User-Agent", L""}}},
        {L"A", 0, {{L"user-agent", L"X"}}, {{L"user-agent", L"X"}}},
        {L"A",
         0,
         {{L"User-Agent", L"X"}, {L"User-Agent", L"Y"}},
         {{L"User-Agent", L"A X"}, {L"User-Agent", L"Y"}}},
        {L"A", 0, {{L"Accept", L"*/*"}}, {{L"Accept", L"*/*"}}},
    };
    for (const Row& row : rows) {
        CoreRig rig;
        RECT rect = {0, 0, 0, 0};
        rig.object->Attach(nullptr, rect, &rig.host, 0, row.agent, row.replace, 0);
        CefRefPtr<FakeRequest> request = new FakeRequest(L"http://site.test/r");
        for (auto& h : row.headers) request->headers.emplace(h.first, h.second);
        EXPECT_EQ(rig.client->OnBeforeResourceLoad(rig.browser.get(), rig.browser->mainFrame.get(),
                                                   request.get(), nullptr),
                  RV_CONTINUE);
        std::vector<std::pair<std::wstring, std::wstring>> got;
        for (auto& h : request->headers) got.emplace_back(h.first.ToWString(), h.second.ToWString());
        EXPECT_EQ(got, row.expected) << (row.agent ? U8(row.agent) : "(null)") << " " << row.replace;
        EXPECT_EQ(request->setHeaderCalls, 1);  // written back whether or not it changed
    }
}

// Create's agent and replace arguments ("IGNORED", 1) have no effect: the agent stays empty and
// the header becomes " X". Null browser and frame arguments are accepted.
TEST(UserAgent, CreateLeavesTheAgentAlone) {
    CoreRig rig(L"http://site.test/", false);
    RECT rect = {0, 0, 0, 0};
    rig.object->Create(nullptr, rect, L"http://site.test/", &rig.host, 0, L"IGNORED", 1, 0);
    CefRefPtr<FakeRequest> request = new FakeRequest(L"http://site.test/r");
    request->headers.emplace(L"User-Agent", L"X");
    rig.client->OnBeforeResourceLoad(nullptr, nullptr, request.get(), nullptr);
    EXPECT_EQ(request->headers.begin()->second.ToWString(), L" X");
}

// Subframe load starts are reported or dropped by transition type. 3, 4 and 0x80000000 are
// dropped, while 0x01000003 and 0x40000004, whose low bits are also 3 and 4, are reported, so the
// whole value decides, not a masked part.
TEST(LoadStart, TransitionFilterTable) {
    struct Row {
        uint32_t type;
        bool reported;
    } rows[] = {
        {0, true},           {1, true},           {3, false},         {4, false}, {0x80000000u, false},
        {0x80000001u, true}, {0x01000003u, true}, {0x40000004u, true}};
    for (const Row& row : rows) {
        CoreRig rig;
        CefRefPtr<FakeFrame> sub = new FakeFrame(L"http://site.test/sub", false);
        rig.client->OnLoadStart(rig.browser.get(), sub.get(), static_cast<cef_transition_type_t>(row.type));
        auto texts = rig.host.Texts();
        EXPECT_EQ(texts.size(), row.reported ? 1u : 0u) << std::hex << row.type;
        if (row.reported && !texts.empty()) {
            EXPECT_EQ(texts[0], "OnLoadStart http://site.test/sub");
        }
    }
}

// The first document is reported only for a main-frame completion when the browser is not loading,
// and then once per URL.
TEST(FirstDocument, ReportedOncePerUrlUntilTheNextMainFrameLoadStart) {
    CoreRig rig;
    CefRefPtr<FakeRequest> request = new FakeRequest(L"http://site.test/img.png");
    CefRefPtr<FakeResponse> response = new FakeResponse();
    response->headers.emplace(L"B", L"2");
    response->headers.emplace(L"A", L"1");
    auto complete = [&](CefRefPtr<CefFrame> frame) {
        rig.client->OnResourceLoadComplete(rig.browser.get(), frame, request.get(), response.get(),
                                           UR_SUCCESS, 10);
    };
    auto firsts = [&] {
        int n = 0;
        for (auto& t : rig.host.Texts()) n += t == "OnFirstDocumentLoaded";
        return n;
    };
    rig.browser->loading = true;
    complete(rig.browser->mainFrame.get());
    EXPECT_EQ(firsts(), 0);  // still loading
    rig.browser->loading = false;
    CefRefPtr<FakeFrame> sub = new FakeFrame(L"http://site.test/sub", false);
    complete(sub.get());
    EXPECT_EQ(firsts(), 0);  // not the main frame
    complete(rig.browser->mainFrame.get());
    complete(rig.browser->mainFrame.get());
    EXPECT_EQ(firsts(), 1);
    auto texts = rig.host.Texts();
    // The host gets the response headers as "name: value" lines with CRLF, A before B although B
    // was added first.
    EXPECT_EQ(texts.back(), "OnResourceLoadComplete http://site.test/img.png [A: 1\r\nB: 2\r\n]");

    // A main-frame load start forgets the reported URL, so the next completion is reported again.
    rig.client->OnLoadStart(rig.browser.get(), rig.browser->mainFrame.get(), TT_RELOAD);
    complete(rig.browser->mainFrame.get());
    EXPECT_EQ(firsts(), 2);
    // The host's reload forgets it too.
    rig.object->Reload();
    EXPECT_EQ(rig.browser->reloadsIgnoringCache, 1);
    complete(rig.browser->mainFrame.get());
    EXPECT_EQ(firsts(), 3);
}

// Each crash reloads once, as a plain reload rather than one ignoring the cache, and the host
// hears nothing.
TEST(RenderProcess, CrashReloadsOnceWithoutTellingTheHost) {
    CoreRig rig;
    rig.client->OnRenderProcessTerminated(rig.browser.get(), TS_PROCESS_CRASHED);
    rig.client->OnRenderProcessTerminated(rig.browser.get(), TS_PROCESS_CRASHED);
    EXPECT_EQ(rig.browser->reloads, 2);
    EXPECT_EQ(rig.browser->reloadsIgnoringCache, 0);
    EXPECT_TRUE(rig.host.Texts().empty());
}

// Favicons pass the first URL of the list, or "(null)" for an empty list; the loading state comes
// as three digits, for example true, false, true giving "101"; OnLoadEnd reports the frame's URL
// with the status.
TEST(DisplayEvents, ForwardedToTheHost) {
    CoreRig rig;
    rig.client->OnAddressChange(rig.browser.get(), rig.browser->mainFrame.get(), L"http://a/");
    rig.client->OnTitleChange(rig.browser.get(), L"T");
    rig.client->OnFaviconURLChange(rig.browser.get(), {L"http://a/1.ico", L""});
    rig.client->OnFaviconURLChange(rig.browser.get(), {});
    rig.client->OnFullscreenModeChange(rig.browser.get(), true);
    rig.client->OnLoadingStateChange(rig.browser.get(), true, false, true);
    rig.client->OnLoadEnd(rig.browser.get(), rig.browser->mainFrame.get(), 404);
    EXPECT_EQ(rig.host.Texts(),
              (std::vector<std::string>{"OnAddressChange http://a/", "OnTitleChange T",
                                        "OnFaviconURLChange http://a/1.ico", "OnFaviconURLChange (null)",
                                        "OnFullscreenModeChange 1", "OnLoadingStateChange 101",
                                        "OnLoadEnd http://site.test/page 404"}));
    // The fullscreen change is also kept in the client, where IsFullscreen reads it.
    EXPECT_EQ(rig.client->IsFullscreen(), 1);
}

// Page and frame menus are cut down and link menus kept whole. Order matters, not just the id:
// {201, 200, 202} keeps only 200, and {200, 201, 9, 203} keeps 200 and 201.
TEST(ContextMenu, TrimmingTable) {
    struct Row {
        int flags;
        std::vector<int> ids;
        std::vector<int> expected;
    } rows[] = {
        {CM_TYPEFLAG_PAGE, {100, 200, 201, 202, 50, 300}, {200, 201, 202}},
        {CM_TYPEFLAG_PAGE, {1, 200, 201, 202, 203, 204, 7}, {200, 201, 202, 203, 204}},
        {CM_TYPEFLAG_PAGE, {100, 101, 102}, {}},
        {CM_TYPEFLAG_FRAME, {200, 5}, {200}},
        {CM_TYPEFLAG_LINK, {100, 200}, {100, 200}},
        {CM_TYPEFLAG_PAGE, {}, {}},
        {CM_TYPEFLAG_PAGE, {201, 200, 202}, {200}},
        {CM_TYPEFLAG_PAGE | CM_TYPEFLAG_EDITABLE, {200, 201, 9, 203}, {200, 201}},
    };
    for (const Row& row : rows) {
        CoreRig rig;
        CefRefPtr<FakeMenuModel> model = new FakeMenuModel(row.ids);
        CefRefPtr<FakeContextMenuParams> params = new FakeContextMenuParams(row.flags);
        rig.client->OnBeforeContextMenu(rig.browser.get(), rig.browser->mainFrame.get(), params.get(),
                                        model.get());
        EXPECT_EQ(model->ids, row.expected);
        // No command is handled by the client, id 200 included.
        EXPECT_FALSE(
            rig.client->OnContextMenuCommand(rig.browser.get(), nullptr, params.get(), 200, EVENTFLAG_NONE));
    }
}

// A file drag is allowed (false) and its files recorded; a forbidden drag returns true and keeps
// the earlier list; a drag without files is allowed and clears it. Each time the host is asked
// with the page URL.
TEST(Drag, DropTable) {
    CoreRig rig(L"http://game.test/play");
    auto drag = [&](std::vector<std::wstring> files) {
        CefRefPtr<FakeDragData> data = new FakeDragData(files);
        return rig.client->OnDragEnter(rig.browser.get(), data.get(), DRAG_OPERATION_EVERY);
    };
    auto dropped = [&] {
        std::vector<std::wstring> out;
        for (auto& f : rig.client->GetDroppedFiles()) out.push_back(f.ToWString());
        return out;
    };
    EXPECT_FALSE(drag({L"C:\\a.txt", L"C:\\b.txt"}));
    EXPECT_EQ(dropped(), (std::vector<std::wstring>{L"C:\\a.txt", L"C:\\b.txt"}));
    rig.host.dropForbidden = true;
    EXPECT_TRUE(drag({L"C:\\c.txt"}));
    EXPECT_EQ(dropped(), (std::vector<std::wstring>{L"C:\\a.txt", L"C:\\b.txt"}));
    rig.host.dropForbidden = false;
    EXPECT_FALSE(drag({}));  // a text drag
    EXPECT_TRUE(dropped().empty());
    for (auto& t : rig.host.Texts()) EXPECT_EQ(t, "IsDropForbidden http://game.test/play");

    CefRefPtr<CWebClient> lone = new CWebClient();
    CefRefPtr<FakeDragData> data = new FakeDragData({L"C:\\d.txt"});
    // A client with no browser object forbids every file drop.
    EXPECT_TRUE(lone->OnDragEnter(rig.browser.get(), data.get(), DRAG_OPERATION_EVERY));
}

// The host hears of the download with its URL and suggested name; the callback's continue is never
// called, with or without a browser object.
TEST(Download, HostIsToldAndTheDownloadNeverStarts) {
    CoreRig rig;
    int continues = 0;
    CefRefPtr<FakeDownloadItem> item = new FakeDownloadItem(L"http://site.test/file.zip");
    rig.client->OnBeforeDownload(rig.browser.get(), item.get(), L"file.zip",
                                 new FakeDownloadCallback(&continues));
    EXPECT_EQ(rig.host.Texts(),
              (std::vector<std::string>{"OnBeforeDownload http://site.test/file.zip file.zip"}));
    CefRefPtr<CWebClient> lone = new CWebClient();
    lone->OnBeforeDownload(rig.browser.get(), item.get(), L"file.zip", new FakeDownloadCallback(&continues));
    EXPECT_EQ(continues, 0);
}

// F11 toggles only on key up and is never consumed: two key ups give 1 then 0, the engine then
// reports 1, and the next key up gives 0. The shortcut flag is left alone.
TEST(Keys, FullscreenToggleOnKeyUpOnly) {
    CurrentDir dir(false);
    CoreRig rig;
    CefKeyEvent event;
    bool shortcut = false;
    MSG down = KeyMessage(WM_KEYDOWN, VK_F11), up = KeyMessage(WM_KEYUP, VK_F11);
    EXPECT_FALSE(rig.client->OnPreKeyEvent(rig.browser.get(), event, &down, &shortcut));
    EXPECT_TRUE(rig.host.Texts().empty());
    EXPECT_FALSE(rig.client->OnPreKeyEvent(rig.browser.get(), event, &up, &shortcut));
    EXPECT_FALSE(rig.client->OnPreKeyEvent(rig.browser.get(), event, &up, &shortcut));
    EXPECT_EQ(rig.client->IsFullscreen(), 0);
    rig.client->OnFullscreenModeChange(rig.browser.get(), true);
    rig.client->OnPreKeyEvent(rig.browser.get(), event, &up, &shortcut);
    EXPECT_EQ(rig.host.Texts(),
              (std::vector<std::string>{"OnFullscreenModeChange 1", "OnFullscreenModeChange 0",
                                        "OnFullscreenModeChange 1", "OnFullscreenModeChange 0"}));
    EXPECT_FALSE(shortcut);
    // A null native message is passed on untouched.
    EXPECT_FALSE(rig.client->OnPreKeyEvent(rig.browser.get(), event, nullptr, &shortcut));

    // A client without container only toggles its flag.
    CefRefPtr<CWebClient> lone = new CWebClient();
    lone->OnPreKeyEvent(rig.browser.get(), event, &up, &shortcut);
    EXPECT_EQ(lone->IsFullscreen(), 1);
}

// Each row traced: with the marker, F12 opens the developer tools by script, F5 reloads and
// Ctrl+F5 reloads ignoring the cache; without the marker, or for other keys, nothing happens. Key
// down never acts.
TEST(Keys, DeveloperKeysNeedTheMarkerFile) {
    struct Row {
        bool marker;
        WPARAM key;
        bool ctrl;
        size_t scripts;
        int reloads, reloadsIgnoringCache;
    } rows[] = {
        {true, VK_F12, false, 1, 0, 0},  {true, VK_F5, false, 0, 1, 0},  {true, VK_F5, true, 0, 0, 1},
        {false, VK_F12, false, 0, 0, 0}, {false, VK_F5, false, 0, 0, 0}, {true, 'A', false, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.key) + (row.marker ? " marker" : "") + (row.ctrl ? " ctrl" : ""));
        CurrentDir dir(row.marker);
        CoreRig rig;
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        // Ctrl is read from this thread's keyboard state, so it is set here and cleared after the
        // key up; otherwise later rows would see it held.
        keys[VK_CONTROL] = row.ctrl ? 0x80 : 0;
        SetKeyboardState(keys);
        CefKeyEvent event;
        MSG down = KeyMessage(WM_KEYDOWN, row.key), up = KeyMessage(WM_KEYUP, row.key);
        rig.client->OnPreKeyEvent(rig.browser.get(), event, &down, nullptr);
        EXPECT_TRUE(rig.browser->mainFrame->scripts.empty());
        EXPECT_EQ(rig.browser->reloads + rig.browser->reloadsIgnoringCache, 0);
        EXPECT_FALSE(rig.client->OnPreKeyEvent(rig.browser.get(), event, &up, nullptr));
        keys[VK_CONTROL] = 0;
        SetKeyboardState(keys);
        ASSERT_EQ(rig.browser->mainFrame->scripts.size(), row.scripts);
        if (row.scripts) {
            EXPECT_EQ(rig.browser->mainFrame->scripts[0].code, L"window.open('cef_3_devtools')");
            EXPECT_EQ(rig.browser->mainFrame->scripts[0].url, L"http://site.test/page");
            EXPECT_EQ(rig.browser->mainFrame->scripts[0].line, 0);
        }
        EXPECT_EQ(rig.browser->reloads, row.reloads);
        EXPECT_EQ(rig.browser->reloadsIgnoringCache, row.reloadsIgnoringCache);
    }
}

// F5 forgets the reported URL as well, so the same page's next completion is reported a second
// time.
TEST(Keys, F5ReportsTheFirstLoadAgain) {
    CurrentDir dir(true);
    CoreRig rig;
    CefRefPtr<FakeRequest> request = new FakeRequest(L"http://site.test/page");
    auto complete = [&] {
        rig.client->OnResourceLoadComplete(rig.browser.get(), rig.browser->mainFrame.get(), request.get(),
                                           nullptr, UR_SUCCESS, 0);
    };
    complete();
    MSG up = KeyMessage(WM_KEYUP, VK_F5);
    rig.client->OnPreKeyEvent(rig.browser.get(), CefKeyEvent(), &up, nullptr);
    complete();
    int firsts = 0;
    for (auto& t : rig.host.Texts()) firsts += t == "OnFirstDocumentLoaded";
    EXPECT_EQ(firsts, 2);
}

TEST(Popups, DecisionTable) {
    HWND parking = CreateWindowExW(0, L"STATIC", L"kelcore popup parking test", WS_OVERLAPPEDWINDOW, 0, 0, 10,
                                   10, nullptr, nullptr, nullptr, nullptr);
    // The hidden core window global is set to a window of this test, which non-developer popups
    // must be parented to.
    g_coreTempWindow = parking;
    struct Row {
        const wchar_t* url;
        bool marker;
        int hostAnswer;
        CefPopupFeatures features;
        bool cancel;
        int devTools;
        std::string hostCall;  // "" = the host is not asked
    };
    // xSet 1 passes the value on, while xSet 2 counts as unset and gives -1, like a feature never
    // given.
    CefPopupFeatures none, onlyX, xSet2, all;
    onlyX.x = 10, onlyX.xSet = 1;
    xSet2.x = 10, xSet2.xSet = 2;
    all.x = 1, all.xSet = 1, all.y = 2, all.ySet = 1, all.width = 300, all.widthSet = 1, all.height = 200,
    all.heightSet = 1;
    // Rows: a lowercase developer-tools URL with the marker opens the tools once and cancels;
    // without the marker it is cancelled silently; the uppercase form is not matched and goes to
    // the host; a non-zero host answer cancels; an empty URL is cancelled without asking the host.
    Row rows[] = {
        {L"http://x/cef_3_devtools/inspector", true, 0, none, true, 1, ""},
        {L"http://x/?q=cef_3_devtools", false, 0, none, true, 0, ""},
        {L"http://x/?q=CEF_3_DEVTOOLS", true, 0, none, false, 0,
         "OnBeforePopup http://x/?q=CEF_3_DEVTOOLS f -1,-1,-1,-1"},
        {L"http://x/p", false, 0, onlyX, false, 0, "OnBeforePopup http://x/p f 10,-1,-1,-1"},
        {L"http://x/p", false, 0, xSet2, false, 0, "OnBeforePopup http://x/p f -1,-1,-1,-1"},
        {L"http://x/p", false, 0, all, false, 0, "OnBeforePopup http://x/p f 1,2,300,200"},
        {L"http://x/p", false, 3, none, true, 0, "OnBeforePopup http://x/p f -1,-1,-1,-1"},
        {L"", false, 0, none, true, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(U8(row.url) + (row.marker ? " marker" : "") + " answer " +
                     std::to_string(row.hostAnswer));
        CurrentDir dir(row.marker);
        CoreRig rig;
        rig.host.popupAnswer = row.hostAnswer;
        CefWindowInfo info;
        info.SetAsPopup(nullptr, L"popup");
        CefRefPtr<CefClient> sentinel = new CWebClient();
        CefRefPtr<CefClient> client = sentinel;
        CefBrowserSettings settings;
        bool noScriptAccess = false;
        bool cancel = rig.client->OnBeforePopup(rig.browser.get(), rig.browser->mainFrame.get(), row.url,
                                                L"f", WOD_NEW_POPUP, true, row.features, info, client,
                                                settings, &noScriptAccess);
        EXPECT_EQ(cancel, row.cancel);
        EXPECT_EQ(rig.browser->host->devToolsCalls, row.devTools);
        auto texts = rig.host.Texts();
        if (row.hostCall.empty()) {
            EXPECT_TRUE(texts.empty());
        } else {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], row.hostCall);
        }
        bool devToolsUrl = std::wstring(row.url).find(L"cef_3_devtools") != std::wstring::npos;
        if (devToolsUrl) {
            EXPECT_EQ(info.parent_window, nullptr);  // the proposed window stays as the engine made it
            if (row.devTools) {
                EXPECT_NE(dynamic_cast<CWebClient*>(rig.browser->host->devToolsClient.get()), nullptr);
                EXPECT_EQ(rig.browser->host->devToolsPoint.x, 0);
                EXPECT_EQ(rig.browser->host->devToolsPoint.y, 0);
            }
        } else {
            // Popups that reach the host's decision, and empty URLs too, are moved under the
            // hidden window with a fixed style and zero position and size.
            EXPECT_EQ(info.parent_window, parking);
            EXPECT_EQ(info.style, 0x56010000u);
            EXPECT_EQ(info.x + info.y + info.width + info.height, 0);
        }
        // The client is replaced only when the host allowed the popup; otherwise the engine keeps
        // the one it proposed.
        if (row.cancel || row.hostCall.empty()) {
            EXPECT_EQ(client.get(), sentinel.get());
        } else {
            auto* newBrowser = dynamic_cast<CCefWebBrowser*>(rig.host.lastNewBrowser);
            ASSERT_NE(newBrowser, nullptr);
            EXPECT_EQ(client.get(), static_cast<CefClient*>(newBrowser->GetClient().get()));
        }
        if (row.hostAnswer) delete rig.host.lastNewBrowser;  // a refused popup stays with the host
    }
    // Without an event sink every popup is cancelled, and still parked.
    CefRefPtr<CWebClient> lone = new CWebClient();
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    CefWindowInfo info;
    CefRefPtr<CefClient> client;
    CefBrowserSettings settings;
    EXPECT_TRUE(lone->OnBeforePopup(browser.get(), browser->mainFrame.get(), L"http://x/", L"", WOD_NEW_POPUP,
                                    true, CefPopupFeatures(), info, client, settings, nullptr));
    EXPECT_EQ(info.parent_window, parking);
    g_coreTempWindow = nullptr;
    DestroyWindow(parking);
}

// A second creation report leaves the first browser in place and tells the host nothing, but
// rewrites the shared function table from the start.
TEST(LifeSpan, SecondCreationKeepsTheFirstBrowserAndRewritesTheTable) {
    CefRefPtr<ClientApp> app = new ClientApp(nullptr);  // names this process's function-table mapping
    CoreRig rig;
    ASSERT_NE(g_functionTableView, nullptr);
    // The first bytes are filled with a non-zero pattern so the checks below prove they were
    // rewritten.
    memset(g_functionTableView, 0xEE, 64);
    CefRefPtr<FakeBrowser> other = new FakeBrowser(L"http://other.test/");
    rig.client->OnAfterCreated(other.get());
    EXPECT_EQ(rig.client->GetBrowser().get(), static_cast<CefBrowser*>(rig.browser.get()));
    EXPECT_TRUE(rig.host.Texts().empty());
    // Only the three built-ins: 4 + 57 bytes, then zeros.
    const unsigned char* view = static_cast<const unsigned char*>(g_functionTableView);
    const char expected[] = "pageReload\0window\0setPacProxy\0window\0setProxy\0window\0";
    // The count of 3 comes first, in four little-endian bytes, then three name/"window" pairs,
    // each string ending in a NUL.
    EXPECT_EQ(view[0], 3);
    EXPECT_EQ(view[1] | view[2] | view[3], 0);
    EXPECT_EQ(memcmp(view + 4, expected, sizeof(expected) - 1), 0);
    EXPECT_EQ(sizeof(expected) - 1, 53u);
    // Every byte after the strings, up to 4096, must be zero, which also clears the earlier fill.
    for (size_t i = 4 + 53; i < 4096; ++i) ASSERT_EQ(view[i], 0) << i;
    EXPECT_EQ(g_externalFunctions.size(), 3u);
}

// Without a browser object the client still keeps a close asked before creation and makes it, with
// false, once the browser exists; DoClose returns false and OnBeforeClose drops the browser.
TEST(LifeSpan, ClientWithoutContainer) {
    CefRefPtr<CWebClient> client = new CWebClient();
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    client->Close();  // before creation: kept, and made once the browser is there
    EXPECT_TRUE(browser->host->closeCalls.empty());
    client->OnAfterCreated(browser.get());
    EXPECT_EQ(browser->host->closeCalls, std::vector<bool>{false});
    EXPECT_FALSE(client->DoClose(browser.get()));
    client->OnBeforeClose(browser.get());
    EXPECT_EQ(client->GetBrowser().get(), nullptr);
}

// ForgetLoadedUrl forgets only when the given browser's URL is the one reported; any other URL
// leaves the report in place.
TEST(FirstDocument, ForgettingAUrlNeverReportedKeepsTheReportedOne) {
    CoreRig rig;
    CefRefPtr<FakeRequest> request = new FakeRequest(L"http://example.test/");
    auto complete = [&] {
        rig.client->OnResourceLoadComplete(rig.browser.get(), rig.browser->mainFrame.get(), request.get(),
                                           nullptr, UR_SUCCESS, 0);
    };
    auto firsts = [&] {
        int n = 0;
        for (auto& t : rig.host.Texts()) n += t == "OnFirstDocumentLoaded";
        return n;
    };
    complete();
    ASSERT_EQ(firsts(), 1);
    CefRefPtr<FakeBrowser> elsewhere = new FakeBrowser(L"http://never.test/");
    rig.client->ForgetLoadedUrl(elsewhere.get());  // a URL never reported changes nothing
    complete();
    EXPECT_EQ(firsts(), 1);
    rig.client->ForgetLoadedUrl(rig.browser.get());  // the reported one is forgotten
    complete();
    EXPECT_EQ(firsts(), 2);
}

TEST(LifeSpan, ParkedPopupClosesThroughTheHiddenWindowWhichSurvives) {
    // This starts the core in the test process as the browser role, which makes the hidden window
    // used below.
    ASSERT_EQ(StartBrowserCore(GetModuleHandleW(nullptr), 0, 0, nullptr), 1);  // fake engine: browser role
    ASSERT_NE(g_coreTempWindow, nullptr);
    auto parkedWindow = [] {
        return CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 0, 0, g_coreTempWindow, nullptr, nullptr,
                               nullptr);
    };
    // Two browser windows parked under the hidden window and one top-level window elsewhere; only
    // the parked one whose browser answered DoClose must go when the hidden window gets WM_CLOSE.
    HWND closingWindow = parkedWindow(), openWindow = parkedWindow();
    HWND elsewhere = CreateWindowExW(0, L"STATIC", L"kelcore elsewhere", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10,
                                     nullptr, nullptr, nullptr, nullptr);
    CefRefPtr<CWebClient> closing = new CWebClient(), open = new CWebClient(), away = new CWebClient();
    CefRefPtr<FakeBrowser> b1 = new FakeBrowser(), b2 = new FakeBrowser(), b3 = new FakeBrowser();
    b1->host->window = closingWindow;
    b2->host->window = openWindow;
    b3->host->window = elsewhere;
    closing->OnAfterCreated(b1.get());
    open->OnAfterCreated(b2.get());
    away->OnAfterCreated(b3.get());
    EXPECT_FALSE(closing->DoClose(b1.get()));
    EXPECT_FALSE(away->DoClose(b3.get()));
    // The hidden window itself survives WM_CLOSE, as do the still-open parked view and the window
    // elsewhere.
    SendMessageW(g_coreTempWindow, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(g_coreTempWindow));
    EXPECT_FALSE(
        IsWindow(closingWindow));  // the closing parked browser's window goes, on the engine's UI thread
    EXPECT_TRUE(IsWindow(openWindow));
    EXPECT_TRUE(IsWindow(elsewhere));
    // No second close request that the engine would answer with another WM_CLOSE.
    EXPECT_TRUE(b1->host->closeCalls.empty());
    // The close reports release the two closed browsers; the window elsewhere is destroyed by the
    // test.
    closing->OnBeforeClose(b1.get());
    away->OnBeforeClose(b3.get());
    DestroyWindow(elsewhere);
}
