// The cookie jar: Set-Cookie parsing, matching for a request, and its file under the cache path.
// Thread-safe: the IO thread and the cookie manager share one store.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_cookie.h"

namespace cef_engine {

// Milliseconds since 1970-01-01 UTC.
int64_t NowMillis();

struct StoredCookie {
    std::string name;
    std::string value;
    std::string domain;  // ".x.com" for a domain cookie, "x.com" host-only
    std::string path;
    bool secure = false;
    bool httponly = false;
    int64_t creation = 0;
    int64_t lastAccess = 0;
    bool persistent = false;  // has an expiry
    int64_t expires = 0;

    CefCookie ToCef() const;
};

// A cookie-date (RFC 6265 5.1.1, lenient like browsers); false when the text holds no valid date.
bool ParseCookieDate(const std::string& text, int64_t* millis);

class CookieStore {
public:
    // Limits as Chromium keeps them.
    static constexpr size_t kMaxPerDomain = 180;
    static constexpr size_t kMaxTotal = 3300;

    // One Set-Cookie header value received from url. False when it was ignored (malformed, a domain the
    // host may not set, a Secure cookie from an insecure origin); an already-expired cookie deletes its
    // stored twin and also returns true.
    bool SetFromHeader(const std::string& url, const std::string& header, int64_t now);
    // CefCookieManager::SetCookie: a cookie given by fields for url.
    bool SetFromFields(const std::string& url, const CefCookie& cookie, int64_t now);
    // The Cookie header value for a request to url ("" when none), longest path first.
    std::string CookieHeader(const std::string& url, int64_t now, bool includeHttpOnly = true);
    std::vector<StoredCookie> CookiesForUrl(const std::string& url, int64_t now, bool includeHttpOnly);
    std::vector<StoredCookie> AllCookies(int64_t now);
    // Removes the cookie with this domain, path and name; true when it was there.
    bool Remove(const StoredCookie& key);
    // Empty url: all; url without name: every cookie that host would be sent or that it owns; both: that name.
    int Delete(const std::string& url, const std::string& name);

    // The file under a cache path; persist_session keeps session cookies too. An empty folder means nothing
    // is read or written.
    void SetStorage(const std::wstring& folder, bool persist_session);
    // Reads the file (replacing what the store holds); false when it exists but could not be read.
    bool Load(int64_t now);
    // Writes the file when something changed since the last write; false on a write failure.
    bool Flush(int64_t now);
    std::wstring FilePath() const;

private:
    bool Insert(StoredCookie c, int64_t now);
    void PurgeExpired(int64_t now);
    std::vector<StoredCookie> MatchLocked(const std::string& url, int64_t now, bool includeHttpOnly);

    std::mutex m_lock;
    std::vector<StoredCookie> m_cookies;
    int64_t m_lastCreation = 0;
    std::wstring m_folder;
    bool m_persistSession = false;
    bool m_dirty = false;
};

}  // namespace cef_engine
