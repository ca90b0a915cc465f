/*
 * Lays out and paints a display list with GDI. SetDisplayList and AppendItems fill an item deque.
 * LayoutSome turns items into boxes line by line; it can resume across calls and starts over
 * whenever the width changes or the content is marked dirty. PaintBoxes draws the boxes visible at
 * a scroll offset. Fonts and their character advances are cached per size, weight and underline,
 * and decoded or failed images are kept by src and mark the layout dirty. HitTest and ItemBounds
 * map between points and items using the same boxes.
 */
#include "paint/page_painter.h"

#include <gdiplus.h>
#include <shlwapi.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>

#include "paint/page_text.h"

namespace cef_engine {

namespace {

// Layout constants in pixels: the page margin, the base and button font heights, button padding,
// the default plug-in size and the side of an image placeholder.
const int kMargin = 8;
const int kBaseSize = 16;
const int kButtonSize = 13;
const int kButtonPadX = 8;
const int kButtonPadY = 4;
const int kEmbedWidth = 300;
const int kEmbedHeight = 150;
const int kImagePlaceholder = 24;
const COLORREF kTextColor = RGB(0, 0, 0);
const COLORREF kLinkColor = RGB(0, 0, 0xEE);
const COLORREF kButtonFace = RGB(0xE1, 0xE1, 0xE1);
const COLORREF kButtonBorder = RGB(0xAD, 0xAD, 0xAD);
const COLORREF kEmbedFace = RGB(0xF0, 0xF0, 0xF0);
const COLORREF kEmbedBorder = RGB(0xA0, 0xA0, 0xA0);
const COLORREF kFrameColor = RGB(0xC0, 0xC0, 0xC0);
const COLORREF kGrayText = RGB(0x60, 0x60, 0x60);
const COLORREF kSelection = RGB(0x99, 0xC9, 0xFF);

// Gives the font pixel height for a heading level. Index 0 is body text, and any level outside
// 0..6 falls back to it; for example, level 2 gives 24.
int HeadingSize(int level) {
    static const int sizes[] = {kBaseSize, 32, 24, 19, 16, 13, 11};
    return sizes[level >= 0 && level <= 6 ? level : 0];
}

// Characters between which a line may break although no space separates them (CJK scripts and punctuation).
bool IsBreakAnywhere(wchar_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF);
}

// Milliseconds from the performance counter; the frequency is read once, on the first call.
double NowMs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart * 1e3 / (double)frequency.QuadPart;
}

// Selects an object into a DC for a scope.
class Selected {
public:
    // Restores the previous object when destroyed, so a font can be selected into the shared
    // measuring DC for one block only.
    Selected(HDC dc, HGDIOBJ obj) : m_dc(dc), m_old(SelectObject(dc, obj)) {}
    ~Selected() { SelectObject(m_dc, m_old); }

private:
    HDC m_dc;
    HGDIOBJ m_old;
};

void FillBox(HDC dc, int x, int y, int w, int h, COLORREF color) {
    RECT r = {x, y, x + w, y + h};
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

void FrameBox(HDC dc, int x, int y, int w, int h, COLORREF color) {
    RECT r = {x, y, x + w, y + h};
    HBRUSH brush = CreateSolidBrush(color);
    FrameRect(dc, &r, brush);
    DeleteObject(brush);
}

}  // namespace

// Starts GDI+ once per process, thread-safely through call_once; later calls return the first
// result.
bool EnsureGdiplus() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        ULONG_PTR token = 0;
        Gdiplus::GdiplusStartupInput input;
        ok = Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
        // Left running until the process ends: windows may paint until then.
    });
    return ok;
}

struct PagePainter::Picture {
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
    int width = 0, height = 0;
};

// A GDI font and the advances of its characters, read a block of 256 at a time as text needs them.
struct PagePainter::Font {
    HFONT font = nullptr;
    int lineHeight = 0;
    int space = 0;
    std::vector<int> advances;           // 65536 entries, -1 until read
    std::map<uint32_t, int> supplementary;  // surrogate pairs: the advance of the pair
    ~Font() {
        if (font) DeleteObject(font);
    }
};

PagePainter::PagePainter() {
    EnsureGdiplus();
    // A memory DC used only for measuring text; fonts are selected into it for each measurement.
    m_measure = CreateCompatibleDC(nullptr);
}

