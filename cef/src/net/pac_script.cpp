/*
 * Runs PAC scripts in a Duktape heap. Every allocation in that heap is counted against a memory
 * limit, and when DUK_USE_EXEC_TIMEOUT_CHECK is defined, each run is also bounded by a per-thread
 * deadline. The constructor creates the heap and installs the PAC helper library and three
 * natives, which reach the PacScript through a pointer kept in the global stash. Load compiles the
 * user's script once, and FindProxyForURL calls the script's function under the same mutex. Each
 * step that touches the heap runs inside duk_safe_call, so running out of memory or time becomes
 * error text rather than a fatal abort. ParsePacResult turns the returned string into an ordered
 * list of ProxyServer entries.
 */
#include <winsock2.h>  // before windows.h
#include <ws2tcpip.h>
#include "net/pac_script.h"

#include <windows.h>

#include <duktape.h>

#include <cstdlib>
#include <cstring>

#if defined(DUK_USE_EXEC_TIMEOUT_CHECK)
// Deadline passes it an absolute GetTickCount64 value in milliseconds, and 0 when the scope ends.
extern "C" void kel_duk_set_thread_deadline(unsigned long long tick_ms);
#endif

namespace cef_engine {

namespace {

// The standard PAC helpers over two natives (dnsResolve, myIpAddress) and the clock (__pacNow).
const char kPacLibrary[] = R"JS(
function isPlainHostName(host) { return String(host).indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
  host = String(host); domain = String(domain);
  return host.length >= domain.length && host.substring(host.length - domain.length) == domain;
}
function localHostOrDomainIs(host, hostdom) {
  host = String(host); hostdom = String(hostdom);
  return host == hostdom || hostdom.lastIndexOf(host + '.', 0) == 0;
}
function isResolvable(host) { return dnsResolve(host) !== null; }
function __ip4(a) {
  var p = String(a).split('.');
  if (p.length != 4) return NaN;
  var n = 0;
  for (var i = 0; i < 4; i++) {
    if (!/^\d{1,3}$/.test(p[i])) return NaN;
    var v = parseInt(p[i], 10);
    if (v > 255) return NaN;
    n = n * 256 + v;
  }
  return n;
}
function isInNet(host, pattern, mask) {
  var ip = isNaN(__ip4(host)) ? dnsResolve(host) : String(host);
  if (ip === null) return false;
  var h = __ip4(ip), p = __ip4(pattern), m = __ip4(mask);
  if (isNaN(h) || isNaN(p) || isNaN(m)) return false;
  return ((h & m) >>> 0) == ((p & m) >>> 0);
}
function dnsDomainLevels(host) { return String(host).split('.').length - 1; }
function shExpMatch(str, shexp) {
  var re = String(shexp).replace(/[.+^${}()|[\]\\\/]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + re + '$').test(String(str));
}
function __pacArgs(args) {
  var a = Array.prototype.slice.call(args), gmt = false;
  if (a.length && String(a[a.length - 1]).toUpperCase() == 'GMT') { gmt = true; a.pop(); }
  return { a: a, gmt: gmt, d: new Date(__pacNow()) };
}
function __inRange(lo, v, hi) { return lo <= hi ? (lo <= v && v <= hi) : (v >= lo || v <= hi); }
var __days = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __months = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function weekdayRange() {
  var x = __pacArgs(arguments);
  if (x.a.length < 1 || x.a.length > 2) return false;
  var w1 = __days.indexOf(String(x.a[0]).toUpperCase());
  var w2 = x.a.length == 2 ? __days.indexOf(String(x.a[1]).toUpperCase()) : w1;
  if (w1 < 0 || w2 < 0) return false;
  var today = x.gmt ? x.d.getUTCDay() : x.d.getDay();
  return __inRange(w1, today, w2);
}
function dateRange() {
  var x = __pacArgs(arguments), n = x.a.length;
  if (n < 1 || n > 6 || (n > 1 && n % 2)) return false;
  var now = {
    D: x.gmt ? x.d.getUTCDate() : x.d.getDate(),
    M: x.gmt ? x.d.getUTCMonth() : x.d.getMonth(),
    Y: x.gmt ? x.d.getUTCFullYear() : x.d.getFullYear()
  };
  function kind(v) {
    if (typeof v == 'number' || /^\d+$/.test(String(v))) { v = Number(v); return v > 31 ? ['Y', v] : ['D', v]; }
    var m = __months.indexOf(String(v).toUpperCase());
    return m < 0 ? null : ['M', m];
  }
  var parts = [];
  for (var i = 0; i < n; i++) { var k = kind(x.a[i]); if (!k) return false; parts.push(k); }
  var half = n == 1 ? 1 : n / 2, lo = 0, hi = 0, val = 0, hasYear = false;
  var weight = { Y: 10000, M: 100, D: 1 };
  for (i = 0; i < half; i++) {
    var a = parts[i], b = n == 1 ? parts[i] : parts[i + half];
    if (a[0] != b[0]) return false;
    if (a[0] == 'Y') hasYear = true;
    lo += a[1] * weight[a[0]]; hi += b[1] * weight[a[0]]; val += now[a[0]] * weight[a[0]];
  }
  return hasYear ? (lo <= val && val <= hi) : __inRange(lo, val, hi);
}
function timeRange() {
  var x = __pacArgs(arguments), n = x.a.length, i;
  var now = [x.gmt ? x.d.getUTCHours() : x.d.getHours(), x.gmt ? x.d.getUTCMinutes() : x.d.getMinutes(),
             x.gmt ? x.d.getUTCSeconds() : x.d.getSeconds()];
  for (i = 0; i < n; i++) { x.a[i] = Number(x.a[i]); if (isNaN(x.a[i])) return false; }
  if (n == 1) return now[0] == x.a[0];
  if (n != 2 && n != 4 && n != 6) return false;
  var per = n / 2, lo = 0, hi = 0, val = 0;
  for (i = 0; i < per; i++) { lo = lo * 60 + x.a[i]; hi = hi * 60 + x.a[i + per]; val = val * 60 + now[i]; }
  return __inRange(lo, val, hi);
}
function alert() {}
)JS";

// Each block starts with a header that records its requested size, so free and realloc can
// subtract the right amount from m_used.
const int kHeaderBytes = 16;  // size prefix of each block, keeping 16-byte alignment

void* PacAlloc(void* udata, duk_size_t size) {
    PacScript* s = static_cast<PacScript*>(udata);
    // Testing size alone first keeps m_used + size from wrapping. For example, with a limit of 8
    // MB and 7 MB in use, a 2 MB request returns null, which Duktape treats as an allocation
    // failure.
    if (size > s->m_limit || s->m_used + size > s->m_limit) return nullptr;
    char* p = static_cast<char*>(malloc(size + kHeaderBytes));
    if (!p) return nullptr;
    memcpy(p, &size, sizeof(size));
    s->m_used += size;
    return p + kHeaderBytes;
}

void PacFree(void* udata, void* ptr) {
    if (!ptr) return;
    PacScript* s = static_cast<PacScript*>(udata);
    char* p = static_cast<char*>(ptr) - kHeaderBytes;
    duk_size_t size;
    memcpy(&size, p, sizeof(size));
    // Subtracting the recorded size keeps m_used equal to the total of the live blocks.
    s->m_used -= size;
    free(p);
}

void* PacRealloc(void* udata, void* ptr, duk_size_t size) {
    // Follows the usual realloc contract: a null pointer allocates, and a size of 0 frees and
    // returns null.
    if (!ptr) return PacAlloc(udata, size);
    if (size == 0) {
        PacFree(udata, ptr);
        return nullptr;
    }
    PacScript* s = static_cast<PacScript*>(udata);
    char* p = static_cast<char*>(ptr) - kHeaderBytes;
    duk_size_t old;
    memcpy(&old, p, sizeof(old));
    // Only growth is checked against the limit, so shrinking always goes ahead. For example, old
    // 100, new 300, used 900, limit 1000 gives 900 + 200 > 1000, so it returns null and the old
    // block is left as it was.
    if (size > old && (size > s->m_limit || s->m_used + (size - old) > s->m_limit)) return nullptr;
    // Reallocates from the header's address. On failure p stays valid and m_used is unchanged.
    char* q = static_cast<char*>(realloc(p, size + kHeaderBytes));
    if (!q) return nullptr;
    memcpy(q, &size, sizeof(size));
    // Adds the new size and removes the old one, so a shrink lowers the count.
    s->m_used = s->m_used - old + size;
    return q + kHeaderBytes;
}

void PacFatal(void*, const char* msg) {
    // Only reached for an error outside every protected call, which this file never makes.
    fprintf(stderr, "PAC script engine: fatal error: %s\n", msg ? msg : "");
    abort();
}

// Reads the PacScript pointer that InitHeap stored under the hidden stash key, and pops both
// pushed values so the stack is left as it was.
PacScript* Self(duk_context* ctx) {
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "\xff" "pac");
    PacScript* s = static_cast<PacScript*>(duk_get_pointer(ctx, -1));
    duk_pop_2(ctx);
    return s;
}

