/*
 * Compiles a selector string into groups of compound lists and tests elements against them from
 * right to left. Parse fills m_groups with one Complex per comma-separated group. Each Complex is
 * a left-to-right list of compounds, and a compound's child flag records a '>' before it. Matches
 * tries each group through MatchesComplex: the last compound is tested against the element, and
 * parent links are walked for the earlier ones. Select walks a subtree in document order and
 * collects what Matches accepts. After a false Parse, m_groups may still hold the groups read
 * before the error, so callers go by the return value.
 */
#include "html/html_selector.h"

#include <cwctype>
#include <set>

#include "html/html_document.h"
#include "common/text_util.h"

namespace {

using cef_engine::AsciiLower;

bool IsNameChar(wchar_t c) { return iswalnum(c) || c == L'-' || c == L'_' || c > 0x7f; }

// Sentinel value stored for a bare [attr]; MatchesCompound then checks only that the attribute
// exists.
const wchar_t kPresent[] = L"\x01";

}  // namespace

bool HtmlSelector::Parse(const std::wstring& text) {
    m_groups.clear();
    Complex current;
    Compound compound;
    // haveCompound means the compound being built has at least one part; pendingChild means a '>'
    // was read, so the next compound joins the previous one as its child.
    bool haveCompound = false, pendingChild = false;
    size_t i = 0, n = text.size();
    // Closes the compound being built, if any, and stamps it with any '>' seen before it; a run of
    // spaces with no compound before it adds nothing.
    auto finishCompound = [&]() {
        if (!haveCompound) return;
        compound.child = pendingChild;
        current.push_back(compound);
        compound = Compound();
        haveCompound = false;
        pendingChild = false;
    };
    auto readName = [&](std::wstring* out) {
        size_t start = i;
        while (i < n && IsNameChar(text[i])) ++i;
        *out = text.substr(start, i - start);
        return !out->empty();
    };
    while (i < n) {
        wchar_t c = text[i];
        // Spaces, '>' and ',' all end the current compound; spaces alone give the descendant
        // combinator, because the next compound keeps child false. Example: "ul > li a" gives
        // [ul][li, child][a].
        if (iswspace(c) || c == L'>' || c == L',') {
            finishCompound();
            while (i < n && iswspace(text[i])) ++i;
            if (i < n && text[i] == L'>') {
                // A '>' with no compound before it, or a second '>' in a row, is refused; the same
                // check at ',' refuses a leading comma and "a > , b".
                if (current.empty() || pendingChild) return false;
                pendingChild = true;
                ++i;
                while (i < n && iswspace(text[i])) ++i;
            } else if (i < n && text[i] == L',') {
                if (current.empty() || pendingChild) return false;
                // Each comma closes a group; the last group is pushed after the loop, so a
                // trailing comma leaves current empty and fails there.
                m_groups.push_back(current);
                current.clear();
                ++i;
            }
            continue;
        }
        std::wstring name;
        if (c == L'*') {
            ++i;
            haveCompound = true;
        } else if (c == L'#') {
            ++i;
            if (!readName(&compound.id)) return false;
            haveCompound = true;
        } else if (c == L'.') {
            ++i;
            if (!readName(&name)) return false;
            compound.classes.push_back(name);
            haveCompound = true;
        } else if (c == L'[') {
            ++i;
            while (i < n && iswspace(text[i])) ++i;
            if (!readName(&name)) return false;
            while (i < n && iswspace(text[i])) ++i;
            // Without '=', the attribute only has to be present.
            std::wstring value = kPresent;
            if (i < n && text[i] == L'=') {
                ++i;
                while (i < n && iswspace(text[i])) ++i;
                // A quoted value runs to the next matching quote with no escapes; an unquoted
                // value must be a name.
                if (i < n && (text[i] == L'"' || text[i] == L'\'')) {
                    wchar_t q = text[i++];
                    size_t end = text.find(q, i);
                    if (end == std::wstring::npos) return false;
                    value = text.substr(i, end - i);
                    i = end + 1;
                } else if (!readName(&value)) {
                    return false;
                }
                while (i < n && iswspace(text[i])) ++i;
            }
            if (i >= n || text[i] != L']') return false;
            ++i;
            // Attribute names are lower-cased to meet the reader's lower-case names; the value
            // stays as written and is compared exactly.
            compound.attributes.push_back({AsciiLower(name), value});
            haveCompound = true;
        } else if (IsNameChar(c) && !haveCompound) {
            readName(&compound.tag);
            compound.tag = AsciiLower(compound.tag);
            haveCompound = true;
        } else {
            return false;  // pseudo-classes, other combinators
        }
    }
    finishCompound();
    // An empty selector, or one ending in '>', is refused.
    if (current.empty() || pendingChild) return false;
    m_groups.push_back(current);
    return true;
}

