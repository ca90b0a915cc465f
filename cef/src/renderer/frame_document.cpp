// A frame's document on the script layer: the DOM host the page asks, and the ScriptPage that runs it.
#include "renderer/frame_document.h"

#include <windows.h>

#include "include/cef_v8.h"
#include "html/html_document.h"
#include "paint/display_list.h"
#include "paint/page_text.h"
#include "renderer/renderer_browser.h"
#include "script/dom_host.h"
#include "script/script_page.h"
#include "common/text_util.h"

namespace cef_engine {

bool RendererFetch(int64 frame_id, const std::wstring& url, int resource_type, int* status, std::string* body,
                   std::wstring* mime, std::wstring* charset);
NodePtr RendererSyncRequest(const std::wstring& name, NodePtr payload);

namespace {


// "left=10, top=20,width=300,menubar=no" as window.open reads it.
NodePtr ParseFeatures(const std::wstring& features) {
    // Parses a window.open features string into a dictionary whose "any" entry is 1 when the
    // string is not blank. For example, "left=10, top=20,width=300,menubar=no" is split at each
    // ',' or ';' and yields any=1, left=10, top=20, width=300 and menubar=0. Keys the code does
    // not recognise are dropped.
    NodePtr d = NewNode(VTYPE_DICTIONARY);
    d->dict()[L"any"] = IntNode(TrimSpace(features).empty() ? 0 : 1);
    size_t pos = 0;
    // Using <= together with the break below means the last item is read exactly once. An empty
    // string runs the loop once with an empty item and stops. "a," also reads its trailing empty
    // item before stopping.
    while (pos <= features.size()) {
        size_t end = features.find_first_of(L",;", pos);
        if (end == std::wstring::npos) end = features.size();
        std::wstring item = features.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = item.find(L'=');
        std::wstring key = TrimSpace(item.substr(0, eq));
        // A key without '=' counts as "yes", so a bare "menubar" gives menubar=1.
        std::wstring value = eq == std::wstring::npos ? L"yes" : TrimSpace(item.substr(eq + 1));
        for (wchar_t& c : key) c = static_cast<wchar_t>(towlower(c));
        // Aliases are mapped to one name before the checks below, so "screenx=5" and "left=5" both
        // set left. A later item overwrites an earlier one with the same name.
        if (key == L"x" || key == L"screenx") key = L"left";
        if (key == L"y" || key == L"screeny") key = L"top";
        if (key == L"innerwidth") key = L"width";
        if (key == L"innerheight") key = L"height";
        if (key == L"left" || key == L"top" || key == L"width" || key == L"height") {
            wchar_t* stop = nullptr;
            // wcstol reads only the leading digits, so "300px" gives 300. A value with no leading
            // number, such as "auto", leaves stop at the start, and the key is not set.
            long v = wcstol(value.c_str(), &stop, 10);
            if (stop != value.c_str()) d->dict()[key] = IntNode(static_cast<int>(v));
        } else if (key == L"menubar" || key == L"status" || key == L"toolbar" || key == L"scrollbars") {
            for (wchar_t& c : value) c = static_cast<wchar_t>(towlower(c));
            // Only "yes", "1" or an empty value turn the flag on, so "menubar=" gives 1 while
            // "no", "0" or "off" give 0.
            d->dict()[key] = IntNode(value == L"yes" || value == L"1" || value.empty() ? 1 : 0);
        }
        if (end == features.size()) break;
    }
    return d;
}

// Answers the script page's DomHost calls for one frame. Most calls become named dictionary
// messages sent through SendToBrowser. Popups and requests block on RendererSyncRequest and read
// the answer dictionary.
class EngineDomHost : public DomHost {
public:
    EngineDomHost(CefRefPtr<RendererFrame> frame, int history_length)
        : m_frame(frame), m_historyLength(history_length) {}

