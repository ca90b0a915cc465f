/*
 * Turns skin attribute texts into booleans, integer and floating-point lists, rectangles, sizes,
 * colours and image file names. ParseRect and ParseSize rest on ParseInts, which zero-fills its
 * output before reading, so a short, empty or null text leaves zeros in the fields it does not
 * supply.
 */
#include "src/attribute_text.h"

#include <cwchar>
#include <cwctype>

namespace duilib_detail {

bool ParseBool(LPCTSTR value) { return value != nullptr && _wcsicmp(value, L"true") == 0; }

int ParseInts(LPCTSTR value, long* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = 0;
    if (value == nullptr) return 0;
    const wchar_t* p = value;
    int read = 0;
    // wcstol skips leading blanks itself, so for "2, 3 ,x" the loop reads 2, steps over the comma,
    // reads 3, skips the space before the second comma, then fails on "x" and returns 2.
    while (read < count) {
        wchar_t* end = nullptr;
        long v = wcstol(p, &end, 10);
        if (end == p) break;
        out[read++] = v;
        p = end;
        while (*p == L' ' || *p == L'\t') ++p;
        // Any separator other than a comma ends the list, so "1 2" reads only 1.
        if (*p != L',') break;
        ++p;
    }
    return read;
}

RECT ParseRect(LPCTSTR value) {
    long v[4];
    ParseInts(value, v, 4);
    RECT rc = {v[0], v[1], v[2], v[3]};
    return rc;
}

SIZE ParseSize(LPCTSTR value) {
    long v[2];
    ParseInts(value, v, 2);
    SIZE sz = {v[0], v[1]};
    return sz;
}

DWORD ParseColor(LPCTSTR value) {
    if (value == nullptr) return 0;
    while (*value == L' ') ++value;
    if (*value == L'#') ++value;
    size_t digits = 0;
    while (iswxdigit(value[digits])) ++digits;
    // Only six or eight hex digits count: "#80FF0000" keeps its alpha, "FF0000" becomes 0xFFFF0000
    // with full alpha added below, and "#FFF" gives 0.
    if (digits != 6 && digits != 8) return 0;
    DWORD color = static_cast<DWORD>(wcstoul(value, nullptr, 16));
    return digits == 6 ? (0xFF000000u | color) : color;
}

CDuiString ImageFile(LPCTSTR image) {
    CDuiString text(image);
    int key = text.Find(L"file='");
    if (key < 0) return text;
    // Six is the length of "file='"; for "file='a.png' corner='1'" start is 6, the closing quote
    // is at 11, and Mid(6, 5) gives "a.png", while a missing closing quote gives an empty string.
    int start = key + 6;
    int end = text.Find(L'\'', start);
    if (end < 0) return CDuiString();
    return text.Mid(start, end - start);
}

int ParseDoubles(LPCTSTR value, double* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = 0;
    if (value == nullptr) return 0;
    const wchar_t* p = value;
    int read = 0;
    while (read < count) {
        wchar_t* end = nullptr;
        double v = wcstod(p, &end);
        if (end == p) break;
        out[read++] = v;
        p = end;
        while (*p == L' ' || *p == L'\t') ++p;
        if (*p != L',') break;
        ++p;
    }
    return read;
}

}  // namespace duilib_detail
