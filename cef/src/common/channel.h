// The private channel between the browser process and one renderer, carrying length-prefixed frames, each a
// serialized [name, payload] list: browser to renderer through a named pipe, written by a thread of the
// channel's own so that a sender never waits for the renderer to read; renderer to browser through a ring in
// shared memory with an event that says bytes have come (and one that says room has come back), so that a
// message costs the renderer one kernel request to send. A second pipe, renderer to browser, carries nothing
// but tells the browser when the renderer has gone.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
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
    // depth 1). Nodes are held to one per four bytes of frame; what the decoded tree may cost in memory is
    // bounded by Deserialize (and MeasureSerialized) themselves.
    static ValueLimits FrameLimits(size_t frame_bytes);
    // Whether a frame header's length is one this channel reads; any other ends the channel at once.
    static bool FrameLengthValid(DWORD len) { return len > 0 && len <= kMaxFrame; }
    // Whether the message would reach the other side: within the frame's size and value bounds.
    static bool Fits(const std::wstring& name, const NodePtr& payload);

    // Thread-safe; false once the channel is closed or when the message does not fit. The browser side
    // returns once the message is queued: its writer thread encodes and writes the messages in the order of
    // the calls, so a payload must not change once sent.
    bool Send(const std::wstring& name, const NodePtr& payload);
    // Thread-safe: writes bytes as they are, for callers that frame their own (tests of the reading side).
    bool SendRaw(const std::string& bytes);
    // Browser side: refuses further sends and closes the channel once what was sent is written (or cannot
    // be: the other side went).
    void CloseWhenSent();
    // Browser side: bytes sent and not yet written.
    size_t Unwritten();
    // Reads frames on the calling thread until the other side goes away or a frame is malformed.
    void ReadLoop(const MessageFn& on_message);

    // Browser side, reading from a thread's own loop instead: StartReading issues the first read; ReadSignal is
    // signalled whenever bytes have come or the channel broke, and ServiceRead then hands each complete frame to
    // on_message on the calling thread and issues the next read, without waiting for bytes still to come. It
    // returns false once the channel has ended (the other side went, a frame was malformed, or Close was
    // called); WaitEnded returns then too. One thread reads.
    bool StartReading();
    HANDLE ReadSignal() const { return m_readEvent; }
    HANDLE MailSignal() const { return m_mailData; }
    bool ServiceRead(const MessageFn& on_message);
    void WaitEnded();
    // Unblocks a reader and refuses further sends.
    void Close();
    bool IsClosed() const { return m_closed; }

private:
    Channel() = default;
    // One blocking read of whatever the pipe holds (at least a byte), added to m_readBuffer; client side.
    bool ReadSome();
    // Issues the browser side's overlapped read into m_chunk; false when it failed or the channel is closed.
    bool IssueRead();
    // Takes the next complete frame out of m_readBuffer: 1 taken, 0 more bytes needed, -1 malformed.
    int TakeFrame(std::wstring* name, NodePtr* payload);
    // Ends the browser side's reading.
    bool EndReading();
    // Both sides: creates (browser) or opens (renderer) the ring and its events, named after the channel.
    bool OpenMail(bool create);
    // Browser side: moves up to max bytes from the ring to m_readBuffer; the count, or -1 when the ring's
    // state is impossible.
    long long TakeMail(size_t max);
    bool MailPending();
    // Renderer side: puts bytes into the ring, waiting for room as long as the browser process lives.
    bool PutMail(const char* data, size_t size);
    bool WriteExact(const void* buf, DWORD n);
    // A frame for the writer thread: a value tree it encodes, or bytes as they go.
    struct Outgoing {
        NodePtr frame;
        std::string bytes;
        size_t size = 0;  // bytes on the wire
    };
    // Browser side: hands a frame to the writer thread, started on first use.
    bool Queue(Outgoing&& out);
    // Browser side: writes the queued frames in order until the channel closes.
    void WriterMain();

    std::wstring m_name;
    HANDLE m_in = INVALID_HANDLE_VALUE;   // frames from the other side
    HANDLE m_out = INVALID_HANDLE_VALUE;  // frames to the other side
    bool m_server = false;
    HANDLE m_readEvent = nullptr;
    HANDLE m_writeEvent = nullptr;
    HANDLE m_closeEvent = nullptr;
    std::mutex m_writeLock;
    // Browser side: frames waiting for the writer thread, and whether it is writing one now.
    std::mutex m_sendLock;
    std::condition_variable m_sendWake;
    std::deque<Outgoing> m_sendQueue;
    size_t m_queuedBytes = 0;
    bool m_writing = false;
    bool m_closeWhenSent = false;
    std::thread m_writer;
    // Bytes received and not yet taken as frames, from m_readStart on: a frame's header and body, and often
    // the next frames, come with one read; a large frame grows it as its bytes arrive.
    std::string m_readBuffer;
    size_t m_readStart = 0;
    // The browser side's read in flight.
    std::vector<char> m_chunk;
    OVERLAPPED m_readOv = {};
    bool m_readPending = false;
    std::mutex m_readLock;  // orders issuing a read against Close's cancelling it
    // The ring: a header, then m_mailCapacity bytes.
    struct MailHeader;
    HANDLE m_mailMapping = nullptr;
    MailHeader* m_mail = nullptr;
    char* m_mailRing = nullptr;
    size_t m_mailCapacity = 0;
    HANDLE m_mailData = nullptr;   // auto-reset: bytes have come
    HANDLE m_mailSpace = nullptr;  // auto-reset: room has come back
    HANDLE m_peerProcess = nullptr;  // renderer side: the browser process
    long long m_mailPos = 0;  // this side's own count of the bytes it wrote (renderer) or took (browser)
    std::atomic<bool> m_closed{false};
};

}  // namespace cef_engine
