// A browser (both processes) and its host (browser process only).
#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"
#include "include/cef_request_context.h"
#include "include/internal/cef_types_wrappers.h"

class CefBrowserHost;
class CefClient;

class CefBrowser : public virtual CefBaseRefCounted {
public:
    // Browser process only; null in a renderer.
    virtual CefRefPtr<CefBrowserHost> GetHost() = 0;

    virtual bool CanGoBack() = 0;
    virtual void GoBack() = 0;
    virtual bool CanGoForward() = 0;
    virtual void GoForward() = 0;
    virtual bool IsLoading() = 0;
    virtual void Reload() = 0;
    virtual void ReloadIgnoreCache() = 0;
    virtual void StopLoad() = 0;
    // Unique within the browser process and the same in the browser's renderer.
    virtual int GetIdentifier() = 0;
    virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
    virtual bool IsPopup() = 0;
    virtual bool HasDocument() = 0;

    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
    virtual CefRefPtr<CefFrame> GetFocusedFrame() = 0;
    virtual CefRefPtr<CefFrame> GetFrame(int64 identifier) = 0;
    virtual CefRefPtr<CefFrame> GetFrame(const CefString& name) = 0;
    virtual size_t GetFrameCount() = 0;
    virtual void GetFrameIdentifiers(std::vector<int64>& identifiers) = 0;
    virtual void GetFrameNames(std::vector<CefString>& names) = 0;

    // Sends a message to the other side; it arrives at the receiver's OnProcessMessageReceived, in order.
    virtual bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) = 0;
};

class CefRunFileDialogCallback;
class CefNavigationEntryVisitor;

// The browser process's side of a browser: its window, closing, developer tools. Methods may be called on any
// thread unless noted.
class CefBrowserHost : public virtual CefBaseRefCounted {
public:
    // Creates a browser asynchronously; the client's OnAfterCreated reports it on the UI thread.
    static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                              const CefBrowserSettings& settings, CefRefPtr<CefRequestContext> request_context);
    // UI thread only.
    static CefRefPtr<CefBrowser> CreateBrowserSync(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                                   const CefString& url, const CefBrowserSettings& settings,
                                                   CefRefPtr<CefRequestContext> request_context);

    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // force_close false: the page may object and the client's DoClose is asked; see CefLifeSpanHandler.
    virtual void CloseBrowser(bool force_close) = 0;
    virtual bool TryCloseBrowser() = 0;
    virtual void SetFocus(bool focus) = 0;
    virtual CefWindowHandle GetWindowHandle() = 0;
    virtual CefWindowHandle GetOpenerWindowHandle() = 0;
    virtual bool HasView() = 0;
    virtual CefRefPtr<CefClient> GetClient() = 0;
    virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;
    virtual double GetZoomLevel() = 0;
    virtual void SetZoomLevel(double zoomLevel) = 0;
    virtual void StartDownload(const CefString& url) = 0;
    virtual void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                              const CefBrowserSettings& settings, const CefPoint& inspect_element_at) = 0;
    virtual void CloseDevTools() = 0;
    virtual bool HasDevTools() = 0;
    virtual void SetMouseCursorChangeDisabled(bool disabled) = 0;
    virtual bool IsMouseCursorChangeDisabled() = 0;
    virtual bool IsWindowRenderingDisabled() = 0;
    virtual void WasResized() = 0;
    virtual void WasHidden(bool hidden) = 0;
    virtual void NotifyMoveOrResizeStarted() = 0;
};
