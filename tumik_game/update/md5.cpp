/*
 * Computes MD5 with a 64-byte block buffer and hashes files read in 4 MB chunks. Update counts
 * bits in count[0..1], fills buffer, and runs Transform on each complete 64-byte block, hashing
 * whole blocks straight from the input. Final pads with 0x80 and zeros up to 56 mod 64, appends
 * the 64-bit bit count little-endian, writes state little-endian as the digest and resets the
 * context. Md5OfFile streams a file through a context and returns the digest as lower-case hex.
 */
#include "md5.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
// Shifts used here lie between 4 and 23, so neither shift reaches 32.
constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
    // One MD5 step: add the round function, message word and constant to a, rotate, then add b.
    a = Rotl(a + Fn(b, c, d) + x + ac, s) + b;
}

// Little-endian output; len must be a multiple of 4. For example, 0x67452301 becomes the bytes 01
// 23 45 67.
void Encode(unsigned char* out, const uint32_t* in, unsigned len) {
    for (unsigned i = 0, j = 0; j < len; ++i, j += 4) {
        out[j] = static_cast<unsigned char>(in[i] & 0xff);
        out[j + 1] = static_cast<unsigned char>((in[i] >> 8) & 0xff);
        out[j + 2] = static_cast<unsigned char>((in[i] >> 16) & 0xff);
        out[j + 3] = static_cast<unsigned char>((in[i] >> 24) & 0xff);
    }
}

constexpr size_t kReadChunk = 4 * 1024 * 1024;

}  // namespace

MD5_CTX::MD5_CTX() {
    // The padding is 0x80 followed by 63 zero bytes, which Final feeds through Update.
    memset(padding, 0, sizeof padding);
    padding[0] = 0x80;
    Init();
}

MD5_CTX::~MD5_CTX() = default;

void MD5_CTX::Init() {
    count[0] = count[1] = 0;
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
    memset(buffer, 0, sizeof buffer);
}

void MD5_CTX::Update(const unsigned char* input, unsigned int length) {
    // index is the number of bytes waiting in buffer: the byte count modulo 64.
    unsigned index = (count[0] >> 3) & 0x3F;
    // When the low word wraps past 2^32, the carry goes into the high word.
    if ((count[0] += length << 3) < (length << 3)) count[1]++;
    // length << 3 loses the top three bits of length; they are added to the high word here.
    count[1] += length >> 29;
    unsigned partLen = 64 - index;
    unsigned i = 0;
    // Example: with index 60 and length 10, partLen is 4. Four bytes complete the block, the loop
    // is skipped because 4 + 63 < 10 is false, and 6 bytes go to buffer[0].
    if (length >= partLen) {
        memcpy(&buffer[index], input, partLen);
        Transform(state, buffer);
        for (i = partLen; i + 63 < length; i += 64) Transform(state, &input[i]);
        index = 0;
    }
    memcpy(&buffer[index], &input[i], length - i);
}

void MD5_CTX::Final(unsigned char digest[16]) {
    unsigned char bits[8];
    // The bit count is captured before padding, because the Update calls below change count.
    Encode(bits, count, 8);
    unsigned index = (count[0] >> 3) & 0x3f;
    // Pads to 56 mod 64: index 55 adds 1 byte, index 56 adds 64, index 60 adds 60.
    unsigned padLen = index < 56 ? 56 - index : 120 - index;
    Update(padding, padLen);
    Update(bits, 8);
    Encode(digest, state, 16);
    memset(state, 0, sizeof state);
    memset(count, 0, sizeof count);
    memset(buffer, 0, sizeof buffer);
    // Init leaves the context ready for a new message.
    Init();
}

