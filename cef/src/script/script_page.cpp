/*
 * Binds an HtmlDocument to a V8 context so page scripts can work on the DOM. Setup evaluates a
 * bootstrap script, passes it the DomHandler's native functions, and keeps the fire, load,
 * clickTargets and syncFrames callbacks it returns. DomHandler::Execute dispatches each native
 * call by name, addresses nodes by integer id, and forwards navigation, popups, console output,
 * requests and change reports to the frame's DomHost. RunDocumentScripts runs the document's
 * scripts in order, splicing in document.write output, and then calls load; timers live in a map
 * that the engine drains through NextTimerDue and RunDueTimers. Parent and child pages are linked
 * for iframes, and Release unlinks both sides so later calls do nothing.
 */
#include "script/script_page.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "html/html_document.h"
#include "html/html_selector.h"
#include "html/url_util.h"
#include "script/browser_types.h"
#include "script/dom_bootstrap.h"
#include "script/dom_host.h"
#include "script/v8_context_impl.h"
#include "script/v8_engine.h"
#include "script/v8_exception_impl.h"
#include "common/text_util.h"

namespace {

using cef_engine::AsciiLower;

// javascript: URL to its code: the part after the scheme, percent-decoded as UTF-8.
std::wstring JavaScriptUrlCode(const std::wstring& url) {
    size_t colon = url.find(L':');
    // Percent-decoding works on the UTF-8 bytes, so %E2%82%AC rebuilds one multi-byte character
    // before the text is converted back to wide.
    std::string bytes = CefString(url.substr(colon + 1)).ToString(), out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // A '%' that is not followed by two hex digits is kept literally, so "100%" stays as it
        // is.
        if (bytes[i] == '%' && i + 2 < bytes.size() && isxdigit(static_cast<unsigned char>(bytes[i + 1])) &&
            isxdigit(static_cast<unsigned char>(bytes[i + 2]))) {
            // Two hex digits become one byte: %41 gives 'A'.
            out += static_cast<char>(std::stoi(bytes.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += bytes[i];
        }
    }
    return CefString(out).ToWString();
}

}  // namespace

class DomHandler;

class ScriptPageImpl {
public:
    // One pending timer holds a function with arguments, a code string or a navigation target;
    // RunDueTimers checks navigate first, then fn, then code.
    struct Timer {
        // Absolute time, in host->NowMs() milliseconds.
        int64_t due = 0;
        int64_t interval = -1;  // -1 for a one-shot timer
        // Gets a fresh value on every schedule, so timers with equal due times sort by creation,
        // and RunDueTimers can skip an entry that was rescheduled or replaced after it was
        // collected.
        uint64_t seq = 0;
        CefRefPtr<CefV8Value> fn;
        CefV8ValueList args;
        std::wstring code;
        std::wstring navigate;  // a meta refresh: where to go
        DomHost::NavigationKind kind = DomHost::NavigationKind::kAssign;
    };

    // The owning ScriptPage, used to reach its public methods such as DispatchClick.
    ScriptPage* self = nullptr;
    // The enclosing frame's page; null for a top-level page or once the parent has been released.
    ScriptPage* parent = nullptr;
    std::unique_ptr<HtmlDocument> doc;
    DomHost* host = nullptr;
    CefRefPtr<CefV8ContextImpl> context;
    CefRefPtr<DomHandler> handler;
    // Callbacks returned by the bootstrap script; null until Setup succeeds and again after
    // Release. Setup succeeds only when fire and load are both present.
    CefRefPtr<CefV8Value> fire, load, clickTargets, syncFrames;
    // Child pages (iframes) with their element's node id in this document and their frame name.
    struct Child {
        ScriptPage* page;
        // Node id of the iframe element in this document, or 0 when none was given; contentWindow
        // matches against it.
        int node;
        std::wstring name;
    };
    std::vector<Child> children;
    void SyncFrames();
    // Keyed by the id handed to script, so std::map iterates by id, not by due time.
    std::map<int, Timer> timers;
    // The last id handed out; ids start at 1, are never reused, and are shared by script timers,
    // javascript: navigations and meta refresh.
    int nextTimer = 0;
    uint64_t timerSeq = 0;
    // Depth of the DispatchClick calls in progress; a popup opened while it is positive counts as
    // user-initiated.
    int inClick = 0;
    // Ensures RunDocumentScripts runs only once.
    bool scriptsRun = false;
    // document.write while the document's scripts run: markup goes after the running script (or what it
    // wrote last), and scripts in it run right after the running one.
    struct Source {
        int node;
        std::wstring src, text, charset;
    };
    // True only while RunDocumentScripts walks its script list; at any other time Write ignores
    // its markup with a warning.
    bool inDocumentScripts = false;
    // Node id of the document script that is running now; the first write of that script goes
    // after it.
    int currentScriptNode = 0;
    // Id of the last top-level node inserted by Write for the current script, or 0 before the
    // first write; the next write goes after it, so successive writes keep their order.
    int lastWritten = 0;
    // Scripts found in written markup; RunDocumentScripts runs them right after the current
    // script.
    std::vector<Source> written;
    void Write(const std::wstring& markup);
    bool released = false;
    std::wstring currentScript;  // source reported with console messages

