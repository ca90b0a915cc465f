// The tolerant HTML reader's result: a simple element tree plus the lists the engine, the script layer and
// the painter need. Reading never fails: any byte sequence gives a document (possibly empty).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct HtmlAttribute {
    std::wstring name;   // lower case
    std::wstring value;  // entities decoded
};

class HtmlNode;
// Node id to node, for the nodes a document made; a node leaves it when it is destroyed. Ids grow and are never
// reused: the index keeps pages of consecutive ids, and drops a page when its last node is gone.
class HtmlNodeIndex {
public:
    HtmlNode* Find(int id) const;
    void Add(int id, HtmlNode* node);
    void Remove(int id, const HtmlNode* node);  // only when id still names that node
    size_t size() const { return m_count; }

private:
    static const int kPageBits = 10;
    struct Page {
        HtmlNode* nodes[1 << kPageBits] = {};
        int count = 0;
    };
    std::vector<std::unique_ptr<Page>> m_pages;
    size_t m_count = 0;
};

class HtmlNode {
public:
    enum Type { kDocument, kElement, kText };

    HtmlNode() {}
    HtmlNode(const HtmlNode&) = delete;
    HtmlNode& operator=(const HtmlNode&) = delete;
    ~HtmlNode();  // frees its subtree without recursion, however deep

    Type type = kElement;
    int id = 0;         // unique within its document, never reused; stable for messages between processes
    std::wstring tag;   // lower-case element name; "#document" and "#text" for the others
    std::wstring text;  // text nodes only (for script and style: the raw content)
    std::vector<HtmlAttribute> attributes;
    HtmlNode* parent = nullptr;
    std::vector<std::unique_ptr<HtmlNode>> children;
    HtmlNodeIndex* index = nullptr;  // the owning document's, set by the document

    bool IsElement(const wchar_t* name) const { return type == kElement && tag == name; }
    const std::wstring* GetAttribute(const std::wstring& name) const;  // null when absent
    const std::wstring* GetAttribute(const wchar_t* name) const;       // the same without a temporary
    std::wstring Attribute(const std::wstring& name) const;            // empty when absent
    void SetAttribute(const std::wstring& name, const std::wstring& value);
    void RemoveAttribute(const std::wstring& name);
    // Concatenated text of all descendant text nodes (script and style content included, as the DOM does).
    std::wstring TextContent() const;
    // The value of "display" from the style attribute ("" when unset), and whether this node or an ancestor
    // is hidden by display:none.
    std::wstring StyleDisplay() const;
    bool IsHidden() const;
    // One declaration of the style attribute (lower-case name; value trimmed, "" when unset), and setting it
    // (an empty value removes it), keeping the other declarations.
    std::wstring StyleProperty(const std::wstring& name) const;
    void SetStyleProperty(const std::wstring& name, const std::wstring& value);
};

class HtmlDocument {
public:
    struct Script {
        HtmlNode* node;
        std::wstring src;   // absolute; empty for an inline script
        std::wstring text;  // inline source
    };
    struct Frame {
        HtmlNode* node;
        std::wstring src;  // absolute; "about:blank" when the element names none
        std::wstring name;
    };
    struct Link {
        HtmlNode* node;
        std::wstring href;  // absolute (javascript: URLs kept as written)
        std::wstring target;
    };
    struct Image {
        HtmlNode* node;
        std::wstring src;  // absolute
        std::wstring alt;
        int width, height;  // from the attributes, 0 when absent
    };
    struct Heading {
        HtmlNode* node;
        int level;  // 1..6
    };
    struct TextBlock {
        HtmlNode* node;     // the block element
        std::wstring text;  // its own inline text, whitespace collapsed, nested blocks excluded
    };

    HtmlDocument();
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    std::wstring url;      // the document's address, base of relative URLs
    std::wstring charset;  // "utf-8" or "gbk" (what the bytes were decoded with)

    // What the tree holds, read from it again on the first question after a change to the tree (so that a
    // script changing the tree node by node costs no walk per change).
    const std::wstring& title() const;  // whitespace collapsed
    // document.title: until the tree changes again, as set (the title element's text is the script's to set).
    void set_title(const std::wstring& title);
    const std::vector<std::wstring>& icon_urls() const;  // rel icon / shortcut icon, absolute, document order
    const std::vector<Script>& scripts() const;          // document order
    const std::vector<Frame>& frames() const;            // iframe and frame elements, document order
    const std::vector<Link>& links() const;
    const std::vector<HtmlNode*>& buttons() const;  // button and input type=button/submit/reset
    const std::vector<Image>& images() const;
    const std::vector<Heading>& headings() const;
    const std::vector<HtmlNode*>& embeds() const;  // embed and object: shown as placeholders
    // body bgcolor or style background(-color), as written; empty if none
    const std::wstring& background_color() const;
    // <meta http-equiv=refresh content="N; url=...">: seconds (-1 when none) and the absolute target (the
    // document itself when the content names none).
    int refresh_seconds() const;
    const std::wstring& refresh_url() const;

