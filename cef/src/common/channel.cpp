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
    volatile LONG64 written;  // bytes the writing side has put in, ever
    volatile LONG64 taken;    // bytes the reading side has taken out, ever
    volatile LONG writerWaiting;
    volatile LONG closed;     // the browser has ended the channel (browser to renderer only)
};
static const size_t kMailHeaderSize = 64;
// Buffers up to this size are kept from frame to frame (fresh pages cost more than the copy into them);
// larger ones are freed once used.
static const size_t kKeepBuffer = 16u * 1024 * 1024;

namespace {

// Frames' buffers kept for the next frames the application sends, a few and of at most kPoolBytes together,
// until none has been used for a while.
struct BufferPool {
    std::mutex lock;
    std::vector<std::string> kept;
    size_t bytes = 0;
    ULONGLONG used = 0;
};
const size_t kPoolBuffers = 4;
const size_t kPoolBytes = 80u * 1024 * 1024;
const ULONGLONG kPoolIdleMs = 5000;

BufferPool& Pool() {
    static BufferPool* pool = new BufferPool;  // used by writer threads until the process ends
    return *pool;
}

// A buffer for want bytes: the smallest kept one that holds them, else the largest.
std::string TakeBuffer(size_t want) {
    BufferPool& p = Pool();
    std::lock_guard<std::mutex> l(p.lock);
    std::string out;
    size_t best = p.kept.size();
    for (size_t k = 0; k < p.kept.size(); ++k) {
        size_t cap = p.kept[k].capacity();
        if (best == p.kept.size()) best = k;
        size_t bestCap = p.kept[best].capacity();
        bool holds = cap >= want, bestHolds = bestCap >= want;
        if ((holds && (!bestHolds || cap < bestCap)) || (!holds && !bestHolds && cap > bestCap)) best = k;
    }
    if (best < p.kept.size()) {
        out.swap(p.kept[best]);
        p.kept.erase(p.kept.begin() + static_cast<std::ptrdiff_t>(best));
        p.bytes -= out.capacity();
    }
    return out;
}

void KeepBuffer(std::string&& bytes) {
    bytes.clear();
    BufferPool& p = Pool();
    std::lock_guard<std::mutex> l(p.lock);
    if (p.kept.size() >= kPoolBuffers || bytes.capacity() > kPoolBytes - p.bytes) return;
    p.bytes += bytes.capacity();
    p.kept.push_back(std::move(bytes));
    p.used = GetTickCount64();
}

// Lets go of the kept buffers once none has been used for a while.
void TrimBuffers() {
    BufferPool& p = Pool();
    std::vector<std::string> dropped;
    {
        std::lock_guard<std::mutex> l(p.lock);
        if (p.kept.empty() || static_cast<long long>(GetTickCount64() - p.used) < static_cast<long long>(kPoolIdleMs))
            return;
        dropped.swap(p.kept);
        p.bytes = 0;
    }
}

}  // namespace

bool Channel::OpenMail(bool create) {
    static_assert(sizeof(MailHeader) <= kMailHeaderSize, "the ring starts after the header");
    std::wstring base = m_name.substr(m_name.find_last_of(L'\\') + 1) + L".mail";
    // The headers of both directions, then renderer to browser's ring, then browser to renderer's.
    DWORD size = static_cast<DWORD>(2 * kMailHeaderSize + 2 * kMailCapacity);
    const wchar_t* events[4] = {L".data", L".space", L".down.data", L".down.space"};
    HANDLE* handles[4] = {&m_up.data, &m_up.space, &m_down.data, &m_down.space};
    if (create) {
        m_mailMapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, base.c_str());
        if (m_mailMapping && GetLastError() == ERROR_ALREADY_EXISTS) return false;  // not ours
        for (int k = 0; k < 4; ++k) {
            *handles[k] = CreateEventW(nullptr, FALSE, FALSE, (base + events[k]).c_str());
            if (*handles[k] && GetLastError() == ERROR_ALREADY_EXISTS) return false;
        }
    } else {
        m_mailMapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, base.c_str());
        for (int k = 0; k < 4; ++k)
            *handles[k] = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, (base + events[k]).c_str());
        // The browser process's id is in the channel's name: "cef-channel.<pid>.<token>".
        size_t dot = base.find(L'.');
        DWORD pid = dot == std::wstring::npos ? 0 : wcstoul(base.c_str() + dot + 1, nullptr, 10);
        m_peerProcess = pid ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr;
        if (!m_peerProcess) return false;
    }
    void* view = m_mailMapping ? MapViewOfFile(m_mailMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
    bool events_ok = true;
    for (HANDLE* h : handles) events_ok = events_ok && *h;
    if (!view || !events_ok) {
        if (view) UnmapViewOfFile(view);
        return false;
    }
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(view, &info, sizeof(info)) != sizeof(info) || info.RegionSize < size) {
        UnmapViewOfFile(view);
        return false;
    }
    m_mailView = view;
    char* at = static_cast<char*>(view);
    m_up.head = reinterpret_cast<MailHeader*>(at);
    m_down.head = reinterpret_cast<MailHeader*>(at + kMailHeaderSize);
    m_up.bytes = at + 2 * kMailHeaderSize;
    m_down.bytes = m_up.bytes + kMailCapacity;
    m_up.capacity = m_down.capacity = kMailCapacity;
    return true;
}

