// A view that hosts embedded browsers and receives their events from CWebBrowser.
#pragma once

#include <cstdint>

#include "view.h"

class CWebBrowser;

class IWebbrowserView : public IView {
public:
    virtual void AttachBrowser(CWebBrowser* browser) = 0;
    virtual int OnOpenUrl(int64_t browserId, const wchar_t* url) = 0;
    virtual int RemoveBrowser(int64_t browserId) = 0;  // always 0
    virtual void OnBrowserClosed(CWebBrowser* browser) = 0;
    // Nonzero refuses the popup. The three plain ints are always 2, 0 and 0; a rectangle value the page did
    // not give is -1.
    virtual int OnNewWindow(CWebBrowser* newBrowser, const wchar_t* url, const wchar_t* frameName, int, int,
                            int x, int y, int width, int height, int) = 0;
    virtual void OnBrowserRemoved(int64_t browserId) = 0;
    virtual void SetTitle(int64_t browserId, const wchar_t* title) = 0;
    virtual void SetFavicon(int64_t browserId, const wchar_t* iconUrl) = 0;
    virtual void SetFullscreen(bool fullscreen) = 0;
    virtual int64_t OpenTab(const wchar_t* url, const wchar_t* title, const wchar_t* unused, int remember,
                            int tabState) = 0;
    virtual void Navigate(const wchar_t* url) = 0;
    virtual void GetBrowserRect(RECT* out) = 0;

protected:
    ~IWebbrowserView() = default;
};
