/*
 * Runs one browser on its browser side. It creates the browser's window on the UI thread, starts a
 * renderer child process and exchanges named dictionary messages with it, sends navigations
 * through a ResourceJob, commits their bodies to the renderer, keeps the main frame's history, and
 * walks the close protocol. Public methods called from other threads post lambdas to the UI thread
 * that hold a CefRefPtr to the browser, keeping it alive. Each frame has at most one pending
 * Navigation, identified by a navigation id, and results for a superseded id are dropped.
 * m_destruction moves from NONE through PENDING or ACCEPTED to COMPLETED, and most work returns
 * early once it is COMPLETED.
 */
#include "browser/browser_host_impl.h"

#include <cstdio>

#include "browser/context.h"
#include "browser/net_io.h"
#include "browser/renderer_host.h"
#include "common/engine_globals.h"
#include "net/network_hooks.h"
#include "paint/browser_view.h"

namespace cef_engine {

namespace {

// The class is registered once per process by RegisterWindowClass and used for every browser
// window.
const wchar_t kBrowserWindowClass[] = L"CefBrowserWindow";
// A renderer that has not answered a probe after this long is taken for hung.
const int64_t kHungRendererMs = 2500;

// Frame ids travel as decimal text: they are 64-bit.
NodePtr Id(int64 v) { return StringNode(std::to_wstring(v)); }
// Returns 0 for a missing dictionary, a missing key or a non-string value. Text that is not a
// number gives whatever _wtoi64 makes of it.
int64 IdOf(const NodePtr& dict, const wchar_t* key) {
    if (!dict || dict->type != VTYPE_DICTIONARY) return 0;
    auto it = dict->dict().find(key);
    if (it == dict->dict().end() || it->second->type != VTYPE_STRING) return 0;
    return _wtoi64(it->second->s().c_str());
}
// Returns an empty string for anything that is not a string value, so callers cannot tell a
// missing key from an empty one.
std::wstring StrOf(const NodePtr& dict, const wchar_t* key) {
    if (!dict || dict->type != VTYPE_DICTIONARY) return std::wstring();
    auto it = dict->dict().find(key);
    return it == dict->dict().end() || it->second->type != VTYPE_STRING ? std::wstring() : it->second->s();
}
// Returns def, not 0, for a missing key or a non-integer value. Callers use this for defaults such
// as TT_LINK or a visible bar.
int IntOf(const NodePtr& dict, const wchar_t* key, int def = 0) {
    if (!dict || dict->type != VTYPE_DICTIONARY) return def;
    auto it = dict->dict().find(key);
    return it == dict->dict().end() || it->second->type != VTYPE_INT ? def : it->second->i;
}

// The answer to a request of the renderer that failed with error.
NodePtr FailedAnswer(int req_id, int error) {
    // This small reply has only req_id and error, so it fits where the full answer did not.
    NodePtr reply = NewNode(VTYPE_DICTIONARY);
    reply->dict()[L"req_id"] = IntNode(req_id);
    reply->dict()[L"error"] = IntNode(error);
    return reply;
}

// Sends the answer to a request the renderer waits for; one that cannot go (a body too large for a frame)
// goes as a failed request instead of leaving the renderer waiting.
void SendAnswer(const std::shared_ptr<RendererHost>& host, const wchar_t* name, int req_id,
                const NodePtr& reply) {
    // A Send that fails is retried once with the small failed answer. Its own result is not
    // checked.
    if (!host->Send(name, reply)) host->Send(name, FailedAnswer(req_id, ERR_FILE_TOO_BIG));
}

bool IsFileUrl(const std::wstring& url) {
    return url.size() >= 5 && _wcsnicmp(url.c_str(), L"file:", 5) == 0;
}

bool RegisterWindowClass(WNDPROC proc) {
    // The static flag latches only success. A failed registration is tried again on the next
    // Create. An existing class of the same name counts as registered, and the window procedure
    // passed on the first successful call is kept.
    static bool done = false;
    if (done) return true;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kBrowserWindowClass;
    done = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    return done;
}

}  // namespace

BrowserHostImpl::BrowserHostImpl(int id, CefRefPtr<CefClient> client, const CefBrowserSettings& settings,
                                 CefRefPtr<CefRequestContext> context, bool is_popup, HWND opener)
    : m_id(id), m_isPopup(is_popup), m_opener(opener), m_settings(settings), m_requestContext(context),
      m_client(client) {
    // The browser id fills the high 32 bits and 1 the low, so browser 5's main frame is
    // 0x0000000500000001. The "subframe" message checks that same high half on ids the renderer
    // proposes.
    m_mainFrameId = (static_cast<int64>(id) << 32) | 1;
    m_nextFrameId = 2;
}

BrowserHostImpl::~BrowserHostImpl() = default;

CefRefPtr<BrowserHostImpl> BrowserHostImpl::Create(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                                   const CefString& url, const CefBrowserSettings& settings,
                                                   CefRefPtr<CefRequestContext> request_context, bool is_popup,
                                                   HWND opener) {
    BrowserContext* ctx = Context();
    // Returns null unless it is called on the UI thread of a live context. CreateBrowser posts
    // here, and CreateBrowserSync checks the thread first.
    if (!ctx || !ctx->ui.IsCurrent()) return nullptr;
    int id;
    {
        std::lock_guard<std::mutex> l(ctx->lock);
        // The id counter is shared by all browsers, so it advances under the context lock.
        id = ctx->nextBrowserId++;
    }
    if (!request_context) request_context = CefRequestContext::GetGlobalContext();
    CefRefPtr<BrowserHostImpl> b = new BrowserHostImpl(id, client, settings, request_context, is_popup, opener);
    {
        std::lock_guard<std::mutex> l(b->m_lock);
        // The main frame exists before the window and the renderer, so GetMainFrame works in every
        // later callback, OnAfterCreated included.
        FrameState& fs = b->m_frames[b->m_mainFrameId];
        fs.frame = new FrameHostImpl(b.get(), b->m_mainFrameId, 0, CefString(), true);
    }
    // On a failure here the browser is in no map yet, so dropping b destroys it.
    if (!RegisterWindowClass(WndProc)) return nullptr;
    // CefString(&struct) refers to window_name without copying. An empty name gives a null
    // c_str().
    HWND hwnd = CreateWindowExW(windowInfo.ex_style, kBrowserWindowClass, CefString(&windowInfo.window_name).c_str(),
                                windowInfo.style, windowInfo.x, windowInfo.y, windowInfo.width, windowInfo.height,
                                windowInfo.parent_window, windowInfo.menu, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) return nullptr;
    {
        std::lock_guard<std::mutex> l(b->m_lock);
        b->m_hwnd = hwnd;
    }
    // WndProc finds the browser through this raw pointer. Messages sent during CreateWindowExW
    // arrive before it is set, so they see a null b and go to DefWindowProcW.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(b.get()));
    b->m_view.reset(new BrowserView(b.get()));
    b->m_view->Attach(hwnd);
    {
        std::lock_guard<std::mutex> l(ctx->lock);
        // From here the context's map holds a reference, which keeps the browser alive after b
        // goes out of scope. DestroyBrowser removes it.
        ctx->browsers[id] = b;
    }
    // The renderer is launched before OnAfterCreated, so a handler can send process messages at
    // once.
    b->EnsureRenderer();
    if (CefRefPtr<CefLifeSpanHandler> h = b->LifeSpan()) h->OnAfterCreated(b.get());
    // A handler may close the browser inside OnAfterCreated, in which case no navigation starts.
    if (!url.empty() && b->m_destruction == DESTRUCTION_NONE) {
        std::unique_ptr<Navigation> nav(new Navigation);
        nav->url = url.ToWString();
        nav->transition = TT_EXPLICIT;
        b->Navigate(b->m_mainFrameId, std::move(nav));
    }
    return b;
}

// ---- handler access ----

CefRefPtr<CefClient> BrowserHostImpl::GetClient() {
    // The client is copied under the lock because DestroyBrowser swaps it out. After that every
    // handler getter below returns null.
    std::lock_guard<std::mutex> l(m_lock);
    return m_client;
}
CefRefPtr<CefLifeSpanHandler> BrowserHostImpl::LifeSpan() {
    CefRefPtr<CefClient> c = GetClient();
    return c ? c->GetLifeSpanHandler() : nullptr;
}
CefRefPtr<CefLoadHandler> BrowserHostImpl::LoadHandler() {
    CefRefPtr<CefClient> c = GetClient();
    return c ? c->GetLoadHandler() : nullptr;
}
CefRefPtr<CefDisplayHandler> BrowserHostImpl::DisplayHandler() {
    CefRefPtr<CefClient> c = GetClient();
    return c ? c->GetDisplayHandler() : nullptr;
}
CefRefPtr<CefRequestHandler> BrowserHostImpl::RequestHandler() {
    CefRefPtr<CefClient> c = GetClient();
    return c ? c->GetRequestHandler() : nullptr;
}

// ---- simple queries ----

bool BrowserHostImpl::CanGoBack() {
    std::lock_guard<std::mutex> l(m_lock);
    // m_historyIndex is the current entry of m_history. At 0 there is nothing behind, and a
    // negative index also gives false.
    return m_historyIndex > 0;
}
bool BrowserHostImpl::CanGoForward() {
    std::lock_guard<std::mutex> l(m_lock);
    // With 3 entries, index 1 can go forward and index 2 cannot. A negative index never can.
    return m_historyIndex >= 0 && m_historyIndex + 1 < static_cast<int>(m_history.size());
}
bool BrowserHostImpl::IsLoading() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_isLoading;
}
bool BrowserHostImpl::HasDocument() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_hasDocument;
}
bool BrowserHostImpl::IsSame(CefRefPtr<CefBrowser> that) {
    // Only the identifier is compared, with a non-null host required on the other side.
    return that && that->GetIdentifier() == m_id && that->GetHost().get() != nullptr;
}
CefWindowHandle BrowserHostImpl::GetWindowHandle() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_hwnd;
}
CefRefPtr<CefFrame> BrowserHostImpl::GetMainFrame() {
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_frames.find(m_mainFrameId);
    return it == m_frames.end() ? nullptr : it->second.frame.get();
}
CefRefPtr<CefFrame> BrowserHostImpl::GetFrame(int64 identifier) {
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_frames.find(identifier);
    return it == m_frames.end() ? nullptr : it->second.frame.get();
}
CefRefPtr<CefFrame> BrowserHostImpl::GetFrame(const CefString& name) {
    std::lock_guard<std::mutex> l(m_lock);
    // An empty name stands for the main frame.
    if (name.empty()) {
        auto it = m_frames.find(m_mainFrameId);
        return it == m_frames.end() ? nullptr : it->second.frame.get();
    }
    // Walks m_frames in ascending frame-id order and returns the first match.
    for (auto& kv : m_frames)
        if (kv.second.frame->GetName() == name) return kv.second.frame.get();
    return nullptr;
}
size_t BrowserHostImpl::GetFrameCount() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_frames.size();
}
// Appends to ids without clearing it first.
void BrowserHostImpl::GetFrameIdentifiers(std::vector<int64>& ids) {
    std::lock_guard<std::mutex> l(m_lock);
    for (auto& kv : m_frames) ids.push_back(kv.first);
}
void BrowserHostImpl::GetFrameNames(std::vector<CefString>& names) {
    std::lock_guard<std::mutex> l(m_lock);
    for (auto& kv : m_frames) names.push_back(kv.second.frame->GetName());
}
// Takes no lock. It is used on the UI thread, where m_frames changes, and the pointer stays valid
// only until the next erase from m_frames.
BrowserHostImpl::FrameState* BrowserHostImpl::FindFrame(int64 id) {
    auto it = m_frames.find(id);
    return it == m_frames.end() ? nullptr : &it->second;
}

