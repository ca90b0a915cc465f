/*
 * Hosts the launcher's login page in a dialog and decides what becomes of the pages it tries to
 * open. OnInitDialog opens the page through m_browsers at the rectangle from GetBrowserRect, and
 * OnSize hands that rectangle to m_browsers.Layout again on every resize. Popups go through
 * ClassifyLoginPopup: a start-flag match hides this view and the launcher and lets the popup open,
 * an http(s) address goes to g_systemBrowserOpener, and anything else is refused. The application
 * quits once both the window's final destroy and the browser's close have been reported.
 */
#include "login_web_view_dlg.h"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>

#include "cef_web_browser.h"
#include "browser_window/external_js.h"
#include "app/resource.h"
#include "app/tav_app.h"

namespace {

// Default opener: hands the address to the shell's "open" verb with no owner window.
void OpenInSystemBrowser(const wchar_t* url) {
    ::ShellExecuteW(nullptr, L"open", url, nullptr, nullptr, SW_SHOW);
}

// Starts as the shell opener, so OnNewWindow can call it without any setup.
SystemBrowserOpener g_systemBrowserOpener = OpenInSystemBrowser;

bool StartsWithNoCase(const wchar_t* text, const wchar_t* prefix) {
    return _wcsnicmp(text, prefix, wcslen(prefix)) == 0;
}

}  // namespace

void SetSystemBrowserOpener(SystemBrowserOpener opener) {
    // A null opener falls back to the shell, so g_systemBrowserOpener is never null when it is
    // called.
    g_systemBrowserOpener = opener ? opener : OpenInSystemBrowser;
}

LoginPopupVerdict ClassifyLoginPopup(const wchar_t* url, const wchar_t* startFlag) {
    CString lower(url);
    lower.MakeLower();
    if (lower.Find(startFlag ? startFlag : L"") >= 0) return LOGIN_POPUP_GAME_START;
    // Only http and https go to the system browser; other schemes, such as file:, are refused
    // outright.
    if (url && (StartsWithNoCase(url, L"http://") || StartsWithNoCase(url, L"https://")))
        return LOGIN_POPUP_SYSTEM_BROWSER;
    return LOGIN_POPUP_REFUSED;
}

BEGIN_MESSAGE_MAP(CLoginWebViewDlg, CStandardDialog)
    ON_WM_CREATE()
    ON_WM_SIZE()
    ON_WM_CLOSE()
    ON_WM_DESTROY()
    ON_WM_NCDESTROY()
END_MESSAGE_MAP()

CLoginWebViewDlg::CLoginWebViewDlg(CWnd* parent)
    : CStandardDialog(IDD_LOGIN_WEB_VIEW, parent),
      m_loginBrowser(nullptr),
      m_layout(LauncherLayout::Instance()),
      m_closeRequested(0),
      m_destroyed(0),
      m_browserClosed(0),
      m_quitDone(0) {
    m_browsers.m_ownerView = this;
}

CLoginWebViewDlg::~CLoginWebViewDlg() = default;

HWND CLoginWebViewDlg::GetHWND() { return m_hWnd; }

void CLoginWebViewDlg::Destroy() { ::PostMessageW(m_hWnd, WM_DESTROY, 0, 0); }

void CLoginWebViewDlg::Show(int nCmdShow) {
    // The parent (the launcher) is shown or hidden along with this view, so OnNewWindow's SW_HIDE
    // hides both.
    if (HWND parent = ::GetParent(m_hWnd)) ::ShowWindow(parent, nCmdShow);
    ::ShowWindow(m_hWnd, nCmdShow);
}

int CLoginWebViewDlg::Create(CWnd* parent) { return CDialog::Create(IDD_LOGIN_WEB_VIEW, parent); }

// Posting rather than calling runs the layout later, through OnSize, with the client size as it is
// now.
void CLoginWebViewDlg::AttachBrowser(CWebBrowser*) {
    RECT client = {};
    ::GetClientRect(m_hWnd, &client);
    ::PostMessageW(m_hWnd, WM_SIZE, SIZE_RESTORED,
                   MAKELPARAM(client.right - client.left, client.bottom - client.top));
}

int CLoginWebViewDlg::OnOpenUrl(int64_t, const wchar_t*) { return 0; }

int CLoginWebViewDlg::RemoveBrowser(int64_t browserId) {
    // Only an id the manager still holds is removed; the result is always 0.
    if (m_browsers.FindById(browserId)) m_browsers.RemoveById(browserId);
    return 0;
}

void CLoginWebViewDlg::OnBrowserClosed(CWebBrowser*) {
    // One of the two conditions for quitting; OnNcDestroy sets the other.
    m_browserClosed.store(1);
    QuitWhenBothDone();
}

