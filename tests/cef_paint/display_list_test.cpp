// The display list read from documents, and its wire form.
#include <gtest/gtest.h>

#include "html/html_document.h"
#include "paint/display_list.h"

using cef_engine::BuildDisplayList;
using cef_engine::DisplayItem;
using cef_engine::DisplayList;

namespace {

// Parses the markup against a base URL in a subdirectory, so relative and root-relative references
// in the tests resolve differently. The optional click predicate is handed to BuildDisplayList
// unchanged.
DisplayList Build(const std::wstring& html, const std::function<bool(const HtmlNode*)>& click = nullptr) {
    std::unique_ptr<HtmlDocument> doc = ParseHtmlText(html, L"http://example.test/dir/page.html");
    return BuildDisplayList(*doc, click);
}

}  // namespace

// Markup that is never shown must yield no items: the title, style and script contents,
// display:none and the hidden attribute. Everything else must come out in document order.
TEST(DisplayListTest, ReadsTheVisibleContentInOrder) {
    // The input covers a heading with an id, inline bold, a newline with indentation, an image
    // inside a link, a button with extra spaces, a submit input, a text input, an embed, CJK text
    // and a double line break.
    DisplayList list = Build(
        L"<html><head><title>T</title><style>p{}</style><script>var x = '<b>no</b>';</script></head>"
        L"<body bgcolor='#102030'><h2 id='top'>Heading</h2><p>Some <b>bold</b>\n  text</p>"
        L"<a href='next.html' target='_blank'><img src='/img/a.png' width='20' alt='pic'></a>"
        L"<button id='go'> Go  now </button><input type='submit'><input type='text' value='x'>"
        L"<div style='display:none'>hidden</div><p hidden>also hidden</p>"
        L"<embed src='game.swf' type='application/x-shockwave-flash' width='320' height='200'>"
        L"<p>\u4e2d\u6587<br><br>after</p></body></html>");
    EXPECT_EQ(L"http://example.test/dir/page.html", list.url);
    EXPECT_EQ(L"#102030", list.background);
    // Each row is one expected item in order. Only these five fields are compared for every item;
    // the other fields are checked one by one after the loop.
    struct Expect {
        DisplayItem::Kind kind;
        std::wstring text;
        bool newLine;
        int heading;
        bool bold;
    } expected[] = {
        {DisplayItem::kText, L"Heading", true, 2, true},
        {DisplayItem::kText, L"Some ", true, 0, false},
        {DisplayItem::kText, L"bold", false, 0, true},
        {DisplayItem::kText, L" text", false, 0, false},
        {DisplayItem::kImage, L"pic", true, 0, false},
        {DisplayItem::kButton, L"Go now", false, 0, false},
        {DisplayItem::kButton, L"Submit", false, 0, false},
        {DisplayItem::kEmbed, L"application/x-shockwave-flash", false, 0, false},
        {DisplayItem::kText, L"\u4e2d\u6587", true, 0, false},
        {DisplayItem::kText, L"", true, 0, false},  // the empty line of <br><br>
        {DisplayItem::kText, L"after", true, 0, false},
    };
    // Stops the test when the count differs, so the indexed loop below never reads past either
    // array.
    ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), list.items.size());
    for (size_t i = 0; i < list.items.size(); ++i) {
        // Tags every failure with the item index, so a mismatch in the table can be located.
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].kind, list.items[i].kind);
        EXPECT_EQ(expected[i].text, list.items[i].text);
        EXPECT_EQ(expected[i].newLine, list.items[i].newLine);
        EXPECT_EQ(expected[i].heading, list.items[i].heading);
        EXPECT_EQ(expected[i].bold, list.items[i].bold);
    }
    // The heading's elementId comes from the h2's id attribute.
    EXPECT_EQ(L"top", list.items[0].elementId);
    // Item 4 is the image. Its href and target come from the enclosing anchor. The 'next.html'
    // link resolves against /dir/, while '/img/a.png' resolves against the host root.
    const DisplayItem& img = list.items[4];
    EXPECT_EQ(L"http://example.test/img/a.png", img.src);
    EXPECT_EQ(L"http://example.test/dir/next.html", img.href);
    EXPECT_EQ(L"_blank", img.target);
    EXPECT_EQ(20, img.width);
    // Only width was given, so height stays 0 instead of being derived.
    EXPECT_EQ(0, img.height);
    EXPECT_EQ(L"go", list.items[5].elementId);
    // The embed's relative src resolves against /dir/, like the link.
    EXPECT_EQ(L"http://example.test/dir/game.swf", list.items[7].src);
    EXPECT_EQ(320, list.items[7].width);
    // The button sits outside any anchor, so it carries no href.
    EXPECT_TRUE(list.items[5].href.empty());
}

