/*
 * Provides a developer tools window that implements CefBrowser but shows no page: a window with
 * labels for the inspected page's address and title and a list box console. Create registers the
 * window class once, creates the window and calls the client's OnAfterCreated. The window keeps
 * the object alive through an AddRef in WM_NCCREATE and a Release in WM_NCDESTROY. Closing runs
 * WM_CLOSE, the life-span handler's DoClose, DestroyWindow and then WindowDestroyed, which calls
 * OnBeforeClose and the onClosed callback once. Keys pressed in the window or its console reach
 * the client's keyboard handler through RouteKeyMessage.
 */
#include "paint/devtools_browser.h"

#include <commctrl.h>

#include "include/cef_v8.h"
#include "paint/key_event.h"

namespace cef_engine {

namespace {

const wchar_t kDevToolsClass[] = L"KelDevToolsWindow";
const wchar_t kDevToolsUrl[] = L"devtools://devtools/inspector.html";

}  // namespace

// The tools' one frame: it shows the engine's own window, so loading and scripts do nothing.
class DevToolsFrame : public CefFrame {
public:
    explicit DevToolsFrame(DevToolsBrowser* browser) : m_browser(browser) {}
    // Called from WindowDestroyed so a frame that callers still hold stops naming a browser:
    // IsValid turns false and GetBrowser returns null.
    void Detach() { m_browser = nullptr; }

    bool IsValid() override { return m_browser != nullptr; }
    void Undo() override {}
    void Redo() override {}
    void Cut() override {}
    void Copy() override {}
    void Paste() override {}
    void Delete() override {}
    void SelectAll() override {}
    void ViewSource() override {}
    void GetSource(CefRefPtr<CefStringVisitor>) override {}
    void GetText(CefRefPtr<CefStringVisitor>) override {}
    void LoadRequest(CefRefPtr<CefRequest>) override {}
    void LoadURL(const CefString&) override {}
    void LoadString(const CefString&, const CefString&) override {}
    void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
    bool IsMain() override { return true; }
    bool IsFocused() override { return true; }
    CefString GetName() override { return CefString(); }
    // Identifier 1 and the empty name are the only ones the browser's GetFrame overloads accept.
    int64 GetIdentifier() override { return 1; }
    CefRefPtr<CefFrame> GetParent() override { return nullptr; }
    CefString GetURL() override { return kDevToolsUrl; }
    CefRefPtr<CefBrowser> GetBrowser() override { return m_browser; }
    CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }

private:
    DevToolsBrowser* m_browser;
    IMPLEMENT_REFCOUNTING(DevToolsFrame);
};

DevToolsBrowser::DevToolsBrowser(int id, CefRefPtr<CefClient> client, HWND opener)
    : m_id(id), m_client(client), m_opener(opener) {
    // The frame keeps a raw back pointer, which Detach clears when the window goes.
    m_frame = new DevToolsFrame(this);
}

DevToolsBrowser::~DevToolsBrowser() {
    // The font made in WM_CREATE lives until the object goes, which can be later than the window's
    // destruction.
    if (m_font) DeleteObject(m_font);
}

CefRefPtr<DevToolsBrowser> DevToolsBrowser::Create(int id, const CefWindowInfo& info,
                                                   CefRefPtr<CefClient> client, const std::wstring& address,
                                                   const std::wstring& title,
                                                   std::function<void()> onClosed) {
    // Registration happens on the first successful call; an existing class counts as success, and
    // after a failure the flag stays false so the next call tries again.
    static bool registered = false;
    HINSTANCE inst = GetModuleHandleW(nullptr);
    if (!registered) {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = WndProc;
        wc.hInstance = inst;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
        wc.lpszClassName = kDevToolsClass;
        registered = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
        if (!registered) return nullptr;
    }
    // m_opener takes parent_window even for a top-level window; the parent is passed to
    // CreateWindowExW only with WS_CHILD.
    CefRefPtr<DevToolsBrowser> b = new DevToolsBrowser(id, client, info.parent_window);
    b->m_address = address;
    b->m_title = title;
    b->m_onClosed = std::move(onClosed);
    DWORD style = info.style ? info.style : (WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE);
    int x = info.x, y = info.y, w = info.width, h = info.height;
    // Without a style, or for a top-level window given no size, placement goes to the system:
    // style 0 yields a visible overlapped window of 720 by 420 at a default position, while a
    // child with zero size keeps it.
    if (!info.style || ((style & WS_CHILD) == 0 && w <= 0 && h <= 0)) x = y = w = h = CW_USEDEFAULT;
    if (w == CW_USEDEFAULT) w = 720, h = 420;
    std::wstring caption =
        CefString(&info.window_name).empty() ? L"Developer Tools - " + address : CefString(&info.window_name).ToWString();
    // The window holds a reference until it is destroyed.
    HWND hwnd = CreateWindowExW(info.ex_style, kDevToolsClass, caption.c_str(), style, x, y, w, h,
                                (style & WS_CHILD) ? info.parent_window : nullptr, nullptr, inst, b.get());
    // On failure no OnAfterCreated is sent, and the local reference is the only one this function
    // drops.
    if (!hwnd) return nullptr;
    if (CefRefPtr<CefLifeSpanHandler> h = client ? client->GetLifeSpanHandler() : nullptr)
        h->OnAfterCreated(b.get());
    return b;
}

