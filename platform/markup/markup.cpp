/*
 * Loads an XML file into a pugixml document and exposes it through a cursor of three nodes held in
 * Doc: parent, main and child. Load reads the whole file, chooses the decoding from a BOM, a
 * Chinese code page named in the declaration, or the parser's own detection, and keeps the
 * document only if it has a single root element. FindElem, IntoElem, OutOfElem and ResetMainPos
 * move the cursor, and GetAttrib reads from the main node, converting between wide strings and
 * UTF-8.
 */
#include "markup.h"

#include <windows.h>

#include <pugixml.hpp>

#include <cstring>
#include <string>

struct CMarkup::Doc {
    pugi::xml_document doc;
    pugi::xml_node parent;  // the document node at the top level
    pugi::xml_node main;    // null: before the parent's first child
    pugi::xml_node child;   // null: before the main element's first child
};

namespace {

bool ReadWholeFile(const wchar_t* fileName, std::string* bytes) {
    HANDLE file = CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = false;
    LARGE_INTEGER size;
    // A negative or oversized length fails before any buffer is allocated, and the size limit also
    // keeps each ReadFile length within a DWORD.
    if (GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
        static_cast<unsigned long long>(size.QuadPart) <= CMarkup::kMaxFileSize) {
        bytes->resize(static_cast<size_t>(size.QuadPart));
        size_t done = 0;
        ok = true;
        while (done < bytes->size()) {
            DWORD got = 0;
            // Getting zero bytes before the buffer is full means the file ended early.
            if (!ReadFile(file, &(*bytes)[done], static_cast<DWORD>(bytes->size() - done), &got, nullptr) ||
                got == 0) {
                ok = false;  // a short read is a failure, not a shorter document
                break;
            }
            done += got;
        }
    }
    CloseHandle(file);
    return ok;
}

// Code page for an encoding named in the declaration that the parser does not decode itself; 0 for none.
UINT DeclaredCodePage(const std::string& bytes) {
    // Only a declaration at the very first byte is examined.
    if (bytes.compare(0, 5, "<?xml") != 0) return 0;
    size_t end = bytes.find("?>");
    if (end == std::string::npos) return 0;
    std::string decl = bytes.substr(0, end);
    size_t at = decl.find("encoding");
    if (at == std::string::npos) return 0;
    at = decl.find_first_of("\"'", at);
    if (at == std::string::npos) return 0;
    // The closing quote must match the opening one; for encoding='GBK' the name becomes "gbk" and
    // the result is 936.
    size_t close = decl.find(decl[at], at + 1);
    if (close == std::string::npos) return 0;
    std::string name = decl.substr(at + 1, close - at - 1);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (name == "gb2312" || name == "gbk" || name == "cp936" || name == "x-gbk") return 936;
    if (name == "gb18030") return 54936;
    return 0;
}

bool HasBom(const std::string& bytes) {
    auto starts = [&](const char* bom, size_t n) {
        return bytes.size() >= n && memcmp(bytes.data(), bom, n) == 0;
    };
    // The three byte-order marks are UTF-8, UTF-16 little-endian and UTF-16 big-endian; a file
    // with any of them ignores its declared encoding.
    return starts("\xEF\xBB\xBF", 3) || starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2);
}

// Exactly one root element and nothing but markup around it.
bool IsSingleRooted(const pugi::xml_document& doc) {
    int elements = 0;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        // Comments, declarations and processing instructions neither count nor refuse; "<a/><b/>"
        // fails with two elements, and "x<a/>" fails on its text.
        if (n.type() == pugi::node_element) {
            ++elements;
        } else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
            for (const char* p = n.value(); *p; ++p) {
                if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
            }
        }
    }
    return elements == 1;
}

}  // namespace

CMarkup::CMarkup() = default;
CMarkup::~CMarkup() = default;

bool CMarkup::Load(const wchar_t* fileName) {
    // The old document is dropped first, so every failure below leaves none.
    m_doc.reset();
    if (!fileName) return false;
    std::string bytes;
    if (!ReadWholeFile(fileName, &bytes)) return false;

    auto doc = std::make_unique<Doc>();
    // As a fragment the parser keeps text outside the root, which IsSingleRooted then refuses.
    const unsigned options = pugi::parse_default | pugi::parse_fragment;
    pugi::xml_parse_result result;
    // A BOM takes precedence over the declaration.
    UINT codePage = HasBom(bytes) ? 0 : DeclaredCodePage(bytes);
    if (codePage != 0) {
        std::wstring wide;
        if (!bytes.empty()) {
            int n =
                MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
            // If the bytes cannot be converted from the code page, Load fails.
            if (n <= 0) return false;
            wide.resize(static_cast<size_t>(n));
            // The first call measures and the second fills; with an explicit length no terminating
            // null is written or needed.
            MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), &wide[0], n);
        }
        result =
            doc->doc.load_buffer(wide.data(), wide.size() * sizeof(wchar_t), options, pugi::encoding_wchar);
    } else {
        // BOMs, UTF-16/32 without BOM and ISO-8859-1 are recognised by the parser; anything else is UTF-8.
        result = doc->doc.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_auto);
    }
    if (!result || !IsSingleRooted(doc->doc)) return false;
    // The cursor starts with parent at the document node and main and child null, so the first
    // FindElem looks at the top-level children.
    doc->parent = doc->doc;
    m_doc = std::move(doc);
    return true;
}

bool CMarkup::FindElem(const wchar_t* name) {
    if (!m_doc) return false;
    std::string wanted = (name && *name) ? pugi::as_utf8(name) : std::string();
    // With no main node the search starts at the parent's first child, otherwise just after main;
    // a failed search leaves main and child unchanged.
    pugi::xml_node n = m_doc->main ? m_doc->main.next_sibling() : m_doc->parent.first_child();
    for (; n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        if (wanted.empty() || wanted == n.name()) {
            m_doc->main = n;
            m_doc->child = pugi::xml_node();
            return true;
        }
    }
    return false;
}

bool CMarkup::IntoElem() {
    // The saved child position becomes main, so a later FindElem resumes after it, or starts at
    // the first child when it is null. For example, FindElem("Window") then IntoElem leaves parent
    // at Window and main null.
    if (!m_doc || !m_doc->main) return false;
    m_doc->parent = m_doc->main;
    m_doc->main = m_doc->child;
    m_doc->child = pugi::xml_node();
    return true;
}

bool CMarkup::OutOfElem() {
    // At the top level the parent is the document node rather than an element, so OutOfElem fails.
    // Otherwise the old main becomes the child position, so a later IntoElem resumes at it.
    if (!m_doc || m_doc->parent.type() != pugi::node_element) return false;
    m_doc->child = m_doc->main;
    m_doc->main = m_doc->parent;
    m_doc->parent = m_doc->parent.parent();
    return true;
}

void CMarkup::ResetMainPos() {
    if (!m_doc) return;
    m_doc->main = pugi::xml_node();
    m_doc->child = pugi::xml_node();
}

std::wstring CMarkup::GetAttrib(const wchar_t* attrib) const {
    if (!m_doc || !m_doc->main || !attrib) return std::wstring();
    // The name is converted to UTF-8 for the lookup and the value back to a wide string; default
    // parsing has already resolved character references.
    pugi::xml_attribute a = m_doc->main.attribute(pugi::as_utf8(attrib).c_str());
    return a ? pugi::as_wide(a.value()) : std::wstring();
}