PagePainter::~PagePainter() {
    m_fonts.clear();
    m_pictures.clear();
    if (m_measure) DeleteDC(m_measure);
}

// The old items and boxes are swapped out before the new ones are added, so the new list starts
// empty. m_dirty makes the next layout start over.
void PagePainter::SetDisplayList(DisplayList list) {
    m_url = std::move(list.url);
    m_background = std::move(list.background);
    std::deque<DisplayItem> old;
    old.swap(m_items);
    std::vector<Box> oldBoxes;
    oldBoxes.swap(m_boxes);
    AppendItems(std::move(list.items));
    m_dirty = true;
    // Freeing a page of many items takes the window's thread longer than a paint.
    const size_t kFreeAside = 4096;
    // Lists of 4096 items or more move into a shared holder that a detached thread frees. Smaller
    // lists, or any list when thread creation throws, are freed when old and oldBoxes leave scope.
    if (old.size() >= kFreeAside) {
        auto held = std::make_shared<std::pair<std::deque<DisplayItem>, std::vector<Box>>>();
        held->first.swap(old);
        held->second.swap(oldBoxes);
        try {
            std::thread([held]() mutable { held.reset(); }).detach();
        } catch (const std::system_error&) {
            // No thread: freed here after all.
        }
    }
}

void PagePainter::AppendItems(std::vector<DisplayItem> items) {
    for (DisplayItem& it : items) m_items.push_back(std::move(it));
}

std::wstring PagePainter::Text(int first, int last) const { return ItemsText(m_items, first, last); }

// Lists the sources of images from index from onward that are neither decoded nor failed, each
// once, in order of first appearance.
std::vector<std::wstring> PagePainter::PendingImages(size_t from) const {
    std::vector<std::wstring> out;
    std::map<std::wstring, bool> named;
    for (size_t i = from; i < m_items.size(); ++i) {
        const DisplayItem& it = m_items[i];
        if (it.kind != DisplayItem::kImage || it.src.empty()) continue;
        if (m_pictures.count(it.src) || m_failed.count(it.src)) continue;
        if (named.emplace(it.src, true).second) out.push_back(it.src);
    }
    return out;
}

bool PagePainter::SetImageData(const std::wstring& src, const std::string& bytes) {
    std::shared_ptr<Picture> pic;
    // Empty data and blocks at or above the size limit count as a failed image.
    if (!bytes.empty() && bytes.size() < 0x7fffffff) {
        IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), (UINT)bytes.size());
        if (stream) {
            std::unique_ptr<Gdiplus::Image> image(Gdiplus::Image::FromStream(stream));
            // Only images GDI+ decodes with both sides between 1 and 16384 pixels are kept;
            // anything else ends in SetImageFailed.
            if (image && image->GetLastStatus() == Gdiplus::Ok && image->GetWidth() > 0 &&
                image->GetHeight() > 0 && image->GetWidth() <= 16384 && image->GetHeight() <= 16384) {
                // Copied into a bitmap of our own so the stream can go (the first frame of an animation).
                pic = std::make_shared<Picture>();
                pic->width = (int)image->GetWidth();
                pic->height = (int)image->GetHeight();
                pic->bitmap.reset(new Gdiplus::Bitmap(pic->width, pic->height, PixelFormat32bppARGB));
                Gdiplus::Graphics g(pic->bitmap.get());
                if (g.DrawImage(image.get(), 0, 0, pic->width, pic->height) != Gdiplus::Ok) pic.reset();
            }
            image.reset();
            stream->Release();
        }
    }
    if (!pic) {
        SetImageFailed(src);
        return false;
    }
    // A success replaces any earlier failure for the same src.
    m_pictures[src] = pic;
    m_failed.erase(src);
    m_dirty = true;
    return true;
}

void PagePainter::SetImageFailed(const std::wstring& src) {
    // A failure drops any earlier picture for src; the item then lays out as alt text or a
    // placeholder.
    m_pictures.erase(src);
    m_failed[src] = true;
    m_dirty = true;
}

bool PagePainter::HasImage(const std::wstring& src) const { return m_pictures.count(src) != 0; }

