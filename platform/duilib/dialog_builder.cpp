/*
 * Turns skin XML into control trees using pugixml. Create loads either XML text or a file, applies
 * the Window element's attributes to the manager, then hands the holder node to Parse. Parse walks
 * the element children recursively: it creates each control by tag name and applies its XML
 * attributes. A container is filled with its own children before it is attached to its parent, so
 * every subtree is complete when Add sees it. Failures leave a reason in m_sError.
 */
#include "dialog_builder.h"

#include <pugixml.hpp>

#include <string>

#include "container_ui.h"
#include "label_ui.h"
#include "option_ui.h"
#include "paint_manager_ui.h"
#include "src/attribute_text.h"

namespace {

std::wstring Wide(const char* text) {
    // The first call only measures, counting the terminator. n <= 1 means empty input or a failed
    // conversion, and both give an empty string.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 1) return std::wstring();
    std::wstring out(static_cast<size_t>(n - 1), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, &out[0], n);
    return out;
}

std::string Utf8(LPCTSTR text) {
    // Mirror of Wide: measure, then convert, with the terminator landing in the string's own end
    // slot.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<size_t>(n - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

CControlUI* MakeControl(const std::wstring& name, IDialogBuilderCallback* callback) {
    // Built-in tag names are matched case-sensitively; any other tag is left to the callback, and
    // with no callback the result is null.
    if (name == DUI_CTR_CONTROL) return new CControlUI;
    if (name == DUI_CTR_LABEL) return new CLabelUI;
    if (name == DUI_CTR_TEXT) return new CTextUI;
    if (name == DUI_CTR_BUTTON) return new CButtonUI;
    if (name == DUI_CTR_OPTION) return new COptionUI;
    if (name == DUI_CTR_HORIZONTALLAYOUT) return new CHorizontalLayoutUI;
    if (name == DUI_CTR_VERTICALLAYOUT) return new CVerticalLayoutUI;
    return callback != nullptr ? callback->CreateControl(name.c_str()) : nullptr;
}

// Builds the controls of `node`'s children into `parent` (a container); returns the first one built.
CControlUI* Parse(const pugi::xml_node& node, CContainerUI* parent, IDialogBuilderCallback* callback) {
    CControlUI* first = nullptr;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        // Text, comments and other non-element nodes are skipped.
        if (child.type() != pugi::node_element) continue;
        CControlUI* control = MakeControl(Wide(child.name()), callback);
        if (control == nullptr) continue;  // unknown element: skipped with its children
        for (pugi::xml_attribute attr = child.first_attribute(); attr; attr = attr.next_attribute()) {
            // Attributes are applied in document order, so a later one overrides an earlier one
            // that sets the same value.
            control->SetAttribute(Wide(attr.name()).c_str(), Wide(attr.value()).c_str());
        }
        if (auto* container = static_cast<CContainerUI*>(control->GetInterface(DUI_CTR_CONTAINER))) {
            // Recursion fills the new container before it is added to parent.
            Parse(child, container, callback);
        }
        if (parent != nullptr) {
            if (!parent->Add(control)) {
                // A control the parent refuses is deleted together with everything built under it.
                delete control;
                continue;
            }
        } else if (first != nullptr) {
            delete control;  // only one root
            continue;
        }
        if (first == nullptr) first = control;
    }
    return first;
}

}  // namespace

CControlUI* CDialogBuilder::Create(LPCTSTR xml, LPCTSTR, IDialogBuilderCallback* pCallback,
                                   CPaintManagerUI* pManager, CControlUI* pParent) {
    // Cleared first, so a success leaves no stale message.
    m_sError.Empty();
    if (xml == nullptr || xml[0] == L'\0') {
        m_sError = L"no skin given";
        return nullptr;
    }
    pugi::xml_document doc;
    pugi::xml_parse_result parsed;
    // Text starting with '<' is XML; it is converted to UTF-8 for pugixml.
    if (xml[0] == L'<') {
        parsed = doc.load_string(Utf8(xml).c_str());
    } else {
        CDuiString path = CPaintManagerUI::GetResourcePath();
        // The skin file name may itself start with a separator.
        if (!path.IsEmpty() && (xml[0] == L'\\' || xml[0] == L'/')) ++xml;
        path += xml;
        parsed = doc.load_file(path.GetData());
    }
    if (!parsed) {
        m_sError = Wide(parsed.description());
        return nullptr;
    }
    pugi::xml_node root = doc.document_element();
    // Window attributes need a manager. Only caption, sizebox and mininfo are read, and they are
    // applied even when no control is built afterwards.
    if (std::string(root.name()) == "Window" && pManager != nullptr) {
        for (pugi::xml_attribute attr = root.first_attribute(); attr; attr = attr.next_attribute()) {
            std::string name = attr.name();
            std::wstring value = Wide(attr.value());
            if (name == "caption") {
                RECT rc = duilib_detail::ParseRect(value.c_str());
                pManager->SetCaptionRect(rc);
            } else if (name == "sizebox") {
                RECT rc = duilib_detail::ParseRect(value.c_str());
                pManager->SetSizeBox(rc);
            } else if (name == "mininfo") {
                SIZE sz = duilib_detail::ParseSize(value.c_str());
                pManager->SetMinInfo(sz.cx, sz.cy);
            }
        }
    }
    // The controls are the Window's children; a skin without Window is one control tree.
    pugi::xml_node holder = std::string(root.name()) == "Window" ? root : doc;
    auto* parent =
        pParent != nullptr ? static_cast<CContainerUI*>(pParent->GetInterface(DUI_CTR_CONTAINER)) : nullptr;
    // A parent without the Container interface fails before any control is built.
    if (pParent != nullptr && parent == nullptr) {
        m_sError = L"the parent holds no items";
        return nullptr;
    }
    CControlUI* first = Parse(holder, parent, pCallback);
    if (first == nullptr) m_sError = L"the skin holds no control";
    return first;
}
