// The application object: start-up, single instance, the launcher, the tray icon, the window registry and the
// F9 key, and the two ways the program ends itself.
#pragma once

#include "afxwinappex.h"

#include <mutex>
#include <set>
#include <string>

#include "launcher/launcher_layout.h"
#include "launcher/login_wnd.h"
#include "browser_window/main_browser_wnd.h"
#include "tray/pop_menu.h"
#include "user_agent_suffix.h"

// The executable names this product token in front of every request's user agent.
#define TAV_USER_AGENT_TOKEN L"TAV/2357"

// A program started by its command line; the handles stay here until the caller closes them.
struct ProcessLauncher {
    STARTUPINFOW startupInfo;
    PROCESS_INFORMATION processInfo;

    // Starts the program that the command line's first word names, looked up as the system does for a command
    // line (the running executable's folder first). After a failure both handles are null.
    void Start(const CString& commandLine);
    // Closes and nulls both handles.
    void CloseHandles();
};

class CTAVApp : public CWinAppEx {
public:
    CTAVApp();
    ~CTAVApp() override;

    BOOL InitInstance() override;
    // The thread's message loop alone: no quit is posted when there is no main window.
    int Run() override;
    int ExitInstance() override;

    // Whether the command line asks for a restart ("rebootbyupdate" anywhere in it).
    bool IsRestartAfterUpdate();
    // True when another instance's launcher was found and brought to the front.
    bool ActivateRunningInstance();
    // FALSE when this process was one of the browser engine's sub-processes, which has then run to its end.
    BOOL RunStartupSequence(LauncherLayout& layout);
    // Starts "ModuleSetup.exe" and waits for it at most 2000 ms.
    void RunModuleSetup();
    // Creates and shows the launcher dialog.
    void CreateLauncherWindow(LauncherLayout& layout);

    // Removes the tray icon and its file, and ends the main thread's message loop. Callable from any thread.
    void QuitApplication();
    // Starts a new instance with "rebootbyupdate", then does what QuitApplication does. Any thread.
    void RestartApplication();

    // Window registry and the F9 key (window_registry.cpp). The sets are changed on the engine's UI thread and
    // read on the main and F9 threads: every access holds m_windowsLock, which is never held while a window
    // is shown or hidden (that waits for the window's own thread).
    IMainBrowserWnd* CreateBrowserWindow(bool pop);
    void UnregisterBrowserWindow(IMainBrowserWnd* window);
    void ShowNormalWindows();
    void ShowPopWindows();
    void HideNormalWindows();
    void HidePopWindows();
    // Under the lock: whether m_normalWindows is empty.
    bool NoNormalWindows();
    // The F9 thread's body; never returns.
    static unsigned __stdcall QuickHideThreadProc(void* argument);

    CString m_exeFileName;
    std::set<IMainBrowserWnd*> m_normalWindows;
    std::set<IMainBrowserWnd*> m_popWindows;
    ILoginWnd* m_launcherView = nullptr;
    CPopMenu m_trayMenu;
    int m_allWindowsHidden = 0;
    DWORD m_uiThreadId = 0;
    // Guards m_normalWindows and m_popWindows.
    std::mutex m_windowsLock;

protected:
    DECLARE_MESSAGE_MAP()
};

extern CTAVApp theApp;
