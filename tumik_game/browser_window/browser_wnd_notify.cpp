// The browser window towards its skin and its tabs: control notifications, the skin's buttons, tab dragging
// and tear-off, and the tab operations.
#include "browser_wnd_dlg.h"

#include <shellapi.h>

#include <cstdlib>

#include "cef_all_cookie_visitor_imp.h"
#include "external_js.h"
#include "launcher/module_explorer.h"
#include "app/tav_app.h"
#include "web_browser.h"

// Set to 1 by ShowQuickHideBalloon and not reset in this document, so the quick-hide balloon
// appears on the first hide only.
int g_balloonShown = 0;

namespace {

// GetInterface gives null for any control that is not an option, and a null control is caught
// first. So close buttons, skin buttons and null parents all give false.
bool IsTabOption(CControlUI* control) {
    if (control == nullptr) return false;
    auto* option = static_cast<COptionUI*>(control->GetInterface(DUI_CTR_OPTION));
    return option != nullptr && wcscmp(option->GetGroup(), L"navigatorTab") == 0;
}

// Keeps points left of or above the window negative: a low word of 0xFFF6 gives -10, not 65526.
int SignedLow(LPARAM value) { return static_cast<short>(LOWORD(value)); }
int SignedHigh(LPARAM value) { return static_cast<short>(HIWORD(value)); }

// Restores a window that is minimised (its top edge off the screen) and brings it to the front.
void BringUp(HWND window) {
    RECT rect = {0, 0, 0, 0};
    ::GetWindowRect(window, &rect);
    if (rect.top < 0) ::PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    ::ShowWindow(window, SW_SHOW);
    ::SetForegroundWindow(window);
}

}  // namespace

// Each message type is tested on its own, not in an else chain, and the base class sees every
// message at the end.
void CBrowserWndDlg::Notify(TNotifyUI& msg) {
    CControlUI* sender = msg.pSender;
    CDuiString name = sender != nullptr ? sender->GetName() : CDuiString();

    if (msg.sType == DUI_MSGTYPE_SELECTCHANGED && IsTabOption(sender)) {
        // Tabs are named "tab_<id>", so selecting "tab_42" activates browser 42.
        int64_t id = NavigatorTabBar::ParseTabId(name);
        m_browserMgr.Activate(id);
        {
            // Previous and current ids change together under the lock, so RemoveTab can fall back
            // to the previous tab.
            NavigatorTabLock lock(m_tabBar);
            m_tabBar.m_previousId = m_tabBar.m_currentId;
            m_tabBar.m_currentId = id;
        }
        ::SetWindowTextW(m_hWnd, m_tabBar.GetTabTitle(id));
    }
    if (msg.sType == DUI_MSGTYPE_CLICK && sender != nullptr) {
        // The close button is laid over its tab as a cover, so its parent is the tab it closes.
        if (name == L"navigatorTabCloseBtn" && IsTabOption(sender->GetParent())) {
            CloseTab(static_cast<COptionUI*>(sender->GetParent()->GetInterface(DUI_CTR_OPTION)));
        } else if (name == L"btnPavis1" || name == L"btnPavis2" || name == L"btnPavis3" || name == L"btnPavis4") {
            // The address comes from the installed skin, not from a page.
            ::ShellExecuteW(nullptr, L"open", sender->GetUserData(), nullptr, nullptr, SW_SHOW);
        } else if (name == L"btnPavis5") {
            // Cookies go first, so the reload of the active page is sent without them. With no
            // active page, nothing reloads.
            ClearAllCookies();
            CWebBrowser* active = m_browserMgr.m_active;
            if (active != nullptr && active->m_core != nullptr) active->m_core->Reload();
        } else if (name == L"hidebtn") {
            ShowWindow(false);
            if (g_balloonShown == 0) ShowQuickHideBalloon();
        } else if (name == L"btnClose") {
            CloseOrConfirm();
        }
    }
    if (msg.sType == DUI_MSGTYPE_DRAGSTART && IsTabOption(sender)) {
        BeginTabDrag(SignedLow(msg.lParam), SignedHigh(msg.lParam));
    }
    if (msg.sType == DUI_MSGTYPE_DRAGEND && IsTabOption(sender)) {
        // A zero wParam means the tab was not dropped; TearOffTab then only ends the drag.
        TearOffTab(NavigatorTabBar::ParseTabId(name), msg.wParam, SignedLow(msg.lParam), SignedHigh(msg.lParam));
    }
    WindowImplBase::Notify(msg);
}

