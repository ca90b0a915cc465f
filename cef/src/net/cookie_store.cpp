/*
 * Keeps the browser's cookies in one vector guarded by m_lock and saves them to a tab-separated
 * file. Cookies come in through SetFromHeader (a Set-Cookie line) or SetFromFields (a CefCookie).
 * Both parse and check the cookie outside the lock, then take it to call Insert. Insert replaces
 * by name, domain and path, drops expired cookies and evicts the least recently used ones over the
 * per-domain and total caps. MatchLocked, shared by CookieHeader and CookiesForUrl, selects a
 * URL's cookies by domain, path, Secure and HttpOnly and orders them. SetStorage names the folder,
 * Load replaces the vector from its Cookies file, and Flush writes the vector back when m_dirty
 * says something changed.
 */
#include "net/cookie_store.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "net/url_parts.h"

namespace cef_engine {

namespace {

// Cap on name plus value, in bytes, for both ways of setting a cookie.
const size_t kMaxNameValue = 4096;
// Must be the file's whole first line; Load moves aside any file whose first line differs.
const char* const kFileHeader = "# kel cookies 1";

// Trims spaces and tabs only; other white space stays, and HasControl then catches it where names
// and values are checked.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// Tab is allowed; other C0 controls and DEL are not.
bool HasControl(const std::string& s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
    return false;
}

// Tab, space and ASCII punctuation other than ':' split tokens; digits, letters, ':' and control
// or non-ASCII bytes stay inside them. "Wed, 21 Oct 2015 07:28:00 GMT" gives the tokens Wed, 21,
// Oct, 2015, 07:28:00 and GMT.
bool IsDateDelimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
           (c >= 0x7b && c <= 0x7e);
}

// Leading digits of a token (min..max of them, then a non-digit or the end); -1 when it does not fit.
int LeadingNumber(const std::string& tok, size_t minDigits, size_t maxDigits, size_t* used = nullptr) {
    size_t n = 0;
    while (n < tok.size() && isdigit(static_cast<unsigned char>(tok[n]))) ++n;
    // Example: "2015" with 1..2 digits gives -1 and with 2..4 gives 2015; "07:28" with 1..2 gives
    // 7 and sets used to 2.
    if (n < minDigits || n > maxDigits) return -1;
    if (used) *used = n;
    return atoi(tok.substr(0, n).c_str());
}

// Reads h:m:s with one or two digits for each part; anything after the seconds is ignored, so
// "07:28:00Z" reads as 7, 28, 0.
bool ParseTime(const std::string& tok, int* h, int* m, int* s) {
    int v[3];
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        size_t used = 0;
        int n = LeadingNumber(tok.substr(pos), 1, 2, &used);
        if (n < 0) return false;
        v[i] = n;
        pos += used;
        if (i < 2) {
            if (pos >= tok.size() || tok[pos] != ':') return false;
            ++pos;
        }
    }
    *h = v[0], *m = v[1], *s = v[2];
    return true;
}

bool IsSecureScheme(const std::string& scheme) { return scheme == "https" || scheme == "wss"; }
bool IsCookieScheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

// The directory of the request path: "/a/b/c" gives "/a/b", "/a" gives "/", and an empty or
// relative path gives "/".
std::string DefaultPath(const std::string& urlPath) {
    if (urlPath.empty() || urlPath[0] != '/') return "/";
    size_t last = urlPath.rfind('/');
    if (last == 0) return "/";
    return urlPath.substr(0, last);
}

