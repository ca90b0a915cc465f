/*
 * Provides the renderer-side browser and frame objects. Most actions (navigation, history,
 * editing, loading strings, stop) become named dictionaries sent through SendToBrowser rather than
 * work done here. RendererBrowser keeps its frames in a map by id under m_lock, and RendererFrame
 * guards its browser link and URL with its own lock. Script work is posted to or checked against
 * the renderer loop, and Detach cuts a removed frame off from its browser.
 */
#include "renderer/renderer_browser.h"

#include "common/channel.h"
#include "common/engine_globals.h"
#include "renderer/frame_document.h"

namespace cef_engine {

// m_browser and m_browserRef start out as the same browser. The reference keeps the browser alive
// until Detach clears both.
RendererFrame::RendererFrame(RendererBrowser* browser, int64 id, int64 parent_id, const CefString& name,
                             bool is_main)
    : m_browser(browser), m_browserRef(browser), m_id(id), m_parentId(parent_id), m_name(name), m_isMain(is_main) {}

bool RendererFrame::IsValid() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_browser != nullptr;
}
void RendererFrame::Detach() {
    CefRefPtr<CefBrowser> drop;
    // drop is declared before the guard, so the browser reference it takes over is released after
    // the lock is freed.
    std::lock_guard<std::mutex> l(m_lock);
    m_browser = nullptr;
    drop.swap(m_browserRef);
}
void RendererFrame::SetURL(const std::wstring& url) {
    std::lock_guard<std::mutex> l(m_lock);
    m_url = url;
}
CefString RendererFrame::GetURL() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_url;
}
CefRefPtr<CefBrowser> RendererFrame::GetBrowser() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_browserRef;
}
CefRefPtr<CefFrame> RendererFrame::GetParent() {
    CefRefPtr<CefBrowser> b = GetBrowser();
    // The main frame has no parent. Otherwise the parent is looked up by id and is null once that
    // frame has been removed.
    return b && !m_isMain ? b->GetFrame(m_parentId) : nullptr;
}

void RendererFrame::Edit(int command) {
    NodePtr p = NewNode(VTYPE_DICTIONARY);
    p->dict()[L"frame_id"] = StringNode(std::to_wstring(m_id));
    p->dict()[L"command"] = IntNode(command);
    SendToBrowser(L"edit", p);
}

void RendererFrame::GetSource(CefRefPtr<CefStringVisitor> visitor) {
    RendererProcess* r = Renderer();
    // Off the loop's thread the visitor is never called. Without a document it receives an empty
    // string.
    if (!visitor || !r || !r->loop.IsCurrent()) return;
    visitor->Visit(document ? document->Source() : std::wstring());
}

void RendererFrame::GetText(CefRefPtr<CefStringVisitor> visitor) {
    RendererProcess* r = Renderer();
    if (!visitor || !r || !r->loop.IsCurrent()) return;
    visitor->Visit(document ? document->Text() : std::wstring());
}

void RendererFrame::LoadRequest(CefRefPtr<CefRequest> request) {
    // Only the request's URL is used; its method, headers and body are not sent.
    if (request) LoadURL(request->GetURL());
}
void RendererFrame::LoadURL(const CefString& url) {
    NodePtr p = NewNode(VTYPE_DICTIONARY);
    p->dict()[L"frame_id"] = StringNode(std::to_wstring(m_id));
    p->dict()[L"url"] = StringNode(url.ToWString());
    p->dict()[L"transition"] = IntNode(TT_EXPLICIT);
    SendToBrowser(L"navigate", p);
}
void RendererFrame::LoadString(const CefString& string_val, const CefString& url) {
    NodePtr p = NewNode(VTYPE_DICTIONARY);
    p->dict()[L"frame_id"] = StringNode(std::to_wstring(m_id));
    p->dict()[L"html"] = StringNode(string_val.ToWString());
    p->dict()[L"url"] = StringNode(url.ToWString());
    SendToBrowser(L"load_string", p);
}
void RendererFrame::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) {
    RendererProcess* r = Renderer();
    if (!r) return;
    // The reference keeps the frame alive until the posted task runs. The document is checked at
    // that time, not now.
    CefRefPtr<RendererFrame> self(this);
    std::wstring c = code.ToWString(), u = script_url.ToWString();
    r->loop.Post([self, c, u, start_line]() {
        if (self->document) self->document->Execute(c, u, start_line);
    });
}