duk_ret_t NativeDnsResolve(duk_context* ctx) {
    // duk_safe_to_string turns any argument into text without throwing. An empty result from
    // Resolve becomes null, which isResolvable and isInNet check for.
    std::string host = duk_safe_to_string(ctx, 0);
    std::string ip = Self(ctx)->Resolve(host);
    if (ip.empty()) duk_push_null(ctx);
    else duk_push_string(ctx, ip.c_str());
    return 1;
}

duk_ret_t NativeMyIpAddress(duk_context* ctx) {
    duk_push_string(ctx, Self(ctx)->MyIp().c_str());
    return 1;
}

duk_ret_t NativeNow(duk_context* ctx) {
    // The library's date helpers build their Date from this value, so fixedNowMs fixes every time
    // test.
    duk_push_number(ctx, Self(ctx)->NowMs());
    return 1;
}

void EnsureWinsock() {
    // The lambda runs once per process, and a C++11 static initialiser runs only once even across
    // threads. A failed start is not reported here; it only shows up as a later getaddrinfo
    // failure.
    static bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

std::string SystemResolve(const std::string& host) {
    EnsureWinsock();
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    // Only IPv4 is asked for. An empty host or a failed lookup gives "", which NativeDnsResolve
    // turns into null.
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::string();
    char buf[64] = {};
    const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    // Only the first address returned is used.
    inet_ntop(AF_INET, const_cast<in_addr*>(&sin->sin_addr), buf, sizeof(buf));
    freeaddrinfo(res);
    return buf;
}

std::string SystemMyIp() {
    EnsureWinsock();
    char name[256] = {};
    if (gethostname(name, sizeof(name)) == 0) {
        addrinfo hints = {};
        hints.ai_family = AF_INET;
        addrinfo* res = nullptr;
        if (getaddrinfo(name, nullptr, &hints, &res) == 0) {
            std::string first;
            for (addrinfo* a = res; a; a = a->ai_next) {
                char buf[64] = {};
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, buf, sizeof(buf));
                // Loopback entries are skipped in favour of the first other address. If there is
                // none, or gethostname fails, the result is 127.0.0.1.
                if (strncmp(buf, "127.", 4) != 0) {
                    first = buf;
                    break;
                }
            }
            freeaddrinfo(res);
            if (!first.empty()) return first;
        }
    }
    return "127.0.0.1";
}

