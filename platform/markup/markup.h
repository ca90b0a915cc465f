// CMarkup: an XML document read from a file, walked with a cursor.
//
// Positions: a parent element, a main (current) element under it, and a child position under the main
// element. FindElem searches forward among the parent's children after the main position; IntoElem makes the
// main element the parent; OutOfElem makes the parent the main element again. A failed search moves nothing.
#pragma once

#include <memory>
#include <string>

class CMarkup {
public:
    CMarkup();
    ~CMarkup();
    CMarkup(const CMarkup&) = delete;
    CMarkup& operator=(const CMarkup&) = delete;

    // Reads and parses a file. The text may be UTF-8 (with or without BOM), UTF-16 with BOM, or a code page
    // named in the declaration (gb2312, gbk, gb18030). False, with no document left, when the file cannot be
    // read or is not well-formed (exactly one root element).
    bool Load(const wchar_t* fileName);

    // Next element after the main position among the parent's children; any name when name is null or empty,
    // otherwise the exact name (case included).
    bool FindElem(const wchar_t* name = nullptr);
    // The main element becomes the parent; the main position is then its child position (before its first
    // child unless a child was current).
    bool IntoElem();
    // The parent becomes the main element; false at the top level.
    bool OutOfElem();
    // Before the first child of the current parent.
    void ResetMainPos();

    // Attribute of the main element with character references resolved; empty when absent or no element is
    // current.
    std::wstring GetAttrib(const wchar_t* attrib) const;

    // Files larger than this are refused by Load.
    static constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

private:
    struct Doc;
    std::unique_ptr<Doc> m_doc;
};
