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

// Holds the call guard for one call. An abandoned guard (a renderer that died inside a call) counts as
// acquired; the wait also ends when the call could never be answered.
class CallGuard {
public:
    CallGuard(HANDLE mutex, std::initializer_list<HANDLE> giveUp) : m_mutex(mutex) {
        if (!m_mutex) return;
        DWORD r = WaitAny(m_mutex, giveUp);
        m_held = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0;
    }
    ~CallGuard() {
        if (m_held) ReleaseMutex(m_mutex);
    }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
    // False only when the wait gave up; a guard that could not be made lets the call go alone.
    bool Passed() const { return m_held || !m_mutex; }

private:
    HANDLE m_mutex;
    bool m_held = false;
};

}  // namespace

void FormatCallGuardName(wchar_t* buffer, size_t count, int browserProcessId) {
    swprintf(buffer, count, L"%d_%ls", browserProcessId, L"V8RetvalCallGuard");
}

void FormatBrowserClosedName(wchar_t* buffer, size_t count, int browserProcessId, int browserId) {
    swprintf(buffer, count, L"%d_%d_%ls", browserProcessId, browserId, L"V8BrowserClosed");
}

V8Handler::V8Handler(void* retvalView, std::shared_ptr<BridgeCallState> calls)
    : m_retvalView(retvalView), m_calls(calls ? calls : std::make_shared<BridgeCallState>(0)) {
    OutputDebugStringW(L"new V8");
}

V8Handler::V8Handler(CefRefPtr<CefBaseRefCounted> object)
    : m_retvalView(nullptr), m_calls(std::make_shared<BridgeCallState>(0)) {
    (void)object;
}

V8Handler::~V8Handler() {
    OutputDebugStringW(L"V8 Released");
    if (m_browserClosed) CloseHandle(m_browserClosed);
}

void V8Handler::OpenBrowserClosed(int browserId) {
    m_browserClosedOpened = true;
    wchar_t name[260];
    FormatBrowserClosedName(name, sizeof(name) / sizeof(name[0]), m_calls->BrowserProcessId(), browserId);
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
    if (!m_browserClosedOpened) OpenBrowserClosed(browser->GetIdentifier());
    HANDLE browserProcess = m_calls->BrowserProcess();
    // All renderers of one browser process share the record, and calls of one name share the event: one
    // call at a time, from sending to clearing the record.
    CallGuard guard(m_calls->Guard(), {browserProcess, m_browserClosed});
    if (!guard.Passed()) return true;
    // The function's name is the event's name; one that is no valid object name cannot be answered.
    HANDLE event = m_calls->Event(name.ToWString());
    if (!event) return true;
    // The event outlives calls, so a signal no call took (its caller died before the answer came, or
    // another program set it) may be pending; it must not end this call before its own answer.
    WaitForSingleObject(event, 0);
    if (!browser->SendProcessMessage(PID_BROWSER, message)) return true;
    DWORD r = WaitAny(event, {browserProcess, m_browserClosed});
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
        // Only the bytes the record took: the mapping is all zero again, as a full clear would leave it.
        memset(m_retvalView, 0, RetvalRecordSize(m_retvalView, viewSize));
    }
    return true;
}
