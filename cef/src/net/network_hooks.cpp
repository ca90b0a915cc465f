/*
 * Implements the per-request hooks that the transfer code calls: cookie lookup and storage against
 * the global cookie store, proxy choice and curl setup from the global proxy service, and download
 * detection and handoff. Header names are matched ignoring case. StartDownload gives the whole
 * body to a DownloadWriter and marks the transfer finished before the handler is asked on the UI
 * thread, so the writer then only waits for Continue or its absence.
 */
#include <winsock2.h>  // before windows.h, for libcurl
#include "net/network_hooks.h"

#include <windows.h>

#include <curl/curl.h>

#include <atomic>

#include "browser/context.h"
#include "include/cef_client.h"
#include "net/cookie_manager_impl.h"
#include "net/download_writer.h"
#include "net/proxy_config.h"

namespace cef_engine {

namespace {

// Checks the length first, then compares character by character with towlower. Returns the value
// of the first header that matches, or "" when none does, so a missing header and an empty one
// look the same to callers.
std::wstring HeaderValue(const CefResponse::HeaderMap& headers, const std::wstring& name) {
    for (const auto& kv : headers) {
        std::wstring k = kv.first.ToWString();
        if (k.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < k.size() && same; ++i) same = towlower(k[i]) == towlower(name[i]);
        if (same) return kv.second.ToWString();
    }
    return std::wstring();
}

}  // namespace

std::string CookieHeaderForRequest(const std::string& url) {
    std::shared_ptr<CookieStore> store = GlobalCookieStore();
    return store ? store->CookieHeader(url, NowMillis()) : std::string();
}

void StoreResponseCookies(const std::string& url, const CefResponse::HeaderMap& headers) {
    std::shared_ptr<CookieStore> store;
    bool kept = false;
    for (const auto& kv : headers) {
        std::wstring k = kv.first.ToWString();
        // "set-cookie" has ten characters, so the length test skips the case-insensitive compare
        // for almost every header.
        if (k.size() != 10 || _wcsicmp(k.c_str(), L"set-cookie") != 0) continue;
        // The store is fetched only once a Set-Cookie header turns up, so responses without
        // cookies never touch it.
        if (!store) store = GlobalCookieStore();
        if (!store) return;
        // A malformed one is ignored; the others still count.
        if (store->SetFromHeader(url, kv.second.ToString(), NowMillis())) kept = true;
    }
    // At most one flush per response, and only when at least one cookie was accepted.
    if (kept) store->Flush(NowMillis());
}

std::vector<ProxyServer> ProxiesForRequest(const std::string& url) {
    ProxyService* service = GlobalProxyService();
    // A single default-constructed ProxyServer is what ParsePacResult produces for DIRECT, which
    // keeps the list non-empty.
    if (!service) return std::vector<ProxyServer>(1);
    return service->ProxiesForUrl(url);
}

void ApplyProxy(CURL* curl, const ProxyServer& proxy) {
    std::string p = proxy.ToCurlProxy();
    curl_easy_setopt(curl, CURLOPT_PROXY, p.c_str());  // "" turns off proxies from the environment too
    // With a real proxy, an empty NOPROXY list stops any host from bypassing it.
    if (!p.empty()) curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
}

bool IsProxyConnectFailure(int code) {
    return code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT;
}

std::wstring DownloadMimeType(const CefResponse::HeaderMap& headers) {
    std::wstring ctype = HeaderValue(headers, L"Content-Type");
    // For example, "text/html; charset=utf-8" becomes "text/html" and is then trimmed; a value
    // that is only blanks gives "".
    ctype = ctype.substr(0, ctype.find(L';'));
    size_t a = ctype.find_first_not_of(L" \t"), b = ctype.find_last_not_of(L" \t");
    return a == std::wstring::npos ? std::wstring() : ctype.substr(a, b - a + 1);
}

bool IsDownloadResponse(const CefResponse::HeaderMap& headers) {
    return ShouldDownload(HeaderValue(headers, L"Content-Disposition"), DownloadMimeType(headers));
}

void StartDownload(CefRefPtr<CefBrowser> browser, const std::wstring& url, const std::wstring& original_url,
                   const CefResponse::HeaderMap& headers, const std::wstring& mime_type, const std::string& body) {
    // Ids start at 1 and are shared by every browser. The counter is atomic so that concurrent
    // calls never get the same id.
    static std::atomic<uint32_t> nextId{1};
    DownloadInfo info;
    info.id = nextId++;
    info.url = url;
    info.originalUrl = original_url;
    info.contentDisposition = HeaderValue(headers, L"Content-Disposition");
    info.mimeType = mime_type;
    info.suggestedName = SuggestedFileName(info.contentDisposition, url);
    // The body is already complete in memory, so its size is the exact total.
    info.totalBytes = static_cast<int64_t>(body.size());
    CefRefPtr<CefClient> client = browser ? browser->GetHost()->GetClient() : nullptr;
    CefRefPtr<CefDownloadHandler> handler = client ? client->GetDownloadHandler() : nullptr;
    if (!handler) return;  // nobody to ask: the download is dropped, as CEF does
    std::shared_ptr<DownloadWriter> writer = std::make_shared<DownloadWriter>(
        info, [](std::function<void()> task) { return PostUI(std::move(task)); },
        [browser, handler](CefRefPtr<CefDownloadItem> item, CefRefPtr<CefDownloadItemCallback> cb) {
            handler->OnDownloadUpdated(browser, item, cb);
        });
    // The writer gets the full body and a successful end before the handler sees the item, so a
    // later Continue only has buffered bytes left to write.
    writer->OnData(body.data(), body.size());
    writer->OnComplete(true);
    // The task holds the writer by shared_ptr, which keeps it alive until the handler has been
    // asked.
    PostUI([browser, handler, writer, info]() {
        CefRefPtr<CefBeforeDownloadCallback> cb = writer->BeforeDownloadCallback();
        handler->OnBeforeDownload(browser, writer->Snapshot(), info.suggestedName, cb);
        // The handler's reference (if it kept one) decides; ours goes here.
    });
}

void OnProxyPreferenceChanged(CefRefPtr<CefValue> value) {
    if (ProxyService* service = GlobalProxyService()) service->SetPreference(value);
}

void ShutdownNetworkState() { ShutdownGlobalCookieStore(); }

}  // namespace cef_engine
