/*
 * Browser-process hooks for navigations and resource loads, plus the two callback objects a hook
 * can hold to answer later. Every CefRequestHandler method has a body that does nothing: the bool
 * hooks return false, and OnBeforeResourceLoad returns RV_CONTINUE. A handler that overrides
 * nothing therefore lets requests run unchanged. A hook handed a CefRequestCallback or
 * CefAuthCallback can keep it and give its answer later through Continue or Cancel.
 */
#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_request.h"
#include "include/cef_response.h"

// Lets an asynchronous answer continue or cancel a request.
class CefRequestCallback : public virtual CefBaseRefCounted {
public:
    // Continue answers with a decision given by allow; Cancel ends the wait without one.
    virtual void Continue(bool allow) = 0;
    virtual void Cancel() = 0;
};

class CefAuthCallback : public virtual CefBaseRefCounted {
public:
    // Gives the username and password to try; Cancel answers without credentials.
    virtual void Continue(const CefString& username, const CefString& password) = 0;
    virtual void Cancel() = 0;
};

// Request events. OnBeforeBrowse, OnOpenURLFromTab, OnProtocolExecution, OnPluginCrashed, OnRenderViewReady and
// OnRenderProcessTerminated come on the UI thread; every resource callback comes on the IO thread.
class CefRequestHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_return_value_t ReturnValue;
    typedef cef_termination_status_t TerminationStatus;
    typedef cef_urlrequest_status_t URLRequestStatus;
    typedef cef_window_open_disposition_t WindowOpenDisposition;

    // True cancels the navigation.
    virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefRequest> request, bool is_redirect) {
        (void)browser, (void)frame, (void)request, (void)is_redirect;
        // Default never cancels a navigation.
        return false;
    }
    virtual bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  const CefString& target_url, WindowOpenDisposition target_disposition,
                                  bool user_gesture) {
        (void)browser, (void)frame, (void)target_url, (void)target_disposition, (void)user_gesture;
        return false;
    }
    // The request (its headers too) may be changed; RV_CANCEL cancels it.
    virtual ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                             CefRefPtr<CefRequest> request,
                                             CefRefPtr<CefRequestCallback> callback) {
        (void)browser, (void)frame, (void)request, (void)callback;
        // RV_CONTINUE lets the request go on as it now stands, including any edits made to request
        // in this hook.
        return RV_CONTINUE;
    }
    // new_url is a non-const reference, so an override can rewrite the redirect target; the
    // default leaves it as given.
    virtual void OnResourceRedirect(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                                    CefString& new_url) {
        (void)browser, (void)frame, (void)request, (void)response, (void)new_url;
    }
    virtual bool OnResourceResponse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response) {
        (void)browser, (void)frame, (void)request, (void)response;
        return false;
    }
    // Every request ends here, failed ones too.
    virtual void OnResourceLoadComplete(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                                        URLRequestStatus status, int64 received_content_length) {
        (void)browser, (void)frame, (void)request, (void)response, (void)status, (void)received_content_length;
    }
    // isProxy tells a proxy challenge from a server one, and host and port name who asks.
    // Returning true means the hook answers through callback with Continue or Cancel; the default
    // false gives no answer.
    virtual bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, bool isProxy,
                                    const CefString& host, int port, const CefString& realm,
                                    const CefString& scheme, CefRefPtr<CefAuthCallback> callback) {
        (void)browser, (void)frame, (void)isProxy, (void)host, (void)port, (void)realm, (void)scheme,
            (void)callback;
        return false;
    }
    // new_size is the size the origin asks for; an override that returns true can decide later
    // through callback's Continue(allow).
    virtual bool OnQuotaRequest(CefRefPtr<CefBrowser> browser, const CefString& origin_url, int64 new_size,
                                CefRefPtr<CefRequestCallback> callback) {
        (void)browser, (void)origin_url, (void)new_size, (void)callback;
        return false;
    }
    // allow_os_execution is an in/out flag; the default leaves it untouched.
    virtual void OnProtocolExecution(CefRefPtr<CefBrowser> browser, const CefString& url,
                                     bool& allow_os_execution) {
        (void)browser, (void)url, (void)allow_os_execution;
    }
    virtual void OnPluginCrashed(CefRefPtr<CefBrowser> browser, const CefString& plugin_path) {
        (void)browser, (void)plugin_path;
    }
    virtual void OnRenderViewReady(CefRefPtr<CefBrowser> browser) { (void)browser; }
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) {
        (void)browser, (void)status;
    }
};