bool HtmlSelector::MatchesCompound(const Compound& c, const HtmlNode* node) {
    if (node->type != HtmlNode::kElement) return false;
    if (!c.tag.empty() && node->tag != c.tag) return false;
    // The id compares case-sensitively; the selector's id is never empty here, so an element
    // without an id attribute cannot match a '#' part.
    if (!c.id.empty() && node->Attribute(L"id") != c.id) return false;
    if (!c.classes.empty()) {
        // The class attribute is padded and its white space turned into spaces, so each class is
        // found as " name ": class="a\tb" becomes " a b ", which matches .b but not .ab.
        std::wstring classes = L" " + node->Attribute(L"class") + L" ";
        for (auto& ch : classes)
            if (iswspace(ch)) ch = L' ';
        for (auto& cls : c.classes)
            if (classes.find(L" " + cls + L" ") == std::wstring::npos) return false;
    }
    for (auto& a : c.attributes) {
        const std::wstring* v = node->GetAttribute(a.first);
        if (!v || (a.second != kPresent && *v != a.second)) return false;
    }
    return true;
}

bool HtmlSelector::MatchesComplex(const Complex& c, size_t index, const HtmlNode* node,
                                  Failures* failed) const {
    // c[index] must match node; the compounds to its left match ancestors as the combinators say. Failed
    // (index, node) pairs are remembered, so each is tried once: linear in the depth, not exponential.
    if (failed->count({index, node})) return false;
    bool ok = MatchesCompound(c[index], node);
    if (ok && index > 0) {
        const HtmlNode* a = node->parent;
        // '>' needs the direct parent; the descendant combinator tries every ancestor up to the
        // root and stops at the first that matches.
        if (c[index].child) {
            ok = a && MatchesComplex(c, index - 1, a, failed);
        } else {
            ok = false;
            for (; a && !ok; a = a->parent) ok = MatchesComplex(c, index - 1, a, failed);
        }
    }
    if (!ok) failed->insert({index, node});
    return ok;
}

bool HtmlSelector::Matches(const HtmlNode* node) const {
    for (auto& g : m_groups) {
        // Failures is per group, because its (index, node) pairs refer to that group's compounds.
        Failures failed;
        if (MatchesComplex(g, g.size() - 1, node, &failed)) return true;
    }
    return false;
}

void HtmlSelector::Select(HtmlNode* root, bool firstOnly, std::vector<HtmlNode*>* out) const {
    std::vector<HtmlNode*> stack;
    // Children are pushed in reverse so the first child pops first, which makes the walk preorder,
    // that is document order; root itself is never tested.
    for (size_t i = root->children.size(); i > 0; --i) stack.push_back(root->children[i - 1].get());
    while (!stack.empty()) {
        HtmlNode* n = stack.back();
        stack.pop_back();
        if (Matches(n)) {
            out->push_back(n);
            if (firstOnly) return;
        }
        for (size_t i = n->children.size(); i > 0; --i) stack.push_back(n->children[i - 1].get());
    }
}
