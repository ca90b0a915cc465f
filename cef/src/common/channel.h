// The private channel between the browser process and one renderer, carrying length-prefixed frames, each a
// serialized [name, payload] list, through two rings in shared memory, one each way, each with an event that
// says bytes have come (and one that says room has come back), so that a message costs its sender one kernel
// request. Browser to renderer, a thread of the channel's own encodes and writes, so that a sender never waits
// for the renderer to read. Two pipes carry nothing: the renderer connects both (only the renderer started
// for the channel may), and the one renderer to browser tells the browser when the renderer has gone: a byte
// on it ends the channel. The renderer sees the browser go by its process handle.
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
    // What the browser side holds queued for the renderer at most, of each kind: a few of the largest frames.
    // An answer past it ends the channel (a renderer that asks for answers and never reads them); a message
    // the application chose to send past it is refused, and the channel goes on.
    static constexpr size_t kMaxQueued = 3u * kMaxFrame;
    // Frames up to this size are read by the reading thread, and decoded there as they come when they hold few
    // values (a bridged call waits for no other thread); larger ones, and those of many values, whose
    // decoding takes longer than a turn of the reading loop, are read and decoded aside. The reading thread
    // touches no more memory than a few of them take (fresh pages cost it more than the copy into them).
    static constexpr DWORD kInlineFrame = 64u * 1024;
    // How long a renderer may owe the rest of a frame it began: the time counts only while the browser has
    // taken every byte the renderer wrote (not while the browser is busy elsewhere); a renderer that stops in
    // the middle of a frame is ended.
    static constexpr DWORD kFrameTimeoutMs = 10000;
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
    // the calls, so a payload must not change once sent. An answer that would queue more than kMaxQueued of
    // answers closes the channel.
    bool Send(const std::wstring& name, const NodePtr& payload);
    // Any thread: the frame of the message into *bytes, in a buffer kept from earlier frames (its pages are
    // what a large frame's copy costs); false when the message does not fit (see Fits).
    static bool EncodeFrame(const std::wstring& name, const NodePtr& payload, std::string* bytes);
    // Browser side, a message the application chose to send, encoded by EncodeFrame: queued as Send does,
    // but refused (false) without closing the channel when what is queued and unwritten would pass
    // kMaxQueued. Its buffer is kept for later frames once written.
    bool OfferEncoded(std::string&& bytes);
    // Thread-safe: writes bytes as they are, for callers that frame their own (tests of the reading side).
    bool SendRaw(const std::string& bytes);
    // Renderer side: writes bytes on the pipe that carries nothing (tests of the browser's refusing them).
    bool SendRawOnPipe(const std::string& bytes);
    // Browser side: refuses further sends and closes the channel once what was sent is written (or cannot
    // be: the other side went).
    void CloseWhenSent();
    // Browser side: bytes sent and not yet written.
    size_t Unwritten();
    // Renderer side: reads frames on the calling thread until the other side goes away (or closes the
    // channel, once what it wrote before is read), Close is called, or a frame is malformed.
    void ReadLoop(const MessageFn& on_message);

    // Browser side, reading from a thread's own loop: StartReading watches the pipe; ReadSignal is signalled
    // when the renderer went (or wrote on the pipe), MailSignal when bytes have come in the ring or a large
    // frame was decoded. ServiceRead then hands each complete frame to on_message on the calling thread, in
    // order, without waiting for bytes still to come or for a frame decoded aside. It returns false once the
    // channel has ended (the other side went, a frame was malformed or refused, or Close was called), and
    // hands nothing over after that. One thread reads.
    bool StartReading();
    HANDLE ReadSignal() const { return m_readEvent; }
    HANDLE MailSignal() const { return m_up.data; }
    bool ServiceRead(const MessageFn& on_message);
    // Browser side, on a thread of its own while another reads: decodes the large frames ServiceRead hands
    // over, frees the large trees it delivered, and ends a channel whose frame has not come whole within
    // kFrameTimeoutMs; returns when the channel has ended.
    void ServeUntilEnded();
    // Unblocks a reader and refuses further sends.
    void Close();
    bool IsClosed() const { return m_closed; }

