// CString: a wide text that converts to LPCWSTR, with the members the client uses.
#pragma once

#include <windows.h>

#include <string>

// Holds its text by value, so copies are independent; every pointer it hands out lasts only until
// the next change to the string.
class CString {
public:
    CString() = default;
    // A null pointer makes an empty string.
    CString(const wchar_t* psz) : m_str(psz ? psz : L"") {}
    // Takes exactly nLength characters, embedded nulls included; a null pch gives an empty string
    // whatever the length.
    CString(const wchar_t* pch, int nLength) : m_str(pch ? std::wstring(pch, nLength) : std::wstring()) {}
    // Narrow text is taken in the thread's ANSI code page.
    CString(const char* psz);
    // A zero or negative repeat count gives an empty string.
    CString(wchar_t ch, int nRepeat = 1) : m_str(nRepeat > 0 ? nRepeat : 0, ch) {}
    CString(const CString&) = default;
    CString(CString&&) = default;
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) = default;
    CString& operator=(const wchar_t* psz) {
        m_str = psz ? psz : L"";
        return *this;
    }

    // The implicit conversion lets a CString go straight to Win32 calls that take LPCWSTR.
    operator const wchar_t*() const { return m_str.c_str(); }
    const wchar_t* GetString() const { return m_str.c_str(); }
    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    // GetAt and operator[] do no range check; an index must lie between 0 and the length, and
    // reading at the length gives the terminator.
    wchar_t GetAt(int i) const { return m_str[i]; }
    wchar_t operator[](int i) const { return m_str[i]; }

    CString& operator+=(const CString& s) {
        m_str += s.m_str;
        return *this;
    }
    // A null pointer appends nothing.
    CString& operator+=(const wchar_t* psz) {
        if (psz) m_str += psz;
        return *this;
    }
    CString& operator+=(wchar_t ch) {
        m_str += ch;
        return *this;
    }
    void Append(const wchar_t* psz) { *this += psz; }

    // Index of the first match at or after iStart, or -1.
    int Find(const wchar_t* pszSub, int iStart = 0) const;
    int Find(wchar_t ch, int iStart = 0) const;
    int ReverseFind(wchar_t ch) const;

    CString Left(int nCount) const;
    CString Mid(int iFirst) const;
    CString Mid(int iFirst, int nCount) const;

    // Lower case as the system maps it.
    CString& MakeLower();
    CString& Trim();
    CString& TrimLeft();
    CString& TrimRight();

    // Compares the raw character values with case significant, reading null as empty; only the
    // sign of the result is meaningful.
    int Compare(const wchar_t* psz) const { return m_str.compare(psz ? psz : L""); }
    int CompareNoCase(const wchar_t* psz) const;

    void Format(const wchar_t* pszFormat, ...);
    void AppendFormat(const wchar_t* pszFormat, ...);

    // Room for nMinBufLength characters; ReleaseBuffer(-1) takes the length from the terminator.
    wchar_t* GetBuffer(int nMinBufLength = 0);
    void ReleaseBuffer(int nNewLength = -1);

    friend CString operator+(const CString& a, const CString& b) {
        CString r(a);
        r += b;
        return r;
    }
    friend CString operator+(const CString& a, const wchar_t* b) {
        CString r(a);
        r += b;
        return r;
    }
    friend CString operator+(const wchar_t* a, const CString& b) {
        CString r(a);
        r += b;
        return r;
    }
    // Two CStrings compare their whole stored text, embedded nulls included; the pointer form goes
    // through Compare and stops at the pointer's terminator.
    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    friend bool operator==(const CString& a, const wchar_t* b) { return a.Compare(b) == 0; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const wchar_t* b) { return !(a == b); }
    // The ordering compares character values, which is enough for keys in ordered containers such
    // as std::map.
    friend bool operator<(const CString& a, const CString& b) { return a.m_str < b.m_str; }

private:
    void FormatV(const wchar_t* pszFormat, va_list args, bool append);

    // The only state: an empty wstring is the empty CString, with no separate null state.
    std::wstring m_str;
};
