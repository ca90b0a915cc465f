/*
 * Turns the host's calls into calls on the engine's client and browser, and relays the client's
 * events back to the host through the container methods. State shared across threads is the client
 * reference held under m_lock, the atomic flags for pending, created, attached and closed, and a
 * manual-reset event that OnAfterCreated and OnBeforeClose signal. Create marks creation pending
 * before asking the client for a browser, so LoadURL and Reload can block in WaitForCreated until
 * OnAfterCreated sets the created flag. OnBeforeClose drops the client and sets the closed flag
 * last; after that CloseWaiterThreadProc may delete the object.
 */
#include "cef_web_browser_object.h"

#include <cstdio>
#include <string>

#include "include/cef_browser.h"
#include "include/cef_task.h"
#include "function_table.h"

// Default limit of 30000 ms on the total time one WaitForCreated call may block.
DWORD CCefWebBrowser::s_createWaitMs = 30000;

// Creating the client here means GetClient returns non-null until OnBeforeClose or the destructor
// clears it. SetContainer routes the client's events to this object.
CCefWebBrowser::CCefWebBrowser() : m_client(new CWebClient()) {
    m_client->SetContainer(this);
    // Manual-reset and initially unsignalled. Once set, it stays set, so later waits return at
    // once and the loop relies on the flags. If the event cannot be made, the handle is null and
    // WaitForCreated falls back to Sleep(1).
    m_stateEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CCefWebBrowser::~CCefWebBrowser() {
    CefRefPtr<CWebClient> client;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Swapping under the lock moves the reference out, so GetClient on any other thread
        // returns null from here on.
        client.swap(m_client);
    }
    // A client that outlives this object (its browser never closed) must not report to it.
    if (client) client->SetContainer(nullptr);
    // Releases this object's reference; the client itself lives on if the engine still holds one.
    client = nullptr;
    if (m_stateEvent) CloseHandle(m_stateEvent);
}

// Returns its own reference, taken under the lock, so a caller keeps the client alive even if
// OnBeforeClose clears m_client meanwhile.
CefRefPtr<CWebClient> CCefWebBrowser::GetClient() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_client;
}

CefRefPtr<CefBrowser> CCefWebBrowser::GetCefBrowser() {
    CefRefPtr<CWebClient> client = GetClient();
    return client ? client->GetBrowser() : nullptr;
}

bool CCefWebBrowser::WaitForCreated() {
    if (m_created.load()) return true;
    // On the UI thread it returns false at once. Callers go on anyway and find a null browser if
    // it is not created yet.
    if (CefCurrentlyOn(TID_UI)) return false;
    DWORD start = GetTickCount();
    while (!m_created.load()) {
        // Stops waiting as soon as nobody has asked for creation, for example after Create failed,
        // or the browser has closed.
        if (!m_creationPending.load() || m_closed.load()) return false;
        // Unsigned subtraction gives the right elapsed time even when GetTickCount wraps around.
        DWORD waited = GetTickCount() - start;
        if (waited >= s_createWaitMs) {
            OutputDebugStringA("CCefWebBrowser: the browser was not created in time");
            return false;
        }
        // Example: with the 30000 ms limit and 29980 ms already waited, the slice is 20 ms.
        // Otherwise it is capped at 50 ms, so the flags are rechecked at least that often.
        DWORD slice = s_createWaitMs - waited;
        if (slice > 50) slice = 50;
        if (m_stateEvent)
            MsgWaitForMultipleObjects(1, &m_stateEvent, FALSE, slice, QS_SENDMESSAGE);
        else
            Sleep(1);
        // Handles only messages sent from other threads; posted messages stay queued.
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    return true;
}

// ---- ICefWebBrowser
// --------------------------------------------------------------------------------------------

bool CCefWebBrowser::Create(HWND parent, RECT rect, const wchar_t* url, ICefBrowserImpl* host, int reserved,
                            const wchar_t* userAgent, int userAgentReplace, int extra) {
    (void)reserved, (void)userAgent, (void)userAgentReplace, (void)extra;
    // The host is stored before creation so that OnAfterCreated, which may run on another thread
    // before Create returns, can report to it.
    m_host = host;
    CefRefPtr<CWebClient> client = GetClient();
    if (!client) return false;
    // Set before CreateBrowser so that WaitForCreated and CanNeverClose see a creation under way.
    // It is reset on failure so that neither of them waits for a browser that will never come.
    m_creationPending = 1;
    bool result = client->CreateBrowser(parent, CefString(url), this, CefString(), rect);
    if (!result) m_creationPending = 0;
    return result;
}

bool CCefWebBrowser::Attach(HWND parent, RECT rect, ICefBrowserImpl* host, int reserved,
                            const wchar_t* userAgent, int userAgentReplace, int extra) {
    (void)rect, (void)reserved, (void)extra;
    m_host = host;
    // Attach creates no browser, and the window may not exist yet (GetHWND null). The flag makes
    // OnAfterCreated reparent the window once it exists.
    m_attached = 1;
    HWND window = GetHWND();
    if (window) SetParent(window, parent);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Kept under the lock because OnAfterCreated reads it on an engine thread.
        m_parent = parent;
    }
    CefRefPtr<CWebClient> client = GetClient();
    // The only place the user agent arguments are used.
    if (client) client->SetUserAgent(CefString(userAgent), userAgentReplace);
    return true;
}

