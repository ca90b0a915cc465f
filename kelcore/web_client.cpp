#include "web_client.h"

#include <io.h>

#include "include/cef_browser.h"
#include "include/cef_request_context.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_helpers.h"
#include "browser_core.h"
#include "error_page.h"
#include "function_table.h"

namespace {

// Clients whose browser is closing after a DoClose that let the engine go on (see CloseParkedBrowsers).
std::mutex g_closingLock;
std::map<CWebClient*, CefRefPtr<CWebClient>> g_closingClients;

// How long OnBeforeClose waits for container calls of other threads before it lets the browser object go.
constexpr DWORD kInFlightWaitMs = 5000;

// Destroys a parked browser window on the engine's UI thread, which owns it; the engine then finishes the
// close.
class DestroyParkedWindowTask : public CefTask {
public:
    DestroyParkedWindowTask(HWND window, HWND topLevel) : m_window(window), m_topLevel(topLevel) {}
    void Execute() override {
        if (IsWindow(m_window) && GetAncestor(m_window, GA_ROOT) == m_topLevel) DestroyWindow(m_window);
    }

private:
    HWND m_window;
    HWND m_topLevel;
    IMPLEMENT_REFCOUNTING(DestroyParkedWindowTask);
};

}  // namespace

bool DeveloperMarkerPresent() { return _waccess(kDeveloperMarkerFile, 0) == 0; }

CWebClient::ContainerCall::ContainerCall(CWebClient* client) : m_client(client), m_container(nullptr) {
    std::lock_guard<std::mutex> hold(client->m_lock);
    m_container = client->m_container;
    if (m_container) client->m_callsInFlight.insert(GetCurrentThreadId());
}

CWebClient::ContainerCall::~ContainerCall() {
    if (!m_container) return;
    std::lock_guard<std::mutex> hold(m_client->m_lock);
    auto it = m_client->m_callsInFlight.find(GetCurrentThreadId());
    if (it != m_client->m_callsInFlight.end()) m_client->m_callsInFlight.erase(it);
}

CWebClient::CWebClient() {
    AddBridgeClient();
    RegisterExternalFunction("setProxy", "window");
    RegisterExternalFunction("setPacProxy", "window");
    RegisterExternalFunction("pageReload", "window");
}

CWebClient::~CWebClient() { RemoveBridgeClient(); }

bool CWebClient::CreateBrowser(HWND parent, CefString url, ICefBrowserContainer* container,
                               const CefString& tag, RECT rect) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_container = container;
        m_tag = tag;
    }
    CefWindowInfo windowInfo;
    windowInfo.SetAsChild(parent, rect);
    CefBrowserSettings settings;
    settings.web_security = STATE_DISABLED;
    return CefBrowserHost::CreateBrowser(windowInfo, this, url, settings, nullptr);
}

void CWebClient::Close() {
    CefRefPtr<CefBrowser> browser;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        browser = m_browser;
        // OnAfterCreated makes the request once the browser is there.
        if (!browser) {
            m_closeAsked = true;
            return;
        }
    }
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    if (host) host->CloseBrowser(false);
}

void CWebClient::ForgetLoadedUrl(CefRefPtr<CefBrowser> browser) {
    if (!browser) return;
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (!frame) return;
    std::wstring url = frame->GetURL().ToWString();
    std::lock_guard<std::mutex> hold(m_lock);
    m_loadedUrls.erase(url);
}

CefRefPtr<CefBrowser> CWebClient::GetBrowser() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_browser;
}

HWND CWebClient::GetBrowserWindow() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_browserWindow;
}

void CWebClient::SetContainer(ICefBrowserContainer* container) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_container = container;
}

void CWebClient::SetUserAgent(const CefString& userAgent, int replace) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_userAgent = userAgent;
    m_replaceUserAgent = replace;
}

std::vector<CefString> CWebClient::GetDroppedFiles() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_droppedFiles;
}

