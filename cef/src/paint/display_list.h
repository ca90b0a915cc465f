// What a page shows, as the renderer reads it from its document and the browser window paints it: a flat list
// of inline items in document order (text runs, buttons, images, plug-in placeholders), each marked with the
// line break before it, its heading level, its link and the node a click on it goes to. It travels from the
// renderer to the browser process as a CefListValue.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "include/cef_values.h"
#include "common/value_node.h"

class HtmlDocument;
class HtmlNode;

namespace cef_engine {

struct DisplayItem {
    enum Kind { kText = 0, kButton = 1, kImage = 2, kEmbed = 3 };
    Kind kind = kText;
    bool newLine = false;       // starts a new line: a block boundary or <br>
    bool bold = false;          // b, strong, th and headings
    bool clickable = false;     // a click on it runs a script handler
    int heading = 0;            // 1..6 inside h1..h6, else 0
    std::wstring text;          // the text run, a button's label, an image's alt, a plug-in's type
    std::wstring href;          // absolute link target when inside <a href>
    std::wstring target;        // the link's target attribute
    std::wstring src;           // image or plug-in source, absolute
    int width = 0, height = 0;  // from the element's attributes, 0 when absent
    int node = 0;               // id of the innermost element, where a click is dispatched
    std::wstring elementId;     // id attribute of the nearest element that has one
    std::wstring color;         // text colour as written (style color, <font color>, <body text>); "" default

    bool operator==(const DisplayItem& o) const;
};

struct DisplayList {
    std::wstring url;
    std::wstring background;  // the page's background colour as written; empty for none
    std::vector<DisplayItem> items;

    CefRefPtr<CefListValue> ToListValue() const;
    // Tolerant: entries of the wrong shape are skipped; false only when the value is no display list at all.
    static bool FromListValue(CefRefPtr<CefListValue> value, DisplayList* out);
    static bool FromNode(const NodePtr& value, DisplayList* out);

    // The list in parts of the same wire form, each with the url and background, for a channel whose
    // messages are bounded: the first part holds at most firstItems items (what shows first), every part
    // at most about maxChars characters of text. A longer text run goes on in the items after it.
    std::vector<NodePtr> ToParts(size_t firstItems, size_t maxChars) const;
};

// Packs items into parts of the wire form (as DisplayList::ToParts makes them) as they come, handing each part
// to onPart as soon as it is full, so that a long list travels while it is still being read.
class DisplayListPacker {
public:
    // onPart returns false when the part could not go: packing then stops.
    DisplayListPacker(const std::wstring& url, const std::wstring& background, size_t firstItems, size_t maxChars,
                      std::function<bool(NodePtr)> onPart);
    bool Add(const DisplayItem& item);  // false once a part could not go
    bool Finish();                      // hands on the last part (a list without items is one part)

private:
    void Close();
    std::wstring m_url, m_background;
    size_t m_maxChars;
    std::function<bool(NodePtr)> m_onPart;
    NodePtr m_bin;
    size_t m_chars = 0, m_count = 0, m_limit, m_parts = 0;
    bool m_ok = true;
};

// Reads the visible content of a document, at most maxItems items of it. hasClickHandler tells which
// elements would run a script on click (may be empty: none).
DisplayList BuildDisplayList(const HtmlDocument& doc, const std::function<bool(const HtmlNode*)>& hasClickHandler,
                             size_t maxItems = static_cast<size_t>(-1));
// The same items handed to emit one by one as they are read (the list's url is doc.url and its background
// doc.background_color); reading stops when emit returns false.
void ReadDisplayItems(const HtmlDocument& doc, const std::function<bool(const HtmlNode*)>& hasClickHandler,
                      size_t maxItems, const std::function<bool(DisplayItem&)>& emit);

}  // namespace cef_engine