long long Channel::TakeMail(Ring& ring, std::string& into, size_t max) {
    // The other side writes the header too: nothing in it is taken on trust.
    long long written = InterlockedCompareExchange64(&ring.head->written, 0, 0);
    long long have = written - ring.pos;
    if (have < 0 || have > static_cast<long long>(ring.capacity)) return -1;
    size_t n = static_cast<size_t>(have) < max ? static_cast<size_t>(have) : max;
    size_t at = static_cast<size_t>(ring.pos % static_cast<long long>(ring.capacity));
    size_t first = n < ring.capacity - at ? n : ring.capacity - at;
    into.append(ring.bytes + at, first);
    into.append(ring.bytes, n - first);
    ring.pos += static_cast<long long>(n);
    if (&ring == &m_up) m_takenPos = ring.pos;
    InterlockedExchange64(&ring.head->taken, ring.pos);
    if (n > 0 && InterlockedExchange(&ring.head->writerWaiting, 0) != 0) SetEvent(ring.space);
    return static_cast<long long>(n);
}

bool Channel::MailPending(Ring& ring) {
    return ring.head && InterlockedCompareExchange64(&ring.head->written, 0, 0) != ring.pos;
}

bool Channel::PutMail(Ring& ring, const char* data, size_t size) {
    // The browser waits for room until the channel closes, the renderer as long as the browser process lives.
    HANDLE waits[2] = {ring.space, m_server ? m_closeEvent : m_peerProcess};
    while (size > 0) {
        long long used = ring.pos - InterlockedCompareExchange64(&ring.head->taken, 0, 0);
        if (used < 0 || used > static_cast<long long>(ring.capacity)) return false;
        size_t room = ring.capacity - static_cast<size_t>(used);
        if (room == 0) {
            InterlockedExchange(&ring.head->writerWaiting, 1);
            if (ring.pos - InterlockedCompareExchange64(&ring.head->taken, 0, 0) < static_cast<long long>(ring.capacity))
                continue;  // room came meanwhile
            DWORD r = WaitForMultipleObjects(2, waits, FALSE, 200);
            if (r == WAIT_OBJECT_0 + 1 || r == WAIT_FAILED || m_closed) return false;
            continue;
        }
        size_t n = size < room ? size : room;
        size_t at = static_cast<size_t>(ring.pos % static_cast<long long>(ring.capacity));
        size_t first = n < ring.capacity - at ? n : ring.capacity - at;
        memcpy(ring.bytes + at, data, first);
        memcpy(ring.bytes, data + first, n - first);
        ring.pos += static_cast<long long>(n);
        InterlockedExchange64(&ring.head->written, ring.pos);
        SetEvent(ring.data);
        data += n;
        size -= n;
    }
    return true;
}

