// CefString: a UTF-16 string, as CEF builds it on Windows. Empty strings convert to a null cef_string_t
// pointer where CEF gives one (GetStruct on an empty string).
#pragma once

#include <string>

typedef wchar_t char16;

struct cef_string_t {
    const char16* str;
    size_t length;
};

class CefString {
public:
    CefString() {}
    CefString(const std::wstring& s) : m_str(s) {}
    CefString(const wchar_t* s) : m_str(s ? s : L"") {}
    CefString(const wchar_t* s, size_t len) : m_str(s ? std::wstring(s, len) : std::wstring()) {}
    CefString(const std::string& s) { FromString(s); }
    CefString(const char* s) { FromString(s ? std::string(s) : std::string()); }
    CefString(const cef_string_t* s) : m_str(s && s->str ? std::wstring(s->str, s->length) : std::wstring()) {}

    bool empty() const { return m_str.empty(); }
    size_t length() const { return m_str.length(); }
    size_t size() const { return m_str.size(); }
    const wchar_t* c_str() const { return m_str.c_str(); }
    void clear() { m_str.clear(); }

    // UTF-8.
    std::string ToString() const;
    std::wstring ToWString() const { return m_str; }
    std::wstring ToString16() const { return m_str; }
    // From UTF-8 (and plain ASCII).
    bool FromString(const std::string& s);
    bool FromWString(const std::wstring& s) {
        m_str = s;
        return true;
    }
    bool FromASCII(const char* s) { return FromString(s ? std::string(s) : std::string()); }

    operator std::wstring() const { return m_str; }
    operator std::string() const { return ToString(); }

    bool operator==(const CefString& o) const { return m_str == o.m_str; }
    bool operator!=(const CefString& o) const { return m_str != o.m_str; }
    bool operator<(const CefString& o) const { return m_str < o.m_str; }
    CefString& operator=(const wchar_t* s) {
        m_str = s ? s : L"";
        return *this;
    }
    CefString& operator=(const std::wstring& s) {
        m_str = s;
        return *this;
    }
    CefString& operator=(const std::string& s) {
        FromString(s);
        return *this;
    }
    CefString& operator=(const char* s) {
        FromString(s ? std::string(s) : std::string());
        return *this;
    }

private:
    std::wstring m_str;
};

// UTF-8 <-> UTF-16 without the platform, so both processes and tests agree on every byte.
std::string CefUtf16ToUtf8(const std::wstring& s);
std::wstring CefUtf8ToUtf16(const std::string& s);

inline std::string CefString::ToString() const { return CefUtf16ToUtf8(m_str); }
inline bool CefString::FromString(const std::string& s) {
    m_str = CefUtf8ToUtf16(s);
    return true;
}