void BrowserHostImpl::SetFocus(bool focus) {
    // The reference keeps the browser alive until the posted task runs.
    CefRefPtr<BrowserHostImpl> self(this);
    PostUI([self, focus]() {
        HWND h = self->GetWindowHandle();
        // A request to drop focus does nothing.
        if (focus && h) ::SetFocus(h);
    });
}

// ---- process messages ----

bool BrowserHostImpl::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) {
    // Only the renderer can be a target. A null message is refused as well.
    if (target_process != PID_RENDERER || !message) return false;
    NodePtr p = NewNode(VTYPE_DICTIONARY);
    p->dict()[L"name"] = StringNode(message->GetName().ToWString());
    p->dict()[L"args"] = NodeOf(message->GetArgumentList());
    // Encoded here, into a buffer kept from earlier messages: the message may change once this returns. What
    // the channel or the renderer would refuse later, when no one could be told, is refused here.
    std::shared_ptr<std::string> frame = std::make_shared<std::string>();
    // An encoding failure is reported to the caller at once.
    if (!Channel::EncodeFrame(L"pm", p, frame.get())) return false;
    CefRefPtr<BrowserHostImpl> self(this);
    // Sent in order from the UI thread, where the renderer is started and replaced; refused when too much is
    // queued for the renderer already: the UI thread never waits for it to read.
    if (OnUIThread()) {
        // On the UI thread the result says whether the renderer's queue took the frame.
        if (m_destruction == DESTRUCTION_COMPLETED) return false;
        return SendEncodedToRenderer(std::move(*frame));
    }
    // Off the UI thread the result says only whether the task was posted. A later refusal can only
    // be logged.
    return PostUI([self, frame]() {
        if (self->m_destruction != DESTRUCTION_COMPLETED && !self->SendEncodedToRenderer(std::move(*frame)))
            fprintf(stderr, "A process message was refused: too much is queued for the renderer\n");
    });
}

// ---- renderer ----

void BrowserHostImpl::EnsureRenderer() {
    // No-op when a renderer is already running or the browser is destroyed. Every sender calls
    // this first, so a renderer that has gone is started again on the next message.
    if (m_renderer || m_destruction == DESTRUCTION_COMPLETED) return;
    BrowserContext* ctx = Context();
    if (!ctx) return;
    CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
    cl->SetProgram(ctx->rendererProgram);
    cl->AppendSwitchWithValue(L"type", L"renderer");
    // The renderer shares the browser's switches, as Chromium passes them on.
    CefCommandLine::SwitchMap switches;
    ctx->commandLine->GetSwitches(switches);
    for (auto& kv : switches) {
        std::wstring name = kv.first.ToWString();
        // These three are skipped so that the renderer gets only its own values: "type" is added
        // above and the client id below.
        if (name == L"type" || name == kChannelSwitch || name == kRendererClientIdSwitch) continue;
        cl->AppendSwitchWithValue(kv.first, kv.second);
    }
    // The client id is the browser id, which ties the child process to this browser.
    cl->AppendSwitchWithValue(kRendererClientIdSwitch, std::to_wstring(m_id));
    // The handler may still edit the command line before launch.
    if (CefRefPtr<CefBrowserProcessHandler> h = BrowserProcessHandler()) h->OnBeforeChildProcessLaunch(cl);
    m_renderer = std::make_shared<RendererHost>(m_id, cl);
    m_renderer->Start();
    // The first message tells the renderer which browser and which main frame id it serves.
    NodePtr p = NewNode(VTYPE_DICTIONARY);
    p->dict()[L"browser_id"] = IntNode(m_id);
    p->dict()[L"is_popup"] = IntNode(m_isPopup ? 1 : 0);
    p->dict()[L"main_frame_id"] = Id(m_mainFrameId);
    m_renderer->Send(L"browser", p);
}

void BrowserHostImpl::SendToRenderer(const std::wstring& name, const NodePtr& payload) {
    EnsureRenderer();
    if (m_renderer) m_renderer->Send(name, payload);
}

bool BrowserHostImpl::SendEncodedToRenderer(std::string&& frame) {
    EnsureRenderer();
    return m_renderer && m_renderer->SendEncoded(std::move(frame));
}

// Returns whether the main frame's document was loading, and marks no document as loading.
// Sub-frames are erased and detached unless they have a pending navigation, because that
// navigation's result will commit to the next renderer. The main frame always stays.
bool BrowserHostImpl::DropRendererState() {
    std::lock_guard<std::mutex> l(m_lock);
    bool mainLoading = false;
    for (auto it = m_frames.begin(); it != m_frames.end();) {
        if (it->first == m_mainFrameId) mainLoading = it->second.documentLoading;
        it->second.documentLoading = false;
        if (it->first != m_mainFrameId && !it->second.pending) {
            it->second.frame->Detach();
            it = m_frames.erase(it);
        } else {
            ++it;
        }
    }
    return mainLoading;
}

