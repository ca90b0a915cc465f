/*
 * Implements the per-window manager. Messages enter through MessageHandler, which first offers
 * them to the filters, then tracks the hovered and pressed controls and turns mouse messages into
 * control events via DispatchEvent. Paint lays out the root when an update is pending and draws
 * the tree off screen. Notifications fan out to the registered notifiers. Message handling and
 * notifications both run inside a CBusyScope, so controls handed to AddDelayedCleanup meanwhile
 * are deleted only when the outermost scope ends. Option groups, a cache of decoded images and one
 * tooltip window are also kept here.
 */
#include "paint_manager_ui.h"

#include <windowsx.h>
#include <commctrl.h>
#include <gdiplus.h>

#include <algorithm>

#include "option_ui.h"

namespace {

// This value is shared by every manager in the process. While it is null, GetInstance falls back
// to the executable's module.
HINSTANCE g_duiInstance = nullptr;
// SetResourcePath keeps a trailing separator here, so file names can be appended directly.
CDuiString g_duiResourcePath;

// GDI+ stays up for the rest of the process once an image is first needed.
bool EnsureGdiplus() {
    static ULONG_PTR token = 0;
    // A static local's initializer runs once, so a failed startup is remembered and never retried.
    static bool started = [] {
        Gdiplus::GdiplusStartupInput input;
        return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
    }();
    return started;
}

bool IsAbsolutePath(LPCTSTR path) {
    // A drive-letter path such as "C:..." or a path starting with two backslashes counts as
    // absolute. Anything else, including a single leading backslash, is joined to the resource
    // path.
    return path[0] != L'\0' && (path[1] == L':' || (path[0] == L'\\' && path[1] == L'\\'));
}

}  // namespace

// Counts a running event or notification; controls removed meanwhile are destroyed when the last one ends.
class CBusyScope {
public:
    // The destructor pairs EnterBusy with LeaveBusy, even when the guarded code returns early.
    explicit CBusyScope(CPaintManagerUI* manager) : m_manager(manager) { m_manager->EnterBusy(); }
    ~CBusyScope() { m_manager->LeaveBusy(); }
    CBusyScope(const CBusyScope&) = delete;
    CBusyScope& operator=(const CBusyScope&) = delete;

private:
    CPaintManagerUI* m_manager;
};

CPaintManagerUI::CPaintManagerUI() = default;

CPaintManagerUI::~CPaintManagerUI() {
    m_mOptionGroup.clear();
    // Pending deletions are destroyed first, then the tree, then the cached bitmaps, the font and
    // the tooltip window, all of which the manager owns.
    for (CControlUI* control : m_aDelayedCleanup) delete control;
    m_aDelayedCleanup.clear();
    delete m_pRoot;
    m_pRoot = nullptr;
    for (auto& entry : m_mImageHash) delete entry.second;
    if (m_hDefaultFont != nullptr) ::DeleteObject(m_hDefaultFont);
    if (m_hwndTooltip != nullptr && ::IsWindow(m_hwndTooltip)) ::DestroyWindow(m_hwndTooltip);
}

void CPaintManagerUI::SetInstance(HINSTANCE hInst) { g_duiInstance = hInst; }

HINSTANCE CPaintManagerUI::GetInstance() {
    // GetModuleHandleW(nullptr) returns the executable's handle when SetInstance was never called.
    return g_duiInstance != nullptr ? g_duiInstance : ::GetModuleHandleW(nullptr);
}

CDuiString CPaintManagerUI::GetInstancePath() {
    wchar_t path[MAX_PATH + 1] = {0};
    DWORD n = ::GetModuleFileNameW(GetInstance(), path, MAX_PATH);
    // Zero means the call failed, and MAX_PATH means the name was truncated. Both give an empty
    // string.
    if (n == 0 || n >= MAX_PATH) return CDuiString();
    wchar_t* slash = wcsrchr(path, L'\\');
    // Cutting after the last backslash keeps the folder with its separator, for example
    // C:\app\run.exe becomes C:\app\.
    if (slash != nullptr) slash[1] = L'\0';
    return CDuiString(path);
}

