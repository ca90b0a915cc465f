/*
 * Exercises the HTML reader, URL resolution and CSS selector. Each test parses bytes with
 * ParseHtmlDocument, then checks title, charset, script, frame, link and other lists, id lookup
 * and text blocks. Several tests then change the tree with ReplaceChildrenWithMarkup,
 * ReplaceChildrenWithText, RemoveChild or Adopt, and check that the node count, the id index and
 * the derived lists follow. The last test feeds seeded random markup and checks that the parent
 * links and node ids stay consistent after parsing, reinsertion and reparsing.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>

#include "html/html_document.h"
#include "include/internal/cef_string.h"
#include "html/html_selector.h"
#include "html/url_util.h"

namespace {

// Each block gets a trailing '|', so blocks "a" and "b" give "a|b|" and no blocks give "", which
// is the form the cases table uses.
std::wstring BodyText(const HtmlDocument& doc) {
    std::wstring all;
    for (auto& b : doc.TextBlocks()) all += b.text + L"|";
    return all;
}

// Follows only the last child at each level, i.e. the rightmost path, where unclosed tags pile up.
// A childless node gives 0.
size_t Depth(const HtmlNode* n) {
    size_t d = 0;
    while (!n->children.empty()) {
        n = n->children.back().get();
        ++d;
    }
    return d;
}

// Malformed markup: every row must read without a crash and give what a browser shows.
TEST(HtmlReader, MalformedInputsReadAsBrowsersShowThem) {
    struct Case {
        const char* html;
        const wchar_t* title;
        const wchar_t* text;  // the body's text blocks joined with '|'
        // Number of entries expected in scripts(), counting unclosed scripts too.
        size_t scripts;
    } cases[] = {
        {"", L"", L"", 0},
        {"<title>A &amp; B", L"A & B", L"", 0},  // unclosed title runs to the end
        {"<p>a < b and c<<5</p>", L"", L"a < b and c<<5|", 0},
        {"<div id=x class='y>z</div><p>after</p>", L"", L"", 0},  // unterminated quote swallows the rest
        {"<script>var a='</div>';</script><p>after</p>", L"", L"after|", 1},
        {"<p>one<p>two<div>three</span></b>four</div>", L"", L"one|two|threefour|", 0},
        {"<scr<ipt>x</script>", L"", L"x|", 0},
        {"<script>never closed <p>text", L"", L"", 1},
        {"<!-- unclosed comment <p>x", L"", L"", 0},
        {"<p>&lt;b&gt; &#x4e2d;&#25991; &bogus; &amp &nbsp;x &#xFFFFFFFF;</p>", L"",
         L"<b> \u4e2d\u6587 &bogus; & x \uFFFD|", 0},
        {"<p a=1 a=2 b c = \"3\" / >z</p>", L"", L"z|", 0},
        {"</p></></ x><p>y</p></html></body>tail", L"", L"y|tail|", 0},
        {"<title>  Two\n  words </title><body>b</body>", L"Two words", L"b|", 0},
    };
    for (auto& c : cases) {
        auto doc = ParseHtmlDocument(c.html, "", L"http://h/d/page.html");
        ASSERT_TRUE(doc) << c.html;
        EXPECT_EQ(c.title, doc->title()) << c.html;
        EXPECT_EQ(c.text, BodyText(*doc)) << c.html;
        EXPECT_EQ(c.scripts, doc->scripts().size()) << c.html;
        // Even empty input must give a body, so later tests can always insert into one.
        EXPECT_TRUE(doc->body() != nullptr) << c.html;
    }
    // The unterminated-quote row shows no text. This confirms the element still exists and the
    // rest of the input became its class value.
    auto attr = ParseHtmlDocument("<div id=x class='y>z</div>", "", L"");
    ASSERT_TRUE(attr->FindById(L"x"));
    EXPECT_EQ(L"y>z</div>", attr->FindById(L"x")->Attribute(L"class"));
}

TEST(HtmlReader, DeepNestingAndHugeInputStayBoundedAndFast) {
    std::string deep;
    // 20000 div/span pairs would be 40000 levels if nested faithfully. The reader must cap the
    // depth below 300 yet keep the text at the bottom.
    for (int i = 0; i < 20000; ++i) deep += "<div><span>";
    deep += "bottom";
    // The timer spans the deep parse, the ten markup rounds and the huge parse, so the limit
    // covers all three.
    DWORD start = GetTickCount();
    auto doc = ParseHtmlDocument(deep, "", L"");
    EXPECT_LT(Depth(doc->root()), 300u);  // flattened below a fixed depth: no walk can run out of stack
    EXPECT_NE(std::wstring::npos, doc->root()->TextContent().find(L"bottom"));

    // Script cannot nest deeper one innerHTML at a time either.
    std::wstring nested;
    for (int i = 0; i < 300; ++i) nested += L"<div>";
    for (int round = 0; round < 10; ++round) {
        // Each round steps from the rightmost leaf up to its element and inserts 300 more divs.
        // Uncapped, ten rounds would add 3000 levels, and the bound allows at most 520.
        HtmlNode* deepest = doc->root();
        while (!deepest->children.empty()) deepest = deepest->children.back().get();
        if (deepest->type == HtmlNode::kText) deepest = deepest->parent;
        doc->ReplaceChildrenWithMarkup(deepest, nested + L"x");
    }
    EXPECT_LE(Depth(doc->root()), 520u);

    std::string huge;
    for (int i = 0; i < 50000; ++i)
        huge += "<p class=c>line " + std::to_string(i) + " &amp; <b>bold</b></p>\n";
    huge += "<script>var x = '";  // an unterminated script at the very end
    doc = ParseHtmlDocument(huge, "", L"");
    EXPECT_EQ(1u, doc->scripts().size());
    EXPECT_EQ(50000u, doc->TextBlocks().size());
    EXPECT_LT(GetTickCount() - start, 10000u);  // about 2 MB in all: linear work
}

TEST(HtmlReader, FindsTitleIconsScriptsFramesLinksAndElements) {
    // The base href redirects every relative URL: '/fav.ico' resolves to the cdn host root and
    // 'img/i.png' under /base/. The stylesheet link is not an icon, the text/template script is
    // left out of the three scripts, and the src-less iframe reads as about:blank.
    const char* html =
        "<html><head><base href='http://cdn.example/base/'>"
        "<link rel='Shortcut Icon' href='/fav.ico'><link rel=stylesheet href=s.css>"
        "<link rel=icon href='img/i.png'><title>T</title>"
        "<script>first()</script><script src='lib.js'></script>"
        "<script type='text/template'>skip</script></head>"
        "<body bgcolor='#102030'><h1>Head</h1><h3>Sub</h3>"
        "<iframe src='f.html' name='side'></iframe><iframe></iframe>"
        "<a href='../up.html' target=_blank>up</a><a href='javascript:pageReload();'>reload</a>"
        "<button id=b onclick='go()'>Go</button><input type=submit value=S>"
        "<img src='p.png' alt='pic' width=10 height=20><embed src='g.swf'><object data=x></object>"
        "<div id=hidden style='color:red; display : none !important'>h</div>"
        "<script>last()</script></body></html>";
    auto doc = ParseHtmlDocument(html, "text/html", L"http://site.example/dir/index.html");
    EXPECT_EQ(L"T", doc->title());
    ASSERT_EQ(2u, doc->icon_urls().size());
    EXPECT_EQ(L"http://cdn.example/fav.ico", doc->icon_urls()[0]);
    EXPECT_EQ(L"http://cdn.example/base/img/i.png", doc->icon_urls()[1]);
    ASSERT_EQ(3u, doc->scripts().size());
    EXPECT_EQ(L"first()", doc->scripts()[0].text);
    EXPECT_EQ(L"http://cdn.example/base/lib.js", doc->scripts()[1].src);
    EXPECT_EQ(L"last()", doc->scripts()[2].text);
    ASSERT_EQ(2u, doc->frames().size());
    EXPECT_EQ(L"http://cdn.example/base/f.html", doc->frames()[0].src);
    EXPECT_EQ(L"side", doc->frames()[0].name);
    EXPECT_EQ(L"about:blank", doc->frames()[1].src);
    ASSERT_EQ(2u, doc->links().size());
    EXPECT_EQ(L"http://cdn.example/up.html", doc->links()[0].href);
    EXPECT_EQ(L"_blank", doc->links()[0].target);
    EXPECT_EQ(L"javascript:pageReload();", doc->links()[1].href);
    // The button element and the submit input both count as buttons. Embeds takes embed and
    // object, while img goes only to images().
    EXPECT_EQ(2u, doc->buttons().size());
    ASSERT_EQ(1u, doc->images().size());
    EXPECT_EQ(L"pic", doc->images()[0].alt);
    EXPECT_EQ(20, doc->images()[0].height);
    ASSERT_EQ(2u, doc->headings().size());
    EXPECT_EQ(3, doc->headings()[1].level);
    EXPECT_EQ(2u, doc->embeds().size());
    EXPECT_EQ(L"#102030", doc->background_color());
    HtmlNode* hidden = doc->FindById(L"hidden");
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->IsHidden());
    EXPECT_EQ(L"go()", doc->FindById(L"b")->Attribute(L"onclick"));
    // Only the display declaration is rewritten, as "display: block;", dropping its !important.
    // The color declaration keeps its original text.
    hidden->SetStyleProperty(L"display", L"block");
    EXPECT_FALSE(hidden->IsHidden());
    EXPECT_EQ(L"color:red; display: block;", hidden->Attribute(L"style"));
}

TEST(HtmlReader, CharsetFromBomHeaderOrMeta) {
    const std::string gbk = "\xD6\xD0\xCE\xC4";  // "中文" in GBK
    const std::wstring zh = L"\u4e2d\u6587";
    // Rows: a BOM beats the header, meta is used without a header charset, gb2312 reports as gbk,
    // the header beats meta, the default is utf-8, bad or truncated sequences become U+FFFD, and
    // an unknown charset falls back to utf-8.
    struct Case {
        std::string bytes, contentType;
        const wchar_t* charset;
        std::wstring title;
    } cases[] = {
        {"\xEF\xBB\xBF<title>\xE4\xB8\xAD\xE6\x96\x87</title>", "text/html; charset=gbk", L"utf-8", zh},
        {"<meta charset=\"gb2312\"><title>" + gbk + "</title>", "", L"gbk", zh},
        {"<meta http-equiv=Content-Type content='text/html; charset=GBK'><title>" + gbk + "</title>",
         "text/html", L"gbk", zh},
        {"<title>" + gbk + "</title>", "text/html;charset=\"gbk\"", L"gbk", zh},
        {"<meta charset=gbk><title>\xE4\xB8\xAD\xE6\x96\x87</title>", "text/html; charset=utf-8", L"utf-8",
         zh},
        {"<title>\xE4\xB8\xAD\xE6\x96\x87</title>", "", L"utf-8", zh},
        {"<title>a\xFF\xC3(b\xE4\xB8</title>", "", L"utf-8", L"a\uFFFD\uFFFD(b\uFFFD"},
        {"<meta charset=klingon><title>x</title>", "", L"utf-8", L"x"},
    };
    for (auto& c : cases) {
        auto doc = ParseHtmlDocument(c.bytes, c.contentType, L"");
        EXPECT_EQ(c.charset, doc->charset) << c.bytes;
        EXPECT_EQ(c.title, doc->title()) << c.bytes;
    }
}

TEST(HtmlReader, InnerMarkupAndTextKeepIdsUnique) {
    auto doc = ParseHtmlDocument("<div id=a><b>old</b></div><p id=p>x</p>", "", L"http://h/");
    HtmlNode* a = doc->FindById(L"a");
    // The p is read after the div's contents, so a higher id for the inserted node shows new nodes
    // are numbered above existing ones.
    int maxBefore = doc->FindById(L"p")->id;
    doc->ReplaceChildrenWithMarkup(a, L"<i id=n>new &amp; <a href='z.html'>l</a></i>");
    HtmlNode* n = doc->FindById(L"n");
    ASSERT_TRUE(n);
    EXPECT_GT(n->id, maxBefore);
    EXPECT_EQ(a, n->parent);
    // The links list is rebuilt from the inserted markup, and its href is resolved against the
    // document URL.
    ASSERT_EQ(1u, doc->links().size());
    EXPECT_EQ(L"http://h/z.html", doc->links()[0].href);
    // Serialisation writes attribute values in double quotes and escapes & again.
    EXPECT_EQ(L"<i id=\"n\">new &amp; <a href=\"z.html\">l</a></i>", SerializeHtmlChildren(a));
    // Text replacement does not parse markup, and the nodes it removes also leave the id index.
    doc->ReplaceChildrenWithText(a, L"<plain>");
    EXPECT_EQ(L"<plain>", a->TextContent());
    EXPECT_EQ(nullptr, doc->FindById(L"n"));
}

// Node ids find their nodes for as long as the nodes live, across thousands of ids, through markup that
// replaces whole runs of them and through nodes another document made.
TEST(HtmlReader, NodeIdsFindTheirNodesWhileTheyLive) {
    std::string html = "<div id=box>";
    for (int i = 0; i < 3000; ++i) html += "<p>" + std::to_string(i) + "</p>";
    html += "</div><p id=last>end</p>";
    auto doc = ParseHtmlDocument(html, "", L"http://h/");
    HtmlNode* box = doc->FindById(L"box");
    HtmlNode* last = doc->FindById(L"last");
    ASSERT_TRUE(box && last);
    const size_t all = doc->NodeCount();
    // 1 document + html, head, body + box + 3000 p with one text each + last and its text = 6005.
    EXPECT_EQ(1u + 3 + 1 + 6000 + 2, all);  // document, html, head, body, box, p and text, last and its text
    for (auto& p : box->children) {
        ASSERT_EQ(p.get(), doc->FindByNodeId(p->id));
        ASSERT_EQ(p->children[0].get(), doc->FindByNodeId(p->children[0]->id));
    }
    int firstP = box->children.front()->id, lastP = box->children.back()->id;
    // Out of the tree a node is still the document's; gone, it is found no more.
    HtmlNode* kept = box->children[10].get();
    // A detached node stays owned and indexed by the document, so it survives the replacement
    // below and is still counted.
    ASSERT_TRUE(doc->RemoveChild(box, kept));
    EXPECT_EQ(kept, doc->FindByNodeId(kept->id));
    doc->ReplaceChildrenWithMarkup(box, L"<i>new</i>");
    // Replacing box's children drops the 2999 remaining p's with their texts, and the 6000
    // subtracted also include the detached pair. That pair is then added back, along with i and
    // its text.
    EXPECT_EQ(all - 6000 + 2 + 2, doc->NodeCount());  // the kept p and its text, the i and its text
    EXPECT_EQ(nullptr, doc->FindByNodeId(firstP));
    EXPECT_EQ(nullptr, doc->FindByNodeId(lastP));
    EXPECT_EQ(kept, doc->FindByNodeId(kept->id));
    EXPECT_EQ(last, doc->FindByNodeId(last->id));
    HtmlNode* made = box->children[0].get();
    EXPECT_GT(made->id, lastP);
    EXPECT_EQ(made, doc->FindByNodeId(made->id));
    // Id 0, negative ids and ids never handed out all return null.
    EXPECT_EQ(nullptr, doc->FindByNodeId(0));
    EXPECT_EQ(nullptr, doc->FindByNodeId(-5));
    EXPECT_EQ(nullptr, doc->FindByNodeId(made->id + 100000));
    // A node of another document takes a fresh id here and leaves the other's index.
    auto other = ParseHtmlDocument("<p id=o>other</p>", "", L"http://h/");
    HtmlNode* o = other->FindById(L"o");
    int oldId = o->id;
    // Adopt gives the node and its child fresh ids here and removes them from the other document's
    // index.
    doc->Adopt(o);
    EXPECT_EQ(nullptr, other->FindByNodeId(oldId));
    EXPECT_EQ(o, doc->FindByNodeId(o->id));
    EXPECT_EQ(o->children[0].get(), doc->FindByNodeId(o->children[0]->id));
}

TEST(UrlUtil, ResolvesReferences) {
    struct Case {
        const wchar_t *base, *ref, *expected;
    } cases[] = {
        {L"http://a/b/c/d;p?q", L"g", L"http://a/b/c/g"},
        {L"http://a/b/c/d;p?q", L"./g/", L"http://a/b/c/g/"},
        {L"http://a/b/c/d;p?q", L"/g", L"http://a/g"},
        {L"http://a/b/c/d;p?q", L"//g/x", L"http://g/x"},
        {L"http://a/b/c/d;p?q", L"?y", L"http://a/b/c/d;p?y"},
        {L"http://a/b/c/d;p?q#f", L"#s", L"http://a/b/c/d;p?q#s"},
        {L"http://a/b/c/d;p?q", L"../../../g", L"http://a/g"},
        {L"http://a/b/c/d;p?q", L"", L"http://a/b/c/d;p?q"},
        {L"http://a", L"x.html", L"http://a/x.html"},
        {L"https://a/b/", L" \\img\\x.png ", L"https://a/img/x.png"},
        {L"http://a/b", L"HTTPS://other/Y", L"HTTPS://other/Y"},
        {L"http://a/b", L"javascript:go()", L"javascript:go()"},
        {L"file:///C:/game/index.html", L"res/a.js", L"file:///C:/game/res/a.js"},
        {L"about:blank", L"x.html", L"x.html"},
    };
    for (auto& c : cases) EXPECT_EQ(c.expected, ResolveUrl(c.base, c.ref)) << c.base << L" + " << c.ref;
    // The scheme is trimmed and lowercased, and a colon after a slash does not make a scheme.
    EXPECT_EQ(L"javascript", UrlScheme(L"  JavaScript:void(0)"));
    EXPECT_EQ(L"", UrlScheme(L"/path:x"));
}

}  // namespace

namespace {

TEST(HtmlSelector, SelectsAsCssDoes) {
    auto doc = ParseHtmlDocument(
        "<div id=top class='box main'><p class=note>1</p><section><p class='note x'>2</p>"
        "<a href=u data-k=v>3</a></section></div><p id=out>4</p>",
        "", L"");
    struct Case {
        const wchar_t* selector;
        // Rows cover type, id, class, attribute and universal selectors, descendant and child
        // combinators, comma groups and case-insensitive names. Pseudo-classes, a leading
        // combinator, a trailing comma and an open quote must fail Parse.
        const wchar_t* expected;  // texts of the matches, in document order; "!" for a bad selector
    } cases[] = {
        {L"p", L"1 2 4"},
        {L"#top p", L"1 2"},
        {L"div > p", L"1"},
        {L".note.x", L"2"},
        {L"div.main section > .note", L"2"},
        {L"[data-k=v], #out", L"3 4"},
        {L"a[href]", L"3"},
        {L"A[DATA-K='v']", L"3"},
        {L"* > section *", L"2 3"},
        {L"span", L""},
        {L"p:first-child", L"!"},
        {L"> p", L"!"},
        {L"p,", L"!"},
        {L"[x=\"open", L"!"},
    };
    for (auto& c : cases) {
        HtmlSelector s;
        if (!s.Parse(c.selector)) {
            EXPECT_STREQ(L"!", c.expected) << c.selector;
            continue;
        }
        std::vector<HtmlNode*> found;
        s.Select(doc->root(), false, &found);
        std::wstring texts;
        // Texts are joined with single spaces, so three matches give "1 2 4" and none gives "".
        for (HtmlNode* n : found) texts += (texts.empty() ? L"" : L" ") + n->TextContent();
        EXPECT_EQ(c.expected, texts) << c.selector;
    }
    // Long descendant chains over a deep tree stay cheap.
    std::string deep;
    for (int i = 0; i < 250; ++i) deep += "<div>";
    auto deepDoc = ParseHtmlDocument(deep + "<b>x</b>", "", L"");
    HtmlSelector chain;
    // The chain ends in span, which the deep document lacks, so the result must be empty after
    // trying the div steps against 250 nested divs.
    ASSERT_TRUE(chain.Parse(L"div div div div div div span"));
    std::vector<HtmlNode*> none;
    chain.Select(deepDoc->root(), false, &none);
    EXPECT_TRUE(none.empty());
}

}  // namespace

namespace {

// Tree invariants: every child points back at its parent and every node id is unique.
bool TreeIsConsistent(const HtmlNode* root, std::set<int>* ids) {
    // An explicit stack instead of recursion keeps deep trees from exhausting the call stack. Ids
    // go into the caller's set, so any repeat fails the walk.
    std::vector<const HtmlNode*> stack{root};
    while (!stack.empty()) {
        const HtmlNode* n = stack.back();
        stack.pop_back();
        if (!ids->insert(n->id).second) return false;
        for (auto& c : n->children) {
            if (c->parent != n) return false;
            stack.push_back(c.get());
        }
    }
    return true;
}

TEST(HtmlReader, RandomMarkupKeepsTheTreeConsistent) {
    const char alphabet[] = "<<<>>//=\"'&#;x1 \n\tabpdivscriptitle!-\xE4\xB8\xAD\xFF\xC3";
    // A fixed-seed linear congruential generator yields the same 300 inputs every run, so a
    // failure printed with its input can be replayed. Each call returns 15 bits.
    unsigned seed = 12345;
    auto next = [&]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int round = 0; round < 300; ++round) {
        std::string input;
        size_t len = next() % 400;
        for (size_t i = 0; i < len; ++i) {
            // About one pick in eight appends a whole tag fragment, the rest single characters.
            // The size minus one leaves out the terminating NUL.
            if (next() % 8 == 0) {
                static const char* tags[] = {"<p>",       "<div id=x>",   "</div>", "<script>",
                                             "</script>", "<title>",      "<!--",   "-->",
                                             "<a href='", "<iframe src=", "<br/>",  "</p>"};
                input += tags[next() % (sizeof tags / sizeof *tags)];
            } else {
                input += alphabet[next() % (sizeof alphabet - 1)];
            }
        }
        // Odd rounds declare gbk, so the byte soup also passes through the second decoder.
        auto doc = ParseHtmlDocument(input, round % 2 ? "text/html; charset=gbk" : "", L"http://h/p/");
        std::set<int> ids;
        ASSERT_TRUE(TreeIsConsistent(doc->root(), &ids)) << input;
        HtmlNode* target = doc->FindById(L"x") ? doc->FindById(L"x") : doc->body();
        ASSERT_TRUE(target) << input;
        // The same input is inserted as markup, the whole tree is serialised and reparsed, and
        // both trees are checked. TextBlocks is called at the end only to make sure it completes
        // on the result.
        doc->ReplaceChildrenWithMarkup(target, CefString(input).ToWString());
        std::wstring again = SerializeHtmlChildren(doc->root());
        auto reparsed = ParseHtmlText(again, L"");
        ids.clear();
        ASSERT_TRUE(TreeIsConsistent(doc->root(), &ids)) << input;
        ids.clear();
        ASSERT_TRUE(TreeIsConsistent(reparsed->root(), &ids)) << input;
        doc->TextBlocks();
    }
}

}  // namespace
