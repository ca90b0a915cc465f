/*
 * Resolves references against base URLs and reads schemes, working on wide strings. Both entry
 * points first clean their input with StripUrlInput. ResolveUrl splits the base with Split into
 * scheme, authority, path and query. It then picks a case from the reference's first characters
 * and normalises merged paths with RemoveDotSegments. The base's fragment is dropped in every
 * resolved result.
 */
#include "html/url_util.h"
#include "common/text_util.h"

#include <cwctype>
#include <vector>

namespace {

using cef_engine::IsHtmlSpace;

std::wstring StripUrlInput(const std::wstring& s) {
    size_t b = 0, e = s.size();
    while (b < e && (IsHtmlSpace(s[b]) || s[b] < 0x20)) ++b;
    while (e > b && (IsHtmlSpace(s[e - 1]) || s[e - 1] < 0x20)) --e;
    std::wstring out;
    out.reserve(e - b);
    for (size_t i = b; i < e; ++i)
        if (s[i] != L'\t' && s[i] != L'\n' && s[i] != L'\r') out += s[i];
    return out;
}

// Length of a leading "scheme:" (without the colon), 0 when there is none.
size_t SchemeLength(const std::wstring& s) {
    // The scheme must start with an ASCII letter and go on with ASCII letters, digits, '+', '-' or
    // '.' up to a ':'; "mailto:x" gives 6, "a/b:c" gives 0.
    if (s.empty() || !iswalpha(s[0]) || s[0] > 0x7f) return 0;
    for (size_t i = 1; i < s.size(); ++i) {
        wchar_t c = s[i];
        if (c == L':') return i;
        if (c > 0x7f || !(iswalnum(c) || c == L'+' || c == L'-' || c == L'.')) return 0;
    }
    return 0;
}

struct Parts {
    std::wstring scheme;  // without ':'
    bool hasAuthority = false;
    std::wstring authority;
    std::wstring path;
    std::wstring query;  // with '?'
};

Parts Split(const std::wstring& url) {
    Parts p;
    size_t n = SchemeLength(url);
    p.scheme = url.substr(0, n);
    for (auto& c : p.scheme) c = towlower(c);
    size_t i = n ? n + 1 : 0;
    size_t end = url.find(L'#', i);
    std::wstring rest = url.substr(i, end == std::wstring::npos ? std::wstring::npos : end - i);
    if (rest.compare(0, 2, L"//") == 0) {
        p.hasAuthority = true;
        size_t a = rest.find_first_of(L"/?", 2);
        p.authority = rest.substr(2, a == std::wstring::npos ? std::wstring::npos : a - 2);
        rest = a == std::wstring::npos ? std::wstring() : rest.substr(a);
    }
    size_t q = rest.find(L'?');
    p.path = rest.substr(0, q);
    if (q != std::wstring::npos) p.query = rest.substr(q);
    return p;
}

// Walks every segment, empty ones included; the loop runs to i == size, so a trailing '/' yields
// an empty last segment. ".." drops the previous kept segment but never climbs above the root.
// Example: "/a/b/../c/." gives "/a/c/".
std::wstring RemoveDotSegments(const std::wstring& path) {
    std::vector<std::wstring> out;
    bool absolute = !path.empty() && path[0] == L'/';
    size_t i = absolute ? 1 : 0;
    bool trailingSlash = false;
    while (i <= path.size()) {
        size_t j = path.find(L'/', i);
        if (j == std::wstring::npos) j = path.size();
        std::wstring seg = path.substr(i, j - i);
        bool last = j == path.size();
        if (seg == L".") {
            trailingSlash = last;
        } else if (seg == L"..") {
            if (!out.empty()) out.pop_back();
            trailingSlash = last;
        } else {
            out.push_back(seg);
            trailingSlash = false;
        }
        i = j + 1;
    }
    std::wstring r = absolute ? L"/" : L"";
    for (size_t k = 0; k < out.size(); ++k) {
        if (k) r += L'/';
        r += out[k];
    }
    // A path ending in "." or ".." keeps the slash of the directory it names.
    if (trailingSlash && (r.empty() || r.back() != L'/')) r += L'/';
    return r;
}

bool IsHierarchical(const std::wstring& scheme) {
    return scheme == L"http" || scheme == L"https" || scheme == L"file" || scheme == L"ftp";
}

}  // namespace

std::wstring UrlScheme(const std::wstring& url) {
    std::wstring t = StripUrlInput(url);
    std::wstring s = t.substr(0, SchemeLength(t));
    for (auto& c : s) c = towlower(c);
    return s;
}

std::wstring ResolveUrl(const std::wstring& base, const std::wstring& reference) {
    std::wstring ref = StripUrlInput(reference);
    // A reference with its own scheme comes back cleaned but otherwise as written, with no dot
    // removal.
    if (SchemeLength(ref)) return ref;
    Parts b = Split(StripUrlInput(base));
    if (!IsHierarchical(b.scheme) && !b.hasAuthority) return ref;  // about:, data:, javascript: bases
    // From here on, backslashes become slashes in the whole reference, query and fragment
    // included.
    for (auto& c : ref)
        if (c == L'\\') c = L'/';
    std::wstring prefix = b.scheme + L":";
    // A scheme-relative reference takes only the base's scheme.
    if (ref.compare(0, 2, L"//") == 0) return prefix + ref;
    std::wstring origin = prefix + (b.hasAuthority ? L"//" + b.authority : L"");
    // An empty reference is the base without its fragment; a '#' reference keeps the base's path
    // and query; a '?' reference keeps only the path.
    if (ref.empty()) return origin + b.path + b.query;
    if (ref[0] == L'#') return origin + b.path + b.query + ref;
    if (ref[0] == L'?') return origin + b.path + ref;
    size_t tail = ref.find_first_of(L"?#");
    std::wstring refPath = ref.substr(0, tail);
    std::wstring refTail = tail == std::wstring::npos ? std::wstring() : ref.substr(tail);
    std::wstring merged;
    // refPath is not empty here: the empty, '#' and '?' cases returned above, so ref has at least
    // one character before any '?' or '#'.
    if (refPath[0] == L'/') {
        merged = refPath;
    } else {
        std::wstring dir =
            b.path.substr(0, b.path.rfind(L'/') == std::wstring::npos ? 0 : b.path.rfind(L'/') + 1);
        if (dir.empty() && b.hasAuthority) dir = L"/";
        merged = dir + refPath;
    }
    return origin + RemoveDotSegments(merged) + refTail;
}