void CPaintManagerUI::SetResourcePath(LPCTSTR pStrPath) {
    g_duiResourcePath = pStrPath;
    if (g_duiResourcePath.IsEmpty()) return;
    wchar_t last = g_duiResourcePath.GetAt(g_duiResourcePath.GetLength() - 1);
    // For example, "skin" becomes "skin\". An empty path stays empty, so relative image names are
    // used as given.
    if (last != L'\\' && last != L'/') g_duiResourcePath += L'\\';
}

const CDuiString& CPaintManagerUI::GetResourcePath() { return g_duiResourcePath; }

void CPaintManagerUI::Init(HWND hWnd) { m_hWndPaint = hWnd; }

bool CPaintManagerUI::AttachDialog(CControlUI* pControl) {
    // Before the old tree is queued for deletion, every reference into it is dropped, so the hover
    // and pressed pointers never dangle. Passing the same tree again keeps it.
    if (m_pRoot != nullptr && m_pRoot != pControl) {
        ReapObjects(m_pRoot);
        AddDelayedCleanup(m_pRoot);
    }
    m_pRoot = pControl;
    // A null root leaves the manager empty and makes the call return false. The update request
    // below makes the next paint lay out the new tree.
    if (m_pRoot != nullptr) InitControls(m_pRoot, nullptr);
    NeedUpdate();
    return m_pRoot != nullptr;
}

void CPaintManagerUI::InitControls(CControlUI* pControl, CControlUI* pParent) {
    if (pControl != nullptr) pControl->SetManager(this, pParent, true);
}

void CPaintManagerUI::ReapObjects(CControlUI* pControl) {
    if (pControl == nullptr) return;
    // The walk covers the whole tree. A hovered control also hides its tooltip, and options with a
    // group are taken out of the manager's group map.
    pControl->ForEachInTree([this](CControlUI* control) {
        if (control == m_pEventHover) {
            m_pEventHover = nullptr;
            HideToolTip();
        }
        if (control == m_pEventClick) m_pEventClick = nullptr;
        if (auto* option = static_cast<COptionUI*>(control->GetInterface(DUI_CTR_OPTION))) {
            // A first character of zero means an empty group name, which was never registered.
            if (option->GetGroup()[0] != L'\0') RemoveOptionGroup(option->GetGroup(), option);
        }
    });
}

void CPaintManagerUI::AddDelayedCleanup(CControlUI* pControl) {
    if (pControl == nullptr) return;
    // Inside an event or a notification the control may still be on the call stack, so deletion
    // waits for LeaveBusy. Otherwise it happens at once.
    if (m_nBusy > 0) {
        m_aDelayedCleanup.push_back(pControl);
    } else {
        delete pControl;
    }
}

void CPaintManagerUI::LeaveBusy() {
    // Only the outermost scope flushes the queue.
    if (--m_nBusy > 0) return;
    while (!m_aDelayedCleanup.empty()) {
        // The list is swapped out before deleting, so the vector being iterated is never changed
        // by a destructor. Anything queued during deletion is picked up by the next pass of the
        // loop.
        std::vector<CControlUI*> pending;
        pending.swap(m_aDelayedCleanup);
        for (CControlUI* control : pending) delete control;
    }
}

CControlUI* CPaintManagerUI::FindControl(LPCTSTR pstrName) const {
    if (m_pRoot == nullptr || pstrName == nullptr) return nullptr;
    return m_pRoot->FindByName(pstrName);
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
    return m_pRoot == nullptr ? nullptr : m_pRoot->FindAt(pt);
}

void CPaintManagerUI::SetMinInfo(int cx, int cy) {
    m_szMinWindow.cx = cx;
    m_szMinWindow.cy = cy;
}

