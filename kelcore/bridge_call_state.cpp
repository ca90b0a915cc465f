#include "bridge_call_state.h"

#include <cwchar>

BridgeCallState::BridgeCallState(int browserProcessId) : m_browserProcessId(browserProcessId) {}

BridgeCallState::~BridgeCallState() {
    for (auto& entry : m_events) CloseHandle(entry.second);
    if (m_browserProcess) CloseHandle(m_browserProcess);
}

SharedCallLock& BridgeCallState::Lock() {
    if (!m_lock || !m_lock->Usable()) m_lock.reset(new SharedCallLock(m_browserProcessId));
    return *m_lock;
}

HANDLE BridgeCallState::BrowserProcess() {
    if (!m_browserProcess && m_browserProcessId)
        m_browserProcess = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(m_browserProcessId));
    return m_browserProcess;
}

HANDLE BridgeCallState::Event(const std::wstring& name) {
    auto it = m_events.find(name);
    if (it != m_events.end()) return it->second;
    wchar_t eventName[300];
    FormatCallEventName(eventName, sizeof(eventName) / sizeof(eventName[0]), m_browserProcessId, name.c_str());
    // A name cut short would be another function's event.
    if (wcslen(eventName) >= MAX_PATH - 1) return nullptr;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, eventName);
    // Only bound functions call, so the map holds at most the function table's names.
    if (event) m_events[name] = event;
    return event;
}
