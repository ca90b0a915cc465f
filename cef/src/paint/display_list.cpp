/*
 * Turns a parsed HTML document into a flat list of display items (text runs, images, embeds,
 * buttons and empty lines) and moves such lists between processes in two forms. ReadDisplayItems
 * walks the tree depth-first with an explicit stack. Each stack frame carries the style its
 * children inherit, and a pending-break flag set by block elements and br becomes the next item's
 * newLine. BuildDisplayList collects what it emits. ToListValue writes one list per item, while
 * DisplayListPacker packs items into binary parts bounded by an item count for the first part and
 * a character budget for all of them. FromNode reads either form back.
 */
#include "paint/display_list.h"

#include <algorithm>
#include <cwctype>
#include <deque>
#include <unordered_set>

#include "html/html_document.h"
#include "html/url_util.h"

namespace cef_engine {

namespace {

// Entering one of these sets a pending break before its content, and leaving it sets another
// after. The lookup is an exact, case-sensitive match on the stored tag.
bool IsBlockTag(const std::wstring& t) {
    static const std::unordered_set<std::wstring> tags(
                  {L"address", L"article", L"aside",  L"blockquote", L"center",  L"dd",       L"details",
                   L"dialog",  L"dir",     L"div",    L"dl",         L"dt",      L"fieldset", L"figcaption",
                   L"figure",  L"footer",  L"form",   L"h1",         L"h2",      L"h3",       L"h4",
                   L"h5",      L"h6",      L"header", L"hr",         L"li",      L"main",     L"menu",
                   L"nav",     L"ol",      L"p",      L"pre",        L"section", L"table",    L"ul",
                   L"body",    L"td",      L"th",     L"tr",         L"caption", L"summary"});
    return tags.count(t) != 0;
}

// Elements whose content is never shown as page text.
bool IsSkipped(const std::wstring& t) {
    // The walk never pushes these elements, so their whole subtree is dropped, not only their own
    // text.
    static const std::unordered_set<std::wstring> tags(
                  {L"head", L"script", L"style", L"title", L"noscript", L"template", L"select", L"textarea",
                   L"iframe", L"frame", L"frameset", L"meta", L"link", L"base", L"param", L"option"});
    return tags.count(t) != 0;
}

// A missing or empty attribute gives 0; otherwise _wtoi stops at the first non-digit, so "120px"
// gives 120 and "abc" gives 0.
int Attr(const HtmlNode* n, const wchar_t* name) {
    std::wstring v = n->Attribute(name);
    return v.empty() ? 0 : _wtoi(v.c_str());
}

// Each run of HTML whitespace becomes one space, kept at either end: "  a\n\n b " gives " a b ".
// Empty input gives empty output.
std::wstring CollapseSpaces(const std::wstring& s) {
    std::wstring out;
    bool space = false;
    for (wchar_t c : s) {
        if (c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\f') {
            space = true;
            continue;
        }
        if (space) out += L' ';
        space = false;
        out += c;
    }
    if (space) out += L' ';
    return out;
}

// Strings of the style point into the document or into the builder's own store: copying a style is cheap.
struct Style {
    int heading = 0;
    bool bold = false;
    bool pre = false;
    const std::wstring *href = nullptr, *target = nullptr, *elementId = nullptr, *color = nullptr;
};

// A null pointer reads as a static empty string, so the returned reference stays valid after the
// call.
const std::wstring& Or(const std::wstring* s) {
    static const std::wstring empty;
    return s ? *s : empty;
}

}  // namespace

// Compares every field, the node id and colour included, so two items with the same text from
// different elements differ.
bool DisplayItem::operator==(const DisplayItem& o) const {
    return kind == o.kind && newLine == o.newLine && bold == o.bold && clickable == o.clickable &&
           heading == o.heading && text == o.text && href == o.href && target == o.target && src == o.src &&
           width == o.width && height == o.height && node == o.node && elementId == o.elementId &&
           color == o.color;
}

// The callback always returns true, so only maxItems ends the walk early.
DisplayList BuildDisplayList(const HtmlDocument& doc, const std::function<bool(const HtmlNode*)>& hasClickHandler,
                             size_t maxItems) {
    DisplayList list;
    list.url = doc.url;
    list.background = doc.background_color();
    ReadDisplayItems(doc, hasClickHandler, maxItems, [&](DisplayItem& item) {
        list.items.push_back(std::move(item));
        return true;
    });
    return list;
}

void ReadDisplayItems(const HtmlDocument& doc, const std::function<bool(const HtmlNode*)>& hasClickHandler,
                      size_t maxItems, const std::function<bool(DisplayItem&)>& emit) {
    std::wstring base = doc.url;
    for (HtmlNode* n : {doc.root()}) {
        // <base href> changes what relative URLs mean, as it does for the reader.
        std::vector<const HtmlNode*> todo{n};
        while (!todo.empty()) {
            const HtmlNode* c = todo.back();
            todo.pop_back();
            // The first <base> with an href in document order wins, and it is resolved against the
            // document's own URL.
            if (c->IsElement(L"base") && c->GetAttribute(L"href")) {
                base = ResolveUrl(doc.url, c->Attribute(L"href"));
                break;
            }
            // The body subtree is not searched, so only a <base> outside body counts.
            if (c->IsElement(L"body")) continue;
            // Children are pushed in reverse so that the back of the vector, popped next, is the
            // earliest child.
            for (auto it = c->children.rbegin(); it != c->children.rend(); ++it) todo.push_back(it->get());
        }
    }

    // Set when a block edge, a br or a preformatted newline is passed; the next added item
    // consumes it as its newLine.
    bool pendingBreak = false;
    // A deque's push_back does not move existing elements, so pointers returned by keep stay valid
    // for the rest of the walk.
    std::deque<std::wstring> store;  // strings made while reading (resolved links, colours)
    auto keep = [&](std::wstring s) { store.push_back(std::move(s)); return &store.back(); };
    // False when no callback was given or there is no enclosing element.
    auto clickable = [&](const HtmlNode* n) { return hasClickHandler && n && hasClickHandler(n); };
    size_t count = 0;
    bool going = true;
    // The first item always starts a line (count is 0). Once emit returns false, going ends both
    // the main loop and the preformatted loop.
    auto add = [&](DisplayItem& item, const Style& st, const HtmlNode* element) {
        item.newLine = pendingBreak || count == 0;
        pendingBreak = false;
        item.heading = st.heading;
        item.bold = item.bold || st.bold;
        item.href = Or(st.href);
        item.target = Or(st.target);
        item.elementId = Or(st.elementId);
        item.color = Or(st.color);
        item.node = element ? element->id : 0;
        item.clickable = clickable(element);
        ++count;
        going = emit(item);
    };

    // An element being walked, the index of its next child, and the style its children inherit.
    struct Frame {
        const HtmlNode* node;
        size_t next;
        Style style;
    };
    std::vector<Frame> stack;
    stack.push_back({doc.root(), 0, Style()});
    // Stops when the stack empties, maxItems items have been added, or emit asks to stop.
    while (!stack.empty() && count < maxItems && going) {
        Frame& top = stack.back();
        // Leaving a block element marks a break, so whatever follows starts a new line.
        if (top.next >= top.node->children.size()) {
            if (top.node->type == HtmlNode::kElement && IsBlockTag(top.node->tag)) pendingBreak = true;
            stack.pop_back();
            continue;
        }
        const HtmlNode* c = top.node->children[top.next++].get();
        // A copy, so the style in use does not depend on the frame reference, which a later
        // push_back may reallocate away.
        const Style st = top.style;
        // Text and br items take the parent element for their node id and clickability; this is
        // null when the parent is not an element.
        const HtmlNode* element = top.node->type == HtmlNode::kElement ? top.node : nullptr;
        if (c->type == HtmlNode::kText) {
            if (st.pre) {
                // Preformatted text keeps its lines.
                size_t i = 0;
                const std::wstring& t = c->text;
                // Splits on newlines and drops a trailing \r. For "a\nb\n": i=0 gives "a" and a
                // break; i=2 gives "b" and a break; at i=4 the empty rest adds nothing, and i=5
                // ends the loop.
                while (i <= t.size() && going) {
                    size_t e = t.find(L'\n', i);
                    if (e == std::wstring::npos) e = t.size();
                    std::wstring line = t.substr(i, e - i);
                    if (!line.empty() && line.back() == L'\r') line.pop_back();
                    if (!line.empty()) {
                        DisplayItem item;
                        item.text = line;
                        add(item, st, element);
                    }
                    // A break follows only a newline, so the last line runs on into whatever comes
                    // next.
                    if (e < t.size()) pendingBreak = true;
                    i = e + 1;
                }
                continue;
            }
            std::wstring text = CollapseSpaces(c->text);
            // A lone space where a line is about to begin would show as a leading space, so it is
            // dropped.
            if (text.empty() || (text == L" " && (pendingBreak || count == 0))) continue;
            DisplayItem item;
            item.text = text;
            add(item, st, element);
            continue;
        }
        // Comments, other node types and skipped elements are dropped together with their content.
        if (c->type != HtmlNode::kElement || IsSkipped(c->tag)) continue;
        // Its ancestors were shown, or the walk would not have come here.
        const bool styled = c->GetAttribute(L"style") != nullptr;
        // A hidden attribute or an inline display:none drops the whole subtree. Only the element's
        // own style attribute is consulted.
        if (c->GetAttribute(L"hidden") || (styled && c->StyleDisplay() == L"none")) continue;
        const std::wstring& t = c->tag;
        Style cs = st;
        // An empty id does not replace the inherited one, so items carry the nearest non-empty id.
        if (const std::wstring* id = c->GetAttribute(L"id"))
            if (!id->empty()) cs.elementId = id;
        // A br directly after another break adds an empty item, so "a<br><br>b" shows a blank
        // line. The br is never pushed.
        if (t == L"br") {
            if (pendingBreak) {
                DisplayItem empty;  // an empty line
                add(empty, cs, c);
            }
            pendingBreak = true;
            continue;
        }
        if (t == L"img") {
            DisplayItem item;
            item.kind = DisplayItem::kImage;
            std::wstring src = c->Attribute(L"src");
            // An empty src stays empty rather than resolving to the base itself.
            item.src = src.empty() ? std::wstring() : ResolveUrl(base, src);
            item.text = c->Attribute(L"alt");
            item.width = Attr(c, L"width");
            item.height = Attr(c, L"height");
            add(item, cs, c);
            continue;
        }
        if (t == L"embed" || t == L"object") {
            DisplayItem item;
            item.kind = DisplayItem::kEmbed;
            // embed reads src and object reads data; the MIME type goes in the item's text.
            std::wstring src = c->Attribute(t == L"embed" ? L"src" : L"data");
            item.src = src.empty() ? std::wstring() : ResolveUrl(base, src);
            item.text = c->Attribute(L"type");
            item.width = Attr(c, L"width");
            item.height = Attr(c, L"height");
            add(item, cs, c);
            continue;  // fallback content of an object is not shown: the placeholder stands for it
        }
        // A button's label is its collapsed, trimmed text content. An input shows only for types
        // button, submit and reset, with its value as the label, and an empty submit or reset gets
        // a default. Neither kind is pushed, so a button's children give no items of their own.
        if (t == L"button" || t == L"input") {
            std::wstring type = c->Attribute(L"type");
            for (auto& ch : type) ch = towlower(ch);
            if (t == L"input" && type != L"button" && type != L"submit" && type != L"reset") continue;
            DisplayItem item;
            item.kind = DisplayItem::kButton;
            item.text = t == L"button" ? CollapseSpaces(c->TextContent()) : c->Attribute(L"value");
            while (!item.text.empty() && item.text.back() == L' ') item.text.pop_back();
            while (!item.text.empty() && item.text[0] == L' ') item.text.erase(0, 1);
            if (item.text.empty() && t == L"input")
                item.text = type == L"submit" ? L"Submit" : type == L"reset" ? L"Reset" : L"";
            add(item, cs, c);
            continue;
        }
        // The text colour is inherited, as CSS's color is.
        std::wstring color = styled ? c->StyleProperty(L"color") : std::wstring();
        if (color.empty() && t == L"font") color = c->Attribute(L"color");
        if (color.empty() && t == L"body") color = c->Attribute(L"text");
        if (!color.empty()) cs.color = keep(std::move(color));
        // The digit gives the level ("h3" gives 3), and headings are bold.
        if (t.size() == 2 && t[0] == L'h' && t[1] >= L'1' && t[1] <= L'6') {
            cs.heading = t[1] - L'0';
            cs.bold = true;
        } else if (t == L"b" || t == L"strong" || t == L"th") {
            cs.bold = true;
        } else if (t == L"pre") {
            cs.pre = true;
        } else if (t == L"a" && c->GetAttribute(L"href")) {
            cs.href = keep(ResolveUrl(base, c->Attribute(L"href")));
            cs.target = c->GetAttribute(L"target");
        }
        // Marks a break before the block's content; popping it later marks another after.
        if (IsBlockTag(t)) pendingBreak = true;
        stack.push_back({c, 0, cs});
    }
}

// Wire form: [url, background, item...], each item [kind, flags, heading, text, href, target, src, width,
// height, node, elementId, color] with flags bit 0 newLine, bit 1 bold, bit 2 clickable.
namespace {

// The url and background open both the list form and every packed part.
NodePtr Head(const DisplayList& list) {
    NodePtr out = NewNode(VTYPE_LIST);
    out->list().push_back(StringNode(list.url));
    out->list().push_back(StringNode(list.background));
    return out;
}

NodePtr ItemNode(const DisplayItem& it) {
    NodePtr v = NewNode(VTYPE_LIST);
    v->list().reserve(12);
    v->list().push_back(IntNode(it.kind));
    // For example, newLine and clickable give 1|4 = 5.
    v->list().push_back(IntNode((it.newLine ? 1 : 0) | (it.bold ? 2 : 0) | (it.clickable ? 4 : 0)));
    v->list().push_back(IntNode(it.heading));
    v->list().push_back(StringNode(it.text));
    v->list().push_back(StringNode(it.href));
    v->list().push_back(StringNode(it.target));
    v->list().push_back(StringNode(it.src));
    v->list().push_back(IntNode(it.width));
    v->list().push_back(IntNode(it.height));
    v->list().push_back(IntNode(it.node));
    v->list().push_back(StringNode(it.elementId));
    v->list().push_back(StringNode(it.color));
    return v;
}

}  // namespace

CefRefPtr<CefListValue> DisplayList::ToListValue() const {
    NodePtr out = Head(*this);
    // The two extra slots hold the url and background from Head.
    out->list().reserve(items.size() + 2);
    for (const DisplayItem& it : items) out->list().push_back(ItemNode(it));
    return WrapList(out, false);
}

// Parts carry their items packed in one binary value: [url, background, binary]. Per item: kind, flags and
// heading as bytes; width, height and node as 32-bit numbers; text, href, target, src, elementId and color as
// a 32-bit length and UTF-16 units; all little-endian.
namespace {

// Little-endian: 0x01020304 is written as 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// Each unit is written as two bytes, low byte first, after a 32-bit unit count; only the low 16
// bits of each wchar_t are kept.
void PutText(std::vector<uint8_t>& out, const wchar_t* s, size_t n) {
    PutU32(out, static_cast<uint32_t>(n));
    size_t at = out.size();
    out.resize(at + 2 * n);
    uint8_t* p = out.data() + at;
    for (size_t k = 0; k < n; ++k) {
        p[2 * k] = static_cast<uint8_t>(s[k] & 0xFF);
        p[2 * k + 1] = static_cast<uint8_t>((s[k] >> 8) & 0xFF);
    }
}

// Only text[from, from+count) is written, so the pieces of a split run share every other field.
// newLine is kept only on the first piece, so the pieces join on one line.
void PutItem(std::vector<uint8_t>& out, const DisplayItem& it, size_t from, size_t count, bool first) {
    out.push_back(static_cast<uint8_t>(it.kind));
    out.push_back(static_cast<uint8_t>(((it.newLine && first) ? 1 : 0) | (it.bold ? 2 : 0) | (it.clickable ? 4 : 0)));
    out.push_back(static_cast<uint8_t>(it.heading));
    PutU32(out, static_cast<uint32_t>(it.width));
    PutU32(out, static_cast<uint32_t>(it.height));
    PutU32(out, static_cast<uint32_t>(it.node));
    PutText(out, it.text.data() + from, count);
    for (const std::wstring* s : {&it.href, &it.target, &it.src, &it.elementId, &it.color})
        PutText(out, s->data(), s->size());
}

// Reads with bounds checks. Once ok is false, every later read gives 0 or an empty string, so one
// check after a series of reads is enough.
struct Unpacker {
    const std::vector<uint8_t>& in;
    size_t pos = 0;
    bool ok = true;
    bool Need(size_t n) {
        if (!ok || in.size() - pos < n) ok = false;
        return ok;
    }
    uint32_t U32() {
        if (!Need(4)) return 0;
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(in[pos + k]) << (8 * k);
        pos += 4;
        return v;
    }
    std::wstring Text() {
        uint32_t n = U32();
        // The length is checked against the remaining bytes before allocation, so a damaged length
        // cannot ask for a huge string.
        if (!ok || n > (in.size() - pos) / 2) {
            ok = false;
            return std::wstring();
        }
        std::wstring s(n, L'\0');
        const uint8_t* p = in.data() + pos;
        for (uint32_t k = 0; k < n; ++k) s[k] = static_cast<wchar_t>(p[2 * k] | (p[2 * k + 1] << 8));
        pos += 2 * static_cast<size_t>(n);
        return s;
    }
};

// Items from a packed part; a damaged part gives the items before the damage.
void Unpack(const std::vector<uint8_t>& bytes, std::vector<DisplayItem>* items) {
    Unpacker u{bytes};
    while (u.ok && u.pos < bytes.size()) {
        // Each item needs 3 header bytes, then three 32-bit numbers and six length-prefixed
        // strings; a short read ends the loop and keeps the earlier items.
        if (!u.Need(3)) break;
        int kind = bytes[u.pos], flags = bytes[u.pos + 1], heading = bytes[u.pos + 2];
        u.pos += 3;
        DisplayItem it;
        it.width = static_cast<int>(u.U32());
        it.height = static_cast<int>(u.U32());
        it.node = static_cast<int>(u.U32());
        it.text = u.Text();
        it.href = u.Text();
        it.target = u.Text();
        it.src = u.Text();
        it.elementId = u.Text();
        it.color = u.Text();
        if (!u.ok) break;
        // An unknown kind skips the item, but its bytes are already consumed, so later items still
        // read correctly.
        if (kind < DisplayItem::kText || kind > DisplayItem::kEmbed) continue;
        it.kind = static_cast<DisplayItem::Kind>(kind);
        it.newLine = (flags & 1) != 0;
        it.bold = (flags & 2) != 0;
        it.clickable = (flags & 4) != 0;
        // A heading above 6 reads as 0.
        it.heading = heading <= 6 ? heading : 0;
        items->push_back(std::move(it));
    }
}

}  // namespace

// The callback always accepts, so every part is collected.
std::vector<NodePtr> DisplayList::ToParts(size_t firstItems, size_t maxChars) const {
    std::vector<NodePtr> parts;
    DisplayListPacker packer(url, background, firstItems, maxChars, [&](NodePtr part) {
        parts.push_back(std::move(part));
        return true;
    });
    for (const DisplayItem& it : items) packer.Add(it);
    packer.Finish();
    return parts;
}

// maxChars has a floor of 1024, so a piece of a long run has at least 512 units; firstItems has a
// floor of 1.
DisplayListPacker::DisplayListPacker(const std::wstring& url, const std::wstring& background, size_t firstItems,
                                     size_t maxChars, std::function<bool(NodePtr)> onPart)
    : m_url(url), m_background(background), m_maxChars(std::max<size_t>(maxChars, 1024)),
      m_onPart(std::move(onPart)), m_bin(NewNode(VTYPE_BINARY)), m_limit(std::max<size_t>(firstItems, 1)) {}

// Sends the current part and starts an empty one. The item limit is lifted after the first part,
// so later parts are bounded by characters only. Once onPart refuses a part, m_ok stays false and
// later parts are built but not sent.
void DisplayListPacker::Close() {
    NodePtr part = NewNode(VTYPE_LIST);
    part->list().push_back(StringNode(m_url));
    part->list().push_back(StringNode(m_background));
    part->list().push_back(m_bin);
    m_bin = NewNode(VTYPE_BINARY);
    m_chars = m_count = 0;
    m_limit = static_cast<size_t>(-1);
    ++m_parts;
    if (m_ok) m_ok = m_onPart(std::move(part));
}

bool DisplayListPacker::Add(const DisplayItem& it) {
    if (!m_ok) return false;
    // Estimated cost: characters of all six strings plus 16 for the fixed fields. A 10-unit text
    // with a 20-unit href costs 46.
    size_t size = it.text.size() + it.href.size() + it.src.size() + it.target.size() + it.elementId.size() +
                  it.color.size() + 16;
    // An item closes only a non-empty part, so even an item larger than the budget always lands
    // somewhere.
    if (m_count > 0 && (m_count >= m_limit || m_chars + size > m_maxChars)) Close();
    // Text up to half the budget goes whole into the current part.
    if (it.text.size() <= m_maxChars / 2) {
        PutItem(m_bin->bin(), it, 0, it.text.size(), true);
        m_chars += size;
        ++m_count;
        return m_ok;
    }
    // A run too long for one part: pieces of it, broken after a space where there is one near.
    size_t from = 0, piece = m_maxChars / 2;
    while (from < it.text.size() && m_ok) {
        size_t n = std::min(piece, it.text.size() - from);
        if (from + n < it.text.size()) {
            size_t space = it.text.rfind(L' ', from + n);
            if (space != std::wstring::npos && space > from + n / 2) n = space + 1 - from;
        }
        if (m_count > 0) Close();
        PutItem(m_bin->bin(), it, from, n, from == 0);
        m_chars += n;
        ++m_count;
        from += n;
    }
    return m_ok;
}

bool DisplayListPacker::Finish() {
    // If nothing was ever sent, one empty part still goes out, so the receiver learns the url and
    // background.
    if (m_ok && (m_count > 0 || m_parts == 0)) Close();
    return m_ok;
}

bool DisplayList::FromListValue(CefRefPtr<CefListValue> value, DisplayList* out) {
    // A null value gives false.
    return value && FromNode(NodeOf(value), out);
}

bool DisplayList::FromNode(const NodePtr& value, DisplayList* out) {
    // Both forms start with url and background strings; on any failure out is left untouched.
    if (!value || !out || value->type != VTYPE_LIST || value->list().size() < 2 ||
        value->list()[0]->type != VTYPE_STRING || value->list()[1]->type != VTYPE_STRING)
        return false;
    DisplayList list;
    list.url = value->list()[0]->s();
    list.background = value->list()[1]->s();
    // The packed form: damage only shortens the item list, and the call still succeeds.
    if (value->list().size() == 3 && value->list()[2]->type == VTYPE_BINARY) {
        Unpack(value->list()[2]->bin(), &list.items);
        *out = std::move(list);
        return true;
    }
    list.items.reserve(value->list().size() - 2);
    // Fields of the wrong type read as empty or 0 instead of rejecting the item.
    auto str = [](const NodePtr& n) { return n->type == VTYPE_STRING ? n->s() : std::wstring(); };
    auto num = [](const NodePtr& n) { return n->type == VTYPE_INT ? n->i : 0; };
    for (size_t i = 2; i < value->list().size(); ++i) {
        const NodePtr& v = value->list()[i];
        // Items with fewer than 11 fields, or a non-integer kind or flags, are skipped; an
        // 11-field item without a colour is still accepted.
        if (!v || v->type != VTYPE_LIST || v->list().size() < 11 || v->list()[0]->type != VTYPE_INT ||
            v->list()[1]->type != VTYPE_INT)
            continue;
        const std::vector<NodePtr>& f = v->list();
        int kind = f[0]->i;
        if (kind < DisplayItem::kText || kind > DisplayItem::kEmbed) continue;
        DisplayItem it;
        it.kind = static_cast<DisplayItem::Kind>(kind);
        int flags = f[1]->i;
        it.newLine = (flags & 1) != 0;
        it.bold = (flags & 2) != 0;
        it.clickable = (flags & 4) != 0;
        it.heading = num(f[2]);
        if (it.heading < 0 || it.heading > 6) it.heading = 0;
        it.text = str(f[3]);
        it.href = str(f[4]);
        it.target = str(f[5]);
        it.src = str(f[6]);
        it.width = num(f[7]);
        it.height = num(f[8]);
        it.node = num(f[9]);
        it.elementId = str(f[10]);
        if (f.size() > 11) it.color = str(f[11]);
        list.items.push_back(std::move(it));
    }
    *out = std::move(list);
    return true;
}

}  // namespace cef_engine