HFONT CPaintManagerUI::GetDefaultFont() {
    if (m_hDefaultFont == nullptr) {
        // The font is created on first use, reused afterwards and deleted by the destructor. The
        // negative height asks for a character height of 12 logical units.
        m_hDefaultFont =
            ::CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Microsoft YaHei");
    }
    return m_hDefaultFont;
}

bool CPaintManagerUI::AddNotifier(INotifyUI* pControl) {
    if (pControl == nullptr) return false;
    // A duplicate is refused with false, so each notifier is called at most once per notification.
    if (std::find(m_aNotifiers.begin(), m_aNotifiers.end(), pControl) != m_aNotifiers.end()) return false;
    m_aNotifiers.push_back(pControl);
    return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* pControl) {
    auto it = std::find(m_aNotifiers.begin(), m_aNotifiers.end(), pControl);
    if (it == m_aNotifiers.end()) return false;
    m_aNotifiers.erase(it);
    return true;
}

void CPaintManagerUI::SendNotify(CControlUI* pControl, LPCTSTR pstrMessage, WPARAM wParam, LPARAM lParam) {
    CBusyScope busy(this);
    TNotifyUI msg;
    msg.sType = pstrMessage;
    msg.pSender = pControl;
    msg.dwTimestamp = ::GetTickCount();
    ::GetCursorPos(&msg.ptMouse);
    // The cursor is converted to client coordinates of the paint window. Without a window it stays
    // in screen coordinates.
    if (m_hWndPaint != nullptr) ::ScreenToClient(m_hWndPaint, &msg.ptMouse);
    msg.wParam = wParam;
    msg.lParam = lParam;
    // A copy: a notifier may add or remove notifiers.
    std::vector<INotifyUI*> notifiers = m_aNotifiers;
    // The busy scope above holds back deletion of controls removed by a notifier until every
    // notifier has returned.
    for (INotifyUI* notifier : notifiers) notifier->Notify(msg);
}

bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* pFilter) {
    if (pFilter == nullptr) return false;
    if (std::find(m_aMessageFilters.begin(), m_aMessageFilters.end(), pFilter) != m_aMessageFilters.end())
        return false;
    m_aMessageFilters.push_back(pFilter);
    return true;
}

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* pFilter) {
    auto it = std::find(m_aMessageFilters.begin(), m_aMessageFilters.end(), pFilter);
    if (it == m_aMessageFilters.end()) return false;
    m_aMessageFilters.erase(it);
    return true;
}

bool CPaintManagerUI::AddOptionGroup(LPCTSTR pStrGroupName, CControlUI* pControl) {
    // operator[] creates an empty group the first time a name is used.
    std::vector<CControlUI*>& group = m_mOptionGroup[pStrGroupName];
    if (std::find(group.begin(), group.end(), pControl) != group.end()) return false;
    group.push_back(pControl);
    return true;
}

std::vector<CControlUI*>* CPaintManagerUI::GetOptionGroup(LPCTSTR pStrGroupName) {
    auto it = m_mOptionGroup.find(pStrGroupName);
    // The returned pointer stays valid only until RemoveOptionGroup erases that group.
    return it == m_mOptionGroup.end() ? nullptr : &it->second;
}

void CPaintManagerUI::RemoveOptionGroup(LPCTSTR pStrGroupName, CControlUI* pControl) {
    auto it = m_mOptionGroup.find(pStrGroupName);
    if (it == m_mOptionGroup.end()) return;
    it->second.erase(std::remove(it->second.begin(), it->second.end(), pControl), it->second.end());
    // An emptied group is erased, so GetOptionGroup returns null for it afterwards.
    if (it->second.empty()) m_mOptionGroup.erase(it);
}

