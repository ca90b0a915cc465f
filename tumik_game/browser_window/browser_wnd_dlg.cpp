/*
 * Runs a browser window's life. AttachBrowser hands each new browser to m_browserMgr, and for the
 * first one it creates, places and shows the window. During creation, InitWindow and FindControls
 * attach the pending browser to the loaded skin. Every move of a placed window is recorded in
 * g_lastWindowPos, so the next window cascades from it. A close goes through OnClose and
 * CloseOrConfirm, which hide the window and close its browsers; the window itself is destroyed
 * once no browser is attached. OnDestroy unregisters the window from theApp and shows the launcher
 * again when no normal window is left.
 */
#include "browser_wnd_dlg.h"

#include <windowsx.h>

#include <algorithm>
#include <cstdlib>

#include "app/tav_app.h"
#include "web_browser.h"
#include "window_registry.h"

// Starts at the origin; HandleMessage updates it on each move of a placed, non-minimised window.
LastWindowPos g_lastWindowPos = {0, 0};

namespace {

// Posted to itself when a close request came while the close question was open.
const UINT kMsgCheckDeferredClose = WM_APP + 0x117;

// Starting minimum width of a normal window; a pop window overwrites it with its configured
// minimum width.
const int kNormalMinWidth = 927;

// Truncates toward zero: a 1920-pixel area with a share of 0.6 gives 1152.
int ScreenShare(int screen, float share) {
    return static_cast<int>(static_cast<float>(screen) * share);
}

}  // namespace

// m_config is loaded before the body runs, which takes the caption height and border width from
// its Browser.size top and left.
CBrowserWndDlg::CBrowserWndDlg()
    : m_pendingBrowser(nullptr),
      m_captionHeight(0),
      m_borderWidth(0),
      m_minWidth(kNormalMinWidth),
      m_fullscreen(0),
      m_isPop(0),
      m_placed(0),
      m_closing(0),
      m_fixedTitle(0),
      m_config(LoadWindowConfig()) {
    m_browserMgr.m_ownerView = this;
    m_captionHeight = m_config->Browser.size.top;
    m_borderWidth = m_config->Browser.size.left;
}

CBrowserWndDlg::~CBrowserWndDlg() {
    // The icon was loaded from a file by InitWindow, so this object owns it and frees it.
    if (m_icon != nullptr) ::DestroyIcon(m_icon);
}

LPCTSTR CBrowserWndDlg::GetWindowClassName() const { return L"TAV Browser Base"; }

CDuiString CBrowserWndDlg::GetSkinFolder() { return L".\\res\\skin"; }

CDuiString CBrowserWndDlg::GetSkinFile() { return L"\\plexnav_pop.xml"; }

LRESULT CBrowserWndDlg::ResponseDefaultKeyEvent(WPARAM) { return 1; }

UILIB_RESOURCETYPE CBrowserWndDlg::GetResourceType() const { return UILIB_FILE; }