// Sets the thread's deadline for the script and clears it on every way out.
class Deadline {
public:
    // The deadline is absolute: now plus ms. Without the timeout macro, nothing bounds a script's
    // running time.
    explicit Deadline(unsigned ms) {
#if defined(DUK_USE_EXEC_TIMEOUT_CHECK)
        kel_duk_set_thread_deadline(GetTickCount64() + ms);
#else
        (void)ms;
#endif
    }
    ~Deadline() {
#if defined(DUK_USE_EXEC_TIMEOUT_CHECK)
        kel_duk_set_thread_deadline(0);
#endif
    }
};

// Everything that touches the heap runs inside a protected call: a script that used up its memory or
// time makes even a push fail, and an error outside a protected call would be fatal.
struct LoadArgs {
    const std::string* script;
};
struct CallArgs {
    const std::string* url;
    const std::string* host;
};

duk_ret_t InitHeap(duk_context* ctx, void* udata) {
    // The natives find their PacScript through this stash entry. The "\xff" prefix keeps it apart
    // from the names scripts use.
    duk_push_global_stash(ctx);
    duk_push_pointer(ctx, udata);
    duk_put_prop_string(ctx, -2, "\xff" "pac");
    duk_pop(ctx);
    duk_push_c_function(ctx, NativeDnsResolve, 1);
    duk_put_global_string(ctx, "dnsResolve");
    duk_push_c_function(ctx, NativeMyIpAddress, 0);
    duk_put_global_string(ctx, "myIpAddress");
    duk_push_c_function(ctx, NativeNow, 0);
    duk_put_global_string(ctx, "__pacNow");
    // Runs inside the protected InitHeap, so a library error is reported to the constructor
    // instead of aborting.
    duk_eval_string_noresult(ctx, kPacLibrary);
    return 0;
}