// Covers clickability from the predicate, colour inheritance, splitting of pre text, the
// CefListValue round trip, and how damaged input is read.
TEST(DisplayListTest, MarksClickableNodesAndPassesTheWireForm) {
    std::unique_ptr<HtmlDocument> doc = ParseHtmlText(
        L"<body style='background: url(x.png) #abcdef'><div id='d' style='color: #ffffff'><span>in "
        L"span</span> tail</div>"
        L"<button id='b'>B</button><pre>line 1\nline 2</pre></body>",
        L"http://example.test/");
    const HtmlNode* d = doc->FindById(L"d");
    ASSERT_TRUE(d);
    // As the script layer answers: the div and everything inside it has a handler.
    auto click = [&](const HtmlNode* n) {
        for (; n; n = n->parent)
            if (n == d) return true;
        return false;
    };
    DisplayList list = BuildDisplayList(*doc, click);
    ASSERT_EQ(5u, list.items.size());
    EXPECT_TRUE(list.items[0].clickable);
    EXPECT_EQ(L"d", list.items[0].elementId);
    // The span has no id, so elementId falls back to the div's "d". The node, however, is the
    // span's own id.
    EXPECT_NE(d->id, list.items[0].node);  // the span: the innermost element
    EXPECT_EQ(d->id, list.items[1].node);
    EXPECT_FALSE(list.items[2].clickable);
    EXPECT_EQ(L"#ffffff", list.items[0].color);  // inherited
    EXPECT_EQ(L"#ffffff", list.items[1].color);
    // The pre lies outside the coloured div, so it has no colour of its own.
    EXPECT_EQ(L"", list.items[3].color);
    // The newline inside the pre splits the text into two items, and the second starts a new line.
    EXPECT_EQ(L"line 1", list.items[3].text);
    EXPECT_EQ(L"line 2", list.items[4].text);
    EXPECT_TRUE(list.items[4].newLine);

    DisplayList back;
    // Writing the list out and reading it back must reproduce the url, the background and every
    // item (compared with operator==).
    ASSERT_TRUE(DisplayList::FromListValue(list.ToListValue(), &back));
    EXPECT_EQ(list.url, back.url);
    EXPECT_EQ(list.background, back.background);
    EXPECT_TRUE(list.items == back.items);

    // Damaged input: entries of the wrong shape are skipped, a non-list is refused.
    CefRefPtr<CefListValue> bad = list.ToListValue();
    bad->SetString(2, L"not an item");
    // The nested list is copied, changed and set back, so only the bad list carries the changed
    // kind.
    CefRefPtr<CefListValue> wrongKind = bad->GetList(3)->Copy();
    // Element 0 of an item entry is its kind, and 99 is not a valid kind.
    wrongKind->SetInt(0, 99);
    bad->SetList(3, wrongKind);
    ASSERT_TRUE(DisplayList::FromListValue(bad, &back));
    EXPECT_EQ(3u, back.items.size());
    // A list shaped this way, and a null list, are refused outright rather than read as empty.
    CefRefPtr<CefListValue> notList = CefListValue::Create();
    notList->SetInt(0, 1);
    EXPECT_FALSE(DisplayList::FromListValue(notList, &back));
    EXPECT_FALSE(DisplayList::FromListValue(nullptr, &back));
}

