#include "paint/page_painter.h"

#include <gdiplus.h>
#include <shlwapi.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace cef_engine {

namespace {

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

int HeadingSize(int level) {
    static const int sizes[] = {kBaseSize, 32, 24, 19, 16, 13, 11};
    return sizes[level >= 0 && level <= 6 ? level : 0];
}

Gdiplus::Color ToColor(COLORREF c) { return Gdiplus::Color(255, GetRValue(c), GetGValue(c), GetBValue(c)); }

// Characters between which a line may break although no space separates them (CJK scripts and punctuation).
bool IsBreakAnywhere(wchar_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF);
}

struct Token {
    std::wstring text;
    bool spaceBefore;
};

std::vector<Token> Tokenize(const std::wstring& text, bool* leadingSpace, bool* trailingSpace) {
    std::vector<Token> out;
    bool space = false;
    *leadingSpace = !text.empty() && text[0] == L' ';
    std::wstring word;
    bool wordSpace = false;
    auto flush = [&]() {
        if (!word.empty()) out.push_back({word, wordSpace});
        word.clear();
    };
    for (wchar_t c : text) {
        if (c == L' ') {
            flush();
            space = true;
            continue;
        }
        if (IsBreakAnywhere(c)) {
            flush();
            out.push_back({std::wstring(1, c), space});
            space = false;
            continue;
        }
        if (word.empty()) wordSpace = space;
        space = false;
        word += c;
    }
    flush();
    *trailingSpace = space;
    if (!out.empty()) out[0].spaceBefore = false;  // the caller decides about the leading space
    return out;
}

}  // namespace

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

PagePainter::PagePainter() {
    EnsureGdiplus();
    m_measureBitmap.reset(new Gdiplus::Bitmap(1, 1, PixelFormat32bppARGB));
    m_measure.reset(new Gdiplus::Graphics(m_measureBitmap.get()));
    m_measure->SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
}

PagePainter::~PagePainter() {
    m_measure.reset();
    m_measureBitmap.reset();
    m_fonts.clear();
    m_pictures.clear();
}

void PagePainter::SetDisplayList(DisplayList list) {
    m_list = std::move(list);
    m_dirty = true;
}

std::vector<std::wstring> PagePainter::PendingImages() const {
    std::vector<std::wstring> out;
    for (const DisplayItem& it : m_list.items) {
        if (it.kind != DisplayItem::kImage || it.src.empty()) continue;
        if (m_pictures.count(it.src) || m_failed.count(it.src)) continue;
        if (std::find(out.begin(), out.end(), it.src) == out.end()) out.push_back(it.src);
    }
    return out;
}

bool PagePainter::SetImageData(const std::wstring& src, const std::string& bytes) {
    std::shared_ptr<Picture> pic;
    if (!bytes.empty() && bytes.size() < 0x7fffffff) {
        IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), (UINT)bytes.size());
        if (stream) {
            std::unique_ptr<Gdiplus::Image> image(Gdiplus::Image::FromStream(stream));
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
    m_pictures[src] = pic;
    m_failed.erase(src);
    m_dirty = true;
    return true;
}

void PagePainter::SetImageFailed(const std::wstring& src) {
    m_pictures.erase(src);
    m_failed[src] = true;
    m_dirty = true;
}

bool PagePainter::HasImage(const std::wstring& src) const { return m_pictures.count(src) != 0; }

Gdiplus::Font* PagePainter::FontFor(const DisplayItem& item) {
    int size = item.kind == DisplayItem::kButton ? kButtonSize : HeadingSize(item.heading);
    bool bold = item.bold || item.heading > 0;
    bool underline = !item.href.empty() && item.kind == DisplayItem::kText;
    int key = size * 4 + (bold ? 2 : 0) + (underline ? 1 : 0);
    auto it = m_fonts.find(key);
    if (it != m_fonts.end()) return it->second.get();
    int style = (bold ? Gdiplus::FontStyleBold : 0) | (underline ? Gdiplus::FontStyleUnderline : 0);
    // One family for Latin and Chinese text: GDI+ does not fall back between fonts by itself.
    std::unique_ptr<Gdiplus::Font> font;
    for (const wchar_t* family : {L"Microsoft YaHei", L"SimSun", L"Arial"}) {
        Gdiplus::FontFamily ff(family);
        if (ff.GetLastStatus() != Gdiplus::Ok) continue;
        font.reset(new Gdiplus::Font(&ff, (Gdiplus::REAL)size, style, Gdiplus::UnitPixel));
        if (font->GetLastStatus() == Gdiplus::Ok) break;
        font.reset();
    }
    if (!font)
        font.reset(new Gdiplus::Font(Gdiplus::FontFamily::GenericSansSerif(), (Gdiplus::REAL)size, style,
                                     Gdiplus::UnitPixel));
    Gdiplus::Font* raw = font.get();
    m_fonts[key] = std::move(font);
    return raw;
}

