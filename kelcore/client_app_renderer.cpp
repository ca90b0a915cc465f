#include "client_app_renderer.h"

#include <cwchar>

#include "function_table.h"

ClientAppRenderer::ClientAppRenderer() { OutputDebugStringW(L"ClientAppRenderer constructed"); }

ClientAppRenderer::~ClientAppRenderer() {
    OutputDebugStringA("ClientAppRenderer destructor");
    if (m_retvalView) UnmapViewOfFile(m_retvalView);
    if (m_retvalMapping) CloseHandle(m_retvalMapping);
}

void ClientAppRenderer::OnRenderThreadCreated(CefRefPtr<CefListValue> extraInfo) {
    // Extra information without an integer at index 0 reads as 0.
    m_browserProcessId = 0;
    if (extraInfo && extraInfo->GetSize() > 0 && extraInfo->GetType(0) == VTYPE_INT)
        m_browserProcessId = extraInfo->GetInt(0);
    swprintf(g_functionTableName, sizeof(g_functionTableName) / sizeof(g_functionTableName[0]), L"%d_%ls",
             m_browserProcessId, L"BrowserAndRenderExternalMapView");
    OutputDebugStringW(g_functionTableName);
    CreateRetvalMapping();
}

void ClientAppRenderer::CreateRetvalMapping() {
    wchar_t name[260];
    swprintf(name, sizeof(name) / sizeof(name[0]), L"%d_%ls", m_browserProcessId, L"V8RetvalMapView");
    m_retvalMapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kRetvalMappingSize, name);
    if (m_retvalMapping) {
        OutputDebugStringW(name);
        m_retvalView = MapViewOfFile(m_retvalMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    }
}

void ClientAppRenderer::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         CefRefPtr<CefV8Context> context) {
    (void)browser, (void)frame, (void)context;
    // Binding the bridged functions into the context comes with the renderer half of the script bridge.
    OutputDebugStringA("OnContextCreated");
}

void ClientAppRenderer::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefV8Context> context) {
    (void)browser, (void)frame, (void)context;
    OutputDebugStringA("OnContextReleased");
}