duk_ret_t LoadScript(duk_context* ctx, void* udata) {
    const std::string& script = *static_cast<LoadArgs*>(udata)->script;
    // Compiles the text as a program and calls it so its top-level code defines its functions,
    // then drops the program's result.
    duk_compile_lstring(ctx, 0, script.data(), script.size());
    duk_call(ctx, 0);
    duk_pop(ctx);
    duk_get_global_string(ctx, "FindProxyForURL");
    // A script without FindProxyForURL fails at Load, not on every later request.
    if (!duk_is_function(ctx, -1)) duk_type_error(ctx, "the script defines no FindProxyForURL");
    return 0;
}

duk_ret_t CallFind(duk_context* ctx, void* udata) {
    CallArgs* a = static_cast<CallArgs*>(udata);
    duk_get_global_string(ctx, "FindProxyForURL");
    duk_push_lstring(ctx, a->url->data(), a->url->size());
    duk_push_lstring(ctx, a->host->data(), a->host->size());
    duk_call(ctx, 2);
    // Any return value that is not a string fails the call, so FindProxyForURL only fills result
    // from a string.
    if (!duk_is_string(ctx, -1)) duk_type_error(ctx, "FindProxyForURL gave no string");
    return 1;
}

// The error on top of the stack as text, after the failed call's garbage is gone.
std::string ErrorText(duk_context* ctx) {
    duk_gc(ctx, 0);
    std::string s = duk_safe_to_string(ctx, -1);
    // duk_safe_to_string does not throw. Empty text becomes "error", so a failure always comes
    // with a message.
    return s.empty() ? std::string("error") : s;
}

}  // namespace

std::string ProxyServer::ToCurlProxy() const {
    // IPv6 literals are bracketed; for example, host "::1" with port 8080 gives "[::1]:8080".
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::string hp = h + ":" + std::to_string(port);
    switch (scheme) {
        case HTTP: return "http://" + hp;
        case HTTPS: return "https://" + hp;
        // socks4a and socks5h let the proxy resolve host names. Any other scheme (DIRECT) gives
        // "", which ApplyProxy uses to turn proxies off.
        case SOCKS4: return "socks4a://" + hp;
        case SOCKS5: return "socks5h://" + hp;
        default: return std::string();
    }
}

