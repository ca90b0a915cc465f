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

// Holds the call lock for one call. The wait also ends when the call could never be answered.
class CallLockHold {
public:
    CallLockHold(SharedCallLock& lock, std::initializer_list<HANDLE> giveUp) : m_lock(lock) {
        m_result = m_lock.Acquire(giveUp.begin(), giveUp.size());
    }
    ~CallLockHold() {
        if (m_result != SharedCallLock::kGaveUp) m_lock.Release(m_clean);
    }
    CallLockHold(const CallLockHold&) = delete;
    CallLockHold& operator=(const CallLockHold&) = delete;
    bool Passed() const { return m_result != SharedCallLock::kGaveUp; }
    bool AfterUncleanCall() const { return m_result == SharedCallLock::kTakenAfterUncleanCall; }
    // The answer may still come: the next holder must not take it for its own.
    void MarkUnclean() { m_clean = false; }

private:
    SharedCallLock& m_lock;
    SharedCallLock::Result m_result;
    bool m_clean = true;
};

}  // namespace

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
    // The function's name is in the event's name; one that can name no event cannot be answered.
    const std::wstring function = name.ToWString();
    HANDLE event = m_calls->Event(function);
    if (!event) return true;
    // All renderers of one browser process share the record, and calls of one name share the event: one
    // call at a time, from sending to clearing the record.
    CallLockHold lock(m_calls->Lock(), {browserProcess, m_browserClosed});
    if (!lock.Passed()) return true;
    // An earlier call went without its answer, which may have come meanwhile: its record is cleared here.
    if (lock.AfterUncleanCall() && m_retvalView)
        memset(m_retvalView, 0, RetvalRecordSize(m_retvalView, MappedViewSize(m_retvalView)));
    const LONG call = m_calls->Lock().NextCall();
    // The answer names the call it answers: one that comes late for an earlier call is not this one's.
    if (call != 0) list->SetInt(arguments.size() + 1, call);
    if (!browser->SendProcessMessage(PID_BROWSER, message)) return true;
    // A signal left from a call that did not wait for it (or set by anyone else) is not this call's answer.
    for (;;) {
        DWORD r = WaitAny(event, {browserProcess, m_browserClosed});
        if (r != WAIT_OBJECT_0) {
            lock.MarkUnclean();
            return true;
        }
        if (m_calls->Lock().Answered(call)) break;
    }
    if (m_retvalView) {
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
