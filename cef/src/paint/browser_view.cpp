/*
 * Connects a browser's window to its page view. It forwards window messages, routes keys through
 * the client's keyboard handler and the renderer, and handles display lists, zoom, links, images,
 * context menus, copying, view-source and the devtools window. m_alive is a shared token that
 * Detach resets; callbacks that may outlive the view hold a weak copy of it and do nothing once it
 * has expired. Keys that wait for the renderer's answer are kept in m_pendingKeys by sequence
 * number until OnKeyResult, and zoom levels are kept per host in one process-wide map.
 */
#include "paint/browser_view.h"

#include "browser/browser_host_impl.h"
#include "browser/context.h"
#include "browser/net_io.h"
#include "browser/renderer_host.h"
#include "paint/display_list.h"
#include "paint/drop_target.h"
#include "paint/key_event.h"

#include <cmath>
#include <mutex>

namespace cef_engine {

namespace {


// Puts text on the clipboard as CF_UNICODETEXT, including its terminating null. On success the
// clipboard owns the memory, and otherwise it is freed here. EmptyClipboard runs first, so the old
// contents are gone even when allocation then fails.
bool PutOnClipboard(HWND owner, const std::wstring& text) {
    if (!OpenClipboard(owner)) return false;
    EmptyClipboard();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    bool ok = false;
    if (h) {
        memcpy(GlobalLock(h), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        GlobalUnlock(h);
        ok = SetClipboardData(CF_UNICODETEXT, h) != nullptr;
        if (!ok) GlobalFree(h);
    }
    CloseClipboard();
    return ok;
}

// Escapes the four characters that would otherwise read as markup, so page source shows as it is
// inside the <pre> that ViewSource builds.
std::wstring EscapeHtml(const std::wstring& s) {
    std::wstring out;
    for (wchar_t c : s) {
        switch (c) {
            case L'&':
                out += L"&amp;";
                break;
            case L'<':
                out += L"&lt;";
                break;
            case L'>':
                out += L"&gt;";
                break;
            case L'"':
                out += L"&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A custom menu's answer: the chosen command (-1 for none) runs once on the UI thread, and a callback
// released unanswered cancels, as CEF's does.
class RunMenuCallback : public CefRunContextMenuCallback {
public:
    typedef std::function<void(int)> Fn;
    explicit RunMenuCallback(Fn fn) : m_fn(std::move(fn)) {}
    ~RunMenuCallback() override { Run(-1); }
    void Continue(int command_id, cef_event_flags_t) override { Run(command_id); }
    void Cancel() override { Run(-1); }
    // The default menu shows instead: the callback is no longer answered.
    void Disconnect() {
        std::lock_guard<std::mutex> l(m_lock);
        m_fn = nullptr;
    }

private:
    // Swapping m_fn out under the lock makes the first of Continue, Cancel and the destructor the
    // only one that runs fn. Later calls, and any call after Disconnect, find it empty.
    void Run(int command_id) {
        Fn fn;
        {
            std::lock_guard<std::mutex> l(m_lock);
            fn.swap(m_fn);
        }
        // fn runs later on the UI thread, outside the lock, whatever thread answered.
        if (fn) PostUI([fn, command_id]() { fn(command_id); });
    }
    std::mutex m_lock;
    Fn m_fn;
    IMPLEMENT_REFCOUNTING(RunMenuCallback);
};

// Ctrl+A and Ctrl+C as the editing commands they stand for, 0 for other keys.
int EditingKey(const CefKeyEvent& e) {
    // Only a raw key-down with Control held and with neither Alt nor Shift counts, so Ctrl+Shift+C
    // is not copy.
    if (e.type != KEYEVENT_RAWKEYDOWN || !(e.modifiers & EVENTFLAG_CONTROL_DOWN) ||
        (e.modifiers & (EVENTFLAG_ALT_DOWN | EVENTFLAG_SHIFT_DOWN)))
        return 0;
    return e.windows_key_code == 'A' ? MENU_ID_SELECT_ALL : e.windows_key_code == 'C' ? MENU_ID_COPY : 0;
}

// The part of a URL that zoom levels are kept by: its host (empty for file: and the like).
std::wstring ZoomKey(const std::wstring& url) {
    size_t start = url.find(L"://");
    if (start == std::wstring::npos) return std::wstring();
    start += 3;
    size_t end = url.find_first_of(L"/?#", start);
    std::wstring host = url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    size_t at = host.rfind(L'@');
    if (at != std::wstring::npos) host = host.substr(at + 1);
    for (wchar_t& c : host) c = (wchar_t)towlower(c);
    return host;
}

// Zoom levels by host, shared by the browsers of the process as the global request context shares them.
// UI thread only.
std::map<std::wstring, double>& ZoomLevels() {
    // Created on first use and never deleted, so no static destructor ever runs for it.
    static std::map<std::wstring, double>* levels = new std::map<std::wstring, double>;
    return *levels;
}

}  // namespace

// m_alive is the token that the weak pointers held by this view's callbacks watch.
BrowserView::BrowserView(BrowserHostImpl* browser)
    : m_browser(browser), m_view(this), m_alive(std::make_shared<int>(0)) {}

BrowserView::~BrowserView() { Detach(); }

void BrowserView::Attach(HWND hwnd) {
    m_hwnd = hwnd;
    m_view.Attach(hwnd);
    BrowserView* self = this;
    // The drop callback may fire after Detach. Once the token has expired it returns true without
    // touching self.
    std::weak_ptr<int> alive = m_alive;
    m_drop = DropTarget::Register(
        hwnd,
        [self, alive](CefRefPtr<CefDragData> data, cef_drag_operations_mask_t mask) {
            if (alive.expired()) return true;
            CefRefPtr<CefClient> client = self->m_browser->GetClient();
            CefRefPtr<CefDragHandler> h = client ? client->GetDragHandler() : nullptr;
            return h ? h->OnDragEnter(self->m_browser, data, mask) : false;
        },
        nullptr);
}

// Revokes the drop target, closes any devtools browser and expires m_alive, so pending callbacks
// become no-ops; a second call finds nothing left to do. m_devtools is swapped out before
// CloseBrowser, so if the close callback runs during that call, while m_alive is still set, it
// finds the field already null.
void BrowserView::Detach() {
    if (m_drop) {
        m_drop->Revoke();
        m_drop = nullptr;
    }
    if (m_devtools) {
        CefRefPtr<DevToolsBrowser> tools;
        tools.swap(m_devtools);
        tools->CloseBrowser(true);
    }
    m_alive.reset();
    m_hwnd = nullptr;
}

bool BrowserView::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
    if (!m_hwnd) return false;
    // Key messages are handled here and never reach the view.
    if (IsKeyMessage(msg)) {
        OnKey(msg, wp, lp);
        *result = 0;
        // System keys keep their default handling (Alt+F4 and the window menu).
        return msg != WM_SYSKEYDOWN && msg != WM_SYSKEYUP && msg != WM_SYSCHAR;
    }
    return m_view.HandleMessage(msg, wp, lp, result);
}

// A display list may arrive in parts. Part 0, or a missing part, replaces the shown list and
// starts its serial, and parts 1, 2 and so on of that serial must follow in order. With serial 7
// shown, a part 2 that comes before part 1 is dropped, and so is any part of serial 6.
void BrowserView::OnDisplayList(const NodePtr& payload) {
    if (!payload || payload->type != VTYPE_DICTIONARY) return;
    // A missing or non-integer field reads as 0.
    auto number = [&](const wchar_t* key) {
        auto it = payload->dict().find(key);
        return it == payload->dict().end() || it->second->type != VTYPE_INT ? 0 : it->second->i;
    };
    auto it = payload->dict().find(L"list");
    if (it == payload->dict().end() || it->second->type != VTYPE_LIST) return;
    DisplayList list;
    if (!DisplayList::FromNode(it->second, &list)) return;
    int serial = number(L"serial"), part = number(L"part");
    if (part > 0) {
        // The rest of the list being shown; parts of a list that a newer one replaced are dropped.
        if (serial != m_listSerial || part != m_nextPart) return;
        ++m_nextPart;
        m_view.AppendItems(std::move(list.items));
        return;
    }
    m_listSerial = serial;
    m_nextPart = 1;
    // Only a full new list updates the devtools address and applies the host's zoom.
    if (m_devtools && !m_devtools->IsClosed() && m_devtools->Address() != list.url)
        m_devtools->SetAddress(list.url);
    ApplyZoomOfHost(list.url);
    m_view.SetDisplayList(std::move(list));
}

// Each zoom level step scales by 1.2, so level 1 is 120%, level -1 about 83%, and a host with no
// stored level 100%.
void BrowserView::ApplyZoomOfHost(const std::wstring& url) {
    auto it = ZoomLevels().find(ZoomKey(url));
    double level = it == ZoomLevels().end() ? 0.0 : it->second;
    m_browser->m_zoomLevel = level;
    m_view.SetZoom(std::pow(1.2, level));
}

// Non-finite levels are ignored. The level is stored for the host of the main frame's URL, so
// other browsers on that host apply it when their next full display list arrives.
void BrowserView::SetZoomLevel(double level) {
    if (!std::isfinite(level)) return;
    CefRefPtr<CefFrame> main = m_browser->GetMainFrame();
    std::wstring url = main ? main->GetURL().ToWString() : std::wstring();
    ZoomLevels()[ZoomKey(url)] = level;
    ApplyZoomOfHost(url);
}

void BrowserView::Edit(int command) {
    switch (command) {
        case MENU_ID_SELECT_ALL:
            m_view.SelectAll();
            break;
        case MENU_ID_COPY: {
            // Nothing selected leaves the clipboard as it was.
            std::wstring text = m_view.SelectedText();
            if (!text.empty()) PutOnClipboard(m_hwnd, text);
            break;
        }
        default:
            // Cut, Paste, Delete, Undo and Redo change only editable content, and a page here has none: as
            // in a browser on such a page, they change nothing.
            break;
    }
}

void BrowserView::OnTitleChange(const std::wstring& title) {
    m_title = title;
    if (m_devtools && !m_devtools->IsClosed()) m_devtools->SetTitle(title);
}

void BrowserView::OnConsoleMessage(const std::wstring& message, const std::wstring& source, int line) {
    if (!m_devtools || m_devtools->IsClosed()) return;
    // Messages starting with "Uncaught " are shown as errors, and all others as logs.
    bool error = message.compare(0, 9, L"Uncaught ") == 0;
    m_devtools->AddConsoleMessage(error ? L"error" : L"log", message, source, line);
}

// A second call only focuses the existing window. The new devtools browser takes its id from the
// context's shared counter, or 0 without a context, and its close callback clears m_devtools and
// the browser's flag unless the view is already gone.
void BrowserView::ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client) {
    if (HasDevTools()) {
        m_devtools->SetFocus(true);
        return;
    }
    int id = 0;
    if (BrowserContext* ctx = Context()) {
        std::lock_guard<std::mutex> l(ctx->lock);
        id = ctx->nextBrowserId++;
    }
    CefRefPtr<CefFrame> main = m_browser->GetMainFrame();
    std::wstring address = main ? main->GetURL().ToWString() : std::wstring();
    std::weak_ptr<int> alive = m_alive;
    BrowserView* self = this;
    m_devtools = DevToolsBrowser::Create(id, windowInfo, client, address, m_title, [self, alive]() {
        if (alive.expired()) return;
        self->m_devtools = nullptr;
        self->m_browser->m_hasDevTools = false;
    });
}

// The local reference keeps the devtools browser alive through CloseBrowser, even if the close
// callback clears m_devtools in the meantime.
void BrowserView::CloseDevTools() {
    if (!m_devtools) return;
    CefRefPtr<DevToolsBrowser> tools = m_devtools;
    tools->CloseBrowser(true);
    m_devtools = nullptr;
}

// The renderer receives the clicked node's id as {"node": id}.
void BrowserView::OnNodeClicked(int node) {
    NodePtr p = NewNode(VTYPE_DICTIONARY);
    p->dict()[L"node"] = IntNode(node);
    m_browser->SendToRenderer(L"click", p);
}

// target is compared case-insensitively. Empty, _self, _top and _parent all load in the main
// frame.
void BrowserView::OnLinkClicked(const std::wstring& href, const std::wstring& target) {
    std::wstring t;
    for (wchar_t c : target) t += (wchar_t)towlower(c);
    if (t.empty() || t == L"_self" || t == L"_top" || t == L"_parent") {
        if (href.compare(0, 11, L"javascript:") == 0) {
            // Runs in the page, as a click on it would.
            m_browser->ExecuteJavaScriptInFrame(m_browser->m_mainFrameId, href.substr(11), href, 1);
            return;
        }
        m_browser->LoadURLInFrame(m_browser->m_mainFrameId, href, TT_LINK, nullptr);
        return;
    }
    // Another target: a new window through OnBeforePopup, by a user's click.
    NodePtr p = NewNode(VTYPE_DICTIONARY);
    p->dict()[L"url"] = StringNode(href);
    // _blank opens an unnamed window, and any other target keeps its original spelling as the
    // window name.
    p->dict()[L"name"] = StringNode(t == L"_blank" ? std::wstring() : target);
    p->dict()[L"user_gesture"] = IntNode(1);
    m_browser->OnPopupRequest(m_browser->m_mainFrameId, p);
}

// Each source is requested separately as an image. Only http, https and file sources are fetched;
// every other source is marked failed at once.
void BrowserView::OnImagesWanted(const std::vector<std::wstring>& sources) {
    CefRefPtr<CefFrame> frame = m_browser->GetMainFrame();
    for (const std::wstring& src : sources) {
        std::wstring scheme = src.substr(0, src.find(L':'));
        for (wchar_t& c : scheme) c = (wchar_t)towlower(c);
        if (scheme != L"http" && scheme != L"https" && scheme != L"file") {
            m_view.SetImageFailed(src);  // data: and the like are not read
            continue;
        }
        CefRefPtr<RequestImpl> req = new RequestImpl;
        req->SetURL(src);
        req->SetKind(RESOURCE_TYPE_IMAGE, TT_LINK);
        CefRequest::HeaderMap headers;
        headers.insert(std::make_pair(CefString(L"Accept"), CefString(L"image/*,*/*;q=0.8")));
        if (BrowserContext* ctx = Context())
            headers.insert(std::make_pair(CefString(L"User-Agent"), CefString(ctx->userAgent)));
        req->SetHeaderMap(headers);
        std::weak_ptr<int> alive = m_alive;
        BrowserView* self = this;
        auto job = std::make_shared<ResourceJob>(
            m_browser, frame, req, false, [self, alive, src](const ResourceResult& r) {
                // A status of 0 counts as success, like any 2xx status, and any error or other
                // status marks the image failed.
                bool ok = r.error == 0 && (r.status == 0 || (r.status >= 200 && r.status < 300));
                std::string body = ok ? r.body : std::string();
                // The result is posted to the UI thread and dropped if the view is gone by then.
                PostUI([self, alive, src, body, ok]() {
                    if (alive.expired()) return;
                    if (ok)
                        self->m_view.SetImage(src, body);
                    else
                        self->m_view.SetImageFailed(src);
                });
            });
        job->Start();
    }
}

bool BrowserView::CursorChangeAllowed() { return !m_browser->IsMouseCursorChangeDisabled(); }

// Builds an MSG for the current message so that handlers see its time and cursor position. The
// (short) casts keep negative coordinates, as on monitors left of or above the primary one.
void BrowserView::OnKey(UINT msg, WPARAM wp, LPARAM lp) {
    MSG m = {};
    m.hwnd = m_hwnd;
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    m.time = GetMessageTime();
    DWORD pos = GetMessagePos();
    m.pt.x = (short)LOWORD(pos);
    m.pt.y = (short)HIWORD(pos);
    CefKeyEvent e;
    if (!KeyEventFromMessage(m, &e)) return;
    CefRefPtr<CefClient> client = m_browser->GetClient();
    CefRefPtr<CefKeyboardHandler> handler = client ? client->GetKeyboardHandler() : nullptr;
    CefRefPtr<BrowserHostImpl> browser(m_browser);
    std::weak_ptr<int> alive = m_alive;
    // As RouteKeyMessage orders it, with the page's answer coming later from the renderer.
    MSG native = m;
    bool shortcut = false;
    // A handler call may close the browser, hence the alive checks after each one. The local
    // browser reference keeps m_browser valid meanwhile.
    if (handler && handler->OnPreKeyEvent(browser.get(), e, &native, &shortcut)) return;
    if (alive.expired()) return;
    // A key that the pre-handler marked as a shortcut goes to OnKeyEvent at once and is never sent
    // to the page.
    if (shortcut && handler && handler->OnKeyEvent(browser.get(), e, &native)) return;
    if (alive.expired()) return;
    // Esc leaves the page's full screen.
    if (m_fullscreen && e.type == KEYEVENT_RAWKEYDOWN && e.windows_key_code == VK_ESCAPE) {
        m_fullscreen = false;
        if (CefRefPtr<CefDisplayHandler> d = client ? client->GetDisplayHandler() : nullptr)
            d->OnFullscreenModeChange(browser.get(), false);
    }
    // after means OnKeyEvent is still due if the page declines the key; editing means the key may
    // still end as select-all or copy.
    bool after = !shortcut && handler;
    bool editing = !shortcut && EditingKey(e) != 0;
    if (!browser->m_renderer) {
        // No page to ask: it did not handle the key.
        if (after && handler->OnKeyEvent(browser.get(), e, &native)) return;
        if (editing && !alive.expired()) Edit(EditingKey(e));
        return;
    }
    // Keys with nothing left to do are sent without an entry in m_pendingKeys, so OnKeyResult
    // ignores their answers.
    int seq = m_nextKeySeq++;
    if (after || editing) {
        // A renderer that never answers must not make this grow without end.
        if (m_pendingKeys.size() >= 64) m_pendingKeys.erase(m_pendingKeys.begin());
        m_pendingKeys[seq] = PendingKey{e, m};
    }
    NodePtr p = NewNode(VTYPE_DICTIONARY);
    p->dict()[L"type"] = StringNode(e.type == KEYEVENT_KEYUP  ? L"keyup"
                           : e.type == KEYEVENT_CHAR ? L"keypress"
                                                     : L"keydown");
    p->dict()[L"key_code"] = IntNode(e.windows_key_code);
    p->dict()[L"char_code"] = IntNode(e.type == KEYEVENT_CHAR ? e.character : 0);
    p->dict()[L"modifiers"] = IntNode((int)e.modifiers);
    p->dict()[L"seq"] = IntNode(seq);
    browser->SendToRenderer(L"key", p);
}

// Answers for unknown or already dropped sequence numbers are ignored. A key the page handled ends
// here; otherwise the client's OnKeyEvent gets it and then the editing keys do, as for keys with
// no renderer.
void BrowserView::OnKeyResult(int seq, bool handled) {
    auto it = m_pendingKeys.find(seq);
    if (it == m_pendingKeys.end()) return;
    PendingKey key = it->second;
    m_pendingKeys.erase(it);
    if (handled) return;
    CefRefPtr<CefClient> client = m_browser->GetClient();
    CefRefPtr<CefKeyboardHandler> handler = client ? client->GetKeyboardHandler() : nullptr;
    std::weak_ptr<int> alive = m_alive;
    if (handler && handler->OnKeyEvent(m_browser, key.event, &key.msg)) return;
    // Keys neither the page nor the client took: the browser's own editing keys.
    if (!alive.expired() && EditingKey(key.event)) Edit(EditingKey(key.event));
}

// Builds the default menu for the clicked spot, lets the client change it, then shows it through
// the client's RunContextMenu or else as a native menu. Either way, the chosen command goes first
// to OnContextMenuCommand, then, if unhandled, to RunMenuCommand, and OnContextMenuDismissed
// follows.
void BrowserView::OnContextMenu(POINT pt, const PagePainter::Hit& hit) {
    CefRefPtr<CefFrame> frame = m_browser->GetMainFrame();
    ContextMenuSpot spot;
    spot.x = pt.x;
    spot.y = pt.y;
    spot.pageUrl = frame ? frame->GetURL().ToWString() : std::wstring();
    spot.frameCharset = L"utf-8";
    spot.selectionText = m_view.SelectedText();
    if (hit.IsLink() && hit.href.compare(0, 11, L"javascript:") != 0)
        spot.linkUrl = spot.unfilteredLinkUrl = hit.href;
    if (hit.kind == DisplayItem::kImage) {
        spot.sourceUrl = hit.src;
        spot.hasImageContents = m_view.Painter().HasImage(hit.src);
    }
    CefRefPtr<MenuModelImpl> model = new MenuModelImpl;
    BuildDefaultContextMenu(spot, m_browser->CanGoBack(), m_browser->CanGoForward(), model);
    CefRefPtr<CefClient> client = m_browser->GetClient();
    CefRefPtr<CefContextMenuHandler> handler = client ? client->GetContextMenuHandler() : nullptr;
    CefRefPtr<ContextMenuParamsImpl> params = new ContextMenuParamsImpl(spot);
    CefRefPtr<BrowserHostImpl> browser(m_browser);
    if (handler) handler->OnBeforeContextMenu(browser.get(), frame, params.get(), model.get());
    if (model->VisibleCount() == 0) return;  // an empty model shows nothing
    std::weak_ptr<int> alive = m_alive;
    BrowserView* self = this;
    // Command ids of 0 or below, including -1 for a cancelled menu, run nothing.
    auto choose = [self, alive, browser, frame, params, handler, spot](int command_id) {
        if (alive.expired() || command_id <= 0) return;
        bool handled = handler && handler->OnContextMenuCommand(browser.get(), frame, params.get(),
                                                                command_id, EVENTFLAG_NONE);
        if (!handled) self->RunMenuCommand(command_id, spot);
    };
    if (handler) {
        // A menu the client shows itself ends with its answer: the command, then the dismissal.
        CefRefPtr<RunMenuCallback> callback = new RunMenuCallback([choose, alive, handler, browser, frame](int id) {
            choose(id);
            if (!alive.expired()) handler->OnContextMenuDismissed(browser.get(), frame);
        });
        // When the client shows the menu itself, nothing more happens here. Otherwise Disconnect
        // keeps the callback's release from reporting a cancel and a dismissal, and the native
        // menu shows instead.
        if (handler->RunContextMenu(browser.get(), frame, params.get(), model.get(), callback.get())) return;
        callback->Disconnect();
    }
    POINT screen = pt;
    ClientToScreen(m_hwnd, &screen);
    // alive is checked again after the native menu returns, because the view may be gone by then.
    int command_id = RunNativeContextMenu(m_hwnd, screen, model);
    if (alive.expired()) return;
    choose(command_id);
    if (handler) handler->OnContextMenuDismissed(browser.get(), frame);
}

// Works on the spot captured when the menu opened, so copy uses the selection of that moment
// rather than the current one.
void BrowserView::RunMenuCommand(int command_id, const ContextMenuSpot& spot) {
    switch (command_id) {
        case MENU_ID_BACK:
            m_browser->GoBack();
            break;
        case MENU_ID_FORWARD:
            m_browser->GoForward();
            break;
        case MENU_ID_RELOAD:
            m_browser->Reload();
            break;
        case MENU_ID_RELOAD_NOCACHE:
            m_browser->ReloadIgnoreCache();
            break;
        case MENU_ID_STOPLOAD:
            m_browser->StopLoad();
            break;
        case MENU_ID_VIEW_SOURCE:
            ViewSource(spot.pageUrl);
            break;
        case MENU_ID_COPY:
            if (!spot.selectionText.empty()) PutOnClipboard(m_hwnd, spot.selectionText);
            break;
        case MENU_ID_UNDO:
        case MENU_ID_REDO:
        case MENU_ID_CUT:
        case MENU_ID_PASTE:
        case MENU_ID_DELETE:
        case MENU_ID_SELECT_ALL:
            Edit(command_id);
            break;
        case MENU_ID_COPY_LINK_ADDRESS:
            PutOnClipboard(m_hwnd, spot.linkUrl);
            break;
        case MENU_ID_OPEN_LINK_NEW_WINDOW:
            OnLinkClicked(spot.linkUrl, L"_blank");
            break;
        default:
            break;
    }
}

// Fetches url again as a main-frame request, then on the UI thread opens a popup titled
// "view-source:" plus the URL, showing the escaped body inside <pre>. The popup opens whatever the
// request's status or error.
void BrowserView::ViewSource(const std::wstring& url) {
    if (url.empty()) return;
    // The source in a window of its own, fetched again as a browser does, shown as text.
    CefRefPtr<RequestImpl> req = new RequestImpl;
    req->SetURL(url);
    req->SetKind(RESOURCE_TYPE_MAIN_FRAME, TT_LINK);
    CefRequest::HeaderMap headers;
    if (BrowserContext* ctx = Context())
        headers.insert(std::make_pair(CefString(L"User-Agent"), CefString(ctx->userAgent)));
    req->SetHeaderMap(headers);
    CefRefPtr<BrowserHostImpl> browser(m_browser);
    auto job = std::make_shared<ResourceJob>(
        m_browser, m_browser->GetMainFrame(), req, false, [browser, url](const ResourceResult& r) {
            std::wstring text = CefString(r.body).ToWString();
            PostUI([browser, url, text]() {
                CefWindowInfo wi;
                wi.SetAsPopup(nullptr, L"view-source:" + url);
                CefRefPtr<BrowserHostImpl> src =
                    BrowserHostImpl::Create(wi, nullptr, CefString(), browser->Settings(),
                                            browser->GetRequestContext(), true, browser->GetWindowHandle());
                if (src)
                    src->LoadStringInFrame(src->m_mainFrameId, L"<pre>" + EscapeHtml(text) + L"</pre>",
                                           L"view-source:" + url);
            });
        });
    job->Start();
}

}  // namespace cef_engine