PagePainter::Font* PagePainter::FontFor(const DisplayItem& item) {
    // Buttons use the button size and other items the heading size. Headings are always bold, and
    // only text links are underlined.
    int size = item.kind == DisplayItem::kButton ? kButtonSize : HeadingSize(item.heading);
    bool bold = item.bold || item.heading > 0;
    bool underline = !item.href.empty() && item.kind == DisplayItem::kText;
    // The cache key packs the size with two flag bits; for example, size 16, bold and underlined
    // gives 16*4+2+1 = 67. Sizes sit 4 apart in the key, so no two combinations share a key.
    int key = size * 4 + (bold ? 2 : 0) + (underline ? 1 : 0);
    auto it = m_fonts.find(key);
    if (it != m_fonts.end()) return it->second.get();
    std::unique_ptr<Font> f(new Font);
    // One family for Latin and Chinese text.
    f->font = CreateFontW(-size, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, underline, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS,
                          L"Microsoft YaHei");
    // Advances start unread (-1) and are filled in on demand by Advance.
    f->advances.assign(65536, -1);
    {
        Selected use(m_measure, f->font);
        TEXTMETRICW tm = {};
        GetTextMetricsW(m_measure, &tm);
        // The line height is at least the requested pixel size.
        f->lineHeight = std::max<int>(tm.tmHeight, size);
    }
    Font* raw = f.get();
    m_fonts[key] = std::move(f);
    // A space's width is measured once here and used between words.
    raw->space = Advance(raw, L" ", 0, 1);
    return raw;
}

// The advance of text[i] (n: the text's length); a surrogate pair's advance goes to its first half.
int PagePainter::Advance(Font* f, const wchar_t* text, size_t i, size_t n) {
    wchar_t c = text[i];
    // A high half followed by a low half is measured as a pair and cached under both units. A low
    // half right after a high half adds 0, so the pair counts once. Any unpaired half is measured
    // as U+FFFD.
    if (c >= 0xD800 && c <= 0xDFFF) {
        if (c >= 0xDC00 || i + 1 >= n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
            return c >= 0xDC00 && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] < 0xDC00 ? 0
                                                                                        : Advance(f, L"\xFFFD", 0, 1);
        uint32_t key = ((uint32_t)c << 16) | text[i + 1];
        auto it = f->supplementary.find(key);
        if (it != f->supplementary.end()) return it->second;
        Selected use(m_measure, f->font);
        SIZE sz = {0, 0};
        GetTextExtentPoint32W(m_measure, text + i, 2, &sz);
        f->supplementary[key] = sz.cx;
        return sz.cx;
    }
    // The reference lets the measurements below write straight into the cache slot.
    int& w = f->advances[c];
    // CJK characters are measured one at a time and other characters a block of 256 at once. For
    // example, 'A' (0x41) reads 0x00..0xFF in a single call.
    if (w < 0 && IsBreakAnywhere(c)) {
        // Ideographs: a page uses few of each block, and reading a glyph's metrics is what costs.
        INT one = 0;
        Selected use(m_measure, f->font);
        if (!GetCharWidth32W(m_measure, c, c, &one)) {
            SIZE sz = {0, 0};
            GetTextExtentPoint32W(m_measure, &c, 1, &sz);
            one = sz.cx;
        }
        w = std::max<INT>(one, 0);
    } else if (w < 0) {
        unsigned first = c & ~0xFFu;
        INT widths[256];
        Selected use(m_measure, f->font);
        // When GetCharWidth32W fails, each character of the block is measured with
        // GetTextExtentPoint32W instead.
        if (GetCharWidth32W(m_measure, first, first + 255, widths)) {
            for (unsigned k = 0; k < 256; ++k) f->advances[first + k] = std::max<INT>(widths[k], 0);
        } else {
            for (unsigned k = 0; k < 256; ++k) {
                wchar_t one = (wchar_t)(first + k);
                SIZE sz = {0, 0};
                GetTextExtentPoint32W(m_measure, &one, 1, &sz);
                f->advances[first + k] = sz.cx;
            }
        }
        // Line breaks and tabs stand for a space.
        for (wchar_t ws : {L'\t', L'\n', L'\r'})
            if ((ws & ~0xFF) == (int)first) f->advances[ws] = f->advances[L' '];
    }
    return w;
}

