/*
 * Builds the JavaScript text the window runs. Any text can be quoted as a single-quoted string
 * literal, and a URL can be wrapped into a navigation statement.
 */
#include "main_browser_wnd.h"

#include <cwchar>

std::wstring JsStringLiteral(const wchar_t* text) {
    std::wstring out = L"'";
    // A null text skips the loop, so the result is just the two quotes: ''.
    for (const wchar_t* p = text; p && *p; ++p) {
        wchar_t c = *p;
        switch (c) {
            case L'\\':
                out += L"\\\\";
                break;
            case L'\'':
                out += L"\\'";
                break;
            case L'"':
                out += L"\\\"";
                break;
            case L'\n':
                out += L"\\n";
                break;
            case L'\r':
                out += L"\\r";
                break;
            default:
                // Other controls and the two Unicode line terminators as escapes: they may not stand raw in a
                // literal everywhere.
                if (c < 0x20 || c == 0x2028 || c == 0x2029 || c == 0x7F) {
                    wchar_t esc[8];
                    swprintf(esc, 8, L"\\u%04x", static_cast<unsigned>(c));
                    out += esc;
                } else {
                    out += c;
                }
        }
    }
    out += L"'";
    return out;
}

std::wstring NavigateScript(const wchar_t* url) {
    // A URL ending in ?q='x gives window.location.href='...?q=\'x'; so the quote stays inside the
    // string.
    return L"window.location.href=" + JsStringLiteral(url) + L";";
}