// A page whose script never returns would keep its renderer from every later message, the next document
// too: the browser asks before it navigates the main frame and starts a new renderer if no answer comes.
void BrowserHostImpl::ProbeRenderer() {
    if (!m_renderer || !m_renderer->Connected()) return;
    // Probe numbers only increase, and m_probeAnswered keeps the highest answer, so one comparison
    // covers every earlier probe.
    int probe = ++m_probeSent;
    NodePtr p = NewNode(VTYPE_DICTIONARY);
    p->dict()[L"probe"] = IntNode(probe);
    m_renderer->Send(L"probe", p);
    CefRefPtr<BrowserHostImpl> self(this);
    // A weak reference, so a renderer that is replaced or gone meanwhile locks to null and
    // ReplaceHungRenderer returns.
    std::weak_ptr<RendererHost> weak = m_renderer;
    PostUI([self, weak, probe]() { self->ReplaceHungRenderer(weak.lock(), probe); }, kHungRendererMs);
}

void BrowserHostImpl::ReplaceHungRenderer(const std::shared_ptr<RendererHost>& host, int probe) {
    // Returns when the renderer changed, when this probe or a later one was answered, or when the
    // browser is destroyed. With probe 3 sent and an ack of 3 received, 3 >= 3 keeps the renderer.
    if (!host || host != m_renderer || m_probeAnswered >= probe || m_destruction == DESTRUCTION_COMPLETED) return;
    // m_renderer is cleared before Kill, so OnRendererGone for this host finds a different
    // renderer and reports no termination to the request handler.
    m_renderer = nullptr;
    host->Kill();
    m_stringVisitors.clear();  // the hung renderer never answers them
    bool mainLoading = DropRendererState();
    EnsureRenderer();
    // The document committed to the old renderer goes to the new one.
    if (mainLoading && m_mainLoad) {
        if (FrameState* fs = FindFrame(m_mainFrameId)) fs->documentLoading = true;
        // Resends the stored commit with the same commit_id, so the "loaded" answer of the new
        // renderer matches it in OnDocumentDone.
        SendLoad(m_mainLoad, m_mainLoadBody);
    }
    UpdateLoadingState();
}

void BrowserHostImpl::OnRendererGone(RendererHost* host) {
    // Only the current renderer's end counts. A replaced one was already dealt with.
    if (!m_renderer || m_renderer.get() != host) return;
    std::shared_ptr<RendererHost> gone = m_renderer;
    m_renderer = nullptr;
    // After destruction no state is dropped and no handler is told.
    if (m_destruction == DESTRUCTION_COMPLETED) return;
    int status = gone->TerminationStatus();
    m_stringVisitors.clear();  // their documents are gone unserialised
    // Documents the renderer was loading will never finish; sub-frames die with it.
    DropRendererState();
    UpdateLoadingState();
    if (CefRefPtr<CefRequestHandler> h = RequestHandler())
        h->OnRenderProcessTerminated(this, static_cast<cef_termination_status_t>(status));
}

// A page may reach local files only from a local document, as Chromium rules: a web page can neither load
// nor navigate to file: URLs.
bool BrowserHostImpl::MayReach(int64 frame_id, const std::wstring& url) {
    // URLs other than file: are always allowed. A file: URL is allowed only when the frame's
    // current URL is also file:, and an unknown frame refuses.
    if (!IsFileUrl(url)) return true;
    CefRefPtr<CefFrame> frame = GetFrame(frame_id);
    return frame && IsFileUrl(frame->GetURL().ToWString());
}

