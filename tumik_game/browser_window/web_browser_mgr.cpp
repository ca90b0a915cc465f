/*
 * Keeps the browsers of one view in a map keyed by URL, and handles their ids, activation, tab
 * states and closing. Every public method takes the one process-wide critical section through
 * ContainersLock. The owning thread may take that lock again, so these methods call one another
 * while holding it. Work that must wait on the engine's thread, such as LoadURL and ShowWindow,
 * runs only after the lock is released: OpenOrFind loads after its locked block, and DeferredShows
 * makes its shows in its destructor. Closing takes two steps: RemoveLocked unfiles a browser and
 * queues it, and CloseNextQueued later closes queued browsers one per call.
 */
#include "web_browser_mgr.h"

#include <cwchar>
#include <mutex>
#include <utility>
#include <vector>

#include "cef_web_browser.h"
#include "app/tav_app.h"
#include "web_browser.h"
#include "webbrowser_view.h"

CRITICAL_SECTION g_browserContainersLock;
// OpenOrFind advances this inside its locked block, so concurrent opens through it get distinct
// ids.
int64_t g_nextBrowserId = 10000000;
HWND g_parkingWindow = nullptr;

namespace {

// Lets the first manager made, on whichever thread, initialise the critical section exactly once.
std::once_flag g_lockInit;

// Holds the containers' lock for a scope; the lock is recursive for its owning thread.
class ContainersLock {
public:
    ContainersLock() { EnterCriticalSection(&g_browserContainersLock); }
    ~ContainersLock() { LeaveCriticalSection(&g_browserContainersLock); }
    ContainersLock(const ContainersLock&) = delete;
    ContainersLock& operator=(const ContainersLock&) = delete;
};

// Null for a null browser or one whose core is not set, so callers can pass m_active unchecked.
HWND BrowserWindow(CWebBrowser* b) { return b && b->m_core ? b->m_core->GetHWND() : nullptr; }

// Browser windows belong to the engine's thread, and showing one from another thread waits for that thread,
// which may itself be waiting for the containers' lock: shows are collected under the lock and made once it
// is released (declare this before the lock).
class DeferredShows {
public:
    DeferredShows() = default;
    DeferredShows(const DeferredShows&) = delete;
    DeferredShows& operator=(const DeferredShows&) = delete;
    ~DeferredShows() {
        // Runs after the lock is gone: a DeferredShows declared before the ContainersLock is
        // destroyed after it, so these calls never hold the lock.
        for (auto& s : m_shows) ShowWindow(s.first, s.second);
    }
    void Add(CWebBrowser* b, int nCmdShow) {
        // The window is looked up when the show is added, under the lock; a browser that has no
        // window then is dropped, not retried.
        if (HWND w = BrowserWindow(b)) m_shows.emplace_back(w, nCmdShow);
    }

private:
    std::vector<std::pair<HWND, int>> m_shows;
};

HWND ViewWindow(IWebbrowserView* view) { return view ? view->GetHWND() : nullptr; }

// Parent of browsers whose view has no window yet; made on first use, never shown nor destroyed.
HWND ParkingWindow() {
    // Later calls return the cached window, so the class is registered and the window made once.
    if (g_parkingWindow) return g_parkingWindow;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = L"Client_TempWindow";
    RegisterClassW(&wc);
    g_parkingWindow = CreateWindowExW(0, L"Client_TempWindow", L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0,
                                      0, 1, 1, nullptr, nullptr, instance, nullptr);
    return g_parkingWindow;
}

}  // namespace

CWebBrowserMgr::CWebBrowserMgr() : m_active(nullptr), m_ownerView(nullptr) {
    std::call_once(g_lockInit, [] { InitializeCriticalSection(&g_browserContainersLock); });
}

CWebBrowserMgr::~CWebBrowserMgr() = default;

CWebBrowser* CWebBrowserMgr::OpenOrFind(RECT* rect, const wchar_t* url, IRegExternalJS* externalJS,
                                        int* created) {
    if (created) *created = 0;
    CWebBrowser* browser = nullptr;
    bool load = false;
    {
        ContainersLock hold;
        browser = FindByUrl(CString(url));
        if (!browser) {
            browser = CreateBrowser(rect, url, externalJS);
            FileLocked(browser, CString(url));
            browser->m_id = g_nextBrowserId++;
            if (created) *created = 1;
        } else {
            load = !url || browser->m_url.Find(url) < 0;
        }
    }
    // LoadURL waits until the browser exists; the engine's thread needs this lock to report that, so the wait
    // happens after the lock is released.
    if (load && browser->m_core) browser->m_core->LoadURL(url);
    return browser;
}

// First an exact, ordinal lookup of the key. Failing that, a linear scan compares each browser's
// m_url case-insensitively, so a browser filed under another key is still found by its current
// URL.
CWebBrowser* CWebBrowserMgr::FindByUrl(CString url) {
    ContainersLock hold;
    auto exact = m_browsersByUrl.find(url);
    if (exact != m_browsersByUrl.end()) return exact->second;
    for (auto& entry : m_browsersByUrl)
        if (entry.second && _wcsicmp(entry.second->m_url, url) == 0) return entry.second;
    return nullptr;
}