// Example: cookie path "/docs" matches "/docs" and "/docs/web" but not "/docsx"; "/docs/" matches
// "/docs/web". cookiePath is never empty here, because every stored path starts with '/'.
bool PathMatches(const std::string& cookiePath, const std::string& reqPath) {
    if (cookiePath == reqPath) return true;
    if (reqPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
    return cookiePath.back() == '/' || reqPath[cookiePath.size()] == '/';
}

// A domain without a leading dot is host-only and needs the exact host. With a dot, the bare
// domain and its subdomains match, but an IP address host only matches exactly. ".example.org"
// matches "example.org" and "a.example.org" but not "badexample.org".
bool DomainMatches(const StoredCookie& c, const std::string& host) {
    if (c.domain.empty()) return false;
    if (c.domain[0] != '.') return host == c.domain;
    std::string d = c.domain.substr(1);
    if (host == d) return true;
    return !IsIpAddress(host) && host.size() > d.size() &&
           host.compare(host.size() - d.size(), d.size(), d) == 0 && host[host.size() - d.size() - 1] == '.';
}

// Session cookies never expire here; they last as long as the store keeps them.
bool Expired(const StoredCookie& c, int64_t now) { return c.persistent && c.expires <= now; }

// Works out the stored domain for a cookie from host with the Domain attribute (possibly empty);
// false when the host may not set it.
bool CookieDomain(const std::string& host, std::string attr, std::string* out) {
    // Surrounding dots are dropped and the name is lower-cased, so " .Example.ORG. " becomes
    // "example.org".
    attr = AsciiLower(Trim(attr));
    while (!attr.empty() && attr[0] == '.') attr.erase(0, 1);
    while (!attr.empty() && attr.back() == '.') attr.pop_back();
    if (attr.empty()) {
        *out = host;  // host-only
        return true;
    }
    if (IsIpAddress(host)) {
        if (attr != host) return false;
        *out = host;  // an address can only have host-only cookies
        return true;
    }
    // Without a public suffix list, a single label ("com") is the one suffix refused outright.
    if (attr.find('.') == std::string::npos && attr != host) return false;
    if (attr.find_first_of(" \t;,/\\:") != std::string::npos) return false;
    if (host != attr && !(host.size() > attr.size() && host.compare(host.size() - attr.size(), attr.size(), attr) == 0 &&
                          host[host.size() - attr.size() - 1] == '.'))
        return false;
    *out = "." + attr;
    return true;
}

// Percent-escapes '%', tab, LF and CR, so a field cannot break the tab- and newline-separated
// file; Load runs each text field through PercentDecode.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            char buf[4];
            // buf holds '%', two hex digits and the terminator.
            snprintf(buf, sizeof(buf), "%%%02X", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

// Empty pieces are kept and there is always at least one piece, so callers may read parts[0];
// "a;;b" gives "a", "", "b".
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t i = 0;
    for (;;) {
        size_t j = s.find(sep, i);
        parts.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return parts;
}

CefTime TimeFromMillis(int64_t ms) {
    CefTime t;
    // A CEF doublet time is seconds since the epoch as a double, hence the division by 1000.
    cef_time_from_doublet(static_cast<double>(ms) / 1000.0, &t);
    return t;
}

int64_t MillisFromTime(const cef_time_t& t) {
    double d = 0;
    // A time that CEF cannot convert reads as 0.
    if (!cef_time_to_doublet(&t, &d)) return 0;
    return static_cast<int64_t>(d * 1000.0);
}

}  // namespace

int64_t NowMillis() {
    CefTime t;
    t.Now();
    return MillisFromTime(t);
}

CefCookie StoredCookie::ToCef() const {
    CefCookie c;
    c.name = CefString(name);
    c.value = CefString(value);
    c.domain = CefString(domain);
    c.path = CefString(path);
    c.secure = secure;
    c.httponly = httponly;
    c.creation = TimeFromMillis(creation);
    c.last_access = TimeFromMillis(lastAccess);
    // Only persistent cookies carry an expiry; a session cookie's expires field keeps CefCookie's
    // default.
    c.has_expires = persistent;
    if (persistent) c.expires = TimeFromMillis(expires);
    return c;
}

bool ParseCookieDate(const std::string& text, int64_t* millis) {
    // Each of the four parts comes from the first token that fits it; later tokens of a kind
    // already found are passed over.
    bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsDateDelimiter(static_cast<unsigned char>(text[i]))) ++i;
        size_t j = i;
        while (j < text.size() && !IsDateDelimiter(static_cast<unsigned char>(text[j]))) ++j;
        if (j == i) break;
        std::string tok = text.substr(i, j - i);
        i = j;
        int h, m, s, n;
        if (!haveTime && ParseTime(tok, &h, &m, &s)) {
            haveTime = true, hour = h, minute = m, second = s;
        } else if (!haveDay && (n = LeadingNumber(tok, 1, 2)) >= 0) {
            haveDay = true, day = n;
        } else if (!haveMonth && tok.size() >= 3) {
            std::string p = AsciiLower(tok.substr(0, 3));
            for (int k = 0; k < 12; ++k)
                if (p == kMonths[k]) haveMonth = true, month = k + 1;
            if (!haveMonth && !haveYear && (n = LeadingNumber(tok, 2, 4)) >= 0) haveYear = true, year = n;
        } else if (!haveYear && (n = LeadingNumber(tok, 2, 4)) >= 0) {
            haveYear = true, year = n;
        }
    }
    if (!(haveTime && haveDay && haveMonth && haveYear)) return false;
    // Two-digit years: 70..99 mean 19xx and 0..69 mean 20xx, so "21 Oct 15 07:28:00" reads as
    // 2015.
    if (year >= 70 && year <= 99) year += 1900;
    if (year >= 0 && year <= 69) year += 2000;
    // The month needs no check, since only a name match sets it; the day must be 1..31, the year
    // 1601 or later, and the time fields in range.
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return false;
    cef_time_t t = {};
    t.year = year, t.month = month, t.day_of_month = day, t.hour = hour, t.minute = minute, t.second = second;
    *millis = MillisFromTime(t);
    return true;
}

