#include "tav_app.h"

#include <commctrl.h>
#include <gdiplus.h>
#include <io.h>
#include <process.h>

#include <vector>

#include "UIlib.h"
#include "browser_core.h"
#include "browser_window/external_js.h"
#include "include/cef_app.h"
#include "launcher/launcher_dlg.h"
#include "launcher/module_explorer.h"
#include "restart_application.h"
#include "update/self_update.h"

// Built in this order and destroyed in the reverse one.
CExternalJS g_mainExternalJS;
CTAVApp theApp;
CExternalJS g_loginExternalJS;

namespace {
ULONG_PTR g_gdiplusToken = 0;

const wchar_t kRestartSwitch[] = L"rebootbyupdate";
const wchar_t kLauncherClass[] = L"TAV";
// What the application wizard names the registry key; nothing is stored under it.
const wchar_t kRegistryKey[] =
    L"\u5e94\u7528\u7a0b\u5e8f\u5411\u5bfc\u751f\u6210\u7684\u672c\u5730\u5e94\u7528\u7a0b\u5e8f";
const DWORD kModuleSetupWaitMs = 2000;

void RestartFromBelow() { theApp.RestartApplication(); }
}  // namespace

void ProcessLauncher::CloseHandles() {
    if (processInfo.hProcess) ::CloseHandle(processInfo.hProcess);
    if (processInfo.hThread) ::CloseHandle(processInfo.hThread);
    processInfo.hProcess = nullptr;
    processInfo.hThread = nullptr;
}

void ProcessLauncher::Start(const CString& commandLine) {
    // CreateProcessW may write into its command line, so it gets a copy; a long one gets a buffer that fits.
    size_t length = static_cast<size_t>(commandLine.GetLength());
    std::vector<wchar_t> buffer(length + 1 > MAX_PATH ? length + 1 : MAX_PATH, L'\0');
    if (length) wmemcpy(buffer.data(), static_cast<LPCWSTR>(commandLine), length);

    CloseHandles();
    ZeroMemory(&startupInfo, sizeof(startupInfo));
    ZeroMemory(&processInfo, sizeof(processInfo));
    startupInfo.cb = sizeof(startupInfo);
    if (!::CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startupInfo,
                          &processInfo)) {
        processInfo.hProcess = nullptr;
        processInfo.hThread = nullptr;
    }
}

BEGIN_MESSAGE_MAP(CTAVApp, CWinAppEx)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CTAVApp::CTAVApp() { SetRestartApplicationHook(RestartFromBelow); }

CTAVApp::~CTAVApp() { SetRestartApplicationHook(nullptr); }

bool CTAVApp::IsRestartAfterUpdate() {
    const wchar_t* commandLine = ::GetCommandLineW();
    return commandLine != nullptr && wcsstr(commandLine, kRestartSwitch) != nullptr;
}

bool CTAVApp::ActivateRunningInstance() {
    HWND running = ::FindWindowW(kLauncherClass, LauncherLayout::Instance()->GameNameZh.c_str());
    if (running == nullptr) return false;
    RECT rect{};
    ::GetWindowRect(running, &rect);
    // Windows parks a minimised window far above the screen; Wine leaves it in view at the bottom of the
    // screen, so the window's own state counts too.
    if (rect.top < 0 || ::IsIconic(running)) ::PostMessageW(running, WM_SYSCOMMAND, SC_RESTORE, 0);
    ::SetForegroundWindow(running);
    ::ShowWindow(running, SW_SHOW);
    return true;
}

