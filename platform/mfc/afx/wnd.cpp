/*
 * Binds CWnd objects to window handles in a process-wide map guarded by a mutex, and keeps
 * per-thread state for the creation hook, the message being handled and temporary wrappers.
 * CreateEx installs a CBT hook, so the new window is attached and switched to AfxWndProc before
 * its first message. AfxWndProc finds the bound object, and AfxCallWndProc records the message so
 * Default can pass it to the saved procedure or to DefWindowProcW. On WM_NCDESTROY,
 * FinishNcDestroy restores the old procedure, unbinds the object, calls PostNcDestroy, and posts
 * quit when the window was the thread's main window.
 */
#include "afx/wnd.h"

#include "afx/message_map.h"
#include "afx/win_app.h"

#include <map>
#include <mutex>
#include <unordered_map>

namespace {

// Bound objects by handle; other threads may ask about a window (its owner thread runs its messages).
std::mutex& MapLock() {
    static auto* lock = new std::mutex;  // outlives static destructors, which may still destroy windows
    return *lock;
}
std::unordered_map<HWND, CWnd*>& PermanentMap() {
    static auto* map = new std::unordered_map<HWND, CWnd*>;  // outlives static destructors
    return *map;
}

struct ThreadState {
    // The object to bind to the next window the CBT hook sees being created on this thread; it is
    // cleared as soon as it is taken.
    CWnd* pWndInit = nullptr;
    // This thread's CBT hook, installed by AfxHookWindowCreate and removed by
    // AfxUnhookWindowCreate.
    HHOOK hHook = nullptr;
    // The message AfxCallWndProc is handling, which Default and GetCurrentMessage read; nested
    // calls save and restore it.
    MSG lastSentMsg{};
    // Wrappers that FromHandle made for handles with no bound object, owned here until ClearTemp.
    std::map<HWND, CWnd*> temp;
    // Wrappers still held when the thread ends are deleted then.
    ~ThreadState() { ClearTemp(); }
    void ClearTemp() {
        for (auto& e : temp) {
            e.second->m_hWnd = nullptr;  // a temporary wrapper never destroys the window
            delete e.second;
        }
        temp.clear();
    }
};
// thread_local gives each thread its own pending object, hook and wrappers, so a wrapper from
// FromHandle belongs to the thread that asked for it.
thread_local ThreadState t_state;

}  // namespace

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

const CWnd CWnd::wndTop(HWND_TOP);
// These objects only carry special insert-after handles through the private constructor. Attach
// refuses an object that already has a handle, so they never enter the permanent map, and their
// destructors destroy nothing.
const CWnd CWnd::wndBottom(HWND_BOTTOM);
const CWnd CWnd::wndTopMost(HWND_TOPMOST);
const CWnd CWnd::wndNoTopMost(HWND_NOTOPMOST);

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
    ON_WM_NCDESTROY()
END_MESSAGE_MAP()

CWnd::~CWnd() {
    // Only the object the map binds to the handle destroys it; a detached object or a temporary
    // wrapper leaves the window alone.
    if (m_hWnd != nullptr && FromHandlePermanent(m_hWnd) == this) DestroyWindow();
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    if (hWnd == nullptr) return nullptr;
    // The lock is needed because lookups can come from any thread while another thread binds or
    // unbinds.
    std::lock_guard<std::mutex> lock(MapLock());
    auto it = PermanentMap().find(hWnd);
    return it == PermanentMap().end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    if (hWnd == nullptr) return nullptr;
    if (CWnd* p = FromHandlePermanent(hWnd)) return p;
    // The reference into the map means a new wrapper is made once per handle: repeated calls
    // return the same wrapper until the thread's temporary map is cleared.
    CWnd*& p = t_state.temp[hWnd];
    if (p == nullptr) {
        p = new CWnd;
        p->m_hWnd = hWnd;
    }
    return p;
}

void CWnd::DeleteTempMap() { t_state.ClearTemp(); }

BOOL CWnd::Attach(HWND hWndNew) {
    // Refuses a null handle and an object that is already bound.
    if (hWndNew == nullptr || m_hWnd != nullptr) return FALSE;
    std::lock_guard<std::mutex> lock(MapLock());
    // A handle already bound to another object is refused, and this object's m_hWnd stays null.
    if (!PermanentMap().emplace(hWndNew, this).second) return FALSE;
    m_hWnd = hWndNew;
    return TRUE;
}

HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (h != nullptr) {
        std::lock_guard<std::mutex> lock(MapLock());
        auto it = PermanentMap().find(h);
        // The entry is erased only when it names this object, so an object holding a handle bound
        // elsewhere does not unbind the other object.
        if (it != PermanentMap().end() && it->second == this) PermanentMap().erase(it);
    }
    // m_hWnd is cleared even when the handle was not in the map.
    m_hWnd = nullptr;
    return h;
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
    if (!Attach(hWnd)) return FALSE;
    // PreSubclassWindow sees the object already bound but the window still on its old procedure.
    PreSubclassWindow();
    WNDPROC old = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    // The first saved procedure is kept, and AfxWndProc itself is never saved, because
    // DefWindowProc would then call back into the same object without end.
    if (m_pfnSuper == nullptr && old != &AfxWndProc) m_pfnSuper = old;
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    // With a null parent or no such control the call fails before anything is bound.
    HWND h = pParent ? ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID)) : nullptr;
    return h != nullptr && SubclassWindow(h);
}

HWND CWnd::UnsubclassWindow() {
    // The procedure is put back only when one was saved; the handle is then unbound and returned.
    if (m_hWnd != nullptr && m_pfnSuper != nullptr)
        ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

BOOL CWnd::PreCreateWindow(CREATESTRUCTW&) { return TRUE; }

void CWnd::PreSubclassWindow() {}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

void CWnd::PostNcDestroy() {}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, int x,
                    int y, int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam) {
    CREATESTRUCTW cs{};
    cs.dwExStyle = dwExStyle;
    cs.lpszClass = lpszClassName;
    cs.lpszName = lpszWindowName;
    cs.style = static_cast<LONG>(dwStyle);
    cs.x = x;
    cs.y = y;
    cs.cx = nWidth;
    cs.cy = nHeight;
    cs.hwndParent = hWndParent;
    cs.hMenu = nIDorHMenu;
    // This is the application's instance, or the executable's module before AfxWinInit.
    cs.hInstance = AfxGetInstanceHandle();
    cs.lpCreateParams = lpParam;
    // When PreCreateWindow refuses, no window and no WM_NCDESTROY will follow, so PostNcDestroy is
    // called here to give the object its cleanup.
    if (!PreCreateWindow(cs)) {
        PostNcDestroy();
        return FALSE;
    }
    // The hook goes in right before CreateWindowExW, so its HCBT_CREATEWND binds this object
    // before WM_NCCREATE is sent.
    AfxHookWindowCreate(this);
    HWND hWnd =
        ::CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y,
                          cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    // Never hooked: the window was not made at all, so no WM_NCDESTROY will clean up.
    if (!AfxUnhookWindowCreate()) PostNcDestroy();
    return hWnd != nullptr;
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle,
                    const RECT& rect, CWnd* pParentWnd, UINT nID, LPVOID lpParam) {
    // A rect of {10, 20, 110, 70} gives x 10, y 20, width 100 and height 50; the control ID
    // travels in the menu parameter, as Win32 expects for child windows.
    return CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top,
                    rect.right - rect.left, rect.bottom - rect.top, pParentWnd ? pParentWnd->m_hWnd : nullptr,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), lpParam);
}

BOOL CWnd::Create(LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                  CWnd* pParentWnd, UINT nID) {
    // WS_CHILD is always added, so Create makes a child of pParentWnd.
    return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | WS_CHILD, rect, pParentWnd, nID);
}

