/*
 * Tests the launcher layout reader. ParseLauncherLayout fills a LauncherLayout from an XML file,
 * ParseRect reads rect(...) text, LauncherResourcePath builds image paths, and
 * LauncherLayout::Instance returns one process-wide layout. Parse writes the XML as UTF-8 into a
 * scratch folder and applies SetDefaultLauncherImages before parsing, since the reader leaves
 * untouched any field the file does not set. The table cases pin down how elements are matched and
 * in what order, so values that appear out of that order are missed. Instance is checked in a
 * child process, started with a scratch folder as its current directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "config_fixtures.h"
#include "launcher/launcher_layout.h"
#include "test_env.h"

namespace {

// This wraps the given elements in an XML declaration and a single layout root, so each case only
// spells out the inner elements.
std::wstring Body(const std::wstring& inner) {
    return L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<layout>\n" + inner + L"</layout>\n";
}

// The third and fourth numbers are stored in right and bottom exactly as written, not added to
// left and top. For example, rect(30,250,96,24) leaves right 96 below left 30.
void ExpectRect(const RECT& r, LONG x, LONG y, LONG w, LONG h) {
    EXPECT_EQ(r.left, x);
    EXPECT_EQ(r.top, y);
    EXPECT_EQ(r.right, w);
    EXPECT_EQ(r.bottom, h);
}

bool Parse(const std::wstring& xml, LauncherLayout* layout) {
    kel_test::ScratchDir dir;
    std::wstring path = dir.file(L"layout.xml");
    if (!kel_test::WriteFileBytes(path, config_test::Utf8(xml))) return false;
    // The default images go in first because the parser only overwrites what the file provides.
    SetDefaultLauncherImages(layout);
    return ParseLauncherLayout(path, layout);
}

TEST(LauncherLayout, DefaultsWhenTheFileIsMissingOrNotWellFormed) {
    kel_test::ScratchDir dir;
    ASSERT_TRUE(kel_test::WriteFileBytes(dir.file(L"empty.xml"), ""));
    // Two top-level elements make the file not well-formed, so its GameName is never taken.
    ASSERT_TRUE(kel_test::WriteFileBytes(dir.file(L"two.xml"), "<a><GameName value=\"x\"/></a><b/>"));
    for (const wchar_t* name : {L"missing.xml", L"empty.xml", L"two.xml"}) {
        SCOPED_TRACE(testing::Message() << name);
        LauncherLayout layout;
        // Defaults are set first, so the checks below show that a failed parse leaves them and the
        // empty fields untouched.
        SetDefaultLauncherImages(&layout);
        EXPECT_FALSE(ParseLauncherLayout(dir.file(name), &layout));
        EXPECT_EQ(layout.background, L".\\res\\launcher\\background.png");
        EXPECT_EQ(layout.CLOSE.normal, L".\\res\\launcher\\close_normal.png");
        EXPECT_EQ(layout.CLOSE.down, L".\\res\\launcher\\close_down.png");
        EXPECT_EQ(layout.CLOSE.enter, L".\\res\\launcher\\close_enter.png");
        EXPECT_EQ(layout.MIN.normal, L".\\res\\launcher\\min_normal.png");
        EXPECT_EQ(layout.MIN.down, L".\\res\\launcher\\min_down.png");
        EXPECT_EQ(layout.MIN.enter, L".\\res\\launcher\\min_enter.png");
        EXPECT_TRUE(layout.anchors.empty());
        EXPECT_EQ(layout.GameName, L"");
        EXPECT_EQ(layout.GameNameZh, L"");
        ExpectRect(layout.MainView.rect, 0, 0, 0, 0);
        ExpectRect(layout.MIN.rect, 0, 0, 0, 0);
        EXPECT_EQ(layout.ver.normal, L"");
    }
}

TEST(LauncherLayout, ThreeAnchorsNumberedInOrderWithOtherElementsSkipped) {
    LauncherLayout layout;
    // Only anchors directly inside the outer anchor container count. The one nested in "other" is
    // skipped, while extra child elements inside an anchor do not stop it being read.
    ASSERT_TRUE(Parse(
        Body(L"<anchor>\n"
             L" <anchor><location value=\"Rect(10,20,30,40)\"/><url value=\"http://a/1\"/></anchor>\n"
             L" <other><anchor><location value=\"rect(9,9,9,9)\"/></anchor></other>\n"
             L" <anchor><note/><location value=\"rect(11,21,31,41)\"/><x/><url value=\"u2\"/></anchor>\n"
             L" <anchor><url value=\"u3\"/></anchor>\n"
             L"</anchor>\n"),
        &layout));
    ASSERT_EQ(layout.anchors.size(), 3u);
    ExpectRect(layout.anchors[0].rect, 10, 20, 30, 40);
    EXPECT_EQ(layout.anchors[0].url, L"http://a/1");
    ExpectRect(layout.anchors[1].rect, 11, 21, 31, 41);
    EXPECT_EQ(layout.anchors[1].url, L"u2");
    ExpectRect(layout.anchors[2].rect, 0, 0, 0, 0);  // no location of its own: not an earlier item's
    EXPECT_EQ(layout.anchors[2].url, L"u3");
    // Image names follow each anchor's position, counted from 1, so the third anchor uses
    // anchor3_*.
    for (int i = 0; i < 3; ++i) {
        std::wstring n = std::to_wstring(i + 1);
        EXPECT_EQ(layout.anchors[i].normal, L".\\res\\launcher\\anchor" + n + L"_normal.png");
        EXPECT_EQ(layout.anchors[i].down, L".\\res\\launcher\\anchor" + n + L"_down.png");
        EXPECT_EQ(layout.anchors[i].enter, L".\\res\\launcher\\anchor" + n + L"_enter.png");
    }
}

struct LayoutCase {
    const char* name;
    std::wstring inner;
    std::function<void(const LauncherLayout&)> check;
};

TEST(LauncherLayout, ElementOrderAndMissingParts) {
    const LayoutCase cases[] = {
        {"anchors_without_container",
         L"<anchor><location value=\"rect(1,2,3,4)\"/></anchor><anchor><url value=\"u\"/></anchor>",
         [](const LauncherLayout& l) { EXPECT_TRUE(l.anchors.empty()); }},
        {"name_zh_before_name",
         L"<GameNameZh value=\"Z\"/><GameName value=\"G\"/><SelfUpdateUrl value=\"S\"/>"
         L"<GameStartWebFlag value=\"F\"/>",
         [](const LauncherLayout& l) {
             // GameNameZh placed before GameName is missed, while the values after GameName are
             // still found, so each value is looked for only after the one before it.
             EXPECT_EQ(l.GameName, L"G");
             EXPECT_EQ(l.GameNameZh, L"");
             EXPECT_EQ(l.SelfUpdateUrl, L"S");
             EXPECT_EQ(l.GameStartWebFlag, L"F");
         }},
        {"values_in_order_some_missing",
         L"<GameName value=\"G\"/><GameStartWebFlag value=\"F\"/><SelfUpdateUrl value=\"S\"/>",
         [](const LauncherLayout& l) {
             EXPECT_EQ(l.GameName, L"G");
             EXPECT_EQ(l.GameNameZh, L"");
             EXPECT_EQ(l.SelfUpdateUrl, L"S");
             EXPECT_EQ(l.GameStartWebFlag, L"") << "stands before the update address found last";
         }},
        {"blocks_anywhere_values_after_blocks",
         L"<GameName value=\"G\"/><MainView><location value=\"rect(5,6,7,8)\"/><url value=\"M\"/></MainView>"
         L"<menu><MIN><location value=\"rect(1,1,1,1)\"/></MIN><CLOSE><location "
         L"value=\"rect(2,2,2,2)\"/></CLOSE>"
         L"</menu><ver><location value=\"rect(3,3,3,3)\"/></ver>",
         [](const LauncherLayout& l) {
             // The MainView, menu and ver blocks are found wherever they stand, and GameName is
             // still read even though it comes before them.
             ExpectRect(l.MainView.rect, 5, 6, 7, 8);
             EXPECT_EQ(l.MainView.url, L"M");
             ExpectRect(l.MIN.rect, 1, 1, 1, 1);
             ExpectRect(l.CLOSE.rect, 2, 2, 2, 2);
             ExpectRect(l.ver.rect, 3, 3, 3, 3);
             EXPECT_EQ(l.GameName, L"G") << "searched from the root's first child";
         }},
        {"close_before_min",
         L"<menu><CLOSE><location value=\"rect(2,2,2,2)\"/></CLOSE><MIN><location value=\"rect(1,1,1,1)\"/>"
         L"</MIN></menu>",
         [](const LauncherLayout& l) {
             // With CLOSE placed before MIN inside menu, only MIN is read and CLOSE keeps its zero
             // rect.
             ExpectRect(l.MIN.rect, 1, 1, 1, 1);
             ExpectRect(l.CLOSE.rect, 0, 0, 0, 0);
         }},
        {"url_before_location", L"<MainView><url value=\"M\"/><location value=\"rect(5,6,7,8)\"/></MainView>",
         [](const LauncherLayout& l) {
             ExpectRect(l.MainView.rect, 5, 6, 7, 8);
             // A url placed before location is missed, while the location is still read.
             EXPECT_EQ(l.MainView.url, L"");
         }},
        {"no_location_takes_no_earlier_rect",
         L"<MainView><location value=\"rect(5,6,7,8)\"/></MainView><ver><other/></ver>"
         L"<menu><MIN/><CLOSE><location value=\"none\"/></CLOSE></menu>",
         [](const LauncherLayout& l) {
             // A missing location, an empty element and unparsable location text all leave a zero
             // rect rather than reusing MainView's.
             ExpectRect(l.ver.rect, 0, 0, 0, 0);
             ExpectRect(l.MIN.rect, 0, 0, 0, 0);
             ExpectRect(l.CLOSE.rect, 0, 0, 0, 0);
         }},
        {"elements_without_value", L"<GameName/><GameNameZh value=\"\"/><MainView><url/></MainView>",
         [](const LauncherLayout& l) {
             EXPECT_EQ(l.GameName, L"");
             EXPECT_EQ(l.GameNameZh, L"");
             EXPECT_EQ(l.MainView.url, L"");
             EXPECT_EQ(l.MIN.normal, L".\\res\\launcher\\min_normal.png") << "defaults kept";
         }},
        {"names_are_exact",
         L"<gamename value=\"g\"/><Mainview><location value=\"rect(1,2,3,4)\"/></Mainview>",
         [](const LauncherLayout& l) {
             // Element names must match case exactly, so "gamename" and "Mainview" are ignored.
             EXPECT_EQ(l.GameName, L"");
             ExpectRect(l.MainView.rect, 0, 0, 0, 0);
         }},
        {"references_resolved", L"<GameName value=\"a&amp;b\"/><GameNameZh value=\"&#x6e38;&#25103;\"/>",
         [](const LauncherLayout& l) {
             // Entity, hexadecimal and decimal character references in attribute values are all
             // resolved to their characters.
             EXPECT_EQ(l.GameName, L"a&b");
             EXPECT_EQ(l.GameNameZh, L"\u6e38\u620f");
         }},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherLayout layout;
        ASSERT_TRUE(Parse(Body(c.inner), &layout));
        c.check(layout);
    }
}

TEST(LauncherLayout, ParseRectPatterns) {
    struct Case {
        const wchar_t* text;
        bool match;
        RECT rect;
    } cases[] = {
        {L"Rect(30, 250, 96, 24)", true, {30, 250, 96, 24}},
        {L"rect(1,2,3,4)", true, {1, 2, 3, 4}},
        {L"RECT(1, 2, 3, 4)", true, {1, 2, 3, 4}},
        {L"rect(\t-5,\n+6, 7,8) trailing", true, {-5, 6, 7, 8}},
        {L"rect(-2147483648,2147483647,0,0)", true, {-2147483647 - 1, 2147483647, 0, 0}},
        {L"rect (1,2,3,4)", false, {}},
        {L"xrect(1,2,3,4)", false, {}},
        {L" rect(1,2,3,4)", false, {}},
        {L"rect(1 ,2,3,4)", false, {}},
        {L"rect(1,2,3)", false, {}},
        {L"rect(1,2,3,4", false, {}},
        {L"rect(1,2,x,4)", false, {}},
        {L"rect(2147483648,0,0,0)", false, {}},
        {L"rect(99999999999999999999,0,0,0)", false, {}},
        {L"(1,2,3,4)", false, {}},
        {L"", false, {}},
    };
    // From the table, the keyword may be in any letter case but must start the text and be
    // followed directly by '('. Each number may have leading whitespace and a sign but must be
    // followed at once by ',' or ')'. Text after ')' is ignored, and any value outside the 32-bit
    // int range fails the whole match.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text);
        // Marker values show whether ParseRect wrote to the rect.
        RECT r = {111, 222, 333, 444};
        EXPECT_EQ(ParseRect(c.text, &r), c.match);
        if (c.match) {
            ExpectRect(r, c.rect.left, c.rect.top, c.rect.right, c.rect.bottom);
        } else {
            // On failure the rect keeps its prior values, so a partial match never writes some
            // fields and not others.
            ExpectRect(r, 111, 222, 333, 444);
        }
    }
}

TEST(LauncherLayout, ResourcePathsAreLowerCasedAsciiOnly) {
    // Only ASCII letters are lowered; the non-ASCII letter in the next case keeps its case. An
    // empty name gives the folder itself, with its trailing backslash.
    EXPECT_EQ(LauncherResourcePath(L"Anchor1_Enter.PNG"), L".\\res\\launcher\\anchor1_enter.png");
    EXPECT_EQ(LauncherResourcePath(L"\u00c4\u6e38.png"), L".\\res\\launcher\\\u00c4\u6e38.png");
    EXPECT_EQ(LauncherResourcePath(L""), L".\\res\\launcher\\");
}

TEST(LauncherLayout, DemoLayoutDescribesTheDemoGame) {
    const char* src = getenv("KEL_SOURCE_DIR");
    // The demo file is found through KEL_SOURCE_DIR, so the test is skipped when that is not set.
    if (!src) GTEST_SKIP() << "no KEL_SOURCE_DIR";
    std::string path = std::string(src) + "/demo/res/launcher/layout.xml";
    // A Unix path under Wine: Z: maps the root.
    std::wstring winPath = L"Z:" + std::wstring(path.begin(), path.end());
    LauncherLayout layout;
    SetDefaultLauncherImages(&layout);
    ASSERT_TRUE(ParseLauncherLayout(winPath, &layout));
    EXPECT_EQ(layout.GameName, L"demo_game");
    EXPECT_EQ(layout.GameNameZh, L"\u6f14\u793a\u6e38\u620f");
    EXPECT_EQ(layout.MainView.url, L"http://127.0.0.1:18080/site/login.html");
    EXPECT_GT(layout.MainView.rect.right, 0);
    EXPECT_GT(layout.MainView.rect.bottom, 0);
    EXPECT_GT(layout.MIN.rect.right, 0);
    EXPECT_GT(layout.CLOSE.rect.right, 0);
    ASSERT_EQ(layout.anchors.size(), 2u);
    EXPECT_EQ(layout.anchors[1].url, L"http://127.0.0.1:18080/site/news.html");
    // The login page opens the game with this in its address.
    EXPECT_EQ(layout.GameStartWebFlag, L"startgame=1");
}

// The process-wide layout is read once, from the launcher folder under the current directory.
KEL_TEST_CHILD(layout_instance) {
    // Each check returns its own code from 10 to 14, so the parent's non-zero result names the
    // step that failed.
    if (args.empty() || !SetCurrentDirectoryW(args[0].c_str())) return 10;
    LauncherLayout* first = LauncherLayout::Instance();
    // Instance returns the same object that g_launcherLayout points to.
    if (first != g_launcherLayout) return 11;
    if (first->GameName != L"FromCwd") return 12;
    if (first->MainView.rect.right != 300) return 13;
    // After the file is deleted, a second Instance call must return the same object with the same
    // name, which shows the file is not read again.
    DeleteFileW(L"res\\launcher\\layout.xml");
    if (LauncherLayout::Instance() != first || first->GameName != L"FromCwd") return 14;
    return 0;
}

TEST(LauncherLayout, InstanceReadsTheLauncherFolderOnce) {
    kel_test::ScratchDir dir;
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"res").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"res\\launcher").c_str(), nullptr));
    ASSERT_TRUE(kel_test::WriteFileBytes(
        dir.file(L"res\\launcher\\layout.xml"),
        "<layout><MainView><location value=\"rect(0,0,300,200)\"/></MainView><GameName "
        "value=\"FromCwd\"/></layout>"));
    // Quoting keeps a scratch path with spaces as one argument. RunChild gives -1 if the child
    // fails to start or times out, which also fails this check.
    EXPECT_EQ(config_test::RunChild("layout_instance", config_test::Quoted(dir.path())), 0);
}

}  // namespace