void BrowserHostImpl::OnRendererMessage(RendererHost* host, const std::wstring& name, const NodePtr& p) {
    // Messages from a replaced renderer, or any arriving after destruction, are dropped here.
    if (!m_renderer || m_renderer.get() != host || m_destruction == DESTRUCTION_COMPLETED) return;
    if (name == L"pm") {
        CefRefPtr<CefProcessMessage> msg = MakeReceivedMessage(StrOf(p, L"name"), p->dict()[L"args"]);
        if (CefRefPtr<CefClient> c = GetClient()) c->OnProcessMessageReceived(this, PID_RENDERER, msg);
    } else if (name == L"probe_ack") {
        // std::max, so an ack arriving after a later one cannot lower the answered number.
        m_probeAnswered = std::max(m_probeAnswered, IntOf(p, L"probe"));
    } else if (name == L"loaded") {
        OnDocumentDone(IdOf(p, L"frame_id"), IntOf(p, L"commit_id"));
    } else if (name == L"title") {
        if (m_view) m_view->OnTitleChange(StrOf(p, L"title"));
        if (CefRefPtr<CefDisplayHandler> h = DisplayHandler()) h->OnTitleChange(this, StrOf(p, L"title"));
    } else if (name == L"favicons") {
        std::vector<CefString> urls;
        auto it = p->dict().find(L"urls");
        if (it != p->dict().end() && it->second->type == VTYPE_LIST)
            for (auto& u : it->second->list())
                if (u->type == VTYPE_STRING) urls.push_back(u->s());
        if (CefRefPtr<CefDisplayHandler> h = DisplayHandler()) h->OnFaviconURLChange(this, urls);
    } else if (name == L"edit") {
        EditInFrame(IdOf(p, L"frame_id"), IntOf(p, L"command"));
    } else if (name == L"frame_string") {
        // An unknown req_id, such as one cleared when the renderer was replaced, is ignored. The
        // entry is erased before Visit, so each visitor is answered once.
        auto it = m_stringVisitors.find(IntOf(p, L"req_id"));
        if (it == m_stringVisitors.end()) return;
        CefRefPtr<CefStringVisitor> visitor = it->second;
        m_stringVisitors.erase(it);
        visitor->Visit(StrOf(p, L"value"));
    } else if (name == L"display_list") {
        if (m_view) m_view->OnDisplayList(p);
    } else if (name == L"key_result") {
        if (m_view) m_view->OnKeyResult(IntOf(p, L"seq"), IntOf(p, L"handled") != 0);
    } else if (name == L"console") {
        if (m_view) m_view->OnConsoleMessage(StrOf(p, L"message"), StrOf(p, L"source"), IntOf(p, L"line"));
        if (CefRefPtr<CefDisplayHandler> h = DisplayHandler())
            h->OnConsoleMessage(this, StrOf(p, L"message"), StrOf(p, L"source"), IntOf(p, L"line"));
    } else if (name == L"fullscreen") {
        if (m_view) m_view->OnFullscreen(IntOf(p, L"on") != 0);
        if (CefRefPtr<CefDisplayHandler> h = DisplayHandler())
            h->OnFullscreenModeChange(this, IntOf(p, L"on") != 0);
    } else if (name == L"navigate") {
        int64 frame_id = IdOf(p, L"frame_id");
        std::unique_ptr<Navigation> nav(new Navigation);
        nav->url = StrOf(p, L"url");
        // A navigation without a transition counts as TT_LINK.
        nav->transition = IntOf(p, L"transition", TT_LINK);
        // The frame must exist and may reach the URL under the file: rule.
        if (FindFrame(frame_id) && MayReach(frame_id, nav->url)) Navigate(frame_id, std::move(nav));
    } else if (name == L"load_string") {
        int64 frame_id = IdOf(p, L"frame_id");
        std::unique_ptr<Navigation> nav(new Navigation);
        nav->url = StrOf(p, L"url");
        nav->isString = true;
        // The renderer's UTF-16 HTML is stored as UTF-8, which is what BodyParts sends.
        nav->html = CefString(StrOf(p, L"html")).ToString();
        if (FindFrame(frame_id)) Navigate(frame_id, std::move(nav));
    } else if (name == L"history") {
        // Only the sign of offset counts: -3 goes back a single entry, and 0 reloads.
        int offset = IntOf(p, L"offset");
        if (offset < 0) GoBack();
        else if (offset > 0) GoForward();
        else Reload();
    } else if (name == L"stop") {
        StopLoad();
    } else if (name == L"subframe") {
        // A new iframe of a committed document: the renderer names its id.
        int64 frame_id = IdOf(p, L"frame_id");
        int64 parent_id = IdOf(p, L"parent_id");
        // The proposed id must carry this browser's id in its high 32 bits, its parent must exist
        // and the id must be new. For browser 5, 0x500000002 >> 32 = 5 passes.
        if ((frame_id >> 32) != m_id || !FindFrame(parent_id) || FindFrame(frame_id)) return;
        {
            std::lock_guard<std::mutex> l(m_lock);
            FrameState& fs = m_frames[frame_id];
            // The frame is registered before the reach check, so that the "load_failed" answer
            // names a frame this browser knows.
            fs.frame = new FrameHostImpl(this, frame_id, parent_id, StrOf(p, L"name"), false);
        }
        if (!MayReach(parent_id, StrOf(p, L"url"))) {
            NodePtr m = NewNode(VTYPE_DICTIONARY);
            m->dict()[L"frame_id"] = Id(frame_id);
            SendToRenderer(L"load_failed", m);  // the frame stays empty
            return;
        }
        std::unique_ptr<Navigation> nav(new Navigation);
        nav->url = StrOf(p, L"url");
        nav->transition = TT_AUTO_SUBFRAME;
        Navigate(frame_id, std::move(nav));
    } else if (name == L"popup") {
        // Answered with req_id whether the popup opened or not, so the renderer's window.open call
        // always completes.
        bool opened = OnPopupRequest(IdOf(p, L"frame_id"), p);
        NodePtr reply = NewNode(VTYPE_DICTIONARY);
        reply->dict()[L"req_id"] = IntNode(IntOf(p, L"req_id"));
        reply->dict()[L"opened"] = IntNode(opened ? 1 : 0);
        if (m_renderer) m_renderer->Send(L"popup_result", reply);
    } else if (name == L"close") {
        // window.close(): only windows that a script opened may close themselves.
        if (m_isPopup) CloseBrowser(false);
    } else if (name == L"request") {
        // XMLHttpRequest: any method, the page's headers and body.
        int req_id = IntOf(p, L"req_id");
        if (!MayReach(IdOf(p, L"frame_id"), StrOf(p, L"url"))) {
            // The refusal carries ERR_ACCESS_DENIED and the same req_id the page waits on.
            m_renderer->Send(L"request_result", FailedAnswer(req_id, ERR_ACCESS_DENIED));
            return;
        }
        CefRefPtr<RequestImpl> req = new RequestImpl;
        req->SetURL(StrOf(p, L"url"));
        std::wstring method = StrOf(p, L"method");
        req->SetMethod(method.empty() ? L"GET" : method);
        req->SetKind(RESOURCE_TYPE_XHR, TT_LINK);
        CefRequest::HeaderMap headers;
        bool hasUa = false, hasAccept = false;
        auto hit = p->dict().find(L"headers");
        if (hit != p->dict().end() && hit->second->type == VTYPE_LIST)
            for (auto& pair : hit->second->list()) {
                if (pair->type != VTYPE_LIST || pair->list().size() != 2 || pair->list()[0]->type != VTYPE_STRING ||
                    pair->list()[1]->type != VTYPE_STRING)
                    continue;
                // Names are lowercased only to detect User-Agent and Accept whatever their case.
                // The original name is what gets sent.
                std::wstring lower = pair->list()[0]->s();
                for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
                hasUa = hasUa || lower == L"user-agent";
                hasAccept = hasAccept || lower == L"accept";
                headers.insert(std::make_pair(CefString(pair->list()[0]->s()), CefString(pair->list()[1]->s())));
            }
        BrowserContext* ctx = Context();
        // Defaults are added only for headers the page did not give.
        if (!hasAccept) headers.insert(std::make_pair(CefString(L"Accept"), CefString(L"*/*")));
        if (!hasUa && ctx) headers.insert(std::make_pair(CefString(L"User-Agent"), CefString(ctx->userAgent)));
        req->SetHeaderMap(headers);
        auto bit = p->dict().find(L"body");
        // An absent or empty body sends no post data.
        if (bit != p->dict().end() && bit->second->type == VTYPE_BINARY && !bit->second->bin().empty()) {
            CefRefPtr<CefPostData> pd = CefPostData::Create();
            CefRefPtr<CefPostDataElement> el = CefPostDataElement::Create();
            el->SetToBytes(bit->second->bin().size(), bit->second->bin().data());
            pd->AddElement(el);
            req->SetPostData(pd);
        }
        // A weak reference, so the answer goes only to the renderer that asked. If that renderer
        // was replaced, the answer is dropped.
        std::weak_ptr<RendererHost> weak = m_renderer;
        auto job = std::make_shared<ResourceJob>(this, GetFrame(IdOf(p, L"frame_id")), req, false,
                                                 [weak, req_id](const ResourceResult& r) {
            NodePtr reply = NewNode(VTYPE_DICTIONARY);
            reply->dict()[L"req_id"] = IntNode(req_id);
            reply->dict()[L"error"] = IntNode(r.error);
            reply->dict()[L"status"] = IntNode(r.status);
            reply->dict()[L"headers"] = StringNode(CefString(r.headers).ToWString());
            NodePtr body = NewNode(VTYPE_BINARY);
            body->bin().assign(r.body.begin(), r.body.end());
            reply->dict()[L"body"] = body;
            if (auto host = weak.lock()) SendAnswer(host, L"request_result", req_id, reply);
        });
        job->Start();
    } else if (name == L"fetch") {
        int req_id = IntOf(p, L"req_id");
        int64 frame_id = IdOf(p, L"frame_id");
        if (!MayReach(frame_id, StrOf(p, L"url"))) {
            m_renderer->Send(L"fetch_result", FailedAnswer(req_id, ERR_ACCESS_DENIED));
            return;
        }
        CefRefPtr<CefFrame> frame = GetFrame(frame_id);
        CefRefPtr<RequestImpl> req = new RequestImpl;
        req->SetURL(StrOf(p, L"url"));
        // The renderer's integer is cast directly to the resource type, and SUB_RESOURCE is used
        // when none is given.
        req->SetKind(static_cast<cef_resource_type_t>(IntOf(p, L"type", RESOURCE_TYPE_SUB_RESOURCE)), TT_LINK);
        CefRequest::HeaderMap headers;
        BrowserContext* ctx = Context();
        // Unlike "request", a fetch takes no headers from the page: only a fixed Accept and the
        // context's user agent.
        headers.insert(std::make_pair(CefString(L"Accept"), CefString(L"*/*")));
        if (ctx) headers.insert(std::make_pair(CefString(L"User-Agent"), CefString(ctx->userAgent)));
        req->SetHeaderMap(headers);
        std::weak_ptr<RendererHost> weak = m_renderer;
        auto job = std::make_shared<ResourceJob>(this, frame, req, false, [weak, req_id](const ResourceResult& r) {
            NodePtr reply = NewNode(VTYPE_DICTIONARY);
            reply->dict()[L"req_id"] = IntNode(req_id);
            reply->dict()[L"error"] = IntNode(r.error);
            reply->dict()[L"status"] = IntNode(r.status);
            reply->dict()[L"url"] = StringNode(r.finalUrl);
            reply->dict()[L"mime"] = StringNode(r.mimeType);
            reply->dict()[L"charset"] = StringNode(r.charset);
            NodePtr body = NewNode(VTYPE_BINARY);
            body->bin().assign(r.body.begin(), r.body.end());
            reply->dict()[L"body"] = body;
            if (auto host = weak.lock()) SendAnswer(host, L"fetch_result", req_id, reply);
        });
        job->Start();
    }
}

// ---- navigation ----

void BrowserHostImpl::LoadURLInFrame(int64 frame_id, const std::wstring& url, int transition,
                                     CefRefPtr<CefRequest> request) {
    CefRefPtr<BrowserHostImpl> self(this);
    // Every navigation starts on the UI thread, where FrameState is changed.
    PostUI([self, frame_id, url, transition, request]() {
        std::unique_ptr<Navigation> nav(new Navigation);
        nav->url = url;
        nav->transition = transition;
        nav->request = request;
        self->Navigate(frame_id, std::move(nav));
    });
}

void BrowserHostImpl::LoadStringInFrame(int64 frame_id, const std::wstring& html, const std::wstring& url) {
    CefRefPtr<BrowserHostImpl> self(this);
    PostUI([self, frame_id, html, url]() {
        std::unique_ptr<Navigation> nav(new Navigation);
        nav->url = url;
        nav->transition = TT_EXPLICIT;
        nav->isString = true;
        nav->html = CefString(html).ToString();
        self->Navigate(frame_id, std::move(nav));
    });
}

void BrowserHostImpl::ExecuteJavaScriptInFrame(int64 frame_id, const std::wstring& code, const std::wstring& url,
                                               int line) {
    CefRefPtr<BrowserHostImpl> self(this);
    PostUI([self, frame_id, code, url, line]() {
        // The frame may be gone by the time the task runs, and then nothing is sent.
        if (self->m_destruction == DESTRUCTION_COMPLETED || !self->FindFrame(frame_id)) return;
        NodePtr p = NewNode(VTYPE_DICTIONARY);
        p->dict()[L"frame_id"] = Id(frame_id);
        p->dict()[L"code"] = StringNode(code);
        p->dict()[L"url"] = StringNode(url);
        p->dict()[L"line"] = IntNode(line);
        self->SendToRenderer(L"execute", p);
    });
}