LRESULT CBrowserWndDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Only counted after m_placed is set and while the window is not minimised, so the parked
    // position of a minimised window never becomes the cascade base.
    if (uMsg == WM_MOVE && m_placed && !::IsIconic(m_hWnd)) {
        // Signed extraction keeps negative positions on a monitor to the left of or above the
        // primary one.
        g_lastWindowPos.x = GET_X_LPARAM(lParam);
        g_lastWindowPos.y = GET_Y_LPARAM(lParam);
    } else if (uMsg == kMsgCheckDeferredClose) {
        CheckDeferredClose();  // may destroy the window and this object: nothing may follow
        return 0;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void CBrowserWndDlg::OnFinalMessage(HWND hWnd) {
    // The base cleanup runs first, because ReleaseBrowserWindow releases this object and nothing
    // may use it afterwards.
    WindowImplBase::OnFinalMessage(hWnd);
    ReleaseBrowserWindow(this);
}

int CBrowserWndDlg::DefaultWidth() const {
    // SM_CXFULLSCREEN is the primary monitor's client area for a full-screen window, not the whole
    // screen.
    return ScreenShare(::GetSystemMetrics(SM_CXFULLSCREEN), m_config->WindowSize.WindowPerScreen.x);
}

int CBrowserWndDlg::DefaultHeight() const {
    return ScreenShare(::GetSystemMetrics(SM_CYFULLSCREEN), m_config->WindowSize.WindowPerScreen.y);
}

void CBrowserWndDlg::InitWindow() {
    // A normal window starts centred at its default size; a pop window is left for PlaceWindow.
    if (!m_isPop) {
        int width = DefaultWidth();
        int height = DefaultHeight();
        // With a 1920-wide area and a width of 1152, x is 384. abs keeps the offset non-negative
        // when a share above 1 makes the window wider than the area.
        int x = std::abs(::GetSystemMetrics(SM_CXFULLSCREEN) - width) / 2;
        int y = std::abs(::GetSystemMetrics(SM_CYFULLSCREEN) - height) / 2;
        // Set before SetWindowPos, so the move that call causes is already recorded in
        // g_lastWindowPos.
        m_placed = 1;
        ::SetWindowPos(m_hWnd, nullptr, x, y, width, height, SWP_NOZORDER);
    }
    FindControls();
    ::SetWindowTextW(m_hWnd, L"TAV");
    // Loaded from app.ico in the current directory, which InitInstance set to the program's
    // folder. A missing file leaves the default icon.
    m_icon = static_cast<HICON>(::LoadImageW(nullptr, L"app.ico", IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    if (m_icon != nullptr) {
        ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
        ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
    }
}

void CBrowserWndDlg::FindControls() {
    // Each control is looked up by its skin name and may be absent, so every result is checked.
    CControlUI* hide = m_PaintManager.FindControl(L"hidebtn");
    if (hide != nullptr) hide->SetToolTip(L"F9\u5feb\u901f\u9690\u85cf");
    // The skin's strip for the tab buttons.
    CControlUI* tabs = m_PaintManager.FindControl(L"navigatorTabs");
    if (tabs != nullptr) m_tabBar.SetContainer(static_cast<CContainerUI*>(tabs->GetInterface(DUI_CTR_CONTAINER)));
    // Runs during creation, so a browser that AttachBrowser recorded before calling Create is
    // attached once the skin's controls exist.
    if (m_pendingBrowser != nullptr) m_pendingBrowser->Attach(this);
}

void CBrowserWndDlg::PlaceWindow(int x, int y, int width, int height) {
    // Zero means the default: a zero width or height becomes the default share, and a zero x or y
    // centres a normal window while a pop window stays at 0. A requested position of exactly 0
    // therefore counts as none.
    if (width == 0) width = DefaultWidth();
    if (height == 0) height = DefaultHeight();
    if (!m_isPop) {
        if (x == 0) x = std::abs(::GetSystemMetrics(SM_CXFULLSCREEN) - width) / 2;
        if (y == 0) y = std::abs(::GetSystemMetrics(SM_CYFULLSCREEN) - height) / 2;
    }
    m_placed = 1;
    ::SetWindowPos(m_hWnd, nullptr, x, y, width, height, SWP_NOZORDER);
}

LRESULT CBrowserWndDlg::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    m_browserMgr.CloseNextQueued();
    if (m_confirming) {
        // The close question is open (its modal loop runs this): destroying the window now would pull the
        // object out from under the question. Decided once it is answered.
        m_closeDeferred = 1;
        bHandled = TRUE;
        return 0;
    }
    // Once a browser removal has set m_closing, the request goes on to default handling, which
    // destroys the window, only when no browser is attached; otherwise it is swallowed.
    if (m_closing) {
        bHandled = m_browserMgr.CountAttached() > 0 ? TRUE : FALSE;
        return 0;
    }
    // The first request may ask, then hides the window and closes its browsers; the window is not
    // destroyed here.
    CloseOrConfirm();
    bHandled = TRUE;
    return 0;
}

void CBrowserWndDlg::CloseOrConfirm() {
    // Only a game view asks; any other kind hides and closes at once.
    if (m_viewKind == VIEW_KIND_GAME) {
        // A counter, so OnClose sees the question as open for the whole of its modal loop.
        ++m_confirming;
        int answer = ::MessageBoxW(m_hWnd, L"\u6e38\u620f\u8fd0\u884c\u4e2d\uff0c\u786e\u8ba4\u5173\u95ed\uff1f",
                                   L"\u63d0\u793a", MB_YESNO);
        --m_confirming;
        if (answer != IDYES) {
            // A page that closed meanwhile leaves its window as the user wants it; the next close request
            // decides.
            m_closeDeferred = 0;
            return;
        }
    }
    ShowWindow(false);
    m_browserMgr.CloseAll(0);
    // A request that arrived during the question is rechecked through a posted message, after this
    // call chain and the message box have returned.
    if (m_closeDeferred && m_confirming == 0) {
        m_closeDeferred = 0;
        PostMessage(kMsgCheckDeferredClose);
    }
}

void CBrowserWndDlg::CheckDeferredClose() {
    // Destroys only when a browser removal has marked the window as closing and no browser is
    // attached; otherwise a later close request decides.
    if (m_closing && m_browserMgr.CountAttached() == 0 && m_hWnd != nullptr) ::DestroyWindow(m_hWnd);
}

LRESULT CBrowserWndDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    ::SetErrorMode(SEM_NOGPFAULTERRORBOX);
    // Left unhandled so the base class still does its own destroy work.
    bHandled = FALSE;
    // A tab drag still running when the window goes is ended here, so its image does not stay on
    // screen.
    if (m_dragImage.GetSafeHandle() != nullptr) {
        ImageList_DragLeave(nullptr);
        ImageList_EndDrag();
        m_dragImage.DeleteImageList();
    }
    // Unregistered before the check, so this window no longer counts; when it was the last normal
    // one, the launcher comes back.
    theApp.UnregisterBrowserWindow(this);
    if (theApp.NoNormalWindows() && theApp.m_launcherView != nullptr) theApp.m_launcherView->Show(SW_SHOW);
    return 0;
}

LRESULT CBrowserWndDlg::OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    return WindowImplBase::OnNcHitTest(uMsg, wParam, lParam, bHandled);
}