HWND CCefWebBrowser::GetHWND() {
    CefRefPtr<CWebClient> client = GetClient();
    return client ? client->GetBrowserWindow() : nullptr;
}

void CCefWebBrowser::LoadURL(const wchar_t* url) {
    // The result is ignored: after a timeout, or on the UI thread, it still tries and does nothing
    // if there is no browser.
    WaitForCreated();
    CefRefPtr<CefBrowser> browser = GetCefBrowser();
    if (!browser) return;
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (frame) frame->LoadURL(CefString(url));
}

void CCefWebBrowser::Reload() {
    WaitForCreated();
    CefRefPtr<CefBrowser> browser = GetCefBrowser();
    if (!browser) return;
    // Reloads bypassing the cache, then has the client forget the URL it recorded as loaded for
    // this browser.
    browser->ReloadIgnoreCache();
    CefRefPtr<CWebClient> client = GetClient();
    if (client) client->ForgetLoadedUrl(browser);
}

bool CCefWebBrowser::CanGoBack() {
    // Unlike LoadURL and Reload, the navigation calls do not wait. Before creation they report
    // false or do nothing.
    CefRefPtr<CefBrowser> browser = GetCefBrowser();
    return browser ? browser->CanGoBack() : false;
}

void CCefWebBrowser::GoBack() {
    CefRefPtr<CefBrowser> browser = GetCefBrowser();
    if (browser) browser->GoBack();
}

void CCefWebBrowser::GoForward() {
    CefRefPtr<CefBrowser> browser = GetCefBrowser();
    if (browser) browser->GoForward();
}

void CCefWebBrowser::Close() {
    CefRefPtr<CWebClient> client = GetClient();
    // Only asks the client to close. This object stays alive until OnBeforeClose sets m_closed and
    // the close waiter deletes it.
    if (client) client->Close();
}

void CCefWebBrowser::ExecuteJavaScript(const wchar_t* code, const wchar_t* frameName) {
    CefRefPtr<CefBrowser> browser = GetCefBrowser();
    if (!browser) return;
    CefRefPtr<CefFrame> frame = frameName ? browser->GetFrame(CefString(frameName)) : browser->GetMainFrame();
    if (frame) frame->ExecuteJavaScript(CefString(code), frame->GetURL(), 0);
}

void CCefWebBrowser::ExecuteJavaScriptFile(const wchar_t* path) {
    if (!path) return;
    // Opened in text mode, so CRLF pairs arrive as LF. A missing file returns before the browser
    // is looked at.
    FILE* file = _wfopen(path, L"rt");
    if (!file) return;
    std::string bytes;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.append(buffer, n);
    fclose(file);
    CefRefPtr<CefBrowser> browser = GetCefBrowser();
    if (!browser) return;
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (frame) frame->ExecuteJavaScript(CefString(bytes), frame->GetURL(), 0);
}

void CCefWebBrowser::RegisterExternalFunction(const char* functionName, const char* objectName) {
    // The global function of the same name does the work. The client check only turns the call
    // into a no-op once the browser has closed.
    if (GetClient()) ::RegisterExternalFunction(functionName, objectName);
}

