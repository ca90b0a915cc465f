#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/cef_callback.h"
#include "include/internal/cef_time.h"

class CefCookieVisitor;
class CefSetCookieCallback;
class CefDeleteCookiesCallback;

// The browsers' cookies. Methods may be called from any thread; visitors and callbacks run on the IO thread.
class CefCookieManager : public virtual CefBaseRefCounted {
public:
    // The manager of the global request context; callback (may be null) runs on IO once it is ready.
    // Null before CefInitialize and after CefShutdown.
    static CefRefPtr<CefCookieManager> GetGlobalManager(CefRefPtr<CefCompletionCallback> callback);

    virtual void SetSupportedSchemes(const std::vector<CefString>& schemes,
                                     CefRefPtr<CefCompletionCallback> callback) = 0;
    // Each cookie once, in no particular order; false when the cookies can't be reached.
    virtual bool VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor) = 0;
    // The cookies a request to url would send (httponly ones only with includeHttpOnly).
    virtual bool VisitUrlCookies(const CefString& url, bool includeHttpOnly, CefRefPtr<CefCookieVisitor> visitor) = 0;
    // False at once for an invalid url or cookie; otherwise the result reaches callback.
    virtual bool SetCookie(const CefString& url, const CefCookie& cookie, CefRefPtr<CefSetCookieCallback> callback) = 0;
    // Empty url and name: every cookie; url only: that host's cookies; both: that cookie.
    virtual bool DeleteCookies(const CefString& url, const CefString& cookie_name,
                               CefRefPtr<CefDeleteCookiesCallback> callback) = 0;
    virtual bool SetStoragePath(const CefString& path, bool persist_session_cookies,
                                CefRefPtr<CefCompletionCallback> callback) = 0;
    // Writes the store to disk now.
    virtual bool FlushStore(CefRefPtr<CefCompletionCallback> callback) = 0;
};

class CefCookieVisitor : public virtual CefBaseRefCounted {
public:
    // count is 0-based of total. Set deleteCookie to remove the cookie; return false to stop the walk.
    // The visitor is released after the walk, also when there was nothing to visit.
    virtual bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) = 0;
};

class CefSetCookieCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnComplete(bool success) = 0;
};

class CefDeleteCookiesCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnComplete(int num_deleted) = 0;
};
