/*
 * CDuiString wraps a std::wstring and treats a null text as empty when assigning, appending and
 * comparing. Find and Mid answer out-of-range positions with -1 or an empty string instead of
 * throwing. Format retries into a growing buffer until the output fits.
 */
#include "dui_string.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

CDuiString::CDuiString(LPCTSTR text, int length) { Assign(text, length); }

void CDuiString::Assign(LPCTSTR text, int length) {
    if (text == nullptr) {
        m_str.clear();
    } else if (length < 0) {
        // A negative length takes the text up to its terminator.
        m_str.assign(text);
    } else {
        // A length that reaches past the text's end stops at its terminator.
        size_t n = 0;
        while (n < static_cast<size_t>(length) && text[n] != L'\0') ++n;
        m_str.assign(text, n);
    }
}

CDuiString& CDuiString::operator=(LPCTSTR text) {
    Assign(text);
    return *this;
}

CDuiString& CDuiString::operator+=(LPCTSTR text) {
    if (text != nullptr) m_str.append(text);
    return *this;
}

CDuiString& CDuiString::operator+=(TCHAR ch) {
    m_str.push_back(ch);
    return *this;
}

CDuiString CDuiString::operator+(LPCTSTR text) const {
    CDuiString result(*this);
    result += text;
    return result;
}

// A null argument compares as the empty string.
int CDuiString::Compare(LPCTSTR text) const { return wcscmp(m_str.c_str(), text ? text : L""); }

int CDuiString::CompareNoCase(LPCTSTR text) const { return _wcsicmp(m_str.c_str(), text ? text : L""); }

int CDuiString::Find(TCHAR ch, int start) const {
    // start may equal the length; the search then finds nothing and gives -1.
    if (start < 0 || start > GetLength()) return -1;
    size_t pos = m_str.find(ch, static_cast<size_t>(start));
    return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int CDuiString::Find(LPCTSTR text, int start) const {
    if (text == nullptr || start < 0 || start > GetLength()) return -1;
    size_t pos = m_str.find(text, static_cast<size_t>(start));
    return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

CDuiString CDuiString::Mid(int start, int length) const {
    // A negative start is clamped to 0, and a start at or past the end gives an empty string.
    if (start < 0) start = 0;
    if (start >= GetLength()) return CDuiString();
    // A negative length takes the rest of the string.
    size_t count = length < 0 ? std::wstring::npos : static_cast<size_t>(length);
    return CDuiString(m_str.substr(static_cast<size_t>(start), count));
}

int CDuiString::Format(LPCTSTR format, ...) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list args;
        // va_start runs again on each retry because the previous attempt consumed the argument
        // list.
        va_start(args, format);
        int n = _vsnwprintf(buffer.data(), buffer.size() - 1, format, args);
        va_end(args);
        // The output is accepted only when it is shorter than the allowed count, which leaves room
        // for the terminator.
        if (n >= 0 && static_cast<size_t>(n) < buffer.size() - 1) {
            m_str.assign(buffer.data(), static_cast<size_t>(n));
            return n;
        }
        // Buffer sizes grow 256, 1024, … up to 1048576; if the output does not fit even the last
        // size, the result is -1 and the string is left unchanged.
        if (buffer.size() >= (1u << 20)) return -1;
        buffer.resize(buffer.size() * 4);
    }
}
