// Lays a display list out for a width and paints it with GDI+ into any HDC: background, headings, text
// wrapped to the width (Latin text at spaces, Chinese text between characters), links, buttons, images and
// plug-in placeholders. Also answers which item lies under a point. Not thread-safe: one thread (the
// window's) uses it.
#pragma once

#include <windows.h>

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
    // that needs it.
    void SetDisplayList(DisplayList list);
    const DisplayList& List() const { return m_list; }

    // Image sources the list names that have neither a picture nor a failure yet (each named once).
    std::vector<std::wstring> PendingImages() const;
    // A fetched image: decoded with GDI+ (PNG, JPEG, GIF, BMP). False when it cannot be decoded; the item
    // then shows its alt text in a frame, as after SetImageFailed.
    bool SetImageData(const std::wstring& src, const std::string& bytes);
    void SetImageFailed(const std::wstring& src);
    bool HasImage(const std::wstring& src) const;

    // Scale of the page (1 is 100%). The methods below take and give client pixels at that scale; layout
    // happens at the client width divided by it.
    void SetZoom(double zoom);
    double Zoom() const { return m_zoom; }
    // Items first..last show as selected (-1, -1 for none).
    void SetSelection(int first, int last);

    // Lays out for a client width (pixels); returns the content height.
    int Layout(int width);
    int ContentHeight();
    // Paints the part of the page that shows in a client area of width x height scrolled down by scrollY.
    void Paint(HDC hdc, int width, int height, int scrollY);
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
        std::wstring text;  // the text of this fragment (text items)
    };
    struct Picture;

    void EnsureLayout();
    Gdiplus::Font* FontFor(const DisplayItem& item);
    float TextWidth(Gdiplus::Font* font, const std::wstring& text);
    int LineHeightOf(Gdiplus::Font* font);
    void ImageSize(const DisplayItem& item, int maxWidth, int* w, int* h);

    DisplayList m_list;
    std::map<std::wstring, std::shared_ptr<Picture>> m_pictures;  // by source
    std::map<std::wstring, bool> m_failed;
    std::vector<Box> m_boxes;
    int m_width = -1;
    double m_zoom = 1.0;
    int m_selFirst = -1, m_selLast = -1;
    int m_contentHeight = 0;
    bool m_dirty = true;
    std::map<int, std::unique_ptr<Gdiplus::Font>> m_fonts;  // key: size * 4 + bold * 2 + underline
    std::unique_ptr<Gdiplus::Bitmap> m_measureBitmap;
    std::unique_ptr<Gdiplus::Graphics> m_measure;
};

// GDI+ for the whole process, started once on first use.
bool EnsureGdiplus();

}  // namespace cef_engine