void CPaintManagerUI::NeedUpdate() {
    m_bUpdateNeeded = true;
    // The whole client area is invalidated, and the flag makes the next Paint lay out the root
    // again.
    if (m_hWndPaint != nullptr) ::InvalidateRect(m_hWndPaint, nullptr, FALSE);
}

void CPaintManagerUI::Invalidate(const RECT& rcItem) {
    if (m_hWndPaint != nullptr) ::InvalidateRect(m_hWndPaint, &rcItem, FALSE);
}

Gdiplus::Bitmap* CPaintManagerUI::LoadImageFile(LPCTSTR pStrFile) {
    std::wstring path = IsAbsolutePath(pStrFile) ? std::wstring(pStrFile)
                                                 : std::wstring(GetResourcePath().GetData()) + pStrFile;
    auto it = m_mImageHash.find(path);
    if (it != m_mImageHash.end()) return it->second;
    if (!EnsureGdiplus()) return nullptr;
    // Decoded into a bitmap of its own, so the file is not held open.
    Gdiplus::Bitmap file(path.c_str());
    // A failed decode or an empty image returns null and is not cached, so a later call tries the
    // file again.
    if (file.GetLastStatus() != Gdiplus::Ok || file.GetWidth() == 0 || file.GetHeight() == 0) return nullptr;
    // The image is copied into a new bitmap of the same size in 32-bit premultiplied format. The
    // file-backed bitmap is destroyed when this function returns.
    auto* image = new Gdiplus::Bitmap(file.GetWidth(), file.GetHeight(), PixelFormat32bppPARGB);
    {
        Gdiplus::Graphics g(image);
        g.DrawImage(&file, 0, 0, file.GetWidth(), file.GetHeight());
    }
    if (image->GetLastStatus() != Gdiplus::Ok) {
        delete image;
        return nullptr;
    }
    m_mImageHash[path] = image;
    return image;
}

bool CPaintManagerUI::DrawImageFile(HDC hDC, const RECT& rcDest, LPCTSTR pStrFile) {
    if (pStrFile == nullptr || pStrFile[0] == L'\0') return false;
    Gdiplus::Bitmap* image = LoadImageFile(pStrFile);
    if (image == nullptr) return false;
    Gdiplus::Graphics g(hDC);
    // Nearest-neighbor sampling with a half-pixel offset keeps scaled pixels sharp instead of
    // blending neighbors.
    g.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
    g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    Gdiplus::Rect dest(rcDest.left, rcDest.top, rcDest.right - rcDest.left, rcDest.bottom - rcDest.top);
    return g.DrawImage(image, dest) == Gdiplus::Ok;
}

void CPaintManagerUI::DispatchEvent(CControlUI* pControl, int type, POINT pt, WPARAM wParam) {
    if (pControl == nullptr) return;
    TEventUI event;
    event.Type = type;
    event.pSender = pControl;
    event.dwTimestamp = ::GetTickCount();
    event.ptMouse = pt;
    event.wParam = wParam;
    // The event goes to this one control only. Nothing here passes it on to parents.
    pControl->DoEvent(event);
}

