// CWinApp: the one application object, constructed statically; AfxWinMain runs it.
#pragma once

#include "afx/string.h"
#include "afx/win_thread.h"

class CWinApp : public CWinThread {
    DECLARE_DYNAMIC(CWinApp)
public:
    explicit CWinApp(LPCWSTR lpszAppName = nullptr);
    ~CWinApp() override;

    HINSTANCE m_hInstance = nullptr;
    LPWSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;
    LPCWSTR m_pszAppName = nullptr;      // the constructor's name, else the executable's name
    LPCWSTR m_pszRegistryKey = nullptr;  // set by SetRegistryKey
    LPCWSTR m_pszProfileName = nullptr;  // the application name once a registry key is set

    BOOL InitInstance() override;
    // With no main window there is nothing to wait for: the loop is told to end before it starts.
    int Run() override;
    int ExitInstance() override;

    // Help command handler; the program ships no help file, so there is nothing to open.
    void OnHelp();

protected:
    // Keeps the key under which settings would be stored; nothing is written.
    void SetRegistryKey(LPCWSTR lpszRegistryKey);

    DECLARE_MESSAGE_MAP()

private:
    friend BOOL AfxWinInit(HINSTANCE, HINSTANCE, LPWSTR, int);
    CString m_appName;
    CString m_registryKey;
};

// The application object (the last CWinApp constructed and not yet destroyed), or null.
CWinApp* AfxGetApp();
// The application object when called on the thread that runs it, else null.
CWinThread* AfxGetThread();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
void AfxPostQuitMessage(int nExitCode);

// Binds the application object to this module and thread and takes the command line.
BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow);
// InitInstance, then Run; when InitInstance fails, the main window is destroyed and ExitInstance gives the
// result. Tests call it with their own application object; programs reach it from wWinMain.
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow);

// Registers the class unless this module has it already.
BOOL AfxRegisterClass(WNDCLASSW* lpWndClass);
// The program hosts no OLE controls; the call marks where an OLE-control host would be enabled.
void AfxEnableControlContainer();
