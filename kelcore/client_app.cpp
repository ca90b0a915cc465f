/*
 * Application object of the browser process. At construction it names the shared function-table
 * mapping after this process id. It adds fixed switches to the engine's command line, and it puts
 * the process id at index 0 of each new renderer's extra information so the renderer can build the
 * same names.
 */
#include "client_app.h"

#include <cwchar>

#include "function_table.h"

ClientApp::ClientApp(const wchar_t* cachePath) : m_cachePath(cachePath) {
    // Example: process 1234 gives "1234_BrowserAndRenderExternalMapView". ClientAppRenderer builds
    // the same name from the id it receives.
    swprintf(g_functionTableName, sizeof(g_functionTableName) / sizeof(g_functionTableName[0]), L"%d_%ls",
             static_cast<int>(GetCurrentProcessId()), L"BrowserAndRenderExternalMapView");
}

void ClientApp::OnBeforeCommandLineProcessing(const CefString& processType,
                                              CefRefPtr<CefCommandLine> commandLine) {
    (void)processType;
    if (!commandLine) return;
    commandLine->AppendSwitch(L"ppapi-out-of-process");
    commandLine->AppendSwitchWithValue(L"ppapi-flash-path", L"Plugins\\pepflashplayer.dll");
    commandLine->AppendSwitchWithValue(L"ppapi-flash-version", L"22.0.0.192");
    commandLine->AppendSwitch(L"allow-running-insecure-content");
}

void ClientApp::OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extraInfo) {
    // Index 0 is the slot ClientAppRenderer::OnRenderThreadCreated reads.
    if (extraInfo) extraInfo->SetInt(0, static_cast<int>(GetCurrentProcessId()));
}
