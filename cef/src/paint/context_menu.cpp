/*
 * Keeps a context menu as a flat list of items, fills it with the engine's default entries for
 * what lies under a right click, and turns it into a Win32 popup menu. BuildDefaultContextMenu
 * clears the model and adds items. CreateNativeMenu reads the items directly as a friend, skipping
 * hidden ones and tidying separators. RunNativeContextMenu shows that menu modally and returns the
 * chosen command id. Separators are items with command id -1, so every lookup by command id passes
 * over them and they can only be reached by index.
 */
#include "paint/context_menu.h"

namespace cef_engine {

bool MenuModelImpl::Clear() {
    m_items.clear();
    return true;
}

bool MenuModelImpl::AddSeparator() {
    Item it;
    // The negative id marks a separator; GetIndexOf refuses negative ids, so Remove can never
    // delete a separator and only RemoveAt can.
    it.command_id = -1;
    m_items.push_back(it);
    return true;
}

bool MenuModelImpl::AddItem(int command_id, const CefString& label) {
    return InsertItemAt((int)m_items.size(), command_id, label);
}

bool MenuModelImpl::InsertItemAt(int index, int command_id, const CefString& label) {
    // An index equal to the size appends, which is how AddItem works; negative command ids are
    // refused so no item can pass for a separator.
    if (index < 0 || index > (int)m_items.size() || command_id < 0) return false;
    Item it;
    it.command_id = command_id;
    it.label = label.ToWString();
    m_items.insert(m_items.begin() + index, it);
    return true;
}

// An unknown id makes GetIndexOf return -1, which RemoveAt rejects, so the call returns false.
bool MenuModelImpl::Remove(int command_id) { return RemoveAt(GetIndexOf(command_id)); }

bool MenuModelImpl::RemoveAt(int index) {
    if (index < 0 || index >= (int)m_items.size()) return false;
    m_items.erase(m_items.begin() + index);
    return true;
}

int MenuModelImpl::GetIndexOf(int command_id) {
    if (command_id < 0) return -1;
    // Linear search that stops at the first match, so with duplicate ids the later items are never
    // reached by id.
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].command_id == command_id) return (int)i;
    return -1;
}

int MenuModelImpl::GetCommandIdAt(int index) {
    return index >= 0 && index < (int)m_items.size() ? m_items[index].command_id : -1;
}

MenuModelImpl::Item* MenuModelImpl::Find(int command_id) {
    int i = GetIndexOf(command_id);
    return i < 0 ? nullptr : &m_items[i];
}

CefString MenuModelImpl::GetLabel(int command_id) {
    Item* it = Find(command_id);
    return it ? CefString(it->label) : CefString();
}

CefString MenuModelImpl::GetLabelAt(int index) {
    return index >= 0 && index < (int)m_items.size() ? CefString(m_items[index].label) : CefString();
}

bool MenuModelImpl::IsVisible(int command_id) {
    Item* it = Find(command_id);
    return it && it->visible;
}

bool MenuModelImpl::SetVisible(int command_id, bool visible) {
    Item* it = Find(command_id);
    if (!it) return false;
    it->visible = visible;
    return true;
}

bool MenuModelImpl::IsEnabled(int command_id) {
    Item* it = Find(command_id);
    return it && it->enabled;
}

bool MenuModelImpl::SetEnabled(int command_id, bool enabled) {
    Item* it = Find(command_id);
    if (!it) return false;
    it->enabled = enabled;
    return true;
}

bool MenuModelImpl::IsSeparatorAt(int index) const {
    return index >= 0 && index < (int)m_items.size() && m_items[index].command_id < 0;
}

// Counts visible items that are not separators; CreateNativeMenu treats zero as nothing to show.
int MenuModelImpl::VisibleCount() const {
    int n = 0;
    for (const Item& it : m_items)
        if (it.command_id >= 0 && it.visible) ++n;
    return n;
}

CefContextMenuParams::TypeFlags ContextMenuParamsImpl::GetTypeFlags() {
    // Each non-empty field adds its flag; a right click on a linked image in the main frame, with
    // pageUrl, linkUrl and sourceUrl set, gives PAGE | LINK | MEDIA.
    int flags = CM_TYPEFLAG_NONE;
    if (!m_spot.pageUrl.empty()) flags |= CM_TYPEFLAG_PAGE;
    if (!m_spot.frameUrl.empty()) flags |= CM_TYPEFLAG_FRAME;
    if (!m_spot.linkUrl.empty()) flags |= CM_TYPEFLAG_LINK;
    if (m_spot.hasImageContents || !m_spot.sourceUrl.empty()) flags |= CM_TYPEFLAG_MEDIA;
    if (!m_spot.selectionText.empty()) flags |= CM_TYPEFLAG_SELECTION;
    if (m_spot.editable) flags |= CM_TYPEFLAG_EDITABLE;
    return static_cast<TypeFlags>(flags);
}

bool ContextMenuParamsImpl::GetDictionarySuggestions(std::vector<CefString>& suggestions) {
    suggestions.clear();
    for (const std::wstring& s : m_spot.suggestions) suggestions.push_back(s);
    // False when the spot carries no suggestions.
    return !suggestions.empty();
}