    bool Setup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
    void Report(CefRefPtr<CefV8Exception> exception);
    void RunCode(const std::wstring& code, const std::wstring& url, int line);
    HtmlNode* Node(CefRefPtr<CefV8Value> id);
    void Changed(HtmlNode* node, DomHost::NodeChange change);
    void Navigate(const std::wstring& url, DomHost::NavigationKind kind);
    void Release();
};

// The page's native functions, called by the DOM's script half.
class DomHandler : public CefV8Handler {
public:
    // Holds a raw page pointer; Release calls Detach, so calls arriving afterwards return false
    // instead of touching the page.
    explicit DomHandler(ScriptPageImpl* page) : m_page(page) {}
    void Detach() { m_page = nullptr; }

    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override;

private:
    ScriptPageImpl* m_page;
    IMPLEMENT_REFCOUNTING(DomHandler);
};

namespace {

// Converts argument i to text: strings as they are, numbers as text, booleans as "true" or
// "false", and anything else (missing, null, objects) as empty.
std::wstring Arg(const CefV8ValueList& args, size_t i) {
    if (i >= args.size() || !args[i].get()) return std::wstring();
    CefRefPtr<CefV8Value> v = args[i];
    if (v->IsString()) return v->GetStringValue().ToWString();
    if (v->IsDouble()) {
        double d = v->GetDoubleValue();
        // Below 9e15 a whole double converts exactly to long long, so 42.0 prints as "42"; other
        // numbers use 17 significant digits.
        if (std::fabs(d) < 9e15 && d == std::floor(d)) return std::to_wstring(static_cast<long long>(d));
        wchar_t buf[32];
        swprintf(buf, 32, L"%.17g", d);
        return buf;
    }
    if (v->IsBool()) return v->GetBoolValue() ? L"true" : L"false";
    return std::wstring();
}

// A missing or null argument gives 0; otherwise the argument's double value, used for kinds,
// levels, delays and ids.
double Num(const CefV8ValueList& args, size_t i) {
    if (i >= args.size() || !args[i].get()) return 0;
    return args[i]->GetDoubleValue();
}

// Builds the JS array of node ids that every id-list native returns.
CefRefPtr<CefV8Value> IdArray(const std::vector<int>& ids) {
    CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(static_cast<int>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i)
        array->SetValue(static_cast<int>(i), CefV8Value::CreateInt(ids[i]));
    return array;
}

// Gives -1 for a missing node, a node without a parent, or a parent that is not an element.
int ParentId(HtmlNode* node) {
    return node && node->parent && node->parent->type == HtmlNode::kElement ? node->parent->id : -1;
}

// scheme://host[:port] of a URL, lower case and without a default port; empty for URLs without an origin
// (file:, about:, data:, ...), which match no other.
std::wstring Origin(const std::wstring& url) {
    // Only http and https have an origin; every other scheme returns empty, which xhr treats as
    // cross-origin to everything.
    std::wstring scheme = UrlScheme(url);
    if (scheme != L"http" && scheme != L"https") return std::wstring();
    size_t start = url.find(L"//");
    if (start == std::wstring::npos) return std::wstring();
    start += 2;
    // The authority ends at the first '/', '?' or '#' after "//", or at the end of the URL.
    size_t end = url.find_first_of(L"/?#", start);
    std::wstring host =
        AsciiLower(url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    size_t at = host.rfind(L'@');
    if (at != std::wstring::npos) host = host.substr(at + 1);
    if ((scheme == L"http" && host.size() > 3 && host.compare(host.size() - 3, 3, L":80") == 0) ||
        (scheme == L"https" && host.size() > 4 && host.compare(host.size() - 4, 4, L":443") == 0))
        host = host.substr(0, host.rfind(L':'));
    return scheme + L"://" + host;
}

// Headers a page may not set (the network owns them), as browsers refuse them.
bool ForbiddenHeader(const std::wstring& lowerName) {
    // Compared exactly against the lower-cased name the caller passes in.
    static const wchar_t* const names[] = {L"accept-charset",
                                           L"accept-encoding",
                                           L"access-control-request-headers",
                                           L"access-control-request-method",
                                           L"connection",
                                           L"content-length",
                                           L"cookie",
                                           L"cookie2",
                                           L"date",
                                           L"dnt",
                                           L"expect",
                                           L"host",
                                           L"keep-alive",
                                           L"origin",
                                           L"referer",
                                           L"te",
                                           L"trailer",
                                           L"transfer-encoding",
                                           L"upgrade",
                                           L"via"};
    for (const wchar_t* n : names)
        if (lowerName == n) return true;
    // Also forbids any name starting with "proxy-" or "sec-".
    return lowerName.compare(0, 6, L"proxy-") == 0 || lowerName.compare(0, 4, L"sec-") == 0;
}

// A request another origin may receive without asking it first (no preflight in browsers).
bool SimpleRequest(const std::wstring& method,
                   const std::vector<std::pair<std::wstring, std::wstring>>& headers) {
    // Any method other than GET, HEAD or POST would need a preflight, so it is refused.
    if (method != L"GET" && method != L"HEAD" && method != L"POST") return false;
    for (auto& h : headers) {
        // Names and values are compared lower-cased; a Content-Type passes when it starts with one
        // of the three form types, e.g. "text/plain;charset=utf-8".
        std::wstring name = AsciiLower(h.first), value = AsciiLower(h.second);
        if (name == L"accept" || name == L"accept-language" || name == L"content-language") continue;
        if (name == L"content-type" &&
            (value.compare(0, 33, L"application/x-www-form-urlencoded") == 0 ||
             value.compare(0, 19, L"multipart/form-data") == 0 || value.compare(0, 10, L"text/plain") == 0))
            continue;
        // Any other header makes the request non-simple; with no headers at all, the request is
        // simple.
        return false;
    }
    return true;
}

// Scans "Name: value" lines split on \n, dropping a trailing \r. Returns the value of the first
// header whose lower-cased name equals lowerName, without leading spaces, or empty when there is
// none. E.g. "Content-Type:  text/html" gives "text/html".
std::string HeaderValue(const std::string& headers, const std::string& lowerName) {
    size_t pos = 0;
    while (pos < headers.size()) {
        size_t end = headers.find('\n', pos);
        if (end == std::string::npos) end = headers.size();
        std::string line = headers.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            if (name == lowerName) {
                size_t v = line.find_first_not_of(' ', colon + 1);
                return v == std::string::npos ? std::string() : line.substr(v);
            }
        }
        pos = end + 1;
    }
    return std::string();
}

// Reason phrase for common statuses; any other code gives an empty statusText.
const wchar_t* StatusText(int status) {
    switch (status) {
        case 200:
            return L"OK";
        case 201:
            return L"Created";
        case 204:
            return L"No Content";
        case 301:
            return L"Moved Permanently";
        case 302:
            return L"Found";
        case 304:
            return L"Not Modified";
        case 400:
            return L"Bad Request";
        case 401:
            return L"Unauthorized";
        case 403:
            return L"Forbidden";
        case 404:
            return L"Not Found";
        case 500:
            return L"Internal Server Error";
        case 502:
            return L"Bad Gateway";
        case 503:
            return L"Service Unavailable";
        default:
            return L"";
    }
}

// First direct element child with the tag; accepts null, so chained lookups such as
// Child(Child(root, html), head) need no checks.
HtmlNode* Child(HtmlNode* node, const wchar_t* tag) {
    if (!node) return nullptr;
    for (auto& c : node->children)
        if (c->IsElement(tag)) return c.get();
    return nullptr;
}

// Pre-order depth-first walk with an explicit stack. Children are pushed in reverse so they pop in
// document order. The start node itself is never collected, and "*" matches every element.
void CollectByTag(HtmlNode* node, const std::wstring& tag, std::vector<int>* ids) {
    std::vector<HtmlNode*> stack{node};
    std::vector<HtmlNode*> order;
    while (!stack.empty()) {
        HtmlNode* n = stack.back();
        stack.pop_back();
        if (n != node && n->type == HtmlNode::kElement && (tag == L"*" || n->tag == tag))
            ids->push_back(n->id);
        for (size_t i = n->children.size(); i > 0; --i) stack.push_back(n->children[i - 1].get());
    }
}

}  // namespace

// Dispatches one native call by its name. By convention args[0] is a node id, resolved up front
// into node; it is null when missing, not an integer, not positive or unknown, and every branch
// accepts a null node. Unknown names return false.
bool DomHandler::Execute(const CefString& nameString, CefRefPtr<CefV8Value> object,
                         const CefV8ValueList& args, CefRefPtr<CefV8Value>& retval, CefString& exception) {
    (void)object;
    (void)exception;
    ScriptPageImpl* page = m_page;
    // Once released or detached, every native does nothing.
    if (!page || page->released) return false;
    std::string name = nameString.ToString();
    HtmlDocument* doc = page->doc.get();
    DomHost* host = page->host;
    HtmlNode* node = args.empty() ? nullptr : page->Node(args[0]);

    if (name == "find") {
        // Gives -1 when the document finds no node for the given id text.
        HtmlNode* found = doc->FindById(Arg(args, 0));
        retval = CefV8Value::CreateInt(found ? found->id : -1);
    } else if (name == "text") {
        retval = CefV8Value::CreateString(node ? node->TextContent() : std::wstring());
    } else if (name == "setText") {
        if (node) {
            // Replacing the children is reported as a kText change.
            doc->ReplaceChildrenWithText(node, Arg(args, 1));
            page->Changed(node, DomHost::NodeChange::kText);
        }
    } else if (name == "html") {
        retval = CefV8Value::CreateString(node ? SerializeHtmlChildren(node) : std::wstring());
    } else if (name == "setHtml") {
        if (node) {
            doc->ReplaceChildrenWithMarkup(node, Arg(args, 1));
            page->Changed(node, DomHost::NodeChange::kText);
        }
    } else if (name == "attr") {
        const std::wstring* v = node ? node->GetAttribute(Arg(args, 1)) : nullptr;
        retval = v ? CefV8Value::CreateString(*v) : CefV8Value::CreateNull();
    } else if (name == "setAttr" || name == "removeAttr") {
        if (node) {
            std::wstring attr = Arg(args, 1);
            // Display is read before the change, so a style edit that flips display reports
            // kVisibility and other style edits report kAttribute; any change to hidden counts as
            // visibility.
            std::wstring displayBefore = node->StyleDisplay();
            if (name == "setAttr")
                node->SetAttribute(attr, Arg(args, 2));
            else
                node->RemoveAttribute(attr);
            doc->Changed();
            bool visibility =
                attr == L"hidden" || (attr == L"style" && node->StyleDisplay() != displayBefore);
            page->Changed(node,
                          visibility ? DomHost::NodeChange::kVisibility : DomHost::NodeChange::kAttribute);
        }
    } else if (name == "style") {
        retval = CefV8Value::CreateString(node ? node->StyleProperty(Arg(args, 1)) : std::wstring());
    } else if (name == "setStyle") {
        if (node) {
            std::wstring prop = Arg(args, 1);
            node->SetStyleProperty(prop, Arg(args, 2));
            // Only display and visibility are visibility changes; every other property reports
            // kAttribute.
            bool visibility = prop == L"display" || prop == L"visibility";
            page->Changed(node,
                          visibility ? DomHost::NodeChange::kVisibility : DomHost::NodeChange::kAttribute);
        }
    } else if (name == "tag") {
        retval = CefV8Value::CreateString(node ? node->tag : std::wstring());
    } else if (name == "parent") {
        retval = CefV8Value::CreateInt(ParentId(node));
    } else if (name == "children") {
        std::vector<int> ids;
        if (node)
            for (auto& c : node->children)
                if (c->type == HtmlNode::kElement) ids.push_back(c->id);
        retval = IdArray(ids);
    } else if (name == "byTag") {
        std::vector<int> ids;
        // Without a node, the search covers the whole document from its root.
        HtmlNode* root = node ? node : doc->root();
        // The tag is lower-cased before CollectByTag's exact comparison.
        CollectByTag(root, AsciiLower(Arg(args, 1)), &ids);
        retval = IdArray(ids);
    } else if (name == "body") {
        retval = CefV8Value::CreateInt(doc->body() ? doc->body()->id : -1);
    } else if (name == "head" || name == "root") {
        // Both are direct-child lookups: root is the <html> child of the document root, and head
        // is the <head> child of that; -1 when either is absent.
        HtmlNode* html = Child(doc->root(), L"html");
        HtmlNode* n = name == "root" ? html : Child(html, L"head");
        retval = CefV8Value::CreateInt(n ? n->id : -1);
    } else if (name == "title") {
        retval = CefV8Value::CreateString(doc->title());
    } else if (name == "setTitle") {
        std::wstring value = Arg(args, 0);
        HtmlNode* html = Child(doc->root(), L"html");
        HtmlNode* head = Child(html, L"head");
        HtmlNode* title = Child(head, L"title");
        // A missing <title> is created and appended to <head>; without a <head>, only the stored
        // title changes.
        if (head && !title) {
            std::unique_ptr<HtmlNode> t(doc->NewNode(HtmlNode::kElement, L"title"));
            t->parent = head;
            title = t.get();
            head->children.push_back(std::move(t));
        }
        if (title) doc->ReplaceChildrenWithText(title, value);
        // The stored title and the host are updated even when no title element could be written.
        doc->set_title(value);
        host->OnTitleChange(value);
    } else if (name == "url") {
        retval = CefV8Value::CreateString(doc->url);
    } else if (name == "resolve") {
        retval = CefV8Value::CreateString(ResolveUrl(doc->url, Arg(args, 0)));
    } else if (name == "navigate") {
        // Kind 2 reloads the current URL and ignores the URL argument; 1 replaces; any other value
        // assigns. Relative URLs resolve against the document.
        int kind = static_cast<int>(Num(args, 1));
        if (kind == 2)
            page->Navigate(doc->url, DomHost::NavigationKind::kReload);
        else
            page->Navigate(ResolveUrl(doc->url, Arg(args, 0)),
                           kind == 1 ? DomHost::NavigationKind::kReplace : DomHost::NavigationKind::kAssign);
    } else if (name == "go") {
        host->GoHistory(static_cast<int>(Num(args, 0)));
    } else if (name == "historyLength") {
        retval = CefV8Value::CreateInt(host->HistoryLength());
    } else if (name == "open") {
        std::wstring url = Arg(args, 0);
        // An empty URL stays empty, meaning about:blank to the host, instead of resolving to the
        // page itself.
        std::wstring target = url.empty() ? std::wstring() : ResolveUrl(doc->url, url);
        retval =
            CefV8Value::CreateBool(host->OpenPopup(target, Arg(args, 1), Arg(args, 2), page->inClick > 0));
    } else if (name == "close") {
        if (!page->parent) host->CloseWindow();  // a frame's window.close() does nothing, as in browsers
    } else if (name == "fullscreen") {
        // True requests fullscreen; no argument exits.
        host->OnFullscreenRequest(args.size() > 0 && args[0]->GetBoolValue());
    } else if (name == "console") {
        // Levels 3, 2 and 1 map to error, warning and info; any other number, 0 included, is log.
        int level = static_cast<int>(Num(args, 0));
        DomHost::ConsoleLevel l = level == 3   ? DomHost::ConsoleLevel::kError
                                  : level == 2 ? DomHost::ConsoleLevel::kWarning
                                  : level == 1 ? DomHost::ConsoleLevel::kInfo
                                               : DomHost::ConsoleLevel::kLog;
        // A message without an explicit source is attributed to the running script.
        std::wstring source = Arg(args, 2);
        host->OnConsoleMessage(l, Arg(args, 1), source.empty() ? page->currentScript : source,
                               static_cast<int>(Num(args, 3)));
    } else if (name == "uncaught") {
        // An event handler threw: reported as the browser reports an exception nothing caught.
        V8Engine* engine = V8Engine::Get();
        // Turns the thrown value into an exception and reports it like an uncaught error; nothing
        // happens without an engine or an argument.
        if (engine && !args.empty()) page->Report(engine->ExceptionFromValue(args[0].get()));
    } else if (name == "perfNow") {
        // Milliseconds since the first call in this process, from the performance counter.
        struct Origin {
            LARGE_INTEGER frequency, start;
            Origin() {
                QueryPerformanceFrequency(&frequency);
                QueryPerformanceCounter(&start);
            }
        };
        // A function-local static: the origin is fixed at the first perfNow in the process and
        // shared by every page.
        static const Origin origin;
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        // Ticks since the origin, times 1000, over ticks per second; e.g. 3,000,000 ticks at 10
        // MHz give 300 ms.
        retval = CefV8Value::CreateDouble(static_cast<double>(now.QuadPart - origin.start.QuadPart) * 1000.0 /
                                          static_cast<double>(origin.frequency.QuadPart));
    } else if (name == "userAgent") {
        retval = CefV8Value::CreateString(host->GetUserAgent());
    } else if (name == "setTimer") {
        ScriptPageImpl::Timer t;
        // Negative, zero and NaN delays become 0 (the !(delay > 0) test also catches NaN), and
        // delays are capped at 2^31-1 ms.
        double delay = Num(args, 1);
        if (!(delay > 0)) delay = 0;
        if (delay > 2147483647.0) delay = 2147483647.0;
        bool repeat = args.size() > 2 && args[2]->GetBoolValue();
        t.due = host->NowMs() + static_cast<int64_t>(delay);
        // A repeating timer's interval is at least 1 ms, so an interval of 0 is still pushed past
        // the moment it ran; one-shot timers use -1.
        t.interval = repeat ? std::max<int64_t>(static_cast<int64_t>(delay), 1) : -1;
        t.seq = ++page->timerSeq;
        // A function keeps the extra arguments from the array in args[3]; anything else is
        // converted to a code string and run as script.
        if (args.size() > 0 && args[0]->IsFunction()) {
            t.fn = args[0];
            if (args.size() > 3 && args[3]->IsArray())
                for (int i = 0; i < args[3]->GetArrayLength(); ++i) t.args.push_back(args[3]->GetValue(i));
        } else {
            t.code = Arg(args, 0);
        }
        int id = ++page->nextTimer;
        page->timers[id] = t;
        retval = CefV8Value::CreateInt(id);
    } else if (name == "clearTimer") {
        // Erasing an unknown id is a no-op; RunDueTimers skips timers cleared during its run
        // because the lookup fails.
        page->timers.erase(static_cast<int>(Num(args, 0)));
    } else if (name == "create" || name == "createText") {
        // New nodes stay detached until insert places them; element tags are lower-cased, text is
        // kept as given.
        HtmlNode* made = name == "create" ? doc->CreateDetached(HtmlNode::kElement, AsciiLower(Arg(args, 0)))
                                          : doc->CreateDetached(HtmlNode::kText, Arg(args, 0));
        retval = CefV8Value::CreateInt(made->id);
    } else if (name == "insert") {
        HtmlNode* child = args.size() > 1 ? page->Node(args[1]) : nullptr;
        HtmlNode* before = args.size() > 2 ? page->Node(args[2]) : nullptr;
        // The old parent is captured before the move, so both the parent that loses the child and
        // the one that gains it are reported.
        HtmlNode* oldParent = child ? child->parent : nullptr;
        bool ok = doc->InsertChild(node, child, before);
        if (ok && oldParent && oldParent != node) page->Changed(oldParent, DomHost::NodeChange::kText);
        if (ok) page->Changed(node, DomHost::NodeChange::kText);
        retval = CefV8Value::CreateBool(ok);
    } else if (name == "remove") {
        bool ok = doc->RemoveChild(node, args.size() > 1 ? page->Node(args[1]) : nullptr);
        if (ok) page->Changed(node, DomHost::NodeChange::kText);
        retval = CefV8Value::CreateBool(ok);
    } else if (name == "nodeType") {
        // DOM nodeType numbers: 3 for text, 1 for anything else, 0 when there is no node.
        retval = CefV8Value::CreateInt(!node ? 0 : node->type == HtmlNode::kText ? 3 : 1);
    } else if (name == "childNodes") {
        // Unlike children, this list includes text nodes.
        std::vector<int> ids;
        if (node)
            for (auto& c : node->children) ids.push_back(c->id);
        retval = IdArray(ids);
    } else if (name == "sibling") {
        int result = -1;
        // step is an offset among all siblings, text nodes included: -1 is previous, +1 next. An
        // out-of-range index, e.g. -1 from the first child, gives -1.
        int step = static_cast<int>(Num(args, 1));
        if (node && node->parent) {
            auto& list = node->parent->children;
            for (size_t i = 0; i < list.size(); ++i) {
                if (list[i].get() != node) continue;
                long long j = static_cast<long long>(i) + step;
                if (j >= 0 && j < static_cast<long long>(list.size()))
                    result = list[static_cast<size_t>(j)]->id;
            }
        }
        retval = CefV8Value::CreateInt(result);
    } else if (name == "query") {
        // query(root or -1, selector, firstOnly): ids, or null for a selector outside the grammar.
        HtmlSelector selector;
        if (selector.Parse(Arg(args, 1))) {
            std::vector<HtmlNode*> found;
            // Without a root node the whole document is searched; a true third argument asks for
            // the first match only.
            selector.Select(node ? node : doc->root(), args.size() > 2 && args[2]->GetBoolValue(), &found);
            std::vector<int> ids;
            for (HtmlNode* f : found) ids.push_back(f->id);
            retval = IdArray(ids);
        } else {
            retval = CefV8Value::CreateNull();
        }
    } else if (name == "screen") {
        // Full-screen size, then the work area as [screen width, screen height, work width, work
        // height]; if the work-area query fails, the work area stays the full screen.
        RECT work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        retval =
            IdArray({GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                     static_cast<int>(work.right - work.left), static_cast<int>(work.bottom - work.top)});
    } else if (name == "contentWindow") {
        // Finds the child page created for this iframe element and returns its global object; null
        // when none matches.
        for (auto& c : page->children)
            if (node && c.node == node->id) retval = c.page->GetContext()->GetGlobal();
        if (!retval.get()) retval = CefV8Value::CreateNull();
    } else if (name == "xhr") {
        // xhr(method, url, [[name, value], ...], body): [status, statusText, headers, text], or null for a
        // network failure or a response the page's origin may not read.
        std::wstring method = Arg(args, 0);
        // The method is upper-cased for ASCII letters only, so "get" compares equal to "GET" in
        // the checks below.
        for (auto& c : method)
            if (c < 0x80) c = static_cast<wchar_t>(towupper(c));
        std::wstring url = ResolveUrl(doc->url, Arg(args, 1));
        std::vector<std::pair<std::wstring, std::wstring>> headers;
        // Entries that are not [name, value] arrays, have an empty name or use a forbidden name
        // are dropped silently.
        if (args.size() > 2 && args[2]->IsArray()) {
            for (int i = 0; i < args[2]->GetArrayLength(); ++i) {
                CefRefPtr<CefV8Value> pair = args[2]->GetValue(i);
                if (!pair.get() || !pair->IsArray()) continue;
                CefV8ValueList kv{pair->GetValue(0), pair->GetValue(1)};
                std::wstring headerName = Arg(kv, 0);
                if (!headerName.empty() && !ForbiddenHeader(AsciiLower(headerName)))
                    headers.push_back({headerName, Arg(kv, 1)});
            }
        }
        std::wstring pageOrigin = Origin(doc->url);
        // A page with no origin (file:, about:, ...) treats every request as cross-origin.
        bool crossOrigin = pageOrigin.empty() || Origin(url) != pageOrigin;
        int status = 0;
        std::string responseHeaders, body;
        bool ok = !crossOrigin || SimpleRequest(method, headers);  // no preflight: other requests stay home
        // Cross-origin requests carry the page's origin, or "null" when it has none.
        if (ok && crossOrigin) headers.push_back({L"Origin", pageOrigin.empty() ? L"null" : pageOrigin});
        ok = ok && host->Request(method, url, headers, CefString(Arg(args, 3)).ToString(), &status,
                                 &responseHeaders, &body);
        // The response is readable only with Access-Control-Allow-Origin of "*" or exactly the
        // page origin, compared lower-cased; a page without an origin accepts only "*".
        if (ok && crossOrigin) {
            std::wstring allowed =
                CefString(HeaderValue(responseHeaders, "access-control-allow-origin")).ToWString();
            ok = allowed == L"*" || (!pageOrigin.empty() && AsciiLower(allowed) == pageOrigin);
        }
        // Every failure, whether blocked or a network failure, gives the same console error and a
        // null result.
        if (!ok) {
            host->OnConsoleMessage(DomHost::ConsoleLevel::kError, L"XMLHttpRequest to " + url + L" failed",
                                   page->currentScript, 0);
            retval = CefV8Value::CreateNull();
        } else {
            // The charset is the text after "charset=" up to the next ';' or space; e.g.
            // "text/html; charset=utf-8" gives "utf-8" for DecodeHtmlBytes.
            std::string contentType = HeaderValue(responseHeaders, "content-type");
            size_t cs = contentType.find("charset=");
            std::wstring charset;
            if (cs != std::string::npos) {
                std::string v = contentType.substr(cs + 8);
                charset = CefString(v.substr(0, v.find_first_of("; "))).ToWString();
            }
            retval = CefV8Value::CreateArray(4);
            retval->SetValue(0, CefV8Value::CreateInt(status));
            retval->SetValue(1, CefV8Value::CreateString(StatusText(status)));
            retval->SetValue(2, CefV8Value::CreateString(responseHeaders));
            retval->SetValue(3, CefV8Value::CreateString(DecodeHtmlBytes(body, charset)));
        }
    } else if (name == "write") {
        page->Write(Arg(args, 0));
    } else if (name == "click") {
        retval = CefV8Value::CreateBool(node && page->self->DispatchClick(node));
    } else {
        return false;
    }
    return true;
}

// Creates the context, builds an object of read-only native functions, evaluates the bootstrap
// source, and calls the function it yields with natives, window, parent window and top window.
// Returns true only when the result supplied fire and load.
bool ScriptPageImpl::Setup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
    context = CefV8ContextImpl::Create(browser, frame);
    if (!context.get()) return false;
    handler = new DomHandler(this);
    // All bootstrap work happens inside the context; the matching Exit comes before any error is
    // reported.
    context->Enter();
    CefRefPtr<CefV8Value> natives = CefV8Value::CreateObject(nullptr, nullptr);
    for (const char* name : DomNativeNames())
        natives->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_READONLY);
    CefRefPtr<CefV8Value> bootstrap, result;
    CefRefPtr<CefV8Exception> exception;
    bool ok = context->Eval(DomBootstrapSource(), "kel:dom", 1, bootstrap, exception);
    if (ok && bootstrap.get() && bootstrap->IsFunction()) {
        CefRefPtr<CefV8Value> window = context->GetGlobal();
        // A top-level page is its own parent and top, as window.parent and window.top are in
        // browsers.
        CefRefPtr<CefV8Value> parentWindow = parent ? parent->GetContext()->GetGlobal() : window;
        ScriptPage* top = parent;
        while (top && top->parent()) top = top->parent();
        CefRefPtr<CefV8Value> topWindow = top ? top->GetContext()->GetGlobal() : window;
        CefV8ValueList args{natives, window, parentWindow.get() ? parentWindow : window,
                            topWindow.get() ? topWindow : window};
        // window.name is set before the bootstrap runs, so the bootstrap already sees the frame's
        // name.
        window->SetValue("name", CefV8Value::CreateString(frame.get() ? frame->GetName() : CefString()),
                         V8_PROPERTY_ATTRIBUTE_DONTENUM);
        result = bootstrap->ExecuteFunction(nullptr, args);
        if (!result.get() && bootstrap->HasException()) exception = bootstrap->GetException();
    }
    if (result.get() && result->IsObject()) {
        fire = result->GetValue("fire");
        load = result->GetValue("load");
        clickTargets = result->GetValue("clickTargets");
        syncFrames = result->GetValue("syncFrames");
    }
    context->Exit();
    // Errors from evaluation or from the bootstrap call are reported once the context has been
    // exited.
    if (exception.get()) Report(exception);
    return fire.get() && load.get();
}