void BrowserHostImpl::VisitFrameString(int64 frame_id, bool text, CefRefPtr<CefStringVisitor> visitor) {
    CefRefPtr<BrowserHostImpl> self(this);
    PostUI([self, frame_id, text, visitor]() {
        if (self->m_destruction == DESTRUCTION_COMPLETED || !self->FindFrame(frame_id)) return;
        // The renderer serialises the document as it is now; its answer reaches the visitor here.
        int id = self->m_nextStringRequest++;
        self->m_stringVisitors[id] = visitor;
        NodePtr p = NewNode(VTYPE_DICTIONARY);
        p->dict()[L"frame_id"] = Id(frame_id);
        p->dict()[L"text"] = IntNode(text ? 1 : 0);
        p->dict()[L"req_id"] = IntNode(id);
        self->SendToRenderer(L"frame_string", p);
    });
}

void BrowserHostImpl::AbortPending(FrameState& fs, bool report) {
    // A frame without a pending navigation reports nothing.
    if (!fs.pending) return;
    // The navigation is moved out before Cancel and the handler call, so that the handler already
    // sees the frame as having no pending navigation.
    std::unique_ptr<Navigation> old = std::move(fs.pending);
    if (old->job) old->job->Cancel();
    if (report) {
        if (CefRefPtr<CefLoadHandler> h = LoadHandler())
            h->OnLoadError(this, fs.frame.get(), ERR_ABORTED, ErrorCodeName(ERR_ABORTED), old->url);
    }
}

void BrowserHostImpl::Navigate(int64 frame_id, std::unique_ptr<Navigation> nav) {
    if (m_destruction == DESTRUCTION_COMPLETED) return;
    FrameState* fs = FindFrame(frame_id);
    if (!fs) return;
    CefRefPtr<FrameHostImpl> frame = fs->frame;
    // A new navigation supersedes the frame's provisional one.
    AbortPending(*fs, true);
    // OnLoadError may navigate, close or destroy from inside the handler, so the frame is looked
    // up again.
    fs = FindFrame(frame_id);
    if (!fs || m_destruction == DESTRUCTION_COMPLETED) return;
    // Navigation ids are unique across all frames, which lets a late result recognise its own
    // navigation.
    nav->id = m_nextNavId++;
    uint64 nav_id = nav->id;
    Navigation* n = nav.get();
    fs->pending = std::move(nav);
    // Only navigations of the main frame probe the renderer.
    if (frame->IsMain()) ProbeRenderer();
    EnsureRenderer();
    UpdateLoadingState();
    fs = FindFrame(frame_id);
    // EnsureRenderer and UpdateLoadingState may run handlers that supersede this navigation, so it
    // is checked again.
    if (!fs || !fs->pending || fs->pending->id != nav_id) return;

    if (n->isString) {
        // Shown without the network: no OnBeforeBrowse and no resource callbacks.
        std::unique_ptr<Navigation> done = std::move(fs->pending);
        // A string document commits at once with status 200, typed as UTF-8 HTML, since BodyParts
        // gets the UTF-8 text.
        Commit(*fs, *done, 200, BodyParts(done->html), L"text/html; charset=utf-8");
        return;
    }

    CefRefPtr<RequestImpl> req = new RequestImpl;
    req->SetURL(n->url);
    CefRequest::HeaderMap headers;
    // Method, post data and headers come only from a caller's request. Otherwise RequestImpl keeps
    // its own method.
    if (n->request) {
        req->SetMethod(n->request->GetMethod());
        req->SetPostData(n->request->GetPostData());
        n->request->GetHeaderMap(headers);
    }
    bool hasUa = false, hasAccept = false;
    for (auto& kv : headers) {
        // Header names are compared exactly here, so "user-agent" in lower case would not stop a
        // second User-Agent being added.
        hasUa = hasUa || kv.first == CefString(L"User-Agent");
        hasAccept = hasAccept || kv.first == CefString(L"Accept");
    }
    BrowserContext* ctx = Context();
    if (!hasAccept)
        headers.insert(std::make_pair(CefString(L"Accept"),
                                      CefString(L"text/html,application/xhtml+xml,application/xml;q=0.9,"
                                                L"image/webp,image/apng,*/*;q=0.8")));
    if (!hasUa && ctx) headers.insert(std::make_pair(CefString(L"User-Agent"), CefString(ctx->userAgent)));
    // skipCache adds both a no-cache header and the skip-cache flag.
    if (n->skipCache) headers.insert(std::make_pair(CefString(L"Cache-Control"), CefString(L"no-cache")));
    req->SetHeaderMap(headers);
    if (n->skipCache) req->SetFlags(UR_FLAG_SKIP_CACHE);
    req->SetKind(frame->IsMain() ? RESOURCE_TYPE_MAIN_FRAME : RESOURCE_TYPE_SUB_FRAME,
                 static_cast<cef_transition_type_t>(n->transition));

    bool cancel = false;
    // The handler returns true to cancel. The false passed in is the redirect argument.
    if (CefRefPtr<CefRequestHandler> h = RequestHandler()) cancel = h->OnBeforeBrowse(this, frame.get(), req.get(), false);
    fs = FindFrame(frame_id);
    // The handler may navigate again, which supersedes this navigation.
    if (!fs || !fs->pending || fs->pending->id != nav_id) return;  // superseded from inside the callback
    if (cancel) {
        AbortPending(*fs, true);
        UpdateLoadingState();
        return;
    }
    CefRefPtr<BrowserHostImpl> self(this);
    // Runs where the job finishes. It copies the response fields and splits the body there, then
    // posts the frame id and navigation id to the UI thread.
    auto done = [self, frame_id, nav_id](const ResourceResult& r) {
        // The body goes to the renderer as the channel's binary values, made here rather than on the UI thread.
        auto head = std::make_shared<ResourceResult>();
        head->error = r.error;
        head->status = r.status;
        head->finalUrl = r.finalUrl;
        head->mimeType = r.mimeType;
        head->charset = r.charset;
        head->headers = r.headers;
        auto body = std::make_shared<std::vector<NodePtr>>(BodyParts(r.body));
        PostUI([self, frame_id, nav_id, head, body]() { self->OnNavigationResult(frame_id, nav_id, *head, *body); });
    };
    auto job = std::make_shared<ResourceJob>(this, frame.get(), req, true, done);
    // The job is kept in the pending navigation so that AbortPending, Commit and DestroyBrowser
    // can cancel it.
    fs->pending->job = job;
    job->Start();
}

void BrowserHostImpl::OnNavigationResult(int64 frame_id, uint64 nav_id, const ResourceResult& r,
                                         const std::vector<NodePtr>& body) {
    FrameState* fs = FindFrame(frame_id);
    // A superseded, aborted or late result finds a different id, or no pending navigation, and is
    // dropped.
    if (!fs || !fs->pending || fs->pending->id != nav_id || m_destruction == DESTRUCTION_COMPLETED) return;
    std::unique_ptr<Navigation> nav = std::move(fs->pending);
    if (r.error != ERR_NONE) {
        CefRefPtr<FrameHostImpl> frame = fs->frame;
        if (CefRefPtr<CefLoadHandler> h = LoadHandler())
            h->OnLoadError(this, frame.get(), static_cast<cef_errorcode_t>(r.error), ErrorCodeName(r.error), nav->url);
        if (!frame->IsMain()) {
            // The renderer waits for its iframe; tell it the frame will get no document from here.
            NodePtr p = NewNode(VTYPE_DICTIONARY);
            p->dict()[L"frame_id"] = Id(frame_id);
            SendToRenderer(L"load_failed", p);
        }
        UpdateLoadingState();
        return;
    }
    // Together these two branches set TT_SERVER_REDIRECT_FLAG whenever the final URL differs from
    // the requested one, for sub-frames as well.
    if (r.finalUrl != nav->url && (nav->transition & TT_SOURCE_MASK) != TT_AUTO_SUBFRAME)
        nav->transition |= TT_SERVER_REDIRECT_FLAG;
    else if (r.finalUrl != nav->url)
        nav->transition |= TT_SERVER_REDIRECT_FLAG;
    nav->url = r.finalUrl;
    // The content type joins the MIME type and charset, so "text/html" with "utf-8" becomes
    // "text/html; charset=utf-8". Without a charset the MIME type goes alone.
    Commit(*fs, *nav, r.status, body, r.charset.empty() ? r.mimeType : r.mimeType + L"; charset=" + r.charset);
}

