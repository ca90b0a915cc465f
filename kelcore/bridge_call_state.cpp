#include "bridge_call_state.h"

#include "v8_handler.h"

BridgeCallState::BridgeCallState(int browserProcessId) : m_browserProcessId(browserProcessId) {}

BridgeCallState::~BridgeCallState() {
    for (auto& entry : m_events) CloseHandle(entry.second);
    if (m_browserProcess) CloseHandle(m_browserProcess);
    if (m_guard) CloseHandle(m_guard);
}

HANDLE BridgeCallState::Guard() {
    if (!m_guard) {
        wchar_t name[260];
        FormatCallGuardName(name, sizeof(name) / sizeof(name[0]), m_browserProcessId);
        m_guard = CreateMutexW(nullptr, FALSE, name);
    }
    return m_guard;
}

HANDLE BridgeCallState::BrowserProcess() {
    if (!m_browserProcess && m_browserProcessId)
        m_browserProcess = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(m_browserProcessId));
    return m_browserProcess;
}

HANDLE BridgeCallState::Event(const std::wstring& name) {
    auto it = m_events.find(name);
    if (it != m_events.end()) return it->second;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    // Only bound functions call, so the map holds at most the function table's names.
    if (event) m_events[name] = event;
    return event;
}