bool CookieStore::SetFromHeader(const std::string& url, const std::string& header, int64_t now) {
    UrlParts u = ParseUrl(url);
    if (!u.valid || !IsCookieScheme(u.scheme)) return false;
    // CR, LF or NUL anywhere refuses the whole line.
    if (header.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
    std::vector<std::string> parts = Split(header, ';');
    // parts[0] is the name=value pair; a named cookie with an empty value, "a=", is allowed.
    size_t eq = parts[0].find('=');
    if (eq == std::string::npos) return false;  // no name=value pair
    StoredCookie c;
    c.name = Trim(parts[0].substr(0, eq));
    c.value = Trim(parts[0].substr(eq + 1));
    if (c.name.empty() || c.name.size() + c.value.size() > kMaxNameValue || HasControl(c.name) || HasControl(c.value))
        return false;
    std::string domainAttr, pathAttr;
    bool haveMaxAge = false, haveExpires = false;
    int64_t maxAgeExpiry = 0, expiresAt = 0;
    for (size_t k = 1; k < parts.size(); ++k) {
        size_t e = parts[k].find('=');
        // Attribute names are case-insensitive; unknown ones are ignored, and a repeated Domain or
        // Path keeps the last one.
        std::string name = AsciiLower(Trim(parts[k].substr(0, e)));
        std::string value = e == std::string::npos ? std::string() : Trim(parts[k].substr(e + 1));
        if (name == "expires") {
            int64_t ms = 0;
            // An unreadable Expires is ignored, leaving a session cookie unless Max-Age is
            // present.
            if (ParseCookieDate(value, &ms)) haveExpires = true, expiresAt = ms;
        } else if (name == "max-age") {
            std::string digits = value.size() > 0 && value[0] == '-' ? value.substr(1) : value;
            if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
                // Seconds, clamped so the sum cannot overflow.
                int64_t secs = digits.size() > 12 ? 999999999999LL : atoll(digits.c_str());
                if (value[0] == '-') secs = -secs;
                haveMaxAge = true;
                // Zero or a negative age gives a time far in the past, so Insert deletes the
                // cookie; with now at 1,000,000 ms, Max-Age=60 gives 1,060,000.
                maxAgeExpiry = secs <= 0 ? INT64_MIN / 2 : now + secs * 1000;
            }
        } else if (name == "domain") {
            domainAttr = value;
        } else if (name == "path") {
            pathAttr = value;
        } else if (name == "secure") {
            c.secure = true;
        } else if (name == "httponly") {
            c.httponly = true;
        }
    }
    // Fails for a Domain that the host may not set, and the whole cookie is then refused.
    if (!CookieDomain(u.host, domainAttr, &c.domain)) return false;
    // A Path is used only when it starts with '/'; otherwise the URL's directory is the default.
    c.path = !pathAttr.empty() && pathAttr[0] == '/' ? pathAttr : DefaultPath(u.path);
    if (c.secure && !IsSecureScheme(u.scheme)) return false;  // an insecure origin can't set a Secure cookie
    // Max-Age wins over Expires, whatever their order in the header.
    if (haveMaxAge) {
        c.persistent = true, c.expires = maxAgeExpiry;
    } else if (haveExpires) {
        c.persistent = true, c.expires = expiresAt;
    }
    std::lock_guard<std::mutex> l(m_lock);
    // The lock is taken only now, because the parsing above touches no shared state.
    return Insert(c, now);
}

