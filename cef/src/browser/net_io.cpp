/*
 * Loads resources for browsers on one IO thread that runs a curl multi handle. A ResourceJob moves
 * through its steps in a fixed order: OnBeforeResourceLoad (answered directly or later through
 * BeforeLoadCallback), then Fetch, which reads file: URLs directly and hands http and https to
 * curl. Then come header and body callbacks, OnTransferDone with proxy failover and manual
 * redirects, and finally a single Finish that reports to the client and the done callback.
 * IoThread runs posted tasks and curl transfers on the same thread, so job state and the transfer
 * map are touched there without locks.
 */
#include <winsock2.h>  // before windows.h, for libcurl
#include "browser/net_io.h"

#include <windows.h>

#include <curl/curl.h>

#include <cstdio>

#include "browser/browser_host_impl.h"
#include "browser/context.h"
#include "net/network_hooks.h"
#include "common/text_util.h"

namespace cef_engine {

namespace {

// Cap on a response or file body, 64 MiB; past it the load fails with ERR_FILE_TOO_BIG.
const size_t kMaxBody = 64u * 1024 * 1024;
const int kMaxRedirects = 20;

std::wstring SchemeOf(const std::wstring& url) {
    size_t colon = url.find(L':');
    if (colon == std::wstring::npos || colon == 0) return std::wstring();
    for (size_t i = 0; i < colon; ++i) {
        wchar_t c = url[i];
        if (!(iswalnum(c) || c == L'+' || c == L'-' || c == L'.')) return std::wstring();
    }
    return AsciiLower(url.substr(0, colon));
}

// Turns a curl result into the engine's network error codes; any result not listed becomes
// ERR_FAILED.
int MapCurlError(int code) {
    switch (code) {
        case CURLE_OK: return ERR_NONE;
        case CURLE_UNSUPPORTED_PROTOCOL: return ERR_UNKNOWN_URL_SCHEME;
        case CURLE_URL_MALFORMAT: return ERR_INVALID_URL;
        case CURLE_COULDNT_RESOLVE_PROXY: return ERR_PROXY_CONNECTION_FAILED;
        case CURLE_COULDNT_RESOLVE_HOST: return ERR_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT: return ERR_CONNECTION_REFUSED;
        case CURLE_OPERATION_TIMEDOUT: return ERR_TIMED_OUT;
        case CURLE_SSL_CONNECT_ERROR: return ERR_SSL_PROTOCOL_ERROR;
        case CURLE_PEER_FAILED_VERIFICATION: return ERR_CERT_AUTHORITY_INVALID;
        case CURLE_GOT_NOTHING: return ERR_EMPTY_RESPONSE;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR: return ERR_CONNECTION_RESET;
        case CURLE_PARTIAL_FILE: return ERR_CONNECTION_CLOSED;
        case CURLE_TOO_MANY_REDIRECTS: return ERR_TOO_MANY_REDIRECTS;
        case CURLE_WEIRD_SERVER_REPLY: return ERR_INVALID_RESPONSE;
        case CURLE_FILESIZE_EXCEEDED: return ERR_FILE_TOO_BIG;
        // A body callback returning 0 ends with CURLE_WRITE_ERROR; OnTransferDone checks m_tooBig
        // first, so only other write failures become ERR_ABORTED.
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_WRITE_ERROR: return ERR_ABORTED;
        default: return ERR_FAILED;
    }
}

// curl passes size and count separately; their product is the byte count, and the job's return
// value tells curl whether to go on.
size_t HeaderCb(char* data, size_t size, size_t n, void* user) {
    return static_cast<ResourceJob*>(user)->OnHeader(data, size * n);
}
size_t BodyCb(char* data, size_t size, size_t n, void* user) {
    return static_cast<ResourceJob*>(user)->OnBody(data, size * n);
}

// "file:///C:/dir/a%20b.html" -> "C:\dir\a b.html"
std::wstring FilePathFromUrl(const std::wstring& url) {
    // Skips the five characters of "file:"; callers only reach here after SchemeOf returned
    // "file".
    std::wstring rest = url.substr(5);
    if (rest.compare(0, 2, L"//") == 0) {
        rest = rest.substr(2);
        size_t slash = rest.find(L'/');
        std::wstring host = slash == std::wstring::npos ? rest : rest.substr(0, slash);
        rest = slash == std::wstring::npos ? std::wstring() : rest.substr(slash);
        if (!host.empty() && AsciiLower(host) != L"localhost") rest = L"//" + host + rest;  // UNC path
    }
    size_t cut = rest.find_first_of(L"?#");
    if (cut != std::wstring::npos) rest = rest.substr(0, cut);
    std::string bytes;
    std::string utf8 = CefString(rest).ToString();
    // Percent escapes are decoded on the UTF-8 bytes, so a multi-byte escape such as "%C3%A9"
    // becomes one character again when converted back; a "%" not followed by two hex digits is
    // copied as is.
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '%' && i + 2 < utf8.size() && isxdigit(static_cast<unsigned char>(utf8[i + 1])) &&
            isxdigit(static_cast<unsigned char>(utf8[i + 2]))) {
            bytes += static_cast<char>(std::stoi(utf8.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            bytes += utf8[i];
        }
    }
    std::wstring path = CefString(bytes).ToWString();
    // Drops the slash before a drive letter: "/C:/dir/a b.html" becomes "C:/dir/a b.html" before
    // the slashes are turned into backslashes.
    if (path.size() >= 3 && path[0] == L'/' && path[2] == L':') path = path.substr(1);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

std::wstring MimeFromPath(const std::wstring& path) {
    std::wstring lower = AsciiLower(path);
    struct {
        const wchar_t* ext;
        const wchar_t* mime;
    } table[] = {{L".html", L"text/html"}, {L".htm", L"text/html"},        {L".js", L"application/javascript"},
                 {L".css", L"text/css"},   {L".png", L"image/png"},        {L".jpg", L"image/jpeg"},
                 {L".gif", L"image/gif"},  {L".txt", L"text/plain"},       {L".json", L"application/json"},
                 {L".ico", L"image/x-icon"}, {L".jpeg", L"image/jpeg"}, {L".xml", L"text/xml"}};
    for (auto& t : table) {
        size_t n = wcslen(t.ext);
        // Matches on the lower-cased suffix, so "A.HTML" gives text/html; paths with no listed
        // extension get application/octet-stream.
        if (lower.size() >= n && lower.compare(lower.size() - n, n, t.ext) == 0) return t.mime;
    }
    return L"application/octet-stream";
}

}  // namespace

// Returns the name of a listed error code as text; any code not listed returns "ERR_FAILED".
std::wstring ErrorCodeName(int code) {
    switch (code) {
#define E(n) \
    case n: return L## #n;
        // E(n) expands to case n: return L"n", the code's own name as a wide string.
        E(ERR_FAILED) E(ERR_ABORTED) E(ERR_INVALID_ARGUMENT) E(ERR_FILE_NOT_FOUND) E(ERR_TIMED_OUT)
        E(ERR_FILE_TOO_BIG) E(ERR_ACCESS_DENIED) E(ERR_CONNECTION_CLOSED) E(ERR_CONNECTION_RESET)
        E(ERR_CONNECTION_REFUSED) E(ERR_CONNECTION_ABORTED) E(ERR_CONNECTION_FAILED) E(ERR_NAME_NOT_RESOLVED)
        E(ERR_INTERNET_DISCONNECTED) E(ERR_SSL_PROTOCOL_ERROR) E(ERR_ADDRESS_INVALID) E(ERR_ADDRESS_UNREACHABLE)
        E(ERR_CONNECTION_TIMED_OUT) E(ERR_PROXY_CONNECTION_FAILED) E(ERR_CERT_AUTHORITY_INVALID)
        E(ERR_INVALID_URL) E(ERR_DISALLOWED_URL_SCHEME) E(ERR_UNKNOWN_URL_SCHEME) E(ERR_TOO_MANY_REDIRECTS)
        E(ERR_UNSAFE_REDIRECT) E(ERR_INVALID_RESPONSE) E(ERR_EMPTY_RESPONSE)
#undef E
        default: return L"ERR_FAILED";
    }
}

// ---- the request callback of OnBeforeResourceLoad ----

class BeforeLoadCallback : public CefRequestCallback {
public:
    // Holds the job until it answers: nothing else may keep a sub-resource job alive meanwhile.
    explicit BeforeLoadCallback(std::shared_ptr<ResourceJob> job) : m_job(std::move(job)) {}
    // Answer is guarded by m_answered, so after Continue or Cancel this does nothing.
    ~BeforeLoadCallback() override {
        // Released without an answer: the request is cancelled, as CEF does.
        Answer(false);
    }
    // The job's answer is always carried to the IO thread, whatever thread the client answers on.
    void Continue(bool allow) override { Answer(allow); }
    void Cancel() override { Answer(false); }

private:
    void Answer(bool allow) {
        // Only the first answer counts; later Continue or Cancel calls and the destructor return
        // here.
        if (m_answered.exchange(true)) return;
        std::shared_ptr<ResourceJob> job;
        {
            std::lock_guard<std::mutex> l(m_lock);
            // The job is moved out under the lock, so this callback stops keeping it alive once it
            // has answered.
            job.swap(m_job);
        }
        // If the IO thread no longer accepts tasks, the answer is dropped and the job is released
        // with it.
        if (job) PostIO([job, allow]() { job->ContinueAfterBeforeLoad(allow); });
    }
    std::mutex m_lock;
    std::shared_ptr<ResourceJob> m_job;
    std::atomic<bool> m_answered{false};
    IMPLEMENT_REFCOUNTING(BeforeLoadCallback);
};

// ---- ResourceJob ----

ResourceJob::ResourceJob(CefRefPtr<BrowserHostImpl> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<RequestImpl> request, bool navigation, DoneFn done)
    : m_browser(browser), m_frame(frame), m_request(request), m_navigation(navigation), m_done(std::move(done)) {}

// A job may end with its last curl handle and header list still allocated; both are freed here.
ResourceJob::~ResourceJob() {
    if (m_curl) curl_easy_cleanup(m_curl);
    if (m_headerList) curl_slist_free_all(static_cast<curl_slist*>(m_headerList));
}

// Null once Finish has cleared m_browser, or when the client has no request handler.
CefRefPtr<CefRequestHandler> ResourceJob::Handler() {
    CefRefPtr<CefClient> client = m_browser ? m_browser->GetClient() : nullptr;
    return client ? client->GetRequestHandler() : nullptr;
}

// The task holds a shared pointer, so the job stays alive until the IO thread runs it even if the
// caller lets go.
void ResourceJob::Start() {
    std::shared_ptr<ResourceJob> self = shared_from_this();
    if (!PostIO([self]() { self->BeginOnIO(); })) {
        // No IO thread (shut down): the job ends here without network.
        m_finished = true;
    }
}

// Runs on the IO thread like every other step, so it cannot race with the transfer's own
// completion; a job that already finished is left alone.
void ResourceJob::Cancel() {
    std::shared_ptr<ResourceJob> self = shared_from_this();
    PostIO([self]() {
        if (self->m_finished) return;
        BrowserContext* ctx = Context();
        // The easy handle leaves the multi handle before Finish, so Run never reports it as done
        // afterwards.
        if (self->m_curl && ctx && ctx->io) ctx->io->RemoveTransfer(self->m_curl);
        self->Finish(ERR_ABORTED);
    });
}

// Also the restart point after a redirect, so every hop goes through OnBeforeResourceLoad again.
void ResourceJob::BeginOnIO() {
    if (m_finished) return;
    CefRefPtr<CefRequestHandler> h = Handler();
    cef_return_value_t rv = RV_CONTINUE;
    if (h) {
        // The callback keeps the job alive while the client holds it for an asynchronous answer.
        CefRefPtr<BeforeLoadCallback> cb = new BeforeLoadCallback(shared_from_this());
        m_waitingCallback = true;
        rv = h->OnBeforeResourceLoad(m_browser.get(), m_frame, m_request.get(), cb.get());
        if (rv == RV_CONTINUE_ASYNC) return;  // the callback's answer continues the job
        m_waitingCallback = false;
        // Keep the callback from answering for a synchronous result.
        cb->Continue(rv == RV_CONTINUE);
        return;
    }
    ContinueAfterBeforeLoad(rv == RV_CONTINUE);
}

// Reached through a posted task, so the job may already have finished through Cancel in the
// meantime.
void ResourceJob::ContinueAfterBeforeLoad(bool allow) {
    if (m_finished) return;
    m_waitingCallback = false;
    if (!allow) {
        Finish(ERR_ABORTED);
        return;
    }
    Fetch();
}

void ResourceJob::Fetch() {
    std::wstring url = m_request->GetURL().ToWString();
    std::wstring scheme = SchemeOf(url);
    // file: URLs are read here on the IO thread and never go through curl or the proxy list.
    if (scheme == L"file") {
        FetchFile(url);
        return;
    }
    if (url == L"about:blank") {
        m_status = 200;
        m_statusText = "OK";
        m_headers.clear();
        m_headers.insert(std::make_pair(CefString(L"Content-Type"), CefString(L"text/html")));
        m_body.clear();
        Finish(ERR_NONE);
        return;
    }
    if (scheme.empty()) {
        Finish(ERR_INVALID_URL);
        return;
    }
    if (scheme != L"http" && scheme != L"https") {
        Finish(ERR_UNKNOWN_URL_SCHEME);
        return;
    }
    BrowserContext* ctx = Context();
    if (!ctx || !ctx->io) {
        Finish(ERR_ABORTED);
        return;
    }
    // On a proxy retry or a redirect the previous handle and header list are replaced, after Run
    // has already removed the old handle from the multi handle.
    if (m_curl) curl_easy_cleanup(m_curl);
    if (m_headerList) curl_slist_free_all(static_cast<curl_slist*>(m_headerList));
    m_headerList = nullptr;
    m_curl = curl_easy_init();
    if (!m_curl) {
        Finish(ERR_FAILED);
        return;
    }
    // Results of an earlier attempt are cleared so that a retried or redirected load starts empty.
    m_status = 0;
    m_statusText.clear();
    m_headers.clear();
    m_rawHeaders.clear();
    m_body.clear();
    std::string u8 = CefString(url).ToString();
    curl_easy_setopt(m_curl, CURLOPT_URL, u8.c_str());
    // Redirects are not followed by curl; OnTransferDone and HandleRedirect follow them so each
    // hop is checked and shown to the client.
    curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // The proxies for this URL (asked again after a redirect); the next one when a proxy can't be reached.
    if (m_proxyUrl != u8 || m_proxies.empty()) {
        m_proxies = ProxiesForRequest(u8);
        m_proxyIndex = 0;
        m_proxyUrl = u8;
    }
    ApplyProxy(m_curl, m_proxies[m_proxyIndex]);
    // An empty string makes curl offer every encoding it supports and decode the body itself.
    curl_easy_setopt(m_curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, HeaderCb);
    curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, BodyCb);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "http,https");