// Sends the message to the console, with the source falling back to the running script. If the
// host asks for stack frames, it also gets the full exception with a stack of that many frames.
void ScriptPageImpl::Report(CefRefPtr<CefV8Exception> exception) {
    if (!exception.get() || released) return;
    std::wstring source = exception->GetScriptResourceName().ToWString();
    host->OnConsoleMessage(DomHost::ConsoleLevel::kError, exception->GetMessage().ToWString(),
                           source.empty() ? currentScript : source, exception->GetLineNumber());
    int frames = released ? 0 : host->UncaughtStackSize();
    if (frames > 0) host->OnUncaughtException(context.get(), exception, StackTraceOfException(exception, frames));
}

void ScriptPageImpl::RunCode(const std::wstring& code, const std::wstring& url, int line) {
    if (released) return;
    // Saved and restored, so a nested run (a javascript: link or timer inside a script) has
    // messages attributed to the right source, and the outer name comes back afterwards.
    std::wstring saved = currentScript;
    currentScript = url;
    CefRefPtr<CefV8Exception> exception;
    if (!context->RunScript(code, url, line, &exception)) Report(exception);
    currentScript = saved;
}

HtmlNode* ScriptPageImpl::Node(CefRefPtr<CefV8Value> id) {
    // Only positive integer ids resolve; -1 or 0 from script mean no node.
    if (!id.get() || !(id->IsInt() || id->IsUInt())) return nullptr;
    int n = id->GetIntValue();
    return n > 0 ? doc->FindByNodeId(n) : nullptr;
}

