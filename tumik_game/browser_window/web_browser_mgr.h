// The browsers of one view: filed by URL, with process-wide ids, the active browser, tab states and the queue
// that drives their two-step close. All containers share one lock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>

#include "afxwin.h"

class CWebBrowser;
class IWebbrowserView;
class IRegExternalJS;

class CWebBrowserMgr {
public:
    // Keys in ordinal (case-sensitive) order: CString's operator<.
    using BrowserMap = std::map<CString, CWebBrowser*>;

    CWebBrowserMgr();
    // Frees the maps and the queue; deletes no browser.
    ~CWebBrowserMgr();

    CWebBrowser* OpenOrFind(RECT* rect, const wchar_t* url, IRegExternalJS* externalJS, int* created);
    CWebBrowser* FindByUrl(CString url);
    CWebBrowser* CreateBrowser(RECT* rect, const wchar_t* url, IRegExternalJS* externalJS);
    void Activate(int64_t id);
    void CloseById(int64_t id, int unused);
    void RemoveById(int64_t id);
    void CloseNextQueued();
    void CloseAll(int unused);
    int CountAttached();
    // Every browser filed, whatever its view.
    int CountAll();
    void Attach(CWebBrowser* browser);
    void AttachMoved(CWebBrowser* browser);
    void Detach(int64_t id);
    void Rekey(CWebBrowser* browser, CString newUrl);
    // Defers the moves into hdwp; when there is no deferral or the system gives one up (it then frees it), hdwp
    // becomes null and every browser is moved at once instead. The caller ends a deferral still held.
    void Layout(HDWP& hdwp, HWND parent, const RECT* rect);
    CWebBrowser* FindById(int64_t id);
    void ExecuteJavaScriptInAll(const wchar_t* code);
    bool HasTab(int64_t id);
    // 0 when the id has no entry.
    int GetTabState(int64_t id);
    void SetTabState(int64_t id, int state);
    // Files a state only for an id that has none yet.
    void AddTabState(int64_t id, int state);

    BrowserMap m_browsersByUrl;
    CWebBrowser* m_active;
    IWebbrowserView* m_ownerView;
    std::map<int64_t, int> m_tabStates;
    std::deque<CWebBrowser*> m_closeQueue;

private:
    void RemoveLocked(BrowserMap::iterator it);
    BrowserMap::iterator FindEntryById(int64_t id);
    void FileLocked(CWebBrowser* browser, const CString& key);
};

// The one lock of all containers; recursive for its owning thread.
extern CRITICAL_SECTION g_browserContainersLock;
// Next browser id; starts at ten million, never reused.
extern int64_t g_nextBrowserId;
// Hidden window of class "Client_TempWindow" that parents browsers whose view has no window yet.
extern HWND g_parkingWindow;