// Sums the advances without kerning, the same values PaintBoxes passes to ExtTextOutW, so measured
// and drawn widths agree.
int PagePainter::TextWidth(Font* font, const std::wstring& text) {
    int w = 0;
    for (size_t i = 0; i < text.size(); ++i) w += Advance(font, text.data(), i, text.size());
    return w;
}

// Attribute sizes win. With a decoded picture, a missing side keeps the aspect ratio; for example,
// a 200x100 picture with width 50 gets height 25. A failed image with alt text is sized to that
// text plus a frame margin; otherwise a missing side copies the other side, or 24. Anything wider
// than maxWidth is scaled down in proportion, and each side is at least 1.
void PagePainter::ImageSize(const DisplayItem& item, int maxWidth, int* w, int* h) {
    int iw = item.width, ih = item.height;
    auto pic = m_pictures.find(item.src);
    if (pic != m_pictures.end()) {
        int pw = pic->second->width, ph = pic->second->height;
        if (iw <= 0 && ih <= 0)
            iw = pw, ih = ph;
        else if (iw <= 0)
            iw = ph ? (int)((long long)pw * ih / ph) : pw;
        else if (ih <= 0)
            ih = pw ? (int)((long long)ph * iw / pw) : ph;
    } else if (iw <= 0 || ih <= 0) {
        if (m_failed.count(item.src) && !item.text.empty()) {
            // The alt text in a frame.
            Font* f = FontFor(DisplayItem());
            if (iw <= 0) iw = TextWidth(f, item.text) + 8;
            if (ih <= 0) ih = f->lineHeight + 6;
        } else {
            if (iw <= 0) iw = ih > 0 ? ih : kImagePlaceholder;
            if (ih <= 0) ih = iw;
        }
    }
    if (iw > maxWidth && maxWidth > 0) {
        ih = (int)((long long)ih * maxWidth / iw);
        iw = maxWidth;
    }
    *w = std::max(iw, 1);
    *h = std::max(ih, 1);
}

void PagePainter::SetSelection(int first, int last) {
    m_selFirst = first;
    m_selLast = last;
}

int PagePainter::Layout(int width) {
    // Runs the layout to the end with an effectively unlimited budget, looping in case LayoutSome
    // returns early.
    while (!LayoutSome(width, 1e9)) {
    }
    return m_contentHeight;
}

int PagePainter::ContentHeight() {
    EnsureLayout();
    return m_contentHeight;
}

void PagePainter::EnsureLayout() {
    while (!LayoutSome(m_width, 1e9)) {
    }
}

// Returns to the first item at the top-left margin; the empty page is two margins high.
void PagePainter::ResetLayout() {
    m_dirty = false;
    m_boxes.clear();
    m_next = 0;
    m_x = kMargin;
    m_lineTop = kMargin;
    m_lineH = 0;
    m_gapAfter = 0;
    m_lineStart = 0;
    m_pendingSpace = false;
    m_contentHeight = 2 * kMargin;
}

// Lays out items from m_next onward and stops once budgetMs has passed; it returns true when every
// item is placed. Each call ends with SettleOpenLine, so the boxes of the unfinished line have
// positions and the content height is current, which lets painting use a partial layout.
bool PagePainter::LayoutSome(int width, double budgetMs) {
    if (width != m_width) m_dirty = true;
    m_width = width;
    if (m_dirty) ResetLayout();
    if (m_next >= m_items.size()) return true;
    double start = NowMs();
    while (m_next < m_items.size()) {
        LayoutItem(m_next++);
        // The clock is read every few items: it costs more than an item.
        if ((m_next & 63) == 0 && NowMs() - start > budgetMs) break;
    }
    SettleOpenLine();
    return m_next >= m_items.size();
}

// Aligns each box of the line to the line's bottom; for example, a 20-pixel box on a 32-pixel line
// moves 12 pixels down. A wrapped line adds no gap, while a block break adds the larger of
// gapBefore and the pending gap after a heading.
void PagePainter::FinishLine(int gapBefore, bool wrap) {
    for (size_t i = m_lineStart; i < m_boxes.size(); ++i) {
        Box& b = m_boxes[i];
        b.y = m_lineTop + m_lineH - b.h;
        b.top = m_lineTop;
        b.bottom = m_lineTop + m_lineH;
    }
    m_lineTop += m_lineH + (wrap ? 0 : std::max(gapBefore, m_gapAfter));
    if (!wrap) m_gapAfter = 0;
    m_lineH = 0;
    m_x = kMargin;
    m_lineStart = m_boxes.size();
    m_pendingSpace = false;
}

