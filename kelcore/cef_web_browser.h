// The host's interface to one embedded browser.
#pragma once

#include <windows.h>

#include "cef_browser_impl.h"

// CCefWebBrowser implements this interface. The host drives one browser through these calls and
// receives that browser's events through the ICefBrowserImpl passed to Create or Attach.
class ICefWebBrowser {
public:
    // CCefWebBrowser's Create uses only parent, rect, url and host. The user agent takes effect
    // only through Attach.
    virtual bool Create(HWND parent, RECT rect, const wchar_t* url, ICefBrowserImpl* host, int reserved,
                        const wchar_t* userAgent, int userAgentReplace, int extra) = 0;
    virtual bool Attach(HWND parent, RECT rect, ICefBrowserImpl* host, int reserved, const wchar_t* userAgent,
                        int userAgentReplace, int extra) = 0;
    virtual HWND GetHWND() = 0;
    virtual void LoadURL(const wchar_t* url) = 0;
    virtual void Reload() = 0;
    virtual bool CanGoBack() = 0;
    virtual void GoBack() = 0;
    virtual void GoForward() = 0;
    virtual void Close() = 0;
    // A null frame name means the main frame.
    virtual void ExecuteJavaScript(const wchar_t* code, const wchar_t* frameName) = 0;
    virtual void ExecuteJavaScriptFile(const wchar_t* path) = 0;
    // A null object name means "window".
    virtual void RegisterExternalFunction(const char* functionName, const char* objectName) = 0;
    virtual void SetPacProxy(const wchar_t* pacUrl, const wchar_t* second, const wchar_t* third) = 0;
    // Nonzero once the engine has closed the browser. CloseWaiterThreadProc polls this before it
    // deletes the object.
    virtual int IsClosed() = 0;
    virtual ~ICefWebBrowser() {}
};