bool CookieStore::SetFromFields(const std::string& url, const CefCookie& cookie, int64_t now) {
    UrlParts u = ParseUrl(url);
    if (!u.valid || !IsCookieScheme(u.scheme)) return false;
    StoredCookie c;
    c.name = cookie.name.ToString();
    c.value = cookie.value.ToString();
    // Beyond the header path's checks, ';' and '=' in the name and ';' in the value are refused,
    // because CookieHeader joins pairs with "=" and "; ".
    if (c.name.empty() || c.name.size() + c.value.size() > kMaxNameValue || HasControl(c.name) ||
        HasControl(c.value) || c.name.find_first_of(";=") != std::string::npos || c.value.find(';') != std::string::npos)
        return false;
    if (!CookieDomain(u.host, cookie.domain.ToString(), &c.domain)) return false;
    std::string path = cookie.path.ToString();
    if (HasControl(path) || path.find(';') != std::string::npos) return false;
    c.path = !path.empty() && path[0] == '/' ? path : DefaultPath(u.path);
    c.secure = cookie.secure != 0;
    c.httponly = cookie.httponly != 0;
    if (c.secure && !IsSecureScheme(u.scheme)) return false;
    // An expiry in the past makes Insert delete any cookie with the same name, domain and path, as
    // with Set-Cookie.
    if (cookie.has_expires) {
        c.persistent = true;
        c.expires = MillisFromTime(cookie.expires);
    }
    std::lock_guard<std::mutex> l(m_lock);
    return Insert(c, now);
}

