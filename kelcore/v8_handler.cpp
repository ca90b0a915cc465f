#include "v8_handler.h"

#include <cwchar>
#include <initializer_list>

#include "include/cef_process_message.h"
#include "cef_v8_retval.h"

namespace {

// Waits without a time-out for first or any of the others that is not null; the result counts first as 0.
DWORD WaitAny(HANDLE first, std::initializer_list<HANDLE> others) {
    HANDLE handles[4] = {first};
    DWORD count = 1;
    for (HANDLE h : others)
        if (h && count < 4) handles[count++] = h;
    return WaitForMultipleObjects(count, handles, FALSE, INFINITE);
}

}  // namespace

size_t MappedViewSize(const void* view) {
    if (!view) return 0;
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(view, &info, sizeof(info)) != sizeof(info)) return 0;
    if (info.State != MEM_COMMIT) return 0;
    return info.RegionSize - (static_cast<const char*>(view) - static_cast<const char*>(info.BaseAddress));
}

void FormatCallGuardName(wchar_t* buffer, size_t count, int browserProcessId) {
    swprintf(buffer, count, L"%d_%ls", browserProcessId, L"V8RetvalCallGuard");
}

void FormatBrowserClosedName(wchar_t* buffer, size_t count, int browserProcessId, int browserId) {
    swprintf(buffer, count, L"%d_%d_%ls", browserProcessId, browserId, L"V8BrowserClosed");
}

V8Handler::V8Handler(void* retvalView, int browserProcessId)
    : m_retvalView(retvalView), m_browserProcessId(browserProcessId) {
    OutputDebugStringW(L"new V8");
}

V8Handler::V8Handler(CefRefPtr<CefBaseRefCounted> object) : m_retvalView(nullptr), m_browserProcessId(0) {
    (void)object;
}

V8Handler::~V8Handler() {
    OutputDebugStringW(L"V8 Released");
    for (HANDLE h : {m_callGuard, m_browserProcess, m_browserClosed})
        if (h) CloseHandle(h);
}

void V8Handler::OpenCallHandles(int browserId) {
    m_callHandlesOpened = true;
    wchar_t name[260];
    FormatCallGuardName(name, sizeof(name) / sizeof(name[0]), m_browserProcessId);
    m_callGuard = CreateMutexW(nullptr, FALSE, name);
    if (m_browserProcessId)
        m_browserProcess = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(m_browserProcessId));
    FormatBrowserClosedName(name, sizeof(name) / sizeof(name[0]), m_browserProcessId, browserId);
    m_browserClosed = CreateEventW(nullptr, TRUE, FALSE, name);
}

bool V8Handler::Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                        CefRefPtr<CefV8Value>& retval, CefString& exception) {
    (void)object, (void)exception;
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;

    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(L"WindowExternalInvoker");
    CefRefPtr<CefListValue> list = message ? message->GetArgumentList() : nullptr;
    // Without a name there is no event to wait on.
    if (!browser || !list || name.empty()) return true;
    list->SetString(0, name);
    for (size_t i = 0; i < arguments.size(); ++i)
        list->SetString(i + 1, arguments[i] ? arguments[i]->GetStringValue() : CefString());

    // A call whose browser process is gone, or whose browser closed before the message was handled, is never
    // answered: the waits end on those too.
    if (!m_callHandlesOpened) OpenCallHandles(browser->GetIdentifier());
    // All renderers of one browser process share the record, and calls of one name share the event: one call
    // at a time, from creating the event to clearing the record. An abandoned guard (a renderer that died
    // inside a call) counts as acquired; a guard that could not be made lets the call go alone.
    bool held = false;
    if (m_callGuard) {
        DWORD r = WaitAny(m_callGuard, {m_browserProcess, m_browserClosed});
        held = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0;
        if (!held) return true;
    }
    // The function's name is the event's name; one that is no valid object name cannot be answered.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    if (event) {
        if (browser->SendProcessMessage(PID_BROWSER, message)) {
            DWORD r = WaitAny(event, {m_browserProcess, m_browserClosed});
            if (r == WAIT_OBJECT_0 && m_retvalView) {
                size_t viewSize = MappedViewSize(m_retvalView);
                CCefV8Retval value;
                ReadRetvalRecord(m_retvalView, viewSize, &value);
                if (value.IsInt())
                    retval = CefV8Value::CreateInt(value.GetInt());
                else if (value.IsString())
                    retval = CefV8Value::CreateString(value.GetString() ? value.GetString() : L"");
                else if (value.IsBool())
                    retval = CefV8Value::CreateBool(value.GetBool() != 0);
                // Only the bytes the record took: the mapping is all zero again, as after a full clear.
                memset(m_retvalView, 0, RetvalRecordSize(m_retvalView, viewSize));
            }
        }
        CloseHandle(event);
    }
    if (held) ReleaseMutex(m_callGuard);
    return true;
}
