// The browser side of the renderer channel: a sender never waits for the renderer to read, messages arrive in
// the order they were sent, and what the reader would refuse is refused at once. Both ends run in this process.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.h"

using cef_engine::Channel;
using cef_engine::NewNode;
using cef_engine::NodePtr;

// Memory running out on demand: while armed, every allocation of at least g_failFrom bytes throws.
static std::atomic<size_t> g_failFrom{SIZE_MAX};

void* operator new(size_t size) {
    if (size >= g_failFrom.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* p = HeapAlloc(GetProcessHeap(), 0, size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

struct Ends {
    std::unique_ptr<Channel> server, client;
};

// A connected pair: the server accepts this process, the client connects from a thread.
Ends Connect() {
    Ends e;
    e.server = Channel::CreateServer();
    if (!e.server) return e;
    std::wstring name = e.server->Name();
    std::thread t([&e, name]() { e.client = Channel::Connect(name); });
    bool accepted = e.server->AcceptClient(GetCurrentProcessId(), 10000);
    t.join();
    if (!accepted || !e.client) e.server.reset();
    return e;
}

NodePtr Bytes(size_t n, int seed) {
    NodePtr b = NewNode(VTYPE_BINARY);
    b->bin().resize(n);
    for (size_t i = 0; i < n; ++i) b->bin()[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
    return b;
}

NodePtr Message(size_t n, int seed) {
    NodePtr p = NewNode(VTYPE_DICTIONARY);
    p->dict()[L"data"] = Bytes(n, seed);
    return p;
}

}  // namespace

TEST(RendererChannel, SendsNeverWaitForTheReaderAndArriveInOrder) {
    Ends ends = Connect();
    ASSERT_TRUE(ends.server);
    // Far more than the pipe holds, sent while the reader does not read.
    std::vector<size_t> sizes;
    for (int i = 0; i < 24; ++i) sizes.push_back(i % 3 == 0 ? (3u << 20) + static_cast<size_t>(i) : 100u + i);
    HANDLE sent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE all = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> readBeforeSent{false};
    std::vector<std::wstring> names;
    std::vector<bool> intact;
    std::thread reader([&]() {
        // A sender that waits for the reader would hold up the sends until this gives up waiting.
        if (WaitForSingleObject(sent, 20000) != WAIT_OBJECT_0) readBeforeSent = true;
        ends.client->ReadLoop([&](const std::wstring& name, const NodePtr& payload) {
            names.push_back(name);
            size_t i = names.size() - 1;
            bool ok = i < sizes.size() && payload && payload->type == VTYPE_DICTIONARY;
            if (ok) {
                NodePtr expected = Bytes(sizes[i], static_cast<int>(i));
                auto it = payload->dict().find(L"data");
                ok = it != payload->dict().end() && it->second->bin() == expected->bin();
            }
            intact.push_back(ok);
            if (names.size() == sizes.size()) SetEvent(all);
        });
    });
    for (size_t i = 0; i < sizes.size(); ++i)
        EXPECT_TRUE(ends.server->Send(L"m" + std::to_wstring(i), Message(sizes[i], static_cast<int>(i))));
    EXPECT_GT(ends.server->Unwritten(), 0u);
    SetEvent(sent);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(all, 60000));
    EXPECT_FALSE(readBeforeSent) << "the sends waited for the reader";
    ASSERT_EQ(sizes.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(L"m" + std::to_wstring(i), names[i]);
        EXPECT_TRUE(intact[i]) << i;
    }
    EXPECT_EQ(0u, ends.server->Unwritten());
    ends.server.reset();  // the reader sees the channel go
    reader.join();
    CloseHandle(sent);
    CloseHandle(all);
}

TEST(RendererChannel, RefusesAtOnceWhatCannotBeSent) {
    Ends ends = Connect();
    ASSERT_TRUE(ends.server);
    // Larger than a frame may be, and deeper than the reader reads: refused, nothing queued.
    NodePtr deep = NewNode(VTYPE_LIST);
    NodePtr at = deep;
    for (int i = 0; i < 200; ++i) {
        NodePtr inner = NewNode(VTYPE_LIST);
        at->list().push_back(inner);
        at = inner;
    }
    NodePtr large = NewNode(VTYPE_DICTIONARY);
    large->dict()[L"data"] = NewNode(VTYPE_BINARY);
    large->dict()[L"data"]->bin().resize(Channel::kMaxFrame);
    struct Case {
        const char* what;
        NodePtr payload;
    } refused[] = {{"too large", large}, {"too deep", deep}};
    for (const Case& c : refused) {
        EXPECT_FALSE(ends.server->Send(L"x", c.payload)) << c.what;
        EXPECT_EQ(0u, ends.server->Unwritten()) << c.what;
    }
    EXPECT_TRUE(ends.server->Send(L"fits", Message(1000, 2)));

    // Closing once sent: what was sent still goes, nothing more is taken.
    EXPECT_TRUE(ends.server->Send(L"last", Message(2u << 20, 3)));
    ends.server->CloseWhenSent();
    EXPECT_FALSE(ends.server->Send(L"after", Message(10, 4)));
    std::vector<std::wstring> names;
    std::thread reader([&]() {
        ends.client->ReadLoop([&](const std::wstring& name, const NodePtr&) { names.push_back(name); });
    });
    ends.server->ServeUntilEnded();
    EXPECT_TRUE(ends.server->IsClosed());
    ends.server.reset();
    reader.join();
    EXPECT_EQ((std::vector<std::wstring>{L"fits", L"last"}), names);
}

TEST(RendererChannel, CloseEndsAWriteTheReaderNeverTakes) {
    Ends ends = Connect();
    ASSERT_TRUE(ends.server);
    EXPECT_TRUE(ends.server->Send(L"big", Message(16u << 20, 5)));
    Sleep(100);
    EXPECT_GT(ends.server->Unwritten(), 0u);  // the reader takes nothing
    ULONGLONG start = GetTickCount64();
    ends.server->Close();
    EXPECT_FALSE(ends.server->Send(L"more", Message(10, 6)));
    ends.server.reset();  // the writer thread ends with the channel
    EXPECT_LT(GetTickCount64() - start, 10000u);
}

TEST(RendererChannel, TheRenderersReadEndsWhenTheBrowserClosesTheChannel) {
    // A renderer waiting on the browser waits no longer than its channel lives: closing it on the browser
    // side ends the renderer's read, whether or not anything was sent before.
    for (bool sent : {false, true}) {
        Ends ends = Connect();
        ASSERT_TRUE(ends.server);
        if (sent) {
            EXPECT_TRUE(ends.server->Send(L"before", Message(100, 1)));
        }
        HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::vector<std::wstring> names;
        std::thread reader([&]() {
            ends.client->ReadLoop([&](const std::wstring& name, const NodePtr&) { names.push_back(name); });
            SetEvent(ended);
        });
        if (sent) {
            for (int i = 0; i < 2000 && ends.server->Unwritten() > 0; ++i) Sleep(5);
        }
        ends.server->Close();
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ended, 20000)) << sent;
        ends.server.reset();  // ends the read for certain, so the thread can be joined
        reader.join();
        CloseHandle(ended);
        EXPECT_EQ(sent ? std::vector<std::wstring>{L"before"} : std::vector<std::wstring>{}, names) << sent;
    }
}

