// The painter and the page view: what a page looks like in a bitmap, what lies under a point, and the window
// behaviour (scrolling, resizing, clicks, cursor).
#include <gtest/gtest.h>

#include "html/html_document.h"
#include "paint/page_painter.h"
#include "paint/page_view.h"
#include "paint_support.h"

using cef_engine::BuildDisplayList;
using cef_engine::DisplayItem;
using cef_engine::DisplayList;
using cef_engine::PagePainter;
using cef_engine::PageView;

namespace {

// Equal to the demo page's bgcolor #FFFFE0.
const COLORREF kPage = RGB(0xFF, 0xFF, 0xE0);
const COLORREF kRed = RGB(0xE0, 0x10, 0x10);

DisplayList ListOf(const std::wstring& html, const std::function<bool(const HtmlNode*)>& click = nullptr) {
    std::unique_ptr<HtmlDocument> doc = ParseHtmlText(html, L"http://paint.test/page.html");
    return BuildDisplayList(*doc, click);
}

// Returns the first item whose text matches exactly, or -1 if there is none.
int FindItem(const DisplayList& list, const std::wstring& text) {
    for (size_t i = 0; i < list.items.size(); ++i)
        if (list.items[i].text == text) return (int)i;
    return -1;
}

// Insets a rectangle on all four sides, so borders do not count towards a colour share.
RECT Shrink(RECT r, int by) { return RECT{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

const wchar_t kDemoPage[] =
    L"<body bgcolor='#FFFFE0'><h1>Game Hall</h1>"
    L"<p>Welcome, traveller. These words are here to be wrapped across more than one line of a narrow "
    L"page.</p>"
    L"<p><button id='start'>Start game</button> <a href='next.html'>Next page</a></p>"
    L"<p><img src='red.png' width='60' height='40' alt='red picture'></p>"
    L"<p>\u4e2d</p><p>\u56fd</p><p><font color='#00A000'>green words</font></p>"
    L"<embed src='game.swf' width='120' height='60'></body>";

}  // namespace

// Paints the demo page and checks each kind of item by its bounds and pixel colours.
TEST(PagePainterTest, RendersThePageIntoABitmap) {
    PagePainter painter;
    DisplayList list = ListOf(kDemoPage);
    painter.SetDisplayList(list);
    // Lists image URLs that have no data yet. Once data is set for each of them, the list is
    // empty.
    std::vector<std::wstring> pending = painter.PendingImages();
    ASSERT_EQ(1u, pending.size());
    EXPECT_EQ(L"http://paint.test/red.png", pending[0]);
    // The image is 30x20, but the bounds checked below are 60x40, so it is drawn at its attribute
    // size.
    ASSERT_TRUE(painter.SetImageData(pending[0], SolidPng(30, 20, kRed)));
    EXPECT_TRUE(painter.PendingImages().empty());

    Canvas canvas(400, 500);
    // The last argument is the vertical scroll offset, here 0.
    painter.Paint(canvas.dc(), 400, 500, 0);
    canvas.SavePng(L"painter_demo.png");

    // The page colour where nothing is drawn.
    EXPECT_EQ(kPage, canvas.Pixel(398, 498));
    // The heading: dark text, taller than body text.
    RECT heading = painter.ItemBounds(FindItem(list, L"Game Hall"));
    RECT body = painter.ItemBounds(1);
    EXPECT_GT(canvas.DarkPixels(heading), 100);
    // The heading is more than half again as tall as a body line, and body text starts below it.
    EXPECT_GT(heading.bottom - heading.top, (body.bottom - body.top) * 3 / 2);
    EXPECT_GT(body.top, heading.bottom - 1);
    // The button: its face and its label.
    RECT button = painter.ItemBounds(FindItem(list, L"Start game"));
    // More than half of the button's inner pixels must be close to its grey face, with dark label
    // pixels on top.
    EXPECT_GT(canvas.Share(Shrink(button, 1), RGB(0xE1, 0xE1, 0xE1), 8), 0.5);
    EXPECT_GT(canvas.DarkPixels(button), 20);
    // The link: blue text to the right of the button, on its line.
    RECT link = painter.ItemBounds(FindItem(list, L"Next page"));
    // The link sits on the same line as the button, to its right, and is drawn partly in link
    // blue.
    EXPECT_GT(link.left, button.right);
    EXPECT_GT(canvas.Share(link, RGB(0, 0, 0xEE), 60), 0.05);
    // The image, scaled to its attributes.
    RECT image = painter.ItemBounds(FindItem(list, L"red picture"));
    EXPECT_EQ(60, image.right - image.left);
    EXPECT_EQ(40, image.bottom - image.top);
    // Nearly all of the image's pixels are red, so the scaled picture fills its bounds.
    EXPECT_GT(canvas.Share(image, kRed, 8), 0.95);
    // Chinese characters render as their own glyphs (two missing-glyph boxes would be the same pixels).
    RECT zhong = painter.ItemBounds(FindItem(list, L"\u4e2d"));
    RECT guo = painter.ItemBounds(FindItem(list, L"\u56fd"));
    int w = std::min(zhong.right - zhong.left, guo.right - guo.left);
    int h = std::min(zhong.bottom - zhong.top, guo.bottom - guo.top);
    EXPECT_GT(canvas.DarkPixels(zhong), 20);
    EXPECT_GT(canvas.Differences(RECT{zhong.left, zhong.top, zhong.left + w, zhong.top + h},
                                 RECT{guo.left, guo.top, guo.left + w, guo.top + h}),
              20);
    // Text in its own colour.
    EXPECT_GT(canvas.Share(painter.ItemBounds(FindItem(list, L"green words")), RGB(0, 0xA0, 0), 60), 0.05);
    // The plug-in placeholder.
    RECT embed = painter.ItemBounds((int)list.items.size() - 1);
    EXPECT_EQ(120, embed.right - embed.left);
    EXPECT_GT(canvas.Share(Shrink(embed, 2), RGB(0xF0, 0xF0, 0xF0), 4), 0.5);
}

TEST(PagePainterTest, WrapsScrollsAndShowsBrokenImages) {
    PagePainter painter;
    DisplayList list = ListOf(kDemoPage);
    painter.SetDisplayList(list);
    // Layout returns the content height for a width, so a narrower width gives a taller page.
    int wide = painter.Layout(800);
    int narrow = painter.Layout(200);
    EXPECT_GT(narrow, wide);
    // Chinese text without spaces wraps too.
    std::wstring longZh;
    // 60 consecutive CJK characters with no spaces. At 200 px the height must exceed twice the 800
    // px height, which only happens if the text breaks between characters.
    for (int i = 0; i < 60; ++i) longZh += (wchar_t)(0x4e00 + i);
    painter.SetDisplayList(ListOf(L"<p>" + longZh + L"</p>"));
    int zhWide = painter.Layout(800);
    EXPECT_GT(painter.Layout(200), zhWide * 2);

    // Scrolled by 20 pixels, the heading moves up by as much.
    painter.SetDisplayList(list);
    painter.Layout(400);
    RECT heading = painter.ItemBounds(0);
    Canvas a(400, 300), b(400, 300);
    painter.Paint(a.dc(), 400, 300, 0);
    painter.Paint(b.dc(), 400, 300, 20);
    int differ = 0;
    // Every heading pixel of the unscrolled paint must reappear 20 rows higher in the paint
    // scrolled by 20.
    for (int y = heading.top; y < heading.bottom; ++y)
        for (int x = heading.left; x < heading.right; ++x)
            if (a.Pixel(x, y) != b.Pixel(x, y - 20)) ++differ;
    EXPECT_EQ(0, differ);
    EXPECT_GT(a.DarkPixels(heading), 100);

    // Undecodable bytes: the frame with the alt text instead of the picture.
    EXPECT_FALSE(painter.SetImageData(L"http://paint.test/red.png", "not a picture"));
    EXPECT_TRUE(painter.PendingImages().empty());
    Canvas c(400, 500);
    painter.Paint(c.dc(), 400, 500, 0);
    RECT image = painter.ItemBounds(FindItem(list, L"red picture"));
    // No red is drawn for a broken image. Dark alt text appears in its frame instead.
    EXPECT_EQ(0, c.Share(image, kRed, 8));
    EXPECT_GT(c.DarkPixels(image, 500), 10);

    // An unparsable bgcolor leaves the background white.
    EXPECT_EQ(RGB(255, 255, 255), [] {
        PagePainter p;
        p.SetDisplayList(ListOf(L"<body bgcolor='not a colour'>x"));
        return p.Background();
    }());
}

// Three-digit hex is expanded, hex and names ignore case, rgb() is read, and a colour inside a
// background shorthand is found. Short hex, non-hex digits, empty text and unknown names fail.
TEST(PagePainterTest, ColoursAsPagesWriteThem) {
    struct {
        const wchar_t* text;
        bool ok;
        COLORREF color;
    } cases[] = {
        {L"#f00", true, RGB(255, 0, 0)},
        {L"#12AB9f", true, RGB(0x12, 0xAB, 0x9F)},
        {L"rgb(1, 2, 3)", true, RGB(1, 2, 3)},
        {L"Navy", true, RGB(0, 0, 128)},
        {L"url(a.png) no-repeat #00ff00", true, RGB(0, 255, 0)},
        {L"#12", false, 0},
        {L"#ggg", false, 0},
        {L"", false, 0},
        {L"transparentish", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The colour is compared only when parsing succeeds, since nothing is expected of it
        // otherwise.
        COLORREF got = 0;
        EXPECT_EQ(c.ok, PagePainter::ParseColor(c.text, &got));
        if (c.ok) {
            EXPECT_EQ(c.color, got);
        }
    }
}

TEST(PagePainterTest, HitTestingFindsLinksButtonsAndHandlers) {
    std::unique_ptr<HtmlDocument> doc = ParseHtmlText(
        L"<p><a href='/a' target='_blank'>first link</a> plain text</p>"
        L"<p><button id='b'>Press</button> <span id='s' onclick='x()'>handled</span></p>",
        L"http://paint.test/");
    const HtmlNode* s = doc->FindById(L"s");
    // Only the span s counts as having a handler.
    DisplayList list = BuildDisplayList(*doc, [&](const HtmlNode* n) { return n == s; });
    PagePainter painter;
    painter.SetDisplayList(list);
    painter.Layout(500);
    auto center = [&](const wchar_t* text) {
        RECT r = painter.ItemBounds(FindItem(list, text));
        // The centre of an item in layout coordinates. This painter is not scrolled, so it is also
        // the hit-test point.
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    POINT p = center(L"first link");
    PagePainter::Hit hit = painter.HitTest(p.x, p.y);
    EXPECT_EQ(L"http://paint.test/a", hit.href);
    EXPECT_EQ(L"_blank", hit.target);
    // A hit on a link carries its resolved href and target and counts as active.
    EXPECT_TRUE(hit.IsActive());
    p = center(L" plain text");
    hit = painter.HitTest(p.x, p.y);
    // Plain text still hits an item, but nothing happens there.
    EXPECT_GE(hit.item, 0);
    EXPECT_FALSE(hit.IsActive());
    p = center(L"Press");
    hit = painter.HitTest(p.x, p.y);
    EXPECT_EQ(DisplayItem::kButton, hit.kind);
    // A button without a handler is not active.
    EXPECT_FALSE(hit.IsActive());  // no handler: nothing happens
    p = center(L"handled");
    hit = painter.HitTest(p.x, p.y);
    // The hit on the handled span reports clickable and the span's node id.
    EXPECT_TRUE(hit.clickable);
    EXPECT_EQ(s->id, hit.node);
    // Points below the two short paragraphs or left of the page hit no item.
    EXPECT_EQ(-1, painter.HitTest(499, 399).item);
    EXPECT_EQ(-1, painter.HitTest(-5, p.y).item);
}

// --- The page view in a real window ---

namespace {

// Collects every delegate callback, so the test can check what each window message led to.
struct RecordingDelegate : PageView::Delegate {
    std::vector<int> nodes;
    std::vector<std::wstring> links;
    std::vector<POINT> menus;
    std::vector<std::wstring> images;
    void OnNodeClicked(int node) override { nodes.push_back(node); }
    void OnLinkClicked(const std::wstring& href, const std::wstring& target) override {
        links.push_back(href + L"|" + target);
    }
    void OnContextMenu(POINT client, const PagePainter::Hit&) override { menus.push_back(client); }
    void OnImagesWanted(const std::vector<std::wstring>& s) override {
        images.insert(images.end(), s.begin(), s.end());
    }
};

// Forwards messages to the PageView stored in the window's user data. Messages that arrive before
// it is set, during CreateWindowExW, find null and go to DefWindowProcW.
LRESULT CALLBACK ViewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    PageView* view = reinterpret_cast<PageView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    LRESULT r = 0;
    if (view && view->HandleMessage(msg, wp, lp, &r)) return r;
    return DefWindowProcW(hwnd, msg, wp, lp);
}

class ViewWindow {
public:
    ViewWindow(PageView* view, int w, int h) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = ViewProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KelPageViewTest";
        // If the class is already registered, this call fails and the window is created from the
        // existing class.
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, wc.lpszClassName, L"page view test", WS_POPUP | WS_VISIBLE, 0, 0, w, h,
                               nullptr, nullptr, wc.hInstance, nullptr);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, (LONG_PTR)view);
        // Attach comes after the user data is set, so messages caused by attaching already reach
        // the view.
        view->Attach(hwnd);
    }
    // The view is declared before the window, so the window is destroyed first and never calls
    // into a dead view.
    ~ViewWindow() { DestroyWindow(hwnd); }
    void Pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    HWND hwnd;
};

// Sends press and release at the same point synchronously, so the delegate has been called by the
// time Click returns.
void Click(HWND hwnd, POINT p) {
    SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    SendMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
}

}  // namespace