    std::string method = m_request->GetMethod().ToString();
    if (method.empty()) method = "GET";
    // Kept in a member because curl reads the body through the pointer given below while the
    // transfer runs.
    m_postBody = m_request->PostBytes();
    if (method == "POST" || !m_postBody.empty()) {
        curl_easy_setopt(m_curl, CURLOPT_POST, 1L);
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, m_postBody.data());
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(m_postBody.size()));
    }
    // Methods other than GET and POST are sent as custom requests; HEAD also asks curl not to wait
    // for a body.
    if (method != "GET" && method != "POST") curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "HEAD") curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);

    // The header map is sent exactly: an empty value stays an empty header, and curl adds no Accept or
    // User-Agent of its own.
    CefRequest::HeaderMap map;
    m_request->GetHeaderMap(map);
    curl_slist* list = nullptr;
    bool hasAccept = false;
    bool hasCookie = false;  // a Cookie header the client set itself is sent as it is
    for (const auto& kv : map) {
        std::string name = kv.first.ToString();
        std::string value = kv.second.ToString();
        if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            continue;  // a header that would split the request is dropped
        if (AsciiLower(kv.first.ToWString()) == L"accept") hasAccept = true;
        if (AsciiLower(kv.first.ToWString()) == L"cookie") hasCookie = true;
        // "Name;" is curl's form for sending a header with an empty value; "Name:" would remove it
        // instead.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        list = curl_slist_append(list, line.c_str());
    }
    // An empty "Accept:" stops curl from adding its own Accept header.
    if (!hasAccept) list = curl_slist_append(list, "Accept:");
    if (!hasCookie) {
        // Stored cookies are added only when the client set no Cookie header of its own.
        std::string cookies = CookieHeaderForRequest(u8);
        if (!cookies.empty()) list = curl_slist_append(list, ("Cookie: " + cookies).c_str());
    }
    // Stops curl from adding an Expect header to this POST.
    if (m_postBody.empty() && method == "POST") list = curl_slist_append(list, "Expect:");
    // The list must outlive the transfer, so it is kept and freed by the destructor or the next
    // Fetch.
    m_headerList = list;
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, list);
    // The IO thread's map now holds the job until the transfer is reported done or removed.
    ctx->io->AddTransfer(m_curl, shared_from_this());
}