void ScriptPageImpl::Changed(HtmlNode* node, DomHost::NodeChange change) {
    host->OnNodeChanged(node, change);
}

void ScriptPageImpl::Navigate(const std::wstring& url, DomHost::NavigationKind kind) {
    // A javascript: URL becomes a one-shot timer that runs in this page; any other URL goes to the
    // host.
    if (UrlScheme(url) == L"javascript") {
        // location = "javascript:..." runs the code in this page, after the current script.
        Timer t;
        // Due now, so the next RunDueTimers runs it, after the current script has returned.
        t.due = host->NowMs();
        t.interval = -1;
        t.seq = ++timerSeq;
        t.code = JavaScriptUrlCode(url);
        timers[++nextTimer] = t;
        return;
    }
    host->Navigate(url, kind);
}

void ScriptPageImpl::SyncFrames() {
    // Hands the bootstrap's syncFrames two parallel arrays in children order: the child window
    // objects (null where a child has no global) and the frame names.
    if (released || !syncFrames.get()) return;
    // Enter may fail; Exit is called only when it succeeded, keeping enter and exit balanced.
    bool entered = context->Enter();
    CefRefPtr<CefV8Value> windows = CefV8Value::CreateArray(static_cast<int>(children.size()));
    CefRefPtr<CefV8Value> names = CefV8Value::CreateArray(static_cast<int>(children.size()));
    for (size_t i = 0; i < children.size() && windows.get() && names.get(); ++i) {
        CefRefPtr<CefV8Value> global = children[i].page->GetContext()->GetGlobal();
        windows->SetValue(static_cast<int>(i), global.get() ? global : CefV8Value::CreateNull());
        names->SetValue(static_cast<int>(i), CefV8Value::CreateString(children[i].name));
    }
    if (windows.get() && names.get()) {
        syncFrames->ExecuteFunctionWithContext(context.get(), nullptr, CefV8ValueList{windows, names});
        if (syncFrames->HasException()) Report(syncFrames->GetException());
    }
    if (entered) context->Exit();
}

