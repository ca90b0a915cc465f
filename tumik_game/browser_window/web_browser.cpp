/*
 * CWebBrowser wraps one engine browser object (m_core). It passes that object's callbacks on to
 * its view, and script calls on to its set of script functions. When a page opens a popup,
 * OnBeforePopup wraps the new object and asks the view whether to accept it. An accepted popup is
 * attached with no view, so OnBrowserCreated later gives it a new window whose kind follows the
 * opener's view. Destruction hands any remaining core to a detached thread that waits for it to
 * close.
 */
#include "web_browser.h"

#include <process.h>

#include <cwchar>
#include <vector>

#include "cef_web_browser_object.h"
#include "main_browser_wnd.h"
#include "launcher/module_explorer.h"
#include "reg_external_js.h"
#include "app/tav_app.h"
#include "view.h"
#include "web_browser_mgr.h"
#include "webbrowser_view.h"

#ifndef KEL_DROP_HOST_1
// Both hosts can be replaced by defining these macros when building.
#define KEL_DROP_HOST_1 L"game.tumik.example"
#endif
#ifndef KEL_DROP_HOST_2
#define KEL_DROP_HOST_2 L"www.tumik.example"
#endif

const wchar_t* const g_dropAllowedHosts[2] = {KEL_DROP_HOST_1, KEL_DROP_HOST_2};