// Caller holds m_lock. Always returns true, including when the cookie only deleted an older one.
bool CookieStore::Insert(StoredCookie c, int64_t now) {
    auto same = [&](const StoredCookie& o) { return o.name == c.name && o.domain == c.domain && o.path == c.path; };
    auto it = std::find_if(m_cookies.begin(), m_cookies.end(), same);
    // m_lastCreation grows by one or more on each call, so no two cookies share a creation time.
    // Example: last at 4999 and two inserts at now 5000 give creation times 5000 and 5001.
    m_lastCreation = std::max(now, m_lastCreation < INT64_MAX ? m_lastCreation + 1 : m_lastCreation);
    // A replaced cookie keeps its original creation time, and with it its place among cookies of
    // equal path length.
    c.creation = it != m_cookies.end() ? it->creation : m_lastCreation;
    c.lastAccess = now;
    if (it != m_cookies.end()) m_cookies.erase(it);
    m_dirty = true;
    if (Expired(c, now)) return true;  // an expiry in the past deletes the cookie
    m_cookies.push_back(c);
    PurgeExpired(now);
    // Over a limit: the least recently used go first.
    std::string key = c.domain[0] == '.' ? c.domain.substr(1) : c.domain;
    auto evict = [&](size_t limit, bool sameDomainOnly) {
        for (;;) {
            size_t count = 0;
            auto oldest = m_cookies.end();
            for (auto i = m_cookies.begin(); i != m_cookies.end(); ++i) {
                std::string k = i->domain[0] == '.' ? i->domain.substr(1) : i->domain;
                if (sameDomainOnly && k != key) continue;
                ++count;
                // Oldest means the earliest lastAccess, with ties going to the earlier creation;
                // the whole list is rescanned after each removal.
                if (oldest == m_cookies.end() || i->lastAccess < oldest->lastAccess ||
                    (i->lastAccess == oldest->lastAccess && i->creation < oldest->creation))
                    oldest = i;
            }
            if (count <= limit) return;
            m_cookies.erase(oldest);
        }
    };
    // The per-domain cap runs first, then the total cap over all domains; the new cookie's
    // lastAccess is now, so older entries are usually the ones that go.
    evict(kMaxPerDomain, true);
    evict(kMaxTotal, false);
    return true;
}

void CookieStore::PurgeExpired(int64_t now) {
    size_t before = m_cookies.size();
    m_cookies.erase(std::remove_if(m_cookies.begin(), m_cookies.end(),
                                   [now](const StoredCookie& c) { return Expired(c, now); }),
                    m_cookies.end());
    // A removal changes what Flush would write, so it marks the store dirty.
    if (m_cookies.size() != before) m_dirty = true;
}

// Caller holds m_lock.
std::vector<StoredCookie> CookieStore::MatchLocked(const std::string& url, int64_t now, bool includeHttpOnly) {
    std::vector<StoredCookie> out;
    UrlParts u = ParseUrl(url);
    if (!u.valid || !IsCookieScheme(u.scheme)) return out;
    PurgeExpired(now);
    bool secure = IsSecureScheme(u.scheme);
    for (StoredCookie& c : m_cookies) {
        if (!DomainMatches(c, u.host) || !PathMatches(c.path, u.path)) continue;
        // Secure cookies go only to https and wss, and HttpOnly cookies only when includeHttpOnly
        // is set.
        if (c.secure && !secure) continue;
        if (c.httponly && !includeHttpOnly) continue;
        // The stored cookie's lastAccess is updated for eviction order; this alone does not set
        // m_dirty, so the file only sees it with the next change that does.
        c.lastAccess = now;
        out.push_back(c);
    }
    // Longer paths first, then older creation: cookies at "/a/b" come before those at "/".
    std::stable_sort(out.begin(), out.end(), [](const StoredCookie& a, const StoredCookie& b) {
        if (a.path.size() != b.path.size()) return a.path.size() > b.path.size();
        return a.creation < b.creation;
    });
    return out;
}

std::string CookieStore::CookieHeader(const std::string& url, int64_t now, bool includeHttpOnly) {
    std::lock_guard<std::mutex> l(m_lock);
    std::string header;
    for (const StoredCookie& c : MatchLocked(url, now, includeHttpOnly)) {
        if (!header.empty()) header += "; ";
        // Example: two matches give "a=1; b=2".
        header += c.name + "=" + c.value;
    }
    return header;
}

std::vector<StoredCookie> CookieStore::CookiesForUrl(const std::string& url, int64_t now, bool includeHttpOnly) {
    std::lock_guard<std::mutex> l(m_lock);
    return MatchLocked(url, now, includeHttpOnly);
}

std::vector<StoredCookie> CookieStore::AllCookies(int64_t now) {
    std::lock_guard<std::mutex> l(m_lock);
    PurgeExpired(now);
    return m_cookies;
}

