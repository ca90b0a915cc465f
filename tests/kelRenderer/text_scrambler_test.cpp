#include "text_scrambler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring Scramble(const std::wstring& text) {
    std::vector<wchar_t> out(4 * ((2 * text.size() + 2) / 3) + 1, L'#');
    EXPECT_EQ(1, ScrambleString(text.c_str(), out.data()));
    return out.data();
}

std::wstring Unscramble(const std::wstring& text) {
    std::vector<wchar_t> out(text.size() + 1, L'#');
    EXPECT_EQ(1, UnscrambleString(text.c_str(), out.data()));
    return out.data();
}

std::string Encode(const std::string& bytes) {
    std::vector<char> out(4 * ((bytes.size() + 2) / 3) + 1, '#');
    Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), out.data(),
                 static_cast<unsigned>(bytes.size()));
    return out.data();
}

TEST(Base64, EncodesRfc4648Vectors) {
    const struct { const char* in; const char* out; } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, Encode(c.in)) << c.in;
}

TEST(Base64, BoundedEncodeRefusesShortBuffer) {
    const unsigned char data[] = {1, 2, 3, 4};
    char out[8];
    EXPECT_FALSE(Base64Encode(data, out, 4, sizeof out));  // needs 9
    EXPECT_STREQ("", out);
    char big[9];
    EXPECT_TRUE(Base64Encode(data, big, 4, sizeof big));
    EXPECT_STREQ("AQIDBA==", big);
}

TEST(Base64, DecodeCharTableUsesUnsignedBytes) {
    EXPECT_EQ(0, Base64DecodeChar('A'));
    EXPECT_EQ(63, Base64DecodeChar('/'));
    EXPECT_EQ(0xFF, Base64DecodeChar('='));
    for (int c = 0x80; c <= 0xFF; ++c) EXPECT_EQ(0xFF, Base64DecodeChar(static_cast<char>(c))) << c;
}

// Each row: input, capacity, expected result, expected bytes (when the result is not -1).
TEST(Base64, DecodeTable) {
    const struct {
        const char* text;
        unsigned capacity;
        int result;
        const char* bytes;
    } cases[] = {
        {"Zm9vYmFy", 0, 6, "foobar"},
        {"Zm9vYg==", 0, 4, "foob"},
        {"+ Zm9v", 0, 3, "foo"},          // leading "+ " skipped
        {"\rZm9v", 0, 0, ""},              // CR first: nothing
        {"Zm9v\rZm9v", 0, 3, "foo"},       // CR after a full group ends decoding
        {"Zg==garbage", 0, 1, "f"},        // nothing after a group ending in "="
        {"Zg=v", 0, 1, "f"},               // third "=", fourth a letter: one byte, then go on
        {"Zm9", 0, -1, nullptr},           // group cut short
        {"Zm 9v", 0, -1, nullptr},         // space inside
        {"Zm\n9v", 0, -1, nullptr},        // line feed inside
        {"Zm9v", 2, -1, nullptr},          // capacity 2 on a 3-byte group
        {"Zm9v", 3, 3, "foo"},
        {"Z\xC3\xA9v", 0, -1, nullptr},    // high bytes are not in the alphabet
    };
    for (const auto& c : cases) {
        unsigned char out[32] = {};
        int r = Base64Decode(c.text, out, c.capacity);
        EXPECT_EQ(c.result, r) << c.text;
        if (c.bytes && r >= 0) {
            EXPECT_EQ(std::string(c.bytes), std::string(reinterpret_cast<char*>(out), r)) << c.text;
        }
    }
}

TEST(Base64, DecodeWritesPartialBytesBeforeCapacityFailure) {
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(-1, Base64Decode("Zm9v", out, 2));
    EXPECT_EQ('f', out[0]);
    EXPECT_EQ('o', out[1]);
    EXPECT_EQ(0xEE, out[2]);
}

TEST(XorScramble, IsItsOwnInverseAndRejectsEmpty) {
    EXPECT_EQ(0, XorScramble(nullptr, 5));
    unsigned char b[40];
    EXPECT_EQ(0, XorScramble(b, 0));
    for (int n = 1; n <= 40; ++n) {
        unsigned char buf[40], orig[40];
        for (int i = 0; i < n; ++i) orig[i] = buf[i] = static_cast<unsigned char>(i * 37 + n);
        ASSERT_EQ(1, XorScramble(buf, n));
        EXPECT_NE(0, memcmp(buf, orig, n)) << n;
        XorScramble(buf, n);
        EXPECT_EQ(0, memcmp(buf, orig, n)) << n;
    }
}

TEST(XorScramble, KeyIndexDependsOnLength) {
    // The last byte always uses key[1], the first key[n mod 36]: two buffers of equal bytes and different
    // lengths agree on their last byte.
    unsigned char a[5] = {}, b[9] = {};
    XorScramble(a, 5);
    XorScramble(b, 9);
    EXPECT_EQ(a[4], b[8]);
    unsigned char c[41] = {};  // 41 mod 36 == 5: the first byte uses the same key byte as a[0]
    XorScramble(c, 41);
    EXPECT_EQ(a[0], c[0]);
}