// The open line as it would end now; more items may still join it.
void PagePainter::SettleOpenLine() {
    for (size_t i = m_lineStart; i < m_boxes.size(); ++i) {
        Box& b = m_boxes[i];
        b.y = m_lineTop + m_lineH - b.h;
        b.top = m_lineTop;
        b.bottom = m_lineTop + m_lineH;
    }
    // The content height includes a heading's pending gap and the bottom margin.
    m_contentHeight = m_lineTop + m_lineH + m_gapAfter + kMargin;
}

void PagePainter::Place(int item, int w, int h, uint32_t start, uint32_t length, int spaceW) {
    // The usable width is at least 40 pixels, so even a very narrow window still places boxes.
    const int right = kMargin + std::max(m_width - 2 * kMargin, 40);
    // A space seen before this box is added only mid-line, so a wrapped line starts without it.
    if (!LineEmpty() && m_pendingSpace) m_x += spaceW;
    // An item wider than the line still goes on an empty line, so Place always adds the box.
    if (!LineEmpty() && m_x + w > right) FinishLine(0, true);
    m_pendingSpace = false;
    // Boxes start top-aligned at the line top; FinishLine or SettleOpenLine later moves them to
    // the line's bottom.
    m_boxes.push_back({item, m_x, m_lineTop, w, h, m_lineTop, m_lineTop + h, start, length});
    m_x += w;
    m_lineH = std::max(m_lineH, h);
}

void PagePainter::LayoutItem(size_t i) {
    const DisplayItem& it = m_items[i];
    const int avail = std::max(m_width - 2 * kMargin, 40);
    const int right = kMargin + avail;
    Font* font = FontFor(it);
    const int size = it.kind == DisplayItem::kButton ? kButtonSize : HeadingSize(it.heading);
    // The gap around a block is half the font size for headings (16 for h1) and 4 otherwise.
    const int blockGap = it.heading > 0 ? size / 2 : 4;
    if (it.newLine && !LineEmpty()) {
        FinishLine(blockGap, false);
    } else if (it.newLine && i == 0 && it.heading > 0) {
        m_lineTop += blockGap;
    }
    // Remembered so the line after a heading keeps its gap.
    if (it.heading > 0) m_gapAfter = blockGap;
    const int spaceW = font->space;
    const int item = (int)i;
    switch (it.kind) {
        case DisplayItem::kText: {
            const wchar_t* text = it.text.data();
            const size_t n = it.text.size();
            const int lh = font->lineHeight;
            if (n == 0 && LineEmpty()) m_lineH = lh;  // an empty line keeps its height
            size_t k = 0;
            while (k < n) {
                if (text[k] == L' ') {
                    m_pendingSpace = true;
                    ++k;
                    continue;
                }
                // The next token: one character that may break anywhere, or a word.
                size_t end = k + 1;
                if (!IsBreakAnywhere(text[k]))
                    while (end < n && text[end] != L' ' && !IsBreakAnywhere(text[end])) ++end;
                int tw = 0;
                for (size_t c = k; c < end; ++c) tw += Advance(font, text, c, n);
                // Only a box of this same item on the current line may be extended.
                Box* last = m_boxes.size() > m_lineStart ? &m_boxes.back() : nullptr;
                if (last && last->item != item) last = nullptr;
                // A token wider than the whole line is split into characters. They are packed into
                // the line's last box while they fit, and new boxes start when they do not.
                if (tw > avail) {
                    // A word wider than the page breaks between its characters.
                    for (size_t c = k; c < end; ++c) {
                        int cw = Advance(font, text, c, n);
                        last = m_boxes.size() > m_lineStart ? &m_boxes.back() : nullptr;
                        if (last && last->item == item && !m_pendingSpace && last->start + last->length == c &&
                            m_x + cw <= right) {
                            last->length += 1;
                            last->w += cw;
                            m_x += cw;
                        } else {
                            Place(item, cw, lh, (uint32_t)c, 1, spaceW);
                        }
                    }
                    k = end;
                    continue;
                }
                // Words of one item on one line share a box.
                if (last) {
                    // The growth covers every character from the end of the last box to the end of
                    // the token. The spaces in between are therefore counted at their own advance,
                    // not at the font's space width.
                    size_t from = last->start + last->length;
                    int grow = 0;
                    for (size_t c = from; c < end; ++c) grow += Advance(font, text, c, n);
                    if (m_x + grow <= right) {
                        last->length = (uint32_t)(end - last->start);
                        last->w += grow;
                        m_x += grow;
                        m_pendingSpace = false;
                        k = end;
                        continue;
                    }
                }
                Place(item, tw, lh, (uint32_t)k, (uint32_t)(end - k), spaceW);
                k = end;
            }
            break;
        }
        case DisplayItem::kButton: {
            int tw = TextWidth(font, it.text);
            // The width is the label plus padding and a 1-pixel border on each side, capped at the
            // line width.
            int w = std::min(tw + 2 * kButtonPadX + 2, avail);
            int h = font->lineHeight + 2 * kButtonPadY + 2;
            Place(item, w, h, 0, 0, spaceW);
            break;
        }
        case DisplayItem::kImage: {
            int w, h;
            ImageSize(it, avail, &w, &h);
            Place(item, w, h, 0, 0, spaceW);
            break;
        }
        case DisplayItem::kEmbed: {
            // Plug-ins without a size get 300x150, narrowed to the line width.
            int w = it.width > 0 ? it.width : kEmbedWidth;
            int h = it.height > 0 ? it.height : kEmbedHeight;
            if (w > avail) w = avail;
            Place(item, w, h, 0, 0, spaceW);
            break;
        }
    }
}