float PagePainter::TextWidth(Gdiplus::Font* font, const std::wstring& text) {
    if (text.empty()) return 0;
    Gdiplus::RectF box;
    Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericTypographic());
    format.SetFormatFlags(format.GetFormatFlags() | Gdiplus::StringFormatFlagsMeasureTrailingSpaces);
    m_measure->MeasureString(text.c_str(), (INT)text.size(), font, Gdiplus::PointF(0, 0), &format, &box);
    return box.Width;
}

int PagePainter::LineHeightOf(Gdiplus::Font* font) {
    return (int)std::ceil(font->GetHeight(m_measure.get()));
}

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
            Gdiplus::Font* f = FontFor(DisplayItem());
            if (iw <= 0) iw = (int)std::ceil(TextWidth(f, item.text)) + 8;
            if (ih <= 0) ih = LineHeightOf(f) + 6;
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

void PagePainter::SetZoom(double zoom) {
    if (!(zoom > 0.01 && zoom < 100)) return;
    if (zoom != m_zoom) m_width = -1;  // laid out again at the new width
    m_zoom = zoom;
}

void PagePainter::SetSelection(int first, int last) {
    m_selFirst = first;
    m_selLast = last;
}

int PagePainter::Layout(int width) {
    width = static_cast<int>(std::lround(width / m_zoom));
    if (width != m_width) m_dirty = true;
    m_width = width;
    EnsureLayout();
    return static_cast<int>(std::ceil(m_contentHeight * m_zoom));
}

int PagePainter::ContentHeight() {
    EnsureLayout();
    return static_cast<int>(std::ceil(m_contentHeight * m_zoom));
}

void PagePainter::EnsureLayout() {
    if (!m_dirty) return;
    m_dirty = false;
    m_boxes.clear();
    const int avail = std::max(m_width - 2 * kMargin, 40);
    const int right = kMargin + avail;
    int x = kMargin, lineTop = kMargin, lineH = 0;
    size_t lineStart = 0;
    bool pendingSpace = false;
    int gapAfter = 0;  // space a heading wants below itself

    auto finishLine = [&](int gapBefore, bool wrap) {
        for (size_t i = lineStart; i < m_boxes.size(); ++i) m_boxes[i].y = lineTop + lineH - m_boxes[i].h;
        lineTop += lineH + (wrap ? 0 : std::max(gapBefore, gapAfter));
        if (!wrap) gapAfter = 0;
        lineH = 0;
        x = kMargin;
        lineStart = m_boxes.size();
        pendingSpace = false;
    };
    auto lineEmpty = [&]() { return lineStart == m_boxes.size() && lineH == 0; };
    auto place = [&](int item, int w, int h, const std::wstring& text, float spaceW) {
        if (!lineEmpty() && pendingSpace) x += (int)std::lround(spaceW);
        if (!lineEmpty() && x + w > right) finishLine(0, true);
        pendingSpace = false;
        m_boxes.push_back({item, x, lineTop, w, h, text});
        x += w;
        lineH = std::max(lineH, h);
    };

    for (size_t i = 0; i < m_list.items.size(); ++i) {
        const DisplayItem& it = m_list.items[i];
        Gdiplus::Font* font = FontFor(it);
        const int size = it.kind == DisplayItem::kButton ? kButtonSize : HeadingSize(it.heading);
        const int blockGap = it.heading > 0 ? size / 2 : 4;
        if (it.newLine && !lineEmpty()) {
            finishLine(blockGap, false);
        } else if (it.newLine && i == 0 && it.heading > 0) {
            lineTop += blockGap;
        }
        if (it.heading > 0) gapAfter = blockGap;
        const float spaceW = (float)size * 0.28f;
        switch (it.kind) {
            case DisplayItem::kText: {
                bool lead = false, trail = false;
                std::vector<Token> tokens = Tokenize(it.text, &lead, &trail);
                if (lead) pendingSpace = true;
                if (it.text.empty() && lineEmpty())
                    lineH = LineHeightOf(font);  // an empty line keeps its height
                int lh = LineHeightOf(font);
                for (size_t t = 0; t < tokens.size(); ++t) {
                    if (t > 0 && tokens[t].spaceBefore) pendingSpace = true;
                    int tw = (int)std::ceil(TextWidth(font, tokens[t].text));
                    if (tw > avail) {
                        // A word wider than the page breaks between its characters.
                        for (wchar_t c : tokens[t].text) {
                            std::wstring one(1, c);
                            int cw = (int)std::ceil(TextWidth(font, one));
                            Box* last = m_boxes.empty() ? nullptr : &m_boxes.back();
                            if (last && last->item == (int)i && !lineEmpty() && m_boxes.size() > lineStart &&
                                !pendingSpace && x + cw <= right) {
                                last->text += one;
                                last->w += cw;
                                x += cw;
                            } else {
                                place((int)i, cw, lh, one, spaceW);
                            }
                        }
                        continue;
                    }
                    // Words of one item on one line share a box.
                    Box* last = m_boxes.empty() ? nullptr : &m_boxes.back();
                    int sp = pendingSpace ? (int)std::lround(spaceW) : 0;
                    if (last && last->item == (int)i && m_boxes.size() > lineStart && x + sp + tw <= right) {
                        last->text += pendingSpace ? L" " + tokens[t].text : tokens[t].text;
                        // Measured as a whole: what DrawString will use.
                        int nw = (int)std::ceil(TextWidth(font, last->text));
                        x += nw - last->w;
                        last->w = nw;
                        pendingSpace = false;
                    } else {
                        place((int)i, tw, lh, tokens[t].text, spaceW);
                    }
                }
                if (trail) pendingSpace = true;
                break;
            }
            case DisplayItem::kButton: {
                int tw = (int)std::ceil(TextWidth(font, it.text));
                int w = std::min(tw + 2 * kButtonPadX + 2, avail);
                int h = LineHeightOf(font) + 2 * kButtonPadY + 2;
                place((int)i, w, h, it.text, spaceW);
                break;
            }
            case DisplayItem::kImage: {
                int w, h;
                ImageSize(it, avail, &w, &h);
                place((int)i, w, h, std::wstring(), spaceW);
                break;
            }
            case DisplayItem::kEmbed: {
                int w = it.width > 0 ? it.width : kEmbedWidth;
                int h = it.height > 0 ? it.height : kEmbedHeight;
                if (w > avail) w = avail;
                place((int)i, w, h, std::wstring(), spaceW);
                break;
            }
        }
    }
    finishLine(0, false);
    m_contentHeight = lineTop + kMargin;
}