void CBrowserWndDlg::CloseTab(COptionUI* tab) {
    // The count is taken before removal. With a single tab, the window closes or asks to close
    // even when that tab stays.
    size_t count = m_tabBar.m_tabs.size();
    if (count > 0) {
        int64_t id = NavigatorTabBar::ParseTabId(tab->GetName());
        // A tab with a tab state stays; its close button does nothing.
        if (!m_browserMgr.HasTab(id)) {
            m_tabBar.RemoveTab(tab);
            m_browserMgr.CloseById(id, 0);
        }
    }
    if (count == 1) CloseOrConfirm();
}

void CBrowserWndDlg::ShowQuickHideBalloon() {
    theApp.m_trayMenu.ShowBalloon(L"\u6211\u5728\u8fd9\u91cc", L"");
    g_balloonShown = 1;
}

void CBrowserWndDlg::ShowTrayBalloon(CString text, CString title) {
    theApp.m_trayMenu.ShowBalloon(text.GetString(), title.GetString());
}

void CBrowserWndDlg::SetTabIcon(int64_t id, CString path) { m_tabBar.SetTabIcon(id, path.GetString()); }

void CBrowserWndDlg::LoadUrlInActiveTab(const wchar_t* url) {
    CWebBrowser* active = m_browserMgr.m_active;
    if (active != nullptr && active->m_core != nullptr) active->m_core->LoadURL(url);
}

// On the first DRAGSTART this builds the drag image and starts the drag; later calls only move the
// image. With fewer than two tabs there is no drag, so the last tab can't be torn off.
BOOL CBrowserWndDlg::BeginTabDrag(int x, int y) {
    if (m_tabBar.m_tabs.size() < 2) return FALSE;
    RECT window = {0, 0, 0, 0};
    ::GetWindowRect(m_hWnd, &window);
    int width = window.right - window.left;
    int height = window.bottom - window.top;
    // The point is relative to the window. A window at (100, 50) and a point (20, 5) give (120,
    // 55) on screen.
    int screenX = x + window.left;
    int screenY = y + window.top;
    if (m_dragImage.GetImageCount() > 0) {
        ImageList_DragMove(screenX, screenY);
        return TRUE;
    }

    // The drag image: the window as it looks now, at half its size.
    int halfWidth = static_cast<int>(static_cast<unsigned>(width) / 2);
    int halfHeight = static_cast<int>(static_cast<unsigned>(height) / 2);
    HDC windowDC = ::GetDC(m_hWnd);
    HDC memoryDC = ::CreateCompatibleDC(windowDC);
    // Only the half that receives the snapshot: the list then holds exactly one image.
    HBITMAP bitmap = ::CreateCompatibleBitmap(windowDC, halfWidth, halfHeight);
    HGDIOBJ oldBitmap = ::SelectObject(memoryDC, bitmap);
    int oldMode = ::SetStretchBltMode(memoryDC, HALFTONE);
    ::StretchBlt(memoryDC, 0, 0, halfWidth, halfHeight, windowDC, 0, 0, width, height, SRCCOPY);
    ::SetStretchBltMode(memoryDC, oldMode);
    ::SelectObject(memoryDC, oldBitmap);
    ::DeleteDC(memoryDC);
    ::ReleaseDC(m_hWnd, windowDC);
    // Any older list goes before a list of the halved size is made, starting empty and growing by
    // one image.
    m_dragImage.DeleteImageList();
    if (m_dragImage.Create(halfWidth, halfHeight, ILC_COLOR32, 0, 1)) {
        // The list keeps its own copy, so the bitmap can be deleted right after.
        ImageList_AddMasked(m_dragImage, bitmap, RGB(0, 0, 0));
    }
    ::DeleteObject(bitmap);
    if (m_dragImage.GetImageCount() == 0) {
        // No image (a window too small to halve, or no memory): no drag.
        m_dragImage.DeleteImageList();
        return FALSE;
    }
    // A null window for DragEnter makes the drag use screen coordinates, which is why screenX and
    // screenY are passed.
    ImageList_BeginDrag(m_dragImage, 0, 10, 10);
    ImageList_DragEnter(nullptr, screenX, screenY);
    return TRUE;
}