void CPaintManagerUI::ShowToolTip(CControlUI* pControl, POINT pt) {
    // Nothing is shown without a control, a tooltip text or a paint window.
    if (pControl == nullptr || pControl->GetToolTip().IsEmpty() || m_hWndPaint == nullptr) return;
    if (m_hwndTooltip == nullptr) {
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_BAR_CLASSES};
        ::InitCommonControlsEx(&icc);
        // The tooltip window is created lazily, once, with a single tool of id 1 that later calls
        // update and move.
        m_hwndTooltip = ::CreateWindowExW(
            WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWndPaint, nullptr, GetInstance(), nullptr);
        if (m_hwndTooltip == nullptr) return;
        TOOLINFOW info = {};
        info.cbSize = sizeof(info);
        // With TTF_TRACK and TTF_ABSOLUTE, the tip appears only when activated and exactly at the
        // position set by TTM_TRACKPOSITION.
        info.uFlags = TTF_TRACK | TTF_ABSOLUTE;
        info.hwnd = m_hWndPaint;
        info.uId = 1;
        info.lpszText = const_cast<LPWSTR>(L"");
        ::SendMessageW(m_hwndTooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    }
    // The text is copied into a member so the pointer handed to the tooltip stays valid after the
    // control changes or goes away.
    m_sToolTipText = pControl->GetToolTip();
    TOOLINFOW info = {};
    info.cbSize = sizeof(info);
    info.hwnd = m_hWndPaint;
    info.uId = 1;
    info.lpszText = const_cast<LPWSTR>(m_sToolTipText.GetData());
    ::SendMessageW(m_hwndTooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
    // The tip is placed 20 pixels below the cursor in screen coordinates. For example, client
    // (50,40) in a client area at screen (300,200) puts it at (350,260).
    POINT screen = pt;
    ::ClientToScreen(m_hWndPaint, &screen);
    ::SendMessageW(m_hwndTooltip, TTM_TRACKPOSITION, 0, MAKELPARAM(screen.x, screen.y + 20));
    ::SendMessageW(m_hwndTooltip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&info));
}

void CPaintManagerUI::HideToolTip() {
    if (m_hwndTooltip == nullptr) return;
    TOOLINFOW info = {};
    info.cbSize = sizeof(info);
    info.hwnd = m_hWndPaint;
    info.uId = 1;
    ::SendMessageW(m_hwndTooltip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&info));
}

