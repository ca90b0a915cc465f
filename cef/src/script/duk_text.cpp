/*
 * Converts between UTF-16 strings and Duktape's per-code-unit byte sequences. DukBytes encodes
 * each 16-bit unit separately, so surrogates become their own three-byte sequences. DukText
 * decodes sequences back and turns each malformed lead byte into U+FFFD.
 */
#include "script/duk_text.h"
#include "common/utf16.h"

std::string DukBytes(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        // Each wchar_t is taken as one 16-bit unit; e.g. 0xD83D becomes ED A0 BD.
        unsigned u = static_cast<unsigned short>(w);
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

std::wstring DukText(const char* bytes, size_t length) {
    std::wstring out;
    if (!bytes) return out;
    out.reserve(length);
    size_t i = 0;
    while (i < length) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        unsigned cp;
        size_t extra;
        unsigned min;
        if (c < 0x80) {
            out += static_cast<wchar_t>(c);
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, extra = 1, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, extra = 2, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, extra = 3, min = 0x10000;
        } else {
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        // All continuation bytes must lie inside the buffer; on any failure only the lead byte is
        // consumed, so each following stray continuation byte also reads as U+FFFD.
        bool ok = i + extra < length;
        for (size_t k = 1; ok && k <= extra; ++k) {
            unsigned char t = static_cast<unsigned char>(bytes[i + k]);
            if ((t & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (t & 0x3F);
        }
        // Rejects overlong forms (cp below the minimum for its length) and values past U+10FFFF.
        if (!ok || cp < min || cp > 0x10FFFF) {
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        i += extra + 1;
        cef_engine::AppendUtf16(out, cp);
    }
    return out;
}
