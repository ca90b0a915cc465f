#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"

class CefClient;

// Life-span events, on the UI thread.
//
// Closing: CloseBrowser(false) runs the page's unload and then asks DoClose. DoClose false (the default) makes
// the engine post WM_CLOSE to the browser's top-level window; that window's handler calls CloseBrowser(false)
// again (or lets the window be destroyed), the browser window is destroyed, and OnBeforeClose comes last.
// DoClose true means the client closes the window itself.
class CefLifeSpanHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_window_open_disposition_t WindowOpenDisposition;

    // True cancels the popup. windowInfo, client and settings may be changed for the new browser.
    virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                               const CefString& target_url, const CefString& target_frame_name,
                               WindowOpenDisposition target_disposition, bool user_gesture,
                               const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                               CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                               bool* no_javascript_access) {
        (void)browser, (void)frame, (void)target_url, (void)target_frame_name, (void)target_disposition,
            (void)user_gesture, (void)popupFeatures, (void)windowInfo, (void)client, (void)settings,
            (void)no_javascript_access;
        return false;
    }
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) { (void)browser; }
    virtual bool DoClose(CefRefPtr<CefBrowser> browser) {
        (void)browser;
        return false;
    }
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) { (void)browser; }
};