void ScriptPageImpl::Write(const std::wstring& markup) {
    if (!inDocumentScripts) {
        // After loading, a browser would replace the whole document; this engine keeps the page.
        host->OnConsoleMessage(DomHost::ConsoleLevel::kWarning, L"document.write after loading is ignored",
                               currentScript, 0);
        return;
    }
    // Insertion point: after the last node written for this script, else after the running script
    // element; when neither is found, before stays null under body.
    HtmlNode* after = doc->FindByNodeId(lastWritten ? lastWritten : currentScriptNode);
    HtmlNode* parent = after ? after->parent : doc->body();
    if (!parent) return;
    HtmlNode* before = nullptr;
    // before becomes the node that follows after, or stays null when after is the last child.
    if (after)
        for (size_t i = 0; i + 1 < parent->children.size(); ++i)
            if (parent->children[i].get() == after) before = parent->children[i + 1].get();
    std::vector<HtmlNode*> inserted = doc->InsertMarkup(parent, before, markup);
    if (inserted.empty()) return;
    // The next write goes after the last inserted node, so successive writes keep their order.
    lastWritten = inserted.back()->id;
    Changed(parent, DomHost::NodeChange::kText);
    // Scripts whose ancestor chain reaches an inserted node are queued into written, in the
    // document's script order for each inserted node.
    for (HtmlNode* top : inserted) {
        for (auto& s : doc->scripts()) {
            bool inside = false;
            for (HtmlNode* a = s.node; a && !inside; a = a->parent) inside = a == top;
            if (inside) written.push_back({s.node->id, s.src, s.text, s.node->Attribute(L"charset")});
        }
    }
}