// White when the page gave no background or gave one ParseColor cannot read.
COLORREF PagePainter::Background() const {
    COLORREF c;
    return ParseColor(m_background, &c) ? c : RGB(255, 255, 255);
}

// Lower-cases the text and tries each whitespace-separated word in turn, keeping parentheses
// whole, until one is a colour. A colour is #rgb or #rrggbb, rgb() or rgba() with three integers
// clamped to 0..255, or a name from the table. For example, "url(a b.png) #fff no-repeat" yields
// white.
bool PagePainter::ParseColor(const std::wstring& text, COLORREF* out) {
    std::wstring s;
    for (wchar_t c : text) s += (wchar_t)towlower(c);
    // A background shorthand: the first word that is a colour.
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == L' ' || s[i] == L'\t')) ++i;
        size_t e = i;
        int depth = 0;
        while (e < s.size() && (depth > 0 || (s[e] != L' ' && s[e] != L'\t'))) {
            if (s[e] == L'(') ++depth;
            if (s[e] == L')') --depth;
            ++e;
        }
        std::wstring w = s.substr(i, e - i);
        i = e;
        if (w.empty()) continue;
        if (w[0] == L'#') {
            std::wstring h = w.substr(1);
            if (h.find_first_not_of(L"0123456789abcdef") != std::wstring::npos) continue;
            // Three digits double up, so #abc means #aabbcc.
            if (h.size() == 3) h = {h[0], h[0], h[1], h[1], h[2], h[2]};
            if (h.size() != 6) continue;
            unsigned long v = wcstoul(h.c_str(), nullptr, 16);
            *out = RGB((v >> 16) & 255, (v >> 8) & 255, v & 255);
            return true;
        }
        if (w.compare(0, 4, L"rgb(") == 0 || w.compare(0, 5, L"rgba(") == 0) {
            int r, g, b;
            const wchar_t* p = w.c_str() + w.find(L'(') + 1;
            // Any alpha after the third number is ignored.
            if (swscanf(p, L"%d ,%d ,%d", &r, &g, &b) == 3) {
                auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
                *out = RGB(clamp(r), clamp(g), clamp(b));
                return true;
            }
            continue;
        }
        static const struct {
            const wchar_t* name;
            COLORREF color;
        } names[] = {
            {L"black", RGB(0, 0, 0)},           {L"white", RGB(255, 255, 255)},
            {L"red", RGB(255, 0, 0)},           {L"green", RGB(0, 128, 0)},
            {L"blue", RGB(0, 0, 255)},          {L"yellow", RGB(255, 255, 0)},
            {L"gray", RGB(128, 128, 128)},      {L"grey", RGB(128, 128, 128)},
            {L"silver", RGB(192, 192, 192)},    {L"maroon", RGB(128, 0, 0)},
            {L"navy", RGB(0, 0, 128)},          {L"purple", RGB(128, 0, 128)},
            {L"teal", RGB(0, 128, 128)},        {L"olive", RGB(128, 128, 0)},
            {L"lime", RGB(0, 255, 0)},          {L"aqua", RGB(0, 255, 255)},
            {L"cyan", RGB(0, 255, 255)},        {L"fuchsia", RGB(255, 0, 255)},
            {L"magenta", RGB(255, 0, 255)},     {L"orange", RGB(255, 165, 0)},
            {L"pink", RGB(255, 192, 203)},      {L"brown", RGB(165, 42, 42)},
            {L"lightgray", RGB(211, 211, 211)}, {L"lightgrey", RGB(211, 211, 211)},
            {L"darkgray", RGB(169, 169, 169)},  {L"darkblue", RGB(0, 0, 139)},
            {L"darkgreen", RGB(0, 100, 0)},     {L"gold", RGB(255, 215, 0)},
            {L"beige", RGB(245, 245, 220)},     {L"ivory", RGB(255, 255, 240)},
            {L"skyblue", RGB(135, 206, 235)},   {L"lightblue", RGB(173, 216, 230)},
            {L"wheat", RGB(245, 222, 179)},
        };
        for (const auto& n : names)
            if (w == n.name) {
                *out = n.color;
                return true;
            }
    }
    return false;
}

