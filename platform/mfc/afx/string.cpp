/*
 * Implements CString's conversion from narrow text, searching, slicing, trimming, case-insensitive
 * comparison, printf-style formatting and raw buffer access over a std::wstring. Searches and
 * slices return -1 or an empty string when a start lies past the end. Formatting measures the
 * output first and then writes it into a buffer of exactly that size. To write into the text
 * directly, call GetBuffer and then ReleaseBuffer.
 */
#include "afx/string.h"

#include <cstdarg>
#include <cstdio>
#include <cwctype>
#include <vector>

CString::CString(const char* psz) {
    if (!psz || !*psz) return;
    // The first call only measures and counts the terminator, so n is the wide length plus one; an
    // n of 0 (failure) or 1 leaves the string empty.
    int n = MultiByteToWideChar(CP_ACP, 0, psz, -1, nullptr, 0);
    if (n <= 1) return;
    m_str.resize(n - 1);
    // Writing n characters into a string of n-1 puts the terminator into the slot std::wstring
    // keeps after its last character.
    MultiByteToWideChar(CP_ACP, 0, psz, -1, &m_str[0], n);
}

int CString::Find(const wchar_t* pszSub, int iStart) const {
    if (!pszSub || iStart < 0 || iStart > GetLength()) return -1;
    size_t at = m_str.find(pszSub, static_cast<size_t>(iStart));
    return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CString::Find(wchar_t ch, int iStart) const {
    // Unlike the substring overload, a start equal to the length gives -1 here; the substring
    // overload still matches an empty pattern at that position.
    if (iStart < 0 || iStart >= GetLength()) return -1;
    size_t at = m_str.find(ch, static_cast<size_t>(iStart));
    return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(wchar_t ch) const {
    size_t at = m_str.rfind(ch);
    return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

CString CString::Left(int nCount) const {
    if (nCount <= 0) return CString();
    // substr clamps the count to the length, so Left(10) of "abc" is "abc"; passing through c_str
    // cuts the copy at any embedded null.
    return CString(m_str.substr(0, static_cast<size_t>(nCount)).c_str());
}

CString CString::Mid(int iFirst) const { return Mid(iFirst, GetLength()); }

CString CString::Mid(int iFirst, int nCount) const {
    if (iFirst < 0) iFirst = 0;
    // A negative start is treated as 0, and substr clamps an overlong count, so Mid(1, 99) of
    // "abc" is "bc".
    if (iFirst >= GetLength() || nCount <= 0) return CString();
    std::wstring s = m_str.substr(static_cast<size_t>(iFirst), static_cast<size_t>(nCount));
    return CString(s.data(), static_cast<int>(s.size()));
}

CString& CString::MakeLower() {
    if (!m_str.empty()) CharLowerBuffW(&m_str[0], static_cast<DWORD>(m_str.size()));
    return *this;
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }

CString& CString::TrimLeft() {
    size_t i = 0;
    while (i < m_str.size() && std::iswspace(m_str[i])) ++i;
    m_str.erase(0, i);
    return *this;
}

CString& CString::TrimRight() {
    size_t n = m_str.size();
    while (n > 0 && std::iswspace(m_str[n - 1])) --n;
    m_str.resize(n);
    return *this;
}

int CString::CompareNoCase(const wchar_t* psz) const {
    // The TRUE argument makes CompareStringOrdinal ignore case ordinally, not by locale; a null
    // psz compares as empty, and -1 marks it as null-terminated.
    int r = CompareStringOrdinal(m_str.c_str(), GetLength(), psz ? psz : L"", -1, TRUE);
    return r == CSTR_LESS_THAN ? -1 : (r == CSTR_GREATER_THAN ? 1 : 0);
}

void CString::FormatV(const wchar_t* pszFormat, va_list args, bool append) {
    va_list probe;
    va_copy(probe, args);
    // Measuring uses up the probe copy, so args is still unread for the real write; n excludes the
    // terminator.
    int n = _vscwprintf(pszFormat, probe);
    va_end(probe);
    // Format clears the text even when the output is empty or formatting fails; AppendFormat keeps
    // the existing text.
    if (!append) m_str.clear();
    if (n <= 0) return;
    std::vector<wchar_t> buf(static_cast<size_t>(n) + 1);
    _vsnwprintf(buf.data(), buf.size(), pszFormat, args);
    m_str.append(buf.data(), static_cast<size_t>(n));
}

void CString::Format(const wchar_t* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args, false);
    va_end(args);
}

void CString::AppendFormat(const wchar_t* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args, true);
    va_end(args);
}

wchar_t* CString::GetBuffer(int nMinBufLength) {
    // The buffer only grows; a smaller request leaves the text and its length unchanged. The
    // pointer stays valid until the next change to the string.
    if (nMinBufLength > GetLength()) m_str.resize(static_cast<size_t>(nMinBufLength));
    return &m_str[0];
}

void CString::ReleaseBuffer(int nNewLength) {
    // With -1 the length runs to the first null in the buffer, so text ending in its own
    // terminator is cut there; a length beyond the current size is ignored.
    if (nNewLength < 0) nNewLength = static_cast<int>(wcsnlen(m_str.c_str(), m_str.size()));
    if (nNewLength <= GetLength()) m_str.resize(static_cast<size_t>(nNewLength));
}