static NodePtr Frame(const std::wstring& name, const NodePtr& payload) {
    NodePtr frame = NewNode(VTYPE_LIST);
    frame->list().push_back(StringNode(name));
    frame->list().push_back(payload ? payload : NewNode(VTYPE_NULL));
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
    if (m_closeEvent) CloseHandle(m_closeEvent);
    if (m_asideWake) CloseHandle(m_asideWake);
    if (m_mailView) UnmapViewOfFile(m_mailView);
    if (m_mailMapping) CloseHandle(m_mailMapping);
    for (HANDLE h : {m_up.data, m_up.space, m_down.data, m_down.space})
        if (h) CloseHandle(h);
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
    c->m_closeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    c->m_asideWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (c->m_in == INVALID_HANDLE_VALUE || c->m_out == INVALID_HANDLE_VALUE || !c->m_readEvent ||
        !c->m_closeEvent || !c->m_asideWake || !c->OpenMail(true))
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
    c->m_closeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (c->m_in == INVALID_HANDLE_VALUE || c->m_out == INVALID_HANDLE_VALUE || !c->m_closeEvent ||
        !c->OpenMail(false))
        return nullptr;
    return c;
}

// Once the bytes taken reach this far into the buffer, the taken ones are dropped.
const size_t kReadChunk = 64 * 1024;

// The body length a frame's header at pos says.
static DWORD LengthAt(const std::string& bytes, size_t pos) {
    const unsigned char* hdr = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
    return hdr[0] | (hdr[1] << 8) | (hdr[2] << 16) | (static_cast<DWORD>(hdr[3]) << 24);
}

// A decoded frame: the [name, payload] list the sending side made.
static bool WellFormed(const NodePtr& frame) {
    return frame && frame->type == VTYPE_LIST && frame->list().size() == 2 &&
           frame->list()[0]->type == VTYPE_STRING;
}

// The frame whose body lies in bytes from start to end, or null when malformed or over the limits. It is
// decoded where it lies: what follows it in bytes is not read as part of it.
static NodePtr DecodeFrame(const std::string& bytes, size_t start, size_t end) {
    size_t pos = start;
    NodePtr frame = Deserialize(bytes, pos, Channel::FrameLimits(end - start));
    return pos == end && WellFormed(frame) ? frame : nullptr;
}

// Frames of more values than this are decoded aside: each value costs the reading thread microseconds to build
// and to free (more while another thread builds a large tree), and a frame's bytes say little about it.
static const size_t kInlineValues = 4096;

void Channel::Advance(size_t to) {
    m_readStart = to;
    if (m_readStart == m_readBuffer.size()) {
        m_readBuffer.clear();  // its room is kept for the next frames, up to a size
        m_readStart = 0;
        if (m_readBuffer.capacity() > kKeepBuffer) std::string().swap(m_readBuffer);
    } else if (m_readStart > kReadChunk && m_readStart * 2 > m_readBuffer.size()) {
        m_readBuffer.erase(0, m_readStart);
        m_readStart = 0;
    }
}

void Channel::HandAside(size_t body_at, size_t body_have, size_t missing) {
    std::unique_ptr<Aside> job(new Aside);
    {
        std::lock_guard<std::mutex> l(m_asideLock);
        job->bytes.swap(m_spare);  // the last frame's buffer, with its pages
    }
    job->bytes.assign(m_readBuffer, body_at, body_have);
    job->missing = missing;
    m_partial = missing > 0;
    ++m_framesTaken;
    {
        std::lock_guard<std::mutex> l(m_asideLock);
        m_aside = std::move(job);
    }
    m_asidePending = true;
    SetEvent(m_asideWake);
}

Channel::Take Channel::TakeFrame(bool aside, NodePtr* frame) {
    size_t have = m_readBuffer.size() - m_readStart;
    if (have < 4) {
        m_partial = have > 0;
        return kNeedBytes;
    }
    DWORD len = LengthAt(m_readBuffer, m_readStart);
    if (!FrameLengthValid(len)) return kMalformed;  // judged before any of the body is taken
    size_t bodyAt = m_readStart + 4;
    size_t bodyHave = std::min(have - 4, static_cast<size_t>(len));
    if (aside && len > kInlineFrame) {
        // A large frame is read on from the ring and decoded by the decoding thread, from its header on: its
        // buffer grows there as its bytes come, and the reading thread never holds it.
        HandAside(bodyAt, bodyHave, len - bodyHave);
        Advance(bodyAt + bodyHave);
        return kHandedAside;
    }
    // The buffer grows as the bytes come: a header alone reserves nothing.
    if (bodyHave < len) {
        m_partial = true;
        return kNeedBytes;
    }
    size_t end = bodyAt + len;
    size_t values = 0;
    if (aside && len > kInlineValues && ScanSerialized(m_readBuffer, bodyAt, FrameLimits(len), &values) &&
        values > kInlineValues) {
        HandAside(bodyAt, len, 0);
        Advance(end);
        return kHandedAside;
    }
    m_partial = false;
    ++m_framesTaken;
    *frame = DecodeFrame(m_readBuffer, bodyAt, end);
    Advance(end);
    return *frame ? kTaken : kMalformed;  // a malformed frame ends the channel
}

