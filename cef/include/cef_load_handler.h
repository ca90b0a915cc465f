#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"

// Load events, on the UI thread (in a renderer: its main thread).
class CefLoadHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_errorcode_t ErrorCode;
    typedef cef_transition_type_t TransitionType;

    virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                                      bool canGoForward) {
        (void)browser, (void)isLoading, (void)canGoBack, (void)canGoForward;
    }
    // A navigation has committed in frame (not called for failed loads).
    virtual void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             TransitionType transition_type) {
        (void)browser, (void)frame, (void)transition_type;
    }
    // The frame's document and its resources have loaded; httpStatusCode of the document (0 for non-HTTP).
    virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) {
        (void)browser, (void)frame, (void)httpStatusCode;
    }
    // A navigation failed or was cancelled (ERR_ABORTED).
    virtual void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                             const CefString& errorText, const CefString& failedUrl) {
        (void)browser, (void)frame, (void)errorCode, (void)errorText, (void)failedUrl;
    }
};
