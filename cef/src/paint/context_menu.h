// The context menu of a browser window: the menu model, the parameters of a right click, the default items
// for a spot, and showing the menu as a Win32 popup menu.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "include/cef_context_menu_handler.h"
#include "include/cef_menu_model.h"

namespace cef_engine {

// Commands of the link items (outside CEF's fixed ids and the user range, as Chromium's own are).
enum {
    MENU_ID_OPEN_LINK_NEW_WINDOW = 50100,
    MENU_ID_COPY_LINK_ADDRESS = 50104,
};

class MenuModelImpl : public CefMenuModel {
public:
    MenuModelImpl() {}

    bool Clear() override;
    int GetCount() override { return (int)m_items.size(); }
    bool AddSeparator() override;
    bool AddItem(int command_id, const CefString& label) override;
    bool InsertItemAt(int index, int command_id, const CefString& label) override;
    bool Remove(int command_id) override;
    bool RemoveAt(int index) override;
    int GetIndexOf(int command_id) override;
    int GetCommandIdAt(int index) override;
    CefString GetLabel(int command_id) override;
    CefString GetLabelAt(int index) override;
    bool IsVisible(int command_id) override;
    bool SetVisible(int command_id, bool visible) override;
    bool IsEnabled(int command_id) override;
    bool SetEnabled(int command_id, bool enabled) override;

    // Separator at an index.
    bool IsSeparatorAt(int index) const;
    // Items that a menu would show: visible, without leading, trailing or doubled separators.
    int VisibleCount() const;

private:
    struct Item {
        int command_id;  // -1 for a separator
        std::wstring label;
        bool visible = true;
        bool enabled = true;
    };
    Item* Find(int command_id);
    std::vector<Item> m_items;
    friend HMENU CreateNativeMenu(CefRefPtr<MenuModelImpl> model);

    IMPLEMENT_REFCOUNTING(MenuModelImpl);
};

// What lies under a right click.
struct ContextMenuSpot {
    int x = 0, y = 0;       // client coordinates
    std::wstring pageUrl;   // main frame's address
    std::wstring frameUrl;  // the frame's address when it is a subframe, else empty
    std::wstring frameCharset;
    std::wstring linkUrl;  // absolute link under the point
    std::wstring unfilteredLinkUrl;
    std::wstring sourceUrl;  // image under the point
    bool hasImageContents = false;
    std::wstring selectionText;
    bool editable = false;
    std::wstring misspelledWord;
    std::vector<std::wstring> suggestions;
};

class ContextMenuParamsImpl : public CefContextMenuParams {
public:
    explicit ContextMenuParamsImpl(const ContextMenuSpot& spot) : m_spot(spot) {}

    int GetXCoord() override { return m_spot.x; }
    int GetYCoord() override { return m_spot.y; }
    TypeFlags GetTypeFlags() override;
    CefString GetLinkUrl() override { return m_spot.linkUrl; }
    CefString GetUnfilteredLinkUrl() override { return m_spot.unfilteredLinkUrl; }
    CefString GetSourceUrl() override { return m_spot.sourceUrl; }
    bool HasImageContents() override { return m_spot.hasImageContents; }
    CefString GetPageUrl() override { return m_spot.pageUrl; }
    CefString GetFrameUrl() override { return m_spot.frameUrl; }
    CefString GetFrameCharset() override { return m_spot.frameCharset; }
    CefString GetSelectionText() override { return m_spot.selectionText; }
    CefString GetMisspelledWord() override { return m_spot.misspelledWord; }
    bool GetDictionarySuggestions(std::vector<CefString>& suggestions) override;
    bool IsEditable() override { return m_spot.editable; }
    bool IsSpellCheckEnabled() override { return true; }

    const ContextMenuSpot& Spot() const { return m_spot; }

private:
    ContextMenuSpot m_spot;
    IMPLEMENT_REFCOUNTING(ContextMenuParamsImpl);
};

// The engine's default items for a spot: editing items and spelling suggestions in an editable field, Copy
// for a selection, the link items over a link, and back, forward, reload and view source for a page (the
// engine does not print).
void BuildDefaultContextMenu(const ContextMenuSpot& spot, bool canGoBack, bool canGoForward,
                             CefRefPtr<MenuModelImpl> model);

// A Win32 popup menu of the model's visible items (separators tidied); null when there are none.
HMENU CreateNativeMenu(CefRefPtr<MenuModelImpl> model);
// Shows the model at a screen point and waits for a choice: the chosen command id, or 0 when the menu was
// dismissed or empty (an empty model shows no menu at all).
int RunNativeContextMenu(HWND owner, POINT screen, CefRefPtr<MenuModelImpl> model);

}  // namespace cef_engine