void ScriptPageImpl::Release() {
    // Running Release more than once does nothing after the first time.
    if (released) return;
    released = true;
    timers.clear();  // their values go while the context can still drop them
    fire = nullptr;
    load = nullptr;
    clickTargets = nullptr;
    syncFrames = nullptr;
    // Unlinking from the parent makes the parent re-send its frames, so scripts no longer see this
    // window.
    if (parent) {
        ScriptPageImpl* p = parent->m_impl.get();
        for (size_t i = 0; i < p->children.size(); ++i)
            if (p->children[i].page == self)
                p->children.erase(p->children.begin() + static_cast<std::ptrdiff_t>(i));
        p->SyncFrames();
    }
    for (auto& c : children) c.page->m_impl->parent = nullptr;  // a child released later has no one to tell
    children.clear();
    // After Detach, native calls that are still reachable return false.
    if (handler.get()) handler->Detach();
    if (context.get()) context->ReleaseContext();
}

// --- ScriptPage
// ----------------------------------------------------------------------------------------------

ScriptPage::ScriptPage() : m_impl(new ScriptPageImpl) { m_impl->self = this; }

// Destruction always goes through Release, so a page that was never released explicitly still
// unlinks from its parent and children.
ScriptPage::~ScriptPage() { Release(); }

std::unique_ptr<ScriptPage> ScriptPage::Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                               std::unique_ptr<HtmlDocument> document, DomHost* host,
                                               ScriptPage* parent, HtmlNode* frameElement) {
    // Returns null without a document or a host, or when Setup fails.
    if (!document || !host) return nullptr;
    std::unique_ptr<ScriptPage> page(new ScriptPage);
    ScriptPageImpl* impl = page->m_impl.get();
    impl->doc = std::move(document);
    impl->host = host;
    impl->parent = parent;
    if (!impl->Setup(browser, frame)) return nullptr;
    // Registers with the parent only after Setup succeeded, so the parent's syncFrames receives a
    // ready global.
    if (parent) {
        ScriptPageImpl* p = parent->m_impl.get();
        // Node id 0 and an empty name when there is no frame element.
        p->children.push_back({page.get(), frameElement ? frameElement->id : 0,
                               frameElement ? frameElement->Attribute(L"name") : std::wstring()});
        p->SyncFrames();
    }
    return page;
}