// Returns 0, letting the popup open, only for a game start. Both other verdicts return 1, an
// http(s) address first being handed to the system browser.
int CLoginWebViewDlg::OnNewWindow(CWebBrowser*, const wchar_t* url, const wchar_t*, int, int, int, int, int,
                                  int, int) {
    switch (ClassifyLoginPopup(url, m_layout ? m_layout->GameStartWebFlag.c_str() : L"")) {
        case LOGIN_POPUP_GAME_START:
            Show(SW_HIDE);
            return 0;
        case LOGIN_POPUP_SYSTEM_BROWSER:
            g_systemBrowserOpener(url);
            return 1;
        default:
            return 1;
    }
}

void CLoginWebViewDlg::OnBrowserRemoved(int64_t) {}
void CLoginWebViewDlg::SetTitle(int64_t, const wchar_t*) {}
void CLoginWebViewDlg::SetFavicon(int64_t, const wchar_t*) {}
void CLoginWebViewDlg::SetFullscreen(bool) {}
int64_t CLoginWebViewDlg::OpenTab(const wchar_t*, const wchar_t*, const wchar_t*, int, int) { return 0; }
void CLoginWebViewDlg::Navigate(const wchar_t*) {}

// Example: MainView given as rect(10,20,800,600) yields {0,0,800,600}, a page of 800x600 starting
// at the client origin.
void CLoginWebViewDlg::GetBrowserRect(RECT* out) {
    if (!out) return;
    // The view itself lies at the layout's MainView rectangle (x, y, width and height in left, top, right and
    // bottom), so the page fills it.
    const RECT& r = m_layout->MainView.rect;
    *out = RECT{0, 0, r.right, r.bottom};
}

BOOL CLoginWebViewDlg::OnInitDialog() {
    CStandardDialog::OnInitDialog();
    m_viewKind = VIEW_KIND_LOGIN;
    OpenLoginPage();
    return TRUE;
}

int CLoginWebViewDlg::OpenLoginPage() {
    RECT rect = {};
    GetBrowserRect(&rect);
    // A second call reattaches the existing login page instead of opening another.
    if (m_loginBrowser) {
        m_loginBrowser->Attach(this);
        return 1;
    }
    int created = 0;
    m_loginBrowser =
        m_browsers.OpenOrFind(&rect, m_layout->MainView.url.c_str(), &g_loginExternalJS, &created);
    m_browsers.Activate(m_loginBrowser->m_id);
    // The login page is never closed as a tab.
    m_browsers.SetTabState(m_loginBrowser->m_id, 1);
    return 1;
}

void CLoginWebViewDlg::RequestClose() { ::PostMessageW(m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0); }

void CLoginWebViewDlg::ExecuteJavaScript(const wchar_t* code, bool all) {
    CWebBrowser* active = m_browsers.m_active;
    if (active && active->m_core) active->m_core->ExecuteJavaScript(code, nullptr);
    if (all) m_browsers.ExecuteJavaScriptInAll(code);
}

// Escape destroys the window at once, skipping OnClose's two passes; quitting still waits for the
// browser's close.
void CLoginWebViewDlg::OnCancel() { DestroyWindow(); }

int CLoginWebViewDlg::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    return CStandardDialog::OnCreate(lpCreateStruct) == -1 ? -1 : 0;
}

// The count is read under g_browserContainersLock and only sizes the deferral. BeginDeferWindowPos
// is asked for at least one slot, so an empty manager still gets a valid request.
void CLoginWebViewDlg::OnSize(UINT nType, int cx, int cy) {
    int count = 0;
    {
        EnterCriticalSection(&g_browserContainersLock);
        count = static_cast<int>(m_browsers.m_browsersByUrl.size());
        LeaveCriticalSection(&g_browserContainersLock);
    }
    HDWP hdwp = ::BeginDeferWindowPos(std::max(count, 1));
    RECT rect = {};
    GetBrowserRect(&rect);
    m_browsers.Layout(hdwp, m_hWnd, &rect);  // null when the deferral was given up
    if (hdwp) ::EndDeferWindowPos(hdwp);
    CStandardDialog::OnSize(nType, cx, cy);
}

void CLoginWebViewDlg::OnClose() {
    if (!m_closeRequested) {
        // First close: only the login page's browser is asked to close; the engine's answer closes us again.
        m_browsers.CloseAll(0);
        m_closeRequested = 1;
        return;
    }
    CStandardDialog::OnClose();
}

void CLoginWebViewDlg::OnDestroy() { CStandardDialog::OnDestroy(); }

// The flag is set only after the base handler, the last message the window receives, has run.
void CLoginWebViewDlg::OnNcDestroy() {
    CStandardDialog::OnNcDestroy();
    m_destroyed.store(1);
    QuitWhenBothDone();
}

// Each side stores its own flag before loading both, so at least one caller sees both set; the
// exchange lets only the first of them quit.
void CLoginWebViewDlg::QuitWhenBothDone() {
    // The two events come on two threads; whichever sees the other's flag ends the application, once.
    if (m_destroyed.load() && m_browserClosed.load() && m_quitDone.exchange(1) == 0) theApp.QuitApplication();
}
