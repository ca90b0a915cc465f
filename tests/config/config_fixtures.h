// Small helpers for the configuration tests: fixtures in various encodings, written into scratch folders.
#pragma once

#include <windows.h>

#include <string>

namespace config_test {

inline std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

inline std::string CodePage(UINT cp, const std::wstring& text) {
    int n =
        WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

inline std::string Utf16(const std::wstring& text, bool bigEndian) {
    std::string out;
    for (wchar_t c : text) {
        char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>((c >> 8) & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

}  // namespace config_test

#include "test_env.h"

namespace config_test {

// Starts this test program as the named child, waits for it and returns its exit code (-1 on time-out or no
// start).
inline int RunChild(const std::string& name, const std::wstring& args) {
    void* child = kel_test::StartChild(name, args);
    if (!child) return -1;
    int code = kel_test::WaitChild(child, 60000);
    CloseHandle(child);
    return code;
}

inline std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

}  // namespace config_test
