#include "common/channel.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstring>

#include <cstdio>

namespace cef_engine {

namespace {

std::wstring RandomToken() {
    unsigned char bytes[16] = {};
    if (BCryptGenRandom(nullptr, bytes, sizeof(bytes), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        LARGE_INTEGER t;
        QueryPerformanceCounter(&t);
        memcpy(bytes, &t, sizeof(t));
    }
    std::wstring s;
    wchar_t buf[4];
    for (unsigned char b : bytes) {
        swprintf(buf, 4, L"%02x", b);
        s += buf;
    }
    return s;
}

HANDLE MakePipe(const std::wstring& name, DWORD direction) {
    return CreateNamedPipeW(name.c_str(), direction | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                            64 * 1024, 64 * 1024, 0, nullptr);
}

const size_t kMailCapacity = 1024 * 1024;

}  // namespace

struct Channel::MailHeader {
    volatile LONG64 written;  // bytes the renderer has put in, ever
    volatile LONG64 taken;    // bytes the browser has taken out, ever
    volatile LONG writerWaiting;
};
static const size_t kMailHeaderSize = 64;

bool Channel::OpenMail(bool create) {
    static_assert(sizeof(MailHeader) <= kMailHeaderSize, "the ring starts after the header");
    std::wstring base = m_name.substr(m_name.find_last_of(L'\\') + 1) + L".mail";
    DWORD size = static_cast<DWORD>(kMailHeaderSize + kMailCapacity);
    if (create) {
        m_mailMapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, base.c_str());
        if (m_mailMapping && GetLastError() == ERROR_ALREADY_EXISTS) return false;  // not ours
        m_mailData = CreateEventW(nullptr, FALSE, FALSE, (base + L".data").c_str());
        if (m_mailData && GetLastError() == ERROR_ALREADY_EXISTS) return false;
        m_mailSpace = CreateEventW(nullptr, FALSE, FALSE, (base + L".space").c_str());
        if (m_mailSpace && GetLastError() == ERROR_ALREADY_EXISTS) return false;
    } else {
        m_mailMapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, base.c_str());
        m_mailData = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, (base + L".data").c_str());
        m_mailSpace = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, (base + L".space").c_str());
        // The browser process's id is in the channel's name: "cef-channel.<pid>.<token>".
        size_t dot = base.find(L'.');
        DWORD pid = dot == std::wstring::npos ? 0 : wcstoul(base.c_str() + dot + 1, nullptr, 10);
        m_peerProcess = pid ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr;
        if (!m_peerProcess) return false;
    }
    void* view = m_mailMapping ? MapViewOfFile(m_mailMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
    if (!view || !m_mailData || !m_mailSpace) {
        if (view) UnmapViewOfFile(view);
        return false;
    }
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(view, &info, sizeof(info)) != sizeof(info) || info.RegionSize < size) {
        UnmapViewOfFile(view);
        return false;
    }
    m_mail = static_cast<MailHeader*>(view);
    m_mailRing = static_cast<char*>(view) + kMailHeaderSize;
    m_mailCapacity = kMailCapacity;
    return true;
}

long long Channel::TakeMail(size_t max) {
    // The renderer writes the header too: nothing in it is taken on trust.
    long long written = InterlockedCompareExchange64(&m_mail->written, 0, 0);
    long long have = written - m_mailPos;
    if (have < 0 || have > static_cast<long long>(m_mailCapacity)) return -1;
    size_t n = static_cast<size_t>(have) < max ? static_cast<size_t>(have) : max;
    size_t at = static_cast<size_t>(m_mailPos % static_cast<long long>(m_mailCapacity));
    size_t first = n < m_mailCapacity - at ? n : m_mailCapacity - at;
    m_readBuffer.append(m_mailRing + at, first);
    m_readBuffer.append(m_mailRing, n - first);
    m_mailPos += static_cast<long long>(n);
    InterlockedExchange64(&m_mail->taken, m_mailPos);
    if (n > 0 && InterlockedExchange(&m_mail->writerWaiting, 0) != 0) SetEvent(m_mailSpace);
    return static_cast<long long>(n);
}

bool Channel::MailPending() {
    return m_mail && InterlockedCompareExchange64(&m_mail->written, 0, 0) != m_mailPos;
}

