/*
 * Scrambles text reversibly: each UTF-16 code unit becomes two bytes, low byte first. The bytes
 * are combined with a built-in key by XorScramble, then Base64-encoded and widened, and Unscramble
 * undoes these steps in reverse. XorScramble undoes itself only when it is given the same length,
 * since each key byte depends on that length and on the position. The public functions copy the
 * result into the caller's buffer, either with a size check or without one.
 */
#include "text_scrambler.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace {

// 35 printable characters and the terminating zero: a table of 36 bytes.
const char kScrambleKey[] = "k7#Qe!Lw2$Tz9^Xb4&Ru8*Vn1(Ym5)Hp3_G";
static_assert(sizeof kScrambleKey == 36, "the key is 35 characters and its zero byte");

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives four characters for each started group of three bytes, not counting the terminator: 1 or 3
// bytes give 4, and 4 bytes give 8.
size_t EncodedLength(size_t bytes) { return 4 * ((bytes + 2) / 3); }

// The decode table, indexed by the character as an unsigned byte.
struct DecodeTable {
    unsigned char value[256];
    DecodeTable() {
        memset(value, 0xFF, sizeof value);
        // Every other entry keeps 0xFF, which Base64Decode treats as outside the alphabet.
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    }
};
const DecodeTable kDecode;

}  // namespace

int XorScramble(unsigned char* buffer, int length) {
    if (!buffer || length == 0) return 0;
    for (int i = 0; i < length; ++i) {
        // Position i uses key index (length - i) % 36. For length 5 that gives indices 5, 4, 3, 2,
        // 1. At index 35 the key byte is the terminating zero, so the byte is only complemented.
        unsigned char k = static_cast<unsigned char>(kScrambleKey[(length - i) % 36]);
        // Applying this twice with the same length restores the byte, because ~(k ^ ~(k ^ b))
        // equals b.
        buffer[i] = static_cast<unsigned char>(~(k ^ buffer[i]));
    }
    return 1;
}

void Base64Encode(const unsigned char* data, char* out, unsigned length) {
    unsigned i = 0;
    char* o = out;
    for (; i + 3 <= length; i += 3) {
        unsigned char b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
        *o++ = kAlphabet[b0 >> 2];
        *o++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *o++ = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
        *o++ = kAlphabet[b2 & 63];
    }
    // A tail of one or two bytes is padded to four characters with two or one '='. For example,
    // length 5 gives one full group plus a two-byte tail, eight characters in all.
    unsigned left = length - i;
    if (left == 1) {
        unsigned char b0 = data[i];
        *o++ = kAlphabet[b0 >> 2];
        *o++ = kAlphabet[(b0 & 3) << 4];
        *o++ = '=';
        *o++ = '=';
    } else if (left == 2) {
        unsigned char b0 = data[i], b1 = data[i + 1];
        *o++ = kAlphabet[b0 >> 2];
        *o++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *o++ = kAlphabet[(b1 & 15) << 2];
        *o++ = '=';
    }
    *o = 0;
}

bool Base64Encode(const unsigned char* data, char* out, unsigned length, size_t outSize) {
    if (!out || outSize == 0) return false;
    if (outSize < EncodedLength(length) + 1) {
        out[0] = 0;
        return false;
    }
    Base64Encode(data, out, length);
    return true;
}

unsigned char Base64DecodeChar(char c) { return kDecode.value[static_cast<unsigned char>(c)]; }