void BuildDefaultContextMenu(const ContextMenuSpot& spot, bool canGoBack, bool canGoForward,
                             CefRefPtr<MenuModelImpl> model) {
    // Cleared first so a reused model ends up holding only the defaults built here.
    model->Clear();
    if (spot.editable) {
        if (!spot.misspelledWord.empty()) {
            // Suggestions take consecutive ids from SUGGESTION_0, and any beyond SUGGESTION_LAST
            // are dropped.
            int id = MENU_ID_SPELLCHECK_SUGGESTION_0;
            for (const std::wstring& s : spot.suggestions) {
                if (id > MENU_ID_SPELLCHECK_SUGGESTION_LAST) break;
                model->AddItem(id++, s);
            }
            // A greyed placeholder stands in for the list when the word has no suggestions.
            if (spot.suggestions.empty()) {
                model->AddItem(MENU_ID_NO_SPELLING_SUGGESTIONS, L"No spelling suggestions");
                model->SetEnabled(MENU_ID_NO_SPELLING_SUGGESTIONS, false);
            }
            model->AddItem(MENU_ID_ADD_TO_DICTIONARY, L"Add to dictionary");
            model->AddSeparator();
        }
        model->AddItem(MENU_ID_UNDO, L"Undo");
        model->AddItem(MENU_ID_REDO, L"Redo");
        model->AddSeparator();
        model->AddItem(MENU_ID_CUT, L"Cut");
        model->AddItem(MENU_ID_COPY, L"Copy");
        model->AddItem(MENU_ID_PASTE, L"Paste");
        model->AddItem(MENU_ID_DELETE, L"Delete");
        model->AddSeparator();
        model->AddItem(MENU_ID_SELECT_ALL, L"Select all");
        // Cut, Copy and Delete need a selection; Undo, Redo, Paste and Select all stay enabled
        // regardless.
        bool hasSelection = !spot.selectionText.empty();
        model->SetEnabled(MENU_ID_CUT, hasSelection);
        model->SetEnabled(MENU_ID_COPY, hasSelection);
        model->SetEnabled(MENU_ID_DELETE, hasSelection);
        // An editable field gets only editing items: no link or page items follow.
        return;
    }
    if (!spot.linkUrl.empty()) {
        model->AddItem(MENU_ID_OPEN_LINK_NEW_WINDOW, L"Open link in new window");
        model->AddItem(MENU_ID_COPY_LINK_ADDRESS, L"Copy link address");
        model->AddSeparator();
    }
    // A selection ends the menu with Copy after any link items, so Back, Forward, Reload and View
    // source are left out.
    if (!spot.selectionText.empty()) {
        model->AddItem(MENU_ID_COPY, L"Copy");
        return;
    }
    // With no page or frame address, and no link or selection, the model stays empty and no menu
    // is shown.
    if (!spot.pageUrl.empty() || !spot.frameUrl.empty()) {
        model->AddItem(MENU_ID_BACK, L"Back");
        model->AddItem(MENU_ID_FORWARD, L"Forward");
        model->AddItem(MENU_ID_RELOAD, L"Reload");
        model->AddSeparator();
        model->AddItem(MENU_ID_VIEW_SOURCE, L"View source");
        model->SetEnabled(MENU_ID_BACK, canGoBack);
        model->SetEnabled(MENU_ID_FORWARD, canGoForward);
    }
}

HMENU CreateNativeMenu(CefRefPtr<MenuModelImpl> model) {
    // Nothing visible means no HMENU is created at all, so there is nothing to destroy.
    if (!model || model->VisibleCount() == 0) return nullptr;
    HMENU menu = CreatePopupMenu();
    if (!menu) return nullptr;
    // Starting as true drops separators before the first item, and runs of separators collapse to
    // one.
    bool lastWasSeparator = true;  // no separator at the top
    int count = 0;
    for (const auto& it : model->m_items) {
        if (it.command_id < 0) {
            // count tracks positions in the HMENU, not indices in the model, since hidden items
            // and dropped separators are skipped.
            if (!lastWasSeparator) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr), ++count;
            lastWasSeparator = true;
            continue;
        }
        if (!it.visible) continue;
        AppendMenuW(menu, MF_STRING | (it.enabled ? 0 : MF_GRAYED), (UINT_PTR)it.command_id,
                    it.label.c_str());
        lastWasSeparator = false;
        ++count;
    }
    // A separator left at the end is removed by its position, count - 1.
    if (count > 0 && lastWasSeparator) DeleteMenu(menu, count - 1, MF_BYPOSITION);
    return menu;
}

int RunNativeContextMenu(HWND owner, POINT screen, CefRefPtr<MenuModelImpl> model) {
    HMENU menu = CreateNativeMenu(model);
    // A model with nothing to show returns 0, the same answer as a dismissed menu.
    if (!menu) return 0;
    // The owner must be the foreground window for the menu to close when the user clicks elsewhere.
    HWND top = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    if (top) SetForegroundWindow(top);
    // TPM_RETURNCMD makes the call return the chosen id, or 0 when dismissed, and TPM_NONOTIFY
    // stops it sending WM_COMMAND, so callers act on the return value alone.
    int cmd = (int)TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, screen.x, screen.y,
                                    top ? top : owner, nullptr);
    DestroyMenu(menu);
    // Posting WM_NULL gives the root window a message once the menu loop has ended, the
    // counterpart of the foreground switch above.
    if (top) PostMessageW(top, WM_NULL, 0, 0);
    return cmd;
}

}  // namespace cef_engine