CefRefPtr<CefV8Context> ScriptPage::GetContext() const { return m_impl->context.get(); }
HtmlDocument* ScriptPage::document() const { return m_impl->doc.get(); }
DomHost* ScriptPage::host() const { return m_impl->host; }
ScriptPage* ScriptPage::parent() const { return m_impl->parent; }

// Runs fn with the context entered when possible; fn still runs when there is no context or Enter
// fails.
void ScriptPage::RunInContext(const std::function<void()>& fn) {
    CefRefPtr<CefV8Context> context = GetContext();
    bool entered = context.get() && context->Enter();
    fn();
    if (entered) context->Exit();
}

// Runs only once. Reports the icons, then runs each script in turn: inline ones under the document
// URL, external ones fetched synchronously and decoded. Afterwards it schedules any meta refresh
// and calls load.
void ScriptPage::RunDocumentScripts() {
    ScriptPageImpl* p = m_impl.get();
    if (p->scriptsRun || p->released) return;
    p->scriptsRun = true;
    HtmlDocument* doc = p->doc.get();
    if (!doc->icon_urls().empty()) p->host->OnFaviconUrlChange(doc->icon_urls());
    // Copies: a script may rewrite the tree (innerHTML) and with it the document's lists.
    std::vector<ScriptPageImpl::Source> sources;
    for (auto& s : doc->scripts())
        sources.push_back({s.node->id, s.src, s.text, s.node->Attribute(L"charset")});
    p->inDocumentScripts = true;
    for (size_t i = 0; i < sources.size(); ++i) {
        // A script may release the page, for example by navigating or removing a frame; the loop
        // stops at once.
        if (p->released) return;
        ScriptPageImpl::Source s = sources[i];
        p->currentScriptNode = s.node;
        // Each script's first write goes right after its own element.
        p->lastWritten = 0;
        p->written.clear();
        if (s.src.empty()) {
            p->RunCode(s.text, doc->url, 1);
        } else {
            std::string body, contentType;
            // A failed fetch is logged and the remaining scripts still run.
            if (!p->host->FetchResource(s.src, &body, &contentType)) {
                p->host->OnConsoleMessage(DomHost::ConsoleLevel::kError, L"Failed to load resource: " + s.src,
                                          doc->url, 0);
            } else {
                // Charset order: the Content-Type header, then the script's charset attribute,
                // then the document's charset; a UTF-8 byte order mark overrides all three and is
                // removed.
                std::wstring charset = s.charset;
                size_t cs = contentType.find("charset=");
                if (cs != std::string::npos) {
                    std::string v = contentType.substr(cs + 8);
                    charset = CefString(v.substr(0, v.find_first_of("; "))).ToWString();
                }
                if (charset.empty()) charset = doc->charset;
                if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                    body.erase(0, 3);
                    charset = L"utf-8";
                }
                p->RunCode(DecodeHtmlBytes(body, charset), s.src, 1);
            }
        }
        if (p->released) return;
        // Scripts written by this one are inserted right after it, so with [A, B], where A writes
        // script W, the order becomes A, W, B.
        sources.insert(sources.begin() + static_cast<std::ptrdiff_t>(i + 1), p->written.begin(),
                       p->written.end());
        p->written.clear();
    }
    p->inDocumentScripts = false;
    if (p->released || !p->load.get()) return;
    // A negative refresh_seconds schedules nothing.
    if (doc->refresh_seconds() >= 0) {
        // As browsers do: a refresh within a second replaces the history entry, a later one adds one.
        ScriptPageImpl::Timer t;
        // Due refresh_seconds * 1000 ms from now; e.g. 5 gives now + 5000.
        t.due = p->host->NowMs() + doc->refresh_seconds() * 1000LL;
        t.interval = -1;
        t.seq = ++p->timerSeq;
        t.navigate = doc->refresh_url();
        t.kind = doc->refresh_seconds() <= 1 ? DomHost::NavigationKind::kReplace
                                             : DomHost::NavigationKind::kAssign;
        p->timers[++p->nextTimer] = t;
    }
    // load runs only after every script; if it returns nothing with an exception, the exception is
    // reported.
    if (!p->load->ExecuteFunctionWithContext(p->context.get(), nullptr, CefV8ValueList()).get() &&
        p->load->HasException())
        p->Report(p->load->GetException());
}

void ScriptPage::ExecuteJavaScript(const std::wstring& code, const std::wstring& scriptUrl, int startLine) {
    m_impl->RunCode(code, scriptUrl, startLine);
}

// Earliest due time of any timer, or -1 when there are none; a time already past is returned as it
// is.
int64_t ScriptPage::NextTimerDue() const {
    int64_t due = -1;
    for (auto& t : m_impl->timers)
        if (due < 0 || t.second.due < due) due = t.second.due;
    return due;
}

// Takes one snapshot of the timers due at now, sorted by due time and then seq, and runs each;
// timers added or rescheduled meanwhile wait for a later call.
void ScriptPage::RunDueTimers() {
    ScriptPageImpl* p = m_impl.get();
    if (p->released) return;
    int64_t now = p->host->NowMs();
    std::vector<std::pair<std::pair<int64_t, uint64_t>, int>> due;
    for (auto& t : p->timers)
        if (t.second.due <= now) due.push_back({{t.second.due, t.second.seq}, t.first});
    std::sort(due.begin(), due.end());
    for (auto& d : due) {
        if (p->released) return;
        auto it = p->timers.find(d.second);
        if (it == p->timers.end() || it->second.seq != d.first.second) continue;  // cleared meanwhile
        // Copied before the entry is erased or rescheduled, so the callback may clear or add
        // timers freely.
        ScriptPageImpl::Timer t = it->second;
        // An interval is rescheduled from now, not from its old due time, and gets a new seq
        // before its callback runs, so clearInterval inside the callback erases the new entry.
        // E.g. a 100 ms interval that ran at 250 is next due at 350.
        if (t.interval >= 0) {
            it->second.due = now + t.interval;
            it->second.seq = ++p->timerSeq;
        } else {
            p->timers.erase(it);
        }
        if (!t.navigate.empty()) {
            p->host->Navigate(t.navigate, t.kind);
        } else if (t.fn.get()) {
            t.fn->ExecuteFunctionWithContext(p->context.get(), nullptr, t.args);
            if (t.fn->HasException()) p->Report(t.fn->GetException());
        } else {
            p->RunCode(t.code, p->doc->url, 1);
        }
    }
}