BOOL CWnd::DestroyWindow() {
    HWND h = m_hWnd;
    if (h == nullptr) return FALSE;
    // Routed windows are unbound by their WM_NCDESTROY, after which this object may be gone (PostNcDestroy).
    bool routed = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(h, GWLP_WNDPROC)) == &AfxWndProc;
    BOOL result = ::DestroyWindow(h);
    // A window not on AfxWndProc never routes its WM_NCDESTROY through FinishNcDestroy, so it is
    // unbound here.
    if (!routed) Detach();
    return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // Messages the map leaves unhandled fall through to DefWindowProc.
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A subclassed window passes messages on to the procedure it had before, not to
    // DefWindowProcW.
    if (m_pfnSuper != nullptr) return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message == WM_COMMAND) {
        // An unhandled command falls through to DefWindowProc; a handled one reports 1.
        if (!OnCommand(wParam, lParam)) return FALSE;
        *pResult = 1;
        return TRUE;
    }
    UINT key = message;
    // All the control-color messages share a single map key, so one entry handles every kind.
    if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) key = WM_CTLCOLOR;
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(key);
    if (entry == nullptr) return FALSE;
    *pResult = 0;
    return entry->pfn(this, wParam, lParam, pResult);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    UINT nID = LOWORD(wParam);
    int nCode = HIWORD(wParam);
    // lParam is 0 when no control sent the command, so menu items (notify code 0) and accelerators
    // (notify code 1) are both routed as CN_COMMAND.
    if (lParam == 0) nCode = CN_COMMAND;  // menus and accelerators
    return OnCmdMsg(nID, nCode, nullptr, nullptr);
}

BOOL CWnd::WalkPreTranslateTree(HWND hWndStop, MSG* pMsg) {
    // Only windows bound to objects are asked, and the first TRUE ends the walk. The loop stops
    // after hWndStop is asked, or at the top parent when hWndStop is not an ancestor.
    for (HWND h = pMsg->hwnd; h != nullptr; h = ::GetParent(h)) {
        CWnd* p = FromHandlePermanent(h);
        if (p != nullptr && p->PreTranslateMessage(pMsg)) return TRUE;
        if (h == hWndStop) break;
    }
    return FALSE;
}

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    DWORD style = GetStyle();
    DWORD newStyle = (style & ~dwRemove) | dwAdd;
    // For example, with WS_BORDER set, removing and adding WS_BORDER leaves the style unchanged:
    // the call returns FALSE and SetWindowPos is skipped.
    if (style == newStyle) return FALSE;
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(newStyle));
    // Non-zero flags, such as SWP_FRAMECHANGED, make SetWindowPos apply the new style while size,
    // position, z-order and activation stay as they were.
    if (nFlags != 0)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    DWORD style = GetExStyle();
    DWORD newStyle = (style & ~dwRemove) | dwAdd;
    // Same rule as ModifyStyle, applied to the extended style.
    if (style == newStyle) return FALSE;
    ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, static_cast<LONG_PTR>(newStyle));
    if (nFlags != 0)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}

// A RECT is two POINTs, so a count of 2 maps both corners.
void CWnd::ScreenToClient(LPRECT lpRect) const {
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(lpRect), 2);
}

void CWnd::ClientToScreen(LPRECT lpRect) const {
    ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(lpRect), 2);
}

void CWnd::GetWindowText(CString& rString) const {
    int n = GetWindowTextLength();
    // The length excludes the terminator, so one extra character is asked for.
    wchar_t* buf = rString.GetBuffer(n + 1);
    int got = ::GetWindowTextW(m_hWnd, buf, n + 1);
    // The count actually copied is used, since the text may change between the two calls.
    rString.ReleaseBuffer(got);
}

// Outside any handler on this thread the record holds a zeroed MSG, because each outermost call
// restores it.
const MSG* CWnd::GetCurrentMessage() { return &t_state.lastSentMsg; }