// Matches on name, domain and path only, as Walk's visitor deletions need; value and flags are not
// compared.
bool CookieStore::Remove(const StoredCookie& key) {
    std::lock_guard<std::mutex> l(m_lock);
    for (auto i = m_cookies.begin(); i != m_cookies.end(); ++i) {
        if (i->name == key.name && i->domain == key.domain && i->path == key.path) {
            m_cookies.erase(i);
            m_dirty = true;
            return true;
        }
    }
    return false;
}

int CookieStore::Delete(const std::string& url, const std::string& name) {
    std::lock_guard<std::mutex> l(m_lock);
    size_t before = m_cookies.size();
    // An empty URL clears every cookie, and an invalid one deletes nothing.
    if (url.empty()) {
        m_cookies.clear();
    } else {
        UrlParts u = ParseUrl(url);
        if (!u.valid) return 0;
        m_cookies.erase(std::remove_if(m_cookies.begin(), m_cookies.end(),
                                       [&](const StoredCookie& c) {
                                           if (name.empty()) return c.domain == u.host;  // that host's own cookies
                                           return c.name == name && DomainMatches(c, u.host) &&
                                                  PathMatches(c.path, u.path);
                                       }),
                        m_cookies.end());
    }
    int removed = static_cast<int>(before - m_cookies.size());
    if (removed) m_dirty = true;
    return removed;
}

void CookieStore::SetStorage(const std::wstring& folder, bool persist_session) {
    std::lock_guard<std::mutex> l(m_lock);
    // Trailing separators are dropped so that FilePath adds exactly one backslash.
    m_folder = folder;
    while (!m_folder.empty() && (m_folder.back() == L'\\' || m_folder.back() == L'/')) m_folder.pop_back();
    m_persistSession = persist_session;
}

std::wstring CookieStore::FilePath() const { return m_folder.empty() ? std::wstring() : m_folder + L"\\Cookies"; }