void ResourceJob::FetchFile(const std::wstring& url) {
    std::wstring path = FilePathFromUrl(url);
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        // Any open failure other than access denied, a missing directory for example, is reported
        // as ERR_FILE_NOT_FOUND.
        Finish(err == ERROR_ACCESS_DENIED ? ERR_ACCESS_DENIED : ERR_FILE_NOT_FOUND);
        return;
    }
    m_body.clear();
    char buf[65536];
    DWORD got = 0;
    bool ok = true;
    // The loop ends on a read error or at end of file (got == 0); a read error keeps what was read
    // so far.
    while (ReadFile(f, buf, sizeof(buf), &got, nullptr) && got > 0) {
        // The size is checked before appending, so m_body never grows past kMaxBody.
        if (m_body.size() + got > kMaxBody) {
            ok = false;
            break;
        }
        m_body.append(buf, got);
    }
    CloseHandle(f);
    if (!ok) {
        Finish(ERR_FILE_TOO_BIG);
        return;
    }
    m_status = 200;
    m_statusText = "OK";
    m_headers.clear();
    m_headers.insert(std::make_pair(CefString(L"Content-Type"), CefString(MimeFromPath(path))));
    Finish(ERR_NONE);
}

size_t ResourceJob::OnHeader(const char* data, size_t n) {
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Each "HTTP/" status line starts a new header block; "HTTP/1.1 404 Not Found" gives status
    // 404 and text "Not Found", "HTTP/2 204" gives 204 and empty text.
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new response (after 100 Continue, for example) starts over.
        m_headers.clear();
        m_rawHeaders.clear();
        size_t sp = line.find(' ');
        m_status = sp == std::string::npos ? 0 : atoi(line.c_str() + sp + 1);
        size_t sp2 = sp == std::string::npos ? std::string::npos : line.find(' ', sp + 1);
        m_statusText = sp2 == std::string::npos ? std::string() : line.substr(sp2 + 1);
        return n;
    }
    size_t colon = line.find(':');
    // Lines with no colon, such as the blank line ending the headers, are skipped; values are
    // trimmed of surrounding space.
    if (colon != std::string::npos && colon > 0) {
        std::wstring name = CefString(line.substr(0, colon)).ToWString();
        std::wstring value = TrimSpace(CefString(line.substr(colon + 1)).ToWString());
        m_headers.insert(std::make_pair(CefString(name), CefString(value)));
        m_rawHeaders.push_back(CefString(name).ToString() + ": " + CefString(value).ToString());
    }
    return n;
}

