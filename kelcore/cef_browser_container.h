// Events of the core's client object, reported to its browser object (which forwards them to the host).
#pragma once

#include "include/cef_base.h"
#include "cef_v8_retval.h"

// Only declared here: the members name these types in their parameters, which a declaration allows
// without the full definitions.
class CefClient;
class CWebClient;

// Every member is pure virtual and the interface holds no state, so an implementer must override
// all of them before it can be created.
class ICefBrowserContainer {
public:
    virtual void OnAfterCreated(CefRefPtr<CWebClient> client, const CefString& tag) = 0;
    // Nonzero cancels the popup; client may be replaced by the popup's own client.
    virtual int OnBeforePopup(const CefString& targetUrl, const CefString& targetFrameName,
                              CefRefPtr<CefClient>& client, int x, int y, int width, int height) = 0;
    // OnBeforeClose and DoClose carry no client, so the implementer tells from its own state which
    // browser they concern.
    virtual void OnBeforeClose() = 0;
    virtual bool DoClose() = 0;
    // True cancels the navigation.
    virtual bool OnBeforeBrowse(CefRefPtr<CWebClient> client, const CefString& tag, const CefString& url,
                                bool isRedirect) = 0;
    virtual void OnBeforeResourceLoad(CefRefPtr<CWebClient> client, const CefString& tag, const CefString& url) = 0;
    virtual void Reserved6(CefRefPtr<CWebClient> client, const CefString& tag, int value) = 0;
    // headers is a narrow char string, unlike the CefString texts the other events receive.
    virtual void OnResourceLoadComplete(CefRefPtr<CWebClient> client, const CefString& tag, const CefString& url,
                                        const char* headers) = 0;
    virtual void OnTitleChange(CefRefPtr<CWebClient> client, const CefString& tag, CefString title) = 0;
    virtual void OnFaviconURLChange(CefRefPtr<CWebClient> client, CefString iconUrl) = 0;
    virtual void OnAddressChange(CefRefPtr<CWebClient> client, CefString url) = 0;
    // argv points at argc wide strings; since the method returns nothing, a result goes back only
    // through retval's Set methods.
    virtual void OnExternalInvoke(CefRefPtr<CWebClient> client, const CefString& tag, const CefString& name, int argc,
                                  const wchar_t** argv, ICefV8Retval* retval) = 0;
    virtual void OnBeforeDownload(CefRefPtr<CWebClient> client, const CefString& tag, const CefString& url,
                                  const CefString& suggestedName) = 0;
    // True forbids the drop.
    virtual bool IsDropForbidden(const CefString& url) = 0;
    // All three flags come in one call, so the implementer sees the loading and history state
    // together.
    virtual void OnLoadingStateChange(CefRefPtr<CWebClient> client, bool isLoading, bool canGoBack,
                                      bool canGoForward) = 0;
    virtual void OnLoadStart(CefRefPtr<CWebClient> client, const CefString& url) = 0;
    virtual void OnLoadEnd(CefRefPtr<CWebClient> client, const CefString& url, int statusCode) = 0;
    virtual void OnLoadError(CefRefPtr<CWebClient> client, const CefString& failedUrl, const CefString& errorText,
                             int errorCode) = 0;
    // Takes no arguments, not even the client, unlike the other load events.
    virtual void OnFirstDocumentLoaded() = 0;
    virtual void OnFullscreenModeChange(CefRefPtr<CWebClient> client, bool fullscreen) = 0;
};
