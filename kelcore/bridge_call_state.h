// What a renderer's bridged calls use, kept for the renderer's life instead of made per call: the call lock
// shared with the other renderers of the browser process, a handle of that process (so that a wait ends when
// it does) and the completion events by function name.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "bridge_memory.h"

class BridgeCallState {
public:
    explicit BridgeCallState(int browserProcessId);
    ~BridgeCallState();
    BridgeCallState(const BridgeCallState&) = delete;
    BridgeCallState& operator=(const BridgeCallState&) = delete;

    int BrowserProcessId() const { return m_browserProcessId; }

    // All below: renderer main thread. A failed open or creation is tried again at the next call.
    // The lock that lets one call at a time of the browser process's renderers through.
    SharedCallLock& Lock();
    // The browser process, opened for SYNCHRONIZE; null without a browser process id or once it is gone.
    HANDLE BrowserProcess();
    // The function's auto-reset completion event, named by the browser process and the function; null when
    // the name can name none.
    HANDLE Event(const std::wstring& name);

private:
    const int m_browserProcessId;
    std::unique_ptr<SharedCallLock> m_lock;
    HANDLE m_browserProcess = nullptr;
    std::map<std::wstring, HANDLE> m_events;
};
