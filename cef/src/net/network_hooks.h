// What the network layer asks per request of cookies, proxies and downloads; one call each, so the
// transfer code stays about transfers.
#pragma once

#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_response.h"
#include "net/pac_script.h"

typedef void CURL;

namespace cef_engine {

// The "Cookie" header value for a request to url ("" when none). IO thread.
std::string CookieHeaderForRequest(const std::string& url);
// The response's Set-Cookie values, stored for url; written to disk when any was kept. IO thread.
void StoreResponseCookies(const std::string& url, const CefResponse::HeaderMap& headers);

// The proxies to try for url, in order; never empty. IO thread.
std::vector<ProxyServer> ProxiesForRequest(const std::string& url);
// Sets the transfer up for one of them (DIRECT: no proxy at all, whatever the environment says).
void ApplyProxy(CURL* curl, const ProxyServer& proxy);
// Whether a failed transfer may be tried again through the next proxy: the proxy itself could not be reached.
bool IsProxyConnectFailure(int curl_code);

// Whether a navigation response is a download (an attachment or a type a page can't show), and its type.
bool IsDownloadResponse(const CefResponse::HeaderMap& headers);
std::wstring DownloadMimeType(const CefResponse::HeaderMap& headers);
// A navigation response that is a download: asks the browser's download handler on the UI thread and saves
// the body if it continues. Without a handler, or without Continue, nothing is written.
void StartDownload(CefRefPtr<CefBrowser> browser, const std::wstring& url, const std::wstring& original_url,
                   const CefResponse::HeaderMap& headers, const std::wstring& mime_type, const std::string& body);

// The "proxy" preference changed (UI thread).
void OnProxyPreferenceChanged(CefRefPtr<CefValue> value);
// The engine is shutting down: cookies go to disk.
void ShutdownNetworkState();

}  // namespace cef_engine