void BrowserHostImpl::Commit(FrameState& fs, Navigation& nav, int status, const std::vector<NodePtr>& body,
                             const std::wstring& mime) {
    CefRefPtr<FrameHostImpl> frame = fs.frame;
    int64 frame_id = frame->GetIdentifier();
    bool main = frame->IsMain();
    {
        std::lock_guard<std::mutex> l(m_lock);
        fs.documentLoading = true;
        // Commit ids only increase. The renderer's "loaded" answer must echo the current one for
        // the load to end.
        fs.commitId = m_nextCommitId++;
        fs.status = status;
        frame->SetURL(nav.url);
        if (main) {
            m_hasDocument = true;
            // Sub-frames belong to the document that goes away.
            for (auto it = m_frames.begin(); it != m_frames.end();) {
                if (it->first != m_mainFrameId) {
                    if (it->second.pending && it->second.pending->job) it->second.pending->job->Cancel();
                    it->second.frame->Detach();
                    it = m_frames.erase(it);
                } else {
                    ++it;
                }
            }
            // A history navigation moves the index, and a reload keeps it. Anything else drops the
            // entries ahead and appends: with 4 entries at index 1, resize leaves 2 and the push
            // makes 3 entries at index 2. At index -1 the resize empties the history.
            if (nav.historyIndex >= 0 && nav.historyIndex < static_cast<int>(m_history.size())) {
                m_historyIndex = nav.historyIndex;
            } else if ((nav.transition & TT_SOURCE_MASK) == TT_RELOAD && m_historyIndex >= 0) {
                // a reload keeps its entry
            } else {
                m_history.resize(m_historyIndex + 1);
                HistoryEntry e;
                e.url = nav.url;
                e.isString = nav.isString;
                e.html = nav.isString ? nav.html : std::string();
                m_history.push_back(e);
                m_historyIndex = static_cast<int>(m_history.size()) - 1;
            }
        }
    }
    // Handlers run outside the lock, so they may call back into the browser.
    if (CefRefPtr<CefLoadHandler> h = LoadHandler())
        h->OnLoadStart(this, frame.get(), static_cast<cef_transition_type_t>(nav.transition));
    if (main) {
        if (CefRefPtr<CefDisplayHandler> h = DisplayHandler()) h->OnAddressChange(this, frame.get(), nav.url);
    }
    // A handler may have destroyed the browser, or navigated and replaced this document.
    if (m_destruction == DESTRUCTION_COMPLETED) return;
    FrameState* now = FindFrame(frame_id);
    // The document is also gone if the renderer was replaced meanwhile and the frame dropped.
    if (!now || !now->documentLoading) return;
    NodePtr p = NewNode(VTYPE_DICTIONARY);
    p->dict()[L"frame_id"] = Id(frame_id);
    p->dict()[L"parent_id"] = Id(frame->ParentId());
    p->dict()[L"name"] = StringNode(frame->GetName().ToWString());
    p->dict()[L"url"] = StringNode(nav.url);
    p->dict()[L"content_type"] = StringNode(mime);
    p->dict()[L"commit_id"] = IntNode(now->commitId);
    p->dict()[L"status"] = IntNode(status);
    {
        std::lock_guard<std::mutex> l(m_lock);
        p->dict()[L"history_length"] = IntNode(static_cast<int>(m_history.size()));
    }
    if (main) {
        // The main frame's commit is kept until its load ends, so that ReplaceHungRenderer can
        // send it to a new renderer.
        m_mainLoad = p;
        m_mainLoadBody = body;
    }
    SendLoad(p, body);
}

std::vector<NodePtr> BrowserHostImpl::BodyParts(const std::string& body) {
    // A large body goes ahead in parts, so that no message grows with the page.
    const size_t kPart = 4u << 20;
    std::vector<NodePtr> parts;
    for (size_t at = 0; at < body.size(); at += kPart) {
        NodePtr data = NewNode(VTYPE_BINARY);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(body.data());
        data->bin().assign(bytes + at, bytes + std::min(body.size(), at + kPart));
        parts.push_back(data);
    }
    return parts;
}

void BrowserHostImpl::SendLoad(const NodePtr& load, const std::vector<NodePtr>& body) {
    // Sent payloads are not touched again (the channel encodes them later): each send has its own.
    NodePtr p = NewNode(VTYPE_DICTIONARY);
    // A fresh dictionary, so adding the body never changes the stored m_mainLoad, which may be
    // sent again.
    p->dict() = load->dict();
    // With 0 or 1 parts the body goes inline in "load". With more, each part goes as "load_data"
    // first, then "load" carries the count in body_parts.
    if (body.size() <= 1) {
        p->dict()[L"body"] = body.empty() ? NewNode(VTYPE_BINARY) : body[0];
        SendToRenderer(L"load", p);
        return;
    }
    for (const NodePtr& part : body) {
        NodePtr d = NewNode(VTYPE_DICTIONARY);
        d->dict()[L"frame_id"] = load->dict()[L"frame_id"];
        d->dict()[L"commit_id"] = load->dict()[L"commit_id"];
        d->dict()[L"data"] = part;
        SendToRenderer(L"load_data", d);
    }
    p->dict()[L"body_parts"] = IntNode(static_cast<int>(body.size()));
    SendToRenderer(L"load", p);
}

void BrowserHostImpl::OnDocumentDone(int64 frame_id, int commit_id) {
    FrameState* fs = FindFrame(frame_id);
    // A document that another one replaced meanwhile does not end the new one's load.
    if (!fs || !fs->documentLoading || fs->commitId != commit_id) return;
    fs->documentLoading = false;
    CefRefPtr<FrameHostImpl> frame = fs->frame;
    if (frame->IsMain()) {
        // Once the main document is loaded, the stored commit and its body are released.
        m_mainLoad = nullptr;
        m_mainLoadBody.clear();
    }
    int status = fs->status;
    if (CefRefPtr<CefLoadHandler> h = LoadHandler()) h->OnLoadEnd(this, frame.get(), status);
    UpdateLoadingState();
}

void BrowserHostImpl::UpdateLoadingState() {
    bool loading = false;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // The browser is loading while any frame has a pending navigation or a document loading.
        for (auto& kv : m_frames) loading = loading || kv.second.pending || kv.second.documentLoading;
        if (m_destruction == DESTRUCTION_COMPLETED) loading = false;
        // Only changes are reported after the first report.
        if (loading == m_isLoading && m_loadingReported) return;
        m_isLoading = loading;
    }
    // No report is made until a load first starts, so a browser that never loads reports nothing.
    if (!loading && !m_loadingReported) return;  // nothing has started yet
    m_loadingReported = true;
    if (m_destruction == DESTRUCTION_COMPLETED) return;
    // CanGoBack and CanGoForward take m_lock, so they are called only after the lock above is
    // released.
    if (CefRefPtr<CefLoadHandler> h = LoadHandler()) h->OnLoadingStateChange(this, loading, CanGoBack(), CanGoForward());
}

void BrowserHostImpl::GoToHistory(int index, int transition, bool skip_cache) {
    HistoryEntry e;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // An index out of range is ignored, such as Reload with an empty history at index -1.
        if (index < 0 || index >= static_cast<int>(m_history.size())) return;
        e = m_history[index];
    }
    std::unique_ptr<Navigation> nav(new Navigation);
    nav->url = e.url;
    nav->transition = transition;
    nav->historyIndex = index;
    nav->isString = e.isString;
    nav->html = e.html;
    nav->skipCache = skip_cache;
    Navigate(m_mainFrameId, std::move(nav));
}

void BrowserHostImpl::GoBack() {
    CefRefPtr<BrowserHostImpl> self(this);
    PostUI([self]() {
        int idx;
        {
            std::lock_guard<std::mutex> l(self->m_lock);
            idx = self->m_historyIndex - 1;
        }
        // Back and forward both use TT_EXPLICIT | TT_FORWARD_BACK_FLAG, and the history index
        // makes Commit move rather than append.
        if (idx >= 0) self->GoToHistory(idx, TT_EXPLICIT | TT_FORWARD_BACK_FLAG, false);
    });
}

void BrowserHostImpl::GoForward() {
    CefRefPtr<BrowserHostImpl> self(this);
    PostUI([self]() {
        int idx;
        {
            std::lock_guard<std::mutex> l(self->m_lock);
            idx = self->m_historyIndex + 1;
            // Beyond the last entry the index becomes -1 and nothing happens.
            if (idx >= static_cast<int>(self->m_history.size())) idx = -1;
        }
        if (idx >= 0) self->GoToHistory(idx, TT_EXPLICIT | TT_FORWARD_BACK_FLAG, false);
    });
}

