/*
 * Checks CCefV8Retval, a value that holds none, an int, a bool or a wide text, and the flat record
 * that WriteRetvalRecord lays into a byte view and ReadRetvalRecord parses back. The record starts
 * with a 32-bit type word: 0 for none, 1 for string, 2 for int, 3 for bool. The value's 32-bit
 * word or its UTF-16 units follow it; the units end in a zero unit and carry no length field. The
 * tests cover the order of setter calls, null and empty text, text cut to fit the view, unknown
 * type codes and views too small for the type word.
 */
#include "cef_v8_retval.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A view as the return-value mapping would hold it: all zero before a write.
std::vector<unsigned char> WriteRecord(CCefV8Retval& v, size_t size = 64) {
    // Zero-filled, so a test can compare even the bytes the writer left untouched.
    std::vector<unsigned char> view(size, 0);
    EXPECT_TRUE(WriteRetvalRecord(v, view.data(), view.size()));
    return view;
}

// Uses memcpy rather than a cast, so the offset need not be aligned for int32_t.
int32_t WordAt(const std::vector<unsigned char>& view, size_t offset) {
    int32_t w;
    memcpy(&w, view.data() + offset, sizeof w);
    return w;
}

TEST(CCefV8Retval, FreshObjectIsNoneAndWritesTypeZero) {
    CCefV8Retval v;
    EXPECT_FALSE(v.IsInt());
    EXPECT_FALSE(v.IsString());
    EXPECT_FALSE(v.IsBool());
    auto view = WriteRecord(v);
    EXPECT_EQ(std::vector<unsigned char>(64, 0), view);
}

TEST(CCefV8Retval, IntegerRecordIsTypeTwoAndLittleEndianValue) {
    CCefV8Retval v;
    v.SetInt(-5);
    auto view = WriteRecord(v);
    // -5 in two's complement, low byte first, is FB FF FF FF; the two zero bytes after it show
    // that nothing was written past the word.
    const unsigned char expected[] = {2, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF, 0, 0};
    EXPECT_EQ(0, memcmp(expected, view.data(), sizeof expected));
}

TEST(CCefV8Retval, BoolKeepsItsWordUnreduced) {
    CCefV8Retval v;
    v.SetBool(2);
    EXPECT_TRUE(v.IsBool());
    EXPECT_EQ(2, v.GetBool());
    auto view = WriteRecord(v);
    // Type 3 marks a bool, and the word after it keeps 2 instead of folding it to 1; the reader
    // returns the same 2.
    EXPECT_EQ(3, WordAt(view, 0));
    EXPECT_EQ(2, WordAt(view, 4));
    CCefV8Retval back;
    ASSERT_TRUE(ReadRetvalRecord(view.data(), view.size(), &back));
    EXPECT_TRUE(back.IsBool());
    EXPECT_EQ(2, back.GetBool());
}

TEST(CCefV8Retval, StringRecordIsUtf16WithTerminatorAndNoLengthField) {
    CCefV8Retval v;
    v.SetString(L"a\u4e2d");
    auto view = WriteRecord(v);
    // 'a' is 0x0061 and U+4E2D is 0x4E2D, each written low byte first; bytes 8 and 9 are the
    // terminator, and bytes 10 and 11 are the untouched zero fill.
    const unsigned char expected[] = {1, 0, 0, 0, 'a', 0, 0x2d, 0x4e, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(expected, view.data(), sizeof expected));
    // 4 type bytes + 2 units of 2 bytes + a 2-byte terminator = 10.
    EXPECT_EQ(10u, RetvalRecordSize(view.data(), view.size()));
}

TEST(CCefV8Retval, EmptyAndNullTexts) {
    CCefV8Retval empty;
    empty.SetString(L"");
    auto view = WriteRecord(empty);
    EXPECT_EQ(1, WordAt(view, 0));
    ASSERT_NE(nullptr, empty.GetString());
    EXPECT_STREQ(L"", empty.GetString());

    CCefV8Retval none;
    none.SetString(nullptr);
    EXPECT_TRUE(none.IsString());
    EXPECT_EQ(nullptr, none.GetString());
    view = WriteRecord(none);
    EXPECT_EQ(1, WordAt(view, 0));
    // A null text writes only the type word; the other 60 bytes keep the view's zero fill.
    EXPECT_EQ(std::vector<unsigned char>(60, 0), std::vector<unsigned char>(view.begin() + 4, view.end()));
}

// Each row: the setter calls in order, then the expected kind and value.
TEST(CCefV8Retval, LastSetterDecides) {
    {
        CCefV8Retval v;  // a null text after a text keeps the text
        v.SetString(L"first");
        v.SetString(nullptr);
        ASSERT_TRUE(v.IsString());
        EXPECT_STREQ(L"first", v.GetString());
    }
    {
        CCefV8Retval v;  // a null text after an int is a string without text, never the int as a pointer
        v.SetInt(7);
        v.SetString(nullptr);
        EXPECT_TRUE(v.IsString());
        EXPECT_EQ(nullptr, v.GetString());
    }
    {
        CCefV8Retval v;
        v.SetString(L"gone");
        v.SetInt(3);
        EXPECT_TRUE(v.IsInt());
        EXPECT_EQ(3, v.GetInt());
        EXPECT_EQ(nullptr, v.GetString());
    }
    {
        CCefV8Retval v;
        v.SetString(L"one");
        v.SetString(L"two");
        EXPECT_STREQ(L"two", v.GetString());
    }
}