    void Navigate(const std::wstring& url, NavigationKind kind) override {
        NodePtr p = NewNode(VTYPE_DICTIONARY);
        p->dict()[L"frame_id"] = StringNode(std::to_wstring(m_frame->GetIdentifier()));
        p->dict()[L"url"] = StringNode(url);
        // A reload maps to TT_RELOAD and a replace maps to a link marked as a client redirect.
        // Every other kind is sent as a plain link.
        int transition = TT_LINK;
        if (kind == NavigationKind::kReload) transition = TT_RELOAD;
        if (kind == NavigationKind::kReplace) transition = TT_LINK | TT_CLIENT_REDIRECT_FLAG;
        p->dict()[L"transition"] = IntNode(transition);
        SendToBrowser(L"navigate", p);
    }
    void GoHistory(int offset) override {
        NodePtr p = NewNode(VTYPE_DICTIONARY);
        // The offset is reduced to its sign, so history.go(-3) sends -1. The same "history"
        // message with -1, 1 or 0 is what GoBack, GoForward and Reload send.
        p->dict()[L"offset"] = IntNode(offset < 0 ? -1 : offset > 0 ? 1 : 0);
        SendToBrowser(L"history", p);
    }
    int HistoryLength() override { return m_historyLength; }
    bool OpenPopup(const std::wstring& url, const std::wstring& name, const std::wstring& features,
                   bool userGesture) override {
        NodePtr p = NewNode(VTYPE_DICTIONARY);
        p->dict()[L"frame_id"] = StringNode(std::to_wstring(m_frame->GetIdentifier()));
        p->dict()[L"url"] = StringNode(url);
        p->dict()[L"name"] = StringNode(name);
        p->dict()[L"features"] = ParseFeatures(features);
        p->dict()[L"user_gesture"] = IntNode(userGesture ? 1 : 0);
        // Asked synchronously, as CEF does: window.open gives null when the client refuses.
        NodePtr answer = RendererSyncRequest(L"popup", p);
        // Any answer that is not a dictionary holding a nonzero integer "opened" counts as a
        // refusal.
        if (!answer || answer->type != VTYPE_DICTIONARY) return false;
        auto it = answer->dict().find(L"opened");
        return it != answer->dict().end() && it->second->type == VTYPE_INT && it->second->i != 0;
    }
    void CloseWindow() override { SendToBrowser(L"close", NewNode(VTYPE_DICTIONARY)); }
    bool FetchResource(const std::wstring& url, std::string* body, std::string* contentType) override {
        int status = 0;
        std::wstring mime, charset;
        if (!RendererFetch(m_frame->GetIdentifier(), url, RESOURCE_TYPE_SCRIPT, &status, body, &mime, &charset))
            return false;
        // The content type is rebuilt from the two parts, e.g. mime "text/javascript" with charset
        // "utf-8" becomes "text/javascript; charset=utf-8".
        if (contentType)
            *contentType = CefString(charset.empty() ? mime : mime + L"; charset=" + charset).ToString();
        // Status 0 counts as success along with any 2xx. A 404 returns false even though body was
        // already filled.
        return status == 0 || (status >= 200 && status < 300);
    }
    bool Request(const std::wstring& method, const std::wstring& url,
                 const std::vector<std::pair<std::wstring, std::wstring>>& headers, const std::string& body,
                 int* status, std::string* responseHeaders, std::string* responseBody) override {
        NodePtr p = NewNode(VTYPE_DICTIONARY);
        p->dict()[L"frame_id"] = StringNode(std::to_wstring(m_frame->GetIdentifier()));
        p->dict()[L"method"] = StringNode(method);
        p->dict()[L"url"] = StringNode(url);
        // Headers go as a list of two-element lists, which keeps their order and any repeated
        // names.
        NodePtr list = NewNode(VTYPE_LIST);
        for (const auto& h : headers) {
            NodePtr pair = NewNode(VTYPE_LIST);
            pair->list().push_back(StringNode(h.first));
            pair->list().push_back(StringNode(h.second));
            list->list().push_back(pair);
        }
        p->dict()[L"headers"] = list;
        // The body is sent as binary so its bytes pass through without text conversion.
        NodePtr bin = NewNode(VTYPE_BINARY);
        bin->bin().assign(body.begin(), body.end());
        p->dict()[L"body"] = bin;
        NodePtr answer = RendererSyncRequest(L"request", p);
        if (!answer || answer->type != VTYPE_DICTIONARY) return false;
        auto get = [&](const wchar_t* key) -> NodePtr {
            auto it = answer->dict().find(key);
            return it == answer->dict().end() ? nullptr : it->second;
        };
        NodePtr err = get(L"error");
        // A missing, non-integer or nonzero "error" means failure, and then none of the
        // out-parameters are written.
        if (!err || err->type != VTYPE_INT || err->i != 0) return false;
        NodePtr st = get(L"status");
        NodePtr hd = get(L"headers");
        NodePtr bd = get(L"body");
        // Absent or wrongly typed fields give status 0 and empty headers. In that case
        // responseBody is left as it was.
        if (status) *status = st && st->type == VTYPE_INT ? st->i : 0;
        if (responseHeaders) *responseHeaders = hd && hd->type == VTYPE_STRING ? CefString(hd->s()).ToString() : "";
        if (responseBody && bd && bd->type == VTYPE_BINARY) responseBody->assign(bd->bin().begin(), bd->bin().end());
        return true;
    }
    void OnTitleChange(const std::wstring& title) override {
        if (!m_frame->IsMain()) return;  // a frame's title is not the browser's
        NodePtr p = NewNode(VTYPE_DICTIONARY);
        p->dict()[L"title"] = StringNode(title);
        SendToBrowser(L"title", p);
    }
    void OnFaviconUrlChange(const std::vector<std::wstring>& urls) override {
        if (!m_frame->IsMain()) return;
        NodePtr p = NewNode(VTYPE_DICTIONARY);
        NodePtr list = NewNode(VTYPE_LIST);
        for (const std::wstring& u : urls) list->list().push_back(StringNode(u));
        p->dict()[L"urls"] = list;
        SendToBrowser(L"favicons", p);
    }
    void OnFullscreenRequest(bool fullscreen) override {
        NodePtr p = NewNode(VTYPE_DICTIONARY);
        p->dict()[L"on"] = IntNode(fullscreen ? 1 : 0);
        SendToBrowser(L"fullscreen", p);
    }
    void OnConsoleMessage(ConsoleLevel, const std::wstring& message, const std::wstring& source,
                          int line) override {
        NodePtr p = NewNode(VTYPE_DICTIONARY);
        p->dict()[L"message"] = StringNode(message);
        p->dict()[L"source"] = StringNode(source);
        p->dict()[L"line"] = IntNode(line);
        SendToBrowser(L"console", p);
    }
    // This is 0 when no render process handler is registered.
    int UncaughtStackSize() override {
        RendererProcess* r = Renderer();
        return r && r->handler ? r->uncaughtStackSize : 0;
    }
    void OnUncaughtException(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                             CefRefPtr<CefV8StackTrace> stackTrace) override {
        RendererProcess* r = Renderer();
        if (r && r->handler && r->browser)
            r->handler->OnUncaughtException(r->browser.get(), m_frame.get(), context, exception, stackTrace);
    }
    // Every node change calls onChanged. ScriptDocument sets it to QueueDisplayList, so a burst of
    // changes leads to a single list.
    void OnNodeChanged(const HtmlNode*, NodeChange) override {
        if (onChanged) onChanged();
    }
    std::function<void()> onChanged;  // what the page shows changed
    std::wstring GetUserAgent() override {
        RendererProcess* r = Renderer();
        return r ? r->userAgent : std::wstring();
    }

private:
    CefRefPtr<RendererFrame> m_frame;
    int m_historyLength;
};

// These limits are handed to DisplayListPacker along with the send callback: an item count
// (kFirstPartItems) and a character size (kPartChars).
const size_t kFirstPartItems = 400;
const size_t kPartChars = 64 * 1024;
// A document this large shows the top part's first items before the whole is read and its scripts ran; its
// whole list then follows its load.
const size_t kPreviewBytes = 512 * 1024;
// Only this many leading bytes are parsed for the preview. A 600 KiB main-frame body is at least
// kPreviewBytes, so its first 128 KiB are shown first.
const size_t kPreviewPartBytes = 128 * 1024;

// Sends what a main frame's document shows, at most maxItems items of it, in parts sent as they are read, so
// that no message grows with the page and the browser can paint the first one while the rest is read.
bool SendList(CefRefPtr<RendererFrame> frame, int serial, const HtmlDocument& doc,
              const std::function<bool(const HtmlNode*)>& hasClickHandler, size_t maxItems) {
    // Sub-frames send nothing and return false. The return value is otherwise packer.Finish()'s
    // result, which CreateFrameDocument uses to decide whether a preview went out.
    if (!frame->IsMain()) return false;
    int part = 0;
    NodePtr frameId = StringNode(std::to_wstring(frame->GetIdentifier()));
    // Each packed part is numbered 0, 1, 2, … under the same serial, so the parts of one list
    // share it. The result of SendToBrowser is passed back to the packer.
    auto send = [&](NodePtr list) {
        NodePtr p = NewNode(VTYPE_DICTIONARY);
        p->dict()[L"frame_id"] = frameId;
        p->dict()[L"serial"] = IntNode(serial);
        p->dict()[L"part"] = IntNode(part++);
        p->dict()[L"list"] = list;
        return SendToBrowser(L"display_list", p);
    };
    DisplayListPacker packer(doc.url, doc.background_color(), kFirstPartItems, kPartChars, send);
    // maxItems stops the reading early. The preview passes kFirstPartItems and a full list passes
    // SIZE_MAX.
    ReadDisplayItems(doc, hasClickHandler, maxItems, [&](DisplayItem& item) { return packer.Add(item); });
    return packer.Finish();
}

class ScriptDocument : public FrameDocument {
public:
    // previewSerial: the serial of the list already sent for the document's top, 0 for none.
    ScriptDocument(CefRefPtr<RendererBrowser> browser, CefRefPtr<RendererFrame> frame,
                   std::unique_ptr<HtmlDocument> doc, ScriptDocument* parent, int history_length,
                   int previewSerial)
        : m_browser(browser),
          m_frame(frame),
          m_host(frame, history_length),
          m_doc(std::move(doc)),
          m_parent(parent),
          m_listSerial(previewSerial),
          m_previewSent(previewSerial != 0) {
        // Capturing this is bounded by the object's life, because m_host is a member and is
        // destroyed together with it.
        m_host.onChanged = [this]() { QueueDisplayList(); };
    }