void BrowserHostImpl::Reload() {
    CefRefPtr<BrowserHostImpl> self(this);
    PostUI([self]() {
        int idx;
        {
            std::lock_guard<std::mutex> l(self->m_lock);
            idx = self->m_historyIndex;
        }
        // TT_RELOAD with the current index, so Commit keeps the entry. An index of -1 is refused
        // in GoToHistory.
        self->GoToHistory(idx, TT_RELOAD, false);
    });
}

void BrowserHostImpl::ReloadIgnoreCache() {
    CefRefPtr<BrowserHostImpl> self(this);
    PostUI([self]() {
        int idx;
        {
            std::lock_guard<std::mutex> l(self->m_lock);
            idx = self->m_historyIndex;
        }
        self->GoToHistory(idx, TT_RELOAD, true);
    });
}

void BrowserHostImpl::StopLoad() {
    CefRefPtr<BrowserHostImpl> self(this);
    PostUI([self]() {
        std::vector<int64> ids;
        {
            std::lock_guard<std::mutex> l(self->m_lock);
            for (auto& kv : self->m_frames) ids.push_back(kv.first);
        }
        // The ids are collected first because each AbortPending runs a handler that may change
        // m_frames.
        for (int64 id : ids) {
            FrameState* fs = self->FindFrame(id);
            if (fs) self->AbortPending(*fs, true);
        }
        // The renderer is told to stop what it is loading as well.
        self->SendToRenderer(L"stop", NewNode(VTYPE_DICTIONARY));
        self->UpdateLoadingState();
    });
}

// ---- popups ----

bool BrowserHostImpl::OnPopupRequest(int64 frame_id, const NodePtr& p) {
    CefRefPtr<CefFrame> frame = GetFrame(frame_id);
    if (!frame) return false;
    std::wstring url = StrOf(p, L"url");
    if (!MayReach(frame_id, url)) return false;
    // Each popup is a renderer process: a page opening them in a loop gets null past the limit. The popups
    // of each opener count apart, so that one page's popups never keep another page (itself maybe a popup)
    // from opening its own; and all pages together, popups of popups among them, stop at the renderers'
    // limit.
    BrowserContext* ctx = Context();
    if (!ctx) return false;
    const HWND opener = GetWindowHandle();
    size_t popups = 0, browsers = 0;
    {
        std::lock_guard<std::mutex> l(ctx->lock);
        // Counts open popups whose opener is this window, and all browsers. Both limits are then
        // checked outside the lock.
        for (auto& kv : ctx->browsers) popups += kv.second->m_isPopup && kv.second->m_opener == opener ? 1 : 0;
        browsers = ctx->browsers.size();
    }
    // With a popupLimit of 3 and 3 popups of this page open, the fourth is refused.
    if (popups >= ctx->popupLimit) {
        fprintf(stderr, "Popup refused, this page has %u popup windows open (the limit): %ls\n",
                static_cast<unsigned>(popups), url.c_str());
        return false;
    }
    if (browsers >= ctx->rendererLimit) {
        fprintf(stderr, "Popup refused, %u browsers with their renderer processes are open (the limit): %ls\n",
                static_cast<unsigned>(browsers), url.c_str());
        return false;
    }
    std::wstring name = StrOf(p, L"name");
    CefPopupFeatures features;
    auto fit = p->dict().find(L"features");
    bool hasFeatures = false;
    if (fit != p->dict().end() && fit->second->type == VTYPE_DICTIONARY) {
        NodePtr f = fit->second;
        hasFeatures = IntOf(f, L"any") != 0;
        // Only integer values count. Each sets its *Set flag, so the handler can tell a given 0
        // from no value.
        struct {
            const wchar_t* key;
            int* value;
            int* set;
        } table[] = {{L"left", &features.x, &features.xSet},
                     {L"top", &features.y, &features.ySet},
                     {L"width", &features.width, &features.widthSet},
                     {L"height", &features.height, &features.heightSet}};
        for (auto& t : table) {
            auto it = f->dict().find(t.key);
            if (it != f->dict().end() && it->second->type == VTYPE_INT) {
                *t.value = it->second->i;
                *t.set = 1;
            }
        }
        // A missing or non-integer bar value stays 1, visible.
        features.menuBarVisible = IntOf(f, L"menubar", 1);
        features.statusBarVisible = IntOf(f, L"status", 1);
        features.toolBarVisible = IntOf(f, L"toolbar", 1);
        features.scrollbarsVisible = IntOf(f, L"scrollbars", 1);
    }
    CefWindowInfo wi;
    wi.SetAsPopup(nullptr, CefString());
    if (features.xSet) wi.x = features.x;
    if (features.ySet) wi.y = features.y;
    if (features.widthSet) wi.width = features.width;
    if (features.heightSet) wi.height = features.height;
    CefRefPtr<CefClient> client = GetClient();
    // Copies, because OnBeforePopup may change the window info, client and settings for the new
    // popup only.
    CefBrowserSettings settings = m_settings;
    bool noJs = false;
    bool cancel = false;
    if (CefRefPtr<CefLifeSpanHandler> h = LifeSpan())
        cancel = h->OnBeforePopup(this, frame, url, name, hasFeatures ? WOD_NEW_POPUP : WOD_NEW_FOREGROUND_TAB,
                                  IntOf(p, L"user_gesture") != 0, features, wi, client, settings, &noJs);
    if (cancel || m_destruction == DESTRUCTION_COMPLETED) return false;
    // The popup's opener is this browser's window, which is what the popup count above matches.
    return Create(wi, client, url, settings, m_requestContext, true, GetWindowHandle()) != nullptr;
}

// ---- developer tools (the window is the view's) ----

void BrowserHostImpl::ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const CefBrowserSettings&, const CefPoint&) {
    CefRefPtr<BrowserHostImpl> self(this);
    // windowInfo and client are captured by copy, so the caller's objects may go before the task
    // runs.
    PostUI([self, windowInfo, client]() {
        if (!self->m_view || self->m_destruction == DESTRUCTION_COMPLETED) return;
        self->m_view->ShowDevTools(windowInfo, client);
        // Cached for HasDevTools calls from other threads.
        self->m_hasDevTools = self->m_view->HasDevTools();
    });
}

void BrowserHostImpl::CloseDevTools() {
    CefRefPtr<BrowserHostImpl> self(this);
    PostUI([self]() {
        if (self->m_view) self->m_view->CloseDevTools();
        self->m_hasDevTools = false;
    });
}

bool BrowserHostImpl::HasDevTools() {
    // On the UI thread the view is asked. Elsewhere the value cached by the UI-thread tasks is
    // returned.
    if (OnUIThread()) return m_view && m_view->HasDevTools();
    return m_hasDevTools;
}

// ---- closing ----

void BrowserHostImpl::CloseBrowser(bool force_close) {
    // Every close runs on the UI thread, where m_destruction changes.
    if (!OnUIThread()) {
        CefRefPtr<BrowserHostImpl> self(this);
        PostUI([self, force_close]() { self->CloseBrowser(force_close); });
        return;
    }
    // A close already waiting for its window is not asked again.
    if (m_destruction == DESTRUCTION_PENDING && !m_windowDestroyed) return;
    // The state is never lowered here: a forced close moves to ACCEPTED and any other to PENDING.
    if (m_destruction < DESTRUCTION_ACCEPTED)
        m_destruction = force_close ? DESTRUCTION_ACCEPTED : DESTRUCTION_PENDING;
    CloseContents();
}

bool BrowserHostImpl::TryCloseBrowser() {
    if (!OnUIThread()) return false;
    if (m_destruction == DESTRUCTION_COMPLETED) return true;
    CloseBrowser(false);
    // True only when the browser was destroyed synchronously, that is, when no window was left.
    // When WM_CLOSE is posted, it returns false for now.
    return m_destruction == DESTRUCTION_COMPLETED;
}