void CPaintManagerUI::Paint() {
    PAINTSTRUCT ps;
    HDC hDC = ::BeginPaint(m_hWndPaint, &ps);
    RECT rcClient;
    ::GetClientRect(m_hWndPaint, &rcClient);
    // A pending update lays the root out over the client area and widens the paint area to the
    // whole client, since every position may have changed.
    if (m_bUpdateNeeded) {
        m_bUpdateNeeded = false;
        if (m_pRoot != nullptr) m_pRoot->SetPos(rcClient);
        ps.rcPaint = rcClient;
    }
    int width = rcClient.right - rcClient.left;
    int height = rcClient.bottom - rcClient.top;
    // A zero-sized client area draws nothing, but BeginPaint and EndPaint still validate the
    // region, so no new WM_PAINT repeats.
    if (width > 0 && height > 0) {
        // Painted off screen first, so a frame never shows half drawn.
        HDC memDC = ::CreateCompatibleDC(hDC);
        HBITMAP bitmap = ::CreateCompatibleBitmap(hDC, width, height);
        HGDIOBJ old = ::SelectObject(memDC, bitmap);
        HBRUSH white = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
        ::FillRect(memDC, &ps.rcPaint, white);
        if (m_pRoot != nullptr) m_pRoot->DoPaint(memDC, ps.rcPaint);
        ::BitBlt(hDC, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
                 ps.rcPaint.bottom - ps.rcPaint.top, memDC, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
        ::SelectObject(memDC, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(memDC);
    }
    ::EndPaint(m_hWndPaint, &ps);
}

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    if (m_hWndPaint == nullptr) return false;
    CBusyScope busy(this);
    // Filters see each message first, in registration order, iterating over a copy. The first
    // filter that sets handled ends processing with its result.
    for (IMessageFilterUI* filter : std::vector<IMessageFilterUI*>(m_aMessageFilters)) {
        bool handled = false;
        LRESULT result = filter->MessageHandler(uMsg, wParam, lParam, handled);
        if (handled) {
            lRes = result;
            return true;
        }
    }
    // Only the mouse cases read this point. WM_CAPTURECHANGED replaces it with the real cursor
    // position.
    POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (uMsg) {
        case WM_ERASEBKGND:
            // Answering nonzero claims the background is erased. Paint fills and draws everything
            // off screen, so nothing is erased twice.
            lRes = 1;
            return true;
        case WM_PAINT:
            Paint();
            lRes = 0;
            return true;
        case WM_SIZE:
            NeedUpdate();
            // Returning false lets the window procedure still handle WM_SIZE.
            return false;
        case WM_MOUSEMOVE: {
            if (!m_bMouseTracking) {
                // Leave and hover notices are requested once. The system ends tracking after
                // sending either one, which is why both cases below reset the flag.
                TRACKMOUSEEVENT tme = {sizeof(tme), TME_LEAVE | TME_HOVER, m_hWndPaint, HOVER_DEFAULT};
                m_bMouseTracking = ::TrackMouseEvent(&tme) != FALSE;
            }
            // While a button is held, moves go only to the pressed control, and hover is not
            // updated.
            if (m_pEventClick != nullptr) {
                DispatchEvent(m_pEventClick, UIEVENT_MOUSEMOVE, pt, wParam);
                break;
            }
            CControlUI* control = FindControl(pt);
            if (control != m_pEventHover) {
                HideToolTip();
                CControlUI* old = m_pEventHover;
                m_pEventHover = control;
                // The leave event is sent first. The check skips the enter event when a leave
                // handler has already changed the hovered control.
                DispatchEvent(old, UIEVENT_MOUSELEAVE, pt, wParam);
                if (m_pEventHover == control) DispatchEvent(control, UIEVENT_MOUSEENTER, pt, wParam);
            }
            if (m_pEventHover != nullptr) DispatchEvent(m_pEventHover, UIEVENT_MOUSEMOVE, pt, wParam);
            break;
        }
        case WM_MOUSEHOVER:
            m_bMouseTracking = false;
            // The tooltip appears only when nothing is pressed.
            if (m_pEventClick == nullptr && m_pEventHover != nullptr) ShowToolTip(m_pEventHover, pt);
            break;
        case WM_MOUSELEAVE: {
            m_bMouseTracking = false;
            HideToolTip();
            // During a press, leaving the window keeps both the hovered and the pressed control.
            if (m_pEventClick != nullptr) break;
            CControlUI* old = m_pEventHover;
            m_pEventHover = nullptr;
            DispatchEvent(old, UIEVENT_MOUSELEAVE, pt, wParam);
            break;
        }
        case WM_LBUTTONDOWN: {
            ::SetFocus(m_hWndPaint);
            HideToolTip();
            CControlUI* control = FindControl(pt);
            // A click on an empty spot or on a disabled control sets no pressed control and takes
            // no capture.
            if (control == nullptr || !control->IsEnabled()) break;
            m_pEventClick = control;
            ::SetCapture(m_hWndPaint);
            DispatchEvent(control, UIEVENT_BUTTONDOWN, pt, wParam);
            break;
        }
        case WM_LBUTTONUP: {
            CControlUI* control = m_pEventClick;
            if (control == nullptr) break;
            // The pressed pointer is cleared before ReleaseCapture. Releasing capture sends
            // WM_CAPTURECHANGED, which then finds nothing pressed and sends no cancel.
            m_pEventClick = nullptr;
            ::ReleaseCapture();
            DispatchEvent(control, UIEVENT_BUTTONUP, pt, wParam);
            break;
        }
        case WM_CAPTURECHANGED: {
            CControlUI* control = m_pEventClick;
            // lParam is the window gaining capture. Losing capture to any other window while
            // pressed cancels the press at the current cursor position.
            if (control == nullptr || reinterpret_cast<HWND>(lParam) == m_hWndPaint) break;
            m_pEventClick = nullptr;
            ::GetCursorPos(&pt);
            ::ScreenToClient(m_hWndPaint, &pt);
            DispatchEvent(control, UIEVENT_CANCEL, pt, 0);
            break;
        }
        default:
            break;
    }
    // Every case that reaches here returns false, so the window procedure's default handling still
    // runs for it.
    return false;
}