bool Channel::PutMail(const char* data, size_t size) {
    while (size > 0) {
        long long used = m_mailPos - InterlockedCompareExchange64(&m_mail->taken, 0, 0);
        if (used < 0 || used > static_cast<long long>(m_mailCapacity)) return false;
        size_t room = m_mailCapacity - static_cast<size_t>(used);
        if (room == 0) {
            InterlockedExchange(&m_mail->writerWaiting, 1);
            if (m_mailPos - InterlockedCompareExchange64(&m_mail->taken, 0, 0) < static_cast<long long>(m_mailCapacity))
                continue;  // room came meanwhile
            HANDLE waits[2] = {m_mailSpace, m_peerProcess};
            DWORD r = WaitForMultipleObjects(2, waits, FALSE, 200);
            if (r == WAIT_OBJECT_0 + 1 || r == WAIT_FAILED || m_closed) return false;
            continue;
        }
        size_t n = size < room ? size : room;
        size_t at = static_cast<size_t>(m_mailPos % static_cast<long long>(m_mailCapacity));
        size_t first = n < m_mailCapacity - at ? n : m_mailCapacity - at;
        memcpy(m_mailRing + at, data, first);
        memcpy(m_mailRing, data + first, n - first);
        m_mailPos += static_cast<long long>(n);
        InterlockedExchange64(&m_mail->written, m_mailPos);
        SetEvent(m_mailData);
        data += n;
        size -= n;
    }
    return true;
}

static NodePtr Frame(const std::wstring& name, const NodePtr& payload) {
    NodePtr frame = NewNode(VTYPE_LIST);
    frame->list.push_back(StringNode(name));
    frame->list.push_back(payload ? payload : NewNode(VTYPE_NULL));
    return frame;
}

ValueLimits Channel::FrameLimits(size_t frame_bytes) {
    const size_t kMaxNodes = 4u * 1024 * 1024;
    return ValueLimits{100, std::min(kMaxNodes, frame_bytes / 4 + 4096)};
}

// Whether a frame is within the bounds the other side reads, and its body's size.
static bool FrameFits(const NodePtr& frame, size_t* bytes) {
    size_t nodes = 0;
    *bytes = 0;
    if (!MeasureSerialized(frame, Channel::FrameLimits(0).maxDepth, bytes, &nodes)) return false;
    return *bytes <= Channel::kMaxFrame && nodes <= Channel::FrameLimits(*bytes).maxNodes;
}

bool Channel::Fits(const std::wstring& name, const NodePtr& payload) {
    size_t bytes = 0;
    return FrameFits(Frame(name, payload), &bytes);
}

Channel::~Channel() {
    Close();
    if (m_writer.joinable()) m_writer.join();
    if (m_readPending) {
        // The cancelled read must be over before its buffer and OVERLAPPED go.
        DWORD n = 0;
        GetOverlappedResult(m_in, &m_readOv, &n, TRUE);
    }
    if (m_in != INVALID_HANDLE_VALUE) CloseHandle(m_in);
    if (m_out != INVALID_HANDLE_VALUE) CloseHandle(m_out);
    if (m_readEvent) CloseHandle(m_readEvent);
    if (m_writeEvent) CloseHandle(m_writeEvent);
    if (m_closeEvent) CloseHandle(m_closeEvent);
    if (m_asideWake) CloseHandle(m_asideWake);
    if (m_mail) UnmapViewOfFile(m_mail);
    if (m_mailMapping) CloseHandle(m_mailMapping);
    if (m_mailData) CloseHandle(m_mailData);
    if (m_mailSpace) CloseHandle(m_mailSpace);
    if (m_peerProcess) CloseHandle(m_peerProcess);
}

std::unique_ptr<Channel> Channel::CreateServer() {
    std::unique_ptr<Channel> c(new Channel);
    c->m_server = true;
    c->m_name = L"\\\\.\\pipe\\cef-channel." + std::to_wstring(GetCurrentProcessId()) + L"." + RandomToken();
    // Renderer -> browser is "up", browser -> renderer is "down".
    c->m_in = MakePipe(c->m_name + L".up", PIPE_ACCESS_INBOUND);
    c->m_out = MakePipe(c->m_name + L".down", PIPE_ACCESS_OUTBOUND);
    c->m_readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    c->m_writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    c->m_closeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    c->m_asideWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (c->m_in == INVALID_HANDLE_VALUE || c->m_out == INVALID_HANDLE_VALUE || !c->m_readEvent ||
        !c->m_writeEvent || !c->m_closeEvent || !c->m_asideWake || !c->OpenMail(true))
        return nullptr;
    return c;
}

