// The engine's client object of one embedded browser: decides popups, error pages, the user agent, the
// context menu and the developer keys, and reports every other event of its browser to its event sink.
//
// Threads: request callbacks (OnBeforeResourceLoad, OnResourceLoadComplete) arrive on the engine's IO thread,
// every other callback on its UI thread; CreateBrowser, Close, ForgetLoadedUrl, GetBrowser and SetUserAgent
// are called from the host's threads. Members shared between them are touched under m_lock only.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "include/cef_client.h"
#include "cef_browser_container.h"

class CWebClient : public CefClient,
                   public CefDisplayHandler,
                   public CefLifeSpanHandler,
                   public CefLoadHandler,
                   public CefRequestHandler,
                   public CefContextMenuHandler,
                   public CefDragHandler,
                   public CefDownloadHandler,
                   public CefKeyboardHandler {
public:
    CWebClient();

    // Asks the engine for a child-window browser of parent; the browser itself arrives with OnAfterCreated.
    bool CreateBrowser(HWND parent, CefString url, ICefBrowserContainer* container, const CefString& tag,
                       RECT rect);
    // First, unforced close request. Asked before the browser exists, it is kept and made as soon as the
    // browser has been reported created.
    void Close();
    // Makes the next complete load of the browser's current main-frame URL count as a first load again.
    void ForgetLoadedUrl(CefRefPtr<CefBrowser> browser);

    CefRefPtr<CefBrowser> GetBrowser();
    HWND GetBrowserWindow();
    void SetContainer(ICefBrowserContainer* container);
    // Reports this client as created to its container, when it has one (renderer build only).
    void NotifyContainer();
    // replace nonzero: the agent replaces the request's "User-Agent"; zero: it goes in front of it.
    void SetUserAgent(const CefString& userAgent, int replace);
    int IsFullscreen() const { return m_fullscreen.load(); }
    std::vector<CefString> GetDroppedFiles();

    // Proxy of every browser of the process (the global request context): on, the built-in fixed proxy
    // server; off, back to the system's settings. Nothing while a proxy switch is on the command line.
    void SetProxy(bool on);
    // Keeps the PAC address and the two further texts, then selects that PAC script. Off the UI thread the
    // selection is posted to it, where the request context takes preferences.
    void SetPacProxy(CefString pacUrl, CefString second, CefString third);
    // Selects the kept PAC address (the second half of SetPacProxy), on the UI thread.
    void ApplyPacProxy();
    void ApplyPacProxyOnUiThread();
    // Replays the files of the last drag the client let in to the host's "notifyDrop", then advances the
    // drop counter. UI thread.
    void NotifyDrop(CefString argument);

    // The engine's close request (WM_CLOSE) reached the popup-parent window topLevel: the closing browsers
    // parked in it have their windows destroyed, which ends their close.
    static void CloseParkedBrowsers(HWND topLevel);

    // CefClient
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    // A renderer's bridged call ("WindowExternalInvoker"), on the UI thread; always false.
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                  CefRefPtr<CefProcessMessage> message) override;

    // CefDisplayHandler
    void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         const CefString& url) override;
    void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
    void OnFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::vector<CefString>& iconUrls) override;
    void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override;

    // CefLifeSpanHandler
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                       const CefString& targetFrameName,
                       CefLifeSpanHandler::WindowOpenDisposition targetDisposition, bool userGesture,
                       const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                       CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                       bool* noJavascriptAccess) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    // CefLoadHandler
    void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                              bool canGoForward) override;
    void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                     TransitionType transitionType) override;
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override;
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                     const CefString& errorText, const CefString& failedUrl) override;

    // CefRequestHandler
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefRequest> request, bool isRedirect) override;
    ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefRequest> request,
                                     CefRefPtr<CefRequestCallback> callback) override;
    void OnResourceLoadComplete(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                                URLRequestStatus status, int64 receivedContentLength) override;
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override;

    // CefContextMenuHandler
    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;
    bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefContextMenuParams> params, int commandId,
                              EventFlags eventFlags) override;

    // CefDragHandler
    bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                     DragOperationsMask mask) override;

    // CefDownloadHandler
    void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> downloadItem,
                          const CefString& suggestedName,
                          CefRefPtr<CefBeforeDownloadCallback> callback) override;

    // CefKeyboardHandler
    bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent,
                       bool* isKeyboardShortcut) override;

private:
    ~CWebClient() override;

    // A borrowed container pointer that stays valid while the call runs: OnBeforeClose detaches the container
    // and waits for calls of other threads to leave before the browser object may go.
    class ContainerCall {
    public:
        explicit ContainerCall(CWebClient* client);
        ~ContainerCall();
        ContainerCall(const ContainerCall&) = delete;
        ContainerCall& operator=(const ContainerCall&) = delete;
        explicit operator bool() const { return m_container != nullptr; }
        ICefBrowserContainer* operator->() const { return m_container; }

    private:
        CWebClient* m_client;
        ICefBrowserContainer* m_container;
    };

    CefRefPtr<CWebClient> Self() { return this; }
    void DetachContainer();

    CefRefPtr<CefBrowser> m_browser;
    HWND m_browserWindow = nullptr;
    ICefBrowserContainer* m_container = nullptr;
    CefString m_tag;
    std::atomic<int> m_fullscreen{0};
    CefString m_userAgent;
    int m_replaceUserAgent = 0;
    std::vector<CefString> m_droppedFiles;
    int m_dropCounter = 1;
    std::map<std::wstring, bool> m_loadedUrls;
    bool m_closeAsked = false;  // Close came before the browser; under m_lock

    std::mutex m_lock;
    std::multiset<DWORD> m_callsInFlight;  // threads inside a container call, under m_lock

    IMPLEMENT_REFCOUNTING(CWebClient);
};

// Ends the bridged calls of the closed browser's renderer that will never be handled (UI thread).
void MarkBridgeBrowserClosed(int browserId);
// The bridge keeps its call objects while any client lives (web_client_bridge.cpp); each client counts once.
void AddBridgeClient();
void RemoveBridgeClient();

// The PAC address and the two further texts of the last PAC selection.
extern CefString g_pacProxyStrings[3];

// The developer-keys marker file in the current directory unlocks F5, F12 and the developer tools.
constexpr wchar_t kDeveloperMarkerFile[] = L"__hazelnutbox__.cmd";
bool DeveloperMarkerPresent();