bool Channel::TakeDecoded(NodePtr* frame) {
    std::lock_guard<std::mutex> l(m_asideLock);
    if (!m_aside || !m_aside->done) return false;
    *frame = std::move(m_aside->frame);
    m_aside.reset();
    m_asidePending = false;
    return true;
}

void Channel::ServeAside() {
    Aside* job = nullptr;
    std::vector<NodePtr> toFree;
    {
        std::lock_guard<std::mutex> l(m_asideLock);
        toFree.swap(m_toFree);
        // Only this thread touches a job's bytes until it is done, and only the reading thread removes it
        // once done.
        if (m_aside && !m_aside->done) job = m_aside.get();
    }
    toFree.clear();
    if (!job) return;
    // Nothing the renderer sent may end the browser: a frame whose reading fails (memory) ends its channel.
    bool failed = false;
    try {
        while (job->missing > 0) {
            long long got = TakeMail(m_up, job->bytes, job->missing);
            if (got <= 0) {
                failed = got < 0;
                break;
            }
            job->missing -= static_cast<size_t>(got);
        }
    } catch (...) {
        failed = true;
    }
    if (!failed && job->missing > 0) {
        m_partial = true;
        return;  // the rest comes later
    }
    m_partial = false;
    ++m_framesTaken;
    NodePtr frame;
    if (!failed) {
        try {
            frame = DecodeFrame(job->bytes, 0, job->bytes.size());
        } catch (...) {
            frame = nullptr;
        }
    }
    // The frame's bytes: their buffer is kept for the next large frame, or freed here.
    std::string spare;
    job->bytes.clear();
    if (job->bytes.capacity() <= kKeepBuffer) spare.swap(job->bytes);
    std::string().swap(job->bytes);
    {
        std::lock_guard<std::mutex> l(m_asideLock);
        if (spare.capacity() > m_spare.capacity()) m_spare.swap(spare);
        m_spareUsed = GetTickCount64();
        job->frame = std::move(frame);
        job->done = true;
    }
    SetEvent(m_up.data);  // the reading thread delivers it at its next turn
}

bool Channel::RendererOwes() {
    // A frame has begun, and the browser has taken all the renderer wrote: the rest is the renderer's to
    // write. Bytes waiting in the ring are the browser's to take, however long it is busy elsewhere.
    return m_partial && m_up.head && InterlockedCompareExchange64(&m_up.head->written, 0, 0) == m_takenPos;
}

