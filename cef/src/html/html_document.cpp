/*
 * Turns the raw bytes of a page into a tree of HtmlNode objects and answers questions about that
 * tree. ParseHtmlDocument picks a charset from a byte-order mark, the Content-Type, a <meta> tag
 * or a UTF-8 fallback, decodes the bytes to UTF-16, and hands the text to ParseHtmlText.
 * ParseHtmlText builds a fixed html/head/body skeleton and runs Builder over the text. Builder is
 * a single-pass, forgiving tree builder that keeps a stack of open elements. HtmlDocument owns the
 * root, gives every node an integer id registered in an HtmlNodeIndex, holds unlinked nodes in
 * m_detached, and caches lists (title, scripts, links, images and so on) that Index refills;
 * accessors read through Fresh() and tree edits call Changed().
 */
#include "html/html_document.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwctype>
#include <unordered_map>

#include "html/url_util.h"
#include "common/utf16.h"
#include "common/text_util.h"

namespace {

using cef_engine::AsciiLower;
using cef_engine::IsHtmlSpace;

// Deeper markup is flattened into the deepest allowed element, so no walk over the tree can exhaust the
// stack.
const size_t kMaxDepth = 256;

// Strips HTML whitespace from both ends; a string that is all whitespace gives an empty result.
std::wstring Trim(const std::wstring& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsHtmlSpace(s[b])) ++b;
    while (e > b && IsHtmlSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::wstring Collapse(const std::wstring& s) {
    std::wstring out;
    bool space = false;
    for (wchar_t c : s) {
        if (IsHtmlSpace(c) || c == 0xA0) {
            space = true;
        } else {
            if (space && !out.empty()) out += L' ';
            space = false;
            out += c;
        }
    }
    return out;
}

// Exact, case-sensitive match; every caller passes an already lowercased tag.
bool InList(const std::wstring& tag, std::initializer_list<const wchar_t*> list) {
    for (const wchar_t* t : list)
        if (tag == t) return true;
    return false;
}

// What the reader needs to know of a tag, found with one look-up.
enum TagFlag : unsigned { kVoidTag = 1, kBlockTag = 2, kHeadTag = 4, kRawTextTag = 8, kListedTag = 16 };

// Built once on first use. A tag may carry several flags: "meta" is void, head-level and listed,
// and "hr" is both void and block. Tags not in the table get 0, which makes them ordinary inline
// containers for the builder.
unsigned TagFlags(const std::wstring& tag) {
    static const std::unordered_map<std::wstring, unsigned> table = [] {
        std::unordered_map<std::wstring, unsigned> t;
        for (const wchar_t* v : {L"area", L"base", L"br", L"col", L"embed", L"hr", L"img", L"input", L"link",
                                 L"meta", L"param", L"source", L"track", L"wbr", L"frame", L"keygen",
                                 L"basefont", L"isindex"})
            t[v] |= kVoidTag;
        for (const wchar_t* b :
             {L"address", L"article", L"aside",  L"blockquote", L"center",  L"dd",       L"details",
              L"dialog",  L"dir",     L"div",    L"dl",         L"dt",      L"fieldset", L"figcaption",
              L"figure",  L"footer",  L"form",   L"h1",         L"h2",      L"h3",       L"h4",
              L"h5",      L"h6",      L"header", L"hr",         L"li",      L"main",     L"menu",
              L"nav",     L"ol",      L"p",      L"pre",        L"section", L"table",    L"ul",
              L"body",    L"td",      L"th",     L"tr",         L"caption", L"summary"})
            t[b] |= kBlockTag;
        for (const wchar_t* h : {L"title", L"meta", L"link", L"style", L"script", L"base", L"noscript",
                                 L"template"})
            t[h] |= kHeadTag;
        for (const wchar_t* r : {L"script", L"style", L"title", L"textarea", L"xmp", L"noscript", L"iframe",
                                 L"noembed", L"plaintext"})
            t[r] |= kRawTextTag;
        // What the document's lists are read from.
        for (const wchar_t* l : {L"base", L"title", L"link", L"script", L"iframe", L"frame", L"a", L"button",
                                 L"input", L"img", L"h1", L"h2", L"h3", L"h4", L"h5", L"h6", L"embed", L"object",
                                 L"meta", L"body"})
            t[l] |= kListedTag;
        return t;
    }();
    // A single hash look-up per call; the parser and Index call this for every tag they see.
    auto it = table.find(tag);
    return it == table.end() ? 0 : it->second;
}

bool IsVoid(const std::wstring& tag) { return (TagFlags(tag) & kVoidTag) != 0; }
bool IsBlock(const std::wstring& tag) { return (TagFlags(tag) & kBlockTag) != 0; }

// --- Character decoding -------------------------------------------------------------------------------

std::wstring DecodeUtf8(const std::string& in) {
    // Decodes UTF-8 into UTF-16 and replaces each malformed sequence with one U+FFFD. Reserving
    // the byte count is enough because no sequence yields more UTF-16 units than it has bytes.
    std::wstring out;
    out.reserve(in.size());
    const unsigned char* s = reinterpret_cast<const unsigned char*>(in.data());
    size_t n = in.size(), i = 0;
    while (i < n) {
        unsigned c = s[i];
        if (c < 0x80) {
            // A run of ASCII goes over as it is.
            size_t e = i + 1;
            while (e < n && s[e] < 0x80) ++e;
            // The output is grown once for the whole ASCII run and then written in place, so a
            // long run does not append one character at a time.
            size_t at = out.size();
            out.resize(at + (e - i));
            for (wchar_t* p = &out[at]; i < e; ++i) *p++ = static_cast<wchar_t>(s[i]);
            continue;
        }
        // Classifies the lead byte: C2–DF starts 2 bytes, E0–EF 3, F0–F4 4. Stray continuation
        // bytes (80–BF) and the overlong leads C0/C1 get 0. Bytes F5–FF fall into the ">= 0xE0"
        // arm and get 3, so the next test has to catch them as well.
        int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // A lone bad lead byte costs exactly one byte and one U+FFFD.
        if (len == 0 || c > 0xF4) {
            out += 0xFFFD;
            ++i;
            continue;
        }
        // Keeps only the payload bits of the lead byte: the mask is 0x1F for 2 bytes, 0x0F for 3
        // and 0x07 for 4.
        unsigned cp = c & (0xFF >> (len + 1));
        int k = 1;
        // k ends as the number of bytes that fit the pattern. It stops early at the end of input
        // or at the first byte that is not 10xxxxxx.
        for (; k < len && i + k < n; ++k) {
            unsigned cc = s[i + k];
            if ((cc & 0xC0) != 0x80) break;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Rejects truncated sequences, overlong 3- and 4-byte forms, values above U+10FFFF and
        // UTF-16 surrogates. For example, E2 82 41 stops with k = 2 and emits one U+FFFD, and the
        // "A" is then decoded normally. E0 80 80 decodes to 0, which is below 0x800, so it becomes
        // one U+FFFD for all three bytes.
        if (k < len || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += 0xFFFD;
            i += k;  // the bytes that looked like the sequence; the breaking byte is read again
            continue;
        }
        cef_engine::AppendUtf16(out, cp);
        i += len;
    }
    return out;
}

// Uses the usual two-call pattern: the first MultiByteToWideChar call sizes the output and the
// second fills it. If the code page cannot convert the input, the bytes are decoded as UTF-8
// instead.
std::wstring DecodeCodePage(const std::string& in, UINT codePage) {
    if (in.empty()) return std::wstring();
    // MultiByteToWideChar takes int sizes; a document beyond that is cut (nothing of a page is that large).
    int n = in.size() > static_cast<size_t>(INT_MAX / 2) ? INT_MAX / 2 : static_cast<int>(in.size());
    int need = MultiByteToWideChar(codePage, 0, in.data(), n, nullptr, 0);
    if (need <= 0) return DecodeUtf8(in);
    std::wstring out(static_cast<size_t>(need), L'\0');
    MultiByteToWideChar(codePage, 0, in.data(), n, &out[0], need);
    return out;
}

// Pairs bytes into UTF-16 code units in the given byte order, so 00 41 is "A" in big-endian and 41
// 00 is "A" in little-endian. A trailing odd byte is dropped.
std::wstring DecodeUtf16(const std::string& in, bool bigEndian) {
    std::wstring out;
    out.reserve(in.size() / 2);
    for (size_t i = 0; i + 1 < in.size(); i += 2) {
        unsigned char a = in[i], b = in[i + 1];
        out += static_cast<wchar_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    return out;
}

// Canonical charset name of a label, empty when unknown.
std::wstring CanonicalCharset(std::wstring label) {
    // Lowercases (ASCII only) and trims, drops one leading quote and any trailing quotes, then
    // maps known aliases to one name. For example, "'UTF8'" gives "utf-8".
    label = AsciiLower(Trim(label));
    if (!label.empty() && (label.front() == L'"' || label.front() == L'\'')) label = label.substr(1);
    while (!label.empty() && (label.back() == L'"' || label.back() == L'\'')) label.pop_back();
    if (label == L"utf-8" || label == L"utf8" || label == L"unicode-1-1-utf-8") return L"utf-8";
    if (label == L"gbk" || label == L"gb2312" || label == L"x-gbk" || label == L"cp936" ||
        label == L"ms936" || label == L"windows-936" || label == L"gb_2312-80" || label == L"csgb2312" ||
        label == L"chinese")
        return L"gbk";
    if (label == L"gb18030") return L"gb18030";
    // Latin-1 and ASCII labels are read as windows-1252, which decodes every byte those labels can
    // carry.
    if (label == L"iso-8859-1" || label == L"latin1" || label == L"windows-1252" || label == L"us-ascii" ||
        label == L"ascii" || label == L"cp1252")
        return L"windows-1252";
    // A plain "utf-16" label without a byte-order mark is taken as little-endian.
    if (label == L"utf-16" || label == L"utf-16le") return L"utf-16le";
    if (label == L"utf-16be") return L"utf-16be";
    // An empty result tells ParseHtmlDocument to try the next source of a charset.
    return std::wstring();
}

// The header bytes are widened one to one before matching, so only ASCII matters. The value is the
// text after the first "charset=" up to ';', ',' or a space, so "text/html; charset=GBK" gives
// "gbk".
std::wstring CharsetFromContentType(const std::string& contentType) {
    std::wstring ct = AsciiLower(std::wstring(contentType.begin(), contentType.end()));
    size_t p = ct.find(L"charset=");
    if (p == std::wstring::npos) return std::wstring();
    std::wstring v = ct.substr(p + 8);
    size_t e = v.find_first_of(L";, ");
    return CanonicalCharset(v.substr(0, e));
}

// The charset a <meta> names within the first 1024 bytes.
std::wstring CharsetFromMeta(const std::string& bytes) {
    // Only the first 1024 bytes are searched, lowercased byte by byte. Both <meta charset=x> and
    // the charset inside content="text/html; charset=x" match, because the search looks for
    // "charset" anywhere in the tag.
    std::string head = bytes.substr(0, 1024);
    for (auto& c : head) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    size_t p = 0;
    while ((p = head.find("<meta", p)) != std::string::npos) {
        size_t end = head.find('>', p);
        // The tag text ends at its '>' or, if that is missing, at the end of the 1024-byte window.
        std::string tag = head.substr(p, end == std::string::npos ? std::string::npos : end - p);
        size_t c = tag.find("charset");
        if (c != std::string::npos) {
            size_t i = c + 7;
            while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t')) ++i;
            if (i < tag.size() && tag[i] == '=') {
                ++i;
                while (i < tag.size() && (tag[i] == ' ' || tag[i] == '"' || tag[i] == '\'')) ++i;
                size_t j = i;
                while (j < tag.size() && (isalnum(static_cast<unsigned char>(tag[j])) || tag[j] == '-' ||
                                          tag[j] == '_' || tag[j] == ':' || tag[j] == '.'))
                    ++j;
                std::string v = tag.substr(i, j - i);
                std::wstring cs = CanonicalCharset(std::wstring(v.begin(), v.end()));
                // An unknown label does not end the search; the next <meta> in the window is
                // tried.
                if (!cs.empty()) return cs;
            }
        }
        // Steps past "<meta" so the same tag is not found again.
        p += 5;
    }
    return std::wstring();
}

// --- Entities ------------------------------------------------------------------------------------------

const std::unordered_map<std::wstring, unsigned>& NamedEntities() {
    // Holds only a small set of named references, matched case-sensitively, so "&AMP;" is left as
    // it is.
    static const std::unordered_map<std::wstring, unsigned> table = {
        {L"amp", '&'},       {L"lt", '<'},        {L"gt", '>'},       {L"quot", '"'},     {L"apos", '\''},
        {L"nbsp", 0xA0},     {L"copy", 0xA9},     {L"reg", 0xAE},     {L"trade", 0x2122}, {L"times", 0xD7},
        {L"divide", 0xF7},   {L"laquo", 0xAB},    {L"raquo", 0xBB},   {L"middot", 0xB7},  {L"hellip", 0x2026},
        {L"mdash", 0x2014},  {L"ndash", 0x2013},  {L"lsquo", 0x2018}, {L"rsquo", 0x2019}, {L"ldquo", 0x201C},
        {L"rdquo", 0x201D},  {L"bull", 0x2022},   {L"euro", 0x20AC},  {L"yen", 0xA5},     {L"pound", 0xA3},
        {L"cent", 0xA2},     {L"sect", 0xA7},     {L"deg", 0xB0},     {L"plusmn", 0xB1},  {L"para", 0xB6},
        {L"iexcl", 0xA1},    {L"iquest", 0xBF},   {L"larr", 0x2190},  {L"rarr", 0x2192},  {L"uarr", 0x2191},
        {L"darr", 0x2193},   {L"hearts", 0x2665}, {L"shy", 0xAD},     {L"ensp", 0x2002},  {L"emsp", 0x2003},
        {L"thinsp", 0x2009}, {L"zwnj", 0x200C},   {L"zwj", 0x200D},   {L"frac12", 0xBD},  {L"frac14", 0xBC},
        {L"sup2", 0xB2},     {L"micro", 0xB5},    {L"acute", 0xB4},   {L"eacute", 0xE9},  {L"agrave", 0xE0},
        {L"uuml", 0xFC},     {L"ouml", 0xF6},     {L"auml", 0xE4},    {L"szlig", 0xDF},   {L"ccedil", 0xE7},
    };
    return table;
}

void AppendCodePoint(std::wstring& out, unsigned cp) {
    // NUL, values beyond U+10FFFF and surrogate code points all become U+FFFD.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    cef_engine::AppendUtf16(out, cp);
}

std::wstring DecodeEntities(const std::wstring& s) {
    // Returns the input unchanged when there is no '&', which is the common case.
    if (s.find(L'&') == std::wstring::npos) return s;
    std::wstring out;
    out.reserve(s.size());
    size_t i = 0, n = s.size();
    while (i < n) {
        if (s[i] != L'&') {
            out += s[i++];
            continue;
        }
        size_t j = i + 1;
        // Numeric references may be decimal or hexadecimal, and the ';' is optional. Digits must
        // be ASCII, because iswdigit and iswxdigit may also accept other scripts' digits.
        if (j < n && s[j] == L'#') {
            ++j;
            bool hex = j < n && (s[j] == L'x' || s[j] == L'X');
            if (hex) ++j;
            size_t start = j;
            unsigned long long v = 0;
            while (j < n && (hex ? iswxdigit(s[j]) : iswdigit(s[j])) && s[j] < 0x80) {
                // Stops growing v once it passes the Unicode range, so a long run of digits cannot
                // overflow. The remaining digits are still consumed, and "&#99999999;" becomes one
                // U+FFFD.
                if (v < 0x110000)
                    v = v * (hex ? 16 : 10) + (iswdigit(s[j]) ? s[j] - L'0' : (towlower(s[j]) - L'a' + 10));
                ++j;
            }
            // "&#" or "&#x" without digits keeps the '&' as text, and scanning resumes right after
            // it.
            if (j == start) {
                out += s[i++];
                continue;
            }
            if (j < n && s[j] == L';') ++j;
            AppendCodePoint(out, v > 0x10FFFF ? 0xFFFD : static_cast<unsigned>(v));
            i = j;
            continue;
        }
        size_t start = j;
        while (j < n && j - start < 32 && s[j] < 0x80 && iswalnum(s[j])) ++j;
        std::wstring name = s.substr(start, j - start);
        auto it = NamedEntities().find(name);
        bool semicolon = j < n && s[j] == L';';
        // These names are also decoded without a ';', so "&lt b" gives "< b", while "&mdash"
        // without ';' stays literal.
        bool legacy = name == L"amp" || name == L"lt" || name == L"gt" || name == L"quot" ||
                      name == L"nbsp" || name == L"copy" || name == L"reg";
        if (it != NamedEntities().end() && (semicolon || legacy)) {
            AppendCodePoint(out, it->second);
            // Consumes the name and its ';' when one follows.
            i = semicolon ? j + 1 : j;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// --- Tree building ---------------------------------------------------------------------------------------

class Builder {
public:
    // The stack starts as [html, head], so head-level tags go into <head> until content first
    // calls for the body.
    Builder(HtmlDocument* doc, HtmlNode* html, HtmlNode* head, HtmlNode* body)
        : m_doc(doc), m_html(html), m_head(head), m_body(body) {
        m_stack = {html, head};
    }

    // Alternates text runs and markup. Markup always returns an index past the '<' it was given,
    // so the loop always advances.
    void Run(const std::wstring& s) {
        size_t i = 0, n = s.size();
        while (i < n) {
            size_t lt = s.find(L'<', i);
            if (lt == std::wstring::npos) lt = n;
            if (lt > i) Text(s.substr(i, lt - i));
            i = lt;
            if (i >= n) break;
            i = Markup(s, i);
        }
    }

private:
    HtmlNode* Top() { return m_stack.back(); }

    // A one-way switch: the stack is reset to [html, body], and any head element still open, such
    // as an unclosed <title>, is closed.
    void EnterBody() {
        if (m_inBody) return;
        m_inBody = true;
        m_stack = {m_html, m_body};
    }

    // Adds the node to the innermost open element and takes over its ownership.
    void Append(std::unique_ptr<HtmlNode> node) {
        HtmlNode* parent = Top();
        node->parent = parent;
        parent->children.push_back(std::move(node));
    }

    // Before the body starts, text that is only whitespace is dropped and any other text opens the
    // body. Adjacent text is merged into the previous text node: "1 < 2" arrives as "1 ", a
    // literal "<" and " 2", and ends as one node.
    void Text(std::wstring raw) {
        std::wstring text = raw.find(L'&') == std::wstring::npos ? std::move(raw) : DecodeEntities(raw);
        if (!m_inBody) {
            bool blank = std::all_of(text.begin(), text.end(), IsHtmlSpace);
            if (blank) return;
            EnterBody();
        }
        HtmlNode* parent = Top();
        if (!parent->children.empty() && parent->children.back()->type == HtmlNode::kText) {
            parent->children.back()->text += text;
            return;
        }
        // NewNode has already registered the node in the index; wrapping it at once makes the tree
        // its owner.
        auto node = std::unique_ptr<HtmlNode>(m_doc->NewNode(HtmlNode::kText, std::wstring()));
        node->text = std::move(text);
        Append(std::move(node));
    }

    // Parses the construct at s[i] == '<'; returns the index after it.
    size_t Markup(const std::wstring& s, size_t i) {
        size_t n = s.size();
        // A comment is skipped entirely; an unclosed "<!--" swallows the rest of the input.
        if (s.compare(i, 4, L"<!--") == 0) {
            size_t e = s.find(L"-->", i + 4);
            return e == std::wstring::npos ? n : e + 3;
        }
        // Doctypes, "<!...>" sections and "<?...>" instructions are dropped up to the first '>'.
        if (i + 1 < n && (s[i + 1] == L'!' || s[i + 1] == L'?')) {
            size_t e = s.find(L'>', i);
            return e == std::wstring::npos ? n : e + 1;
        }
        // End tag: the name is read up to whitespace, '>' or '/' and lowercased, and everything
        // else up to '>' is ignored.
        if (i + 1 < n && s[i + 1] == L'/') {
            size_t j = i + 2;
            if (j >= n || !iswalpha(s[j])) {  // "</>" or "</ x": skipped as browsers do
                size_t e = s.find(L'>', i);
                return e == std::wstring::npos ? n : e + 1;
            }
            size_t start = j;
            while (j < n && !IsHtmlSpace(s[j]) && s[j] != L'>' && s[j] != L'/') ++j;
            EndTag(AsciiLower(s.substr(start, j - start)));
            size_t e = s.find(L'>', j);
            return e == std::wstring::npos ? n : e + 1;
        }
        // A '<' not followed by a letter is plain text, as in "a <= b".
        if (i + 1 >= n || !iswalpha(s[i + 1])) {
            Text(L"<");
            return i + 1;
        }
        size_t j = i + 1, start = j;
        while (j < n && !IsHtmlSpace(s[j]) && s[j] != L'>' && s[j] != L'/') ++j;
        std::wstring tag = AsciiLower(s.substr(start, j - start));
        std::vector<HtmlAttribute> attrs;
        bool selfClosing = false;
        while (j < n) {
            // selfClosing records whether the last character before '>' was '/'. It is reset at
            // the next attribute, so <div id="a"/> counts as self-closing and <div/ id="a"> does
            // not.
            while (j < n && (IsHtmlSpace(s[j]) || s[j] == L'/')) {
                selfClosing = s[j] == L'/';
                ++j;
            }
            if (j >= n) break;
            if (s[j] == L'>') {
                ++j;
                break;
            }
            selfClosing = false;
            size_t a = j;
            ++j;  // a name may start with any character, '=' included
            while (j < n && !IsHtmlSpace(s[j]) && s[j] != L'=' && s[j] != L'>' && s[j] != L'/') ++j;
            std::wstring name = AsciiLower(s.substr(a, j - a));
            // k looks past whitespace so that "a = b" is read as one attribute; if no '=' follows,
            // the lookahead is dropped.
            size_t k = j;
            while (k < n && IsHtmlSpace(s[k])) ++k;
            std::wstring value;
            if (k < n && s[k] == L'=') {
                ++k;
                while (k < n && IsHtmlSpace(s[k])) ++k;
                // A quoted value runs to the matching quote; an unclosed quote takes the rest of
                // the input.
                if (k < n && (s[k] == L'"' || s[k] == L'\'')) {
                    wchar_t q = s[k];
                    size_t e = s.find(q, k + 1);
                    if (e == std::wstring::npos) e = n;
                    value = s.substr(k + 1, e - k - 1);
                    j = e < n ? e + 1 : n;
                } else {
                    // An unquoted value runs to whitespace or '>', so a '/' becomes part of it: in
                    // <br id=x/> the value is "x/".
                    size_t e = k;
                    while (e < n && !IsHtmlSpace(s[e]) && s[e] != L'>') ++e;
                    value = s.substr(k, e - k);
                    j = e;
                }
            }
            // The first occurrence of a name wins and later duplicates are dropped.
            bool dup = false;
            for (auto& at : attrs) dup = dup || at.name == name;
            if (!dup) attrs.push_back({name, DecodeEntities(value)});
        }
        StartTag(tag, std::move(attrs), selfClosing);
        // The content of raw-text elements is taken literally, up to their own end tag, and is
        // never parsed as markup.
        if (TagFlags(tag) & kRawTextTag) {
            if (Top()->tag != tag) return j;  // the element was self-closed or not kept open
            // Looks for "</tag" in any case followed by whitespace, '>', '/' or the end of input.
            // For a script this skips "</scriptx" and keeps searching.
            std::wstring close = L"</" + tag;
            size_t e = j;
            for (;;) {
                e = FindNoCase(s, close, e);
                if (e == std::wstring::npos) break;
                size_t after = e + close.size();
                if (after >= n || IsHtmlSpace(s[after]) || s[after] == L'>' || s[after] == L'/') break;
                e = after;
            }
            // Without an end tag the element holds everything to the end of input.
            if (e == std::wstring::npos) e = n;
            std::wstring content = s.substr(j, e - j);
            // Only title and textarea decode entities; script and style text stays exactly as
            // written.
            if (tag == L"title" || tag == L"textarea") content = DecodeEntities(content);
            // iframe, noscript and noembed keep their element but get no child text.
            if (!content.empty() && tag != L"iframe" && tag != L"noscript" && tag != L"noembed") {
                Append(std::unique_ptr<HtmlNode>(m_doc->NewNode(HtmlNode::kText, content)));
            }
            // Pops the raw-text element; the check above ensures it is the top of the stack.
            m_stack.pop_back();
            if (e >= n) return n;
            // Skips whatever follows the end tag's name up to its '>'.
            size_t gt = s.find(L'>', e);
            return gt == std::wstring::npos ? n : gt + 1;
        }
        return j;
    }

    // Matches only where s has a '<'. It compares the rest with towlower, so every character of
    // what after the first must already be lowercase, which holds for the lowercased tag names
    // passed in.
    static size_t FindNoCase(const std::wstring& s, const std::wstring& what, size_t from) {
        size_t n = s.size(), m = what.size();
        for (size_t i = from; i + m <= n; ++i) {
            if (s[i] != L'<') continue;
            size_t k = 1;
            while (k < m && towlower(s[i + k]) == what[k]) ++k;
            if (k == m) return i;
        }
        return std::wstring::npos;
    }

    // Copies over only the attributes the element lacks, so values it already has are kept.
    void Merge(HtmlNode* node, const std::vector<HtmlAttribute>& attrs) {
        for (auto& a : attrs)
            if (!node->GetAttribute(a.name)) node->attributes.push_back(a);
    }

    void CloseIfOpen(std::initializer_list<const wchar_t*> tags,
                     std::initializer_list<const wchar_t*> stopAt) {
        // Walks the stack from the top down to index 2; html and the head or body below it are
        // never closed here. A stopAt tag ends the search with nothing closed. A match closes that
        // element and everything above it. For example, [html, body, p, b] and a new <div> find
        // the p at index 2 and leave [html, body].
        for (size_t k = m_stack.size(); k > 2; --k) {
            const std::wstring& t = m_stack[k - 1]->tag;
            if (InList(t, stopAt)) return;
            if (InList(t, tags)) {
                m_stack.resize(k - 1);
                return;
            }
        }
    }

    // html, head and body tags never create nodes; they only add attributes to the skeleton
    // elements.
    void StartTag(const std::wstring& tag, std::vector<HtmlAttribute> attrs, bool selfClosing) {
        if (tag == L"html") {
            Merge(m_html, attrs);
            return;
        }
        if (tag == L"head") {
            // A <head> seen after the body has started is ignored, attributes and all.
            if (!m_inBody) Merge(m_head, attrs);
            return;
        }
        if (tag == L"body") {
            Merge(m_body, attrs);
            EnterBody();
            return;
        }
        const unsigned flags = TagFlags(tag);
        // Any tag that does not belong in the head, such as a <div> inside <head>, opens the body
        // first.
        if (!m_inBody && !(flags & kHeadTag)) EnterBody();
        // A block element closes an open <p>, unless one of the container tags is nearer on the
        // stack.
        if (flags & kBlockTag)
            CloseIfOpen({L"p"}, {L"div", L"td", L"th", L"li", L"table", L"button"});
        if (tag == L"li") CloseIfOpen({L"li"}, {L"ul", L"ol", L"menu"});
        if (tag == L"dt" || tag == L"dd") CloseIfOpen({L"dt", L"dd"}, {L"dl"});
        if (tag == L"option") CloseIfOpen({L"option"}, {L"select"});
        // A new row first closes the open row, which also closes any cell inside it. A new cell
        // then closes only a cell in the current row.
        if (tag == L"tr") CloseIfOpen({L"tr"}, {L"table"});
        if (tag == L"td" || tag == L"th" || tag == L"tr") CloseIfOpen({L"td", L"th"}, {L"tr", L"table"});
        auto node = std::unique_ptr<HtmlNode>(m_doc->NewNode(HtmlNode::kElement, tag));
        node->attributes = std::move(attrs);
        HtmlNode* raw = node.get();
        Append(std::move(node));
        // Void elements are never pushed. "/>" ends the element only for script, iframe, div and
        // span; for other tags, such as <p/>, it is ignored and the element stays open.
        bool keepOpen =
            !(flags & kVoidTag) &&
            !(selfClosing && (tag == L"script" || tag == L"iframe" || tag == L"div" || tag == L"span"));
        // Past kMaxDepth entries, new elements are still appended but not pushed, so deeper
        // content becomes siblings inside the deepest open element.
        if (keepOpen && m_stack.size() < kMaxDepth) m_stack.push_back(raw);
    }

    void EndTag(const std::wstring& tag) {
        // Because html and body are never closed, text after "</html>" still goes into the body.
        if (tag == L"html" || tag == L"body") return;  // trailing content still belongs to the body
        if (tag == L"head") {
            // Before the body, "</head>" closes any head children left open.
            if (!m_inBody) m_stack = {m_html, m_head};
            return;
        }
        if (tag == L"br") {  // "</br>" is a line break in every browser
            StartTag(L"br", {}, false);
            return;
        }
        // Closes the nearest open element with this name and everything above it. An end tag with
        // no match is ignored, and the two bottom entries are never closed.
        for (size_t k = m_stack.size(); k > 2; --k) {
            if (m_stack[k - 1]->tag == tag) {
                m_stack.resize(k - 1);
                return;
            }
        }
    }

    // The stack holds non-owning pointers; the tree owns every node.
    HtmlDocument* m_doc;
    HtmlNode *m_html, *m_head, *m_body;
    std::vector<HtmlNode*> m_stack;
    // Set once by EnterBody and never cleared.
    bool m_inBody = false;
};

// f returns false to skip a node's children; returning false for root itself stops the walk at
// once. Keeping an explicit stack means the depth of the tree never touches the call stack.
template <class F>
void Walk(HtmlNode* root, F f) {
    // Iterative pre-order walk (document order).
    std::vector<std::pair<HtmlNode*, size_t>> stack;
    if (!f(root)) return;
    stack.push_back({root, 0});
    while (!stack.empty()) {
        auto& top = stack.back();
        if (top.second >= top.first->children.size()) {
            stack.pop_back();
            continue;
        }
        HtmlNode* child = top.first->children[top.second++].get();
        if (f(child) && !child->children.empty()) stack.push_back({child, 0});
    }
}


// Always escapes &, < and >, and escapes " only in attribute values. U+00A0 is written as &nbsp;
// so it survives being parsed again, where Collapse would otherwise treat it as plain space.
std::wstring EscapeText(const std::wstring& s, bool attribute) {
    std::wstring out;
    for (wchar_t c : s) {
        if (c == L'&')
            out += L"&amp;";
        else if (c == L'<')
            out += L"&lt;";
        else if (c == L'>')
            out += L"&gt;";
        else if (c == L'"' && attribute)
            out += L"&quot;";
        else if (c == 0xA0)
            out += L"&nbsp;";
        else
            out += c;
    }
    return out;
}

// Writes only the children of node, not node itself. Every attribute is written in double quotes.
// Void elements get no end tag. Below depth kMaxDepth * 2, an element's tags are still written but
// its contents are left out.
void Serialize(const HtmlNode* node, std::wstring& out, size_t depth) {
    for (auto& c : node->children) {
        if (c->type == HtmlNode::kText) {
            // Text inside script or style is written unescaped, matching how Builder read it as
            // raw text.
            bool raw = node->tag == L"script" || node->tag == L"style";
            out += raw ? c->text : EscapeText(c->text, false);
            continue;
        }
        out += L"<" + c->tag;
        for (auto& a : c->attributes) out += L" " + a.name + L"=\"" + EscapeText(a.value, true) + L"\"";
        out += L">";
        if (IsVoid(c->tag)) continue;
        if (depth < kMaxDepth * 2) Serialize(c.get(), out, depth + 1);
        out += L"</" + c->tag + L">";
    }
}

}  // namespace

static size_t HtmlSubtreeHeight(HtmlNode* node);

// --- HtmlNode ----------------------------------------------------------------------------------------------

HtmlNode* HtmlNodeIndex::Find(int id) const {
    // An id is split into a page number (the high bits) and a slot in that page (the low kPageBits
    // bits). Negative ids and ids on pages never created find nothing.
    if (id < 0) return nullptr;
    size_t page = static_cast<size_t>(id) >> kPageBits;
    if (page >= m_pages.size() || !m_pages[page]) return nullptr;
    return m_pages[page]->nodes[id & ((1 << kPageBits) - 1)];
}

void HtmlNodeIndex::Add(int id, HtmlNode* node) {
    // Negative ids and null nodes are ignored. Pages are created on demand, and the counts grow
    // only when an empty slot is filled, so adding the same id again replaces the entry without
    // counting it twice.
    if (id < 0 || !node) return;
    size_t page = static_cast<size_t>(id) >> kPageBits;
    if (page >= m_pages.size()) m_pages.resize(page + 1);
    if (!m_pages[page]) m_pages[page].reset(new Page);
    HtmlNode*& slot = m_pages[page]->nodes[id & ((1 << kPageBits) - 1)];
    if (!slot) {
        ++m_pages[page]->count;
        ++m_count;
    }
    slot = node;
}

void HtmlNodeIndex::Remove(int id, const HtmlNode* node) {
    if (id < 0) return;
    size_t page = static_cast<size_t>(id) >> kPageBits;
    if (page >= m_pages.size() || !m_pages[page]) return;
    HtmlNode*& slot = m_pages[page]->nodes[id & ((1 << kPageBits) - 1)];
    // Only clears the slot if it still holds this node, so removing a stale pairing leaves a newer
    // entry alone. A page is freed once its last node is gone.
    if (slot != node) return;
    slot = nullptr;
    --m_count;
    if (--m_pages[page]->count == 0) m_pages[page].reset();
}

HtmlNode::~HtmlNode() {
    // Unregisters the node, then frees its descendants through a work list instead of recursion.
    // Each child's children are moved out before it is destroyed, so no destructor call nests more
    // than one level deep. The null check allows for children already moved away, as InsertMarkup
    // leaves in a fragment's body.
    if (index) index->Remove(id, this);
    std::vector<std::unique_ptr<HtmlNode>> pending;
    for (auto& c : children)
        if (c) pending.push_back(std::move(c));
    while (!pending.empty()) {
        std::unique_ptr<HtmlNode> n = std::move(pending.back());
        pending.pop_back();
        for (auto& c : n->children)
            if (c) pending.push_back(std::move(c));
        // n goes here with no children left
    }
}

// Exact, case-sensitive name match; the parser lowercases names, so callers look up lowercase
// names. The pointer stays valid only until attributes is next changed.
const std::wstring* HtmlNode::GetAttribute(const std::wstring& name) const {
    for (auto& a : attributes)
        if (a.name == name) return &a.value;
    return nullptr;
}

const std::wstring* HtmlNode::GetAttribute(const wchar_t* name) const {
    for (auto& a : attributes)
        if (a.name.compare(name) == 0) return &a.value;
    return nullptr;
}

// A missing attribute and an empty value both give an empty string; use GetAttribute to tell them
// apart.
std::wstring HtmlNode::Attribute(const std::wstring& name) const {
    const std::wstring* v = GetAttribute(name);
    return v ? *v : std::wstring();
}

// Replaces the first attribute with this name, or appends a new one at the end.
void HtmlNode::SetAttribute(const std::wstring& name, const std::wstring& value) {
    for (auto& a : attributes)
        if (a.name == name) {
            a.value = value;
            return;
        }
    attributes.push_back({name, value});
}

void HtmlNode::RemoveAttribute(const std::wstring& name) {
    attributes.erase(std::remove_if(attributes.begin(), attributes.end(),
                                    [&](const HtmlAttribute& a) { return a.name == name; }),
                     attributes.end());
}

// Concatenates every descendant text node in document order, including script, style and hidden
// text.
std::wstring HtmlNode::TextContent() const {
    std::wstring out;
    Walk(const_cast<HtmlNode*>(this), [&](HtmlNode* n) {
        if (n->type == kText) out += n->text;
        return true;
    });
    return out;
}

// Reads the inline style attribute only. It splits on ';', compares names after lowercasing (so
// name must be lowercase) and lets the last matching declaration win, with "!important" removed.
// For example, style="color:red; COLOR: Blue !important" gives "Blue".
std::wstring HtmlNode::StyleProperty(const std::wstring& name) const {
    std::wstring style = Attribute(L"style"), result;
    size_t i = 0;
    // The "<=" lets the last declaration be read even when no ';' follows it.
    while (i <= style.size()) {
        size_t e = style.find(L';', i);
        if (e == std::wstring::npos) e = style.size();
        std::wstring decl = style.substr(i, e - i);
        size_t colon = decl.find(L':');
        if (colon != std::wstring::npos && AsciiLower(Trim(decl.substr(0, colon))) == name) {
            result = Trim(decl.substr(colon + 1));
            size_t imp = AsciiLower(result).find(L"!important");
            if (imp != std::wstring::npos) result = Trim(result.substr(0, imp));
        }
        i = e + 1;
    }
    return result;
}

// Rebuilds the style attribute, keeping every other non-empty declaration trimmed but otherwise as
// written. Each declaration of name is dropped, and the new one is appended last unless value is
// blank. For example, "a:1;b:2" with b set to 3 becomes "a:1; b: 3;". A result that ends up empty
// removes the attribute.
void HtmlNode::SetStyleProperty(const std::wstring& name, const std::wstring& value) {
    std::wstring style = Attribute(L"style"), out;
    size_t i = 0;
    while (i <= style.size()) {
        size_t e = style.find(L';', i);
        if (e == std::wstring::npos) e = style.size();
        std::wstring decl = Trim(style.substr(i, e - i));
        size_t colon = decl.find(L':');
        if (!decl.empty() && !(colon != std::wstring::npos && AsciiLower(Trim(decl.substr(0, colon))) == name)) {
            out += decl + L"; ";
        }
        i = e + 1;
    }
    if (!Trim(value).empty()) out += name + L": " + Trim(value) + L"; ";
    out = Trim(out);
    if (out.empty())
        RemoveAttribute(L"style");
    else
        SetAttribute(L"style", out);
}

std::wstring HtmlNode::StyleDisplay() const { return AsciiLower(StyleProperty(L"display")); }

// Checks the node and every ancestor for an inline display:none or a hidden attribute; stylesheets
// are not consulted.
bool HtmlNode::IsHidden() const {
    for (const HtmlNode* n = this; n; n = n->parent)
        if (n->type == kElement && (n->StyleDisplay() == L"none" || n->GetAttribute(L"hidden"))) return true;
    return false;
}

// --- HtmlDocument ------------------------------------------------------------------------------------------

HtmlDocument::HtmlDocument() : m_root(new HtmlNode) {
    // The root takes the first id and is registered like any other node.
    m_root->type = HtmlNode::kDocument;
    m_root->tag = L"#document";
    m_root->id = m_nextId++;
    m_root->index = &m_index;
    m_index.Add(m_root->id, m_root.get());
}

HtmlNode* HtmlDocument::NewNode(HtmlNode::Type type, const std::wstring& tagOrText) {
    // Returns an owning raw pointer that the caller must place in the tree or in m_detached. Its
    // destructor unregisters the id. Ids only increase and are never reused within a document.
    HtmlNode* n = new HtmlNode;
    n->type = type;
    n->id = m_nextId++;
    n->index = &m_index;
    m_index.Add(n->id, n);
    if (type == HtmlNode::kText) {
        n->tag = L"#text";
        n->text = tagOrText;
    } else {
        n->tag = tagOrText;
    }
    return n;
}

HtmlNode* HtmlDocument::body() const {
    // Looks only at html elements directly under the root and returns the first body found in any
    // of them.
    for (auto& html : m_root->children)
        if (html->IsElement(L"html"))
            for (auto& c : html->children)
                if (c->IsElement(L"body")) return c.get();
    return nullptr;
}

HtmlNode* HtmlDocument::FindById(const std::wstring& id) const {
    HtmlNode* found = nullptr;
    // An empty id never matches.
    if (id.empty()) return nullptr;
    // Once a match is found the callback returns false, so no further subtrees are entered.
    Walk(m_root.get(), [&](HtmlNode* n) {
        if (!found && n->type == HtmlNode::kElement) {
            const std::wstring* v = n->GetAttribute(L"id");
            if (v && *v == id) found = n;
        }
        return !found;
    });
    return found;
}

HtmlNode* HtmlDocument::FindByNodeId(int nodeId) const {
    return m_index.Find(nodeId);
}

void HtmlDocument::Adopt(HtmlNode* node) {
    // Gives the node and all its descendants fresh ids in this document, first removing each one
    // from the index it was registered in. Their old ids then stop resolving.
    Walk(node, [&](HtmlNode* n) {
        if (n->index) n->index->Remove(n->id, n);
        n->id = m_nextId++;
        n->index = &m_index;
        m_index.Add(n->id, n);
        return true;
    });
}

HtmlNode* HtmlDocument::CreateDetached(HtmlNode::Type type, const std::wstring& tagOrText) {
    // The node stays owned by m_detached until InsertChild moves it into the tree.
    m_detached.emplace_back(NewNode(type, tagOrText));
    return m_detached.back().get();
}

static size_t HtmlSubtreeHeight(HtmlNode* node) {
    // Iterative; a node with no children has height 1.
    size_t height = 0;
    std::vector<std::pair<HtmlNode*, size_t>> stack{{node, 1}};
    while (!stack.empty()) {
        auto top = stack.back();
        stack.pop_back();
        height = std::max(height, top.second);
        for (auto& c : top.first->children) stack.push_back({c.get(), top.second + 1});
    }
    return height;
}

namespace {

// Takes the node out of its place (a parent's children or the detached list) and hands over its ownership.
std::unique_ptr<HtmlNode> Unlink(HtmlNode* node, std::vector<std::unique_ptr<HtmlNode>>& detached) {
    // A node with no parent is looked for in the detached list. Null comes back when the node is
    // in neither place, which is the case for the document root.
    std::vector<std::unique_ptr<HtmlNode>>& list = node->parent ? node->parent->children : detached;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].get() == node) {
            std::unique_ptr<HtmlNode> owned = std::move(list[i]);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            owned->parent = nullptr;
            return owned;
        }
    }
    return nullptr;
}

}  // namespace

bool HtmlDocument::InsertChild(HtmlNode* parent, HtmlNode* child, HtmlNode* before) {
    // The parent must be an element, so nothing can be added directly under the document node.
    if (!parent || !child || parent->type != HtmlNode::kElement || child->type == HtmlNode::kDocument)
        return false;
    if (before && before->parent != parent) return false;
    size_t depth = 0;
    // Climbs from parent to the top, refusing a move that would put child inside itself and
    // counting the parent's depth on the way.
    for (HtmlNode* a = parent; a; a = a->parent) {
        if (a == child) return false;  // into itself or its own subtree
        ++depth;
    }
    // Keeps the combined depth within 2 * kMaxDepth, the same limit InsertMarkup applies.
    if (depth + HtmlSubtreeHeight(child) > 2 * kMaxDepth) return false;
    // Inserting a node before itself leaves the tree unchanged and reports success.
    if (before == child) return true;
    std::unique_ptr<HtmlNode> owned = Unlink(child, m_detached);
    if (!owned) return false;
    owned->parent = parent;
    // The insert position is found only after unlinking, because removing child from the same
    // parent would shift the elements.
    auto at = parent->children.end();
    for (auto it = parent->children.begin(); before && it != parent->children.end(); ++it)
        if (it->get() == before) at = it;
    parent->children.insert(at, std::move(owned));
    Changed();
    return true;
}

bool HtmlDocument::RemoveChild(HtmlNode* parent, HtmlNode* child) {
    // The child is kept alive in m_detached rather than destroyed, so pointers to it held
    // elsewhere stay valid and it can be inserted again.
    if (!parent || !child || child->parent != parent) return false;
    std::unique_ptr<HtmlNode> owned = Unlink(child, m_detached);
    if (!owned) return false;
    m_detached.push_back(std::move(owned));
    Changed();
    return true;
}

void HtmlDocument::ReplaceChildrenWithText(HtmlNode* node, const std::wstring& text) {
    // The old children are destroyed here and their ids stop resolving.
    node->children.clear();
    Changed();
    if (text.empty()) return;
    std::unique_ptr<HtmlNode> t(NewNode(HtmlNode::kText, text));
    t->parent = node;
    node->children.push_back(std::move(t));
}

void HtmlDocument::ReplaceChildrenWithMarkup(HtmlNode* node, const std::wstring& markup) {
    node->children.clear();
    Changed();
    InsertMarkup(node, nullptr, markup);
}

std::vector<HtmlNode*> HtmlDocument::InsertMarkup(HtmlNode* parent, HtmlNode* before,
                                                  const std::wstring& markup) {
    std::vector<HtmlNode*> inserted;
    if (!parent || (before && before->parent != parent)) return inserted;
    // The "<body>" prefix puts even head-level tags, such as <title> or <meta>, into the
    // fragment's body. The same url is used so that URLs resolve as they do in this document.
    std::unique_ptr<HtmlDocument> frag = ParseHtmlText(L"<body>" + markup, url);
    HtmlNode* b = frag->body();
    if (!b) return inserted;
    size_t depth = 0;
    for (HtmlNode* a = parent; a; a = a->parent) ++depth;
    // A fragment that would exceed the depth limit is replaced by its plain text.
    if (depth + HtmlSubtreeHeight(b) > 2 * kMaxDepth) {
        // Script could otherwise nest markup without bound, one innerHTML at a time.
        std::wstring text = b->TextContent();
        b->children.clear();
        if (!text.empty()) {
            std::unique_ptr<HtmlNode> t(frag->NewNode(HtmlNode::kText, text));
            t->parent = b;
            b->children.push_back(std::move(t));
        }
    }
    auto at = parent->children.end();
    for (auto it = parent->children.begin(); before && it != parent->children.end(); ++it)
        if (it->get() == before) at = it;
    // An index is kept rather than an iterator, because each insert can invalidate iterators into
    // children.
    size_t pos = static_cast<size_t>(at - parent->children.begin());
    for (auto& c : b->children) {
        c->parent = parent;
        // Gives each moved top-level node and its subtree ids in this document. The returned list
        // holds only the top-level nodes, in order.
        Adopt(c.get());
        inserted.push_back(c.get());
        parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(pos++), std::move(c));
    }
    Changed();
    return inserted;
}

// Each cached value is read through Fresh(); set_title writes m_title directly.
const std::wstring& HtmlDocument::title() const { return Fresh().m_title; }
void HtmlDocument::set_title(const std::wstring& title) { m_title = title; }
const std::vector<std::wstring>& HtmlDocument::icon_urls() const { return Fresh().m_icon_urls; }
const std::vector<HtmlDocument::Script>& HtmlDocument::scripts() const { return Fresh().m_scripts; }
const std::vector<HtmlDocument::Frame>& HtmlDocument::frames() const { return Fresh().m_frames; }
const std::vector<HtmlDocument::Link>& HtmlDocument::links() const { return Fresh().m_links; }
const std::vector<HtmlNode*>& HtmlDocument::buttons() const { return Fresh().m_buttons; }
const std::vector<HtmlDocument::Image>& HtmlDocument::images() const { return Fresh().m_images; }
const std::vector<HtmlDocument::Heading>& HtmlDocument::headings() const { return Fresh().m_headings; }
const std::vector<HtmlNode*>& HtmlDocument::embeds() const { return Fresh().m_embeds; }
const std::wstring& HtmlDocument::background_color() const { return Fresh().m_background_color; }
int HtmlDocument::refresh_seconds() const { return Fresh().m_refresh_seconds; }
const std::wstring& HtmlDocument::refresh_url() const { return Fresh().m_refresh_url; }

void HtmlDocument::Index() const {
    // Clears every cached list; a refresh time of -1 means no refresh was found.
    m_stale = false;
    m_title.clear();
    m_icon_urls.clear();
    m_scripts.clear();
    m_frames.clear();
    m_links.clear();
    m_buttons.clear();
    m_images.clear();
    m_headings.clear();
    m_embeds.clear();
    m_background_color.clear();
    m_refresh_seconds = -1;
    m_refresh_url.clear();
    // URLs are resolved against the first <base href> found in document order. Anything listed
    // before it resolves against the document url.
    std::wstring base = url;
    bool haveTitle = false, haveBase = false;
    Walk(m_root.get(), [&](HtmlNode* n) {
        // Returning true even for tags that are not listed means their children are still visited.
        if (n->type != HtmlNode::kElement || !(TagFlags(n->tag) & kListedTag)) return true;
        const std::wstring& t = n->tag;
        if (t == L"base" && !haveBase && n->GetAttribute(L"href")) {
            base = ResolveUrl(url, n->Attribute(L"href"));
            haveBase = true;
        } else if (t == L"title" && !haveTitle) {
            m_title = Collapse(n->TextContent());
            haveTitle = true;
        } else if (t == L"link") {
            // Splits rel into tokens; the space appended at the end lets the last token be found,
            // so "shortcut icon" counts as an icon.
            std::wstring rel = AsciiLower(n->Attribute(L"rel")) + L" ";
            bool icon = false;
            size_t i = 0;
            while (i < rel.size()) {
                size_t e = rel.find_first_of(L" \t\r\n\f", i);
                if (rel.substr(i, e - i) == L"icon") icon = true;
                i = e + 1;
            }
            if (icon && !Trim(n->Attribute(L"href")).empty())
                m_icon_urls.push_back(ResolveUrl(base, n->Attribute(L"href")));
        } else if (t == L"script") {
            std::wstring type = AsciiLower(Trim(n->Attribute(L"type")));
            // Scripts with an empty type or a JavaScript MIME type are listed; any other type is
            // skipped. A src attribute gives an external URL; otherwise the script's own text is
            // kept.
            bool js = type.empty() || type == L"text/javascript" || type == L"application/javascript" ||
                      type == L"text/ecmascript" || type == L"application/x-javascript" ||
                      type == L"application/ecmascript" || type == L"text/jscript";
            if (js) {
                const std::wstring* src = n->GetAttribute(L"src");
                if (src)
                    m_scripts.push_back({n, ResolveUrl(base, *src), std::wstring()});
                else
                    m_scripts.push_back({n, std::wstring(), n->TextContent()});
            }
        } else if (t == L"iframe" || t == L"frame") {
            std::wstring src = Trim(n->Attribute(L"src"));
            // A frame with no src is listed as about:blank.
            m_frames.push_back(
                {n, src.empty() ? L"about:blank" : ResolveUrl(base, src), n->Attribute(L"name")});
        } else if (t == L"a" && n->GetAttribute(L"href")) {
            m_links.push_back({n, ResolveUrl(base, n->Attribute(L"href")), n->Attribute(L"target")});
        } else if (t == L"button") {
            m_buttons.push_back(n);
        } else if (t == L"input") {
            std::wstring type = AsciiLower(n->Attribute(L"type"));
            if (type == L"button" || type == L"submit" || type == L"reset") m_buttons.push_back(n);
        } else if (t == L"img") {
            // Width and height come from _wtoi, so "100px" gives 100 and text that is not a number
            // gives 0.
            m_images.push_back({n, ResolveUrl(base, n->Attribute(L"src")), n->Attribute(L"alt"),
                              _wtoi(n->Attribute(L"width").c_str()), _wtoi(n->Attribute(L"height").c_str())});
        } else if (t.size() == 2 && t[0] == L'h' && t[1] >= L'1' && t[1] <= L'6') {
            m_headings.push_back({n, t[1] - L'0'});
        } else if (t == L"embed" || t == L"object") {
            m_embeds.push_back(n);
        } else if (t == L"meta" && m_refresh_seconds < 0 &&
                   AsciiLower(Trim(n->Attribute(L"http-equiv"))) == L"refresh") {
            std::wstring content = Trim(n->Attribute(L"content"));
            size_t i = 0;
            while (i < content.size() && iswdigit(content[i])) ++i;
            if (i > 0) {
                m_refresh_seconds =
                    static_cast<int>(std::min<long long>(_wtoi64(content.substr(0, i).c_str()), 86400));
                std::wstring rest = content.substr(i);
                size_t u = AsciiLower(rest).find(L"url");
                std::wstring target;
                if (u != std::wstring::npos) {
                    size_t eq = rest.find(L'=', u);
                    if (eq != std::wstring::npos) target = Trim(rest.substr(eq + 1));
                    if (target.size() >= 2 && (target[0] == L'\'' || target[0] == L'"') &&
                        target.back() == target[0])
                        target = target.substr(1, target.size() - 2);
                }
                // Without a url part, the refresh reloads the document url.
                m_refresh_url = target.empty() ? url : ResolveUrl(base, target);
            }
        } else if (t == L"body") {
            // bgcolor is the default, overridden by an inline background-color or, failing that,
            // by the whole inline background value.
            m_background_color = Trim(n->Attribute(L"bgcolor"));
            std::wstring bg = n->StyleProperty(L"background-color");
            if (bg.empty()) bg = n->StyleProperty(L"background");
            if (!bg.empty()) m_background_color = bg;
        }
        return true;
    });
}

std::vector<HtmlDocument::TextBlock> HtmlDocument::TextBlocks() const {
    // Inline text belongs to the innermost block around it; a nested block ends the run before it, so the
    // runs come out in document order (text after a nested block is a run of its own).
    std::vector<TextBlock> blocks;
    std::vector<HtmlNode*> open;
    std::wstring run;
    // Splits the run at '\n' (from <br>), collapses each line, skips leading empty lines and keeps
    // blank lines inside, so "\na\n\nb" gives "a\n\nb". Text with no open block is dropped.
    auto flush = [&]() {
        if (!open.empty()) {
            std::wstring out;
            size_t i = 0;
            while (i <= run.size()) {
                size_t e = run.find(L'\n', i);
                if (e == std::wstring::npos) e = run.size();
                std::wstring line = Collapse(run.substr(i, e - i));
                if (!out.empty() || !line.empty()) out += (out.empty() ? L"" : L"\n") + line;
                i = e + 1;
            }
            while (!out.empty() && out.back() == L'\n') out.pop_back();
            if (!out.empty()) blocks.push_back({open.back(), out});
        }
        run.clear();
    };
    // The walk starts at the document node, which is not a block, so text outside every block
    // element is never reported.
    std::vector<std::pair<HtmlNode*, size_t>> stack{{m_root.get(), 0}};
    while (!stack.empty()) {
        auto& top = stack.back();
        if (top.second >= top.first->children.size()) {
            // Closing a block flushes its text before the block leaves the open list.
            if (top.first->type == HtmlNode::kElement && IsBlock(top.first->tag)) {
                flush();
                open.pop_back();
            }
            stack.pop_back();
            continue;
        }
        HtmlNode* c = top.first->children[top.second++].get();
        if (c->type == HtmlNode::kText) {
            run += c->text;
            continue;
        }
        if (c->tag == L"br") {
            run += L'\n';
            continue;
        }
        // These elements and any subtree with an inline display:none contribute no text.
        if (InList(c->tag, {L"head", L"script", L"style", L"title", L"noscript", L"template", L"button",
                            L"select", L"textarea", L"iframe", L"object", L"embed"}) ||
            c->StyleDisplay() == L"none")
            continue;
        if (IsBlock(c->tag)) {
            flush();
            open.push_back(c);
        }
        stack.push_back({c, 0});
    }
    return blocks;
}

// --- Reading -----------------------------------------------------------------------------------------------

std::wstring DecodeHtmlBytes(const std::string& bytes, const std::wstring& charset) {
    // Maps each canonical charset to a decoder; UTF-8, unknown and empty labels all use the UTF-8
    // decoder.
    std::wstring cs = CanonicalCharset(charset);
    if (cs == L"gbk") return DecodeCodePage(bytes, 936);
    if (cs == L"gb18030") return DecodeCodePage(bytes, 54936);
    if (cs == L"windows-1252") return DecodeCodePage(bytes, 1252);
    if (cs == L"utf-16le") return DecodeUtf16(bytes, false);
    if (cs == L"utf-16be") return DecodeUtf16(bytes, true);
    return DecodeUtf8(bytes);
}

std::unique_ptr<HtmlDocument> ParseHtmlText(const std::wstring& text, const std::wstring& url) {
    // Builds the skeleton #document > html > (head, body) before parsing, so Builder always has
    // all three elements. Index runs once when parsing ends.
    std::unique_ptr<HtmlDocument> doc(new HtmlDocument);
    doc->url = url;
    if (doc->charset.empty()) doc->charset = L"utf-8";
    HtmlNode* root = doc->root();
    std::unique_ptr<HtmlNode> html(doc->NewNode(HtmlNode::kElement, L"html"));
    std::unique_ptr<HtmlNode> head(doc->NewNode(HtmlNode::kElement, L"head"));
    std::unique_ptr<HtmlNode> body(doc->NewNode(HtmlNode::kElement, L"body"));
    HtmlNode *h = html.get(), *hd = head.get(), *b = body.get();
    hd->parent = h;
    b->parent = h;
    h->children.push_back(std::move(head));
    h->children.push_back(std::move(body));
    h->parent = root;
    root->children.push_back(std::move(html));
    Builder builder(doc.get(), h, hd, b);
    builder.Run(text);
    doc->Index();
    return doc;
}

std::unique_ptr<HtmlDocument> ParseHtmlDocument(const std::string& bytes, const std::string& contentType,
                                                const std::wstring& url) {
    std::wstring charset;
    std::string body = bytes;
    // The charset is chosen in this order: byte-order mark, Content-Type, <meta>, then UTF-8. A
    // byte-order mark is removed before decoding.
    if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        charset = L"utf-8";
        body.erase(0, 3);
    } else if (body.compare(0, 2, "\xFF\xFE") == 0) {
        charset = L"utf-16le";
        body.erase(0, 2);
    } else if (body.compare(0, 2, "\xFE\xFF") == 0) {
        charset = L"utf-16be";
        body.erase(0, 2);
    }
    if (charset.empty()) charset = CharsetFromContentType(contentType);
    if (charset.empty()) charset = CharsetFromMeta(body);
    if (charset.empty()) charset = L"utf-8";
    std::unique_ptr<HtmlDocument> doc = ParseHtmlText(DecodeHtmlBytes(body, charset), url);
    // Overrides the utf-8 that ParseHtmlText set with the charset actually chosen.
    doc->charset = charset;
    return doc;
}

// A null node gives an empty string; the node's own tag is never written.
std::wstring SerializeHtmlChildren(const HtmlNode* node) {
    std::wstring out;
    if (node) Serialize(node, out, 0);
    return out;
}