size_t ResourceJob::OnBody(const char* data, size_t n) {
    // Returning fewer bytes than curl passed makes curl abort the transfer with a write error.
    if (m_body.size() + n > kMaxBody) {
        m_tooBig = true;
        return 0;  // aborts the transfer
    }
    m_body.append(data, n);
    return n;
}

void ResourceJob::OnTransferDone(int code) {
    if (m_finished) return;
    // Failover applies only when the current entry is a real proxy; a failure on a direct
    // connection is reported as it is.
    bool viaProxy = m_proxyIndex < m_proxies.size() && m_proxies[m_proxyIndex].scheme != ProxyServer::DIRECT;
    if (code != CURLE_OK && viaProxy && IsProxyConnectFailure(code)) {
        // With proxies A, B and DIRECT, a connect failure on A retries on B, then directly; when
        // the last entry fails too the load ends with ERR_PROXY_CONNECTION_FAILED.
        if (m_proxyIndex + 1 < m_proxies.size()) {
            ++m_proxyIndex;  // the next proxy of the list (or DIRECT)
            Fetch();
            return;
        }
        Finish(ERR_PROXY_CONNECTION_FAILED);
        return;
    }
    if (code != CURLE_OK) {
        Finish(m_tooBig ? ERR_FILE_TOO_BIG : MapCurlError(code));
        return;
    }
    // Cookies are stored before any redirect is followed, so a Set-Cookie on a 302 applies to the
    // next hop.
    StoreResponseCookies(CefString(m_request->GetURL()).ToString(), m_headers);
    if (m_status >= 300 && m_status < 400 && m_status != 304) {
        char* loc = nullptr;
        // Even with following turned off, curl works out the absolute target of the Location
        // header.
        curl_easy_getinfo(m_curl, CURLINFO_REDIRECT_URL, &loc);
        // A 3xx response with no usable Location finishes as an ordinary response.
        if (loc && *loc) {
            HandleRedirect(CefString(std::string(loc)).ToWString());
            return;
        }
    }
    Finish(ERR_NONE);
}