void Channel::ServeUntilEnded() {
    HANDLE waits[2] = {m_closeEvent, m_asideWake};
    // The time the renderer owed the frame begun, counted between looks as the signed difference of two ticks
    // read on this thread: one look owing and the next one too add the time between them.
    unsigned frame = m_framesTaken;
    bool owed = false;
    long long owedMs = 0;
    ULONGLONG last = GetTickCount64();
    for (;;) {
        DWORD w = WaitForMultipleObjects(2, waits, FALSE, 100);
        if (w == WAIT_OBJECT_0 || w == WAIT_FAILED) break;
        ServeAside();
        ULONGLONG now = GetTickCount64();
        long long step = static_cast<long long>(now - last);
        last = now;
        unsigned taken = m_framesTaken;
        bool owes = RendererOwes();
        if (taken != frame) {
            frame = taken;
            owedMs = 0;
        } else if (owes && owed && step > 0) {
            owedMs += step;
        }
        owed = owes;
        if (owedMs > static_cast<long long>(kFrameTimeoutMs)) {
            Close();  // a renderer that stopped in the middle of a frame
            break;
        }
        // A large frame's buffer is kept while they come, and let go once they have stopped for a while.
        std::lock_guard<std::mutex> l(m_asideLock);
        if (!m_aside && m_spare.capacity() > 0 && static_cast<long long>(now - m_spareUsed) > 5000)
            std::string().swap(m_spare);
    }
    // What is left is freed here rather than by whoever destroys the channel.
    std::unique_ptr<Aside> left;
    std::vector<NodePtr> toFree;
    std::lock_guard<std::mutex> l(m_asideLock);
    left.swap(m_aside);
    toFree.swap(m_toFree);
    std::string().swap(m_spare);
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
        // Nothing the renderer sent may end the browser: reading that fails (memory) ends this channel only.
        try {
            if (decodedAside) {
                if (!TakeDecoded(&frame)) {
                    // The decoding thread reads the ring meanwhile: bytes have come for it.
                    SetEvent(m_asideWake);
                    return true;
                }
                taken = frame ? kTaken : kMalformed;
            } else {
                taken = TakeFrame(true, &frame);
            }
        } catch (...) {
            return EndReading();
        }
        // Nothing is handed over once the channel has ended, whoever ended it.
        if (taken == kMalformed || m_closed) return EndReading();
        if (taken == kTaken) {
            on_message(frame->list()[0]->s(), frame->list()[1]);
            if (decodedAside) {
                // A tree of many values takes long to free too: the decoding thread frees it, unless
                // on_message kept it. This thread lets go of it first, under the lock that thread takes it
                // with (a NodePtr moved from still holds its node).
                {
                    std::lock_guard<std::mutex> l(m_asideLock);
                    m_toFree.push_back(frame);
                    frame = nullptr;
                }
                SetEvent(m_asideWake);
            }
            if (m_closed) return EndReading();
            QueryPerformanceCounter(&now);
            if (now.QuadPart - start.QuadPart >= turn) {
                // Frames already read, or bytes in the ring: back at the next turn.
                SetEvent(m_up.data);
                return true;
            }
            continue;
        }
        if (taken == kHandedAside) continue;
        if (budget == 0) {
            if (MailPending(m_up)) SetEvent(m_up.data);
            return true;
        }
        long long got = 0;
        try {
            got = TakeMail(m_up, m_readBuffer, std::min(budget, kReadChunk));
        } catch (...) {
            return EndReading();
        }
        if (got < 0) return EndReading();
        if (got == 0) return true;
        budget -= static_cast<size_t>(got) < budget ? static_cast<size_t>(got) : budget;
    }
}

bool Channel::WriteExact(const void* buf, DWORD n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        DWORD put = 0;
        if (!WriteFile(m_out, p, n, &put, nullptr) || put == 0) return false;
        p += put;
        n -= put;
    }
    return true;
}

// A frame's bytes into bytes (whose room is used again): its body's length, then the body.
static void Encode(const NodePtr& frame, size_t body_bytes, std::string& bytes) {
    bytes.clear();
    bytes.reserve(4 + body_bytes);
    bytes.resize(4);
    Serialize(frame, bytes);
    DWORD len = static_cast<DWORD>(bytes.size() - 4);
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>((len >> (8 * k)) & 0xFF);
}

bool Channel::EncodeFrame(const std::wstring& name, const NodePtr& payload, std::string* bytes) {
    NodePtr frame = Frame(name, payload);
    size_t size = 0;
    if (!FrameFits(frame, &size)) return false;
    try {
        *bytes = TakeBuffer(4 + size);
        Encode(frame, size, *bytes);
    } catch (...) {
        std::string().swap(*bytes);
        return false;  // out of memory: not sent
    }
    return true;
}

bool Channel::OfferEncoded(std::string&& bytes) {
    size_t size = bytes.size();
    return m_server && Queue(Outgoing{nullptr, std::move(bytes), size, true});
}

