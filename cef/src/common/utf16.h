// Appending a Unicode code point to a UTF-16 string.
#pragma once

#include <string>

namespace cef_engine {

// cp is a scalar value up to 0x10FFFF; above the basic plane it becomes a surrogate pair.
inline void AppendUtf16(std::wstring& out, unsigned long cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (cp >> 10));
        out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<wchar_t>(cp);
    }
}

}  // namespace cef_engine
