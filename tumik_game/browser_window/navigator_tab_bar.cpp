/*
 * Keeps a window's tab strip: a map from browser id to its option button, plus a map of icon paths
 * that survives a tab's removal. Every method takes the same critical section. A critical section
 * can be re-entered by the thread that holds it, so the nested calls don't deadlock: OpenTab calls
 * SetTabTitle and SetTabIcon, and RemoveTabById calls RemoveTab, which calls EraseByOption.
 * Buttons are built from attribute strings, and each one's name carries its id.
 */
#include "navigator_tab_bar.h"

#include <cwchar>

NavigatorTabBar::NavigatorTabBar() : m_container(nullptr), m_previousId(0), m_currentId(0) {
    ::InitializeCriticalSection(&m_lock);
}

NavigatorTabBar::~NavigatorTabBar() { ::DeleteCriticalSection(&m_lock); }

void NavigatorTabBar::SetContainer(CContainerUI* container) {
    NavigatorTabLock lock(*this);
    m_container = container;
}

void NavigatorTabBar::OpenTab(__int64 id, const CDuiString& title) {
    NavigatorTabLock lock(*this);
    if (m_container == nullptr) return;
    CDuiString name;
    // The name is "tab_<id>", which is the form ParseTabId reads back.
    name.Format(L"tab_%I64d", id);
    // An id that already has a tab gets no second one. It is only reactivated, and retitled when
    // the new title is not empty.
    if (m_tabs.count(id) != 0) {
        CPaintManagerUI* manager = m_container->GetManager();
        CControlUI* found = manager != nullptr ? manager->FindControl(name) : nullptr;
        if (!title.IsEmpty()) SetTabTitle(id, title);
        if (found != nullptr) found->Activate();
        return;
    }

    // The title is set as text on its own, never through the attribute list, where a quote in it would end
    // the value and let the rest be read as attributes.
    CDuiString attributes;
    auto* option = new COptionUI;
    attributes.Format(
        L"name=\"%ls\" float=\"false\" text=\"%ls\" group=\"navigatorTab\" align=\"left\" valign=\"center\" "
        L"maxwidth=\"180\" maxheight=\"33\" textpadding=\"30, 0, 20, 0\" endellipsis=\"true\" "
        L"normalimage=\"file='tab_bg_normal.png'\" hotimage=\"file='tab_bg_hover.png'\" "
        L"selectedimage=\"file='tab_bg_focus.png'\" ",
        name.GetData(), L"");
    option->SetAttributeList(attributes);
    option->SetText(title);

    auto* closeButton = new CButtonUI;
    attributes.Format(
        L"name=\"navigatorTabCloseBtn\" width=\"14\" height=\"14\" float=\"1,0,1,0\" cover=\"true\" "
        L"pos=\"-24, 8, -10, 22\" normalimage=\"file='%ls'\" hotimage=\"file='tab_close_hover.png'\" "
        L"pushedimage=\"file='tab_close_down.png'\" ",
        L"tab_close_normal.png");
    closeButton->SetAttributeList(attributes);

    // The tab is inserted at index m_tabs.size(). If the container refuses it, nothing owns the
    // two new controls, so they are deleted here.
    if (!m_container->AddAt(option, static_cast<int>(m_tabs.size()))) {
        delete closeButton;
        delete option;
        return;
    }
    option->SetCover(closeButton);

    CDuiString iconPath;
    auto icon = m_icons.find(id);
    // An icon set earlier for this id is reused, because m_icons keeps its entry after the tab is
    // closed.
    if (icon != m_icons.end()) iconPath = icon->second;

    auto* iconButton = new CButtonUI;
    attributes.Format(
        L"name=\"navigatorTabIconBtn_%I64d\" width=\"16\" height=\"16\" float=\"0,0,0,0\" cover=\"true\" "
        L"pos=\"10, 8, 26, 24\"",
        id);
    iconButton->SetAttributeList(attributes);
    iconButton->SetMouseEnabled(false);
    option->SetCover(iconButton);

    option->Activate();
    // The tab must be in m_tabs before SetTabIcon, which ignores unknown ids. m_previousId is left
    // as it was.
    m_tabs[id] = option;
    SetTabIcon(id, iconPath);
    m_currentId = id;
}

void NavigatorTabBar::SetTabTitle(__int64 id, const CDuiString& title) {
    NavigatorTabLock lock(*this);
    auto tab = m_tabs.find(id);
    if (tab == m_tabs.end() || tab->second == nullptr) return;
    tab->second->SetText(title);
}

void NavigatorTabBar::SetTabIcon(__int64 id, const CDuiString& path) {
    NavigatorTabLock lock(*this);
    if (m_tabs.count(id) == 0) return;
    m_icons[id] = path;
    CPaintManagerUI* manager = m_container != nullptr ? m_container->GetManager() : nullptr;
    if (manager == nullptr) return;
    CDuiString name;
    name.Format(L"navigatorTabIconBtn_%I64d", id);
    CControlUI* iconButton = manager->FindControl(name);
    if (iconButton == nullptr) return;
    // An empty path hides the icon button instead of clearing its image.
    if (path.IsEmpty()) {
        iconButton->SetVisible(false);
    } else {
        iconButton->SetBkImage(path);
        iconButton->SetVisible(true);
    }
}

CDuiString NavigatorTabBar::GetTabTitle(__int64 id) {
    NavigatorTabLock lock(*this);
    auto tab = m_tabs.find(id);
    if (tab == m_tabs.end() || tab->second == nullptr) return CDuiString();
    return tab->second->GetText();
}

void NavigatorTabBar::RemoveTab(COptionUI* option) {
    NavigatorTabLock lock(*this);
    if (m_container == nullptr) return;
    m_container->Remove(option);
    EraseByOption(option);

    auto activate = [this](__int64 id) {
        auto tab = m_tabs.find(id);
        if (tab == m_tabs.end()) return false;
        if (tab->second != nullptr) tab->second->Activate();
        return true;
    };
    // After a removal, the current tab is reactivated if it is still there, else the previous one,
    // else the container's first item.
    if (activate(m_currentId)) return;
    if (activate(m_previousId)) return;
    if (!m_tabs.empty()) {
        CControlUI* first = m_container->GetItemAt(0);
        if (first != nullptr) first->Activate();
    }
}

void NavigatorTabBar::RemoveTabById(__int64 id) {
    NavigatorTabLock lock(*this);
    auto tab = m_tabs.find(id);
    if (tab == m_tabs.end()) return;
    RemoveTab(tab->second);
}

// The search compares pointers only, so it still works after the control has left the container.
void NavigatorTabBar::EraseByOption(COptionUI* option) {
    NavigatorTabLock lock(*this);
    for (auto tab = m_tabs.begin(); tab != m_tabs.end(); ++tab) {
        if (tab->second == option) {
            m_tabs.erase(tab);
            return;
        }
    }
}

__int64 NavigatorTabBar::ParseTabId(const CDuiString& name) {
    // A name shorter than the four skipped characters holds no id; nothing past its end is read.
    if (name.GetLength() < 4) return 0;
    return wcstoll(name.GetData() + 4, nullptr, 10);
}