void ResourceJob::HandleRedirect(const std::wstring& location) {
    // The count covers the whole job: the 21st redirect fails.
    if (++m_redirects > kMaxRedirects) {
        Finish(ERR_TOO_MANY_REDIRECTS);
        return;
    }
    std::wstring scheme = SchemeOf(location);
    if (scheme != L"http" && scheme != L"https") {
        Finish(ERR_UNSAFE_REDIRECT);  // a server may not send a page to file: or other schemes
        return;
    }
    CefRefPtr<ResponseImpl> response = new ResponseImpl;
    response->SetStatus(m_status);
    response->SetStatusText(m_statusText);
    response->SetHeaderMap(m_headers);
    response->SetReadOnly(true);
    CefString newUrl = location;
    // The client may rewrite newUrl; if it empties it, the server's location is used.
    CefRefPtr<CefRequestHandler> h = Handler();
    if (h) h->OnResourceRedirect(m_browser.get(), m_frame, m_request.get(), response.get(), newUrl);
    if (newUrl.empty()) newUrl = location;
    std::string method = m_request->GetMethod().ToString();
    // 303 always becomes a body-less GET; 301 and 302 do so only when the method was POST.
    if (m_status == 303 || ((m_status == 301 || m_status == 302) && method == "POST")) {
        m_request->SetMethod(L"GET");
        m_request->SetPostData(nullptr);
    }
    m_request->SetURL(newUrl);
    if (!m_navigation) {
        // Sub-resources restart straight away on the IO thread with the new URL.
        BeginOnIO();
        return;
    }
    // Navigations ask the client on the UI thread whether to follow.
    std::shared_ptr<ResourceJob> self = shared_from_this();
    bool posted = PostUI([self]() {
        bool cancel = false;
        CefRefPtr<CefRequestHandler> h = self->Handler();
        if (h) cancel = h->OnBeforeBrowse(self->m_browser.get(), self->m_frame, self->m_request.get(), true);
        // The answer returns to the IO thread, where the job may have been cancelled in the
        // meantime.
        PostIO([self, cancel]() {
            if (self->m_finished) return;
            if (cancel) self->Finish(ERR_ABORTED);
            else self->BeginOnIO();
        });
    });
    // With no UI thread the redirect cannot be approved, so the load is aborted.
    if (!posted) Finish(ERR_ABORTED);
}

