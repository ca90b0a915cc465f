// URL helpers shared by the HTML reader, the DOM and the engine.
#pragma once

#include <string>

// Resolves a reference against a base URL (RFC 3986, with the usual tolerance: backslashes in http(s)
// paths read as slashes, surrounding white space trimmed). An absolute reference is returned as is.
std::wstring ResolveUrl(const std::wstring& base, const std::wstring& reference);
// Lower-case scheme ("http", "file", "javascript", ...), empty when the text has none.
std::wstring UrlScheme(const std::wstring& url);