void CCefWebBrowser::SetPacProxy(const wchar_t* pacUrl, const wchar_t* second, const wchar_t* third) {
    CefRefPtr<CWebClient> client = GetClient();
    if (client) client->SetPacProxy(CefString(pacUrl), CefString(second), CefString(third));
}

int CCefWebBrowser::IsClosed() { return m_closed.load(); }

void CCefWebBrowser::StopLoad() {
    CefRefPtr<CefBrowser> browser = GetCefBrowser();
    if (browser) browser->StopLoad();
}

// ---- ICefBrowserContainer
// --------------------------------------------------------------------------------------

void CCefWebBrowser::OnAfterCreated(CefRefPtr<CWebClient> client, const CefString& tag) {
    (void)client, (void)tag;
    // The host is told first. The window is reparented before m_created is set, so a waiter
    // released by the flag finds the window already under its parent.
    if (ICefBrowserImpl* host = Host()) host->OnBrowserCreated(this, 0);
    if (m_attached.load()) {
        HWND parent;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            parent = m_parent;
        }
        HWND window = GetHWND();
        if (window) SetParent(window, parent);
    }
    // The flag goes up before the event, so a thread woken by the event sees the flag set.
    m_created = 1;
    if (m_stateEvent) SetEvent(m_stateEvent);
}

int CCefWebBrowser::OnBeforePopup(const CefString& targetUrl, const CefString& targetFrameName,
                                  CefRefPtr<CefClient>& client, int x, int y, int width, int height) {
    // A new object is made for each popup and offered to the host. A nonzero answer refuses the
    // popup and is returned to the client unchanged.
    CCefWebBrowser* newBrowser = new CCefWebBrowser();
    if (ICefBrowserImpl* host = Host()) {
        int answer = host->OnBeforePopup(this, 0, targetUrl.c_str(), targetFrameName.c_str(), newBrowser, x,
                                         y, width, height);
        // Refused: newBrowser stays with the host, which frees it.
        if (answer) return answer;
    }
    // Accepted, or no host: marking the object pending keeps the close waiter from deleting it
    // before the engine creates the popup. Its client is handed back for the engine to use.
    newBrowser->m_creationPending = 1;
    client = newBrowser->GetClient();
    return 0;
}

// Order: host, then client dropped so later host calls do nothing, then the event to release
// WaitForCreated, then m_closed.
void CCefWebBrowser::OnBeforeClose() {
    if (ICefBrowserImpl* host = Host()) host->OnBeforeClose();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_client = nullptr;
    }
    if (m_stateEvent) SetEvent(m_stateEvent);
    // Last: from here on the close waiter may delete this object.
    m_closed = 1;
}

bool CCefWebBrowser::DoClose() {
    ICefBrowserImpl* host = Host();
    // The answer comes from the host; false when there is none.
    return host ? host->DoClose() : false;
}

bool CCefWebBrowser::OnBeforeBrowse(CefRefPtr<CWebClient> client, const CefString& tag, const CefString& url,
                                    bool isRedirect) {
    (void)client, (void)tag;
    ICefBrowserImpl* host = Host();
    // False when there is no host.
    return host ? host->OnBeforeBrowse(this, 0, url.c_str(), isRedirect) : false;
}

void CCefWebBrowser::OnBeforeResourceLoad(CefRefPtr<CWebClient> client, const CefString& tag,
                                          const CefString& url) {
    (void)client, (void)tag, (void)url;
}

void CCefWebBrowser::Reserved6(CefRefPtr<CWebClient> client, const CefString& tag, int value) {
    (void)client, (void)tag;
    // Passes value on to the host's Reserved5 with 0 as the second argument, as the other relays
    // do.
    if (ICefBrowserImpl* host = Host()) host->Reserved5(this, 0, value);
}

void CCefWebBrowser::OnResourceLoadComplete(CefRefPtr<CWebClient> client, const CefString& tag,
                                            const CefString& url, const char* headers) {
    (void)client, (void)tag;
    // The host takes a narrow string here, so the URL is converted to UTF-8. The string lives
    // until the host call returns.
    std::string utf8 = url.ToString();
    if (ICefBrowserImpl* host = Host()) host->OnResourceLoadComplete(this, 0, utf8.c_str(), headers);
}

