/*
 * Implements CefCookieManager by turning each request into a task for the post function, which for
 * the global manager runs it on the IO thread. Every task captures its own shared_ptr to the
 * CookieStore, so queued work keeps the store alive after the manager or the global slot lets go
 * of it. Checks that need no store, such as URL validity or a missing visitor, run on the calling
 * thread and return false without posting. Otherwise a method returns whether its task was posted.
 * GlobalCookieStore keeps one store per BrowserContext under a lock.
 */
#include "net/cookie_manager_impl.h"

#include <mutex>

#include "browser/context.h"
#include "net/url_parts.h"

namespace cef_engine {

CookieManagerImpl::CookieManagerImpl(std::shared_ptr<CookieStore> store, PostFn post)
    : m_store(std::move(store)), m_post(std::move(post)) {}

// The schemes argument is not read; a given callback is still completed on a posted task.
void CookieManagerImpl::SetSupportedSchemes(const std::vector<CefString>&, CefRefPtr<CefCompletionCallback> callback) {
    // http(s) and ws(s) carry cookies; other schemes are not added.
    if (callback) m_post([callback]() { callback->OnComplete(); });
}

// list runs inside the task, so the cookies visited are those in the store when the task runs, not
// when the walk was asked for.
bool CookieManagerImpl::Walk(std::function<std::vector<StoredCookie>()> list, CefRefPtr<CefCookieVisitor> visitor) {
    if (!visitor) return false;
    std::shared_ptr<CookieStore> store = m_store;
    // The result is the post's: when the task could not be queued, this returns false and the
    // visitor is never called.
    return m_post([store, list, visitor]() mutable {
        std::vector<StoredCookie> cookies = list();
        int total = static_cast<int>(cookies.size());
        for (int i = 0; i < total; ++i) {
            bool deleteCookie = false;
            // Visit gets the position and the total of the snapshot; deletions go to the store by
            // name, domain and path and leave the snapshot being walked unchanged.
            bool more = visitor->Visit(cookies[i].ToCef(), i, total, deleteCookie);
            if (deleteCookie) store->Remove(cookies[i]);
            // A false return from Visit ends the walk, but a deletion asked for in that same call
            // has already happened.
            if (!more) break;
        }
        visitor = nullptr;  // released here, after the walk, on this thread
    });
}

bool CookieManagerImpl::VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor) {
    std::shared_ptr<CookieStore> store = m_store;
    return Walk([store]() { return store->AllCookies(NowMillis()); }, visitor);
}

bool CookieManagerImpl::VisitUrlCookies(const CefString& url, bool includeHttpOnly,
                                        CefRefPtr<CefCookieVisitor> visitor) {
    std::string u = url.ToString();
    // An unparsable URL is refused here, before anything is posted.
    if (!ParseUrl(u).valid) return false;
    std::shared_ptr<CookieStore> store = m_store;
    return Walk([store, u, includeHttpOnly]() { return store->CookiesForUrl(u, NowMillis(), includeHttpOnly); },
                visitor);
}

bool CookieManagerImpl::SetCookie(const CefString& url, const CefCookie& cookie,
                                  CefRefPtr<CefSetCookieCallback> callback) {
    std::string u = url.ToString();
    if (!ParseUrl(u).valid) return false;
    std::shared_ptr<CookieStore> store = m_store;
    return m_post([store, u, cookie, callback]() {
        bool ok = store->SetFromFields(u, cookie, NowMillis());
        if (callback) callback->OnComplete(ok);
    });
}

bool CookieManagerImpl::DeleteCookies(const CefString& url, const CefString& cookie_name,
                                      CefRefPtr<CefDeleteCookiesCallback> callback) {
    std::string u = url.ToString();
    // An empty URL is allowed and reaches CookieStore::Delete, which clears every cookie for it;
    // an empty name there deletes that host's host-only cookies.
    if (!u.empty() && !ParseUrl(u).valid) return false;
    std::string name = cookie_name.ToString();
    std::shared_ptr<CookieStore> store = m_store;
    return m_post([store, u, name, callback]() {
        int n = store->Delete(u, name);
        if (callback) callback->OnComplete(n);
    });
}

bool CookieManagerImpl::SetStoragePath(const CefString& path, bool persist_session_cookies,
                                       CefRefPtr<CefCompletionCallback> callback) {
    std::wstring folder = path.ToWString();
    std::shared_ptr<CookieStore> store = m_store;
    return m_post([store, folder, persist_session_cookies, callback]() {
        // The order matters: the old file is written before the folder changes, then the new
        // folder's file replaces the cookies in memory. If the new folder has no file, Load leaves
        // the cookies in memory as they were.
        store->Flush(NowMillis());
        store->SetStorage(folder, persist_session_cookies);
        store->Load(NowMillis());
        if (callback) callback->OnComplete();
    });
}

bool CookieManagerImpl::FlushStore(CefRefPtr<CefCompletionCallback> callback) {
    std::shared_ptr<CookieStore> store = m_store;
    return m_post([store, callback]() {
        store->Flush(NowMillis());
        if (callback) callback->OnComplete();
    });
}

namespace {

// Guards the two pointers below, which GlobalCookieStore and ShutdownGlobalCookieStore read and
// change.
std::mutex g_cookieLock;
BrowserContext* g_cookieContext = nullptr;  // the engine run the store below belongs to
std::shared_ptr<CookieStore>* g_cookieStore = nullptr;

}  // namespace

std::shared_ptr<CookieStore> GlobalCookieStore() {
    BrowserContext* ctx = Context();
    if (!ctx) return nullptr;
    std::lock_guard<std::mutex> l(g_cookieLock);
    // A store is built when none exists yet, after a shutdown has reset it, or when Context()
    // returns a different BrowserContext from the one remembered.
    if (!g_cookieStore || g_cookieContext != ctx) {
        // A new engine run (CefInitialize again) reads the store afresh from its own cache path.
        std::shared_ptr<CookieStore> store = std::make_shared<CookieStore>();
        // With an empty cache_path the store has no file path, so its Load and Flush do nothing
        // and the cookies stay in memory.
        store->SetStorage(CefString(&ctx->settings.cache_path).ToWString(), ctx->settings.persist_session_cookies != 0);
        store->Load(NowMillis());
        if (!g_cookieStore) g_cookieStore = new std::shared_ptr<CookieStore>();  // lives for the process
        *g_cookieStore = store;
        g_cookieContext = ctx;
    }
    return *g_cookieStore;
}

void ShutdownGlobalCookieStore() {
    std::lock_guard<std::mutex> l(g_cookieLock);
    // There is nothing to write when no store was ever made or it was already reset.
    if (!g_cookieStore || !*g_cookieStore) return;
    (*g_cookieStore)->Flush(NowMillis());
    // Only the global reference is dropped; managers and queued tasks holding the same store keep
    // it alive, cut off from later engine runs.
    g_cookieStore->reset();
    g_cookieContext = nullptr;
}

}  // namespace cef_engine

CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager(CefRefPtr<CefCompletionCallback> callback) {
    std::shared_ptr<cef_engine::CookieStore> store = cef_engine::GlobalCookieStore();
    // Without an engine context there is no store and no manager, and the callback is never
    // called.
    if (!store) return nullptr;
    CefRefPtr<CefCookieManager> manager =
        new cef_engine::CookieManagerImpl(store, [](std::function<void()> task) { return cef_engine::PostIO(task); });
    // Loading already happened synchronously in GlobalCookieStore; the completion is only posted
    // to the IO thread.
    if (callback) cef_engine::PostIO([callback]() { callback->OnComplete(); });
    return manager;
}
