/*
 * Default DomHost behavior: a millisecond clock from the system tick count, and an XMLHttpRequest
 * that serves GET only through FetchResource.
 */
#include "script/dom_host.h"

#include <windows.h>

int64_t DomHost::NowMs() { return static_cast<int64_t>(GetTickCount64()); }

bool DomHost::Request(const std::wstring& method, const std::wstring& url,
                      const std::vector<std::pair<std::wstring, std::wstring>>& headers,
                      const std::string& body, int* status, std::string* responseHeaders,
                      std::string* responseBody) {
    (void)headers;
    (void)body;
    if (method != L"GET") return false;
    std::string contentType;
    if (!FetchResource(url, responseBody, &contentType)) return false;
    *status = 200;
    *responseHeaders = contentType.empty() ? std::string() : "Content-Type: " + contentType;
    return true;
}