// Neither files the browser nor gives it an id; OpenOrFind does both. With no owner-view window,
// the browser is made 0 by 0 under the parking window, and a caller's rect is overwritten with
// zeros. A null rect stands for a zero one.
CWebBrowser* CWebBrowserMgr::CreateBrowser(RECT* rect, const wchar_t* url, IRegExternalJS* externalJS) {
    ContainersLock hold;
    RECT none = {0, 0, 0, 0};
    if (!rect) rect = &none;
    CWebBrowser* browser = new CWebBrowser();
    browser->m_owner = this;
    browser->Init(externalJS, m_ownerView);
    HWND parent = ViewWindow(m_ownerView);
    if (!parent) {
        *rect = RECT{0, 0, 0, 0};
        parent = ParkingWindow();
    }
    browser->m_url = url;
    std::wstring suffix = UserAgentSuffix();
    browser->m_core->Create(parent, *rect, url, browser, 0, suffix.c_str(), 0, 0);
    return browser;
}

// Ids are not keys, so this is a linear scan; null entries are skipped.
CWebBrowserMgr::BrowserMap::iterator CWebBrowserMgr::FindEntryById(int64_t id) {
    for (auto it = m_browsersByUrl.begin(); it != m_browsersByUrl.end(); ++it)
        if (it->second && it->second->m_id == id) return it;
    return m_browsersByUrl.end();
}

void CWebBrowserMgr::FileLocked(CWebBrowser* browser, const CString& key) {
    // A key already taken keeps its browser.
    m_browsersByUrl.emplace(key, browser);
}

// Unfiles the browser, forgets its tab state, tells the owner view and queues the browser for
// CloseNextQueued; the object itself is not deleted here.
void CWebBrowserMgr::RemoveLocked(BrowserMap::iterator it) {
    CWebBrowser* browser = it->second;
    m_browsersByUrl.erase(it);
    m_tabStates.erase(browser->m_id);
    if (m_ownerView) m_ownerView->OnBrowserRemoved(browser->m_id);
    m_closeQueue.push_back(browser);
}

// Hides the previously active browser and shows the one with id; asking for the one already active
// changes nothing.
void CWebBrowserMgr::Activate(int64_t id) {
    DeferredShows shows;
    ContainersLock hold;
    auto it = FindEntryById(id);
    CWebBrowser* browser = it == m_browsersByUrl.end() ? nullptr : it->second;
    if (browser == m_active && browser) return;
    shows.Add(m_active, SW_HIDE);
    if (browser) {
        m_active = browser;
        shows.Add(browser, SW_SHOW);
    }
}

// A browser whose tab state exists and is not 2 is only hidden and deactivated, and stays filed.
// With state 2, or with no state, it is also removed, queued and its core closed. Example: state 1
// leaves CountAll unchanged, while state 2 lowers it by one.
void CWebBrowserMgr::CloseById(int64_t id, int) {
    DeferredShows shows;
    ContainersLock hold;
    auto it = FindEntryById(id);
    if (it == m_browsersByUrl.end()) return;
    CWebBrowser* browser = it->second;
    if (browser == m_active) m_active = nullptr;
    shows.Add(browser, SW_HIDE);
    auto state = m_tabStates.find(id);
    if (state != m_tabStates.end() && state->second != 2) return;
    RemoveLocked(it);
    browser->m_closing = 1;
    if (browser->m_core) browser->m_core->Close();
}

// Like CloseById when removal goes ahead, but the core is not closed here; that is left to
// CloseNextQueued.
void CWebBrowserMgr::RemoveById(int64_t id) {
    DeferredShows shows;
    ContainersLock hold;
    auto it = FindEntryById(id);
    if (it == m_browsersByUrl.end()) return;
    CWebBrowser* browser = it->second;
    shows.Add(browser, SW_HIDE);
    if (browser == m_active) m_active = nullptr;
    RemoveLocked(it);
}

// Each call takes only the oldest queued browser. WM_CLOSE is posted, not sent, so this thread
// does not wait for the window to handle it.
void CWebBrowserMgr::CloseNextQueued() {
    ContainersLock hold;
    if (m_closeQueue.empty()) return;
    CWebBrowser* browser = m_closeQueue.front();
    m_closeQueue.pop_front();
    browser->m_closing = 1;
    if (browser->m_core) browser->m_core->Close();
    if (HWND w = BrowserWindow(browser)) PostMessageW(w, WM_CLOSE, 0, 0);
}

