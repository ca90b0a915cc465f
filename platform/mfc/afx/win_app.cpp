/*
 * Keeps one process-wide application pointer: each CWinApp constructor sets it, and the destructor
 * clears it only while it still points at that object. The free Afx functions read this pointer.
 * AfxWinMain fetches it and has AfxWinInit bind it to the module, the calling thread and the
 * command line. It then calls InitInstance, followed by Run or, when InitInstance fails,
 * ExitInstance. AfxGetThread returns the object only on the thread AfxWinInit recorded, so callers
 * on other threads fall back as each function shows.
 */
#include "afx/win_app.h"

#include "afx/message_map.h"
#include "afx/wnd.h"

namespace {
CWinApp* g_app = nullptr;
}

IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCWSTR lpszAppName) : m_appName(lpszAppName) {
    // m_pszAppName points into m_appName's buffer, so it is set only when a name was given; a null
    // name leaves it null for AfxWinInit to fill from the executable's name.
    if (lpszAppName != nullptr) m_pszAppName = m_appName;
    g_app = this;
}

CWinApp::~CWinApp() {
    // A later application object may have replaced the pointer; only the object it names clears
    // it.
    if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() {
    if (m_pMainWnd == nullptr) AfxPostQuitMessage(0);
    return CWinThread::Run();
}

int CWinApp::ExitInstance() { return CWinThread::ExitInstance(); }

void CWinApp::OnHelp() {}

void CWinApp::SetRegistryKey(LPCWSTR lpszRegistryKey) {
    m_registryKey = lpszRegistryKey;
    m_pszRegistryKey = m_registryKey;
    // Copies the application name as it stands at this call; before AfxWinInit it is null unless
    // the constructor was given one.
    m_pszProfileName = m_pszAppName;
}

CWinApp* AfxGetApp() { return g_app; }

CWinThread* AfxGetThread() {
    CWinApp* app = AfxGetApp();
    // m_nThreadID is 0 until AfxWinInit runs, so before then, and on any other thread, the result
    // is null.
    return (app != nullptr && app->m_nThreadID == ::GetCurrentThreadId()) ? app : nullptr;
}

CWnd* AfxGetMainWnd() {
    CWinThread* thread = AfxGetThread();
    // Callers on other threads still find the application's main window.
    if (thread == nullptr) thread = AfxGetApp();
    return thread ? thread->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle() {
    CWinApp* app = AfxGetApp();
    // Before AfxWinInit sets an instance, the executable's own module handle is returned.
    return (app && app->m_hInstance) ? app->m_hInstance : ::GetModuleHandleW(nullptr);
}

HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }

void AfxPostQuitMessage(int nExitCode) { ::PostQuitMessage(nExitCode); }

BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int nCmdShow) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) return FALSE;
    app->m_hInstance = hInstance ? hInstance : ::GetModuleHandleW(nullptr);
    app->m_lpCmdLine = lpCmdLine;
    app->m_nCmdShow = nCmdShow;
    app->m_nThreadID = ::GetCurrentThreadId();
    app->m_hThread = ::GetCurrentThread();
    // A zeroed message makes ExitInstance return 0 when it is called before any message was
    // pumped.
    app->m_msgCur = MSG{};
    if (app->m_pszAppName == nullptr) {
        wchar_t path[MAX_PATH] = {};
        ::GetModuleFileNameW(app->m_hInstance, path, MAX_PATH);
        CString name(path);
        // Keeps only the file name and then drops the last extension: C:\apps\tool.exe becomes
        // tool.exe, then tool.
        name = name.Mid(name.ReverseFind(L'\\') + 1);
        int dot = name.ReverseFind(L'.');
        // dot > 0 keeps a name that starts with its only dot, such as .tool, whole.
        app->m_appName = dot > 0 ? name.Left(dot) : name;
        app->m_pszAppName = app->m_appName;
    }
    return TRUE;
}

int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow) {
    CWinApp* app = AfxGetApp();
    // Without an application object there is nothing to run, and the result is -1.
    if (app == nullptr || !AfxWinInit(hInstance, hPrevInstance, lpCmdLine, nCmdShow)) return -1;
    if (!app->InitInstance()) {
        // A main window made before InitInstance failed would otherwise outlive the application.
        if (app->m_pMainWnd != nullptr) app->m_pMainWnd->DestroyWindow();
        return app->ExitInstance();
    }
    return app->Run();
}

BOOL AfxRegisterClass(WNDCLASSW* lpWndClass) {
    WNDCLASSW existing;
    // A class this module already registered counts as success, so repeated calls return TRUE
    // without registering again.
    if (::GetClassInfoW(lpWndClass->hInstance, lpWndClass->lpszClassName, &existing)) return TRUE;
    return ::RegisterClassW(lpWndClass) != 0;
}

void AfxEnableControlContainer() {}
