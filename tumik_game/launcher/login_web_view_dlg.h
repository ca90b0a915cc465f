// The login web view: the launcher's colour-keyed companion window, of which only the embedded login page
// shows. A popup whose address holds the layout's start flag becomes a game window; every other popup is
// refused, a web address going to the system's browser instead. Closing it ends the application.
#pragma once

#include <atomic>

#include "launcher_layout.h"
#include "login_browser_wnd.h"
#include "widgets/standard_dialog.h"
#include "browser_window/web_browser.h"
#include "browser_window/web_browser_mgr.h"

class CLoginWebViewDlg : public CStandardDialog, public ILoginBrowserWnd {
public:
    explicit CLoginWebViewDlg(CWnd* parent);
    // The object lives until the process ends; the login browser may report its close after the window is
    // gone.
    ~CLoginWebViewDlg();

    // IView
    HWND GetHWND() override;
    void Destroy() override;
    void Show(int nCmdShow) override;
    int Create(CWnd* parent) override;
    using CDialog::Create;

    // IWebbrowserView
    void AttachBrowser(CWebBrowser* browser) override;
    int OnOpenUrl(int64_t browserId, const wchar_t* url) override;
    int RemoveBrowser(int64_t browserId) override;
    void OnBrowserClosed(CWebBrowser* browser) override;
    int OnNewWindow(CWebBrowser* newBrowser, const wchar_t* url, const wchar_t* frameName, int, int, int x,
                    int y, int width, int height, int) override;
    void OnBrowserRemoved(int64_t browserId) override;
    void SetTitle(int64_t browserId, const wchar_t* title) override;
    void SetFavicon(int64_t browserId, const wchar_t* iconUrl) override;
    void SetFullscreen(bool fullscreen) override;
    int64_t OpenTab(const wchar_t* url, const wchar_t* title, const wchar_t* unused, int remember,
                    int tabState) override;
    void Navigate(const wchar_t* url) override;
    void GetBrowserRect(RECT* out) override;

    // Always 1.
    int OpenLoginPage();
    void RequestClose() override;
    void ExecuteJavaScript(const wchar_t* code, bool all);

    CWebBrowserMgr m_browsers;
    CWebBrowser* m_loginBrowser;
    LauncherLayout* m_layout;
    int m_closeRequested;
    std::atomic<int> m_destroyed;
    std::atomic<int> m_browserClosed;

protected:
    BOOL OnInitDialog() override;
    void OnCancel() override;
    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg void OnClose();
    afx_msg void OnDestroy();
    afx_msg void OnNcDestroy();
    DECLARE_MESSAGE_MAP()

private:
    // Ends the application when both the window is destroyed and the browser closed; exactly once.
    void QuitWhenBothDone();
    std::atomic<int> m_quitDone;
};

// The popup decision of the login view, without its effects.
enum LoginPopupVerdict {
    LOGIN_POPUP_GAME_START,      // allowed: hide launcher and login view, the popup becomes a game window
    LOGIN_POPUP_SYSTEM_BROWSER,  // refused; the address is handed to the system's web browser
    LOGIN_POPUP_REFUSED,         // refused; nothing opens
};
LoginPopupVerdict ClassifyLoginPopup(const wchar_t* url, const wchar_t* startFlag);

// How a refused web address reaches the system's web browser: the shell's "open" unless replaced (tests
// replace it so that no real browser starts). Null restores the shell.
using SystemBrowserOpener = void (*)(const wchar_t* url);
void SetSystemBrowserOpener(SystemBrowserOpener opener);
