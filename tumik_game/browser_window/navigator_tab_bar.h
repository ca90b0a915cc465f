// The tab strip of a browser window: one option button per browser, keyed by the browser's id, with a close
// button and an icon button laid over it.
#pragma once

#include <windows.h>

#include <map>

#include "UIlib.h"

class NavigatorTabBar {
public:
    NavigatorTabBar();
    ~NavigatorTabBar();
    NavigatorTabBar(const NavigatorTabBar&) = delete;
    NavigatorTabBar& operator=(const NavigatorTabBar&) = delete;

    // The skin's container for the tab buttons; until one is attached, OpenTab and RemoveTab do nothing.
    void SetContainer(CContainerUI* container);

    void OpenTab(__int64 id, const CDuiString& title);
    void SetTabTitle(__int64 id, const CDuiString& title);
    void SetTabIcon(__int64 id, const CDuiString& path);
    CDuiString GetTabTitle(__int64 id);
    void RemoveTab(COptionUI* option);
    void RemoveTabById(__int64 id);
    void EraseByOption(COptionUI* option);
    // The id in a tab button's name: the text after its first four characters, as a signed decimal number.
    static __int64 ParseTabId(const CDuiString& name);

    // The window reads and writes these under m_lock (it reads the size of m_tabs without it).
    CContainerUI* m_container;
    std::map<__int64, COptionUI*> m_tabs;
    std::map<__int64, CDuiString> m_icons;
    __int64 m_previousId;
    __int64 m_currentId;
    CRITICAL_SECTION m_lock;
};

// Holds a tab bar's lock for a scope.
class NavigatorTabLock {
public:
    explicit NavigatorTabLock(NavigatorTabBar& bar) : m_cs(bar.m_lock) { ::EnterCriticalSection(&m_cs); }
    ~NavigatorTabLock() { ::LeaveCriticalSection(&m_cs); }
    NavigatorTabLock(const NavigatorTabLock&) = delete;
    NavigatorTabLock& operator=(const NavigatorTabLock&) = delete;

private:
    CRITICAL_SECTION& m_cs;
};