// Trims blanks, then reads "[v6]:port" or "host:port". An unbracketed text with two or more colons
// is refused rather than guessed at.
bool ParseHostPort(const std::string& text, int default_port, std::string* host, int* port) {
    std::string t = text;
    size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
    if (a == std::string::npos) return false;
    t = t.substr(a, b - a + 1);
    std::string portText;
    if (t[0] == '[') {
        size_t close = t.find(']');
        if (close == std::string::npos || close == 1) return false;
        *host = t.substr(1, close - 1);
        if (close + 1 < t.size()) {
            if (t[close + 1] != ':') return false;
            portText = t.substr(close + 2);
        }
    } else {
        size_t colon = t.find(':');
        if (colon != std::string::npos && t.find(':', colon + 1) != std::string::npos) return false;
        *host = t.substr(0, colon);
        if (colon != std::string::npos) portText = t.substr(colon + 1);
    }
    // Refuses characters that would make the host read as a path, user info, query or fragment.
    if (host->empty() || host->find_first_of(" \t/@?#\\") != std::string::npos) return false;
    if (portText.empty()) {
        *port = default_port;
        // Without a port, the text is only valid if it has no colon at all or ends in "]". So
        // "host:" and "[::1]:" fail, while "host" and "[::1]" take default_port.
        return text.find(':') == std::string::npos || (t[0] == '[' && t.back() == ']');
    }
    // At most five digits, then the range check: "0" and "70000" are both refused.
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return false;
    *port = atoi(portText.c_str());
    return *port > 0 && *port <= 65535;
}

std::vector<ProxyServer> ParsePacResult(const std::string& result) {
    std::vector<ProxyServer> out;
    size_t i = 0;
    // The <= bound still visits the empty piece after a trailing ';'. Setting i to size + 1 ends
    // the loop.
    while (i <= result.size()) {
        size_t semi = result.find(';', i);
        std::string entry = result.substr(i, semi == std::string::npos ? std::string::npos : semi - i);
        i = semi == std::string::npos ? result.size() + 1 : semi + 1;
        size_t a = entry.find_first_not_of(" \t\r\n");
        if (a == std::string::npos) continue;
        size_t sp = entry.find_first_of(" \t", a);
        std::string kind = entry.substr(a, sp == std::string::npos ? std::string::npos : sp - a);
        for (char& c : kind) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        std::string rest = sp == std::string::npos ? std::string() : entry.substr(sp);
        ProxyServer p;
        int defPort = 80;
        if (kind == "DIRECT") {
            // "DIRECT" followed by anything else is dropped rather than read as DIRECT.
            if (rest.find_first_not_of(" \t\r\n") != std::string::npos) continue;
            out.push_back(p);
            continue;
        } else if (kind == "PROXY" || kind == "HTTP") {
            p.scheme = ProxyServer::HTTP;
        } else if (kind == "HTTPS") {
            p.scheme = ProxyServer::HTTPS, defPort = 443;
        } else if (kind == "SOCKS" || kind == "SOCKS4") {
            p.scheme = ProxyServer::SOCKS4, defPort = 1080;
        } else if (kind == "SOCKS5") {
            p.scheme = ProxyServer::SOCKS5, defPort = 1080;
        } else {
            continue;
        }
        size_t r = rest.find_last_not_of(" \t\r\n");
        // A bad entry drops only itself. For example, "PROXY a:1; BOGUS x; DIRECT" gives HTTP a:1
        // and then DIRECT. The list can end up empty.
        if (r == std::string::npos || !ParseHostPort(rest.substr(0, r + 1), defPort, &p.host, &p.port)) continue;
        out.push_back(p);
    }
    return out;
}

PacScript::PacScript(Options options) : m_options(std::move(options)) {
    // Set before the heap exists, because PacAlloc reads the limit while duk_create_heap
    // allocates.
    m_limit = m_options.memoryLimit;
    duk_context* ctx = duk_create_heap(PacAlloc, PacRealloc, PacFree, this, PacFatal);
    m_ctx = ctx;
    // Without a heap, m_ctx stays null and both Load and FindProxyForURL refuse to run.
    if (!ctx) return;
    Deadline d(m_options.budgetMs);
    // Library setup runs under the same deadline and memory limit as scripts. If it fails, the
    // heap is destroyed and the object is left without an engine.
    if (duk_safe_call(ctx, InitHeap, this, 0, 1) != DUK_EXEC_SUCCESS) {
        fprintf(stderr, "PAC library: %s\n", duk_safe_to_string(ctx, -1));
        duk_destroy_heap(ctx);
        m_ctx = nullptr;
        return;
    }
    // duk_safe_call leaves exactly one result, even though InitHeap returned none, so it is
    // popped.
    duk_pop(ctx);
}

