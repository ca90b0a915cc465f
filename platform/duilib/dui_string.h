// Text type of the DirectUI layer: a wide string with the operations the controls and the client use.
#pragma once

#include <windows.h>

#include <string>

class CDuiString {
public:
    CDuiString() = default;
    CDuiString(LPCTSTR text, int length = -1);
    CDuiString(const std::wstring& text) : m_str(text) {}

    LPCTSTR GetData() const { return m_str.c_str(); }
    operator LPCTSTR() const { return m_str.c_str(); }
    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    TCHAR GetAt(int index) const { return m_str[static_cast<size_t>(index)]; }

    void Assign(LPCTSTR text, int length = -1);
    CDuiString& operator=(LPCTSTR text);
    CDuiString& operator+=(LPCTSTR text);
    CDuiString& operator+=(TCHAR ch);
    CDuiString operator+(LPCTSTR text) const;

    bool operator==(LPCTSTR text) const { return Compare(text) == 0; }
    bool operator!=(LPCTSTR text) const { return Compare(text) != 0; }
    bool operator<(const CDuiString& other) const { return m_str < other.m_str; }
    int Compare(LPCTSTR text) const;
    int CompareNoCase(LPCTSTR text) const;

    int Find(TCHAR ch, int start = 0) const;
    int Find(LPCTSTR text, int start = 0) const;
    CDuiString Mid(int start, int length = -1) const;

    // printf-style formatting into this string; returns the new length, or -1 when the format fails.
    int __cdecl Format(LPCTSTR format, ...);

private:
    std::wstring m_str;
};
