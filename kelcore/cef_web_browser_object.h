// The browser object: what a host holds for one embedded browser. It owns the engine's client object,
// forwards the client's events to the host, and is deleted only by the close waiter once it reports closed.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>

#include "cef_browser_container.h"
#include "cef_web_browser.h"
#include "web_client.h"

class CCefWebBrowser : public ICefWebBrowser, public ICefBrowserContainer {
public:
    CCefWebBrowser();

    // ICefWebBrowser
    bool Create(HWND parent, RECT rect, const wchar_t* url, ICefBrowserImpl* host, int reserved,
                const wchar_t* userAgent, int userAgentReplace, int extra) override;
    bool Attach(HWND parent, RECT rect, ICefBrowserImpl* host, int reserved, const wchar_t* userAgent,
                int userAgentReplace, int extra) override;
    HWND GetHWND() override;
    // LoadURL and Reload wait for the engine's browser when its creation is under way (see WaitForCreated).
    void LoadURL(const wchar_t* url) override;
    void Reload() override;
    bool CanGoBack() override;
    void GoBack() override;
    void GoForward() override;
    void Close() override;
    void ExecuteJavaScript(const wchar_t* code, const wchar_t* frameName) override;
    void ExecuteJavaScriptFile(const wchar_t* path) override;
    void RegisterExternalFunction(const char* functionName, const char* objectName) override;
    void SetPacProxy(const wchar_t* pacUrl, const wchar_t* second, const wchar_t* third) override;
    int IsClosed() override;
    ~CCefWebBrowser() override;
    virtual void StopLoad();

    // ICefBrowserContainer: the client's events, on the engine's threads.
    void OnAfterCreated(CefRefPtr<CWebClient> client, const CefString& tag) override;
    int OnBeforePopup(const CefString& targetUrl, const CefString& targetFrameName,
                      CefRefPtr<CefClient>& client, int x, int y, int width, int height) override;
    void OnBeforeClose() override;
    bool DoClose() override;
    bool OnBeforeBrowse(CefRefPtr<CWebClient> client, const CefString& tag, const CefString& url,
                        bool isRedirect) override;
    void OnBeforeResourceLoad(CefRefPtr<CWebClient> client, const CefString& tag,
                              const CefString& url) override;
    void Reserved6(CefRefPtr<CWebClient> client, const CefString& tag, int value) override;
    void OnResourceLoadComplete(CefRefPtr<CWebClient> client, const CefString& tag, const CefString& url,
                                const char* headers) override;
    void OnTitleChange(CefRefPtr<CWebClient> client, const CefString& tag, CefString title) override;
    void OnFaviconURLChange(CefRefPtr<CWebClient> client, CefString iconUrl) override;
    void OnAddressChange(CefRefPtr<CWebClient> client, CefString url) override;
    void OnExternalInvoke(CefRefPtr<CWebClient> client, const CefString& tag, const CefString& name, int argc,
                          const wchar_t** argv, ICefV8Retval* retval) override;
    void OnBeforeDownload(CefRefPtr<CWebClient> client, const CefString& tag, const CefString& url,
                          const CefString& suggestedName) override;
    bool IsDropForbidden(const CefString& url) override;
    void OnLoadingStateChange(CefRefPtr<CWebClient> client, bool isLoading, bool canGoBack,
                              bool canGoForward) override;
    void OnLoadStart(CefRefPtr<CWebClient> client, const CefString& url) override;
    void OnLoadEnd(CefRefPtr<CWebClient> client, const CefString& url, int statusCode) override;
    void OnLoadError(CefRefPtr<CWebClient> client, const CefString& failedUrl, const CefString& errorText,
                     int errorCode) override;
    void OnFirstDocumentLoaded() override;
    void OnFullscreenModeChange(CefRefPtr<CWebClient> client, bool fullscreen) override;

    CefRefPtr<CWebClient> GetClient();
    // True while the engine has been asked for this object's browser and has not created it yet.
    bool IsCreationPending() const { return m_creationPending.load() != 0 && m_created.load() == 0; }
    // True when the engine was never asked for this object's browser (or refused it): it can never close.
    bool CanNeverClose() const { return m_creationPending.load() == 0 && m_created.load() == 0; }

    // Longest wait of LoadURL/Reload for a browser whose creation is under way.
    static DWORD s_createWaitMs;

private:
    CefRefPtr<CefBrowser> GetCefBrowser();
    // Waits until the browser exists. Never on the engine's UI thread (creation could not progress), never
    // for an object whose creation nobody asked for or that has closed, and at most s_createWaitMs; messages
    // sent to this thread's windows are handled meanwhile, since creating the browser window may send some.
    bool WaitForCreated();
    ICefBrowserImpl* Host() const { return m_host.load(); }

    CefRefPtr<CWebClient> m_client;
    std::atomic<ICefBrowserImpl*> m_host{nullptr};
    std::atomic<int> m_created{0};
    std::atomic<int> m_attached{0};
    HWND m_parent = nullptr;
    std::atomic<int> m_closed{0};

    std::mutex m_lock;  // guards m_client and m_parent
    std::atomic<int> m_creationPending{0};
    HANDLE m_stateEvent;  // set when created or closed
};

// Thread procedure (for _beginthreadex) that deletes a browser object once it reports closed. An object whose
// browser the engine was never asked for can never close, and is deleted at once.
unsigned __stdcall CloseWaiterThreadProc(void* browser);