bool Channel::AcceptClient(DWORD pid, DWORD timeout_ms) {
    HANDLE pipes[2] = {m_in, m_out};
    DWORD start = GetTickCount();
    for (HANDLE p : pipes) {
        OVERLAPPED ov = {};
        ov.hEvent = m_readEvent;
        ResetEvent(m_readEvent);
        if (!ConnectNamedPipe(p, &ov)) {
            DWORD err = GetLastError();
            if (err == ERROR_IO_PENDING) {
                DWORD elapsed = GetTickCount() - start;
                DWORD left = elapsed >= timeout_ms ? 0 : timeout_ms - elapsed;
                HANDLE waits[2] = {m_readEvent, m_closeEvent};
                DWORD w = WaitForMultipleObjects(2, waits, FALSE, left);
                if (w != WAIT_OBJECT_0) {
                    CancelIo(p);
                    return false;
                }
                DWORD n;
                if (!GetOverlappedResult(p, &ov, &n, FALSE)) return false;
            } else if (err != ERROR_PIPE_CONNECTED) {
                return false;
            }
        }
        // Only the renderer this process started may speak on its channel.
        ULONG client = 0;
        if (!GetNamedPipeClientProcessId(p, &client) || client != pid) return false;
    }
    std::lock_guard<std::mutex> l(m_sendLock);
    m_accepted = true;
    return !m_closed;
}

