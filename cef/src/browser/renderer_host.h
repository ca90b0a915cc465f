// One renderer process of one browser: its start, its channel and its end.
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "include/cef_command_line.h"
#include "common/channel.h"

namespace cef_engine {

class BrowserHostImpl;

class RendererHost : public std::enable_shared_from_this<RendererHost> {
public:
    RendererHost(int browser_id, CefRefPtr<CefCommandLine> command_line);
    ~RendererHost();

    // UI thread: starts the process and the channel thread. Messages sent before the renderer is connected are
    // queued and follow its start-up message.
    void Start();
    // Any thread. False once the channel is gone.
    bool Send(const std::wstring& name, const NodePtr& payload);
    // Closes the channel; the renderer then ends by itself. With wait, waits for it a while and ends it if
    // it lingers.
    void Stop(bool wait);
    // How the process ended (TS_*); waits briefly for it to end.
    int TerminationStatus();
    DWORD ProcessId() const { return m_pid; }

private:
    void ThreadMain();
    // Has the UI thread read the channel, and returns when the channel has ended.
    void ServeOnUiThread();

    const int m_browserId;
    CefRefPtr<CefCommandLine> m_commandLine;
    std::unique_ptr<Channel> m_channel;
    std::thread m_thread;
    HANDLE m_process = nullptr;
    DWORD m_pid = 0;

    std::mutex m_lock;
    bool m_ready = false;
    bool m_gone = false;
    std::deque<std::pair<std::wstring, NodePtr>> m_queue;
};

}  // namespace cef_engine