// Lays out fully before painting, however long that takes.
void PagePainter::Paint(HDC hdc, int width, int height, int scrollY) {
    Layout(width);
    PaintBoxes(hdc, width, height, scrollY);
}

void PagePainter::PaintLaidOut(HDC hdc, int width, int height, int scrollY) {
    // Only a width change causes work here: up to 8 ms of layout, after which whatever boxes exist
    // are painted.
    if (width != m_width) LayoutSome(width, 8);
    PaintBoxes(hdc, width, height, scrollY);
}

// Finds the index of the first box whose bottom is below y by binary search.
size_t PagePainter::FirstBoxAt(int y) const {
    // Lines go down the page in box order.
    return std::lower_bound(m_boxes.begin(), m_boxes.end(), y,
                            [](const Box& b, int v) { return b.bottom <= v; }) -
           m_boxes.begin();
}

void PagePainter::PaintBoxes(HDC hdc, int width, int height, int scrollY) {
    // Clears the whole area to the background, then saves the DC's mode, alignment, colour and
    // font so they can be restored at the end.
    FillBox(hdc, 0, 0, width, height, Background());
    int oldMode = SetBkMode(hdc, TRANSPARENT);
    UINT oldAlign = SetTextAlign(hdc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
    COLORREF oldColor = GetTextColor(hdc);
    HGDIOBJ oldFont = GetCurrentObject(hdc, OBJ_FONT);
    std::vector<INT> dx;
    for (size_t i = FirstBoxAt(scrollY); i < m_boxes.size(); ++i) {
        const Box& b = m_boxes[i];
        // Boxes are in line order, so the first box whose line starts below the view ends the
        // loop.
        if (b.top - scrollY > height) break;
        int y = b.y - scrollY;
        if (y + b.h < 0 || y > height) continue;
        const DisplayItem& it = m_items[b.item];
        Font* font = FontFor(it);
        RECT r = {b.x, y, b.x + b.w, y + b.h};
        // Selection works on whole items: every box of each item from m_selFirst to m_selLast is
        // highlighted, and a negative m_selFirst means no selection.
        if (m_selFirst >= 0 && b.item >= m_selFirst && b.item <= m_selLast) FillBox(hdc, b.x, y, b.w, b.h, kSelection);
        switch (it.kind) {
            case DisplayItem::kText: {
                COLORREF color = it.href.empty() ? kTextColor : kLinkColor;
                COLORREF own;
                if (!it.color.empty() && ParseColor(it.color, &own)) color = own;
                const wchar_t* text = it.text.data() + b.start;
                // Each character is drawn at the advance the layout used, so the text fills
                // exactly its box width.
                dx.resize(b.length);
                for (uint32_t c = 0; c < b.length; ++c)
                    dx[c] = Advance(font, it.text.data(), b.start + c, it.text.size());
                SelectObject(hdc, font->font);
                SetTextColor(hdc, color);
                ExtTextOutW(hdc, b.x, y, 0, nullptr, text, b.length, dx.data());
                break;
            }
            case DisplayItem::kButton: {
                FillBox(hdc, b.x, y, b.w, b.h, kButtonFace);
                FrameBox(hdc, b.x, y, b.w, b.h, kButtonBorder);
                SelectObject(hdc, font->font);
                SetTextColor(hdc, kTextColor);
                DrawTextW(hdc, it.text.c_str(), (int)it.text.size(), &r,
                          DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
                break;
            }
            case DisplayItem::kImage: {
                auto pic = m_pictures.find(it.src);
                if (pic != m_pictures.end()) {
                    // A picture is drawn scaled to its box. An image without one shows a frame,
                    // with the alt text in gray once its source has failed.
                    Gdiplus::Graphics g(hdc);
                    g.DrawImage(pic->second->bitmap.get(), b.x, y, b.w, b.h);
                } else {
                    FrameBox(hdc, b.x, y, b.w, b.h, kFrameColor);
                    if (m_failed.count(it.src) && !it.text.empty()) {
                        SelectObject(hdc, FontFor(DisplayItem())->font);
                        SetTextColor(hdc, kGrayText);
                        DrawTextW(hdc, it.text.c_str(), (int)it.text.size(), &r,
                                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
                    }
                }
                break;
            }
            case DisplayItem::kEmbed: {
                FillBox(hdc, b.x, y, b.w, b.h, kEmbedFace);
                FrameBox(hdc, b.x, y, b.w, b.h, kEmbedBorder);
                std::wstring label = L"Plug-in content";
                if (!it.text.empty()) label += L" (" + it.text + L")";
                // The plug-in label uses the button font size.
                DisplayItem small;
                small.kind = DisplayItem::kButton;
                SelectObject(hdc, FontFor(small)->font);
                SetTextColor(hdc, kGrayText);
                DrawTextW(hdc, label.c_str(), (int)label.size(), &r,
                          DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
                break;
            }
        }
    }
    SelectObject(hdc, oldFont);
    SetTextColor(hdc, oldColor);
    SetTextAlign(hdc, oldAlign);
    SetBkMode(hdc, oldMode);
}

// Returns the first box of the item, which for wrapped text covers only its first part. An item
// with no box gives an empty rectangle.
RECT PagePainter::ItemBounds(int item) {
    EnsureLayout();
    // Boxes come in item order.
    auto it = std::lower_bound(m_boxes.begin(), m_boxes.end(), item, [](const Box& b, int v) { return b.item < v; });
    if (it != m_boxes.end() && it->item == item) return RECT{it->x, it->y, it->x + it->w, it->y + it->h};
    return RECT{0, 0, 0, 0};
}

PagePainter::Hit PagePainter::HitTest(int x, int y) {
    // Layout is finished only when dirty, so a clean but partly laid-out list is searched only as
    // far as it goes.
    if (m_dirty) EnsureLayout();
    Hit hit;
    for (size_t i = FirstBoxAt(y); i < m_boxes.size(); ++i) {
        const Box& b = m_boxes[i];
        // Boxes on lines further down cannot contain y.
        if (b.top > y) break;
        if (x < b.x || x >= b.x + b.w || y < b.y || y >= b.y + b.h) continue;
        const DisplayItem& it = m_items[b.item];
        hit.item = b.item;
        hit.kind = it.kind;
        hit.href = it.href;
        hit.target = it.target;
        hit.node = it.node;
        hit.clickable = it.clickable;
        // For text, the hit carries only the words of this box, not the whole item.
        hit.text = it.kind == DisplayItem::kText ? it.text.substr(b.start, b.length) : it.text;
        hit.src = it.src;
        return hit;
    }
    return hit;
}

}  // namespace cef_engine
