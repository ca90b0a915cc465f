// The browser half of the script bridge: answers a renderer's "WindowExternalInvoker".
#include "web_client.h"

#include <cwchar>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_process_message.h"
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

// Writes the result into the return-value record of this browser process's renderers, within the mapping's
// real size, and wakes the calling renderer; the event is signalled also when there is no mapping.
void CompleteCall(const CefString& name, const CCefV8Retval& result) {
    wchar_t mappingName[260];
    swprintf(mappingName, sizeof(mappingName) / sizeof(mappingName[0]), L"%d_%ls",
             static_cast<int>(GetCurrentProcessId()), L"V8RetvalMapView");
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, mappingName);
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
    if (view) WriteRetvalRecord(result, view, MappedViewSize(view));

    HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
    if (event) {
        SetEvent(event);
        CloseHandle(event);
    }
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
}

}  // namespace

bool CWebClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                          CefRefPtr<CefProcessMessage> message) {
    if (!message || message->GetName().ToWString() != L"WindowExternalInvoker") return false;
    CefRefPtr<CefListValue> list = message->GetArgumentList();
    if (!list || list->GetSize() == 0) return false;
    auto element = [&](size_t i) {
        return i < list->GetSize() && list->GetType(i) == VTYPE_STRING ? list->GetString(i).ToWString()
                                                                      : std::wstring();
    };
    CefString name = element(0);
    // Only a renderer calls, and only functions of the table: anything else would let a sender choose which
    // named event this process signals.
    if (sourceProcess != PID_RENDERER || !IsExternalFunction(name.ToString())) return false;

    std::vector<std::wstring> texts;
    for (size_t i = 1; i < list->GetSize(); ++i) texts.push_back(element(i));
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
            if (container) container->OnExternalInvoke(Self(), m_tag, name, argv.Count(), argv.Get(), &result);
        }
        if (function == L"pageReload" && browser) browser->Reload();
    }
    CompleteCall(name, result);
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
        if (container) container->OnExternalInvoke(Self(), m_tag, L"notifyDrop", argv.Count(), argv.Get(), nullptr);
    }
}