LRESULT CWnd::Default() {
    // Default is meaningful only inside a handler reached through AfxCallWndProc; it sends the
    // message to this object's own handle, not to the recorded hwnd.
    const MSG& m = t_state.lastSentMsg;
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

BOOL CWnd::PreTranslateInput(LPMSG lpMsg) {
    bool key = lpMsg->message >= WM_KEYFIRST && lpMsg->message <= WM_KEYLAST;
    bool mouse = lpMsg->message >= WM_MOUSEFIRST && lpMsg->message <= WM_MOUSELAST;
    // Messages other than keyboard and mouse input return FALSE without reaching IsDialogMessage.
    if (!key && !mouse) return FALSE;
    return IsDialogMessage(lpMsg);
}

void CWnd::FinishNcDestroy(bool callDefault) {
    CWinThread* pThread = AfxGetThread();
    // Only the calling thread's application sees this; on any other thread AfxGetThread is null
    // and no quit is posted.
    if (pThread != nullptr && pThread->m_pMainWnd == this) {
        // The main window's end ends the thread's message loop.
        AfxPostQuitMessage(0);
        pThread->m_pMainWnd = nullptr;
    }
    // callDefault is false when the class's handler took WM_NCDESTROY without calling the base.
    if (callDefault) Default();
    HWND h = m_hWnd;
    // The saved procedure is restored only while AfxWndProc is still installed, so a later
    // subclass on top of it is not undone.
    if (m_pfnSuper != nullptr &&
        reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(h, GWLP_WNDPROC)) == &AfxWndProc)
        ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    // Detach runs before PostNcDestroy because PostNcDestroy may delete the object.
    Detach();
    PostNcDestroy();
}

// Each default handler returns whatever the window's own procedure answered, cast to the handler's
// type.
int CWnd::OnCreate(LPCREATESTRUCTW) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnNcDestroy() { FinishNcDestroy(true); }
void CWnd::OnClose() { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnMove(int, int) { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
void CWnd::OnEnable(BOOL) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnMouseHover(UINT, CPoint) { Default(); }
void CWnd::OnMouseLeave() { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }

LRESULT AfxCallWndProc(CWnd* pWnd, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    // Saving the outer message lets a handler that sends another message still call Default for
    // its own message afterwards.
    MSG saved = t_state.lastSentMsg;
    t_state.lastSentMsg.hwnd = hWnd;
    t_state.lastSentMsg.message = nMsg;
    t_state.lastSentMsg.wParam = wParam;
    t_state.lastSentMsg.lParam = lParam;
    LRESULT result = pWnd->WindowProc(nMsg, wParam, lParam);
    // A class that handled WM_NCDESTROY without the base still gets unbound.
    if (nMsg == WM_NCDESTROY && CWnd::FromHandlePermanent(hWnd) == pWnd) pWnd->FinishNcDestroy(false);
    t_state.lastSentMsg = saved;
    return result;
}

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
    // Messages for a handle bound to no object go straight to DefWindowProcW.
    if (pWnd == nullptr) return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
    return AfxCallWndProc(pWnd, hWnd, nMsg, wParam, lParam);
}

LRESULT CALLBACK AfxCbtFilterHook(int code, WPARAM wParam, LPARAM lParam) {
    // Only the first window created after AfxHookWindowCreate is taken. Clearing pWndInit keeps
    // windows made during that creation, such as children made in WM_CREATE, from being bound to
    // the same object.
    if (code == HCBT_CREATEWND && t_state.pWndInit != nullptr) {
        CWnd* pWnd = t_state.pWndInit;
        HWND hWnd = reinterpret_cast<HWND>(wParam);
        t_state.pWndInit = nullptr;
        if (pWnd->Attach(hWnd)) {
            pWnd->PreSubclassWindow();
            WNDPROC old = reinterpret_cast<WNDPROC>(
                ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
            // Unlike SubclassWindow, this replaces any procedure already saved in m_pfnSuper.
            if (old != &AfxWndProc) pWnd->m_pfnSuper = old;
        }
    }
    // The event is always passed on to any other CBT hooks.
    return ::CallNextHookEx(t_state.hHook, code, wParam, lParam);
}

void AfxHookWindowCreate(CWnd* pWnd) {
    // Installed at most once per thread; a repeated call only changes the pending object.
    if (t_state.hHook == nullptr)
        t_state.hHook = ::SetWindowsHookExW(WH_CBT, &AfxCbtFilterHook, nullptr, ::GetCurrentThreadId());
    t_state.pWndInit = pWnd;
}

BOOL AfxUnhookWindowCreate() {
    if (t_state.hHook != nullptr) {
        ::UnhookWindowsHookEx(t_state.hHook);
        t_state.hHook = nullptr;
    }
    // A pending object still set means the hook never saw the creation. The result is then FALSE,
    // which CreateEx reads as "no window was made".
    if (t_state.pWndInit != nullptr) {
        t_state.pWndInit = nullptr;
        return FALSE;
    }
    return TRUE;
}