// Drives a real window with messages and checks scrolling, relayout, click routing and the cursor.
TEST(PageViewTest, ScrollsResizesClicksAndShowsTheHand) {
    std::wstring html =
        L"<body bgcolor='#FFFFE0'><p><a href='/next' target='_blank'>link</a> "
        L"<span id='h'>handler</span> <img src='/p.png' width='10' height='10'></p>";
    // Sixty more paragraphs make the content much taller than the 200 px window.
    for (int i = 0; i < 60; ++i) html += L"<p>line " + std::to_wstring(i) + L"</p>";
    std::unique_ptr<HtmlDocument> doc = ParseHtmlText(html, L"http://paint.test/");
    const HtmlNode* h = doc->FindById(L"h");
    DisplayList list = BuildDisplayList(*doc, [&](const HtmlNode* n) { return n == h; });

    RecordingDelegate delegate;
    PageView view(&delegate);
    ViewWindow win(&view, 300, 200);
    view.SetDisplayList(list);
    // SetDisplayList reports its pending image to the delegate at once.
    ASSERT_EQ(1u, delegate.images.size());
    EXPECT_EQ(L"http://paint.test/p.png", delegate.images[0]);
    view.SetImage(delegate.images[0], SolidPng(10, 10, kRed));
    win.Pump();
    // Forces the pending paint, so the capture below sees the drawn page.
    UpdateWindow(win.hwnd);

    // Taller than the window: a scroll bar, and the page paints into the window.
    EXPECT_TRUE(GetWindowLongW(win.hwnd, GWL_STYLE) & WS_VSCROLL);
    RECT client;
    GetClientRect(win.hwnd, &client);
    EXPECT_LT(client.right, 300);
    Canvas shot(client.right, client.bottom);
    ASSERT_TRUE(PrintWindowClient(win.hwnd, &shot));
    // The image has no alt text, so its item text is empty and FindItem(L"") locates it.
    RECT image = view.Painter().ItemBounds(FindItem(list, L""));
    EXPECT_GT(shot.Share(image, kRed, 8), 0.9);
    EXPECT_EQ(kPage, shot.Pixel(client.right - 2, client.bottom - 2));

    // The wheel and the scroll bar move the page.
    SendMessageW(win.hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
    EXPECT_GT(view.ScrollY(), 0);
    EXPECT_EQ(view.ScrollY(), GetScrollPos(win.hwnd, SB_VERT));
    SendMessageW(win.hwnd, WM_VSCROLL, SB_BOTTOM, 0);
    int bottom = view.ScrollY();
    // Scrolled to the bottom, the offset is the content height minus the client height.
    EXPECT_EQ(view.Painter().ContentHeight() - client.bottom, bottom);
    SendMessageW(win.hwnd, WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(0, view.ScrollY());

    // A narrower window lays the page out again.
    int before = view.Painter().ContentHeight();
    // A 60 px window lays the page out again, taller. The 300 px width is restored afterwards.
    SetWindowPos(win.hwnd, nullptr, 0, 0, 60, 200, SWP_NOZORDER | SWP_NOMOVE);
    EXPECT_GT(view.Painter().ContentHeight(), before);
    SetWindowPos(win.hwnd, nullptr, 0, 0, 300, 200, SWP_NOZORDER | SWP_NOMOVE);

    // Clicks: a link without handler, an element with one, a press and release on different items.
    auto center = [&](const wchar_t* text) {
        RECT r = view.Painter().ItemBounds(FindItem(list, text));
        // Converts layout coordinates into client coordinates by subtracting the current scroll
        // offset.
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2 - view.ScrollY()};
    };
    Click(win.hwnd, center(L"link"));
    ASSERT_EQ(1u, delegate.links.size());
    EXPECT_EQ(L"http://paint.test/next|_blank", delegate.links[0]);
    Click(win.hwnd, center(L"handler"));
    ASSERT_EQ(1u, delegate.nodes.size());
    EXPECT_EQ(h->id, delegate.nodes[0]);
    // Pressing on the link and releasing on the handler fires neither, because a click needs press
    // and release on the same item.
    POINT a = center(L"link"), b = center(L"handler");
    SendMessageW(win.hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(a.x, a.y));
    SendMessageW(win.hwnd, WM_LBUTTONUP, 0, MAKELPARAM(b.x, b.y));
    EXPECT_EQ(1u, delegate.links.size());
    EXPECT_EQ(1u, delegate.nodes.size());
    // A right button release reports its client point to OnContextMenu.
    SendMessageW(win.hwnd, WM_RBUTTONUP, 0, MAKELPARAM(5, 6));
    ASSERT_EQ(1u, delegate.menus.size());
    EXPECT_EQ(6, delegate.menus[0].y);

    // The hand over a link, the arrow over plain text.
    auto cursorAt = [&](POINT p) {
        // Moves the real cursor to the point and sends WM_SETCURSOR. The view picks the cursor
        // from what lies under the cursor position.
        POINT screen = p;
        ClientToScreen(win.hwnd, &screen);
        SetCursorPos(screen.x, screen.y);
        SendMessageW(win.hwnd, WM_SETCURSOR, (WPARAM)win.hwnd, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        return GetCursor();
    };
    EXPECT_EQ(LoadCursorW(nullptr, IDC_HAND), cursorAt(center(L"link")));
    EXPECT_EQ(LoadCursorW(nullptr, IDC_HAND), cursorAt(center(L"handler")));
    // Plain text gets the arrow. Both a link and an element with a handler get the hand.
    EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), cursorAt(center(L"line 0")));
}