void CCefWebBrowser::OnTitleChange(CefRefPtr<CWebClient> client, const CefString& tag, CefString title) {
    (void)client, (void)tag;
    if (ICefBrowserImpl* host = Host()) host->OnTitleChange(this, 0, title.c_str());
}

void CCefWebBrowser::OnFaviconURLChange(CefRefPtr<CWebClient> client, CefString iconUrl) {
    (void)client;
    if (ICefBrowserImpl* host = Host()) host->OnFaviconURLChange(this, iconUrl.c_str());
}

void CCefWebBrowser::OnAddressChange(CefRefPtr<CWebClient> client, CefString url) {
    (void)client;
    if (ICefBrowserImpl* host = Host()) host->OnAddressChange(this, url.c_str());
}

void CCefWebBrowser::OnExternalInvoke(CefRefPtr<CWebClient> client, const CefString& tag,
                                      const CefString& name, int argc, const wchar_t** argv,
                                      ICefV8Retval* retval) {
    (void)client, (void)tag;
    if (ICefBrowserImpl* host = Host()) host->OnExternalInvoke(this, 0, name.c_str(), argc, argv, retval);
}

void CCefWebBrowser::OnBeforeDownload(CefRefPtr<CWebClient> client, const CefString& tag,
                                      const CefString& url, const CefString& suggestedName) {
    (void)client, (void)tag;
    if (ICefBrowserImpl* host = Host()) host->OnBeforeDownload(this, 0, url.c_str(), suggestedName.c_str());
}

bool CCefWebBrowser::IsDropForbidden(const CefString& url) {
    ICefBrowserImpl* host = Host();
    // With no host, drops are forbidden; this is the only relay whose fallback is true.
    return host ? host->IsDropForbidden(this, 0, url.c_str()) : true;
}

void CCefWebBrowser::OnLoadingStateChange(CefRefPtr<CWebClient> client, bool isLoading, bool canGoBack,
                                          bool canGoForward) {
    (void)client;
    if (ICefBrowserImpl* host = Host()) host->OnLoadingStateChange(this, isLoading, canGoBack, canGoForward);
}

void CCefWebBrowser::OnLoadStart(CefRefPtr<CWebClient> client, const CefString& url) {
    (void)client;
    if (ICefBrowserImpl* host = Host()) host->OnLoadStart(this, url.c_str());
}

void CCefWebBrowser::OnLoadEnd(CefRefPtr<CWebClient> client, const CefString& url, int statusCode) {
    (void)client;
    if (ICefBrowserImpl* host = Host()) host->OnLoadEnd(this, url.c_str(), statusCode);
}

void CCefWebBrowser::OnLoadError(CefRefPtr<CWebClient> client, const CefString& failedUrl,
                                 const CefString& errorText, int errorCode) {
    (void)client;
    if (ICefBrowserImpl* host = Host())
        host->OnLoadError(this, failedUrl.c_str(), errorText.c_str(), errorCode);
}

void CCefWebBrowser::OnFirstDocumentLoaded() {
    if (ICefBrowserImpl* host = Host()) host->OnFirstDocumentLoaded();
}

void CCefWebBrowser::OnFullscreenModeChange(CefRefPtr<CWebClient> client, bool fullscreen) {
    (void)client;
    if (ICefBrowserImpl* host = Host()) host->OnFullscreenModeChange(this, fullscreen);
}

// ---- Close waiter
// ----------------------------------------------------------------------------------------------

unsigned __stdcall CloseWaiterThreadProc(void* param) {
    ICefWebBrowser* browser = static_cast<ICefWebBrowser*>(param);
    if (!browser) return 0;
    // Null for other implementations, which are then waited on through IsClosed alone.
    CCefWebBrowser* object = dynamic_cast<CCefWebBrowser*>(browser);
    while (!browser->IsClosed()) {
        // Never asked for, or refused by the engine: no browser will ever come to close it.
        if (object && object->CanNeverClose()) break;
        Sleep(1);
    }
    // The virtual destructor runs CCefWebBrowser's destructor through the interface pointer.
    delete browser;
    return 0;
}