LRESULT CBrowserWndDlg::OnGetMinMaxInfo(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (m_isPop) {
        m_minWidth = m_config->WindowSize.PopMinSize.cx;
        m_PaintManager.SetMinInfo(m_config->WindowSize.PopMinSize.cx, m_config->WindowSize.PopMinSize.cy);
    } else {
        // A normal window uses the larger of m_minWidth and the configured minimum width, so 927
        // wins over any smaller configured value.
        m_PaintManager.SetMinInfo(std::max(m_minWidth, m_config->WindowSize.MinSize.cx),
                                  m_config->WindowSize.MinSize.cy);
    }
    return WindowImplBase::OnGetMinMaxInfo(uMsg, wParam, lParam, bHandled);
}

LRESULT CBrowserWndDlg::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    // Sized for one deferred move per browser; EndDeferWindowPos runs only when
    // BeginDeferWindowPos returned a handle.
    HDWP deferral = ::BeginDeferWindowPos(static_cast<int>(m_browserMgr.m_browsersByUrl.size()));
    RECT rect;
    GetBrowserRect(&rect);
    m_browserMgr.Layout(deferral, m_hWnd, &rect);
    if (deferral != nullptr) ::EndDeferWindowPos(deferral);
    return WindowImplBase::OnSize(uMsg, wParam, lParam, bHandled);
}

LRESULT CBrowserWndDlg::OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    return WindowImplBase::OnSysCommand(uMsg, wParam, lParam, bHandled);
}

LRESULT CBrowserWndDlg::OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    return WindowImplBase::OnCreate(uMsg, wParam, lParam, bHandled);
}

LRESULT CBrowserWndDlg::OnLButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    return WindowImplBase::OnLButtonDown(uMsg, wParam, lParam, bHandled);
}

// IView

HWND CBrowserWndDlg::GetHWND() { return CWindowWnd::GetHWND(); }

// The destroy message is posted, so it is handled later on the window's own thread.
void CBrowserWndDlg::Destroy() { PostMessage(WM_DESTROY, 0, 0); }

void CBrowserWndDlg::Show(int nCmdShow) {
    if (nCmdShow == SW_SHOW) {
        // Posted, so the restore happens after this call returns.
        if (::IsIconic(m_hWnd)) PostMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
        // A maximised window is shown as it is: showing it as normal would give it back its restored size.
        if (::IsZoomed(m_hWnd))
            ::ShowWindow(m_hWnd, SW_SHOW);
        else
            ShowWindow(true, true);
        ::SetForegroundWindow(m_hWnd);
    } else {
        // SW_HIDE, SW_MINIMIZE and every other value except SW_SHOW only hide the window.
        ShowWindow(false);
    }
}

int CBrowserWndDlg::Create(CWnd*) {
    // Created at 0,0 with zero size; the caller places it afterwards. Returns 1 on success and 0
    // otherwise.
    return CWindowWnd::Create(nullptr, L"TAV", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, 0, nullptr) != nullptr
               ? 1
               : 0;
}

// IWebbrowserView

void CBrowserWndDlg::AttachBrowser(CWebBrowser* browser) {
    if (browser == nullptr) return;
    CWebBrowser::PopupRect requested = browser->m_popupRect;
    m_browserMgr.Attach(browser);
    m_pendingBrowser = browser;
    // A window that already exists just gains the browser; only the first browser creates and
    // places it.
    if (m_hWnd != nullptr) return;
    // The first browser: the window cascades from the last placed one by the configured caption height.
    int cascade = m_config->Browser.size.top;
    // Unset parts (-1) cascade: a last position of 100,80 and a caption height of 30 give 130,110.
    int x = requested.x != -1 ? requested.x : g_lastWindowPos.x + cascade;
    int y = requested.y != -1 ? requested.y : g_lastWindowPos.y + cascade;
    if (!Create(nullptr)) {
        // No window will ever show: F9 and the tray leave it alone, and its browsers close; the last one's
        // close releases this object.
        theApp.UnregisterBrowserWindow(this);
        m_createFailed = 1;
        m_pendingBrowser = nullptr;
        m_browserMgr.CloseAll(0);
        return;
    }
    // A -1 width or height becomes 0, which PlaceWindow turns into the default share.
    PlaceWindow(x, y, requested.width != -1 ? requested.width : 0, requested.height != -1 ? requested.height : 0);
    Show(SW_SHOW);
}