namespace {

// Set through SetBrowserWindowFactory, and each call replaces the earlier factory. While it is
// null, the application creates the windows.
BrowserWindowFactory g_browserWindowFactory = nullptr;

IMainBrowserWnd* NewBrowserWindow() {
    if (g_browserWindowFactory) return g_browserWindowFactory(false);
    return theApp.CreateBrowserWindow(false);
}

// The name in the thread's ANSI code page; empty when it cannot be converted.
std::string ToThreadAnsi(const wchar_t* name) {
    if (!name) return std::string();
    // With a length of -1 the size includes the terminator. "openUrl" gives 8 here and is trimmed
    // to 7 below.
    int size = WideCharToMultiByte(CP_THREAD_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(size, '\0');
    if (WideCharToMultiByte(CP_THREAD_ACP, 0, name, -1, &out[0], size, nullptr, nullptr) <= 0)
        return std::string();
    out.resize(size - 1);
    return out;
}

}  // namespace

void SetBrowserWindowFactory(BrowserWindowFactory factory) { g_browserWindowFactory = factory; }

bool IsDropForbiddenUrl(const wchar_t* url) {
    if (!url) return true;
    // Only the site's own pages: the prefix must open the address, so another page cannot borrow the right
    // by carrying the prefix in its query string.
    for (const wchar_t* host : g_dropAllowedHosts) {
        std::wstring prefix = std::wstring(L"https://") + host + L"/";
        if (wcsncmp(url, prefix.c_str(), prefix.size()) == 0) return false;
    }
    return true;
}

CWebBrowser::CWebBrowser()
    : m_core(nullptr),
      m_externalJS(nullptr),
      m_view(nullptr),
      m_opener(nullptr),
      m_owner(nullptr),
      m_closing(0),
      m_id(0),
      m_attached(0),
      m_popupRect{-1, -1, -1, -1} {}

CWebBrowser::~CWebBrowser() {
    if (m_core) {
        // The core may still be closing: a detached waiter deletes it once it reports closed.
        uintptr_t thread = _beginthreadex(nullptr, 0, CloseWaiterThreadProc, m_core, 0, nullptr);
        // Closing the handle leaves the waiter thread running on its own.
        if (thread)
            CloseHandle(reinterpret_cast<HANDLE>(thread));
        else  // waiting here could stall the engine's thread that is closing it; the object is left behind
            OutputDebugStringW(L"CWebBrowser: no close waiter for the browser object");
        m_core = nullptr;
    }
}

void CWebBrowser::Init(IRegExternalJS* externalJS, IWebbrowserView* view) {
    // A popup already holds the engine's object before Init runs, so that object is kept and no
    // new one is made.
    if (!m_core) m_core = new CCefWebBrowser();
    if (externalJS) {
        std::vector<const wchar_t*> names;
        externalJS->GetFunctionNames(names);
        for (const wchar_t* name : names) {
            std::string ansi = ToThreadAnsi(name);
            // A name that cannot be converted is registered as null.
            m_core->RegisterExternalFunction(ansi.empty() ? nullptr : ansi.c_str(), nullptr);
        }
    }
    m_externalJS = externalJS;
    m_view = view;
}

void CWebBrowser::Attach(IWebbrowserView* view) {
    m_attached = 1;
    m_view = view;
    HWND parent = view ? view->GetHWND() : nullptr;
    std::wstring suffix = UserAgentSuffix();
    if (m_core) m_core->Attach(parent, RECT{0, 0, 0, 0}, this, 0, suffix.c_str(), 0, 0);
}

void CWebBrowser::OnBrowserCreated(ICefWebBrowser*, int) {
    // Only browsers passed through Attach (popups) get a new window here, which replaces any
    // earlier view.
    if (m_attached == 1) {
        IMainBrowserWnd* window = NewBrowserWindow();
        m_view = window;
    }
    // For example, a popup from the login view becomes a game window, and a popup from a game
    // window becomes kind 2.
    if (m_opener && m_opener->m_view && m_view)
        m_view->m_viewKind = ViewKindForOpener(m_opener->m_view->m_viewKind);
    if (m_view) m_view->AttachBrowser(this);
}

int CWebBrowser::OnBeforePopup(ICefWebBrowser*, int, const wchar_t* targetUrl, const wchar_t* targetFrameName,
                               ICefWebBrowser* newBrowser, int x, int y, int width, int height) {
    CWebBrowser* popup = new CWebBrowser();
    popup->m_core = newBrowser;
    popup->m_owner = m_owner;
    popup->Init(m_externalJS, nullptr);
    // Without a view nobody can adopt the popup.
    int verdict =
        m_view ? m_view->OnNewWindow(popup, targetUrl, targetFrameName, 2, 0, x, y, width, height, 0) : 1;
    if (verdict != 0) {
        // A refused popup's core never gets a browser and so never reports closed: it goes at once, with no
        // waiter thread.
        popup->m_core = nullptr;
        // m_core is cleared first, so the destructor starts no waiter. The engine object is
        // deleted directly on the next line.
        delete popup;
        delete newBrowser;
        return verdict;
    }
    // Attach marks the popup so that OnBrowserCreated opens a window for it. The opener and
    // requested rectangle are recorded afterwards.
    popup->Attach(nullptr);
    popup->m_opener = this;
    popup->m_popupRect = {x, y, width, height};
    return 0;
}

void CWebBrowser::OnBeforeClose() {
    // The view may delete this object.
    if (m_view) m_view->OnBrowserClosed(this);
}

// Returns false when there is no view; otherwise the view decides.
bool CWebBrowser::DoClose() { return m_view ? m_view->RemoveBrowser(m_id) != 0 : false; }

bool CWebBrowser::OnBeforeBrowse(ICefWebBrowser*, int, const wchar_t*, bool) { return false; }

void CWebBrowser::Reserved5(ICefWebBrowser*, int, int) {}

void CWebBrowser::OnResourceLoadComplete(ICefWebBrowser*, int, const char*, const char*) {
    CModuleExplorer::Instance();
}

void CWebBrowser::OnLoadingStateChange(ICefWebBrowser*, bool, bool, bool) {}
void CWebBrowser::OnLoadStart(ICefWebBrowser*, const wchar_t*) {}
void CWebBrowser::OnLoadEnd(ICefWebBrowser*, const wchar_t*, int) {}
void CWebBrowser::OnLoadError(ICefWebBrowser*, const wchar_t*, const wchar_t*, int) {}
void CWebBrowser::OnBeforeDownload(ICefWebBrowser*, int, const wchar_t*, const wchar_t*) {}

bool CWebBrowser::IsDropForbidden(ICefWebBrowser*, int, const wchar_t* url) {
    return IsDropForbiddenUrl(url);
}

void CWebBrowser::OnFirstDocumentLoaded() {}
void CWebBrowser::OnAddressChange(ICefWebBrowser*, const wchar_t*) {}

void CWebBrowser::OnTitleChange(ICefWebBrowser*, int, const wchar_t* title) {
    m_title = title;
    // The title is always stored, but the view hears of it only while this is its owner's active
    // browser.
    if (m_owner && m_owner->m_active == this && m_view) m_view->SetTitle(m_id, title);
}

void CWebBrowser::OnFaviconURLChange(ICefWebBrowser*, const wchar_t* iconUrl) {
    if (m_view) m_view->SetFavicon(m_id, iconUrl);
}

void CWebBrowser::OnFullscreenModeChange(ICefWebBrowser*, bool fullscreen) {
    if (m_view) m_view->SetFullscreen(fullscreen);
}

void CWebBrowser::Reserved18(int, int) {}

void CWebBrowser::OnExternalInvoke(ICefWebBrowser*, int, const wchar_t* name, int argc, const wchar_t** argv,
                                   ICefV8Retval* retval) {
    // A browser with no script function set ignores every call. retval is passed on unchanged.
    if (m_externalJS) m_externalJS->Invoke(name, argc, argv, retval, this);
}

int CWebBrowser::OpenUrl(ICefWebBrowser*, int, const wchar_t* url, int) {
    m_url = url;
    if (url && (wcsstr(url, L"http://") || wcsstr(url, L"https://")))
        return m_view ? m_view->OnOpenUrl(m_id, url) : 0;
    return 1;
}

void CWebBrowser::Reserved21(int, int) {}
void CWebBrowser::Reserved22(int, int, int) {}
void CWebBrowser::Reserved23(int, int, int, int) { CModuleExplorer::Instance(); }
