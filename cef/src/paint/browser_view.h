// What a browser window shows and how it answers the user, for one BrowserHostImpl: the painted page, clicks
// (links navigate or open popups, handlers run in the renderer), keys through the keyboard handler, the
// context menu, the OLE drop target, full screen by Esc, and the developer tools. UI thread only.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "include/cef_client.h"
#include "common/value_node.h"
#include "paint/context_menu.h"
#include "paint/devtools_browser.h"
#include "paint/page_view.h"

namespace cef_engine {

class BrowserHostImpl;
class DropTarget;

class BrowserView : public PageView::Delegate {
public:
    explicit BrowserView(BrowserHostImpl* browser);
    ~BrowserView() override;

    // Once the window exists, and while it is being destroyed.
    void Attach(HWND hwnd);
    void Detach();
    // Messages of the browser window; true when handled (*result is the answer).
    bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);

    // From the renderer.
    void OnDisplayList(const NodePtr& payload);
    void OnFullscreen(bool on) { m_fullscreen = on; }
    // The page's answer to a key: OnKeyEvent follows unless a page handler prevented its default action.
    void OnKeyResult(int seq, bool handled);
    void OnTitleChange(const std::wstring& title);
    void OnConsoleMessage(const std::wstring& message, const std::wstring& source, int line);

    void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client);
    void CloseDevTools();
    bool HasDevTools() const { return m_devtools && !m_devtools->IsClosed(); }

    PageView& View() { return m_view; }

private:
    // PageView::Delegate
    void OnNodeClicked(int node) override;
    void OnLinkClicked(const std::wstring& href, const std::wstring& target) override;
    void OnContextMenu(POINT client, const PagePainter::Hit& hit) override;
    void OnImagesWanted(const std::vector<std::wstring>& sources) override;
    bool CursorChangeAllowed() override;

    void OnKey(UINT msg, WPARAM wp, LPARAM lp);
    void RunMenuCommand(int command_id, const ContextMenuSpot& spot);
    void ViewSource(const std::wstring& url);

    BrowserHostImpl* m_browser;
    PageView m_view;
    HWND m_hwnd = nullptr;
    DropTarget* m_drop = nullptr;
    CefRefPtr<DevToolsBrowser> m_devtools;
    std::wstring m_title;
    bool m_fullscreen = false;
    struct PendingKey {
        CefKeyEvent event;
        MSG msg;
    };
    std::map<int, PendingKey> m_pendingKeys;  // sent to the page, OnKeyEvent still to come
    int m_nextKeySeq = 1;
    int m_listSerial = 0, m_nextPart = 0;  // the display list being received in parts
    std::shared_ptr<int> m_alive;  // answers that arrive later check that the view still exists
};

}  // namespace cef_engine
