// The tabbed top-level window in which the game pages run: a skinned DirectUI window that holds its browsers
// in a container (the active one fills the browser rectangle) and shows one tab per browser.
#pragma once

#include <windows.h>

#include <cstdint>

#include "afxwin.h"
#include "UIlib.h"
#include "main_browser_wnd.h"
#include "navigator_tab_bar.h"
#include "web_browser_mgr.h"
#include "launcher/window_config.h"

class CWebBrowser;

// Last position of a placed browser window: the base from which the next new window cascades.
struct LastWindowPos {
    int x;
    int y;
};
extern LastWindowPos g_lastWindowPos;
// Set once the quick-hide balloon has been shown in this process; never cleared.
extern int g_balloonShown;

class CBrowserWndDlg : public WindowImplBase, public IMainBrowserWnd {
public:
    CBrowserWndDlg();
    ~CBrowserWndDlg() override;

    // DirectUI window.
    LPCTSTR GetWindowClassName() const override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;
    void InitWindow() override;
    CDuiString GetSkinFolder() override;
    CDuiString GetSkinFile() override;
    // Return and Escape are taken here, so neither closes the window.
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
    UILIB_RESOURCETYPE GetResourceType() const override;
    LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnGetMinMaxInfo(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnLButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    // Tabs, skin buttons and tab dragging.
    void Notify(TNotifyUI& msg) override;

    // Own operations; nothing in the program calls them.
    virtual void ShowTrayBalloon(CString text, CString title);
    virtual void SetTabIcon(int64_t id, CString path);
    virtual void ShowBrowserTab(int64_t id, const CString& script);
    virtual void LoadUrlInActiveTab(const wchar_t* url);

    // IView
    HWND GetHWND() override;
    void Destroy() override;
    void Show(int nCmdShow) override;
    int Create(CWnd* parent) override;
    using CWindowWnd::Create;
    // IWebbrowserView
    void AttachBrowser(CWebBrowser* browser) override;
    int OnOpenUrl(int64_t browserId, const wchar_t* url) override;
    int RemoveBrowser(int64_t browserId) override;
    void OnBrowserClosed(CWebBrowser* browser) override;
    int OnNewWindow(CWebBrowser* newBrowser, const wchar_t* url, const wchar_t* frameName, int, int, int x, int y,
                    int width, int height, int) override;
    void OnBrowserRemoved(int64_t browserId) override;
    void SetTitle(int64_t browserId, const wchar_t* title) override;
    void SetFavicon(int64_t browserId, const wchar_t* iconUrl) override;
    void SetFullscreen(bool fullscreen) override;
    int64_t OpenTab(const wchar_t* url, const wchar_t* title, const wchar_t* unused, int remember,
                    int tabState) override;
    void Navigate(const wchar_t* url) override;
    void GetBrowserRect(RECT* out) override;
    // IMainBrowserWnd
    void ExecuteJS(const wchar_t* code, bool all) override;

    // Finds the skin's controls and moves the pending browser into this window.
    void FindControls();
    // Sizes and places the window; a width or height of 0 means the default share of the screen.
    void PlaceWindow(int x, int y, int width, int height);
    // The user's close: asks first in a game window, then hides the window and closes every browser.
    void CloseOrConfirm();
    void ShowQuickHideBalloon();
    // x and y relative to the window's top-left corner; false when the window has fewer than two tabs.
    BOOL BeginTabDrag(int x, int y);
    // Ends a drag; a nonzero dropped moves the tab's browser into a new pop window. False when no drag ran.
    BOOL TearOffTab(int64_t id, WPARAM dropped, int x, int y);
    int64_t OpenTabForUrl(const CString& url, const CString& title);
    void RefreshTabTitles();

    // Default size of a new window: the configured shares of the full-screen area.
    int DefaultWidth() const;
    int DefaultHeight() const;

    CWebBrowserMgr m_browserMgr;
    CWebBrowser* m_pendingBrowser;  // not owned
    NavigatorTabBar m_tabBar;
    int m_captionHeight;
    int m_borderWidth;
    int m_minWidth;
    int m_fullscreen;
    CImageList m_dragImage;  // holds one image exactly while a tab is dragged
    int m_isPop;
    int m_placed;
    int m_closing;
    int m_fixedTitle;
    const WindowConfig* m_config;

private:
    // The tab close button of tab button tab.
    void CloseTab(COptionUI* tab);
    // After a close request that came while the close question was open.
    void CheckDeferredClose();

    HICON m_icon = nullptr;
    int m_createFailed = 0;     // AttachBrowser could not make the window
    int m_confirming = 0;       // the close question is open
    int m_closeDeferred = 0;    // a close request came meanwhile
};