// Empties the map from its first key onward. Each browser goes through RemoveLocked, so the view
// hears of every removal and every browser is queued as well as closed; the argument is ignored.
void CWebBrowserMgr::CloseAll(int) {
    ContainersLock hold;
    while (!m_browsersByUrl.empty()) {
        CWebBrowser* browser = m_browsersByUrl.begin()->second;
        RemoveLocked(m_browsersByUrl.begin());
        browser->m_closing = 1;
        if (browser->m_core) browser->m_core->Close();
    }
    m_active = nullptr;
}

int CWebBrowserMgr::CountAll() {
    ContainersLock hold;
    return static_cast<int>(m_browsersByUrl.size());
}

// Counts browsers whose view has the owner view's window. If the owner view has no window, own is
// null, and browsers whose views also lack a window are the ones counted.
int CWebBrowserMgr::CountAttached() {
    ContainersLock hold;
    HWND own = ViewWindow(m_ownerView);
    int count = 0;
    for (auto& entry : m_browsersByUrl)
        if (entry.second && entry.second->m_view && ViewWindow(entry.second->m_view) == own) ++count;
    return count;
}

// Files the browser under its current m_url and makes it active only when none is; if that key is
// already taken, the browser is not filed.
void CWebBrowserMgr::Attach(CWebBrowser* browser) {
    if (!browser) return;
    DeferredShows shows;
    ContainersLock hold;
    browser->m_owner = this;
    FileLocked(browser, browser->m_url);
    if (!m_active) {
        m_active = browser;
        shows.Add(browser, SW_SHOW);
    }
}

void CWebBrowserMgr::AttachMoved(CWebBrowser* browser) { Attach(browser); }

// Unfiles without queuing, closing, notifying the view or dropping the tab state, so the browser
// object goes on living.
void CWebBrowserMgr::Detach(int64_t id) {
    ContainersLock hold;
    auto it = FindEntryById(id);
    if (it == m_browsersByUrl.end()) return;
    if (it->second == m_active) m_active = nullptr;
    m_browsersByUrl.erase(it);
}

// Removes the entry found by id, whatever its key, then files the browser under newUrl; if another
// browser already holds newUrl, this one is left unfiled.
void CWebBrowserMgr::Rekey(CWebBrowser* browser, CString newUrl) {
    if (!browser) return;
    ContainersLock hold;
    auto it = FindEntryById(browser->m_id);
    if (it != m_browsersByUrl.end()) m_browsersByUrl.erase(it);
    FileLocked(browser, newUrl);
}

void CWebBrowserMgr::Layout(HDWP& hdwp, HWND parent, const RECT* rect) {
    if (!rect) return;
    ContainersLock hold;
    int width = rect->right - rect->left, height = rect->bottom - rect->top;
    std::vector<HWND> windows;
    // A browser whose window does not exist yet is skipped: a null window would fail the whole deferral.
    auto add = [&](CWebBrowser* b) {
        if (HWND w = BrowserWindow(b)) windows.push_back(w);
    };
    // The active browser is moved first; after it come the others whose view window is parent.
    if (m_active) add(m_active);
    for (auto& entry : m_browsersByUrl)
        if (entry.second != m_active && entry.second && ViewWindow(entry.second->m_view) == parent)
            add(entry.second);
    for (HWND w : windows) {
        if (!hdwp) break;
        hdwp = ::DeferWindowPos(hdwp, w, nullptr, rect->left, rect->top, width, height, SWP_NOZORDER);
    }
    // Reached with hdwp null, either passed in null or after a DeferWindowPos failed. Example:
    // with three windows, a failure on the second stops the loop, and all three are then moved
    // directly.
    if (hdwp) return;
    // The moves deferred so far went with the deferral.
    for (HWND w : windows) ::SetWindowPos(w, nullptr, rect->left, rect->top, width, height, SWP_NOZORDER);
}

CWebBrowser* CWebBrowserMgr::FindById(int64_t id) {
    ContainersLock hold;
    auto it = FindEntryById(id);
    return it == m_browsersByUrl.end() ? nullptr : it->second;
}

// Runs under the lock for every filed browser that has a core, whatever its view.
void CWebBrowserMgr::ExecuteJavaScriptInAll(const wchar_t* code) {
    ContainersLock hold;
    for (auto& entry : m_browsersByUrl)
        if (entry.second && entry.second->m_core) entry.second->m_core->ExecuteJavaScript(code, nullptr);
}

bool CWebBrowserMgr::HasTab(int64_t id) {
    ContainersLock hold;
    return m_tabStates.count(id) != 0;
}

int CWebBrowserMgr::GetTabState(int64_t id) {
    ContainersLock hold;
    auto it = m_tabStates.find(id);
    return it == m_tabStates.end() ? 0 : it->second;
}

// Overwrites any existing state, unlike AddTabState.
void CWebBrowserMgr::SetTabState(int64_t id, int state) {
    ContainersLock hold;
    m_tabStates[id] = state;
}

void CWebBrowserMgr::AddTabState(int64_t id, int state) {
    ContainersLock hold;
    m_tabStates.insert({id, state});
}