    // Subframes and the title are taken from m_doc before it is moved into the ScriptPage, since
    // m_doc is empty afterwards. The title is reported even when page creation fails.
    // OnContextCreated runs inside the new context before any document script.
    void Start() override {
        RendererProcess* r = Renderer();
        HtmlNode* element = static_cast<HtmlNode*>(m_frame->frameElement);
        std::wstring title = m_doc->title();
        for (const HtmlDocument::Frame& f : m_doc->frames()) m_subframes.push_back({f.src, f.name, f.node});
        m_page = ScriptPage::Create(m_browser.get(), m_frame.get(), std::move(m_doc), &m_host,
                                    m_parent ? m_parent->m_page.get() : nullptr, element);
        if (m_frame->IsMain() && !title.empty()) m_host.OnTitleChange(title);
        if (!m_page) return;
        CefRefPtr<CefRenderProcessHandler> handler = r ? r->handler : nullptr;
        if (handler) {
            CefRefPtr<CefV8Context> context = m_page->GetContext();
            m_page->RunInContext([&]() { handler->OnContextCreated(m_browser.get(), m_frame.get(), context); });
        }
        // A preview means the full list waits for a posted turn. Without a preview, the list is
        // sent before Start returns, so it is there when the load ends.
        m_page->RunDocumentScripts();
        // The list of a large document is read after its load is reported, as painting does not hold up a
        // browser's load; a small one is there when the load ends.
        if (m_previewSent)
            QueueDisplayList();
        else
            SendDisplayList();
    }
    std::vector<Subframe> Subframes() override { return m_subframes; }
    void Execute(const std::wstring& code, const std::wstring& url, int line) override {
        if (m_page) m_page->ExecuteJavaScript(code, url, line);
    }
    CefRefPtr<CefV8Context> Context() override { return m_page ? m_page->GetContext() : nullptr; }
    // Returns -1 without a page, which matches the header's "none".
    int64_t NextTimerDue() override { return m_page ? m_page->NextTimerDue() : -1; }
    void RunDueTimers() override {
        if (m_page) m_page->RunDueTimers();
    }
    // This can be called more than once because m_page is reset. The destructor calls it again
    // after an explicit Release. OnContextReleased runs inside the context before the page is
    // released.
    void Release() override {
        if (!m_page) return;
        RendererProcess* r = Renderer();
        CefRefPtr<CefRenderProcessHandler> handler = r ? r->handler : nullptr;
        if (handler) {
            CefRefPtr<CefV8Context> context = m_page->GetContext();
            m_page->RunInContext([&]() { handler->OnContextReleased(m_browser.get(), m_frame.get(), context); });
        }
        m_page->Release();
        m_page.reset();
    }
    ~ScriptDocument() override { Release(); }