bool CookieStore::Load(int64_t now) {
    std::lock_guard<std::mutex> l(m_lock);
    std::wstring path = FilePath();
    // With no folder there is nothing to read, and the cookies in memory stay.
    if (path.empty()) return true;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A missing file or folder counts as success and keeps the cookies in memory; other open
    // errors return false.
    if (f == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    std::string data;
    char buf[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(f, buf, sizeof(buf), &got, nullptr) != 0) && got > 0) {
        data.append(buf, got);
        // A file over 64 MiB is refused and the cookies in memory are left as they were.
        if (data.size() > 64u * 1024 * 1024) {
            ok = false;
            break;
        }
    }
    CloseHandle(f);
    if (!ok) return false;
    std::vector<std::string> lines = Split(data, '\n');
    // Split always yields at least one line, so an empty file also fails the header check and is
    // moved aside.
    if (lines.empty() || lines[0] != kFileHeader) {
        // Not a file of ours: kept aside rather than overwritten, and the store starts empty.
        std::wstring aside = path + L".bad";
        MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING);
        m_cookies.clear();
        // Not dirty, so Flush writes nothing until a later change.
        m_dirty = false;
        return false;
    }
    std::vector<StoredCookie> loaded;
    for (size_t i = 1; i < lines.size(); ++i) {
        // The fields, in order: domain, path, name, value, secure, httponly, creation, lastAccess,
        // and expires in milliseconds or "-" for a session cookie. The empty line after the final
        // newline is skipped here.
        std::vector<std::string> f9 = Split(lines[i], '\t');
        if (f9.size() != 9) continue;  // a damaged line costs that cookie only
        StoredCookie c;
        c.domain = PercentDecode(f9[0]);
        c.path = PercentDecode(f9[1]);
        c.name = PercentDecode(f9[2]);
        c.value = PercentDecode(f9[3]);
        c.secure = f9[4] == "1";
        c.httponly = f9[5] == "1";
        c.creation = strtoll(f9[6].c_str(), nullptr, 10);
        c.lastAccess = strtoll(f9[7].c_str(), nullptr, 10);
        c.persistent = f9[8] != "-";
        c.expires = c.persistent ? strtoll(f9[8].c_str(), nullptr, 10) : 0;
        // Entries that could never match, and cookies already expired, are dropped.
        if (c.domain.empty() || c.domain == "." || c.name.empty() || c.path.empty() || c.path[0] != '/' ||
            Expired(c, now))
            continue;
        // Insert's creation counter starts past every loaded creation time, so new cookies sort
        // after the loaded ones.
        m_lastCreation = std::max(m_lastCreation, c.creation);
        loaded.push_back(c);
    }
    // The caps hold for a file as for Set-Cookie: per domain, then in all, the least recently used go.
    std::vector<size_t> order(loaded.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The indices are sorted by most recent access first, then newer creation. The loop below
    // keeps the first kMaxPerDomain of each domain and kMaxTotal in all, so the least recently
    // used are the ones left out.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const StoredCookie &x = loaded[a], &y = loaded[b];
        return x.lastAccess != y.lastAccess ? x.lastAccess > y.lastAccess : x.creation > y.creation;
    });
    std::map<std::string, size_t> perDomain;
    std::vector<bool> keep(loaded.size(), false);
    size_t total = 0;
    for (size_t i : order) {
        if (total >= kMaxTotal) break;
        const std::string& d = loaded[i].domain;
        size_t& n = perDomain[d[0] == '.' ? d.substr(1) : d];
        if (n >= kMaxPerDomain) continue;
        ++n;
        ++total;
        keep[i] = true;
    }
    // Kept cookies go back in file order, replacing whatever was in memory.
    m_cookies.clear();
    for (size_t i = 0; i < loaded.size(); ++i)
        if (keep[i]) m_cookies.push_back(std::move(loaded[i]));
    // The store is dirty when the caps dropped some cookies, so the next Flush rewrites the file
    // without them.
    m_dirty = m_cookies.size() != loaded.size();
    return true;
}

bool CookieStore::Flush(int64_t now) {
    std::lock_guard<std::mutex> l(m_lock);
    std::wstring path = FilePath();
    // Nothing is written without a folder, or without a change since the last write or load.
    if (path.empty() || !m_dirty) return true;
    PurgeExpired(now);
    std::string out = std::string(kFileHeader) + "\n";
    for (const StoredCookie& c : m_cookies) {
        // Session cookies are written only with m_persistSession; their "-" expiry makes Load read
        // them back as session cookies.
        if (!c.persistent && !m_persistSession) continue;
        out += Escape(c.domain) + "\t" + Escape(c.path) + "\t" + Escape(c.name) + "\t" + Escape(c.value) + "\t" +
               (c.secure ? "1" : "0") + "\t" + (c.httponly ? "1" : "0") + "\t" + std::to_string(c.creation) +
               "\t" + std::to_string(c.lastAccess) + "\t" + (c.persistent ? std::to_string(c.expires) : "-") + "\n";
    }
    // The result is ignored: the folder may already exist, and a real failure shows when the file
    // is created.
    CreateDirectoryW(m_folder.c_str(), nullptr);
    // Written beside and then moved over, so a failure never leaves half a file.
    std::wstring tmp = path + L".tmp";
    HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    bool ok = WriteFile(f, out.data(), static_cast<DWORD>(out.size()), &put, nullptr) && put == out.size();
    // FlushFileBuffers runs even after a failed write, and both must succeed.
    ok = FlushFileBuffers(f) && ok;
    CloseHandle(f);
    // On failure the temporary file is removed and m_dirty stays set, so a later Flush tries
    // again.
    if (!ok || !MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(tmp.c_str());
        return false;
    }
    m_dirty = false;
    return true;
}

}  // namespace cef_engine