TEST(DisplayListTest, PartsCarryTheWholeListInBoundedPieces) {
    // The page has 300 paragraphs, each with a link, CJK text and a clickable button. After them
    // comes one paragraph of 5000 "wordN " pieces, which is 30000 characters and far beyond
    // kChars.
    std::wstring html = L"<body bgcolor='navy'><h1 id='t'>Top</h1>";
    for (int i = 0; i < 300; ++i)
        html += L"<p><a href='/n" + std::to_wstring(i) + L"'>link " + std::to_wstring(i) + L"</a> \u4e2d\u6587 " +
                L"<button onclick='go()'>Go</button></p>";
    std::wstring longRun;
    for (int i = 0; i < 5000; ++i) longRun += L"word" + std::to_wstring(i % 10) + L" ";
    html += L"<p>" + longRun + L"</p><img src='x.png' width='3' height='4' alt='pic'>";
    std::unique_ptr<HtmlDocument> doc = ParseHtmlText(html, L"http://example.test/");
    // Only buttons are clickable, so the handler flag survives the split too.
    DisplayList list = BuildDisplayList(*doc, [](const HtmlNode* n) { return n->IsElement(L"button"); });

    // The first part holds exactly kFirst items. Every part stays within a budget of kChars
    // characters.
    const size_t kFirst = 10, kChars = 4096;
    std::vector<cef_engine::NodePtr> parts = list.ToParts(kFirst, kChars);
    ASSERT_GT(parts.size(), 3u);
    DisplayList joined;
    std::wstring joinedRun;
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(i);
        std::string wire;
        cef_engine::Serialize(parts[i], wire);
        // Each part serialises to fewer than 3*4096+1024 = 13312 bytes, no matter how long the
        // page is.
        EXPECT_LT(wire.size(), 3 * kChars + 1024);  // bounded, whatever the page's size
        DisplayList part;
        ASSERT_TRUE(DisplayList::FromNode(parts[i], &part));
        // Every part repeats the url and background, so each part can be read on its own.
        EXPECT_EQ(list.url, part.url);
        EXPECT_EQ(list.background, part.background);
        if (i == 0) {
            EXPECT_EQ(kFirst, part.items.size());
        }
        for (DisplayItem& it : part.items) joined.items.push_back(it);
    }
    // The long run comes back in pieces that join to it; every other item comes back as it was.
    size_t j = 0;
    for (const DisplayItem& it : list.items) {
        ASSERT_LT(j, joined.items.size());
        if (it.text != longRun) {
            EXPECT_TRUE(it == joined.items[j++]);
            continue;
        }
        // The first piece of the run keeps the run's newLine.
        EXPECT_TRUE(joined.items[j].newLine);
        std::wstring run;
        // Stops as soon as the pieces reach the run's length, so the item after the run is not
        // absorbed. Each piece holds at most kChars/2 = 2048 characters.
        while (j < joined.items.size() && run.size() < longRun.size()) {
            EXPECT_LE(joined.items[j].text.size(), kChars / 2);
            run += joined.items[j++].text;
        }
        EXPECT_EQ(longRun, run);
    }
    // No item may be left over after the walk.
    EXPECT_EQ(j, joined.items.size());

    // A damaged part gives the items before the damage, never more than it holds.
    cef_engine::NodePtr damaged = cef_engine::DeepCopy(parts[1]);
    // Entry 2 of the part is a binary blob holding the items. Halving it cuts the encoding partway
    // through.
    std::vector<uint8_t>& bytes = damaged->list()[2]->bin();
    DisplayList whole, cut;
    ASSERT_TRUE(DisplayList::FromNode(parts[1], &whole));
    bytes.resize(bytes.size() / 2);
    // A truncated blob still reads successfully. It yields a nonempty prefix of the whole part's
    // items and never more than the part held.
    ASSERT_TRUE(DisplayList::FromNode(damaged, &cut));
    EXPECT_LT(cut.items.size(), whole.items.size());
    EXPECT_GT(cut.items.size(), 0u);
    for (size_t i = 0; i < cut.items.size(); ++i) EXPECT_TRUE(cut.items[i] == whole.items[i]);
    // Bytes that form no item give success with an empty item list, rather than a failure.
    bytes.assign(7, 0xFF);
    ASSERT_TRUE(DisplayList::FromNode(damaged, &cut));
    EXPECT_TRUE(cut.items.empty());
}
