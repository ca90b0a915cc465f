// Trims white space (as iswspace sees it) from both ends of a text read from a file or a server.
#pragma once

#include <cwctype>
#include <string>

inline std::wstring TrimSpaces(const std::wstring& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && iswspace(text[begin])) ++begin;
    while (end > begin && iswspace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}
