// ASCII case and whitespace helpers the engine's parsers share.
#pragma once

#include <string>

namespace cef_engine {

// A-Z become a-z; every other character stays.
inline std::wstring AsciiLower(std::wstring s) {
    for (wchar_t& c : s)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return s;
}

inline std::string AsciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Without the spaces, tabs and line ends at either end.
inline std::wstring TrimSpace(const std::wstring& s) {
    size_t a = s.find_first_not_of(L" \t\r\n");
    if (a == std::wstring::npos) return std::wstring();
    return s.substr(a, s.find_last_not_of(L" \t\r\n") - a + 1);
}

inline std::string TrimSpace(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return std::string();
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// HTML's whitespace: space, tab, line feed, carriage return and form feed.
inline bool IsHtmlSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\f'; }

}  // namespace cef_engine
