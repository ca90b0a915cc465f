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
    // Any thread; never waits for the renderer to read. False once the channel is gone or when the message
    // does not fit it.
    bool Send(const std::wstring& name, const NodePtr& payload);
    // Any thread: a message the application chose to send, encoded by Channel::EncodeFrame; also refused when
    // what is queued for the renderer would pass what the channel keeps queued (Channel::OfferEncoded).
    bool SendEncoded(std::string&& frame);
    // How long a renderer whose channel closed may take to end before it is ended.
    static const DWORD kExitGraceMs = 2000;
    // Closes the channel once what was sent is written; the renderer then ends by itself, or is ended after
    // kExitGraceMs (with wait, the caller waits for that).
    void Stop(bool wait);
    // Ends the process at once (a renderer that no longer answers).
    void Kill();
    // Whether the renderer has connected and not gone.
    bool Connected();
    // How the process ended (TS_*); waits briefly for it to end.
    int TerminationStatus();
    DWORD ProcessId() const { return m_pid; }

private:
    void ThreadMain();
    // Has the UI thread read the channel, serves its large frames, and returns when the channel has ended.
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
    struct Queued {
        std::wstring name;
        NodePtr payload;
        std::string encoded;  // the application's message, when name is empty
    };
    std::deque<Queued> m_queue;
};

}  // namespace cef_engine