TEST(ScrambleString, LengthsAndPadding) {
    EXPECT_EQ(L"", Scramble(L""));
    std::wstring one = Scramble(L"A"), two = Scramble(L"AB"), three = Scramble(L"ABC");
    EXPECT_EQ(4u, one.size());
    EXPECT_EQ(L'=', one[3]);
    EXPECT_NE(L'=', one[2]);
    EXPECT_EQ(8u, two.size());
    EXPECT_EQ(L"==", two.substr(6));
    EXPECT_EQ(8u, three.size());
    EXPECT_EQ(std::wstring::npos, three.find(L'='));
    EXPECT_EQ(Scramble(L"same text"), Scramble(L"same text"));
}

TEST(ScrambleString, RoundTripsEveryLength) {
    std::wstring text;
    for (int n = 0; n < 80; ++n) {
        EXPECT_EQ(text, Unscramble(Scramble(text))) << n;
        text += static_cast<wchar_t>(n % 3 == 0 ? 0x4e00 + n : (n % 3 == 1 ? L'a' + n % 26 : 0x00e9));
    }
}

TEST(UnscrambleString, BadInputGivesEmptyText) {
    EXPECT_EQ(L"", Unscramble(L"\rAAAA"));
    EXPECT_EQ(L"", Unscramble(L"not base64!"));
    EXPECT_EQ(L"", Unscramble(L"\u4e2d\u6587AAAA"));  // outside the code page
    wchar_t out[4] = {L'x', L'x', L'x', 0};
    EXPECT_EQ(1, UnscrambleString(nullptr, out));
    EXPECT_STREQ(L"", out);
}

TEST(UnscrambleString, OddByteCountDropsLastByte) {
    // "AAAA" decodes to the 3 bytes 00 00 00; with n = 3 byte i becomes NOT key[3 - i]: NOT 'Q' = AE,
    // NOT '#' = DC, NOT '7' = C8. The first two make the code unit DCAE (low byte first); C8 is dropped.
    EXPECT_EQ(std::wstring(1, static_cast<wchar_t>(0xDCAE)), Unscramble(L"AAAA"));
}

// Worked by hand from the byte rule with the key "k7#Qe!Lw2$Tz9^Xb4&Ru8*Vn1(Ym5)Hp3_G" and its zero byte.
TEST(ScrambleString, KnownAnswers) {
    // "A": bytes 41 00, n = 2. Byte 0 uses key[2] = '#' (23): NOT (23 ^ 41) = 9D; byte 1 uses key[1] = '7'
    // (37): NOT (37 ^ 00) = C8. Base64 of 9D C8: 100111 011100 100000 -> "ncg=".
    // "abc": bytes 61 00 62 00 63 00, n = 6, keys 'L' '!' 'e' 'Q' '#' '7' (4C 21 65 51 23 37):
    // D2 DE F8 AE BF C8 -> 110100 101101 111011 111000 101011 101011 111111 001000 -> "0t74rr/I".
    const struct {
        const wchar_t* text;
        const wchar_t* scrambled;
    } cases[] = {{L"A", L"ncg="}, {L"abc", L"0t74rr/I"}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.scrambled, Scramble(c.text)) << c.scrambled;
        EXPECT_EQ(c.text, Unscramble(c.scrambled)) << c.scrambled;
    }
}

TEST(XorScramble, KnownAnswerAcrossTheKeysEnd) {
    // 37 zero bytes: byte i becomes NOT key[(37 - i) mod 36]. Byte 0 takes key[1] = '7' -> C8, byte 1
    // key[0] = 'k' (6B) -> 94, byte 2 the key's zero byte at index 35 -> FF, byte 3 key[34] = 'G' (47) -> B8,
    // and the last byte key[1] again -> C8.
    std::vector<unsigned char> bytes(37, 0);
    ASSERT_EQ(1, XorScramble(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(0xC8, bytes[0]);
    EXPECT_EQ(0x94, bytes[1]);
    EXPECT_EQ(0xFF, bytes[2]);
    EXPECT_EQ(0xB8, bytes[3]);
    EXPECT_EQ(0xC8, bytes[36]);
}

TEST(ScrambleString, BoundedFormsRefuseShortBuffers) {
    wchar_t small[8];
    EXPECT_EQ(0, ScrambleString(L"ABC", small, 8));  // needs 9
    EXPECT_STREQ(L"", small);
    wchar_t ok[9];
    EXPECT_EQ(1, ScrambleString(L"ABC", ok, 9));
    wchar_t back[2];
    EXPECT_EQ(0, UnscrambleString(ok, back, 2));
    wchar_t enough[4];
    EXPECT_EQ(1, UnscrambleString(ok, enough, 4));
    EXPECT_STREQ(L"ABC", enough);
}

}  // namespace
