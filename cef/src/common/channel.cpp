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

NodePtr Frame(const std::wstring& name, const NodePtr& payload) {
    NodePtr frame = NewNode(VTYPE_LIST);
    frame->list.push_back(StringNode(name));
    frame->list.push_back(payload ? payload : NewNode(VTYPE_NULL));
    return frame;
}

}  // namespace

ValueLimits Channel::FrameLimits(size_t frame_bytes) {
    const size_t kMaxNodes = 4u * 1024 * 1024;
    return ValueLimits{100, std::min(kMaxNodes, frame_bytes / 4 + 4096)};
}

bool Channel::Fits(const std::wstring& name, const NodePtr& payload) {
    size_t bytes = 0, nodes = 0;
    if (!MeasureSerialized(Frame(name, payload), FrameLimits(0).maxDepth, &bytes, &nodes)) return false;
    return bytes <= kMaxFrame && nodes <= FrameLimits(bytes).maxNodes;
}

Channel::~Channel() {
    Close();
    if (m_in != INVALID_HANDLE_VALUE) CloseHandle(m_in);
    if (m_out != INVALID_HANDLE_VALUE) CloseHandle(m_out);
    if (m_readEvent) CloseHandle(m_readEvent);
    if (m_writeEvent) CloseHandle(m_writeEvent);
    if (m_closeEvent) CloseHandle(m_closeEvent);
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
    if (c->m_in == INVALID_HANDLE_VALUE || c->m_out == INVALID_HANDLE_VALUE || !c->m_readEvent ||
        !c->m_writeEvent || !c->m_closeEvent)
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
    return true;
}

std::unique_ptr<Channel> Channel::Connect(const std::wstring& name) {
    std::unique_ptr<Channel> c(new Channel);
    c->m_name = name;
    c->m_in = CreateFileW((name + L".down").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    c->m_out = CreateFileW((name + L".up").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (c->m_in == INVALID_HANDLE_VALUE || c->m_out == INVALID_HANDLE_VALUE) return nullptr;
    return c;
}

bool Channel::ReadSome() {
    const size_t kChunk = 64 * 1024;
    if (m_readBuffer.size() < kChunk) m_readBuffer.resize(kChunk);
    m_readStart = m_readEnd = 0;
    DWORD got = 0;
    char* p = m_readBuffer.data();
    DWORD n = static_cast<DWORD>(m_readBuffer.size());
    if (m_server) {
        // ReadFile resets the event itself when it starts.
        OVERLAPPED ov = {};
        ov.hEvent = m_readEvent;
        if (!ReadFile(m_in, p, n, nullptr, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) return false;
            HANDLE waits[2] = {m_readEvent, m_closeEvent};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIo(m_in);
                GetOverlappedResult(m_in, &ov, &got, TRUE);
                return false;
            }
        }
        if (!GetOverlappedResult(m_in, &ov, &got, FALSE)) return false;
    } else if (!ReadFile(m_in, p, n, &got, nullptr)) {
        return false;
    }
    m_readEnd = got;
    return got > 0;
}

bool Channel::ReadExact(void* buf, DWORD n) {
    char* p = static_cast<char*>(buf);
    while (n > 0) {
        if (m_readStart == m_readEnd && !ReadSome()) return false;
        size_t take = std::min<size_t>(n, m_readEnd - m_readStart);
        memcpy(p, m_readBuffer.data() + m_readStart, take);
        m_readStart += take;
        p += take;
        n -= static_cast<DWORD>(take);
    }
    return true;
}

bool Channel::ReadBody(std::string& body, DWORD len) {
    body.clear();
    body.reserve(std::min<DWORD>(len, 1024 * 1024));
    while (body.size() < len) {
        if (m_readStart == m_readEnd && !ReadSome()) return false;
        size_t take = std::min<size_t>(len - body.size(), m_readEnd - m_readStart);
        body.append(m_readBuffer.data() + m_readStart, take);
        m_readStart += take;
    }
    return true;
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

bool Channel::Send(const std::wstring& name, const NodePtr& payload) {
    if (m_closed) return false;
    if (!Fits(name, payload)) return false;
    NodePtr frame = Frame(name, payload);
    std::string bytes(4, '\0');
    Serialize(frame, bytes);
    DWORD len = static_cast<DWORD>(bytes.size() - 4);
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>((len >> (8 * k)) & 0xFF);
    return SendRaw(bytes);
}

bool Channel::SendRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> l(m_writeLock);
    if (m_closed) return false;
    if (!WriteExact(bytes.data(), static_cast<DWORD>(bytes.size()))) {
        m_closed = true;
        return false;
    }
    return true;
}

void Channel::ReadLoop(const MessageFn& on_message) {
    for (;;) {
        unsigned char hdr[4];
        if (!ReadExact(hdr, 4)) break;
        DWORD len = hdr[0] | (hdr[1] << 8) | (hdr[2] << 16) | (static_cast<DWORD>(hdr[3]) << 24);
        if (!FrameLengthValid(len)) break;
        std::string body;
        if (!ReadBody(body, len)) break;
        size_t pos = 0;
        NodePtr frame = Deserialize(body, pos, FrameLimits(body.size()));
        if (!frame || pos != body.size() || frame->type != VTYPE_LIST || frame->list.size() != 2 ||
            frame->list[0]->type != VTYPE_STRING)
            break;  // a malformed frame ends the channel
        on_message(frame->list[0]->s, frame->list[1]);
    }
    m_closed = true;
}

void Channel::Close() {
    m_closed = true;
    if (m_closeEvent) SetEvent(m_closeEvent);
    if (!m_server) {
        // A blocking client read ends when the handle's pending I/O is cancelled.
        if (m_in != INVALID_HANDLE_VALUE) CancelIoEx(m_in, nullptr);
    }
}

}  // namespace cef_engine