COLORREF PagePainter::Background() const {
    COLORREF c;
    return ParseColor(m_list.background, &c) ? c : RGB(255, 255, 255);
}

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
            if (h.size() == 3) h = {h[0], h[0], h[1], h[1], h[2], h[2]};
            if (h.size() != 6) continue;
            unsigned long v = wcstoul(h.c_str(), nullptr, 16);
            *out = RGB((v >> 16) & 255, (v >> 8) & 255, v & 255);
            return true;
        }
        if (w.compare(0, 4, L"rgb(") == 0 || w.compare(0, 5, L"rgba(") == 0) {
            int r, g, b;
            const wchar_t* p = w.c_str() + w.find(L'(') + 1;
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

void PagePainter::Paint(HDC hdc, int width, int height, int scrollY) {
    if (static_cast<int>(std::lround(width / m_zoom)) != m_width) Layout(width);
    EnsureLayout();
    Gdiplus::Graphics g(hdc);
    // Everything below is in page pixels; the zoom scales it onto the client.
    g.ScaleTransform(static_cast<Gdiplus::REAL>(m_zoom), static_cast<Gdiplus::REAL>(m_zoom));
    width = static_cast<int>(std::ceil(width / m_zoom));
    height = static_cast<int>(std::ceil(height / m_zoom));
    scrollY = static_cast<int>(std::lround(scrollY / m_zoom));
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    Gdiplus::SolidBrush bg(ToColor(Background()));
    g.FillRectangle(&bg, 0, 0, width, height);
    Gdiplus::StringFormat typographic(Gdiplus::StringFormat::GenericTypographic());
    typographic.SetFormatFlags(typographic.GetFormatFlags() |
                               Gdiplus::StringFormatFlagsMeasureTrailingSpaces |
                               Gdiplus::StringFormatFlagsNoWrap);
    Gdiplus::StringFormat centered(Gdiplus::StringFormat::GenericTypographic());
    centered.SetAlignment(Gdiplus::StringAlignmentCenter);
    centered.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    centered.SetFormatFlags(centered.GetFormatFlags() | Gdiplus::StringFormatFlagsNoWrap);
    centered.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);

    for (const Box& b : m_boxes) {
        int y = b.y - scrollY;
        if (y + b.h < 0 || y > height) continue;
        const DisplayItem& it = m_list.items[b.item];
        Gdiplus::Font* font = FontFor(it);
        if (b.item >= m_selFirst && b.item <= m_selLast && m_selFirst >= 0) {
            Gdiplus::SolidBrush selected(ToColor(kSelection));
            g.FillRectangle(&selected, b.x, y, b.w, b.h);
        }
        switch (it.kind) {
            case DisplayItem::kText: {
                COLORREF color = it.href.empty() ? kTextColor : kLinkColor;
                COLORREF own;
                if (!it.color.empty() && ParseColor(it.color, &own)) color = own;
                Gdiplus::SolidBrush brush(ToColor(color));
                g.DrawString(b.text.c_str(), (INT)b.text.size(), font,
                             Gdiplus::PointF((Gdiplus::REAL)b.x, (Gdiplus::REAL)y), &typographic, &brush);
                break;
            }
            case DisplayItem::kButton: {
                Gdiplus::SolidBrush face(ToColor(kButtonFace));
                Gdiplus::Pen border(ToColor(kButtonBorder), 1);
                g.FillRectangle(&face, b.x, y, b.w, b.h);
                g.DrawRectangle(&border, b.x, y, b.w - 1, b.h - 1);
                Gdiplus::SolidBrush brush(ToColor(kTextColor));
                Gdiplus::RectF r((Gdiplus::REAL)b.x, (Gdiplus::REAL)y, (Gdiplus::REAL)b.w,
                                 (Gdiplus::REAL)b.h);
                g.DrawString(it.text.c_str(), (INT)it.text.size(), font, r, &centered, &brush);
                break;
            }
            case DisplayItem::kImage: {
                auto pic = m_pictures.find(it.src);
                if (pic != m_pictures.end()) {
                    g.DrawImage(pic->second->bitmap.get(), b.x, y, b.w, b.h);
                } else {
                    Gdiplus::Pen frame(ToColor(kFrameColor), 1);
                    g.DrawRectangle(&frame, b.x, y, b.w - 1, b.h - 1);
                    if (m_failed.count(it.src) && !it.text.empty()) {
                        Gdiplus::SolidBrush brush(ToColor(kGrayText));
                        Gdiplus::RectF r((Gdiplus::REAL)b.x, (Gdiplus::REAL)y, (Gdiplus::REAL)b.w,
                                         (Gdiplus::REAL)b.h);
                        Gdiplus::Font* f = FontFor(DisplayItem());
                        g.DrawString(it.text.c_str(), (INT)it.text.size(), f, r, &centered, &brush);
                    }
                }
                break;
            }
            case DisplayItem::kEmbed: {
                Gdiplus::SolidBrush face(ToColor(kEmbedFace));
                Gdiplus::Pen border(ToColor(kEmbedBorder), 1);
                g.FillRectangle(&face, b.x, y, b.w, b.h);
                g.DrawRectangle(&border, b.x, y, b.w - 1, b.h - 1);
                Gdiplus::SolidBrush brush(ToColor(kGrayText));
                Gdiplus::RectF r((Gdiplus::REAL)b.x, (Gdiplus::REAL)y, (Gdiplus::REAL)b.w,
                                 (Gdiplus::REAL)b.h);
                std::wstring label = L"Plug-in content";
                if (!it.text.empty()) label += L" (" + it.text + L")";
                DisplayItem small;
                small.kind = DisplayItem::kButton;
                Gdiplus::Font* f = FontFor(small);
                g.DrawString(label.c_str(), (INT)label.size(), f, r, &centered, &brush);
                break;
            }
        }
    }
}

RECT PagePainter::ItemBounds(int item) {
    EnsureLayout();
    auto z = [this](int v) { return static_cast<LONG>(std::lround(v * m_zoom)); };
    for (const Box& b : m_boxes)
        if (b.item == item) return RECT{z(b.x), z(b.y), z(b.x + b.w), z(b.y + b.h)};
    return RECT{0, 0, 0, 0};
}

PagePainter::Hit PagePainter::HitTest(int x, int y) {
    EnsureLayout();
    x = static_cast<int>(std::floor(x / m_zoom));
    y = static_cast<int>(std::floor(y / m_zoom));
    Hit hit;
    for (const Box& b : m_boxes) {
        if (x < b.x || x >= b.x + b.w || y < b.y || y >= b.y + b.h) continue;
        const DisplayItem& it = m_list.items[b.item];
        hit.item = b.item;
        hit.kind = it.kind;
        hit.href = it.href;
        hit.target = it.target;
        hit.node = it.node;
        hit.clickable = it.clickable;
        hit.text = it.kind == DisplayItem::kText ? b.text : it.text;
        hit.src = it.src;
        return hit;
    }
    return hit;
}

}  // namespace cef_engine
