// Lays a display list out for a width and paints it into any HDC: background, headings, text wrapped to the
// width (Latin text at spaces, Chinese text between characters), links, buttons, images and plug-in
// placeholders. Also answers which item lies under a point. Text is measured from per-font tables of character
// advances and drawn at exactly those advances, so layout costs a table look-up per character. Layout can go
// in slices (LayoutSome) so that a huge page never holds its thread for long; painting and hit tests look only
// at the lines that show. Not thread-safe: one thread (the window's) uses it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "paint/display_list.h"

namespace Gdiplus {
class Image;
class Font;
class Graphics;
class Bitmap;
}  // namespace Gdiplus

namespace cef_engine {

class PagePainter {
public:
    struct Hit {
        int item = -1;  // index into the list's items, -1 for none
        DisplayItem::Kind kind = DisplayItem::kText;
        std::wstring href, target;
        int node = 0;
        bool clickable = false;  // a script handler runs on click
        std::wstring text;       // the item's text (a link's text, an image's alt)
        std::wstring src;
        bool IsLink() const { return !href.empty(); }
        // A click does something here: the hand cursor shows.
        bool IsActive() const { return item >= 0 && (clickable || !href.empty()); }
    };

    PagePainter();
    ~PagePainter();
    PagePainter(const PagePainter&) = delete;
    PagePainter& operator=(const PagePainter&) = delete;

    // Takes a new list; pictures already decoded for its sources are kept. Layout is redone at the next call
    // that needs it. A large list that goes is freed on a thread of its own.
    void SetDisplayList(DisplayList list);
    // More items at the end of the list (a list that arrives in parts); the layout goes on from where it is,
    // and the items already held stay where they are.
    void AppendItems(std::vector<DisplayItem> items);
    const std::wstring& Url() const { return m_url; }
    size_t ItemCount() const { return m_items.size(); }
    const DisplayItem& Item(size_t i) const { return m_items[i]; }
    // The text of items first..last as a selection copies it (the whole list with 0 and -1).
    std::wstring Text(int first = 0, int last = -1) const;

    // Image sources the list names from item 'from' on that have neither a picture nor a failure yet (each
    // named once).
    std::vector<std::wstring> PendingImages(size_t from = 0) const;
    // A fetched image: decoded with GDI+ (PNG, JPEG, GIF, BMP). False when it cannot be decoded; the item
    // then shows its alt text in a frame, as after SetImageFailed.
    bool SetImageData(const std::wstring& src, const std::string& bytes);
    void SetImageFailed(const std::wstring& src);
    bool HasImage(const std::wstring& src) const;

    // Items first..last show as selected (-1, -1 for none).
    void SetSelection(int first, int last);

    // Lays out for a client width (pixels); returns the content height.
    int Layout(int width);
    int ContentHeight();
    // Goes on laying out for a width for about budgetMs milliseconds; true when the whole list is laid out.
    bool LayoutSome(int width, double budgetMs);
    bool LayoutDone() const { return !m_dirty && m_next >= m_items.size(); }
    // The height of what is laid out so far.
    int LaidOutHeight() const { return m_contentHeight; }
    // Paints the part of the page that shows in a client area of width x height scrolled down by scrollY.
    void Paint(HDC hdc, int width, int height, int scrollY);
    // The same with only what is laid out so far (the rest shows the background).
    void PaintLaidOut(HDC hdc, int width, int height, int scrollY);
    // Point in page coordinates (client y + scroll).
    Hit HitTest(int x, int y);
    // The box of an item's first fragment, in page coordinates; empty when the item has none.
    RECT ItemBounds(int item);
    // The page's background colour (0x00BBGGRR), white when unset or unreadable.
    COLORREF Background() const;

    // Colour text as CSS writes it ("#f00", "#ff0000", "rgb(1,2,3)", a common name, or a background
    // shorthand that holds one); false when none is found.
    static bool ParseColor(const std::wstring& text, COLORREF* out);

private:
    struct Box {
        int item;
        int x, y, w, h;
        int top, bottom;          // the line it stands on
        uint32_t start, length;  // the part of the item's text it shows (text items)
    };
    struct Picture;
    struct Font;

    void EnsureLayout();
    void ResetLayout();
    void LayoutItem(size_t i);
    void FinishLine(int gapBefore, bool wrap);
    void SettleOpenLine();
    void Place(int item, int w, int h, uint32_t start, uint32_t length, int spaceW);
    bool LineEmpty() const { return m_lineStart == m_boxes.size() && m_lineH == 0; }
    Font* FontFor(const DisplayItem& item);
    int Advance(Font* font, const wchar_t* text, size_t i, size_t n);
    int TextWidth(Font* font, const std::wstring& text);
    void ImageSize(const DisplayItem& item, int maxWidth, int* w, int* h);
    // Index of the first box whose line reaches down to y.
    size_t FirstBoxAt(int y) const;
    void PaintBoxes(HDC hdc, int width, int height, int scrollY);

    std::wstring m_url, m_background;
    std::deque<DisplayItem> m_items;  // appended parts never move the items before them
    std::map<std::wstring, std::shared_ptr<Picture>> m_pictures;  // by source
    std::map<std::wstring, bool> m_failed;
    std::vector<Box> m_boxes;
    int m_width = -1;
    int m_selFirst = -1, m_selLast = -1;
    int m_contentHeight = 0;
    bool m_dirty = true;
    // Where the layout stands: the next item, the pen and the open line.
    size_t m_next = 0;
    int m_x = 0, m_lineTop = 0, m_lineH = 0, m_gapAfter = 0;
    size_t m_lineStart = 0;
    bool m_pendingSpace = false;
    std::map<int, std::unique_ptr<Font>> m_fonts;  // key: size * 4 + bold * 2 + underline
    HDC m_measure = nullptr;
};

// GDI+ for the whole process, started once on first use.
bool EnsureGdiplus();

}  // namespace cef_engine