BOOL CTAVApp::InitInstance() {
    if (!IsRestartAfterUpdate() && ActivateRunningInstance()) return FALSE;

    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);

    CWinAppEx::InitInstance();
    AfxEnableControlContainer();

    Gdiplus::GdiplusStartupInput gdiplusInput;
    Gdiplus::GdiplusStartup(&g_gdiplusToken, &gdiplusInput, nullptr);

    SetRegistryKey(kRegistryKey);

    // The launcher's template names this class; a second instance finds the launcher by it.
    WNDCLASSW dialogClass{};
    ::GetClassInfoW(AfxGetInstanceHandle(), L"#32770", &dialogClass);
    dialogClass.hInstance = AfxGetInstanceHandle();
    dialogClass.lpszClassName = kLauncherClass;
    AfxRegisterClass(&dialogClass);

    // Every relative path from here on refers to the program's folder.
    wchar_t modulePath[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, modulePath, MAX_PATH);
    CString path(modulePath);
    int slash = path.ReverseFind(L'\\');
    m_exeFileName = slash >= 0 ? path.Mid(slash + 1) : path;
    if (slash >= 0) ::SetCurrentDirectoryW(path.Left(slash));

    m_allWindowsHidden = 0;
    LauncherLayout* layout = LauncherLayout::Instance();
    if (!RunStartupSequence(*layout)) return FALSE;

    if (!m_trayMenu.m_iconAdded) m_trayMenu.CreateOwnerWindow();
    m_trayMenu.AddTrayIcon();

    HANDLE f9Thread = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, &CTAVApp::QuickHideThreadProc, nullptr, 0, nullptr));
    if (f9Thread) ::CloseHandle(f9Thread);

    m_uiThreadId = ::GetCurrentThreadId();
    return TRUE;
}

BOOL CTAVApp::RunStartupSequence(LauncherLayout& layout) {
    RunModuleSetup();

    std::wstring cachePath = BrowserCachePath(CModuleExplorer::Instance()->m_dataRoot);

    std::wstring& suffix = UserAgentSuffix();
    if (!suffix.empty()) suffix += L" ";
    suffix += TAV_USER_AGENT_TOKEN;

    // False: the engine ran this process as one of its sub-processes, which is done now.
    if (!StartBrowserCore(AfxGetInstanceHandle(), 0, 0, cachePath.c_str())) return FALSE;

    CPaintManagerUI::SetInstance(AfxGetInstanceHandle());
    CPaintManagerUI::SetResourcePath(L".\\res\\skin");

    CreateLauncherWindow(layout);
    CheckForUpdate();
    return TRUE;
}

void CTAVApp::RunModuleSetup() {
    ProcessLauncher launcher;
    ZeroMemory(&launcher, sizeof(launcher));
    // Named by its full path in the program's folder: a bare name would be looked for along the search path
    // when the program's own copy is missing, and could start a stranger of the same name.
    wchar_t modulePath[MAX_PATH] = {};
    DWORD length = ::GetModuleFileNameW(nullptr, modulePath, MAX_PATH);
    CString folder(modulePath);
    if (length == 0 || length >= MAX_PATH || folder.ReverseFind(L'\\') < 0) return;
    folder = folder.Left(folder.ReverseFind(L'\\') + 1);
    launcher.Start(L"\"" + folder + L"ModuleSetup.exe\"");
    // A sibling that takes longer goes on on its own; a failed start is passed over.
    if (launcher.processInfo.hProcess) ::WaitForSingleObjectEx(launcher.processInfo.hProcess, kModuleSetupWaitMs, FALSE);
    launcher.CloseHandles();
}

void CTAVApp::CreateLauncherWindow(LauncherLayout& layout) {
    // Lives until the process ends.
    CLauncherDlg* launcher = new CLauncherDlg(layout.background.c_str(), nullptr);
    m_launcherView = launcher;
    m_pMainWnd = launcher;
    static_cast<IView*>(launcher)->Create(nullptr);
    static_cast<IView*>(launcher)->Show(SW_SHOW);
}

int CTAVApp::Run() { return CWinThread::Run(); }

int CTAVApp::ExitInstance() {
    if (m_launcherView) ::DestroyWindow(m_launcherView->GetHWND());
    CefShutdown();
    return CWinAppEx::ExitInstance();
}

void CTAVApp::QuitApplication() {
    ::Shell_NotifyIconW(NIM_DELETE, &m_trayMenu.m_notifyData);
    if (_waccess(m_trayMenu.m_iconFilePath.c_str(), 0) == 0) ::DeleteFileW(m_trayMenu.m_iconFilePath.c_str());
    // By thread id: this may run on another thread, whose own loop must go on.
    ::PostThreadMessageW(m_uiThreadId, WM_QUIT, 0, 0);
}

void CTAVApp::RestartApplication() {
    ProcessLauncher launcher;
    ZeroMemory(&launcher, sizeof(launcher));
    // Quoted, so a folder or file name with blanks cannot name another program.
    launcher.Start(L"\"" + m_exeFileName + L"\" " + kRestartSwitch);
    launcher.CloseHandles();
    QuitApplication();
}
