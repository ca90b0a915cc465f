// The browser side of the renderer channel: a sender never waits for the renderer to read, messages arrive in
// the order they were sent, and what the reader would refuse is refused at once. Both ends run in this process.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.h"

using cef_engine::Channel;
using cef_engine::NewNode;
using cef_engine::NodePtr;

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