LRESULT CALLBACK DevToolsBrowser::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // User data is null for messages that arrive before WM_NCCREATE or after WM_NCDESTROY, hence
    // the null checks below.
    DevToolsBrowser* b = reinterpret_cast<DevToolsBrowser*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_NCCREATE: {
            b = static_cast<DevToolsBrowser*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(b));
            // This reference belongs to the window and is released in WM_NCDESTROY; m_hwnd is set
            // now so code run during creation already sees it.
            b->AddRef();
            b->m_hwnd = hwnd;
            // break rather than return, so DefWindowProc answers TRUE and creation goes on.
            break;
        }
        case WM_CREATE: {
            NONCLIENTMETRICSW ncm = {};
            ncm.cbSize = sizeof(ncm);
            SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0);
            // The children start with zero size; Layout at the end of this case places them.
            b->m_font = CreateFontIndirectW(&ncm.lfMessageFont);
            HINSTANCE inst = GetModuleHandleW(nullptr);
            b->m_addressLabel = CreateWindowExW(0, L"STATIC", (L"Address: " + b->m_address).c_str(),
                                                WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, 0,
                                                0, 0, hwnd, nullptr, inst, nullptr);
            b->m_titleLabel = CreateWindowExW(0, L"STATIC", (L"Title: " + b->m_title).c_str(),
                                              WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, 0,
                                              0, 0, hwnd, nullptr, inst, nullptr);
            b->m_console = CreateWindowExW(
                WS_EX_CLIENTEDGE, L"LISTBOX", L"Console",
                WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOSEL, 0, 0, 0,
                0, hwnd, nullptr, inst, nullptr);
            for (HWND c : {b->m_addressLabel, b->m_titleLabel, b->m_console})
                SendMessageW(c, WM_SETFONT, (WPARAM)b->m_font, FALSE);
            // The console can take focus, so it is subclassed to pass its key messages to OnKey as
            // well.
            SetWindowSubclass(b->m_console, KeyForwarder, 1, reinterpret_cast<DWORD_PTR>(b));
            b->Layout();
            return 0;
        }
        case WM_SIZE:
            if (b) b->Layout();
            return 0;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_SYSCHAR:
            if (b) b->OnKey(hwnd, msg, wp, lp);
            // break, not return: DefWindowProc still handles the key after the keyboard handler
            // has seen it.
            break;
        case WM_CLOSE:
            // Only the first WM_CLOSE asks DoClose; once m_closing is set, a later WM_CLOSE
            // destroys the window at once.
            if (b && !b->m_closing) {
                b->m_closing = true;
                CefRefPtr<CefLifeSpanHandler> h = b->m_client ? b->m_client->GetLifeSpanHandler() : nullptr;
                if (h && h->DoClose(b)) return 0;  // the client closes it in its own time
            }
            DestroyWindow(hwnd);
            return 0;
        case WM_NCDESTROY:
            if (b) {
                // User data is cleared before WindowDestroyed so no later message reaches the
                // object, and Release comes last because it may delete it.
                SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
                b->WindowDestroyed();
                b->Release();
            }
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK DevToolsBrowser::KeyForwarder(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                                               DWORD_PTR data) {
    if (IsKeyMessage(msg)) reinterpret_cast<DevToolsBrowser*>(data)->OnKey(hwnd, msg, wp, lp);
    // The list box keeps its own key handling, such as scrolling, after the handler is told.
    return DefSubclassProc(hwnd, msg, wp, lp);
}

void DevToolsBrowser::OnKey(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    MSG m = {};
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    // GetMessageTime reports the time of the message being handled, which is this key message.
    m.time = GetMessageTime();
    CefRefPtr<CefKeyboardHandler> h = m_client ? m_client->GetKeyboardHandler() : nullptr;
    // With no client or no keyboard handler the key is simply not reported.
    if (h) RouteKeyMessage(this, h, m, nullptr);
}

