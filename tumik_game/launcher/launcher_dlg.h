// The launcher: the program's main window, drawn from the launcher layout's images, with the login web view as
// its companion over the layout's MainView rectangle.
#pragma once

#include <vector>

#include "launcher_layout.h"
#include "login_wnd.h"
#include "widgets/translucent_button.h"
#include "widgets/translucent_dialog.h"

class CLoginWebViewDlg;

class CLauncherDlg : public CTranslucentDialog, public ILoginWnd {
public:
    CLauncherDlg(const wchar_t* backgroundPath, CWnd* pParent = nullptr);
    ~CLauncherDlg() override;

    HWND GetHWND() override;
    void Destroy() override;
    void Show(int nCmdShow) override;
    int Create(CWnd* parent) override;

    BOOL PreTranslateMessage(MSG* pMsg) override;

    void LayoutMenuButtons();
    void LayoutLinkButtons();

protected:
    CWnd* CreateCompanionWindow() override;
    // The layout's MainView rectangle, within the client area.
    CRect CompanionArea(int width, int height) override;
    void RegisterWidgets() override;
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnLinkClicked(UINT nID);
    afx_msg void OnMinimizeClicked();
    afx_msg void OnCloseClicked();
    DECLARE_MESSAGE_MAP()

public:
    HICON m_hIcon = nullptr;
    CTranslucentButton m_btnMinimize;
    CTranslucentButton m_btnClose;
    CTranslucentButton m_btnLinks[7];
    std::vector<CTranslucentWnd*> m_widgets;
    std::vector<CTranslucentButton*> m_linkButtons;
    CTranslucentButton m_btnVersion;
    CLoginWebViewDlg* m_companion = nullptr;
    LauncherLayout* m_layout = nullptr;
};
