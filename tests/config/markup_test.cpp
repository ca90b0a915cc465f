/*
 * Checks the markup reader against real files written to a scratch folder: every byte encoding
 * must decode to one wide value, bad or missing input must leave no document, and navigation must
 * follow one fixed model. Navigation has state: FindElem searches forward among siblings from the
 * current element, IntoElem steps to before the current element's first child, OutOfElem makes the
 * parent current again, and GetAttrib reads from whatever is current. The encoding and failure
 * tests build a new CMarkup for each case, while the fixture tests share one document that SetUp
 * loads before each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_fixtures.h"
#include "markup.h"
#include "test_env.h"

using config_test::CodePage;
using config_test::Utf16;
using config_test::Utf8;

namespace {

// The value every encoding case must decode to: Chinese text and resolved references.
const wchar_t kExpected[] = L"\u6e38\u620f \u4e2d\u6587<&>\"'A\u4e2d";
// Holds one element whose value attribute mixes literal text with the five named entities and a
// decimal and a hex character reference; once resolved these give the tail of kExpected, so &#65;
// becomes A.
const wchar_t kBody[] =
    L"<layout>\r\n  <GameNameZh value=\"\u6e38\u620f "
    L"\u4e2d\u6587&lt;&amp;&gt;&quot;&apos;&#65;&#x4e2d;\"/>\r\n"
    L"</layout>\r\n";

struct EncodingCase {
    const char* name;
    std::string bytes;
};

// Wraps the one body in each encoding: plain and declared UTF-8, UTF-8 after a byte order mark
// (which must win even over a gbk declaration), UTF-16 in both byte orders after their marks,
// where true asks Utf16 for big-endian, and code page 936 declared as gb2312 or as upper-case GBK
// in single quotes.
std::vector<EncodingCase> EncodingCases() {
    std::wstring body = kBody;
    std::wstring decl8 = L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    std::wstring decl16 = L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n";
    return {
        {"utf8_plain", Utf8(body)},
        {"utf8_declared", Utf8(decl8 + body)},
        {"utf8_bom", "\xEF\xBB\xBF" + Utf8(decl8 + body)},
        {"utf8_bom_wins_over_gbk_declaration",
         "\xEF\xBB\xBF" + Utf8(L"<?xml version=\"1.0\" encoding=\"gbk\"?>" + body)},
        {"utf16le_bom", "\xFF\xFE" + Utf16(decl16 + body, false)},
        {"utf16be_bom", "\xFE\xFF" + Utf16(decl16 + body, true)},
        {"gb2312", CodePage(936, L"<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n" + body)},
        {"gbk_upper_single_quotes", CodePage(936, L"<?xml version='1.0' encoding='GBK'?>\r\n" + body)},
    };
}

TEST(CMarkup, DecodesEveryEncodingToTheSameWideText) {
    kel_test::ScratchDir dir;
    for (const EncodingCase& c : EncodingCases()) {
        SCOPED_TRACE(c.name);
        std::wstring path = dir.file(L"enc.xml");
        ASSERT_TRUE(kel_test::WriteFileBytes(path, c.bytes));
        CMarkup xml;
        ASSERT_TRUE(xml.Load(path.c_str()));
        // An unnamed FindElem finds the root; IntoElem then lets the named search look among the
        // root's children.
        ASSERT_TRUE(xml.FindElem());
        ASSERT_TRUE(xml.IntoElem());
        ASSERT_TRUE(xml.FindElem(L"GameNameZh"));
        EXPECT_EQ(xml.GetAttrib(L"value"), kExpected);
    }
}

TEST(CMarkup, MalformedOrMissingFilesGiveNoDocument) {
    kel_test::ScratchDir dir;
    // Each input must fail to load: nothing or only whitespace, a declaration without a root, more
    // than one root, stray text around the root, bad nesting, a cut-off tag, an unquoted attribute
    // value, and mis-encoded bytes; the binary case gives its length, 10, so the zero bytes stay
    // in the string.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"blank", "  \r\n\t "},
        {"declaration_only", "<?xml version=\"1.0\"?>"},
        {"two_roots", "<a/><b/>"},
        {"text_before_root", "junk <a/>"},
        {"text_after_root", "<a/> junk"},
        {"unclosed", "<a><b></a>"},
        {"truncated", "<a><b value=\"1\"/"},
        {"bad_attribute", "<a value=1/>"},
        {"binary", std::string("\x00\x01\x02\xff\xfe\x00<a/>", 10)},
        {"odd_utf16", "\xFF\xFE<\0a\0/\0>\0\0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::wstring path = dir.file(L"bad.xml");
        ASSERT_TRUE(kel_test::WriteFileBytes(path, c.second));
        CMarkup xml;
        EXPECT_FALSE(xml.Load(path.c_str()));
        // After a failed load every navigation call fails and attributes read as empty.
        EXPECT_FALSE(xml.FindElem());
        EXPECT_FALSE(xml.IntoElem());
        EXPECT_EQ(xml.GetAttrib(L"value"), L"");
    }
    CMarkup xml;
    // A missing file, a directory path and a null path all fail to load.
    EXPECT_FALSE(xml.Load(dir.file(L"missing.xml").c_str()));
    EXPECT_FALSE(xml.Load(dir.path().c_str()));  // a folder
    EXPECT_FALSE(xml.Load(nullptr));
}

// A failed load must discard the document of an earlier successful load rather than leave it
// navigable.
TEST(CMarkup, AFailedLoadDropsTheEarlierDocument) {
    kel_test::ScratchDir dir;
    ASSERT_TRUE(kel_test::WriteFileBytes(dir.file(L"good.xml"), "<a v=\"1\"/>"));
    ASSERT_TRUE(kel_test::WriteFileBytes(dir.file(L"bad.xml"), "<a>"));
    CMarkup xml;
    ASSERT_TRUE(xml.Load(dir.file(L"good.xml").c_str()));
    ASSERT_FALSE(xml.Load(dir.file(L"bad.xml").c_str()));
    EXPECT_FALSE(xml.FindElem());
}

// Puts a comment and text among the elements, nests c and d inside b, repeats a and c, and adds an
// upper-case B, so searches can be checked for skipping non-elements, staying among siblings and
// matching names exactly.
const char kNavigation[] =
    "<root>\n"
    "  <!-- comment --><a id=\"1\"/>text\n"
    "  <b id=\"2\"><c id=\"3\"/><d id=\"4\"/><c id=\"5\"/></b>\n"
    "  <a id=\"6\" empty=\"\"/>\n"
    "  <B id=\"7\"/>\n"
    "</root>\n";

class CMarkupNavigation : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kel_test::WriteFileBytes(dir.file(L"nav.xml"), kNavigation));
        ASSERT_TRUE(xml.Load(dir.file(L"nav.xml").c_str()));
    }
    // Reads the id of the current element, empty when nothing is current.
    std::wstring Id() { return xml.GetAttrib(L"id"); }

    kel_test::ScratchDir dir;
    CMarkup xml;
};

TEST_F(CMarkupNavigation, ForwardSearchAmongSiblingsWithExactNames) {
    EXPECT_FALSE(xml.IntoElem()) << "nothing is current before the first find";
    ASSERT_TRUE(xml.FindElem());
    EXPECT_FALSE(xml.FindElem()) << "one root";
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindElem(L"a"));
    EXPECT_EQ(Id(), L"1");
    ASSERT_TRUE(xml.FindElem(L"a"));
    EXPECT_EQ(Id(), L"6");
    EXPECT_FALSE(xml.FindElem(L"a"));
    EXPECT_EQ(Id(), L"6") << "a failed search keeps the position";
    EXPECT_FALSE(xml.FindElem(L"b")) << "b stands before the position";
    ASSERT_TRUE(xml.FindElem(L"B"));
    EXPECT_EQ(Id(), L"7");

    // ResetMainPos goes back to before the root's first child, so nothing is current and the next
    // search starts from the top; the unnamed FindElem after b then finds the next sibling, id 6,
    // not a child of b.
    xml.ResetMainPos();
    EXPECT_EQ(Id(), L"");
    ASSERT_TRUE(xml.FindElem(L"b"));
    EXPECT_EQ(Id(), L"2");
    EXPECT_FALSE(xml.FindElem(L"c")) << "children are not siblings";
    ASSERT_TRUE(xml.FindElem());
    EXPECT_EQ(Id(), L"6");
}

TEST_F(CMarkupNavigation, StepInAndOut) {
    ASSERT_TRUE(xml.FindElem());
    EXPECT_FALSE(xml.OutOfElem()) << "the root has no parent element";
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindElem(L"b"));
    ASSERT_TRUE(xml.IntoElem());
    EXPECT_EQ(Id(), L"") << "before the first child";
    ASSERT_TRUE(xml.FindElem(L"d"));
    EXPECT_EQ(Id(), L"4");
    ASSERT_TRUE(xml.FindElem(L"c"));
    EXPECT_EQ(Id(), L"5");
    // When IntoElem succeeds on c the position is inside c, so two OutOfElem calls follow: one
    // back to c and one back to b.
    EXPECT_FALSE(xml.IntoElem() && xml.FindElem()) << "c has no children";
    ASSERT_TRUE(xml.OutOfElem());
    ASSERT_TRUE(xml.OutOfElem());
    EXPECT_EQ(Id(), L"2") << "the element stepped out of is current";
    ASSERT_TRUE(xml.FindElem(L"a"));
    EXPECT_EQ(Id(), L"6") << "the search goes on after it";
    ASSERT_TRUE(xml.OutOfElem());
    EXPECT_FALSE(xml.OutOfElem());
    EXPECT_FALSE(xml.FindElem()) << "still one root";
}

TEST_F(CMarkupNavigation, AttributesMissingOrEmptyReadAsEmpty) {
    ASSERT_TRUE(xml.FindElem());
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindElem(L"a"));
    ASSERT_TRUE(xml.FindElem(L"a"));
    EXPECT_EQ(xml.GetAttrib(L"empty"), L"");
    EXPECT_EQ(xml.GetAttrib(L"nothere"), L"");
    EXPECT_EQ(xml.GetAttrib(L"ID"), L"") << "attribute names are exact";
    EXPECT_EQ(xml.GetAttrib(nullptr), L"");
}

}  // namespace