// Fires click through fire, whose integer result has bit 1 set when a listener handled it; unless
// bit 2 is set, the nearest link is followed afterwards.
bool ScriptPage::DispatchClick(HtmlNode* node) {
    ScriptPageImpl* p = m_impl.get();
    if (p->released || !node || !p->fire.get()) return false;
    // While positive, any popup opened by handlers is treated as user-initiated.
    ++p->inClick;
    int result = 0;
    CefRefPtr<CefV8Value> r = p->fire->ExecuteFunctionWithContext(
        p->context.get(), nullptr,
        CefV8ValueList{CefV8Value::CreateInt(node->id), CefV8Value::CreateString("click")});
    if (r.get())
        result = r->GetIntValue();
    else if (p->fire->HasException())
        p->Report(p->fire->GetException());  // what the handlers' own reporting could not report
    bool handled = (result & 1) != 0;
    if (!(result & 2) && !p->released) {
        HtmlNode* link = node;
        while (link && !(link->IsElement(L"a") && link->GetAttribute(L"href"))) link = link->parent;
        if (link) {
            std::wstring href = ResolveUrl(p->doc->url, link->Attribute(L"href"));
            std::wstring target = AsciiLower(link->Attribute(L"target"));
            // Any followed link counts as handled, whatever the listeners returned.
            handled = true;
            if (UrlScheme(href) == L"javascript") {
                p->RunCode(JavaScriptUrlCode(href), p->doc->url, 1);
            } else if (target.empty() || target == L"_self") {
                p->host->Navigate(href, DomHost::NavigationKind::kAssign);
            } else if (target == L"_top" || target == L"_parent") {
                ScriptPage* to = this;
                if (target == L"_parent" && p->parent) to = p->parent;
                while (target == L"_top" && to->parent()) to = to->parent();
                to->host()->Navigate(href, DomHost::NavigationKind::kAssign);
            } else {
                p->host->OpenPopup(href, target == L"_blank" ? std::wstring() : link->Attribute(L"target"),
                                   std::wstring(), true);
            }
        }
    }
    --p->inClick;
    return handled;
}

// Sends fire the target id (-1 for none), the type and an init object built from the event's
// fields, inside the context. Returns fire's integer result, or 0 when released, without fire, or
// for an empty type.
int ScriptPage::DispatchEvent(HtmlNode* target, const Event& event) {
    ScriptPageImpl* p = m_impl.get();
    if (p->released || !p->fire.get() || event.type.empty()) return 0;
    CefRefPtr<CefV8Context> context = p->context.get();
    int result = 0;
    RunInContext([&] {
        CefRefPtr<CefV8Value> init = CefV8Value::CreateObject(nullptr, nullptr);
        if (!init.get()) return;
        // Numbers, then flags, then texts: a name present in more than one list ends with the
        // later value.
        for (auto& f : event.numbers)
            init->SetValue(f.first, CefV8Value::CreateDouble(f.second), V8_PROPERTY_ATTRIBUTE_NONE);
        for (auto& f : event.flags)
            init->SetValue(f.first, CefV8Value::CreateBool(f.second), V8_PROPERTY_ATTRIBUTE_NONE);
        for (auto& f : event.texts)
            init->SetValue(f.first, CefV8Value::CreateString(f.second), V8_PROPERTY_ATTRIBUTE_NONE);
        CefRefPtr<CefV8Value> r = p->fire->ExecuteFunctionWithContext(
            context, nullptr,
            CefV8ValueList{CefV8Value::CreateInt(target ? target->id : -1),
                           CefV8Value::CreateString(event.type), init});
        if (r.get())
            result = r->GetIntValue();
        else if (p->fire->HasException())
            p->Report(p->fire->GetException());
    });
    return result;
}

// Each call asks the script again; a function kept from ClickHandlerTest shares one cache across
// many nodes.
bool ScriptPage::HasClickHandler(const HtmlNode* node) { return ClickHandlerTest()(node); }

// Asks the script once for the ids that have click listeners and returns a test over ancestors. A
// null answer makes every non-null node count; no answer or a released page makes none count.
std::function<bool(const HtmlNode*)> ScriptPage::ClickHandlerTest() {
    ScriptPageImpl* p = m_impl.get();
    if (p->released || !p->clickTargets.get()) return [](const HtmlNode*) { return false; };
    CefRefPtr<CefV8Value> r =
        p->clickTargets->ExecuteFunctionWithContext(p->context.get(), nullptr, CefV8ValueList());
    if (!r.get()) return [](const HtmlNode*) { return false; };
    if (r->IsNull()) return [](const HtmlNode* n) { return n != nullptr; };
    auto own = std::make_shared<std::unordered_set<int>>();
    if (r->IsArray())
        for (int i = 0, count = r->GetArrayLength(); i < count; ++i) {
            CefRefPtr<CefV8Value> v = r->GetValue(i);
            if (v.get()) own->insert(v->GetIntValue());
        }
    // An element's answer is its own handler or its parent's answer; each node is asked once.
    auto known = std::make_shared<std::unordered_map<const HtmlNode*, bool>>();
    return [own, known](const HtmlNode* node) {
        std::vector<const HtmlNode*> path;
        bool result = false;
        // Climbs element ancestors until a cached answer or a non-element appears, collecting the
        // unknown ones; a text node or null gives false at once.
        for (const HtmlNode* cur = node; cur && cur->type == HtmlNode::kElement; cur = cur->parent) {
            auto it = known->find(cur);
            if (it != known->end()) {
                result = it->second;
                break;
            }
            path.push_back(cur);
        }
        // Fills answers from the top down: each node's answer is its parent's, or its own onclick
        // attribute or listener. E.g. span in a in div, with only a having onclick: div false, a
        // true, span true.
        for (size_t i = path.size(); i > 0; --i) {
            const HtmlNode* cur = path[i - 1];
            result = result || cur->GetAttribute(L"onclick") || own->count(cur->id);
            (*known)[cur] = result;
        }
        return result;
    };
}

void ScriptPage::Release() { m_impl->Release(); }