void CWebClient::CloseParkedBrowsers(HWND topLevel) {
    // The hidden window stands in for a host window that lets itself be destroyed: only the closing browser
    // windows parked in it go, once each.
    std::vector<HWND> windows;
    {
        std::lock_guard<std::mutex> hold(g_closingLock);
        for (auto it = g_closingClients.begin(); it != g_closingClients.end();) {
            HWND window = it->second->GetBrowserWindow();
            if (window && GetAncestor(window, GA_ROOT) == topLevel) {
                windows.push_back(window);
                it = g_closingClients.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (HWND window : windows) CefPostTask(TID_UI, new DestroyParkedWindowTask(window, topLevel));
}

// ---- Life span
// -------------------------------------------------------------------------------------------------

bool CWebClient::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                               const CefString& targetUrl, const CefString& targetFrameName,
                               CefLifeSpanHandler::WindowOpenDisposition targetDisposition, bool userGesture,
                               const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                               CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                               bool* noJavascriptAccess) {
    CEF_REQUIRE_UI_THREAD();
    (void)frame, (void)targetDisposition, (void)userGesture, (void)noJavascriptAccess;
    if (targetUrl.ToWString().find(L"cef_3_devtools") != std::wstring::npos) {
        // The popup itself never opens; with the marker file it becomes the opener's developer tools.
        if (DeveloperMarkerPresent() && browser) {
            CefRefPtr<CefBrowserHost> host = browser->GetHost();
            CefRefPtr<CWebClient> devToolsClient = new CWebClient();
            if (host) host->ShowDevTools(windowInfo, devToolsClient.get(), settings, CefPoint(0, 0));
        }
        return true;
    }

    bool cancel = true;
    if (!targetUrl.empty()) {
        ContainerCall container(this);
        if (container) {
            int x = popupFeatures.xSet == 1 ? popupFeatures.x : -1;
            int y = popupFeatures.ySet == 1 ? popupFeatures.y : -1;
            int width = popupFeatures.widthSet == 1 ? popupFeatures.width : -1;
            int height = popupFeatures.heightSet == 1 ? popupFeatures.height : -1;
            cancel = container->OnBeforePopup(targetUrl, targetFrameName, client, x, y, width, height) != 0;
        }
    }
    // Parked in the hidden window until the host adopts the popup's browser window.
    RECT none = {0, 0, 0, 0};
    windowInfo.SetAsChild(g_coreTempWindow, none);
    return cancel;
}

void CWebClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
    CEF_REQUIRE_UI_THREAD();
    bool first = false;
    bool closeAsked = false;
    CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
    if (browser) {
        HWND window = host ? host->GetWindowHandle() : nullptr;
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_browser) {
            m_browser = browser;
            m_browserWindow = window;
            first = true;
            closeAsked = m_closeAsked;
            m_closeAsked = false;
        }
    }
    if (first) {
        ContainerCall container(this);
        if (container) container->OnAfterCreated(Self(), m_tag);
    }
    WriteFunctionTable();
    // A close asked while the browser was being made: the container knows the browser now, so the close
    // goes the usual way (DoClose, then the top-level window's close).
    if (closeAsked && host) host->CloseBrowser(false);
}

bool CWebClient::DoClose(CefRefPtr<CefBrowser> browser) {
    CEF_REQUIRE_UI_THREAD();
    (void)browser;
    bool result = false;
    {
        ContainerCall container(this);
        if (container) result = container->DoClose();
    }
    if (!result) {
        // The engine now sends WM_CLOSE to the browser's top-level window; for a popup still parked in the
        // hidden window that window passes it on (CloseParkedBrowsers).
        std::lock_guard<std::mutex> hold(g_closingLock);
        g_closingClients[this] = this;
    }
    return result;
}

void CWebClient::DetachContainer() {
    // Calls of other threads that already hold the container finish first; a call on this thread (a callback
    // that nests the close) cannot be waited for.
    DWORD self = GetCurrentThreadId();
    DWORD start = GetTickCount();
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_container = nullptr;
            size_t others = m_callsInFlight.size() - m_callsInFlight.count(self);
            if (others == 0) return;
        }
        if (GetTickCount() - start > kInFlightWaitMs) {
            OutputDebugStringA("CWebClient: container calls still running at close");
            return;
        }
        Sleep(1);
    }
}

void CWebClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    CEF_REQUIRE_UI_THREAD();
    if (browser) MarkBridgeBrowserClosed(browser->GetIdentifier());
    CefRefPtr<CWebClient> keep(this);  // the container drops its reference to this client
    ICefBrowserContainer* container;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        container = m_container;
    }
    DetachContainer();
    if (container) container->OnBeforeClose();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_browser = nullptr;
    }
    std::lock_guard<std::mutex> hold(g_closingLock);
    g_closingClients.erase(this);
}