void ResourceJob::Finish(int error) {
    // The first call wins; Cancel, failures and completion may each reach here.
    if (m_finished) return;
    m_finished = true;
    // A successful 2xx navigation that IsDownloadResponse marks as a download hands its body to
    // StartDownload and is then reported to the caller as aborted.
    if (error == ERR_NONE && m_navigation && m_status >= 200 && m_status < 300 && IsDownloadResponse(m_headers)) {
        // The page does not change; the body goes to the download handler.
        std::wstring url = m_request->GetURL().ToWString();
        StartDownload(m_browser.get(), url, url, m_headers, DownloadMimeType(m_headers), m_body);
        m_body.clear();
        error = ERR_ABORTED;
    }
    CefRefPtr<ResponseImpl> response = new ResponseImpl;
    if (error == ERR_NONE) {
        response->SetStatus(m_status);
        response->SetStatusText(m_statusText);
        response->SetHeaderMap(m_headers);
        std::wstring ctype = response->GetHeader(L"Content-Type").ToWString();
        // The MIME type is the Content-Type before any ';', trimmed and lower-cased: "Text/HTML;
        // charset=UTF-8" gives "text/html".
        std::wstring mime = AsciiLower(TrimSpace(ctype.substr(0, ctype.find(L';'))));
        response->SetMimeType(mime);
    } else {
        response->SetError(static_cast<cef_errorcode_t>(error));
    }
    ResourceResult result;
    result.error = error;
    result.status = error == ERR_NONE ? m_status : 0;
    result.finalUrl = m_request->GetURL().ToWString();
    result.mimeType = response->GetMimeType().ToWString();
    for (const auto& kv : m_rawHeaders) {
        if (!result.headers.empty()) result.headers += "\r\n";
        result.headers += kv;
    }
    if (error == ERR_NONE) {
        std::wstring ctype = AsciiLower(response->GetHeader(L"Content-Type").ToWString());
        size_t cs = ctype.find(L"charset=");
        // Takes everything after "charset=" from the lower-cased header, so the example above
        // gives "utf-8".
        if (cs != std::wstring::npos) result.charset = TrimSpace(ctype.substr(cs + 8));
    }
    // OnResourceResponse is called only for successful loads and never for HEAD requests.
    if (error == ERR_NONE && m_request->GetMethod().ToString() != "HEAD") {
        CefRefPtr<CefRequestHandler> h = Handler();
        if (h) h->OnResourceResponse(m_browser.get(), m_frame, m_request.get(), response.get());
    }
    response->SetReadOnly(true);
    // The body is moved into the result, not copied, which leaves m_body empty.
    result.body.swap(m_body);
    cef_urlrequest_status_t status =
        error == ERR_NONE ? UR_SUCCESS : (error == ERR_ABORTED ? UR_CANCELED : UR_FAILED);
    CefRefPtr<CefRequestHandler> h = Handler();
    if (h)
        h->OnResourceLoadComplete(m_browser.get(), m_frame, m_request.get(), response.get(), status,
                                  static_cast<int64>(result.body.size()));
    DoneFn done;
    // Swapped out so the callback runs at most once and is released with this call.
    done.swap(m_done);
    if (done) done(result);
    // Dropping the browser and frame lets them be released while the job object itself may still
    // be held.
    m_browser = nullptr;
    m_frame = nullptr;
}