private:
    Channel() = default;
    // One direction's ring: its header and bytes in the shared memory, its events, and this side's own count
    // of the bytes it wrote or took.
    struct MailHeader;
    struct Ring {
        MailHeader* head = nullptr;
        char* bytes = nullptr;
        size_t capacity = 0;
        HANDLE data = nullptr;   // auto-reset: bytes have come
        HANDLE space = nullptr;  // auto-reset: room has come back
        long long pos = 0;
    };
    // Issues the browser side's overlapped read of the pipe; false when it failed or the channel is closed.
    bool IssueRead();
    // Browser side: whether the pipe is still quiet (no byte, no end); issues its read when none is in
    // flight.
    bool PipeQuiet();
    enum Take { kMalformed, kNeedBytes, kTaken, kHandedAside };
    // Takes the next complete frame out of m_readBuffer and decodes it into *frame. When aside is set, a frame
    // over kInlineFrame is handed to the decoding thread as soon as its header has come, and a frame of many
    // values once whole.
    Take TakeFrame(bool aside, NodePtr* frame);
    // Drops the bytes of m_readBuffer before to (or keeps them until enough are taken to be worth moving).
    void Advance(size_t to);
    // Browser side: hands the frame whose body begins at body_at to the decoding thread, with the body_have
    // bytes of it m_readBuffer holds and missing still in the ring.
    void HandAside(size_t body_at, size_t body_have, size_t missing);
    // Browser side: takes the frame decoded aside once it is done; false while it is not.
    bool TakeDecoded(NodePtr* frame);
    // Browser side, decoding thread: takes the bytes of the frame handed aside from the ring as they come,
    // decodes it once whole, frees what was handed back to be freed.
    void ServeAside();
    // Ends the browser side's reading.
    bool EndReading();
    // Both sides: creates (browser) or opens (renderer) the rings and their events, named after the channel.
    bool OpenMail(bool create);
    // Moves up to max bytes from the ring to the end of into; the count, or -1 when the ring's state is
    // impossible. One thread at a time: on the browser side the reading thread, or the decoding thread while
    // it reads a frame handed aside.
    long long TakeMail(Ring& ring, std::string& into, size_t max);
    bool MailPending(Ring& ring);
    // Puts bytes into the ring, waiting for room as long as the channel (browser) or the browser process
    // (renderer) lives.
    bool PutMail(Ring& ring, const char* data, size_t size);
    // Renderer side: writes on the pipe that carries nothing.
    bool WriteExact(const void* buf, DWORD n);
    // A frame for the writer thread: a value tree it encodes, or bytes as they go.
    struct Outgoing {
        NodePtr frame;
        std::string bytes;
        size_t size = 0;       // bytes on the wire
        bool offered = false;  // the application's own (OfferEncoded), not an answer
    };
    // Browser side: hands a frame to the writer thread, started on first use.
    bool Queue(Outgoing&& out);
    // Browser side: writes the queued frames in order until the channel closes.
    void WriterMain();
    // Browser side, with m_sendLock held: closes the pipe to the renderer.
    void CloseOut();

    std::wstring m_name;
    HANDLE m_in = INVALID_HANDLE_VALUE;   // frames from the other side
    HANDLE m_out = INVALID_HANDLE_VALUE;  // frames to the other side
    bool m_server = false;
    HANDLE m_readEvent = nullptr;
    HANDLE m_closeEvent = nullptr;
    std::mutex m_writeLock;
    std::string m_sendBuffer;  // renderer side: the frames' bytes, its room used again
    // Browser side: frames waiting for the writer thread, and whether it is writing one now. The writer
    // closes m_out once done, so that the renderer's read ends with what was written.
    std::mutex m_sendLock;
    std::condition_variable m_sendWake;
    std::deque<Outgoing> m_sendQueue;
    size_t m_queuedBytes = 0;
    size_t m_answerBytes = 0;  // of m_queuedBytes, what Send queued
    bool m_writing = false;
    bool m_closeWhenSent = false;
    bool m_accepted = false;  // the renderer connected: m_out is no longer AcceptClient's
    std::thread m_writer;
    // Bytes received and not yet taken as frames, from m_readStart on: a frame's header and body, and often
    // the next frames, come with one read; a large frame grows it as its bytes arrive.
    std::string m_readBuffer;
    size_t m_readStart = 0;
    // Browser side, for the time a renderer owes: whether the frame at m_readStart has begun and not come
    // whole, a count of the frames taken (a new frame starts a new count of time), and the ring's bytes taken.
    std::atomic<bool> m_partial{false};
    std::atomic<unsigned> m_framesTaken{0};
    std::atomic<long long> m_takenPos{0};
    // Browser side, decoding thread: whether the renderer owes bytes now; the owed time is counted there.
    bool RendererOwes();
    // Browser side: a frame handed to the decoding thread. bytes holds its body as it comes, missing counts
    // what is still to come; frame is its tree once done (null when refused). Reading stops until it is
    // delivered, which keeps the frames in order and bounds what the renderer can have waiting.
    struct Aside {
        std::string bytes;
        size_t missing = 0;
        NodePtr frame;
        bool done = false;
    };
    std::mutex m_asideLock;
    std::unique_ptr<Aside> m_aside;
    bool m_asidePending = false;    // reading thread: a frame is decoded aside and not yet delivered
    std::vector<NodePtr> m_toFree;  // large trees delivered, for the decoding thread to free
    std::string m_spare;            // the last large frame's buffer, for the next one
    ULONGLONG m_spareUsed = 0;
    HANDLE m_asideWake = nullptr;   // auto-reset: work for the decoding thread
    // The browser side's read of the pipe in flight: it completes only when the renderer goes or writes on
    // it.
    char m_pipeByte[16];
    OVERLAPPED m_readOv = {};
    bool m_readPending = false;
    std::mutex m_readLock;  // orders issuing a read against Close's cancelling it
    // The shared memory: renderer to browser ("up") and browser to renderer ("down").
    HANDLE m_mailMapping = nullptr;
    void* m_mailView = nullptr;
    Ring m_up, m_down;
    HANDLE m_peerProcess = nullptr;  // renderer side: the browser process
    std::atomic<bool> m_closed{false};
};

}  // namespace cef_engine