bool Channel::Send(const std::wstring& name, const NodePtr& payload) {
    if (m_closed) return false;
    NodePtr frame = Frame(name, payload);
    size_t size = 0;
    if (!FrameFits(frame, &size)) return false;
    // The browser side's writer thread encodes it: a page's body is megabytes to copy.
    if (m_server) return Queue(Outgoing{frame, std::string(), 4 + size});
    std::lock_guard<std::mutex> l(m_writeLock);
    if (m_closed) return false;
    try {
        Encode(frame, size, m_sendBuffer);
    } catch (...) {
        std::string().swap(m_sendBuffer);
        return false;  // out of memory: not sent
    }
    bool ok = PutMail(m_up, m_sendBuffer.data(), m_sendBuffer.size());
    if (m_sendBuffer.capacity() > kKeepBuffer) std::string().swap(m_sendBuffer);
    if (!ok) m_closed = true;
    return ok;
}

bool Channel::SendRaw(const std::string& bytes) {
    if (m_server) return Queue(Outgoing{nullptr, bytes, bytes.size()});
    std::lock_guard<std::mutex> l(m_writeLock);
    if (m_closed) return false;
    if (!PutMail(m_up, bytes.data(), bytes.size())) {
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
        // What the application sends waits for no more room than what is queued may take: refused past it.
        if (out.offered && m_queuedBytes + out.size > kMaxQueued) return false;
        if (out.offered || m_answerBytes + out.size <= kMaxQueued) {
            m_queuedBytes += out.size;
            if (!out.offered) m_answerBytes += out.size;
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
    std::string buffer;  // the frames' bytes, its room used again while frames come
    for (;;) {
        Outgoing out;
        {
            std::unique_lock<std::mutex> l(m_sendLock);
            auto ready = [this]() { return m_closed || m_closeWhenSent || !m_sendQueue.empty(); };
            if (!m_sendWake.wait_for(l, std::chrono::seconds(5), ready)) {
                std::string().swap(buffer);  // nothing sent for a while
                TrimBuffers();
                continue;
            }
            if (m_closed || m_sendQueue.empty()) break;
            out = std::move(m_sendQueue.front());
            m_sendQueue.pop_front();
            m_writing = true;
        }
        bool ok = true;
        const std::string* bytes = &out.bytes;
        if (out.frame) {
            // Memory running out ends this channel, not the browser.
            try {
                Encode(out.frame, out.size - 4, buffer);
                bytes = &buffer;
            } catch (...) {
                ok = false;
            }
            out.frame = nullptr;
        }
        ok = ok && PutMail(m_down, bytes->data(), bytes->size());
        if (buffer.capacity() > kKeepBuffer) std::string().swap(buffer);
        if (out.offered) KeepBuffer(std::move(out.bytes));
        {
            std::lock_guard<std::mutex> l(m_sendLock);
            m_writing = false;
            m_queuedBytes -= out.size;
            if (!out.offered) m_answerBytes -= out.size;
        }
        if (!ok) break;  // the other side broke the ring, or the channel was closed meanwhile
    }
    {
        std::lock_guard<std::mutex> l(m_sendLock);
        m_sendQueue.clear();
        m_queuedBytes = 0;
        m_answerBytes = 0;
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
    HANDLE waits[3] = {m_down.data, m_peerProcess, m_closeEvent};
    while (!m_closed) {
        NodePtr frame;
        Take taken = kMalformed;
        long long got = 0;
        try {
            taken = TakeFrame(false, &frame);
            if (taken == kNeedBytes) got = TakeMail(m_down, m_readBuffer, SIZE_MAX);
        } catch (...) {
            break;  // out of memory
        }
        if (taken == kMalformed || got < 0) break;
        if (taken == kTaken) {
            on_message(frame->list()[0]->s(), frame->list()[1]);
            continue;
        }
        if (got > 0) continue;
        // Nothing has come: the browser ended the channel once it had written what it sent, or more comes.
        if (InterlockedCompareExchange(&m_down.head->closed, 0, 0) != 0) {
            if (MailPending(m_down)) continue;
            break;
        }
        if (WaitForMultipleObjects(3, waits, FALSE, INFINITE) != WAIT_OBJECT_0) break;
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
        // The renderer's read ends once it has taken what was written before.
        if (m_down.head) {
            InterlockedExchange(&m_down.head->closed, 1);
            SetEvent(m_down.data);
        }
        // Whoever waits on the signals (a loop's wait sources) comes once more, finds the channel ended and
        // lets go of them.
        if (m_up.data) SetEvent(m_up.data);
        if (!m_readPending && m_readEvent) SetEvent(m_readEvent);
    }
}

}  // namespace cef_engine
