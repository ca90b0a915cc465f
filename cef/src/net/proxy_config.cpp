/*
 * Decides which proxies a request URL goes through, from command-line switches or the proxy
 * preference, and fetches PAC files from data:, file: or direct http(s) URLs. ProxyService keeps
 * both settings under m_lock, and Effective lets the command line win. ProxiesForUrl then either
 * applies fixed_servers rules through FixedServersFor and BypassMatches, or gets a PAC script from
 * PacFor and asks its FindProxyForURL. PacFor keeps one script for one URL, serialises fetches
 * under m_pacLock taken before m_lock, and fetches a failed URL again after kPacRetryMs.
 * GlobalProxyService creates one process-wide service and reads the command line again whenever
 * the engine's context pointer changes.
 */
#include <winsock2.h>  // before windows.h, for libcurl
#include "net/proxy_config.h"

#include <windows.h>

#include <curl/curl.h>

#include "browser/context.h"
#include "net/url_parts.h"
#include "common/text_util.h"

namespace cef_engine {

namespace {

// Upper bound in bytes on a PAC file's size. CollectBody enforces it for http(s) and the read loop
// of FetchPacFile enforces it for file: URLs.
const size_t kMaxPacBytes = 1u << 20;
// Compared with GetTickCount64 differences in PacFor. A script that loaded is never fetched again
// because of time; only a failure is.
const uint64_t kPacRetryMs = 60000;  // a PAC file that could not be had is asked for again after this

// Splits s at any character of seps, trims each piece and drops empty ones, so "a; ;b;" gives
// {"a","b"} and an empty s gives an empty vector.
std::vector<std::string> SplitAny(const std::string& s, const char* seps) {
    std::vector<std::string> out;
    size_t i = 0;
    // The <= lets the loop reach the piece after the last separator. For "a;b": j=1 gives "a" and
    // i=2, then j is npos, "b" is taken and the break ends the loop.
    while (i <= s.size()) {
        size_t j = s.find_first_of(seps, i);
        std::string part = TrimSpace(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (!part.empty()) out.push_back(part);
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return out;
}

// "h:p", "socks5://h:p", "direct://"; default_scheme for entries without one.
bool ParseProxyUri(const std::string& text, ProxyServer::Scheme default_scheme, ProxyServer* out) {
    std::string t = TrimSpace(text);
    ProxyServer::Scheme scheme = default_scheme;
    size_t sep = t.find("://");
    if (sep != std::string::npos) {
        std::string s = AsciiLower(t.substr(0, sep));
        t = t.substr(sep + 3);
        if (s == "http") scheme = ProxyServer::HTTP;
        else if (s == "https") scheme = ProxyServer::HTTPS;
        else if (s == "socks" || s == "socks4") scheme = ProxyServer::SOCKS4;
        else if (s == "socks5") scheme = ProxyServer::SOCKS5;
        else if (s == "direct") scheme = ProxyServer::DIRECT;
        else return false;
    }
    out->scheme = scheme;
    if (scheme == ProxyServer::DIRECT) return t.empty();
    while (!t.empty() && t.back() == '/') t.pop_back();
    int defPort = scheme == ProxyServer::HTTPS ? 443 : (scheme == ProxyServer::HTTP ? 80 : 1080);
    return ParseHostPort(t, defPort, &out->host, &out->port);
}

// Matching is case-sensitive, and callers lower-case both sides. For text "a.x.com" and pattern
// "*.x.com", the star first matches nothing. The mismatch at 'a' moves mark to 1 and restarts the
// pattern after the star, and the rest then matches.
bool WildcardMatch(const std::string& text, const std::string& pattern) {
    // '*' matches any run; iterative with backtracking to the last star.
    size_t t = 0, p = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p, ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars match an empty rest, so "*" also matches empty text.
    return p == pattern.size();
}

bool Ip4(const std::string& s, uint32_t* v) {
    if (!IsIpAddress(s) || s.find(':') != std::string::npos) return false;
    uint32_t n = 0;
    size_t i = 0;
    for (int k = 0; k < 4; ++k) {
        // On the fourth part dot is npos, so substr takes the rest of the string.
        size_t dot = s.find('.', i);
        n = n * 256 + static_cast<uint32_t>(atoi(s.substr(i, dot - i).c_str()));
        i = dot + 1;
    }
    *v = n;
    return true;
}

// A libcurl write callback. Returning a count other than the bytes given makes libcurl abort the
// transfer with an error, so a body that would exceed kMaxPacBytes ends the fetch as a failure.
size_t CollectBody(char* data, size_t size, size_t n, void* user) {
    std::string* body = static_cast<std::string*>(user);
    if (body->size() + size * n > kMaxPacBytes) return 0;  // too big for a PAC file: abort
    body->append(data, size * n);
    return size * n;
}

// Accepts both the standard alphabet and the URL-safe one, skips '=' padding, spaces and line
// breaks, and returns false on any other character. Leftover bits short of a full byte are
// dropped.
bool Base64Decode(const std::string& in, std::string* out) {
    out->clear();
    unsigned buf = 0;
    int bits = 0;
    for (char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+' || c == '-') v = 62;
        else if (c == '/' || c == '_') v = 63;
        else if (c == '=' || c == ' ' || c == '\r' || c == '\n') continue;
        else return false;
        buf = (buf << 6) | static_cast<unsigned>(v);
        bits += 6;
        // Six bits are added per character, and as soon as eight are pending the top eight are
        // emitted, so four characters give three bytes. Only the low bits of buf are read, so bits
        // that shift out of the top do not matter.
        if (bits >= 8) {
            bits -= 8;
            out->push_back(static_cast<char>((buf >> bits) & 0xff));
        }
    }
    return true;
}

}  // namespace

// Writes only the keys that ProxySettingsFromPreference reads for the mode, so mode, server,
// bypass list and PAC URL survive a round trip. fromCommandLine is not kept.
CefRefPtr<CefDictionaryValue> ProxySettings::ToDictionary() const {
    CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
    // Indexed by mode, so the order must stay that of ProxySettings::Mode.
    static const wchar_t* const kModes[] = {L"system", L"direct", L"fixed_servers", L"pac_script", L"auto_detect"};
    d->SetString(L"mode", kModes[mode]);
    if (mode == FIXED_SERVERS) {
        d->SetString(L"server", server);
        if (!bypassList.empty()) d->SetString(L"bypass_list", bypassList);
    }
    if (mode == PAC_SCRIPT) d->SetString(L"pac_url", pacUrl);
    return d;
}

// The first switch present in this order decides, and a bypass list is read only together with
// proxy-server. When cl is null or no switch is present, out is left untouched and the result is
// false.
bool ProxySettingsFromCommandLine(CefRefPtr<CefCommandLine> cl, ProxySettings* out) {
    if (!cl) return false;
    ProxySettings s;
    s.fromCommandLine = true;
    if (cl->HasSwitch(L"no-proxy-server")) {
        s.mode = ProxySettings::DIRECT;
    } else if (cl->HasSwitch(L"proxy-pac-url")) {
        s.mode = ProxySettings::PAC_SCRIPT;
        s.pacUrl = cl->GetSwitchValue(L"proxy-pac-url").ToString();
    } else if (cl->HasSwitch(L"proxy-auto-detect")) {
        s.mode = ProxySettings::AUTO_DETECT;
    } else if (cl->HasSwitch(L"proxy-server")) {
        s.mode = ProxySettings::FIXED_SERVERS;
        s.server = cl->GetSwitchValue(L"proxy-server").ToString();
        s.bypassList = cl->GetSwitchValue(L"proxy-bypass-list").ToString();
    } else {
        return false;
    }
    *out = s;
    return true;
}

// Starts from the SYSTEM default and changes mode only for the four recognised names.
// fromCommandLine stays false.
ProxySettings ProxySettingsFromPreference(CefRefPtr<CefValue> value) {
    ProxySettings s;
    if (!value || value->GetType() != VTYPE_DICTIONARY) return s;
    CefRefPtr<CefDictionaryValue> d = value->GetDictionary();
    if (!d) return s;
    std::string mode = d->GetString(L"mode").ToString();
    if (mode == "direct") {
        s.mode = ProxySettings::DIRECT;
    } else if (mode == "fixed_servers") {
        s.mode = ProxySettings::FIXED_SERVERS;
        s.server = d->GetString(L"server").ToString();
        s.bypassList = d->GetString(L"bypass_list").ToString();
    } else if (mode == "pac_script") {
        s.mode = ProxySettings::PAC_SCRIPT;
        s.pacUrl = d->GetString(L"pac_url").ToString();
    } else if (mode == "auto_detect") {
        s.mode = ProxySettings::AUTO_DETECT;
    }
    return s;
}

// Rules separated by commas or semicolons are tried in order, and the first match wins. A URL that
// ParseUrl rejects never bypasses.
bool BypassMatches(const std::string& bypass, const std::string& url) {
    UrlParts u = ParseUrl(url);
    if (!u.valid) return false;
    for (std::string rule : SplitAny(bypass, ",;")) {
        rule = AsciiLower(rule);
        if (rule == "<local>") {
            // <local> matches hosts with neither a dot nor a colon: plain names such as
            // "intranet", but not dotted names or IPv6 literals.
            if (u.host.find('.') == std::string::npos && u.host.find(':') == std::string::npos) return true;
            continue;
        }
        // rule is never empty here, because SplitAny drops empty pieces.
        if (rule[0] == '<') continue;  // other special rules are not supported
        size_t sep = rule.find("://");
        if (sep != std::string::npos) {
            // A scheme prefix limits the rule to URLs of that scheme, and the rest of the rule is
            // matched as usual.
            if (rule.substr(0, sep) != u.scheme) continue;
            rule = rule.substr(sep + 3);
        }
        size_t slash = rule.find('/');
        if (slash != std::string::npos) {  // an IPv4 range, "10.0.0.0/8"
            uint32_t net = 0, host = 0;
            int bits = atoi(rule.substr(slash + 1).c_str());
            // Both the rule and the URL host must be IPv4, so a host name or an IPv6 host skips a
            // range rule.
            if (!Ip4(rule.substr(0, slash), &net) || !Ip4(u.host, &host) || bits < 0 || bits > 32) continue;
            // Shifting a 32-bit value by 32 is undefined, hence the separate case for /0, which
            // matches every IPv4 host. For /8 the mask is 0xff000000.
            uint32_t mask = bits == 0 ? 0 : 0xffffffffu << (32 - bits);
            if ((net & mask) == (host & mask)) return true;
            continue;
        }
        int port = 0;
        size_t colon = rule.rfind(':');
        // A colon counts as a port separator only when the rule has no ']', so bracketed IPv6
        // rules keep their colons. "x.com:8080" splits into host "x.com" and port 8080.
        if (colon != std::string::npos && rule.find(']') == std::string::npos) {
            port = atoi(rule.substr(colon + 1).c_str());
            rule = rule.substr(0, colon);
        }
        // Port 0, from a rule without a port or from text that atoi cannot read, matches any port.
        if (port && port != u.port) continue;
        // A leading dot means any subdomain: ".x.com" becomes "*.x.com", which matches "a.x.com"
        // but not "x.com" itself.
        if (!rule.empty() && rule[0] == '.') rule = "*" + rule;
        if (WildcardMatch(u.host, rule)) return true;
    }
    return false;
}

// Items separated by ';' are either a bare server list for every scheme or "key=list" for one URL
// scheme or for "socks". Keys for other schemes are ignored. The result is the list for the URL's
// scheme, else the bare list, else socks, else DIRECT. So "http=a:80;b:81" gives a:80 for http
// URLs and b:81 for https URLs.
std::vector<ProxyServer> FixedServersFor(const std::string& rules, const std::string& bypass, const std::string& url) {
    // A default-constructed ProxyServer is DIRECT, so this is the one-entry direct answer.
    std::vector<ProxyServer> direct(1);
    UrlParts u = ParseUrl(url);
    if (!u.valid || BypassMatches(bypass, url)) return direct;
    std::vector<ProxyServer> forScheme, global, socks;
    for (const std::string& item : SplitAny(rules, ";")) {
        size_t eq = item.find('=');
        size_t uri = item.find("://");
        std::string key;
        std::string list = item;
        if (eq != std::string::npos && (uri == std::string::npos || eq < uri)) {
            key = AsciiLower(TrimSpace(item.substr(0, eq)));
            list = item.substr(eq + 1);
        }
        std::vector<ProxyServer>* target = nullptr;
        ProxyServer::Scheme def = ProxyServer::HTTP;
        if (key.empty()) target = &global;
        else if (key == u.scheme) target = &forScheme;
        else if (key == "socks") target = &socks, def = ProxyServer::SOCKS4;
        if (!target) continue;
        for (const std::string& one : SplitAny(list, ", \t")) {
            ProxyServer p;
            if (ParseProxyUri(one, def, &p)) target->push_back(p);
        }
    }
    if (!forScheme.empty()) return forScheme;
    if (!global.empty()) return global;
    if (!socks.empty()) return socks;
    return direct;
}

ProxyService::ProxyService(FetchFn fetch, PacScript::Options pacOptions)
    : m_fetch(std::move(fetch)), m_pacOptions(std::move(pacOptions)) {}

// The switches are parsed before m_lock is taken. With no proxy switch, m_haveCommandLine becomes
// false and the preference applies again.
void ProxyService::SetCommandLine(CefRefPtr<CefCommandLine> command_line) {
    ProxySettings s;
    bool have = ProxySettingsFromCommandLine(command_line, &s);
    std::lock_guard<std::mutex> l(m_lock);
    m_haveCommandLine = have;
    m_commandLine = s;
}

bool ProxyService::HasCommandLineProxy() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_haveCommandLine;
}

void ProxyService::SetPreference(CefRefPtr<CefValue> value) {
    ProxySettings s = ProxySettingsFromPreference(value);
    std::lock_guard<std::mutex> l(m_lock);
    m_preference = s;
    // A new setting asks for its PAC file afresh.
    m_pacTried = false;
}

// Returns a copy, so callers read a consistent snapshot after the lock is released.
ProxySettings ProxyService::Effective() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_haveCommandLine ? m_commandLine : m_preference;
}

// Holding m_pacLock for the whole call makes concurrent callers wait for one fetch instead of
// fetching in parallel. m_lock is taken only briefly around the shared fields, always after
// m_pacLock.
std::shared_ptr<PacScript> ProxyService::PacFor(const std::string& pacUrl) {
    std::lock_guard<std::mutex> fetchLock(m_pacLock);
    uint64_t now = GetTickCount64();
    {
        std::lock_guard<std::mutex> l(m_lock);
        // The cached answer is used when the same URL was tried and either a script loaded or the
        // last failure is less than kPacRetryMs old. A failing URL is therefore fetched at most
        // once per interval, and a different URL is always fetched.
        if (m_pacTried && m_pacUrl == pacUrl && (m_pac || now - m_pacTriedAt < kPacRetryMs)) return m_pac;
    }
    std::shared_ptr<PacScript> pac;
    std::string body;
    // An empty URL or a missing fetch function records a failure without fetching anything.
    if (!pacUrl.empty() && m_fetch && m_fetch(pacUrl, &body)) {
        if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
        pac = std::make_shared<PacScript>(m_pacOptions);
        std::string error;
        if (!pac->Load(body, &error)) {
            fprintf(stderr, "PAC script %s: %s\n", pacUrl.c_str(), error.c_str());
            // A script that fails to load is dropped, so its failure is cached like a failed
            // fetch.
            pac.reset();
        }
    }
    std::lock_guard<std::mutex> l(m_lock);
    m_pacUrl = pacUrl;
    m_pac = pac;
    m_pacTried = true;
    // now was read before the fetch, so the retry interval counts from when the attempt started.
    m_pacTriedAt = now;
    return pac;
}

// The result is never empty. Every mode other than fixed_servers and pac_script, a missing script,
// an invalid URL, a failing script call and an empty or unparsable result each give one DIRECT
// entry.
std::vector<ProxyServer> ProxyService::ProxiesForUrl(const std::string& url) {
    std::vector<ProxyServer> direct(1);
    ProxySettings s = Effective();
    switch (s.mode) {
        case ProxySettings::FIXED_SERVERS: return FixedServersFor(s.server, s.bypassList, url);
        case ProxySettings::PAC_SCRIPT: break;
        default: return direct;  // system and auto-detect settings are not read here: direct
    }
    std::shared_ptr<PacScript> pac = PacFor(s.pacUrl);
    UrlParts u = ParseUrl(url);
    if (!pac || !u.valid) return direct;
    // Like Chromium, an https URL reaches the script without path and query.
    std::string scriptUrl = url;
    if (u.scheme == "https" || u.scheme == "wss") {
        std::string h = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
        scriptUrl = u.scheme + "://" + h + (u.port == 443 ? "" : ":" + std::to_string(u.port)) + "/";
    }
    std::string result, error;
    // The host argument is the lower-cased host, without brackets or port.
    if (!pac->FindProxyForURL(scriptUrl, u.host, &result, &error)) return direct;
    std::vector<ProxyServer> list = ParsePacResult(result);
    return list.empty() ? direct : list;
}

// Tries data: first, then file:, then http(s); any other scheme, or an http(s) URL that ParseUrl
// rejects, fails. body is cleared first, but it may still hold partial content when the result is
// false.
bool FetchPacFile(const std::string& url, std::string* body) {
    body->clear();
    UrlParts u = ParseUrl(url);
    // The scheme is taken from the raw text, so data: and file: URLs need not pass ParseUrl.
    std::string scheme = AsciiLower(url.substr(0, url.find(':')));
    if (scheme == "data") {
        size_t comma = url.find(',');
        if (comma == std::string::npos) return false;
        // meta is the text between "data:" and the first comma, such as a media type ending in
        // ";base64". The payload is percent-decoded before any base64 decoding.
        std::string meta = AsciiLower(url.substr(5, comma - 5));
        std::string payload = PercentDecode(url.substr(comma + 1));
        if (meta.size() >= 7 && meta.compare(meta.size() - 7, 7, ";base64") == 0) return Base64Decode(payload, body);
        *body = payload;
        return true;
    }
    if (scheme == "file") {
        std::string path = PercentDecode(url.substr(5));
        while (path.size() > 1 && path[0] == '/' && (path[1] == '/' || (path.size() > 3 && path[2] == ':') ||
                                                     (path.size() > 2 && path[1] != '/' && path[2] == ':')))
            path.erase(0, 1);
        for (char& c : path)
            if (c == '/') c = '\\';
        std::wstring wpath = CefString(path).ToWString();
        HANDLE f = CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return false;
        char buf[65536];
        DWORD got = 0;
        bool ok = true;
        // A read of zero bytes marks the end of the file and leaves ok true. A read error, or a
        // file that grows past kMaxPacBytes, makes the result false.
        while ((ok = ReadFile(f, buf, sizeof(buf), &got, nullptr) != 0) && got > 0) {
            body->append(buf, got);
            if (body->size() > kMaxPacBytes) {
                ok = false;
                break;
            }
        }
        CloseHandle(f);
        return ok;
    }
    if (!u.valid || (u.scheme != "http" && u.scheme != "https")) return false;
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // the PAC file itself is always fetched direct
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Only http and https are allowed, also as redirect targets, and at most five redirects are
    // followed.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    // A stalled server ends the fetch after at most 15 seconds in total, and connecting alone may
    // take at most 10.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // A transfer that CollectBody cut short fails through rc, and a completed one also needs a 2xx
    // status.
    return rc == CURLE_OK && status >= 200 && status < 300;
}

namespace {
// Guard the process-wide service and the context whose command line it last read.
std::mutex g_proxyLock;
BrowserContext* g_proxyContext = nullptr;
ProxyService* g_proxyService = nullptr;
}  // namespace

// Returns null when there is no live context. The service is created once and never deleted, and a
// context pointer different from the last one makes it read that context's command line.
ProxyService* GlobalProxyService() {
    BrowserContext* ctx = Context();
    if (!ctx) return nullptr;
    std::lock_guard<std::mutex> l(g_proxyLock);
    if (!g_proxyService) g_proxyService = new ProxyService(FetchPacFile);  // lives for the process
    if (g_proxyContext != ctx) {
        g_proxyService->SetCommandLine(ctx->commandLine);
        g_proxyContext = ctx;
    }
    return g_proxyService;
}

}  // namespace cef_engine