void MD5_CTX::Transform(uint32_t st[4], const unsigned char block[64]) {
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3], x[16];
    // Reads the block as 16 little-endian words.
    for (unsigned i = 0, j = 0; i < 16; ++i, j += 4)
        x[i] = static_cast<uint32_t>(block[j]) | (static_cast<uint32_t>(block[j + 1]) << 8) |
               (static_cast<uint32_t>(block[j + 2]) << 16) | (static_cast<uint32_t>(block[j + 3]) << 24);

    // Four rounds of 16 steps follow, each step with MD5's fixed message-word order, shift and
    // additive constant.
    Step<F>(a, b, c, d, x[0], 7, 0xd76aa478);   Step<F>(d, a, b, c, x[1], 12, 0xe8c7b756);
    Step<F>(c, d, a, b, x[2], 17, 0x242070db);  Step<F>(b, c, d, a, x[3], 22, 0xc1bdceee);
    Step<F>(a, b, c, d, x[4], 7, 0xf57c0faf);   Step<F>(d, a, b, c, x[5], 12, 0x4787c62a);
    Step<F>(c, d, a, b, x[6], 17, 0xa8304613);  Step<F>(b, c, d, a, x[7], 22, 0xfd469501);
    Step<F>(a, b, c, d, x[8], 7, 0x698098d8);   Step<F>(d, a, b, c, x[9], 12, 0x8b44f7af);
    Step<F>(c, d, a, b, x[10], 17, 0xffff5bb1); Step<F>(b, c, d, a, x[11], 22, 0x895cd7be);
    Step<F>(a, b, c, d, x[12], 7, 0x6b901122);  Step<F>(d, a, b, c, x[13], 12, 0xfd987193);
    Step<F>(c, d, a, b, x[14], 17, 0xa679438e); Step<F>(b, c, d, a, x[15], 22, 0x49b40821);

    Step<G>(a, b, c, d, x[1], 5, 0xf61e2562);   Step<G>(d, a, b, c, x[6], 9, 0xc040b340);
    Step<G>(c, d, a, b, x[11], 14, 0x265e5a51); Step<G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    Step<G>(a, b, c, d, x[5], 5, 0xd62f105d);   Step<G>(d, a, b, c, x[10], 9, 0x02441453);
    Step<G>(c, d, a, b, x[15], 14, 0xd8a1e681); Step<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    Step<G>(a, b, c, d, x[9], 5, 0x21e1cde6);   Step<G>(d, a, b, c, x[14], 9, 0xc33707d6);
    Step<G>(c, d, a, b, x[3], 14, 0xf4d50d87);  Step<G>(b, c, d, a, x[8], 20, 0x455a14ed);
    Step<G>(a, b, c, d, x[13], 5, 0xa9e3e905);  Step<G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
    Step<G>(c, d, a, b, x[7], 14, 0x676f02d9);  Step<G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    Step<H>(a, b, c, d, x[5], 4, 0xfffa3942);   Step<H>(d, a, b, c, x[8], 11, 0x8771f681);
    Step<H>(c, d, a, b, x[11], 16, 0x6d9d6122); Step<H>(b, c, d, a, x[14], 23, 0xfde5380c);
    Step<H>(a, b, c, d, x[1], 4, 0xa4beea44);   Step<H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
    Step<H>(c, d, a, b, x[7], 16, 0xf6bb4b60);  Step<H>(b, c, d, a, x[10], 23, 0xbebfbc70);
    Step<H>(a, b, c, d, x[13], 4, 0x289b7ec6);  Step<H>(d, a, b, c, x[0], 11, 0xeaa127fa);
    Step<H>(c, d, a, b, x[3], 16, 0xd4ef3085);  Step<H>(b, c, d, a, x[6], 23, 0x04881d05);
    Step<H>(a, b, c, d, x[9], 4, 0xd9d4d039);   Step<H>(d, a, b, c, x[12], 11, 0xe6db99e5);
    Step<H>(c, d, a, b, x[15], 16, 0x1fa27cf8); Step<H>(b, c, d, a, x[2], 23, 0xc4ac5665);

    Step<I>(a, b, c, d, x[0], 6, 0xf4292244);   Step<I>(d, a, b, c, x[7], 10, 0x432aff97);
    Step<I>(c, d, a, b, x[14], 15, 0xab9423a7); Step<I>(b, c, d, a, x[5], 21, 0xfc93a039);
    Step<I>(a, b, c, d, x[12], 6, 0x655b59c3);  Step<I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
    Step<I>(c, d, a, b, x[10], 15, 0xffeff47d); Step<I>(b, c, d, a, x[1], 21, 0x85845dd1);
    Step<I>(a, b, c, d, x[8], 6, 0x6fa87e4f);   Step<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    Step<I>(c, d, a, b, x[6], 15, 0xa3014314);  Step<I>(b, c, d, a, x[13], 21, 0x4e0811a1);
    Step<I>(a, b, c, d, x[4], 6, 0xf7537e82);   Step<I>(d, a, b, c, x[11], 10, 0xbd3af235);
    Step<I>(c, d, a, b, x[2], 15, 0x2ad7d2bb);  Step<I>(b, c, d, a, x[9], 21, 0xeb86d391);

    // The block's result is added into the running state.
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
    memset(x, 0, sizeof x);
}

void Md5DigestToHex(char out[33], const unsigned char digest[16]) {
    // Each snprintf writes two digits and a terminator, which the next pair overwrites; out[32]
    // ends the string.
    for (int i = 0; i < 16; ++i) snprintf(out + 2 * i, 3, "%02x", digest[i]);
    out[32] = 0;
}

std::wstring Md5OfFile(const std::wstring& path) {
    std::vector<unsigned char> chunk(kReadChunk, 0);
    MD5_CTX ctx;
    // Sharing only for reading makes the open fail while another handle has the file open for
    // writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::wstring();
    bool readFailed = false;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            readFailed = true;
            break;
        }
        // A successful read of 0 bytes marks the end of the file.
        if (got == 0) break;
        ctx.Update(chunk.data(), got);
        // Sleeps 1 ms after every chunk, so hashing takes at least 1 ms per 4 MB.
        Sleep(1);
    }
    CloseHandle(file);
    // The digest of part of a file would pass for a wrong file's; a failed read gives no digest.
    if (readFailed) return std::wstring();
    unsigned char digest[16];
    // Final also resets ctx.
    ctx.Final(digest);
    char hex[33];
    Md5DigestToHex(hex, digest);
    // The 32 hex digits are ASCII, so the code page conversion does not change them.
    return AnsiToWide(hex);
}
