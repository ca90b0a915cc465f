// The host's callback interface for one browser. Every call arrives on the engine's threads, never on the
// host's main thread. Texts are valid only during the call and may be null when empty.
#pragma once

#include <windows.h>

#include "cef_v8_retval.h"

class ICefWebBrowser;

class ICefBrowserImpl {
public:
    virtual void OnBrowserCreated(ICefWebBrowser* browser, int reserved) = 0;
    // Nonzero refuses the popup. newBrowser is the browser object the popup will get when allowed.
    virtual int OnBeforePopup(ICefWebBrowser* browser, int reserved, const wchar_t* targetUrl,
                              const wchar_t* targetFrameName, ICefWebBrowser* newBrowser, int x, int y, int width,
                              int height) = 0;
    virtual void OnBeforeClose() = 0;
    virtual bool DoClose() = 0;
    // True cancels the navigation.
    virtual bool OnBeforeBrowse(ICefWebBrowser* browser, int reserved, const wchar_t* url, bool isRedirect) = 0;
    virtual void Reserved5(ICefWebBrowser* browser, int reserved, int value) = 0;
    virtual void OnResourceLoadComplete(ICefWebBrowser* browser, int reserved, const char* url,
                                        const char* headers) = 0;
    virtual void OnLoadingStateChange(ICefWebBrowser* browser, bool isLoading, bool canGoBack, bool canGoForward) = 0;
    virtual void OnLoadStart(ICefWebBrowser* browser, const wchar_t* url) = 0;
    virtual void OnLoadEnd(ICefWebBrowser* browser, const wchar_t* url, int statusCode) = 0;
    virtual void OnLoadError(ICefWebBrowser* browser, const wchar_t* failedUrl, const wchar_t* errorText,
                             int errorCode) = 0;
    virtual void OnBeforeDownload(ICefWebBrowser* browser, int reserved, const wchar_t* url,
                                  const wchar_t* suggestedName) = 0;
    // True refuses the drop.
    virtual bool IsDropForbidden(ICefWebBrowser* browser, int reserved, const wchar_t* url) = 0;
    virtual void OnFirstDocumentLoaded() = 0;
    virtual void OnAddressChange(ICefWebBrowser* browser, const wchar_t* url) = 0;
    virtual void OnTitleChange(ICefWebBrowser* browser, int reserved, const wchar_t* title) = 0;
    virtual void OnFaviconURLChange(ICefWebBrowser* browser, const wchar_t* iconUrl) = 0;
    virtual void OnFullscreenModeChange(ICefWebBrowser* browser, bool fullscreen) = 0;
    virtual void Reserved18(int a, int b) = 0;
    virtual void OnExternalInvoke(ICefWebBrowser* browser, int reserved, const wchar_t* name, int argc,
                                  const wchar_t** argv, ICefV8Retval* retval) = 0;
    virtual int OpenUrl(ICefWebBrowser* browser, int reserved, const wchar_t* url, int value) = 0;
    virtual void Reserved21(int a, int b) = 0;
    virtual void Reserved22(int a, int b, int c) = 0;
    virtual void Reserved23(int a, int b, int c, int d) = 0;
};
