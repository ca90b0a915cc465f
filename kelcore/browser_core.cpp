#include "browser_core.h"

#include <io.h>

#include <string>

#include "include/cef_app.h"
#include "client_app.h"
#include "client_app_renderer.h"
#include "web_client.h"

int g_coreStarted = 0;
HWND g_coreTempWindow = nullptr;

namespace {

// The popup-parent window is the top-level window of every popup browser parked in it, so the engine's close
// protocol may send it WM_CLOSE. It must never be destroyed itself: only the closing browsers parked in it
// go.
LRESULT CALLBACK TempWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        CWebClient::CloseParkedBrowsers(window);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int GetProcessType(CefRefPtr<CefCommandLine> commandLine) {
    if (!commandLine || !commandLine->HasSwitch(L"type")) return 0;
    std::string type = commandLine->GetSwitchValue(L"type").ToString();
    return type == "renderer" ? 1 : 2;
}

std::wstring FindSubprocessPath() {
    // Sized from the directory itself, so no directory length can overrun the buffer.
    DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return std::wstring();
    std::wstring dir(needed, L'\0');
    DWORD length = GetCurrentDirectoryW(needed, &dir[0]);
    if (length == 0 || length >= needed) return std::wstring();
    dir.resize(length);
    std::wstring path = dir + L"\\" + kRendererExeName;
    if (_waccess(path.c_str(), 0) != 0) return std::wstring();
    return path;
}

bool InitializeBrowserCore(HINSTANCE instance, int reserved1, int reserved2, const wchar_t* cachePath) {
    (void)reserved1, (void)reserved2;
    CefEnableHighDPISupport();
    CefMainArgs mainArgs(instance);

    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    if (commandLine) commandLine->InitFromString(GetCommandLineW());
    int type = GetProcessType(commandLine);
    commandLine = nullptr;

    CefRefPtr<CefApp> app;
    if (type == 0)
        app = new ClientApp(cachePath);
    else if (type == 1)
        app = new ClientAppRenderer();

    int code = CefExecuteProcess(mainArgs, app, nullptr);
    if (code >= 0) return false;

    CefSettings settings;
    settings.log_severity = LOGSEVERITY_DISABLE;
    settings.multi_threaded_message_loop = 1;
    settings.no_sandbox = 1;
    // The renderer executable passes no cache path.
    if (cachePath) CefString(&settings.cache_path) = cachePath;
    CefString(&settings.browser_subprocess_path) = FindSubprocessPath();
    // Not examined: the host goes on either way.
    CefInitialize(mainArgs, settings, app, nullptr);
    return true;
}

int StartBrowserCore(HINSTANCE instance, int reserved1, int reserved2, const wchar_t* cachePath) {
    if (g_coreStarted) return 0;
    bool browserProcess = InitializeBrowserCore(instance, reserved1, reserved2, cachePath);
    g_coreStarted = 1;
    if (!browserProcess) return 0;

    if (!g_coreTempWindow) {
        HINSTANCE module = GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = TempWindowProc;
        windowClass.hInstance = module;
        windowClass.lpszClassName = kCoreTempWindowClass;
        RegisterClassExW(&windowClass);
        g_coreTempWindow =
            CreateWindowExW(0, kCoreTempWindowClass, nullptr, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 1,
                            1, nullptr, nullptr, module, nullptr);
    }
    return 1;
}
