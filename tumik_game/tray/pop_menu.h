// The tray icon, its hidden owner window and menu, and the file that remembers the icon last added so that an
// icon left behind by a process that ended abnormally goes at the next start.
#pragma once

#include "afxwin.h"

#include <shellapi.h>

#include <string>

#define TRAY_ICON_ID 128
#define WM_TRAY_NOTIFY (WM_USER + 10)
#define ID_TRAY_CLEAR_CACHE 1036
#define ID_TRAY_ABOUT 1038
#define ID_TRAY_EXIT 1039

class CPopMenu : public CWnd {
public:
    CPopMenu();
    ~CPopMenu() override;

    // Registers the class "Popmenu_Tray" and creates the hidden owner window.
    void CreateOwnerWindow();
    // Adds the icon, once.
    void AddTrayIcon();
    // A balloon notice on the icon; the result of Shell_NotifyIconW.
    BOOL ShowBalloon(const std::wstring& text, const std::wstring& title);

    void RecordTrayIcon();
    // Outputs stay as they were when the file cannot be opened or holds no complete line.
    void ReadLastTrayIcon(HWND& window, UINT& iconId);
    void RemoveStaleTrayIcon();

    NOTIFYICONDATAW m_notifyData;
    std::wstring m_iconFilePath;
    int m_iconAdded = 0;

protected:
    afx_msg LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
    afx_msg void OnAbout();
    afx_msg void OnClearCache();
    afx_msg void OnExit();
    DECLARE_MESSAGE_MAP()
};

// Parses the icon file's text: the last complete line "<window>,<id>" wins. False when none is found.
bool ParseLastTrayIcon(const std::string& bytes, HWND& window, UINT& iconId);