void BrowserHostImpl::CloseContents() {
    if (m_destruction == DESTRUCTION_COMPLETED) return;
    bool close = true;
    if (!m_windowDestroyed) {
        // DoClose returning true means the host closes the window itself, so nothing is done here.
        if (CefRefPtr<CefLifeSpanHandler> h = LifeSpan()) close = !h->DoClose(this);
    }
    if (m_destruction == DESTRUCTION_COMPLETED) return;  // the host destroyed the window meanwhile
    if (close) {
        m_destruction = DESTRUCTION_ACCEPTED;
        HWND hwnd = GetWindowHandle();
        if (!m_windowDestroyed && hwnd) {
            // CEF's default: ask the top-level window to close; destroying it destroys this window.
            HWND root = GetAncestor(hwnd, GA_ROOT);
            // The top-level window is the one closed. This window's WndProc lets its own WM_CLOSE
            // through once the state is ACCEPTED.
            PostMessageW(root ? root : hwnd, WM_CLOSE, 0, 0);
        } else {
            DestroyBrowser();
        }
    } else if (m_destruction != DESTRUCTION_NONE) {
        // When the handler declines, the state goes back to NONE so that a later close asks again.
        // This applies even to one that started forced.
        m_destruction = DESTRUCTION_NONE;
    }
}

void BrowserHostImpl::WindowDestroyed() {
    // Set before CloseBrowser(true), so that CloseContents skips DoClose and goes to
    // DestroyBrowser.
    m_windowDestroyed = true;
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_hwnd = nullptr;
    }
    CloseBrowser(true);
}

void BrowserHostImpl::ForceClose() {
    if (m_destruction == DESTRUCTION_COMPLETED) return;
    HWND hwnd = GetWindowHandle();
    m_destruction = DESTRUCTION_ACCEPTED;
    // DestroyWindow leads to WM_DESTROY, then WindowDestroyed, then CloseBrowser, and the browser
    // is destroyed through that path.
    if (hwnd && !m_windowDestroyed) DestroyWindow(hwnd);  // WM_DESTROY finishes the browser
    else DestroyBrowser();
}

void BrowserHostImpl::DestroyBrowser() {
    if (m_destruction == DESTRUCTION_COMPLETED) return;
    // Set first, so that handlers and calls made during destruction see COMPLETED and return.
    m_destruction = DESTRUCTION_COMPLETED;
    // Removing the browser from ctx->browsers may drop the last other reference while this method
    // is still running.
    CefRefPtr<BrowserHostImpl> keep(this);
    {
        std::lock_guard<std::mutex> l(m_lock);
        for (auto& kv : m_frames)
            if (kv.second.pending && kv.second.pending->job) kv.second.pending->job->Cancel();
        m_isLoading = false;
    }
    if (m_renderer) {
        m_renderer->Send(L"destroy", NewNode(VTYPE_DICTIONARY));
        m_renderer->Stop(false);
        m_renderer = nullptr;
    }
    if (CefRefPtr<CefLifeSpanHandler> h = LifeSpan()) h->OnBeforeClose(this);
    BrowserContext* ctx = Context();
    if (ctx) {
        std::lock_guard<std::mutex> l(ctx->lock);
        ctx->browsers.erase(m_id);
    }
    // The frames are taken out under the lock and detached after it is released.
    std::map<int64, FrameState> frames;
    CefRefPtr<CefClient> client;
    {
        std::lock_guard<std::mutex> l(m_lock);
        frames.swap(m_frames);
        client.swap(m_client);  // breaks the client <-> browser cycle
    }
    for (auto& kv : frames) kv.second.frame->Detach();
}

LRESULT CALLBACK BrowserHostImpl::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    BrowserHostImpl* b = reinterpret_cast<BrowserHostImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_CLOSE:
            // This relies on the order NONE < PENDING < ACCEPTED < COMPLETED. NONE starts the
            // close protocol and PENDING swallows the message; ACCEPTED or later falls through and
            // the window is destroyed.
            if (b && b->m_destruction <= DESTRUCTION_PENDING) {
                if (b->m_destruction == DESTRUCTION_NONE) b->CloseBrowser(false);
                return 0;  // the close goes through the protocol
            }
            break;  // accepted: the window is destroyed
        case WM_DESTROY:
            if (b) {
                if (b->m_view) b->m_view->Detach();
                // Cleared so that messages after WM_DESTROY no longer reach the browser.
                SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
                // Keeps the browser alive through WindowDestroyed, which may erase the context's
                // reference.
                CefRefPtr<BrowserHostImpl> keep(b);
                b->WindowDestroyed();
            }
            return 0;
        default:
            break;
    }
    LRESULT result = 0;
    // Every other message goes first to the view, which may handle it and give the result.
    if (b && b->m_view && b->m_view->HandleMessage(msg, wp, lp, &result)) return result;
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace cef_engine

using namespace cef_engine;

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings& settings,
                                   CefRefPtr<CefRequestContext> request_context) {
    if (!Context()) return false;
    // The result says only whether the task was posted, not whether the browser was created.
    return PostUI([windowInfo, client, url, settings, request_context]() {
        BrowserHostImpl::Create(windowInfo, client, url, settings, request_context, false, nullptr);
    });
}

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo& windowInfo,
                                                        CefRefPtr<CefClient> client, const CefString& url,
                                                        const CefBrowserSettings& settings,
                                                        CefRefPtr<CefRequestContext> request_context) {
    // Works only on the UI thread. The raw pointer stays valid because ctx->browsers holds a
    // reference.
    if (!OnUIThread()) return nullptr;
    return BrowserHostImpl::Create(windowInfo, client, url, settings, request_context, false, nullptr).get();
}

namespace cef_engine {

void BrowserHostImpl::SetZoomLevel(double zoomLevel) {
    CefRefPtr<BrowserHostImpl> self(this);
    // Applied at once on the UI thread, otherwise posted there.
    auto apply = [self, zoomLevel]() {
        if (self->m_view && self->m_destruction != DESTRUCTION_COMPLETED) self->m_view->SetZoomLevel(zoomLevel);
    };
    if (OnUIThread())
        apply();
    else
        PostUI(apply);
}

void BrowserHostImpl::EditInFrame(int64 frame_id, int command) {
    CefRefPtr<BrowserHostImpl> self(this);
    PostUI([self, frame_id, command]() {
        // Only the main frame's document is painted, so only it has a selection to act on.
        if (self->m_view && self->m_destruction != DESTRUCTION_COMPLETED && frame_id == self->m_mainFrameId)
            self->m_view->Edit(command);
    });
}

void BrowserHostImpl::ViewSourceOfFrame(int64 frame_id) {
    CefRefPtr<BrowserHostImpl> self(this);
    PostUI([self, frame_id]() {
        FrameState* fs = self->FindFrame(frame_id);
        if (self->m_view && self->m_destruction != DESTRUCTION_COMPLETED && fs)
            self->m_view->ViewSource(fs->frame->GetURL().ToWString());
    });
}

void BrowserHostImpl::StartDownload(const CefString& url) {
    CefRefPtr<BrowserHostImpl> self(this);
    std::wstring address = url.ToWString();
    PostUI([self, address]() {
        // An empty address starts nothing.
        if (self->m_destruction == DESTRUCTION_COMPLETED || address.empty()) return;
        CefRefPtr<RequestImpl> req = new RequestImpl;
        req->SetURL(address);
        req->SetKind(RESOURCE_TYPE_SUB_RESOURCE, TT_EXPLICIT);
        CefRequest::HeaderMap headers;
        if (BrowserContext* ctx = Context())
            headers.insert(std::make_pair(CefString(L"User-Agent"), CefString(ctx->userAgent)));
        req->SetHeaderMap(headers);
        auto job = std::make_shared<ResourceJob>(self, self->GetMainFrame(), req, false,
                                                 [self, address](const ResourceResult& r) {
            // Whatever its type, the response goes to the download handler; a failed request starts none.
            if (r.error != 0 || (r.status != 0 && (r.status < 200 || r.status >= 300))) return;
            CefResponse::HeaderMap map;
            size_t pos = 0;
            // Splits the raw headers on CRLF. A line without a colon, such as the status line, is
            // skipped. "Content-Type:  text/plain" becomes key "Content-Type" with value
            // "text/plain", the leading spaces dropped.
            while (pos < r.headers.size()) {
                size_t end = r.headers.find("\r\n", pos);
                if (end == std::string::npos) end = r.headers.size();
                std::string line = r.headers.substr(pos, end - pos);
                pos = end + 2;
                size_t colon = line.find(':');
                if (colon == std::string::npos) continue;
                size_t v = line.find_first_not_of(' ', colon + 1);
                map.insert(std::make_pair(CefString(line.substr(0, colon)),
                                          CefString(v == std::string::npos ? std::string() : line.substr(v))));
            }
            // The download gets the URL after redirects when there is one, and the requested
            // address as well.
            cef_engine::StartDownload(self.get(), r.finalUrl.empty() ? address : r.finalUrl, address, map,
                                      r.mimeType, r.body);
        });
        job->Start();
    });
}

}  // namespace cef_engine