std::unique_ptr<Channel> Channel::Connect(const std::wstring& name) {
    std::unique_ptr<Channel> c(new Channel);
    c->m_name = name;
    c->m_in = CreateFileW((name + L".down").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    c->m_out = CreateFileW((name + L".up").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (c->m_in == INVALID_HANDLE_VALUE || c->m_out == INVALID_HANDLE_VALUE || !c->OpenMail(false)) return nullptr;
    return c;
}

// Once the bytes taken reach this far into the buffer, the taken ones are dropped.
const size_t kReadChunk = 64 * 1024;

bool Channel::ReadSome() {
    char chunk[16 * 1024];
    DWORD got = 0;
    if (!ReadFile(m_in, chunk, sizeof chunk, &got, nullptr) || got == 0) return false;
    m_readBuffer.append(chunk, got);
    return true;
}

// The body length a frame's header at pos says.
static DWORD LengthAt(const std::string& bytes, size_t pos) {
    const unsigned char* hdr = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
    return hdr[0] | (hdr[1] << 8) | (hdr[2] << 16) | (static_cast<DWORD>(hdr[3]) << 24);
}

// A decoded frame: the [name, payload] list the sending side made.
static bool WellFormed(const NodePtr& frame) {
    return frame && frame->type == VTYPE_LIST && frame->list.size() == 2 &&
           frame->list[0]->type == VTYPE_STRING;
}

// The frame held in bytes from start to its end, or null when malformed or over the limits.
static NodePtr DecodeFrame(const std::string& bytes, size_t start) {
    size_t pos = start;
    NodePtr frame = Deserialize(bytes, pos, Channel::FrameLimits(bytes.size() - start));
    return pos == bytes.size() && WellFormed(frame) ? frame : nullptr;
}

Channel::Take Channel::TakeFrame(bool aside, NodePtr* frame) {
    size_t have = m_readBuffer.size() - m_readStart;
    DWORD len = have < 4 ? 0 : LengthAt(m_readBuffer, m_readStart);
    if (have >= 4 && !FrameLengthValid(len)) return kMalformed;  // judged before any of the body is taken
    size_t end = m_readStart + 4 + static_cast<size_t>(len);
    if (have < 4 || have - 4 < len) {
        // A frame's time runs from its first bytes on.
        if (have > 0 && m_partialSince == 0) m_partialSince = GetTickCount64() | 1;
        // Room for the whole frame at once: no copy of megabytes as it grows.
        if (have >= 4 && m_readBuffer.capacity() < end) m_readBuffer.reserve(end);
        return kNeedBytes;
    }
    m_partialSince = 0;
    if (aside && len > kInlineFrame) {
        // The buffer goes to the decoding thread as it is, cut after the frame; what follows stays.
        std::unique_ptr<Aside> job(new Aside);
        job->start = m_readStart + 4;
        std::string rest = m_readBuffer.substr(end);
        m_readBuffer.resize(end);
        job->bytes.swap(m_readBuffer);
        m_readBuffer.swap(rest);
        m_readStart = 0;
        {
            std::lock_guard<std::mutex> l(m_asideLock);
            m_aside = std::move(job);
        }
        m_asidePending = true;
        SetEvent(m_asideWake);
        return kHandedAside;
    }
    std::string body = m_readBuffer.substr(m_readStart + 4, len);
    m_readStart = end;
    if (m_readStart == m_readBuffer.size()) {
        m_readBuffer.clear();
        m_readStart = 0;
    } else if (m_readStart > kReadChunk && m_readStart * 2 > m_readBuffer.size()) {
        m_readBuffer.erase(0, m_readStart);
        m_readStart = 0;
    }
    *frame = DecodeFrame(body, 0);
    return *frame ? kTaken : kMalformed;  // a malformed frame ends the channel
}

size_t Channel::LargeFrameMissing() const {
    size_t have = m_readBuffer.size() - m_readStart;
    if (have < 4) return SIZE_MAX;
    DWORD len = LengthAt(m_readBuffer, m_readStart);
    return len > kInlineFrame && have - 4 < len ? len - (have - 4) : SIZE_MAX;
}

bool Channel::TakeDecoded(NodePtr* frame) {
    std::lock_guard<std::mutex> l(m_asideLock);
    if (!m_aside || !m_aside->done) return false;
    *frame = std::move(m_aside->frame);
    m_aside.reset();
    m_asidePending = false;
    return true;
}

void Channel::DecodeAside() {
    std::unique_ptr<Aside> job;
    std::vector<NodePtr> toFree;
    {
        std::lock_guard<std::mutex> l(m_asideLock);
        toFree.swap(m_toFree);
        if (m_aside && !m_aside->done) job.reset(new Aside(std::move(*m_aside)));
    }
    toFree.clear();
    if (!job) return;
    NodePtr frame = DecodeFrame(job->bytes, job->start);
    job.reset();  // the frame's bytes, freed here too
    {
        std::lock_guard<std::mutex> l(m_asideLock);
        if (!m_aside) return;
        m_aside->frame = std::move(frame);
        m_aside->done = true;
    }
    SetEvent(m_mailData);  // the reading thread delivers it at its next turn
}

void Channel::ServeUntilEnded() {
    HANDLE waits[2] = {m_closeEvent, m_asideWake};
    for (;;) {
        DWORD w = WaitForMultipleObjects(2, waits, FALSE, 250);
        if (w == WAIT_OBJECT_0 || w == WAIT_FAILED) break;
        DecodeAside();
        unsigned long long since = m_partialSince;
        if (since != 0 && GetTickCount64() - since > kFrameTimeoutMs) {
            Close();  // a renderer that stopped in the middle of a frame
            break;
        }
    }
    // What is left is freed here rather than by whoever destroys the channel.
    std::unique_ptr<Aside> left;
    std::vector<NodePtr> toFree;
    std::lock_guard<std::mutex> l(m_asideLock);
    left.swap(m_aside);
    toFree.swap(m_toFree);
}

bool Channel::StartReading() { return m_server && IssueRead(); }

bool Channel::IssueRead() {
    std::lock_guard<std::mutex> l(m_readLock);
    if (m_closed) return false;
    m_readOv = OVERLAPPED();
    m_readOv.hEvent = m_readEvent;
    // Done at once or later, the result is taken with GetOverlappedResult, and the event is set either way.
    if (!ReadFile(m_in, m_pipeByte, sizeof m_pipeByte, nullptr, &m_readOv) &&
        GetLastError() != ERROR_IO_PENDING)
        return false;
    m_readPending = true;
    return true;
}

bool Channel::PipeQuiet() {
    if (!m_readPending) return IssueRead();
    DWORD got = 0;
    if (!GetOverlappedResult(m_in, &m_readOv, &got, FALSE) && GetLastError() == ERROR_IO_INCOMPLETE)
        return true;
    // The renderer went, or wrote where it has nothing to write.
    m_readPending = false;
    return false;
}

bool Channel::EndReading() {
    Close();
    return false;
}

bool Channel::ServiceRead(const MessageFn& on_message) {
    if (m_closed || !PipeQuiet()) return EndReading();
    // Bytes taken, and time spent on messages, in one turn before the loop gets its thread back; the rest
    // comes at the next turn, after the loop's other work.
    size_t budget = 1024 * 1024;
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const LONGLONG turn = frequency.QuadPart * 5 / 1000;  // 5 ms
    for (;;) {
        NodePtr frame;
        Take taken = kNeedBytes;
        bool decodedAside = m_asidePending;
        if (decodedAside) {
            if (!TakeDecoded(&frame)) return true;  // MailSignal comes when it is done
            taken = frame ? kTaken : kMalformed;
        } else {
            taken = TakeFrame(true, &frame);
        }
        // Nothing is handed over once the channel has ended, whoever ended it.
        if (taken == kMalformed || m_closed) return EndReading();
        if (taken == kTaken) {
            on_message(frame->list[0]->s, frame->list[1]);
            if (decodedAside) {
                // A tree of millions of nodes takes long to free too: the decoding thread frees it, unless
                // on_message kept it.
                std::lock_guard<std::mutex> l(m_asideLock);
                m_toFree.push_back(std::move(frame));
                SetEvent(m_asideWake);
            }
            if (m_closed) return EndReading();
            QueryPerformanceCounter(&now);
            if (now.QuadPart - start.QuadPart >= turn) {
                // Frames already read, or bytes in the ring: back at the next turn.
                SetEvent(m_mailData);
                return true;
            }
            continue;
        }
        if (taken == kHandedAside) continue;
        if (budget == 0) {
            if (MailPending()) SetEvent(m_mailData);
            return true;
        }
        long long got = TakeMail(std::min(budget, LargeFrameMissing()));
        if (got < 0) return EndReading();
        if (got == 0) return true;
        budget -= static_cast<size_t>(got) < budget ? static_cast<size_t>(got) : budget;
    }
}

bool Channel::WriteExact(const void* buf, DWORD n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        DWORD put = 0;
        if (m_server) {
            OVERLAPPED ov = {};
            ov.hEvent = m_writeEvent;
            ResetEvent(m_writeEvent);
            if (!WriteFile(m_out, p, n, nullptr, &ov)) {
                if (GetLastError() != ERROR_IO_PENDING) return false;
                HANDLE waits[2] = {m_writeEvent, m_closeEvent};
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    CancelIo(m_out);
                    GetOverlappedResult(m_out, &ov, &put, TRUE);
                    return false;
                }
            }
            if (!GetOverlappedResult(m_out, &ov, &put, FALSE)) return false;
        } else if (!WriteFile(m_out, p, n, &put, nullptr)) {
            return false;
        }
        if (put == 0) return false;
        p += put;
        n -= put;
    }
    return true;
}