// ---- IoThread ----

IoThread::IoThread() {}
IoThread::~IoThread() {}

bool IoThread::Start() {
    m_multi = curl_multi_init();
    if (!m_multi) return false;
    m_running = true;
    // A manual-reset event lets Start block until the new thread has stored its id in m_id.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_thread = std::thread([this, ready]() {
        m_id = std::this_thread::get_id();
        SetEvent(ready);
        Run();
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    return true;
}

// curl_multi_wakeup breaks the IO thread out of curl_multi_poll so the task runs without waiting
// out the poll timeout.
bool IoThread::Post(std::function<void()> task) {
    std::lock_guard<std::mutex> l(m_lock);
    if (m_stopping || !m_running) return false;
    m_queue.push_back(std::move(task));
    curl_multi_wakeup(m_multi);
    return true;
}

// m_transfers is not guarded by m_lock; its callers, Fetch, Cancel and Run, all run on the IO
// thread.
void IoThread::AddTransfer(CURL* easy, std::shared_ptr<ResourceJob> job) {
    m_transfers[easy] = job;
    curl_multi_add_handle(m_multi, easy);
}

void IoThread::RemoveTransfer(CURL* easy) {
    if (m_transfers.erase(easy)) curl_multi_remove_handle(m_multi, easy);
}