PacScript::~PacScript() {
    if (m_ctx) duk_destroy_heap(static_cast<duk_context*>(m_ctx));
}

// Reports the build option that decides whether Deadline has any effect.
bool PacScript::HasTimeLimit() {
#if defined(DUK_USE_EXEC_TIMEOUT_CHECK)
    return true;
#else
    return false;
#endif
}

bool PacScript::Load(const std::string& script, std::string* error) {
    std::lock_guard<std::mutex> l(m_lock);
    duk_context* ctx = static_cast<duk_context*>(m_ctx);
    // A script can be loaded only once per PacScript, and a failed load leaves m_loaded false.
    if (!ctx || m_loaded) {
        if (error) *error = ctx ? "already loaded" : "no script engine";
        return false;
    }
    Deadline d(m_options.budgetMs);
    LoadArgs args = {&script};
    bool ok = duk_safe_call(ctx, LoadScript, &args, 0, 1) == DUK_EXEC_SUCCESS;
    // The error is read while it is still on top of the stack, and then popped with the rest.
    if (!ok && error) *error = ErrorText(ctx);
    duk_pop(ctx);
    m_loaded = ok;
    return ok;
}

bool PacScript::FindProxyForURL(const std::string& url, const std::string& host, std::string* result,
                                std::string* error) {
    std::lock_guard<std::mutex> l(m_lock);
    duk_context* ctx = static_cast<duk_context*>(m_ctx);
    if (!ctx || !m_loaded) {
        if (error) *error = "no script";
        return false;
    }
    if (m_outOfTime) {
        // A script that once ran past its budget would stall every request: it is not asked again.
        if (error) *error = "the script ran out of time before";
        return false;
    }
    bool ok;
    {
        ULONGLONG start = GetTickCount64();
        Deadline d(m_options.budgetMs);
        CallArgs args = {&url, &host};
        ok = duk_safe_call(ctx, CallFind, &args, 0, 1) == DUK_EXEC_SUCCESS;
        // Running out of time is judged by elapsed time, not by the kind of error. With a 500 ms
        // budget, any failure after 520 ms sets the flag for good.
        if (!ok && GetTickCount64() - start >= m_options.budgetMs) m_outOfTime = true;
    }
    if (ok) {
        duk_size_t n = 0;
        const char* s = duk_get_lstring(ctx, -1, &n);
        // The length from duk_get_lstring keeps any embedded NUL bytes in the result.
        result->assign(s ? s : "", n);
    } else if (error) {
        *error = ErrorText(ctx);
    }
    // Pops the result or the error, leaving the stack as it was before the call.
    duk_pop(ctx);
    // Garbage of one call does not pile up in a long-lived script.
    duk_gc(ctx, 0);
    return ok;
}

std::string PacScript::Resolve(const std::string& host) {
    // An injected resolve function, when set, replaces the system lookup.
    return m_options.resolve ? m_options.resolve(host) : SystemResolve(host);
}

std::string PacScript::MyIp() { return m_options.myIp.empty() ? SystemMyIp() : m_options.myIp; }

double PacScript::NowMs() {
    // A non-zero fixedNowMs fixes the clock; 0 means the real time.
    if (m_options.fixedNowMs) return static_cast<double>(m_options.fixedNowMs);
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER v;
    v.LowPart = ft.dwLowDateTime;
    v.HighPart = ft.dwHighDateTime;
    // FILETIME counts 100 ns units since 1601. Dividing by 10000 gives milliseconds, and
    // subtracting the gap between the 1601 and 1970 epochs gives Unix time in milliseconds.
    return static_cast<double>(v.QuadPart / 10000 - 11644473600000ULL);
}

}  // namespace cef_engine