// A frame's bytes: its body's length, then the body.
static std::string Encode(const NodePtr& frame, size_t body_bytes) {
    std::string bytes;
    bytes.reserve(4 + body_bytes);
    bytes.resize(4);
    Serialize(frame, bytes);
    DWORD len = static_cast<DWORD>(bytes.size() - 4);
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>((len >> (8 * k)) & 0xFF);
    return bytes;
}

bool Channel::Send(const std::wstring& name, const NodePtr& payload) {
    if (m_closed) return false;
    NodePtr frame = Frame(name, payload);
    size_t size = 0;
    if (!FrameFits(frame, &size)) return false;
    // The browser side's writer thread encodes it: a page's body is megabytes to copy.
    if (m_server) return Queue(Outgoing{frame, std::string(), 4 + size});
    return SendRaw(Encode(frame, size));
}

bool Channel::SendRaw(const std::string& bytes) {
    if (m_server) return Queue(Outgoing{nullptr, bytes, bytes.size()});
    std::lock_guard<std::mutex> l(m_writeLock);
    if (m_closed) return false;
    if (!PutMail(bytes.data(), bytes.size())) {
        m_closed = true;
        return false;
    }
    return true;
}

bool Channel::SendRawOnPipe(const std::string& bytes) {
    std::lock_guard<std::mutex> l(m_writeLock);
    return !m_server && !m_closed && WriteExact(bytes.data(), static_cast<DWORD>(bytes.size()));
}