TEST(RendererChannel, ASendPastWhatMayBeQueuedIsRefusedAndEndsTheChannel) {
    Ends ends = Connect();
    ASSERT_TRUE(ends.server);
    // The reader takes nothing; each send queues 16 MiB more.
    NodePtr payload = Message(16u << 20, 7);
    size_t taken = 0, queued = 0;
    while (taken < 40 && ends.server->Send(L"m", payload)) {
        ++taken;
        queued = ends.server->Unwritten();
    }
    ASSERT_LT(taken, 40u);
    EXPECT_LE(queued, Channel::kMaxQueued);
    EXPECT_GT(queued + queued / taken, Channel::kMaxQueued);  // the one refused would have gone past it
    EXPECT_TRUE(ends.server->IsClosed());
    EXPECT_FALSE(ends.server->Send(L"small", Message(10, 8)));
}

namespace {

// The browser side's reading as the engine does it: a thread that services the channel whenever its signals
// come (the UI thread's loop, which can be held as a long task holds it), and one that decodes its large
// frames and counts the time its renderer owes.
class Reading {
public:
    explicit Reading(Channel* channel) : m_channel(channel) {
        m_holdRequest = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        m_holding = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        m_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_ui = std::thread([this]() { UiMain(); });
        m_serve = std::thread([this]() { m_channel->ServeUntilEnded(); });
    }
    ~Reading() {
        m_channel->Close();
        m_ui.join();
        m_serve.join();
        CloseHandle(m_holdRequest);
        CloseHandle(m_holding);
        CloseHandle(m_ended);
    }
    // Holds the reading thread for ms, from its next turn on; returns once it is held, or has ended.
    void Hold(DWORD ms) {
        m_holdMs = ms;
        SetEvent(m_holdRequest);
        HANDLE waits[2] = {m_holding, m_ended};
        WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    }
    bool Ended(DWORD timeout_ms) { return WaitForSingleObject(m_ended, timeout_ms) == WAIT_OBJECT_0; }
    std::function<void(const std::wstring&, const NodePtr&)> onMessage;

private:
    void UiMain() {
        if (!m_channel->StartReading()) {
            SetEvent(m_ended);
            return;
        }
        // The hold first: the channel's signals may come without pause.
        HANDLE waits[3] = {m_holdRequest, m_channel->MailSignal(), m_channel->ReadSignal()};
        for (;;) {
            DWORD w = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
            if (w == WAIT_OBJECT_0) {
                SetEvent(m_holding);
                Sleep(m_holdMs);
            }
            if (!m_channel->ServiceRead([this](const std::wstring& name, const NodePtr& payload) {
                    if (onMessage) onMessage(name, payload);
                }))
                break;
        }
        SetEvent(m_ended);
    }
    Channel* m_channel;
    HANDLE m_holdRequest, m_holding, m_ended;
    std::atomic<DWORD> m_holdMs{0};
    std::thread m_ui, m_serve;
};

// A frame of the channel's wire form: its length, then [name, payload].
std::string FrameBytes(const std::wstring& name, const NodePtr& payload) {
    NodePtr frame = NewNode(VTYPE_LIST);
    frame->list().push_back(cef_engine::StringNode(name));
    frame->list().push_back(payload);
    std::string bytes(4, '\0');
    cef_engine::Serialize(frame, bytes);
    uint32_t len = static_cast<uint32_t>(bytes.size() - 4);
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>((len >> (8 * k)) & 0xFF);
    return bytes;
}

}  // namespace