    // Before Start the parsed document is in m_doc. After Start the page owns it, or nothing does
    // if page creation failed.
    HtmlDocument* Document() { return m_page ? m_page->document() : m_doc.get(); }
    std::wstring Source() override {
        HtmlDocument* doc = Document();
        return doc ? SerializeHtmlChildren(doc->root()) : std::wstring();
    }
    std::wstring Text() override {
        HtmlDocument* doc = Document();
        // Builds a fresh display list with no click test, only to extract its text.
        return doc ? DisplayListText(BuildDisplayList(*doc, nullptr)) : std::wstring();
    }

    // --- painting and input ---
    void SendDisplayList() override {
        // Clearing the flag first lets a task queued earlier see that this list already showed the
        // changes, and skip sending.
        m_listQueued = false;
        if (m_page && m_page->document())
            SendList(m_frame, ++m_listSerial, *m_page->document(), m_page->ClickHandlerTest(),
                     static_cast<size_t>(-1));
    }
    void Click(int node) override {
        if (!m_page || !m_page->document()) return;
        if (HtmlNode* n = m_page->document()->FindByNodeId(node)) m_page->DispatchClick(n);
    }
    bool Key(const std::wstring& type, int keyCode, int charCode, int modifiers) override {
        if (!m_page) return false;
        ScriptPage::Event e;
        e.type = type;
        // For keypress, keyCode and which carry charCode; for keydown or keyup they carry the
        // virtual key code.
        e.numbers[L"keyCode"] = type == L"keypress" ? charCode : keyCode;
        e.numbers[L"which"] = type == L"keypress" ? charCode : keyCode;
        e.numbers[L"charCode"] = charCode;
        e.flags[L"shiftKey"] = (modifiers & EVENTFLAG_SHIFT_DOWN) != 0;
        e.flags[L"ctrlKey"] = (modifiers & EVENTFLAG_CONTROL_DOWN) != 0;
        e.flags[L"altKey"] = (modifiers & EVENTFLAG_ALT_DOWN) != 0;
        // The value 2 in DispatchEvent's result is read as "default prevented", which is what
        // FrameDocument::Key returns.
        return (m_page->DispatchEvent(nullptr, e) & 2) != 0;
    }
    // Changes made by one script come as many reports: one list follows once the script is done.
    void QueueDisplayList() {
        RendererProcess* r = Renderer();
        // At most one post is pending per document. Sub-frames never queue, because SendList would
        // send nothing for them.
        if (m_listQueued || !r || !m_frame->IsMain()) return;
        m_listQueued = true;
        int64 id = m_frame->GetIdentifier();
        // The task captures the frame id, not this. The document is looked up again when the task
        // runs, so a frame removed meanwhile is skipped. The cast assumes the frame's document was
        // made by CreateFrameDocument.
        r->loop.Post([id]() {
            RendererProcess* rp = Renderer();
            CefRefPtr<RendererFrame> f = rp && rp->browser ? rp->browser->FrameById(id) : nullptr;
            // Once per queueing: a list sent meanwhile has shown the changes.
            if (f && f->document && static_cast<ScriptDocument*>(f->document.get())->m_listQueued)
                f->document->SendDisplayList();
        });
    }

private:
    CefRefPtr<RendererBrowser> m_browser;
    CefRefPtr<RendererFrame> m_frame;
    EngineDomHost m_host;
    std::unique_ptr<HtmlDocument> m_doc;
    ScriptDocument* m_parent;
    std::unique_ptr<ScriptPage> m_page;
    std::vector<Subframe> m_subframes;
    bool m_listQueued = false;
    int m_listSerial;
    bool m_previewSent;
};

}  // namespace

// Each call builds a ScriptDocument. A main-frame body of at least kPreviewBytes is parsed twice:
// first its leading kPreviewPartBytes for a preview list, then the whole body.
std::unique_ptr<FrameDocument> CreateFrameDocument(CefRefPtr<RendererBrowser> browser, CefRefPtr<RendererFrame> frame,
                                                   const std::wstring& url, const std::string& body,
                                                   const std::wstring& contentType, FrameDocument* parent,
                                                   int history_length) {
    std::string type = CefString(contentType).ToString();
    int previewSerial = 0;
    if (frame->IsMain() && body.size() >= kPreviewBytes) {
        // A large document shows its top while the whole is read: the reader gives the nodes of a part of it
        // the ids they get in the whole. Only handlers written as attributes exist before the scripts run.
        std::unique_ptr<HtmlDocument> top = ParseHtmlDocument(body.substr(0, kPreviewPartBytes), type, url);
        // An element counts as clickable when it or any element ancestor has an onclick attribute,
        // so text inside <a onclick=…> is clickable.
        auto attributeHandler = [](const HtmlNode* n) {
            for (; n && n->type == HtmlNode::kElement; n = n->parent)
                if (n->GetAttribute(L"onclick")) return true;
            return false;
        };
        // previewSerial becomes 1 only if the preview parts were sent; otherwise Start sends the
        // full list at once.
        if (SendList(frame, 1, *top, attributeHandler, kFirstPartItems)) previewSerial = 1;
    }
    std::unique_ptr<HtmlDocument> doc = ParseHtmlDocument(body, type, url);
    return std::unique_ptr<FrameDocument>(new ScriptDocument(
        browser, frame, std::move(doc), static_cast<ScriptDocument*>(parent), history_length, previewSerial));
}

CefRefPtr<CefV8Context> RendererFrame::GetV8Context() {
    RendererProcess* r = Renderer();
    // Returns null when called off the renderer loop's thread or when the frame has no document
    // yet.
    if (!r || !r->loop.IsCurrent() || !document) return nullptr;
    return document->Context();
}

}  // namespace cef_engine