    HtmlNode* root() const { return m_root.get(); }
    HtmlNode* body() const;  // the body element (the reader always makes one)
    HtmlNode* FindById(const std::wstring& id) const;
    // A node in the tree or among the detached ones (made by script and not inserted, or removed).
    HtmlNode* FindByNodeId(int node_id) const;
    // Nodes alive in the tree and among the detached ones.
    size_t NodeCount() const { return m_index.size(); }
    std::vector<TextBlock> TextBlocks() const;

    // Tree changes made by scripts go through these so ids stay unique.
    HtmlNode* NewNode(HtmlNode::Type type, const std::wstring& tag_or_text);
    void ReplaceChildrenWithText(HtmlNode* node, const std::wstring& text);
    // Parses markup as the node's new children (scripts in it do not run). Markup that would make the tree
    // deeper than twice the reader's limit is kept as its text.
    void ReplaceChildrenWithMarkup(HtmlNode* node, const std::wstring& markup);
    // Parses markup and inserts its nodes under parent before 'before' (null: last); returns them in order.
    std::vector<HtmlNode*> InsertMarkup(HtmlNode* parent, HtmlNode* before, const std::wstring& markup);
    // document.createElement / createTextNode: a node outside the tree, owned by the document.
    HtmlNode* CreateDetached(HtmlNode::Type type, const std::wstring& tagOrText);
    // Moves child (from the tree or the detached nodes) under parent, before 'before' (a child of parent) or
    // last. Refused (false, nothing changed) when child is parent or one of its ancestors, when parent is not
    // an element, or when the tree would grow deeper than twice the reader's limit.
    bool InsertChild(HtmlNode* parent, HtmlNode* child, HtmlNode* before);
    // Takes child out of parent into the detached nodes; false when it is not parent's child.
    bool RemoveChild(HtmlNode* parent, HtmlNode* child);

    // Reads the lists above from the tree now; Changed marks them for reading at the next question (a change
    // made to the tree or to an attribute from outside this class).
    void Index() const;
    void Changed() { m_stale = true; }

    // Takes a node made by another document (and its subtree) with fresh ids of this one.
    void Adopt(HtmlNode* node);

private:
    const HtmlDocument& Fresh() const {
        if (m_stale) Index();
        return *this;
    }

    mutable bool m_stale = true;
    mutable std::wstring m_title, m_background_color, m_refresh_url;
    mutable std::vector<std::wstring> m_icon_urls;
    mutable std::vector<Script> m_scripts;
    mutable std::vector<Frame> m_frames;
    mutable std::vector<Link> m_links;
    mutable std::vector<HtmlNode*> m_buttons, m_embeds;
    mutable std::vector<Image> m_images;
    mutable std::vector<Heading> m_headings;
    mutable int m_refresh_seconds = -1;
    HtmlNodeIndex m_index;  // first: it outlives the nodes, which leave it as they go
    std::unique_ptr<HtmlNode> m_root;
    std::vector<std::unique_ptr<HtmlNode>> m_detached;
    int m_nextId = 1;
};

// Reads a document. contentType is the response's Content-Type (may be empty); the charset comes from a BOM,
// else the Content-Type's charset, else a <meta> charset in the first 1024 bytes, else UTF-8.
std::unique_ptr<HtmlDocument> ParseHtmlDocument(const std::string& bytes, const std::string& contentType,
                                                const std::wstring& url);
// The same for text already decoded (LoadString, innerHTML).
std::unique_ptr<HtmlDocument> ParseHtmlText(const std::wstring& text, const std::wstring& url);

// Decodes bytes in a charset ("utf-8", "gbk"/"gb2312"/"gb18030" through code page 936); invalid sequences
// become U+FFFD. Also used for sub-resources such as scripts.
std::wstring DecodeHtmlBytes(const std::string& bytes, const std::wstring& charset);
// Serializes the node's children as markup (innerHTML).
std::wstring SerializeHtmlChildren(const HtmlNode* node);
