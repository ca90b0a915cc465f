// The client's side of one embedded browser: owns the core's browser object, registers the client's script
// functions, and passes the core's events on to the view that shows the browser.
#pragma once

#include <windows.h>

#include <cstdint>

#include "afxwin.h"
#include "cef_browser_impl.h"
#include "cef_web_browser.h"

class IRegExternalJS;
class IWebbrowserView;
class IMainBrowserWnd;
class CWebBrowserMgr;

class CWebBrowser final : public ICefBrowserImpl {
public:
    CWebBrowser();
    // Not virtual: always destroyed through a CWebBrowser pointer. Hands the core to a close waiter.
    ~CWebBrowser();

    void Init(IRegExternalJS* externalJS, IWebbrowserView* view);
    // view may be NULL (a popup before it has a window).
    void Attach(IWebbrowserView* view);

    // ICefBrowserImpl
    void OnBrowserCreated(ICefWebBrowser* browser, int reserved) override;
    int OnBeforePopup(ICefWebBrowser* browser, int reserved, const wchar_t* targetUrl,
                      const wchar_t* targetFrameName, ICefWebBrowser* newBrowser, int x, int y, int width,
                      int height) override;
    void OnBeforeClose() override;
    bool DoClose() override;
    bool OnBeforeBrowse(ICefWebBrowser* browser, int reserved, const wchar_t* url, bool isRedirect) override;
    void Reserved5(ICefWebBrowser* browser, int reserved, int value) override;
    void OnResourceLoadComplete(ICefWebBrowser* browser, int reserved, const char* url,
                                const char* headers) override;
    void OnLoadingStateChange(ICefWebBrowser* browser, bool isLoading, bool canGoBack,
                              bool canGoForward) override;
    void OnLoadStart(ICefWebBrowser* browser, const wchar_t* url) override;
    void OnLoadEnd(ICefWebBrowser* browser, const wchar_t* url, int statusCode) override;
    void OnLoadError(ICefWebBrowser* browser, const wchar_t* failedUrl, const wchar_t* errorText,
                     int errorCode) override;
    void OnBeforeDownload(ICefWebBrowser* browser, int reserved, const wchar_t* url,
                          const wchar_t* suggestedName) override;
    bool IsDropForbidden(ICefWebBrowser* browser, int reserved, const wchar_t* url) override;
    void OnFirstDocumentLoaded() override;
    void OnAddressChange(ICefWebBrowser* browser, const wchar_t* url) override;
    void OnTitleChange(ICefWebBrowser* browser, int reserved, const wchar_t* title) override;
    void OnFaviconURLChange(ICefWebBrowser* browser, const wchar_t* iconUrl) override;
    void OnFullscreenModeChange(ICefWebBrowser* browser, bool fullscreen) override;
    void Reserved18(int a, int b) override;
    void OnExternalInvoke(ICefWebBrowser* browser, int reserved, const wchar_t* name, int argc,
                          const wchar_t** argv, ICefV8Retval* retval) override;
    int OpenUrl(ICefWebBrowser* browser, int reserved, const wchar_t* url, int value) override;
    void Reserved21(int a, int b) override;
    void Reserved22(int a, int b, int c) override;
    void Reserved23(int a, int b, int c, int d) override;

    ICefWebBrowser* m_core;
    IRegExternalJS* m_externalJS;
    IWebbrowserView* m_view;
    CWebBrowser* m_opener;
    CWebBrowserMgr* m_owner;
    CString m_url;
    CString m_title;
    int m_closing;
    int64_t m_id;
    int m_attached;
    struct PopupRect {
        int x, y, width, height;
    } m_popupRect;
};

// Drop rule: true (dropping forbidden) unless url holds "https://<host>/" for one of the configured hosts.
bool IsDropForbiddenUrl(const wchar_t* url);
// The two host names whose pages accept dropped files; this build's configuration.
extern const wchar_t* const g_dropAllowedHosts[2];

// Where a created popup gets its window: the window registry's CreateBrowserWindow unless a factory is set
// (a program embedding the views without the application object, or a test).
using BrowserWindowFactory = IMainBrowserWnd* (*)(bool pop);
void SetBrowserWindowFactory(BrowserWindowFactory factory);
