/*
 * Application object of a renderer process. It learns the browser process id from its extra
 * information and builds the function-table and return-value mapping names from it. On each new
 * script context it installs every function listed in the table as a read-only bridge function,
 * either on window or on a named object. One V8Handler per context serves all of that context's
 * functions, and it is given the mapping view and a BridgeCallState reused across contexts.
 */
#include "client_app_renderer.h"

#include <cwchar>
#include <map>

#include "function_table.h"
#include "v8_handler.h"

ClientAppRenderer::ClientAppRenderer() { OutputDebugStringW(L"ClientAppRenderer constructed"); }

ClientAppRenderer::~ClientAppRenderer() {
    OutputDebugStringA("ClientAppRenderer destructor");
    // The view is unmapped before its mapping handle is closed.
    if (m_retvalView) UnmapViewOfFile(m_retvalView);
    if (m_retvalMapping) CloseHandle(m_retvalMapping);
}

void ClientAppRenderer::OnRenderThreadCreated(CefRefPtr<CefListValue> extraInfo) {
    // Extra information without an integer at index 0 reads as 0.
    m_browserProcessId = 0;
    // Checking size and type first avoids reading a missing or non-integer value. With id 0 both
    // names start with "0_" and no longer match the browser process.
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
    // Named mappings are shared per browser process: if one with this name exists, the call opens
    // it. On failure both members stay null and handlers get a null view.
    m_retvalMapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kRetvalMappingSize, name);
    if (m_retvalMapping) {
        OutputDebugStringW(name);
        // A size of 0 maps the whole mapping.
        m_retvalView = MapViewOfFile(m_retvalMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    }
}

void ClientAppRenderer::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         CefRefPtr<CefV8Context> context) {
    (void)frame;
    CefRefPtr<CefV8Value> global = context ? context->GetGlobal() : nullptr;
    // A new call state is made only when there is none or the browser process id differs;
    // otherwise contexts share the existing one.
    if (!m_calls || m_calls->BrowserProcessId() != m_browserProcessId)
        m_calls = std::make_shared<BridgeCallState>(m_browserProcessId);
    CefRefPtr<V8Handler> handler = new V8Handler(m_retvalView, m_calls);
    // Runs for every context with a browser, even one without a global object.
    if (browser) handler->OpenBrowserClosed(browser->GetIdentifier());
    OutputDebugStringA("OnContextCreated");
    if (!global) return;
    std::map<std::string, std::string> functions;
    ReadFunctionTable(functions);
    for (const auto& entry : functions) {
        CefString function(entry.first);
        CefString object(entry.second);
        // Entries for "window" become properties of the global object itself.
        if (entry.second == "window") {
            global->SetValue(function, CefV8Value::CreateFunction(function, handler.get()),
                             V8_PROPERTY_ATTRIBUTE_READONLY);
            continue;
        }
        // Functions of one object share it: the first of them made it, or the page's window had it already.
        std::vector<CefString> keys;
        global->GetKeys(keys);
        CefRefPtr<CefV8Value> target;
        // An object already present on the page's window is reused rather than replaced.
        for (const CefString& key : keys)
            if (key == object) target = global->GetValue(object);
        if (!target) target = CefV8Value::CreateObject(nullptr, nullptr);
        if (!target) continue;
        target->SetValue(function, CefV8Value::CreateFunction(function, handler.get()),
                         V8_PROPERTY_ATTRIBUTE_READONLY);
        // Assigned again for each of the object's functions; each time it is the same value, kept
        // read-only.
        global->SetValue(object, target, V8_PROPERTY_ATTRIBUTE_READONLY);
    }
}

void ClientAppRenderer::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefV8Context> context) {
    (void)browser, (void)frame, (void)context;
    OutputDebugStringA("OnContextReleased");
}