bool Channel::Queue(Outgoing&& out) {
    {
        std::lock_guard<std::mutex> l(m_sendLock);
        if (m_closed || m_closeWhenSent) return false;
        if (m_queuedBytes + out.size <= kMaxQueued) {
            m_queuedBytes += out.size;
            m_sendQueue.push_back(std::move(out));
            if (!m_writer.joinable()) m_writer = std::thread([this]() { WriterMain(); });
            m_sendWake.notify_one();
            return true;
        }
    }
    // A renderer that does not read what it asked for.
    Close();
    return false;
}

void Channel::WriterMain() {
    for (;;) {
        Outgoing out;
        {
            std::unique_lock<std::mutex> l(m_sendLock);
            m_sendWake.wait(l, [this]() { return m_closed || m_closeWhenSent || !m_sendQueue.empty(); });
            if (m_closed || m_sendQueue.empty()) break;
            out = std::move(m_sendQueue.front());
            m_sendQueue.pop_front();
            m_writing = true;
        }
        if (out.frame) {
            out.bytes = Encode(out.frame, out.size - 4);
            out.frame = nullptr;
        }
        bool ok = WriteExact(out.bytes.data(), static_cast<DWORD>(out.bytes.size()));
        {
            std::lock_guard<std::mutex> l(m_sendLock);
            m_writing = false;
            m_queuedBytes -= out.size;
        }
        if (!ok) break;  // the other side went, or the channel was closed meanwhile
    }
    {
        std::lock_guard<std::mutex> l(m_sendLock);
        m_sendQueue.clear();
        m_queuedBytes = 0;
    }
    // Written all that a closing channel had to send, or can write no more: the channel ends either way, and
    // the renderer's read ends once it has read what was written.
    Close();
    std::lock_guard<std::mutex> l(m_sendLock);
    CloseOut();
}

void Channel::CloseOut() {
    if (m_out == INVALID_HANDLE_VALUE) return;
    CloseHandle(m_out);
    m_out = INVALID_HANDLE_VALUE;
}

void Channel::CloseWhenSent() {
    {
        std::lock_guard<std::mutex> l(m_sendLock);
        if (!m_closed && (m_writing || !m_sendQueue.empty())) {
            m_closeWhenSent = true;
            m_sendWake.notify_one();
            return;
        }
    }
    Close();
}

size_t Channel::Unwritten() {
    std::lock_guard<std::mutex> l(m_sendLock);
    return m_queuedBytes;
}

void Channel::ReadLoop(const MessageFn& on_message) {
    for (;;) {
        NodePtr frame;
        Take taken = TakeFrame(false, &frame);
        if (taken == kMalformed) break;
        if (taken == kTaken) {
            on_message(frame->list[0]->s, frame->list[1]);
            continue;
        }
        if (!ReadSome()) break;
    }
    m_closed = true;
}

void Channel::Close() {
    {
        std::lock_guard<std::mutex> l(m_sendLock);
        m_closed = true;
        m_sendWake.notify_one();
        // Without a writer thread nothing else uses the pipe to the renderer once it connected; with one,
        // that thread closes it as it ends.
        if (m_server && m_accepted && !m_writer.joinable()) CloseOut();
    }
    if (m_closeEvent) SetEvent(m_closeEvent);
    // A read in flight, blocking or overlapped, ends when the handle's pending I/O is cancelled.
    std::lock_guard<std::mutex> l(m_readLock);
    if (m_in != INVALID_HANDLE_VALUE) CancelIoEx(m_in, nullptr);
    if (m_server) {
        // Whoever waits on the signals (a loop's wait sources) comes once more, finds the channel ended and
        // lets go of them.
        if (m_mailData) SetEvent(m_mailData);
        if (!m_readPending && m_readEvent) SetEvent(m_readEvent);
    }
}

}  // namespace cef_engine