TEST(CCefV8Retval, SelfCopyIsSafe) {
    CCefV8Retval v;
    v.SetString(L"keep me");
    // The argument is the value's own current text, and the expectation shows that setting it
    // again keeps that text intact.
    v.SetString(v.GetString());
    EXPECT_STREQ(L"keep me", v.GetString());
}

TEST(CCefV8Retval, NonStringHasNoText) {
    CCefV8Retval v;
    v.SetInt(0x12345678);
    EXPECT_EQ(nullptr, v.GetString());
    v.SetBool(TRUE);
    EXPECT_EQ(nullptr, v.GetString());
}

TEST(RetvalRecord, UnknownTypeCodesReadAsNone) {
    // 4 is the first code past the four kinds; a negative code and a large code read as none too,
    // and the 'x' after the word is ignored.
    for (int32_t code : {4, -1, 1000}) {
        std::vector<unsigned char> view(16, 0);
        memcpy(view.data(), &code, sizeof code);
        view[4] = 'x';
        CCefV8Retval v;
        ASSERT_TRUE(ReadRetvalRecord(view.data(), view.size(), &v));
        EXPECT_FALSE(v.IsInt() || v.IsString() || v.IsBool()) << code;
    }
}

TEST(RetvalRecord, RoundTripsEveryKind) {
    CCefV8Retval i, s;
    i.SetInt(42);
    s.SetString(L"\u4f60\u597d world");
    CCefV8Retval ri, rs;
    auto vi = WriteRecord(i), vs = WriteRecord(s);
    ReadRetvalRecord(vi.data(), vi.size(), &ri);
    ReadRetvalRecord(vs.data(), vs.size(), &rs);
    EXPECT_TRUE(ri.IsInt());
    EXPECT_EQ(42, ri.GetInt());
    ASSERT_TRUE(rs.IsString());
    EXPECT_STREQ(L"\u4f60\u597d world", rs.GetString());
}

TEST(RetvalRecord, TextLongerThanTheViewIsCutToFitWithTerminator) {
    CCefV8Retval v;
    v.SetString(L"abcdefghij");
    std::vector<unsigned char> view(4 + 2 * 5 + 8, 0xEE);  // room for 4 units and a terminator, then a guard
    ASSERT_TRUE(WriteRetvalRecord(v, view.data(), 14));
    // Of "abcdefghij" only "abcd" fits, and the fifth unit's slot holds the terminator.
    EXPECT_EQ(0, memcmp(view.data() + 4, L"abcd", 8));
    EXPECT_EQ(0, view[12]);
    EXPECT_EQ(0, view[13]);
    EXPECT_EQ(0xEE, view[14]);  // nothing past the view

    // A reader never runs past the view either, even without a terminator.
    std::vector<unsigned char> unterminated(12, 'z');
    // Type 1 is followed by eight 'z' bytes and no zero unit, so the reader stops at the view's
    // end with four units of 'zz' and terminates them itself.
    int32_t one = 1;
    memcpy(unterminated.data(), &one, 4);
    CCefV8Retval r;
    ASSERT_TRUE(ReadRetvalRecord(unterminated.data(), unterminated.size(), &r));
    EXPECT_EQ(4u, wcslen(r.GetString()));
}

TEST(RetvalRecord, StringWithoutTextNeverReturnsAnEarlierText) {
    // A record nobody read and cleared (its caller died mid-call) still holds its text.
    CCefV8Retval old;
    old.SetString(L"earlier answer");
    std::vector<unsigned char> view = WriteRecord(old);
    CCefV8Retval none;
    none.SetString(nullptr);
    ASSERT_TRUE(WriteRetvalRecord(none, view.data(), view.size()));
    CCefV8Retval read;
    ASSERT_TRUE(ReadRetvalRecord(view.data(), view.size(), &read));
    ASSERT_TRUE(read.IsString());
    ASSERT_NE(nullptr, read.GetString());
    EXPECT_STREQ(L"", read.GetString());
    // 6 = 4 type bytes + one zero unit: the null-text write puts a terminator right after the type
    // word, which hides the older text still lying behind it.
    EXPECT_EQ(6u, RetvalRecordSize(view.data(), view.size()));
}

TEST(RetvalRecord, ViewTooSmallForTypeWordIsRefused) {
    CCefV8Retval v;
    unsigned char tiny[3] = {};
    // Three bytes cannot hold the 4-byte type word, so both directions return false.
    EXPECT_FALSE(WriteRetvalRecord(v, tiny, sizeof tiny));
    EXPECT_FALSE(ReadRetvalRecord(tiny, sizeof tiny, &v));
}

}  // namespace
