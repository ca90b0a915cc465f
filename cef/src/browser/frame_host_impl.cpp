/*
 * Implements a browser-process frame that holds its browser by a raw pointer and a counted
 * reference until Detach clears both under the frame's own lock. Each loading or content method
 * first takes that reference through GetBrowser and quietly does nothing once the frame is
 * detached. Otherwise it passes the frame id to the BrowserHostImpl, which does the actual work.
 * The editing commands are empty in the header, and GetV8Context always returns null.
 */
#include "browser/frame_host_impl.h"

#include "browser/browser_host_impl.h"
#include "browser/context.h"
#include "include/cef_v8.h"

namespace cef_engine {

FrameHostImpl::FrameHostImpl(BrowserHostImpl* browser, int64 id, int64 parent_id, const CefString& name,
                             bool is_main)
    : m_browser(browser), m_browserRef(browser), m_id(id), m_parentId(parent_id), m_name(name), m_isMain(is_main) {}

bool FrameHostImpl::IsValid() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_browser != nullptr;
}

CefRefPtr<CefV8Context> FrameHostImpl::GetV8Context() { return nullptr; }

// drop is declared before the lock_guard, so it is destroyed after the unlock; the browser's last
// release, which may destroy it, therefore never runs while m_lock is held.
void FrameHostImpl::Detach() {
    CefRefPtr<CefBrowser> drop;
    std::lock_guard<std::mutex> l(m_lock);
    m_browser = nullptr;
    drop.swap(m_browserRef);
}

void FrameHostImpl::SetURL(const std::wstring& url) {
    std::lock_guard<std::mutex> l(m_lock);
    m_url = url;
}

CefString FrameHostImpl::GetURL() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_url;
}

// Returns a copy taken under the lock, so the caller keeps the browser alive even if Detach runs
// on another thread straight after.
CefRefPtr<CefBrowser> FrameHostImpl::GetBrowser() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_browserRef;
}

CefRefPtr<CefFrame> FrameHostImpl::GetParent() {
    CefRefPtr<CefBrowser> b = GetBrowser();
    // The main frame has no parent, and a detached frame cannot look one up; any other frame asks
    // the browser for the frame with m_parentId.
    if (!b || m_isMain) return nullptr;
    return b->GetFrame(m_parentId);
}

void FrameHostImpl::GetSource(CefRefPtr<CefStringVisitor> visitor) {
    CefRefPtr<CefBrowser> b = GetBrowser();
    // The cast holds because m_browserRef is only ever set from the BrowserHostImpl pointer given
    // to the constructor; false asks for the source and true for the text.
    if (b && visitor) static_cast<BrowserHostImpl*>(b.get())->VisitFrameString(m_id, false, visitor);
}

void FrameHostImpl::GetText(CefRefPtr<CefStringVisitor> visitor) {
    CefRefPtr<CefBrowser> b = GetBrowser();
    if (b && visitor) static_cast<BrowserHostImpl*>(b.get())->VisitFrameString(m_id, true, visitor);
}

void FrameHostImpl::LoadRequest(CefRefPtr<CefRequest> request) {
    CefRefPtr<CefBrowser> b = GetBrowser();
    if (!b || !request) return;
    // The URL is passed separately from the request, so the browser side does not need to read it
    // from the request again.
    static_cast<BrowserHostImpl*>(b.get())->LoadURLInFrame(m_id, request->GetURL().ToWString(), TT_EXPLICIT,
                                                            request);
}

void FrameHostImpl::LoadURL(const CefString& url) {
    CefRefPtr<CefBrowser> b = GetBrowser();
    if (b) static_cast<BrowserHostImpl*>(b.get())->LoadURLInFrame(m_id, url.ToWString(), TT_EXPLICIT, nullptr);
}

void FrameHostImpl::LoadString(const CefString& string_val, const CefString& url) {
    CefRefPtr<CefBrowser> b = GetBrowser();
    if (b) static_cast<BrowserHostImpl*>(b.get())->LoadStringInFrame(m_id, string_val.ToWString(), url.ToWString());
}

void FrameHostImpl::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) {
    CefRefPtr<CefBrowser> b = GetBrowser();
    if (b)
        static_cast<BrowserHostImpl*>(b.get())->ExecuteJavaScriptInFrame(m_id, code.ToWString(),
                                                                         script_url.ToWString(), start_line);
}

}  // namespace cef_engine
