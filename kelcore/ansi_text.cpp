/*
 * Converts in two Windows calls each way: one sizes the buffer and one fills it. Any failure gives
 * an empty string.
 */
#include "ansi_text.h"

#include <windows.h>

#include <vector>

std::string WideToAnsi(const std::wstring& text) {
    if (text.empty()) return std::string();
    // With length -1 the call stops at the first zero and counts it, so an embedded zero ends the
    // text.
    int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::vector<char> buf(static_cast<size_t>(n) + 1, 0);
    if (WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, buf.data(), n, nullptr, nullptr) <= 0) return std::string();
    return std::string(buf.data());
}

std::wstring AnsiToWide(const std::string& text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::vector<wchar_t> buf(2 * static_cast<size_t>(n) + 1, 0);
    if (MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, buf.data(), n) <= 0) return std::wstring();
    return std::wstring(buf.data());
}
