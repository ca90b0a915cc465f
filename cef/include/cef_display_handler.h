/*
 * Passes page display changes (address, title, favicons, fullscreen, tooltip, status text and
 * console output) to the client; each method's default does nothing, and the two bool methods
 * return false.
 */
#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/cef_browser.h"

// Display events, on the UI thread.
class CefDisplayHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& url) {
        (void)browser, (void)frame, (void)url;
    }
    virtual void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {
        (void)browser, (void)title;
    }
    virtual void OnFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::vector<CefString>& icon_urls) {
        (void)browser, (void)icon_urls;
    }
    virtual void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) {
        (void)browser, (void)fullscreen;
    }
    // text is a non-const reference the handler may write; the default leaves it untouched and
    // returns false.
    virtual bool OnTooltip(CefRefPtr<CefBrowser> browser, CefString& text) {
        (void)browser, (void)text;
        return false;
    }
    virtual void OnStatusMessage(CefRefPtr<CefBrowser> browser, const CefString& value) {
        (void)browser, (void)value;
    }
    // True keeps the message from the console.
    virtual bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, const CefString& message, const CefString& source,
                                  int line) {
        (void)browser, (void)message, (void)source, (void)line;
        return false;
    }
};
