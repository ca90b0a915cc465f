// The browser half of the script bridge: answers a renderer's "WindowExternalInvoker".
#include "web_client.h"

#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_process_message.h"
#include "include/wrapper/cef_helpers.h"
#include "bridge_memory.h"
#include "cef_v8_retval.h"
#include "function_table.h"
#include "v8_handler.h"

namespace {

// Argument texts handed to the host: copies that live for the host call.
class ArgumentArray {
public:
    explicit ArgumentArray(const std::vector<std::wstring>& texts) {
        if (texts.empty()) return;
        m_buffers.reserve(texts.size());
        for (const std::wstring& text : texts) {
            wchar_t* copy = new wchar_t[text.size() + 1]();
            wmemcpy(copy, text.data(), text.size());
            m_buffers.push_back(copy);
        }
    }
    ~ArgumentArray() {
        for (wchar_t* buffer : m_buffers) delete[] buffer;
    }
    ArgumentArray(const ArgumentArray&) = delete;
    ArgumentArray& operator=(const ArgumentArray&) = delete;
    int Count() const { return static_cast<int>(m_buffers.size()); }
    // Null when there are no arguments.
    const wchar_t** Get() {
        return m_buffers.empty() ? nullptr : const_cast<const wchar_t**>(m_buffers.data());
    }

private:
    std::vector<wchar_t*> m_buffers;
};

// The return-value mapping and the completion events, opened at the first call that finds them and kept while
// any client lives: holding the mapping keeps the named object, so later renderers still get this one. Calls
// are answered on the UI thread; clients come and go on any thread.
class CallAnswerer {
public:
    void AddClient() {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_clients;
    }
    // The last client lets go of everything: no call can come without one.
    void RemoveClient() {
        std::lock_guard<std::mutex> hold(m_lock);
        if (--m_clients > 0) return;
        for (auto& entry : m_events) CloseHandle(entry.second);
        m_events.clear();
        if (m_view) UnmapViewOfFile(m_view);
        if (m_mapping) CloseHandle(m_mapping);
        m_view = nullptr;
        m_mapping = nullptr;
        m_viewSize = 0;
    }

    // Writes the result of call into the return-value record of this browser process's renderers, within the
    // mapping's real size, and wakes the calling renderer; the event is signalled also when there is no
    // mapping. An answer that comes after its caller gave up goes nowhere.
    void Complete(const std::wstring& name, const CCefV8Retval& result, LONG call) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_answered.InProgress(call)) return;
        if (View()) WriteRetvalRecord(result, m_view, m_viewSize);
        HANDLE event = Event(name);
        if (!event) return;
        m_answered.MarkAnswered(call);
        SetEvent(event);
    }

private:
    void* View() {
        if (m_view) return m_view;
        wchar_t mappingName[260];
        swprintf(mappingName, sizeof(mappingName) / sizeof(mappingName[0]), L"%d_%ls",
                 static_cast<int>(GetCurrentProcessId()), L"V8RetvalMapView");
        HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, mappingName);
        void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
        if (!view) {
            if (mapping) CloseHandle(mapping);
            return nullptr;
        }
        m_mapping = mapping;
        m_view = view;
        m_viewSize = MappedViewSize(view);
        return m_view;
    }

    // Names are functions of the table, so the map stays as small as the table.
    HANDLE Event(const std::wstring& name) {
        auto it = m_events.find(name);
        if (it != m_events.end()) return it->second;
        wchar_t eventName[300];
        FormatCallEventName(eventName, sizeof(eventName) / sizeof(eventName[0]),
                            static_cast<int>(GetCurrentProcessId()), name.c_str());
        HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, eventName);
        if (event) m_events[name] = event;
        return event;
    }

    std::mutex m_lock;
    int m_clients = 0;
    HANDLE m_mapping = nullptr;
    void* m_view = nullptr;
    size_t m_viewSize = 0;
    std::map<std::wstring, HANDLE> m_events;
    CallAnswerMark m_answered;
};

// Never destroyed: clients may outlive static destruction.
CallAnswerer& Answerer() {
    static CallAnswerer* answerer = new CallAnswerer;
    return *answerer;
}

}  // namespace

// The renderer made the event when its script context was created and holds it, so the signal stays with the
// renderer's handle; this process keeps nothing per closed browser.
void MarkBridgeBrowserClosed(int browserId) {
    wchar_t name[260];
    FormatBrowserClosedName(name, sizeof(name) / sizeof(name[0]), static_cast<int>(GetCurrentProcessId()),
                            browserId);
    HANDLE closed = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    if (!closed) return;
    SetEvent(closed);
    CloseHandle(closed);
}

void AddBridgeClient() { Answerer().AddClient(); }

void RemoveBridgeClient() { Answerer().RemoveClient(); }

bool CWebClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                          CefRefPtr<CefProcessMessage> message) {
    CEF_REQUIRE_UI_THREAD();
    if (!message || message->GetName().ToWString() != L"WindowExternalInvoker") return false;
    CefRefPtr<CefListValue> list = message->GetArgumentList();
    if (!list || list->GetSize() == 0) return false;
    // The renderer puts the call's number after the script's arguments, as the only element that is not a
    // string; a sender without it is answered as the call in progress.
    size_t end = list->GetSize();
    LONG call = 0;
    if (end > 1 && list->GetType(end - 1) == VTYPE_INT) call = list->GetInt(--end);
    auto element = [&](size_t i) {
        return i < end && list->GetType(i) == VTYPE_STRING ? list->GetString(i).ToWString() : std::wstring();
    };
    CefString name = element(0);
    // Only a renderer calls, and only functions of the table: anything else would let a sender choose which
    // named event this process signals.
    if (sourceProcess != PID_RENDERER || !IsExternalFunction(name.ToString())) return false;

    std::vector<std::wstring> texts;
    for (size_t i = 1; i < end; ++i) texts.push_back(element(i));
    CCefV8Retval result;
    {
        ArgumentArray argv(texts);
        const std::wstring function = name.ToWString();
        if (function == L"setProxy") SetProxy(element(1) == L"1");
        if (function == L"setPacProxy") {
            SetPacProxy(element(1), element(2), element(3));
        } else if (function == L"notifyDrop") {
            NotifyDrop(element(1));
        } else {
            ContainerCall container(this);
            if (container)
                container->OnExternalInvoke(Self(), m_tag, name, argv.Count(), argv.Get(), &result);
        }
        if (function == L"pageReload" && browser) browser->Reload();
    }
    Answerer().Complete(name.ToWString(), result, call);
    return false;
}

void CWebClient::NotifyDrop(CefString argument) {
    std::vector<CefString> files = GetDroppedFiles();
    int counter;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        counter = m_dropCounter++;
    }
    for (const CefString& file : files) {
        ArgumentArray argv({argument.ToWString(), file.ToWString(), std::to_wstring(counter)});
        ContainerCall container(this);
        if (container)
            container->OnExternalInvoke(Self(), m_tag, L"notifyDrop", argv.Count(), argv.Get(), nullptr);
    }
}
