/*
 * Tests ScriptPage, the scripted layer over a parsed HtmlDocument, against FakeHost, a DomHost
 * that writes every call the page makes to the engine as one text line. Each test loads HTML
 * through PageTest::Load, which creates the page and runs its document scripts, then evaluates
 * script with Run and checks both the value script sees and the host log. Timers and requests run
 * on the fake's settable `now` clock and its canned `resources` and `answers` maps, so a test
 * fills these before it loads or pumps. Frame tests pass a parent page and sometimes a frame node
 * to Create, and pages may be released in any order. The last test scans the bootstrap script
 * source for native calls and checks that each one is bound.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "html/html_document.h"
#include "script/dom_bootstrap.h"
#include "script/dom_host.h"
#include "script/script_page.h"

namespace {

// The one collaborator these tests isolate: it records every call the DOM makes of the engine.
class FakeHost : public DomHost {
public:
    // Logs the resolved url and the numeric NavigationKind; in the cases below, plain navigations
    // log 0, location.replace and a zero-delay meta refresh log 1, and reload logs 2.
    void Navigate(const std::wstring& url, NavigationKind kind) override {
        Log(L"navigate " + url + L" " + std::to_wstring(static_cast<int>(kind)));
    }
    void GoHistory(int offset) override { Log(L"go " + std::to_wstring(offset)); }
    // Fixed at 3 so that history.length has a known value to compare.
    int HistoryLength() override { return 3; }
    // Logs url, name, features and whether a user gesture caused the call, then returns
    // allowPopups, which lets a test make window.open return null.
    bool OpenPopup(const std::wstring& url, const std::wstring& name, const std::wstring& features,
                   bool userGesture) override {
        Log(L"open " + url + L"|" + name + L"|" + features + L"|" + (userGesture ? L"gesture" : L"script"));
        return allowPopups;
    }
    void CloseWindow() override { Log(L"close"); }
    // Serves only urls listed in `resources`; any other url returns false, which the page reports
    // as a failed load (see missing.js below).
    bool FetchResource(const std::wstring& url, std::string* body, std::string* contentType) override {
        Log(L"fetch " + url);
        auto it = resources.find(url);
        if (it == resources.end()) return false;
        *body = it->second.first;
        *contentType = it->second.second;
        return true;
    }
    void OnTitleChange(const std::wstring& title) override { Log(L"title " + title); }
    void OnFaviconUrlChange(const std::vector<std::wstring>& urls) override {
        std::wstring all;
        for (auto& u : urls) all += L" " + u;
        Log(L"icons" + all);
    }
    void OnFullscreenRequest(bool fullscreen) override {
        Log(fullscreen ? L"fullscreen on" : L"fullscreen off");
    }
    void OnConsoleMessage(ConsoleLevel level, const std::wstring& message, const std::wstring& source,
                          int line) override {
        Log(L"console" + std::to_wstring(static_cast<int>(level)) + L" " + message + L" @" + source + L":" +
            std::to_wstring(line));
    }
    // Logs the node's id attribute, so a node without an id logs an empty id and the line has two
    // spaces, as in "changed  0".
    void OnNodeChanged(const HtmlNode* node, NodeChange change) override {
        Log(L"changed " + node->Attribute(L"id") + L" " + std::to_wstring(static_cast<int>(change)));
    }
    std::wstring GetUserAgent() override { return L"Mozilla/5.0 KelTest"; }
    // With baseRequest set, this defers to the default DomHost::Request, which serves GET through
    // FetchResource. Otherwise it logs method, url, each header as name=value and the body, then
    // answers only urls listed in `answers`.
    bool Request(const std::wstring& method, const std::wstring& url,
                 const std::vector<std::pair<std::wstring, std::wstring>>& headers, const std::string& body,
                 int* status, std::string* responseHeaders, std::string* responseBody) override {
        if (baseRequest)
            return DomHost::Request(method, url, headers, body, status, responseHeaders, responseBody);
        std::wstring h;
        for (auto& kv : headers) h += L" " + kv.first + L"=" + kv.second;
        Log(L"request " + method + L" " + url + h + L" body=" + CefString(body).ToWString());
        auto it = answers.find(url);
        if (it == answers.end()) return false;
        *status = it->second.status;
        *responseHeaders = it->second.headers;
        *responseBody = it->second.body;
        return true;
    }
    // Returns the settable clock, which starts at 1000, so due times are exact: a 10 ms timeout
    // set during load is due at 1010.
    int64_t NowMs() override { return now; }

    // Narrows each wide line through CefString so that tests compare against plain std::string
    // literals.
    void Log(const std::wstring& s) { calls.push_back(CefString(s).ToString()); }
    bool Saw(const std::string& s) const {
        for (auto& c : calls)
            if (c == s) return true;
        return false;
    }
    // Matches any logged line that begins with s, for checks whose tail (an error message or
    // position) is not fixed.
    bool SawPrefix(const std::string& s) const {
        for (auto& c : calls)
            if (c.compare(0, s.size(), s) == 0) return true;
        return false;
    }
    std::string All() const {
        std::string a;
        for (auto& c : calls) a += c + "\n";
        return a;
    }

    // Every logged call, in the order it was made; tests clear it to isolate one step.
    std::vector<std::string> calls;
    // Keyed by absolute url, each entry holds the body and the Content-Type value.
    std::map<std::wstring, std::pair<std::string, std::string>> resources;
    struct Answer {
        int status;
        std::string headers, body;
    };
    // Canned replies for Request, keyed by absolute url; the headers text uses CRLF between lines.
    std::map<std::wstring, Answer> answers;
    // Switches Request to the base class behaviour.
    bool baseRequest = false;
    bool allowPopups = true;
    // Milliseconds reported by NowMs; tests move it forward to make timers due.
    int64_t now = 1000;
};

const wchar_t kUrl[] = L"http://game.example/play/index.html";

class PageTest : public testing::Test {
protected:
    // Passes the parsed document, the fake host and an optional parent to Create, with null for
    // the first two arguments.
    std::unique_ptr<ScriptPage> Load(const std::string& html, ScriptPage* parent = nullptr,
                                     const std::wstring& url = kUrl) {
        auto page = ScriptPage::Create(nullptr, nullptr, ParseHtmlDocument(html, "", url), &host, parent);
        // On a failed create the host log is printed, since any console messages logged so far
        // explain why.
        EXPECT_TRUE(page) << host.All();
        // Document scripts run only when the page exists; a null page is returned as is, and Run
        // then yields "<no page>".
        if (page) page->RunDocumentScripts();
        return page;
    }
    // Runs code in the page and returns String(result), or "<threw>".
    std::string Run(ScriptPage* page, const std::string& code) {
        if (!page) return "<no page>";
        CefRefPtr<CefV8Value> r;
        CefRefPtr<CefV8Exception> e;
        if (!page->GetContext()->Eval(code, "", 1, r, e)) return "<threw> " + e->GetMessage().ToString();
        // Only string and int results are converted; anything else reads "?", which is why tests
        // wrap booleans and mixed values in String() or join().
        return r->IsString() ? r->GetStringValue().ToString()
               : r->IsInt()  ? std::to_string(r->GetIntValue())
                             : "?";
    }
    FakeHost host;
};

// Document scripts run one after another: a script that throws, or a source that fails to load, is
// reported to the console at level 3 and the next script still runs.
TEST_F(PageTest, ScriptsRunInDocumentOrderAndAThrowingOneDoesNotStopTheRest) {
    // Relative src 'a.js' resolves against the page directory, while '/lib/gbk.js' resolves
    // against the host root.
    host.resources[L"http://game.example/play/a.js"] = {"log.push('src-a');", "application/javascript"};
    // The charset named in the content type is applied to the script body, so the string it pushes
    // arrives converted, not as the raw bytes.
    host.resources[L"http://game.example/lib/gbk.js"] = {"log.push('\xD6\xD0');",
                                                         "text/javascript; charset=gbk"};
    auto page = Load(
        "<script>var log = ['inline-1'];</script>"
        "<script src='a.js'></script>"
        "<script>log.push('before-throw'); null.boom;</script>"
        "<script src='missing.js'></script>"
        "<script src='/lib/gbk.js'></script>"
        "<p>text</p><script>log.push('inline-last'); window.onload = function () { log.push('load'); "
        "};</script>");
    // onload runs after the last inline script, which is why 'load' ends the list even though that
    // script set it.
    EXPECT_EQ("inline-1,src-a,before-throw,\xE4\xB8\xAD,inline-last,load", Run(page.get(), "log.join(',')"));
    EXPECT_TRUE(host.SawPrefix("console3 Uncaught TypeError")) << host.All();
    EXPECT_TRUE(host.Saw("console3 Failed to load resource: http://game.example/play/missing.js @" +
                         CefString(kUrl).ToString() + ":0"))
        << host.All();
    EXPECT_EQ("complete", Run(page.get(), "document.readyState"));
    // Scripts run once.
    page->RunDocumentScripts();
    // Six entries before and after the second RunDocumentScripts call show that no script ran
    // twice.
    EXPECT_EQ("6", Run(page.get(), "String(log.length)"));
}

// Timers are kept by the page and run only when RunDueTimers is called, against the host's NowMs
// clock.
TEST_F(PageTest, TimersRunOnThePumpInDueOrder) {
    auto page = Load(
        "<script>var out = [];"
        "setTimeout(function (a, b) { out.push('t50:' + a + b); }, 50, 'x', 'y');"
        "setTimeout(function () { out.push('t10'); setTimeout(function () { out.push('nested0'); }, 0); }, "
        "10);"
        "var cleared = setTimeout(function () { out.push('cleared'); }, 20); clearTimeout(cleared);"
        "var n = 0, iv = setInterval(function () { out.push('iv' + (++n)); if (n == 3) clearInterval(iv); }, "
        "30);"
        "setTimeout('out.push(\"code\")', 40);"
        "setTimeout(function () { throw new Error('timer broke'); }, 45);"
        "</script>");
    // Load happened at 1000, so the earliest timer, the 10 ms one, is due at 1010; the cleared 20
    // ms timer does not count.
    EXPECT_EQ(1010, page->NextTimerDue());
    page->RunDueTimers();
    EXPECT_EQ("", Run(page.get(), "out.join()"));  // nothing due yet
    host.now = 1010;
    // At 1010 only t10 runs; the zero-delay timer it sets is also due at 1010 but is not picked up
    // by the pump that is already running.
    page->RunDueTimers();
    EXPECT_EQ("t10", Run(page.get(), "out.join()"));  // the zero-delay timer it set waits for the next pump
    page->RunDueTimers();
    EXPECT_EQ("t10,nested0", Run(page.get(), "out.join()"));
    host.now = 1100;  // late pump: everything due runs in due order; the interval fires once per pump
    page->RunDueTimers();
    // At 1100 the interval (1030), the string timer (1040), the throwing timer (1045) and t50
    // (1050) are all due; they run in that order, extra arguments reach t50, and the throw does
    // not stop the later timers.
    EXPECT_EQ("t10,nested0,iv1,code,t50:xy", Run(page.get(), "out.join()"));
    EXPECT_TRUE(host.SawPrefix("console3 Uncaught Error: timer broke")) << host.All();
    host.now = 1130;
    // Three more pumps, 30 ms apart, bring the interval to its third run, where it clears itself.
    page->RunDueTimers();
    host.now = 1160;
    page->RunDueTimers();
    host.now = 1190;
    page->RunDueTimers();
    EXPECT_EQ("t10,nested0,iv1,code,t50:xy,iv2,iv3", Run(page.get(), "out.join()"));
    // With every timer run or cleared, -1 reports that nothing is pending; the cleared timeout
    // never appears in the output.
    EXPECT_EQ(-1, page->NextTimerDue());
}

// Each DOM API that reaches outside the page must produce exactly one matching host call.
TEST_F(PageTest, DomCallsReachTheHost) {
    auto page = Load(
        "<html><head><title>Old</title><link rel=icon href=/i.ico></head><body>"
        "<div id=msg>hello <b>world</b></div><div id=box style='color:red'>box</div></body></html>");
    // The icon link is reported while loading, with its href resolved against the host root.
    EXPECT_TRUE(host.Saw("icons http://game.example/i.ico"));
    struct Case {
        const char* code;
        const char* call;  // what the host must see
    } cases[] = {
        {"document.title = 'New \\u4e2d'", "title New \xE4\xB8\xAD"},
        {"location.href = '../next.html?a=1'", "navigate http://game.example/next.html?a=1 0"},
        {"window.location = 'http://other/'", "navigate http://other/ 0"},
        {"location.assign('x.html')", "navigate http://game.example/play/x.html 0"},
        {"location.replace('y.html')", "navigate http://game.example/play/y.html 1"},
        {"location.reload()", "navigate http://game.example/play/index.html 2"},
        {"history.back()", "go -1"},
        {"history.forward()", "go 1"},
        {"history.go(-2)", "go -2"},
        {"window.open('game.html?id=7', 'GameWin', 'width=800,height=600')",
         "open http://game.example/play/game.html?id=7|GameWin|width=800,height=600|script"},
        {"window.close()", "close"},
        {"document.getElementById('box').requestFullscreen()", "fullscreen on"},
        {"document.webkitExitFullscreen()", "fullscreen off"},
        {"console.log('a', 1, true)", "console0 a 1 true @:0"},
        {"console.warn('w')", "console2 w @:0"},
        {"console.error('e')", "console3 e @:0"},
        {"document.getElementById('msg').textContent = 'bye'", "changed msg 0"},
        {"document.getElementById('box').style.display = 'none'", "changed box 1"},
        {"document.getElementById('box').setAttribute('title', 't')", "changed box 2"},
    };
    for (auto& c : cases) {
        host.calls.clear();
        Run(page.get(), c.code);
        EXPECT_TRUE(host.Saw(c.call)) << c.code << "\n" << host.All();
    }
    HtmlDocument* doc = page->document();
    // Changes made by script are visible through the C++ HtmlDocument, not only from script.
    EXPECT_EQ(L"New \u4e2d", doc->title());
    EXPECT_EQ(L"bye", doc->FindById(L"msg")->TextContent());
    EXPECT_TRUE(doc->FindById(L"box")->IsHidden());
    // innerHTML replaces the content of msg, and the style change made earlier still reads back
    // from script.
    EXPECT_EQ(
        "none|bye|Mozilla/5.0 KelTest|3|hello",
        Run(page.get(),
            "var b = document.getElementById('box'); document.getElementById('msg').innerHTML = 'hello';"
            "[b.style.display, 'bye', navigator.userAgent, history.length, "
            "document.getElementById('msg').innerText].join('|')"));
    // The screen values are only checked to be positive and consistent, since their sizes are not
    // fixed here.
    EXPECT_EQ("true", Run(page.get(),
                          "String(screen.width > 0 && screen.availHeight > 0 && "
                          "screen.availHeight <= screen.height && window.name === '')"));
    EXPECT_EQ("null|DIV|/play/index.html",
              Run(page.get(),
                  "[String(document.getElementById('none')), document.getElementById('msg').tagName, "
                  "location.pathname].join('|')"));
    // With popups refused by the host, window.open returns null to script.
    host.allowPopups = false;
    EXPECT_EQ("null", Run(page.get(), "String(window.open('z.html'))"));
}

// Clicks from C++ (DispatchClick) and from script (element.click()) both run attribute handlers,
// listeners and bubbling, then apply link defaults.
TEST_F(PageTest, ClicksRunHandlersAndLinkDefaults) {
    auto page = Load(
        "<body><button id=b onclick=\"hits.push('attr:' + this.id)\">B</button>"
        "<div id=outer><span id=inner>in</span></div>"
        "<a id=blank href='pop.html' target=_blank>p</a><a id=js href='javascript:hits.push(%22js%22)'>j</a>"
        "<a id=stop href='never.html'>s</a><a id=plain href='/plain.html'><i id=icon>i</i></a>"
        "<script>var hits = [];"
        "document.getElementById('b').addEventListener('click', function (e) { hits.push('listener:' + "
        "e.type); });"
        "document.getElementById('outer').onclick = function (e) { hits.push('bubbled:' + e.target.id); };"
        "document.getElementById('stop').onclick = function () { return false; };"
        "document.getElementById('blank').onclick = function () { window.open('from-click.html'); };"
        "</script></body>");
    HtmlDocument* doc = page->document();
    EXPECT_TRUE(page->DispatchClick(doc->FindById(L"b")));
    EXPECT_TRUE(page->DispatchClick(doc->FindById(L"inner")));
    Run(page.get(), "document.getElementById('b').click()");
    // The button's onclick attribute runs with this set to the button, then its listener; the
    // click on inner bubbles to outer with target inner; the script click repeats the button's two
    // entries.
    EXPECT_EQ("attr:b,listener:click,bubbled:inner,attr:b,listener:click", Run(page.get(), "hits.join()"));

    host.calls.clear();
    // Both the window.open inside the handler and the link's own target=_blank default open a
    // popup marked as a gesture, with empty name and features.
    EXPECT_TRUE(page->DispatchClick(doc->FindById(L"blank")));
    EXPECT_TRUE(host.Saw("open http://game.example/play/from-click.html|||gesture")) << host.All();
    EXPECT_TRUE(host.Saw("open http://game.example/play/pop.html|||gesture")) << host.All();
    // A javascript: href runs its percent-decoded code as script, pushing 'js'.
    page->DispatchClick(doc->FindById(L"js"));
    EXPECT_EQ("js", Run(page.get(), "hits[hits.length - 1]"));
    host.calls.clear();
    // A handler returning false cancels the link's navigation; the click on the italic element
    // navigates through its enclosing anchor.
    page->DispatchClick(doc->FindById(L"stop"));
    page->DispatchClick(doc->FindById(L"icon"));
    EXPECT_FALSE(host.SawPrefix("navigate http://game.example/play/never.html")) << host.All();
    EXPECT_TRUE(host.Saw("navigate http://game.example/plain.html 0")) << host.All();
    // DispatchClick returns false when nothing handled the click and no link default applied.
    EXPECT_FALSE(page->DispatchClick(doc->FindById(L"outer")->parent));  // body: no handler, no link
    EXPECT_TRUE(page->HasClickHandler(doc->FindById(L"inner")));         // through its parent's onclick
    EXPECT_TRUE(page->HasClickHandler(doc->FindById(L"b")));
    EXPECT_FALSE(page->HasClickHandler(doc->FindById(L"icon")));  // a link, but no script handler
    // A listener on the document counts for every element under it, so icon now reports a handler.
    Run(page.get(), "document.addEventListener('click', function () {})");
    EXPECT_TRUE(page->HasClickHandler(doc->FindById(L"icon")));
}

// The global object is window; a page created with a parent sees that page as parent and the root
// page as top.
TEST_F(PageTest, WindowIsTheGlobalAndFramesSeeTheirParentAndTop) {
    auto top = Load("<script>var marker = 'top';</script>");
    auto child = Load("<script>var marker = 'child';</script>", top.get(), L"http://game.example/frame.html");
    auto grandchild =
        Load("<script>var marker = 'grand';</script>", child.get(), L"http://game.example/g.html");
    EXPECT_EQ("true true true true", Run(top.get(),
                                         "[window === this, window.window === window, self === window, "
                                         "top === window && parent === window].join(' ')"));
    // Each page's globals are its own: child and grandchild read their own marker and reach the
    // others through parent and top.
    EXPECT_EQ("child top top", Run(child.get(), "[window.marker, parent.marker, top.marker].join(' ')"));
    EXPECT_EQ("grand child top", Run(grandchild.get(), "[marker, parent.marker, top.marker].join(' ')"));
    // Assigning to window and top does not replace them; window still has its functions
    // afterwards.
    EXPECT_EQ("function", Run(top.get(), "window = 1; top = 2; typeof window.setTimeout"));
    host.calls.clear();
    // A framed page's window.close() reaches the host not at all.
    Run(child.get(), "window.close()");
    EXPECT_FALSE(host.Saw("close"));  // only a top-level page closes its window
    // Releasing a page invalidates its context; script of another page keeps working.
    CefRefPtr<CefV8Context> childContext = child->GetContext();
    grandchild->Release();
    child->Release();
    EXPECT_FALSE(childContext->IsValid());
    EXPECT_EQ("top", Run(top.get(), "marker"));
}

TEST_F(PageTest, ExecuteJavaScriptReportsErrorsWithItsUrlAndLine) {
    auto page = Load("<p>x</p>");
    page->ExecuteJavaScript(L"var ok = 1;\nundefinedFunction();", L"http://game.example/injected.js", 10);
    EXPECT_TRUE(
        host.Saw("console3 Uncaught ReferenceError: identifier 'undefinedFunction' undefined "
                 "@http://game.example/injected.js:11"))
        << host.All();
    EXPECT_EQ("1", Run(page.get(), "ok"));
}

}  // namespace

namespace {

// A click handler that calls this.click() recurses through native code; the page must end it with
// a RangeError instead of exhausting the native stack.
TEST_F(PageTest, RunawayRecursionThroughNativeCallsIsARangeErrorNotACrash) {
    auto page = Load(
        "<button id=b>b</button><script>"
        "var depth = 0;"
        "document.getElementById('b').onclick = function () { ++depth; this.click(); };"
        "function deep() { deep(); }"
        "</script>");
    // DispatchClick still reports the click as handled, and the error is logged as uncaught.
    EXPECT_TRUE(page->DispatchClick(page->document()->FindById(L"b")));
    EXPECT_TRUE(host.SawPrefix("console3 Uncaught RangeError")) << host.All();
    // Plain script recursion also ends in a RangeError that script can catch.
    EXPECT_EQ("RangeError", Run(page.get(), "try { deep(); 'none' } catch (e) { e.name }"));
    // The handler ran more than ten times before the limit stopped it.
    EXPECT_EQ("ok", Run(page.get(), "depth > 10 ? 'ok' : String(depth)"));
}

}  // namespace

namespace {

// Records each call as name(argument count) and returns the string "from host" to script.
class CountingHandler : public CefV8Handler {
public:
    bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
                 CefRefPtr<CefV8Value>& retval, CefString&) override {
        calls.push_back(name.ToString() + "(" + std::to_string(args.size()) + ")");
        retval = CefV8Value::CreateString("from host");
        return true;
    }
    std::vector<std::string> calls;
    // CEF reference counting, needed because the handler is held by CefRefPtr and by the functions
    // bound to it.
    IMPLEMENT_REFCOUNTING(CountingHandler);
};

// Functions bound while the context is entered, before the page's scripts, as a render-process handler binds
// them, are there for the first script, stay READONLY, and serve a javascript: link of an error page.
TEST_F(PageTest, FunctionsBoundBeforeScriptsServeThePageAndItsJavaScriptLinks) {
    // Created without a parent, and no scripts run yet, so bindings can be added first.
    auto page = ScriptPage::Create(
        nullptr, nullptr,
        ParseHtmlDocument(
            "<body><span>Error (-105)</span><a id=r href='javascript:pageReload();'>reload</a>"
            "<script>var early = typeof pageReload + ' ' + ext.ping(); pageReload = null;</script>",
            "", L"http://unreachable.example/"),
        &host);
    ASSERT_TRUE(page);
    CefRefPtr<CountingHandler> handler = new CountingHandler;
    // RunInContext enters the page's V8 context so that GetGlobal and CreateFunction work; the
    // functions go on window and on a new ext object, all READONLY.
    page->RunInContext([&] {
        CefRefPtr<CefV8Value> window = page->GetContext()->GetGlobal();
        ASSERT_TRUE(window.get());
        window->SetValue("pageReload", CefV8Value::CreateFunction("pageReload", handler.get()),
                         V8_PROPERTY_ATTRIBUTE_READONLY);
        CefRefPtr<CefV8Value> ext = CefV8Value::CreateObject(nullptr, nullptr);
        ext->SetValue("ping", CefV8Value::CreateFunction("ping", handler.get()),
                      V8_PROPERTY_ATTRIBUTE_READONLY);
        window->SetValue("ext", ext, V8_PROPERTY_ATTRIBUTE_READONLY);
    });
    // Once RunInContext returns, no context stays entered.
    EXPECT_FALSE(CefV8Context::InContext());
    page->RunDocumentScripts();
    // The first script saw the bound function and got ext.ping's return value; its pageReload =
    // null did not remove the READONLY binding.
    EXPECT_EQ("function from host", Run(page.get(), "early"));
    EXPECT_TRUE(page->DispatchClick(page->document()->FindById(L"r")));
    // Exactly two calls reached the handler: ping while the script ran, then pageReload from the
    // javascript: link.
    ASSERT_EQ(2u, handler->calls.size());
    EXPECT_EQ("ping(0)", handler->calls[0]);
    EXPECT_EQ("pageReload(0)", handler->calls[1]);
}

}  // namespace

namespace {

// Node creation and tree moves from script must update the C++ tree and raise the standard DOM
// errors.
TEST_F(PageTest, ScriptsBuildAndRearrangeTheTree) {
    auto page = Load("<body><p id=first>first</p></body>");
    host.calls.clear();
    // Traced: ul holds the text node, li and a second li (3); the text node's data is 'zero'; 'li'
    // was created lower case but tagName is 'LI'; appending ul into its own child fails with
    // HierarchyRequestError; removing a node that is not a child fails with NotFoundError; after
    // removal li has no parent and ul has 2 children.
    EXPECT_EQ("3|zero|LI|true|HierarchyRequestError|NotFoundError|null|2",
              Run(page.get(),
                  "var r = [];"
                  "var ul = document.createElement('UL'); ul.id = 'list';"
                  "var li = document.createElement('li'); li.textContent = 'one'; ul.appendChild(li);"
                  "ul.insertBefore(document.createTextNode('zero'), li);"
                  "document.body.appendChild(ul);"
                  "ul.appendChild(document.createElement('li'));"
                  "r.push(ul.childNodes.length, ul.firstChild.data, li.tagName, "
                  "document.getElementById('list') === ul);"
                  "try { li.appendChild(ul); } catch (e) { r.push(e.message); }"
                  "try { li.removeChild(ul); } catch (e) { r.push(e.message); }"
                  "ul.removeChild(li); r.push(String(li.parentNode), ul.childNodes.length);"
                  "r.join('|')"));
    HtmlDocument* doc = page->document();
    HtmlNode* list = doc->FindById(L"list");
    ASSERT_TRUE(list);
    // The list was attached as a child of body, and its text is only 'zero' because the remaining
    // li is empty.
    EXPECT_EQ(doc->body(), list->parent);
    EXPECT_EQ(L"zero", list->TextContent());
    EXPECT_TRUE(host.Saw("changed  0")) << host.All();  // the body (no id) got new children
    // 'ul > li, p' matches the one remaining empty li and the first paragraph (2); an empty class
    // name matches nothing, so the fallback reads first; an invalid selector throws SyntaxError.
    EXPECT_EQ("2|list|first|0|SyntaxError",
              Run(page.get(),
                  "[document.querySelectorAll('ul > li, p').length, document.querySelector('body ul').id,"
                  " document.getElementsByClassName('')[0] || document.querySelector('#first').textContent,"
                  " document.getElementsByClassName('none').length,"
                  " (function () { try { document.querySelector('p::x'); } catch (e) { return e.name; } "
                  "})()].join('|')"));
    // A detached element can go back in; it keeps its content.
    EXPECT_EQ("zeroone", Run(page.get(), "ul.appendChild(li); ul.textContent"));
    // The reattached li brings 'one' back and it is appended after 'zero'.
    EXPECT_EQ(L"zeroone", list->TextContent());
}

// A script that builds and tears down thousands of nodes one by one in a large document: each change costs
// what it touches, not a walk over the whole tree (such an engine took minutes here), and the document's
// lists follow the changes.
TEST_F(PageTest, NodeByNodeChangesToALargeTreeStayCheapAndTheListsFollowThem) {
    // 20000 paragraphs before the box make any change that walks the whole tree slow enough to
    // fail the time bound.
    std::string html = "<body>";
    for (int i = 0; i < 20000; ++i) html += "<p>row " + std::to_string(i) + "</p>";
    html += "<div id=box></div></body>";
    auto page = Load(html);
    DWORD start = GetTickCount();
    // Traced: 6000 anchors land in box; removing each leaves 0 extra after re-adding in pairs; p
    // count minus 20000 plus the 6000 anchors gives 6000; the '*' count shows the tree holds
    // exactly the expected elements.
    EXPECT_EQ("6000|0|6000|6001",
              Run(page.get(),
                  "var box = document.getElementById('box'), made = [];"
                  "for (var i = 0; i < 6000; ++i) { var a = document.createElement('a');"
                  "  a.setAttribute('href', '/n' + i); box.appendChild(a); made.push(a); }"
                  "var inBox = box.childNodes.length;"
                  "for (var i = 0; i < made.length; ++i) box.removeChild(made[i]);"
                  "for (var i = 0; i < made.length; i += 2) {"
                  "  box.appendChild(made[i]); box.appendChild(made[i + 1]); }"
                  "var all = document.getElementsByTagName('p').length - 20000 +"
                  "  document.getElementsByTagName('a').length;"
                  "[inBox, box.childNodes.length - 6000, all,"
                  " document.getElementsByTagName('*').length - 20000 - 3].join('|')"));
    DWORD took = GetTickCount() - start;
    // The bound is loose on purpose of machine speed: 18000 changes must finish within 30 seconds.
    EXPECT_LT(took, 30000u) << "18000 changes took " << took << " ms";
    const HtmlDocument* doc = page->document();
    // The document's link list follows anchors added by script, in tree order, with hrefs resolved
    // against the host root.
    ASSERT_EQ(6000u, doc->links().size());
    EXPECT_EQ(L"http://game.example/n0", doc->links()[0].href);
    EXPECT_EQ(L"http://game.example/n5999", doc->links()[5999].href);
    // Removing the first anchor and changing the next one's href updates the list in place: 5999
    // links, the changed one now first.
    Run(page.get(), "box.removeChild(made[0]); made[1].setAttribute('href', '/changed');");
    ASSERT_EQ(5999u, doc->links().size());
    EXPECT_EQ(L"http://game.example/changed", doc->links()[0].href);
}

}  // namespace

namespace {

// document.write during loading inserts markup right after the running script; a written script
// runs once that script finishes and before the next script in the document.
TEST_F(PageTest, DocumentWriteInsertsAfterTheRunningScriptAndRunsWrittenScripts) {
    auto page = Load(
        "<body><script>var log = [];</script><p>a</p>"
        "<script>document.write('<p id=w>written</p>'); "
        "document.write('<p>second</p><script>log.push(\"inner\")"
        "<\\/script>'); log.push('outer');</script>"
        "<p>b</p><script>log.push('next');</script></body>");
    // 'outer' precedes 'inner' because the written script waits for the writing script to end.
    EXPECT_EQ("outer,inner,next", Run(page.get(), "log.join()"));
    std::wstring blocks;
    for (auto& b : page->document()->TextBlocks()) blocks += b.text + L"|";
    // The written paragraphs appear between a and b in the document's text blocks.
    EXPECT_EQ(L"a|written|second|b|", blocks);
    host.calls.clear();
    // Once loading is done, a write is ignored and reported as a warning (level 2), and no markup
    // is added.
    Run(page.get(), "document.write('<p>late</p>')");
    EXPECT_TRUE(host.SawPrefix("console2 document.write after loading is ignored")) << host.All();
    EXPECT_EQ(nullptr, page->document()->FindById(L"late"));
}

}  // namespace

namespace {

// Events built in C++ reach listeners with their int, bool and string fields set as event
// properties.
TEST_F(PageTest, KeyAndMouseEventsReachListenersWithTheirFields) {
    auto page = Load(
        "<body><div id=pad onmousedown=\"seen.push('attr:' + event.clientX + ',' + "
        "event.button)\">pad</div><script>"
        "var seen = [];"
        "document.addEventListener('keydown', function (e) {"
        "  seen.push(e.type + ':' + e.keyCode + ':' + e.key + ':' + e.shiftKey + ':' + (e.target === "
        "document));"
        "  if (e.keyCode == 32) e.preventDefault(); });"
        "window.onkeyup = function (e) { seen.push('up:' + e.which); };"
        "</script></body>");
    // The fields go in three lists, numbers, booleans and strings, as ScriptPage::Event takes them
    // after the type.
    ScriptPage::Event space{
        L"keydown", {{L"keyCode", 32}, {L"which", 32}}, {{L"shiftKey", true}}, {{L"key", L" "}}};
    // In these cases the results read 0 when nothing ran, 1 when a handler ran, and 3 when a
    // handler also called preventDefault, as the listener does for keyCode 32.
    EXPECT_EQ(3, page->DispatchEvent(nullptr, space));
    // This event sets no shiftKey, so the listener reads undefined; a null target dispatches to
    // the document.
    ScriptPage::Event a{L"keydown", {{L"keyCode", 65}}, {}, {{L"key", L"a"}}};
    EXPECT_EQ(1, page->DispatchEvent(nullptr, a));
    // keyup reaches window.onkeyup, with which set from the event fields.
    EXPECT_EQ(1, page->DispatchEvent(nullptr, ScriptPage::Event{L"keyup", {{L"which", 65}}, {}, {}}));
    // An onmousedown attribute handler sees the event through the name event, with clientX and
    // button.
    EXPECT_EQ(
        1, page->DispatchEvent(page->document()->FindById(L"pad"),
                               ScriptPage::Event{L"mousedown", {{L"clientX", 12}, {L"button", 0}}, {}, {}}));
    // No handler listens for mousemove, so the result is 0.
    EXPECT_EQ(0, page->DispatchEvent(nullptr, ScriptPage::Event{L"mousemove", {}, {}, {}}));
    EXPECT_EQ("keydown:32: :true:true|keydown:65:a:undefined:true|up:65|attr:12,0",
              Run(page.get(), "seen.join('|')"));
}

}  // namespace

namespace {

// A meta refresh becomes a page timer that navigates when due, so it follows the same clock and
// pump as script timers.
TEST_F(PageTest, MetaRefreshNavigatesWhenItsTimeComes) {
    auto later = Load("<meta http-equiv='Refresh' content='3; URL=\"../next.html\"'><p>wait</p>");
    // Content '3; URL=...' gives a delay of 3000 ms after load.
    EXPECT_EQ(host.now + 3000, later->NextTimerDue());
    host.now += 2999;
    later->RunDueTimers();
    EXPECT_FALSE(host.SawPrefix("navigate"));
    host.now += 1;
    // One ms short of due nothing happens; at exactly due time the page navigates to the url
    // resolved against kUrl, as a plain navigation.
    later->RunDueTimers();
    EXPECT_TRUE(host.Saw("navigate http://game.example/next.html 0")) << host.All();
    host.calls.clear();
    // A refresh with no url reloads the page itself; with delay 0 it runs on the first pump and is
    // reported as a replace.
    auto now = Load("<meta http-equiv=refresh content=0>");
    now->RunDueTimers();
    EXPECT_TRUE(host.Saw("navigate http://game.example/play/index.html 1")) << host.All();
}

}  // namespace

namespace {

// A frame page created with its parent and the iframe node becomes reachable from the parent
// through frames, window[index], contentWindow and the frame name.
TEST_F(PageTest, ParentSeesItsFramesThroughFramesContentWindowAndName) {
    auto top = Load(
        "<iframe id=f name=side src=a.html></iframe><iframe id=g src=b.html></iframe>"
        "<script>var side = 'own property wins'; var marker = 'top';</script>");
    HtmlDocument* doc = top->document();
    ASSERT_EQ(2u, doc->frames().size());
    // Each frame page is attached to the node of its iframe, in the order the document lists them.
    auto a = ScriptPage::Create(nullptr, nullptr,
                                ParseHtmlDocument("<script>var marker = 'a';</script>", "", kUrl), &host,
                                top.get(), doc->frames()[0].node);
    auto b = ScriptPage::Create(nullptr, nullptr,
                                ParseHtmlDocument("<script>var marker = 'b';</script>", "", kUrl), &host,
                                top.get(), doc->frames()[1].node);
    ASSERT_TRUE(a && b);
    a->RunDocumentScripts();
    b->RunDocumentScripts();
    // The script variable 'side' wins over the frame named side, while both indexes and both
    // contentWindow properties reach the frame pages.
    EXPECT_EQ("2 a b a b own property wins",
              Run(top.get(),
                  "[frames.length, window[0].marker, frames[1].marker, "
                  "document.getElementById('f').contentWindow.marker,"
                  " document.getElementById('g').contentWindow.marker, side].join(' ')"));
    EXPECT_EQ("top", Run(a.get(), "parent.marker"));
    // Releasing frame a removes it from frames, so index 0 now gives b and the first iframe's
    // contentWindow is null.
    a->Release();
    EXPECT_EQ("1 b null", Run(top.get(),
                              "[frames.length, window[0].marker, "
                              "String(document.getElementById('f').contentWindow)].join(' ')"));
    // A parent released first leaves its children working on their own.
    top->Release();
    EXPECT_EQ("b", Run(b.get(), "marker"));
}

}  // namespace

namespace {

// XMLHttpRequest goes through DomHost::Request and applies same-origin and cross-origin rules in
// the page before and after the host call.
TEST_F(PageTest, XmlHttpRequestFollowsTheOriginRules) {
    // The response charset is taken from its Content-Type, so the JSON body is converted before
    // script parses it.
    host.answers[L"http://game.example/api/state"] = {
        200, "Content-Type: application/json; charset=gbk\r\nX-A: 1", "{\"v\":\"\xD6\xD0\"}"};
    host.answers[L"http://game.example/api/save"] = {404, "", "missing"};
    host.answers[L"http://other.example/open"] = {200, "Access-Control-Allow-Origin: *", "shared"};
    host.answers[L"http://other.example/closed"] = {200, "", "secret"};
    auto page = Load(
        "<script>var log = [];"
        "var a = new XMLHttpRequest(); a.open('GET', '/api/state');"
        "a.onreadystatechange = function () { log.push('rs' + a.readyState); };"
        "a.onload = function () { log.push('load ' + a.status + ' ' + JSON.parse(a.responseText).v + ' ' +"
        "  a.getResponseHeader('x-a')); };"
        "a.send(); log.push('sent');"
        "var s = new XMLHttpRequest(); s.open('POST', '/api/../api/save', false);"
        "s.setRequestHeader('Content-Type', 'text/plain'); s.setRequestHeader('Cookie', 'stolen=1');"
        "s.send('data'); log.push('sync ' + s.status + ' ' + s.statusText + ' ' + s.responseText);"
        "function cross(url, header) { var x = new XMLHttpRequest(); x.open('GET', url, false);"
        "  if (header) x.setRequestHeader('X-Custom', '1');"
        "  x.onerror = function () { log.push('error ' + url); }; x.send();"
        "  if (x.status) log.push('read ' + x.responseText); }"
        "cross('http://other.example/open'); cross('http://other.example/closed');"
        "cross('http://other.example/open', true);"
        "</script>");
    // Synchronous requests log at once; the asynchronous one only logged 'sent'. A cross-origin
    // reply is readable only with Access-Control-Allow-Origin, and one with a custom header fails
    // before reaching the host.
    EXPECT_EQ(
        "sent,sync 404 Not Found missing,read shared,error http://other.example/closed,"
        "error http://other.example/open",
        Run(page.get(), "log.join()"));
    // The Cookie header is dropped, and only the allowed header is passed on.
    EXPECT_TRUE(host.Saw("request POST http://game.example/api/save Content-Type=text/plain body=data"))
        << host.All();  // the Cookie header never leaves the page
    // A cross-origin request carries an Origin header with the page origin.
    EXPECT_TRUE(host.Saw("request GET http://other.example/open Origin=http://game.example body="))
        << host.All();
    int crossSent = 0;
    // Counts log lines for the open url; only the request without a custom header reached the
    // host.
    for (auto& c : host.calls) crossSent += c.find("request GET http://other.example/open") == 0;
    EXPECT_EQ(1, crossSent);  // the request with a custom header was not sent at all
    // The asynchronous request completes on the pump, moving through readyState 2, 3 and 4 before
    // onload; slice(5) skips the five entries logged during load.
    page->RunDueTimers();
    EXPECT_EQ("rs2,rs3,rs4,load 200 \xE4\xB8\xAD 1", Run(page.get(), "log.slice(5).join()"));

    // The default request of a host serves GET through FetchResource.
    host.baseRequest = true;
    host.resources[L"http://game.example/play/data.txt"] = {"plain text", "text/plain"};
    // With the base Request, GET data.txt is served from resources with its content type, while
    // the POST gets status 0.
    EXPECT_EQ(
        "200 plain text text/plain|0",
        Run(page.get(),
            "var d = new XMLHttpRequest(); d.open('GET', 'data.txt', false); d.send();"
            "var p = new XMLHttpRequest(); p.open('POST', 'data.txt', false); p.send('x');"
            "d.status + ' ' + d.responseText + ' ' + d.getResponseHeader('Content-Type') + '|' + p.status"));
}

}  // namespace

namespace {

// Every native the script half calls is one the page binds.
TEST_F(PageTest, PerformanceNowIsAFineMonotonicClockInMilliseconds) {
    // performance.now must be a number in milliseconds, never step back and change many times
    // within 2 ms.
    auto page = Load("<p>clock</p>");
    // A busy wait of 2 ms shows milliseconds and sub-millisecond steps; the clock never goes back.
    EXPECT_EQ("ok", Run(page.get(),
                        "var a = performance.now(), b = a, steps = 0, back = false;"
                        "while (b - a < 2) { var c = performance.now(); if (c < b) back = true;"
                        "  if (c > b) ++steps; b = c; }"
                        "typeof a === 'number' && !back && steps > 20 && b - a < 1000 ? 'ok' : a + ' ' + b + ' ' + steps"));
}

// Finds each call of the form n.name( in the bootstrap source and checks that name is among the
// natives the page binds.
TEST(DomBootstrap, EveryNativeItCallsIsBound) {
    std::string source = DomBootstrapSource();
    std::set<std::string> bound(DomNativeNames().begin(), DomNativeNames().end());
    size_t pos = 0, calls = 0;
    // Each match of 'n.' is a candidate; the search resumes after the name read, so a match is
    // never counted twice.
    while ((pos = source.find("n.", pos)) != std::string::npos) {
        // The character before 'n' must not be part of a longer name or a member access, so 'fn.'
        // or 'a.n.' is not taken for a native call.
        bool word = pos == 0 || !(isalnum(static_cast<unsigned char>(source[pos - 1])) ||
                                  source[pos - 1] == '_' || source[pos - 1] == '.');
        size_t end = pos + 2;
        while (end < source.size() && isalnum(static_cast<unsigned char>(source[end]))) ++end;
        // Only a name directly followed by '(' counts as a call; property reads on n are skipped.
        if (word && end < source.size() && source[end] == '(') {
            ++calls;
            EXPECT_TRUE(bound.count(source.substr(pos + 2, end - pos - 2))) << source.substr(pos, end - pos);
        }
        pos = end;
    }
    // A minimum count keeps the test from passing when the scan finds nothing, for example if the
    // bootstrap stops using this form.
    EXPECT_GT(calls, 40u);
}

}  // namespace