TEST(RendererChannel, AHealthyRendererStreamingFramesOfEverySizeIsNeverEnded) {
    Ends ends = Connect();
    ASSERT_TRUE(ends.server);
    // Sizes around the ring's and the inline decoding's bounds, and between: over a run their sum puts frame
    // ends at every place in the ring, and many frames come over two reads or more.
    const size_t sizes[] = {1, 100, 4095, 65536, 300001, (1u << 20) - 13, (1u << 20) + 7, 777777, (5u << 19) + 3,
                            12345, (3u << 20) + 1, 999, 150000};
    const size_t kinds = sizeof(sizes) / sizeof(sizes[0]);
    Reading reading(ends.server.get());
    std::atomic<size_t> got{0}, bad{0};
    reading.onMessage = [&](const std::wstring& name, const NodePtr& payload) {
        size_t i = got++;
        NodePtr expected = Message(sizes[i % kinds], static_cast<int>(i));
        if (name != L"s" + std::to_wstring(i) || !cef_engine::NodesEqual(expected, payload)) ++bad;
    };
    std::atomic<bool> stop{false}, stopped{false};
    size_t sent = 0;
    std::thread writer([&]() {
        while (!stop && ends.client->Send(L"s" + std::to_wstring(sent), Message(sizes[sent % kinds],
                                                                                static_cast<int>(sent))))
            ++sent;
        stopped = true;
    });
    // Streams for half a minute, with the reading thread held for 12 s in the middle (a long task on the UI
    // thread): the renderer has written what it could meanwhile and owes nothing.
    Sleep(8000);
    reading.Hold(12000);
    Sleep(22000);
    stop = true;
    // A write waits for room while the browser side reads, and ends once that side has ended.
    while (!stopped) {
        if (ends.server->IsClosed()) ends.client->Close();
        Sleep(20);
    }
    writer.join();
    for (int i = 0; i < 3000 && got < sent && !ends.server->IsClosed(); ++i) Sleep(10);
    printf("%u frames streamed\n", static_cast<unsigned>(sent));
    EXPECT_FALSE(ends.server->IsClosed());
    EXPECT_EQ(sent, got.load());
    EXPECT_EQ(0u, bad.load());
    EXPECT_GT(sent, kinds);
}