int CBrowserWndDlg::OnOpenUrl(int64_t, const wchar_t*) { return 0; }

int CBrowserWndDlg::RemoveBrowser(int64_t browserId) {
    // An unknown id is ignored.
    if (m_browserMgr.FindById(browserId) != nullptr) m_browserMgr.RemoveById(browserId);
    return 0;
}

void CBrowserWndDlg::OnBrowserClosed(CWebBrowser* browser) {
    if (browser == nullptr) return;
    // Cleared before the delete, so FindControls can never attach a freed browser.
    if (m_pendingBrowser == browser) m_pendingBrowser = nullptr;
    // CWebBrowser is always the most derived type here: nothing derives from it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
    delete browser;
#pragma GCC diagnostic pop
    // All three must hold: creation failed, there is no handle, and no browser is left at all, not
    // just none attached.
    if (m_createFailed && m_hWnd == nullptr && m_browserMgr.CountAll() == 0) ReleaseBrowserWindow(this);
}

int CBrowserWndDlg::OnNewWindow(CWebBrowser*, const wchar_t*, const wchar_t*, int, int, int, int, int, int, int) {
    return 0;
}

void CBrowserWndDlg::OnBrowserRemoved(int64_t browserId) {
    // Any browser removal marks the window as closing, which changes how OnClose and
    // CheckDeferredClose treat later close requests.
    m_closing = 1;
    // The tab bar stays locked across both the lookup and the removal, so the tab cannot change
    // between them.
    NavigatorTabLock lock(m_tabBar);
    if (m_tabBar.m_tabs.count(browserId) != 0) m_tabBar.RemoveTabById(browserId);
}

void CBrowserWndDlg::SetTitle(int64_t, const wchar_t* title) {
    // A fixed title ignores page titles; a null title leaves both the caption and the window text
    // as they are.
    if (m_fixedTitle || title == nullptr) return;
    CControlUI* caption = m_PaintManager.FindControl(L"windowcaption");
    if (caption != nullptr) caption->SetText(title);
    ::SetWindowTextW(m_hWnd, title);
}

void CBrowserWndDlg::SetFavicon(int64_t, const wchar_t*) {}

void CBrowserWndDlg::SetFullscreen(bool fullscreen) {
    if (fullscreen) {
        // Entering a second time does nothing. A window that is already maximised gets a posted
        // WM_SIZE, so its browsers are laid out over the full client area.
        if (m_fullscreen) return;
        m_fullscreen = 1;
        if (::IsZoomed(m_hWnd)) {
            PostMessage(WM_SIZE, 0, 0);
        } else {
            SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        }
    } else if (m_fullscreen) {
        m_fullscreen = 0;
        // Leaving restores the window even when it was maximised before entering.
        SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    }
}

void CBrowserWndDlg::Navigate(const wchar_t* url) {
    ExecuteJS(NavigateScript(url).c_str(), false);
    CWebBrowser* active = m_browserMgr.m_active;
    // The active browser is rekeyed under the new url so that lookups by url find it.
    if (active != nullptr) m_browserMgr.Rekey(active, url);
}

void CBrowserWndDlg::GetBrowserRect(RECT* out) {
    if (out == nullptr) return;
    RECT client = {0, 0, 0, 0};
    ::GetClientRect(m_hWnd, &client);
    // In fullscreen the browsers get the whole client area.
    if (m_fullscreen) {
        *out = client;
        return;
    }
    int border = m_config->Browser.size.left;
    // With a 1000x700 client, a border of 5 and a caption of 30, the rectangle runs from 5,30 to
    // 995,695.
    out->left = std::max(static_cast<int>(client.left) + m_borderWidth, border);
    out->top = std::max(static_cast<int>(client.top) + m_captionHeight, border);
    out->right = client.right - border;
    out->bottom = client.bottom - border;
    // A maximised window's browsers reach both side edges.
    if (::IsZoomed(m_hWnd)) {
        out->left = 0;
        out->right = client.right;
    }
}

void CBrowserWndDlg::ExecuteJS(const wchar_t* code, bool all) {
    CWebBrowser* active = m_browserMgr.m_active;
    // The active browser runs the code first; when all is set, the manager is also asked to run it
    // in every browser.
    if (active != nullptr && active->m_core != nullptr) active->m_core->ExecuteJavaScript(code, nullptr);
    if (all) m_browserMgr.ExecuteJavaScriptInAll(code);
}
