// The private channel between the browser process and one renderer: two one-way named pipes carrying
// length-prefixed frames, each a serialized [name, payload] list.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "common/value_node.h"

namespace cef_engine {

class Channel {
public:
    typedef std::function<void(const std::wstring& name, const NodePtr& payload)> MessageFn;

    ~Channel();

    // Browser side: makes a fresh pair of pipes under a random name.
    static std::unique_ptr<Channel> CreateServer();
    const std::wstring& Name() const { return m_name; }
    // Browser side: waits for the renderer with process id pid to connect both pipes. Any other client is
    // refused. False on time-out, failure or when Close was called meanwhile.
    bool AcceptClient(DWORD pid, DWORD timeout_ms);

    // Renderer side.
    static std::unique_ptr<Channel> Connect(const std::wstring& name);

    // The largest frame body either side accepts: room for the largest legitimate message (a page's display
    // list, a bridged string) with a margin, far below what would strain a 32-bit process.
    static const DWORD kMaxFrame = 64u * 1024 * 1024;
    // Bounds on the value tree of a frame of that many bytes (the frame is [name, payload]: the payload sits at
    // depth 1). A decoded node costs about two hundred bytes however few it took in the frame, so their number
    // is capped, and held to one per four bytes of frame.
    static ValueLimits FrameLimits(size_t frame_bytes);
    // Whether a frame header's length is one this channel reads; any other ends the channel at once.
    static bool FrameLengthValid(DWORD len) { return len > 0 && len <= kMaxFrame; }
    // Whether the message would reach the other side: within the frame's size and value bounds.
    static bool Fits(const std::wstring& name, const NodePtr& payload);

    // Thread-safe; false once the channel is closed or when the message does not fit.
    bool Send(const std::wstring& name, const NodePtr& payload);
    // Thread-safe: writes bytes as they are, for callers that frame their own (tests of the reading side).
    bool SendRaw(const std::string& bytes);
    // Reads frames on the calling thread until the other side goes away or a frame is malformed.
    void ReadLoop(const MessageFn& on_message);
    // Unblocks a reader and refuses further sends.
    void Close();
    bool IsClosed() const { return m_closed; }

private:
    Channel() = default;
    bool ReadExact(void* buf, DWORD n);
    // Reads a frame body of len bytes into body, which grows only as the bytes come.
    bool ReadBody(std::string& body, DWORD len);
    // One read of whatever the pipe holds (at least a byte) into m_readBuffer; the reading thread only.
    bool ReadSome();
    bool WriteExact(const void* buf, DWORD n);

    std::wstring m_name;
    HANDLE m_in = INVALID_HANDLE_VALUE;   // frames from the other side
    HANDLE m_out = INVALID_HANDLE_VALUE;  // frames to the other side
    bool m_server = false;
    HANDLE m_readEvent = nullptr;
    HANDLE m_writeEvent = nullptr;
    HANDLE m_closeEvent = nullptr;
    std::mutex m_writeLock;
    // Bytes read ahead of the frame being taken apart: a frame's header and body, and often the next frames,
    // come with one read instead of one read each.
    std::vector<char> m_readBuffer;
    size_t m_readStart = 0, m_readEnd = 0;
    std::atomic<bool> m_closed{false};
};

}  // namespace cef_engine