// Each round runs the posted tasks, drives the transfers, reports finished ones and then sleeps in
// curl_multi_poll until a wakeup, socket activity or 100 ms.
void IoThread::Run() {
    for (;;) {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard<std::mutex> l(m_lock);
            // The queue is swapped out under the lock and the tasks run outside it, so a task may
            // Post again without blocking.
            batch.swap(m_queue);
            // Stop clears the queue, so the loop ends on the first round after stopping.
            if (m_stopping && batch.empty()) break;
        }
        for (auto& t : batch)
            if (t) t();
        batch.clear();
        int running = 0;
        curl_multi_perform(m_multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            int code = msg->data.result;
            auto it = m_transfers.find(easy);
            std::shared_ptr<ResourceJob> job;
            if (it != m_transfers.end()) {
                job = it->second;
                // The entry is erased before OnTransferDone, because a proxy retry or redirect may
                // add a new transfer for the same job.
                m_transfers.erase(it);
            }
            curl_multi_remove_handle(m_multi, easy);
            if (job) job->OnTransferDone(code);
        }
        {
            std::lock_guard<std::mutex> l(m_lock);
            // Tasks posted during this round skip the poll and run at once.
            if (!m_queue.empty() || m_stopping) continue;
        }
        int fds = 0;
        curl_multi_poll(m_multi, nullptr, 0, 100, &fds);
    }
    // Transfers still running end without callbacks: the engine is going away.
    for (auto& kv : m_transfers) curl_multi_remove_handle(m_multi, kv.first);
    m_transfers.clear();
}

// Tasks still queued are discarded without running; the join waits for the loop to end before the
// multi handle is freed.
void IoThread::Stop() {
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_running) return;
        m_stopping = true;
        m_queue.clear();
        curl_multi_wakeup(m_multi);
    }
    if (m_thread.joinable()) m_thread.join();
    curl_multi_cleanup(m_multi);
    m_multi = nullptr;
    m_running = false;
}

}  // namespace cef_engine
