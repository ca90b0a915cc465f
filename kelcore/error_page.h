// The built-in page shown in place of a frame whose load failed, with a link that reloads through the bridge.
#pragma once

#include <string>

// "&", "<", ">", '"' and "'" as character references, so outside text shows as text.
std::wstring EscapeHtmlText(const std::wstring& text);
// The whole page: the error code in parentheses, the failed URL, the error text in bold and a "reload" link.
std::wstring BuildErrorPage(int errorCode, const std::wstring& failedUrl, const std::wstring& errorText);
