// CSS selectors of the kind pages pass to querySelector: groups (","), descendant (" ") and child (">")
// combinators, and compounds of a tag or "*", "#id", ".class", "[attr]", "[attr=value]".
#pragma once

#include <set>
#include <string>
#include <vector>

class HtmlNode;

class HtmlSelector {
public:
    // False for a selector outside that grammar (the page then gets a SyntaxError).
    bool Parse(const std::wstring& text);
    bool Matches(const HtmlNode* node) const;
    // The matching elements under root (root excluded), in document order; at most one when firstOnly.
    void Select(HtmlNode* root, bool firstOnly, std::vector<HtmlNode*>* out) const;

private:
    struct Compound {
        std::wstring tag;  // empty: any
        std::wstring id;
        std::vector<std::wstring> classes;
        std::vector<std::pair<std::wstring, std::wstring>> attributes;  // value "\x01" means present only
        bool child = false;  // joined to the compound before it by '>'
    };
    typedef std::vector<Compound> Complex;  // left to right
    typedef std::set<std::pair<size_t, const HtmlNode*>> Failures;
    bool MatchesComplex(const Complex& c, size_t index, const HtmlNode* node, Failures* failed) const;
    static bool MatchesCompound(const Compound& c, const HtmlNode* node);

    std::vector<Complex> m_groups;
};