RendererBrowser::RendererBrowser(int id, bool is_popup, int64 main_frame_id)
    : m_id(id), m_isPopup(is_popup), m_mainFrameId(main_frame_id) {
    // The main frame has parent id 0 and an empty name, and it is the only frame marked as main.
    m_frames[main_frame_id] = new RendererFrame(this, main_frame_id, 0, CefString(), true);
}

void RendererBrowser::GoBack() {
    NodePtr p = NewNode(VTYPE_DICTIONARY);
    p->dict()[L"offset"] = IntNode(-1);
    SendToBrowser(L"history", p);
}
void RendererBrowser::GoForward() {
    NodePtr p = NewNode(VTYPE_DICTIONARY);
    p->dict()[L"offset"] = IntNode(1);
    SendToBrowser(L"history", p);
}
void RendererBrowser::Reload() {
    NodePtr p = NewNode(VTYPE_DICTIONARY);
    p->dict()[L"offset"] = IntNode(0);
    SendToBrowser(L"history", p);
}
void RendererBrowser::StopLoad() { SendToBrowser(L"stop", NewNode(VTYPE_DICTIONARY)); }
bool RendererBrowser::IsLoading() {
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_frames.find(m_mainFrameId);
    return it != m_frames.end() && it->second->loading;
}
bool RendererBrowser::HasDocument() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_hasDocument;
}
CefRefPtr<CefFrame> RendererBrowser::GetMainFrame() { return FrameById(m_mainFrameId).get(); }
CefRefPtr<CefFrame> RendererBrowser::GetFrame(int64 identifier) { return FrameById(identifier).get(); }
// An empty name finds the main frame. Otherwise the first frame in map order with that name is
// returned.
CefRefPtr<CefFrame> RendererBrowser::GetFrame(const CefString& name) {
    std::lock_guard<std::mutex> l(m_lock);
    for (auto& kv : m_frames)
        if ((name.empty() && kv.second->IsMain()) || (!name.empty() && kv.second->GetName() == name))
            return kv.second.get();
    return nullptr;
}
size_t RendererBrowser::GetFrameCount() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_frames.size();
}
// Appends to ids without clearing it first.
void RendererBrowser::GetFrameIdentifiers(std::vector<int64>& ids) {
    std::lock_guard<std::mutex> l(m_lock);
    for (auto& kv : m_frames) ids.push_back(kv.first);
}
void RendererBrowser::GetFrameNames(std::vector<CefString>& names) {
    std::lock_guard<std::mutex> l(m_lock);
    for (auto& kv : m_frames) names.push_back(kv.second->GetName());
}
CefRefPtr<RendererFrame> RendererBrowser::FrameById(int64 id) {
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_frames.find(id);
    return it == m_frames.end() ? nullptr : it->second;
}
CefRefPtr<RendererFrame> RendererBrowser::AddFrame(int64 id, int64 parent_id, const CefString& name) {
    // The frame is created outside the lock. A frame already under the same id is replaced but not
    // detached.
    CefRefPtr<RendererFrame> f = new RendererFrame(this, id, parent_id, name, false);
    std::lock_guard<std::mutex> l(m_lock);
    m_frames[id] = f;
    return f;
}
void RendererBrowser::RemoveFrame(int64 id) {
    CefRefPtr<RendererFrame> f;
    {
        std::lock_guard<std::mutex> l(m_lock);
        auto it = m_frames.find(id);
        if (it == m_frames.end()) return;
        f = it->second;
        m_frames.erase(it);
    }
    // The frame is detached after the lock is released, using the reference held in f.
    f->Detach();
}
std::vector<CefRefPtr<RendererFrame>> RendererBrowser::Frames() {
    std::vector<CefRefPtr<RendererFrame>> out;
    std::lock_guard<std::mutex> l(m_lock);
    for (auto& kv : m_frames) out.push_back(kv.second);
    return out;
}

// Sending needs no main thread: the channel writes from the caller's thread.
bool RendererBrowser::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) {
    if (target_process != PID_BROWSER || !message) return false;
    NodePtr p = NewNode(VTYPE_DICTIONARY);
    p->dict()[L"name"] = StringNode(message->GetName().ToWString());
    p->dict()[L"args"] = NodeOf(message->GetArgumentList());
    // An oversized message returns false before the deep copy of its arguments is made.
    if (!Channel::Fits(L"pm", p)) return false;
    p->dict()[L"args"] = DeepCopy(p->dict()[L"args"]);
    return SendToBrowser(L"pm", p);
}

}  // namespace cef_engine
