// CefCookieManager over a CookieStore: walks, sets and deletes on the IO thread, as CEF does.
#pragma once

#include <functional>
#include <memory>

#include "include/cef_cookie.h"
#include "net/cookie_store.h"

namespace cef_engine {

class CookieManagerImpl : public CefCookieManager {
public:
    // post runs a task on the IO thread; false when it can't (the engine is gone).
    typedef std::function<bool(std::function<void()>)> PostFn;
    CookieManagerImpl(std::shared_ptr<CookieStore> store, PostFn post);

    void SetSupportedSchemes(const std::vector<CefString>& schemes, CefRefPtr<CefCompletionCallback> callback) override;
    bool VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor) override;
    bool VisitUrlCookies(const CefString& url, bool includeHttpOnly, CefRefPtr<CefCookieVisitor> visitor) override;
    bool SetCookie(const CefString& url, const CefCookie& cookie, CefRefPtr<CefSetCookieCallback> callback) override;
    bool DeleteCookies(const CefString& url, const CefString& cookie_name,
                       CefRefPtr<CefDeleteCookiesCallback> callback) override;
    bool SetStoragePath(const CefString& path, bool persist_session_cookies,
                        CefRefPtr<CefCompletionCallback> callback) override;
    bool FlushStore(CefRefPtr<CefCompletionCallback> callback) override;

    std::shared_ptr<CookieStore> store() const { return m_store; }

private:
    bool Walk(std::function<std::vector<StoredCookie>()> list, CefRefPtr<CefCookieVisitor> visitor);

    std::shared_ptr<CookieStore> m_store;
    PostFn m_post;
    IMPLEMENT_REFCOUNTING(CookieManagerImpl);
};

// The global request context's store (created and read from cache_path on first use); null without the engine.
// The network layer reads and writes cookies through it on the IO thread.
std::shared_ptr<CookieStore> GlobalCookieStore();
// At shutdown: writes the store and forgets it, so a later engine run reads its own cache path.
void ShutdownGlobalCookieStore();

}  // namespace cef_engine