void DevToolsBrowser::Layout() {
    if (!m_hwnd || !m_console) return;
    RECT rc;
    GetClientRect(m_hwnd, &rc);
    const int line = 20, pad = 6;
    MoveWindow(m_addressLabel, pad, pad, rc.right - 2 * pad, line, TRUE);
    MoveWindow(m_titleLabel, pad, pad + line, rc.right - 2 * pad, line, TRUE);
    // For a 400 by 300 client area the labels sit at y 6 and 26 with width 388, and the console
    // starts at 52 with height 242; heights below 58 give the console zero height.
    int top = pad + 2 * line + pad;
    MoveWindow(m_console, pad, top, rc.right - 2 * pad, rc.bottom - top - pad > 0 ? rc.bottom - top - pad : 0,
               TRUE);
}

void DevToolsBrowser::SetAddress(const std::wstring& address) {
    m_address = address;
    if (m_addressLabel) SetWindowTextW(m_addressLabel, (L"Address: " + address).c_str());
}

void DevToolsBrowser::SetTitle(const std::wstring& title) {
    m_title = title;
    if (m_titleLabel) SetWindowTextW(m_titleLabel, (L"Title: " + title).c_str());
}

void DevToolsBrowser::AddConsoleMessage(const std::wstring& level, const std::wstring& message,
                                        const std::wstring& source, int line) {
    if (!m_console) return;
    std::wstring text = L"[" + level + L"] " + message;
    if (!source.empty()) text += L"  (" + source + L":" + std::to_wstring(line) + L")";
    // Lines are kept to a sane length and number: a page may log without end.
    if (text.size() > 2000) text = text.substr(0, 2000) + L"...";
    // At 5000 lines the oldest is deleted before adding, so the list never grows past 5000.
    if (SendMessageW(m_console, LB_GETCOUNT, 0, 0) >= 5000) SendMessageW(m_console, LB_DELETESTRING, 0, 0);
    LRESULT i = SendMessageW(m_console, LB_ADDSTRING, 0, (LPARAM)text.c_str());
    // LB_ADDSTRING returns a negative value on failure; on success the list scrolls to the new
    // line.
    if (i >= 0) SendMessageW(m_console, LB_SETTOPINDEX, (WPARAM)i, 0);
}

int DevToolsBrowser::ConsoleCount() const {
    // Zero once the window has been destroyed, since the handle is cleared then.
    return m_console ? (int)SendMessageW(m_console, LB_GETCOUNT, 0, 0) : 0;
}

CefRefPtr<CefFrame> DevToolsBrowser::GetMainFrame() { return m_frame.get(); }

CefRefPtr<CefFrame> DevToolsBrowser::GetFrame(int64 identifier) {
    return identifier == 1 ? m_frame.get() : nullptr;
}

CefRefPtr<CefFrame> DevToolsBrowser::GetFrame(const CefString& name) {
    return name.empty() ? m_frame.get() : nullptr;
}

// A single identifier, 1, matching DevToolsFrame::GetIdentifier.
void DevToolsBrowser::GetFrameIdentifiers(std::vector<int64>& identifiers) { identifiers.assign(1, 1); }

void DevToolsBrowser::GetFrameNames(std::vector<CefString>& names) { names.assign(1, CefString()); }

void DevToolsBrowser::CloseBrowser(bool force_close) {
    if (!m_hwnd) return;
    // A forced close skips DoClose by marking the close as started and destroying the window
    // directly.
    if (force_close) {
        m_closing = true;
        DestroyWindow(m_hwnd);
        return;
    }
    // SendMessageW runs the WM_CLOSE case before returning, so m_hwnd already reflects the result.
    SendMessageW(m_hwnd, WM_CLOSE, 0, 0);
}

bool DevToolsBrowser::TryCloseBrowser() {
    if (!m_hwnd) return true;
    CloseBrowser(false);
    // False when DoClose kept the window open; m_closing is now set, so the next call destroys it.
    return m_hwnd == nullptr;
}

void DevToolsBrowser::SetFocus(bool focus) {
    // SetFocus(false) does nothing.
    if (focus && m_hwnd) ::SetFocus(m_hwnd);
}

void DevToolsBrowser::WindowDestroyed() {
    // Handles are cleared first so Layout, AddConsoleMessage and CloseBrowser become no-ops from
    // here on.
    m_hwnd = m_addressLabel = m_titleLabel = m_console = nullptr;
    CefRefPtr<CefClient> client;
    client.swap(m_client);  // nothing more reaches the client after OnBeforeClose
    if (CefRefPtr<CefLifeSpanHandler> h = client ? client->GetLifeSpanHandler() : nullptr)
        h->OnBeforeClose(this);
    // The frame is detached only after OnBeforeClose, so the handler still sees a valid frame.
    m_frame->Detach();
    if (m_onClosed) {
        std::function<void()> fn;
        // Swapped out before the call so the callback runs once even if it re-enters or drops the
        // last reference.
        fn.swap(m_onClosed);
        fn();
    }
}

}  // namespace cef_engine