TEST(RendererChannel, OnlyTheTimeTheRendererOwesAFrameCounts) {
    // A frame begun with part of its bytes: the rest comes while the reading thread is held for 12 s (the
    // renderer owes nothing), or never (whether or not the reading thread is held: the renderer owes it). A
    // frame of 40 kB is read by the reading thread itself, one of 2.5 MiB aside.
    struct Case {
        const char* what;
        size_t size, first;
        bool held;
        bool rest;
        bool ends;
    } cases[] = {{"40 kB, rest written while the reader is held", 40000, 20000, true, true, false},
                 {"40 kB, rest never written, reader serving", 40000, 20000, false, false, true},
                 {"40 kB, rest never written, reader held", 40000, 20000, true, false, true},
                 {"2.5 MiB, rest written while the reader is held", 5u << 19, 300000, true, true, false},
                 {"2.5 MiB, rest never written, reader held", 5u << 19, 300000, true, false, true}};
    std::vector<std::thread> runs;
    std::mutex lock;
    std::vector<std::string> failures;
    for (const Case& c : cases) {
        runs.emplace_back([&lock, &failures, c]() {
            Ends ends = Connect();
            if (!ends.server) {
                std::lock_guard<std::mutex> l(lock);
                failures.push_back(std::string(c.what) + ": no channel");
                return;
            }
            Reading reading(ends.server.get());
            std::atomic<int> got{0};
            reading.onMessage = [&](const std::wstring&, const NodePtr&) { ++got; };
            std::string bytes = FrameBytes(L"late", Message(c.size, 1));
            const size_t first = c.first;
            ends.client->SendRaw(bytes.substr(0, first));
            Sleep(1000);  // the reader has taken it
            if (c.held) reading.Hold(12000);
            // The rest waits for room while the reader is held.
            std::thread rest([&]() {
                if (c.rest) ends.client->SendRaw(bytes.substr(first));
            });
            // Ended, or (the rest written) the frame delivered after the hold, later than the owed time would
            // have ended it.
            bool ended = false;
            for (int i = 0; i < 600 && !ended && (c.ends || got == 0); ++i) ended = reading.Ended(50);
            ends.client->Close();
            rest.join();
            std::lock_guard<std::mutex> l(lock);
            if (ended != c.ends) failures.push_back(std::string(c.what) + (ended ? ": ended" : ": not ended"));
            if (got != (c.rest ? 1 : 0)) failures.push_back(std::string(c.what) + ": frames " + std::to_string(got));
        });
    }
    for (std::thread& t : runs) t.join();
    EXPECT_EQ(std::vector<std::string>{}, failures);
}

TEST(RendererChannel, MemoryRunningOutWhileAFrameIsReadOrWrittenEndsOnlyThatChannel) {
    // The reading of a renderer's frame (on the reading thread, or aside for a large one) and the writing of
    // a frame to it: an allocation that fails ends the channel; the process, and other channels, go on.
    struct Case {
        const char* what;
        size_t frame;      // bytes of the message's binary
        size_t failFrom;   // allocations from this size on fail
        bool fromBrowser;  // the browser sends it (its writer thread encodes it)
    } cases[] = {{"a frame the reading thread gathers", 800000, 512u << 10, false},
                 {"a large frame read aside", 5u << 20, 3u << 20, false},
                 {"a frame the writer thread encodes", 3u << 20, 2u << 20, true}};
    Ends bystander = Connect();
    ASSERT_TRUE(bystander.server);
    Reading bystanderReading(bystander.server.get());
    std::atomic<int> bystanderGot{0};
    bystanderReading.onMessage = [&](const std::wstring&, const NodePtr&) { ++bystanderGot; };
    for (const Case& c : cases) {
        Ends ends = Connect();
        ASSERT_TRUE(ends.server) << c.what;
        Reading reading(ends.server.get());
        std::string bytes = FrameBytes(L"big", Message(c.frame, 1));
        NodePtr payload = Message(c.frame, 2);
        g_failFrom = c.failFrom;
        // The renderer's write waits for room while the browser reads: it ends once the channel does.
        std::thread renderer([&]() {
            if (!c.fromBrowser) ends.client->SendRaw(bytes);
        });
        if (c.fromBrowser) {
            EXPECT_TRUE(ends.server->Send(L"big", payload)) << c.what;
        }
        EXPECT_TRUE(reading.Ended(30000)) << c.what;
        g_failFrom = SIZE_MAX;
        ends.client->Close();
        renderer.join();
        EXPECT_TRUE(ends.server->IsClosed()) << c.what;
    }
    // The other channel still carries what its renderer sends.
    EXPECT_TRUE(bystander.client->Send(L"still", Message(100, 3)));
    for (int i = 0; i < 2000 && bystanderGot == 0; ++i) Sleep(10);
    EXPECT_EQ(1, bystanderGot.load());
    EXPECT_FALSE(bystander.server->IsClosed());
}