int Base64Decode(const char* text, unsigned char* out, unsigned capacity) {
    const char* p = text;
    // A leading "+ " pair is skipped, and text that then begins with a carriage return decodes to
    // zero bytes.
    if (p[0] == '+' && p[1] == ' ') p += 2;
    if (*p == '\r') return 0;
    unsigned n = 0;
    bool padded = false;
    while (*p != 0 && *p != '\r' && !padded) {
        unsigned char s[4];
        // Examined in order; the first failure stops, so a short group never reads past the terminator.
        for (int k = 0; k < 4; ++k) {
            char c = p[k];
            unsigned char v = Base64DecodeChar(c);
            // '=' is accepted only in the third and fourth place of a group. Anywhere else, as
            // with any character outside the alphabet, it fails the whole call.
            if (v == 0xFF && !(k >= 2 && c == '=')) return -1;
            s[k] = v == 0xFF ? 0 : v;
        }
        bool pad2 = p[2] == '=', pad3 = p[3] == '=';
        // Each byte is checked against capacity before it is written, so on failure the bytes
        // already written stay in out.
        if (capacity != 0 && n + 1 > capacity) return -1;
        out[n++] = static_cast<unsigned char>((s[0] << 2) | (s[1] >> 4));
        if (!pad2) {
            if (capacity != 0 && n + 1 > capacity) return -1;
            out[n++] = static_cast<unsigned char>(((s[1] & 15) << 4) | (s[2] >> 2));
            if (!pad3) {
                if (capacity != 0 && n + 1 > capacity) return -1;
                out[n++] = static_cast<unsigned char>(((s[2] & 3) << 6) | s[3]);
            }
        }
        // A group ending in '=' is the last one read; anything after it is ignored.
        padded = pad3;
        p += 4;
    }
    return static_cast<int>(n);
}

namespace {

std::wstring Scramble(const wchar_t* text) {
    size_t len = wcslen(text);
    size_t n = 2 * len;
    std::vector<unsigned char> bytes(n + 1, 0);
    for (size_t i = 0; i < len; ++i) {  // low byte of each code unit first
        bytes[2 * i] = static_cast<unsigned char>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>((text[i] >> 8) & 0xFF);
    }
    if (n != 0) XorScramble(bytes.data(), static_cast<int>(n));
    std::vector<char> encoded(EncodedLength(n) + 1, 0);
    Base64Encode(bytes.data(), encoded.data(), static_cast<unsigned>(n));
    return AnsiToWide(encoded.data());
}

std::wstring Unscramble(const wchar_t* text) {
    size_t len = wcslen(text);
    std::string narrow = WideToAnsi(text);
    std::vector<unsigned char> bytes(2 * len + 1, 0);
    // The limit 2*len can never cut valid input, because four characters decode to at most three
    // bytes. A failure returns -1, which gives an empty result.
    int decoded = Base64Decode(narrow.c_str(), bytes.data(), static_cast<unsigned>(2 * len));
    size_t n = decoded < 0 ? 0 : static_cast<size_t>(decoded);
    if (n != 0) XorScramble(bytes.data(), static_cast<int>(n));
    // An odd byte count drops its last byte.
    std::wstring out(n / 2, L'\0');
    for (size_t i = 0; i < n / 2; ++i) out[i] = static_cast<wchar_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

}  // namespace

int ScrambleString(const wchar_t* text, wchar_t* out) {
    std::wstring s = Scramble(text);
    wmemcpy(out, s.c_str(), s.size() + 1);
    return 1;
}

int ScrambleString(const wchar_t* text, wchar_t* out, size_t outCount) {
    if (!out || outCount == 0) return 0;
    std::wstring s = Scramble(text);
    if (s.size() + 1 > outCount) {
        out[0] = 0;
        return 0;
    }
    wmemcpy(out, s.c_str(), s.size() + 1);
    return 1;
}

int UnscrambleString(const wchar_t* text, wchar_t* out) {
    if (!text) {
        out[0] = 0;
        return 1;
    }
    std::wstring s = Unscramble(text);
    wmemcpy(out, s.c_str(), s.size() + 1);
    return 1;
}

int UnscrambleString(const wchar_t* text, wchar_t* out, size_t outCount) {
    if (!out || outCount == 0) return 0;
    std::wstring s = text ? Unscramble(text) : std::wstring();
    if (s.size() + 1 > outCount) {
        out[0] = 0;
        return 0;
    }
    wmemcpy(out, s.c_str(), s.size() + 1);
    return 1;
}
