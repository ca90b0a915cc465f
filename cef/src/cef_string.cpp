/*
 * Implements the C API for counted UTF-16 strings and the CefString helpers built on it. A
 * cef_string_utf16_t holds a pointer, a length and an optional destructor: cef_string_utf16_set
 * either borrows the caller's text or copies it into a malloc buffer freed by FreeOwned, and
 * cef_string_utf16_clear runs whatever destructor is stored. CefString points at one such
 * structure and deletes it only when owner_ is set. User-free structures are heap-allocated ones
 * that carry text into or out of a CefString.
 */
#include "include/internal/cef_string.h"

#include <cstdlib>
#include <cstring>
#include "common/utf16.h"

namespace {

void FreeOwned(char16* str) { std::free(str); }

}  // namespace

extern "C" {

// With copy 0 the output borrows src and gets no destructor, so the caller keeps ownership and src
// must outlive it. A null src yields an empty string (length 0 whatever src_len says) and still
// returns 1. A failed allocation returns 0 before the old text is cleared.
int cef_string_utf16_set(const char16* src, size_t src_len, cef_string_utf16_t* output, int copy) {
    if (!output) return 0;
    char16* text = const_cast<char16*>(src);
    void (*dtor)(char16*) = nullptr;
    if (src && copy) {
        // Copied before the old text goes: src may point into it.
        text = static_cast<char16*>(std::malloc((src_len + 1) * sizeof(char16)));
        if (!text) return 0;
        if (src_len) std::memcpy(text, src, src_len * sizeof(char16));
        // The terminator is always written, so copying a zero-length src allocates one unit
        // holding 0.
        text[src_len] = 0;
        dtor = FreeOwned;
    }
    cef_string_utf16_clear(output);
    output->str = text;
    output->length = src ? src_len : 0;
    output->dtor = dtor;
    return 1;
}

void cef_string_utf16_clear(cef_string_utf16_t* str) {
    if (!str) return;
    // Borrowed text, which has no destructor, is left alone; only the fields are reset.
    if (str->dtor && str->str) str->dtor(str->str);
    str->str = nullptr;
    str->length = 0;
    str->dtor = nullptr;
}

// Orders by unsigned 16-bit code units, not code points, and a null structure or text counts as
// empty. So U+10000 (0xD800 0xDC00) sorts before U+FFFF, and "ab" sorts before "abc" by length
// alone.
int cef_string_utf16_cmp(const cef_string_utf16_t* str1, const cef_string_utf16_t* str2) {
    size_t len1 = str1 && str1->str ? str1->length : 0;
    size_t len2 = str2 && str2->str ? str2->length : 0;
    size_t n = len1 < len2 ? len1 : len2;
    for (size_t i = 0; i < n; ++i) {
        unsigned short a = static_cast<unsigned short>(str1->str[i]);
        unsigned short b = static_cast<unsigned short>(str2->str[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    return len1 == len2 ? 0 : (len1 < len2 ? -1 : 1);
}

int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output) {
    if (!src || !output) return 0;
    std::wstring w = CefUtf8ToUtf16(std::string(src, src_len));
    return cef_string_utf16_set(w.c_str(), w.size(), output, 1);
}

int cef_string_ascii_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output) {
    if (!src || !output) return 0;
    std::wstring w(src_len, L'\0');
    for (size_t i = 0; i < src_len; ++i) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        // Any byte above 0x7F fails the whole call with output left unchanged.
        if (c > 0x7F) return 0;
        w[i] = c;
    }
    return cef_string_utf16_set(w.c_str(), w.size(), output, 1);
}

cef_string_userfree_utf16_t cef_string_userfree_utf16_alloc(void) {
    // calloc zeroes the structure, so it starts as a valid empty string with no destructor.
    return static_cast<cef_string_userfree_utf16_t>(std::calloc(1, sizeof(cef_string_utf16_t)));
}

void cef_string_userfree_utf16_free(cef_string_userfree_utf16_t str) {
    if (!str) return;
    cef_string_utf16_clear(str);
    std::free(str);
}

}  // extern "C"

int CefString::compare(const CefString& str) const {
    if (empty() && str.empty()) return 0;
    return cef_string_utf16_cmp(string_, str.string_);
}

void CefString::AllocIfNeeded() {
    if (string_) return;
    // new struct_type() value-initializes, giving an empty string with no destructor; owner_ tells
    // ClearAndFree to delete it.
    string_ = new struct_type();
    owner_ = true;
}

void CefString::ClearAndFree() {
    // A borrowed structure is only forgotten: its text and storage stay with whoever supplied
    // them.
    if (string_ && owner_) {
        cef_string_utf16_clear(string_);
        delete string_;
    }
    string_ = nullptr;
    owner_ = false;
}

void CefString::AttachToUserFree(userfree_struct_type str) {
    ClearAndFree();
    if (!str) return;
    // Take the text and free the user-free structure at once.
    AllocIfNeeded();
    *string_ = *str;
    // The copy above moved the destructor too. Zeroing these keeps the free below from releasing
    // the text now held here.
    str->str = nullptr;
    str->length = 0;
    str->dtor = nullptr;
    cef_string_userfree_utf16_free(str);
}

CefString::userfree_struct_type CefString::DetachToUserFree() {
    if (empty()) return nullptr;
    userfree_struct_type str = cef_string_userfree_utf16_alloc();
    if (!str) return nullptr;
    // Owned text moves out with its destructor, while borrowed text is copied, so the result never
    // points at the caller's buffer. An empty string yields null, leaving the caller nothing to
    // free.
    if (owner_) {
        *str = *string_;
        string_->str = nullptr;
        string_->length = 0;
        string_->dtor = nullptr;
    } else {
        cef_string_utf16_set(string_->str, string_->length, str, 1);
    }
    ClearAndFree();
    return str;
}

bool CefString::FromString(const char_type* src, size_t src_len, bool copy) {
    // Empty input clears instead of storing a zero-length buffer, and counts as success.
    if (!src || src_len == 0) {
        clear();
        return true;
    }
    AllocIfNeeded();
    return cef_string_utf16_set(src, src_len, string_, copy) != 0;
}

bool CefString::FromASCII(const char* str) {
    size_t len = str ? std::strlen(str) : 0;
    if (len == 0) {
        clear();
        return true;
    }
    AllocIfNeeded();
    return cef_string_ascii_to_utf16(str, len, string_) != 0;
}

std::string CefString::ToString() const { return empty() ? std::string() : CefUtf16ToUtf8(ToWString()); }

bool CefString::FromString(const std::string& str) {
    if (str.empty()) {
        clear();
        return true;
    }
    std::wstring w = CefUtf8ToUtf16(str);
    return FromString(w.c_str(), w.size(), true);
}

// A valid surrogate pair is merged first: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600, written as F0 9F 98 80. A high surrogate followed by anything else becomes U+FFFD, and
// the next unit is converted on its own.
std::string CefUtf16ToUtf8(const std::wstring& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned cp = static_cast<unsigned short>(s[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size()) {
            unsigned lo = static_cast<unsigned short>(s[i + 1]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::wstring CefUtf8ToUtf16(const std::string& s) {
    std::wstring out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        unsigned cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            // A missing or non-continuation byte yields one U+FFFD and moves on by one byte only,
            // so the bytes after the lead are read again as leads. A trailing E2 82 therefore
            // gives two U+FFFD.
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        if (!ok) {
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        i += extra + 1;
        cef_engine::AppendUtf16(out, cp);
    }
    return out;
}