BOOL CBrowserWndDlg::TearOffTab(int64_t id, WPARAM dropped, int x, int y) {
    // Returns FALSE only when no drag is in progress. In every other case the drag ends here.
    if (m_dragImage.GetImageCount() == 0) return FALSE;
    ImageList_DragLeave(nullptr);
    ImageList_EndDrag();
    m_dragImage.DeleteImageList();
    if (dropped == 0) return TRUE;

    CWebBrowser* browser = m_browserMgr.FindById(id);
    // A tab without a browser would make an empty window that nothing could close.
    if (browser == nullptr) return TRUE;
    // The title is read before the tab button is removed, because the title lives only in that
    // button's text.
    m_browserMgr.Detach(id);
    CDuiString title = m_tabBar.GetTabTitle(id);
    m_tabBar.RemoveTabById(id);

    // The new window receives this same browser object, plus any tab state kept for the id.
    auto* pop = static_cast<CBrowserWndDlg*>(theApp.CreateBrowserWindow(true));
    pop->m_pendingBrowser = browser;
    pop->m_browserMgr.AttachMoved(browser);
    if (m_browserMgr.HasTab(id)) pop->m_browserMgr.AddTabState(id, m_browserMgr.GetTabState(id));

    pop->CWindowWnd::Create(nullptr, L"TAV", WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_OVERLAPPEDWINDOW, 0, 0, 0,
                            0, 0, nullptr);
    RECT window = {0, 0, 0, 0};
    ::GetWindowRect(m_hWnd, &window);
    // The drop point is converted to the screen as in BeginTabDrag, each coordinate taken as its
    // absolute value.
    int popX = std::abs(x + static_cast<int>(window.left));
    int popY = std::abs(y + static_cast<int>(window.top));
    pop->m_placed = 1;
    ::SetWindowPos(pop->m_hWnd, nullptr, popX, popY, pop->DefaultWidth(), pop->DefaultHeight(), SWP_NOZORDER);

    pop->m_fixedTitle = 1;
    ::SetWindowTextW(pop->m_hWnd, title);
    CControlUI* caption = pop->m_PaintManager.FindControl(L"windowcaption");
    // The caption control can be missing from the skin; then only the window text shows the title.
    if (caption != nullptr) caption->SetText(title);
    pop->ShowWindow(true, true);
    return TRUE;
}

int64_t CBrowserWndDlg::OpenTabForUrl(const CString& url, const CString&) {
    RECT rect;
    GetBrowserRect(&rect);
    int created = 0;
    CWebBrowser* browser = m_browserMgr.OpenOrFind(&rect, url, &g_mainExternalJS, &created);
    if (browser == nullptr) return 0;
    int64_t id = browser->m_id;
    HWND viewWindow = browser->m_view != nullptr ? browser->m_view->GetHWND() : nullptr;
    // An existing browser that belongs to another window is only brought up there, and no tab is
    // added here.
    if (viewWindow != m_hWnd && !created) {
        BringUp(viewWindow);
        return id;
    }
    m_browserMgr.Activate(id);
    std::wstring title = CModuleExplorer::Instance()->TitleForUrl(url.GetString());
    m_tabBar.OpenTab(id, title);
    if (!title.empty()) ::SetWindowTextW(m_hWnd, title.c_str());
    return id;
}

int64_t CBrowserWndDlg::OpenTab(const wchar_t* url, const wchar_t* title, const wchar_t*, int remember,
                                int tabState) {
    // A remembered tab state keeps the tab when its close button is pressed, and lets
    // RefreshTabTitles retitle it.
    int64_t id = OpenTabForUrl(url, title);
    if (remember) m_browserMgr.AddTabState(id, tabState);
    return id;
}

void CBrowserWndDlg::ShowBrowserTab(int64_t id, const CString& script) {
    CWebBrowser* browser = m_browserMgr.FindById(id);
    if (browser == nullptr) return;
    m_browserMgr.Activate(id);
    // A new tab gets no text yet; RefreshTabTitles fills it in when the id has a tab state.
    m_tabBar.OpenTab(id, CDuiString());
    BringUp(m_hWnd);
    RefreshTabTitles();
    if (browser->m_core != nullptr) browser->m_core->ExecuteJavaScript(script, nullptr);
}

void CBrowserWndDlg::RefreshTabTitles() {
    // The lock is held only to read one id, and is released while browsers and titles are looked
    // up. A tab removed in between ends the loop at the size check.
    for (size_t i = 0; i < m_tabBar.m_tabs.size(); ++i) {
        int64_t id = 0;
        {
            NavigatorTabLock lock(m_tabBar);
            if (i >= m_tabBar.m_tabs.size()) break;
            auto entry = m_tabBar.m_tabs.begin();
            std::advance(entry, i);
            id = entry->first;
        }
        CWebBrowser* browser = m_browserMgr.FindById(id);
        if (!m_browserMgr.HasTab(id) || browser == nullptr) continue;
        std::wstring title = CModuleExplorer::Instance()->TitleForUrl(browser->m_url.GetString());
        if (title.empty()) continue;
        m_tabBar.SetTabTitle(id, title);
        bool current;
        {
            NavigatorTabLock lock(m_tabBar);
            current = m_tabBar.m_currentId == id;
        }
        // Only the current tab's title is copied to the window.
        if (current) ::SetWindowTextW(m_hWnd, title.c_str());
    }
}
