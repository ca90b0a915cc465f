// The engine against hostile pages and forged messages, on real renderer processes (this program): frames a
// renderer forges on its channel, messages that could not arrive, scripts that never return, popup loops.
#include <gtest/gtest.h>

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "renderer/frame_document.h"
#include "renderer/renderer_browser.h"
#include "test_env.h"
#include "test_host.h"

using cef_engine::Channel;
using cef_test::Event;
using cef_test::HostWindow;
using cef_test::TestClient;

static const bool kEarly = kel_test::SetEarlyMain(cef_test::RunSubProcess);

namespace {

void PutU32(std::string& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

void PutText(std::string& out, const std::string& ascii) {
    PutU32(out, static_cast<uint32_t>(ascii.size()));
    for (char c : ascii) out += std::string(1, c) + '\0';
}

// A frame as the channel carries it: length, then the [name, payload] list; payload is already encoded.
std::string Frame(const std::string& payload, const std::string& name = "pm") {
    std::string body;
    body += static_cast<char>(VTYPE_LIST);
    PutU32(body, 2);
    body += static_cast<char>(VTYPE_STRING);
    PutText(body, name);
    body += payload;
    std::string out;
    PutU32(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

// A client message as a renderer sends it: its name, and its arguments as an encoded list.
std::string MessageFrame(const std::string& name, const std::string& args) {
    std::string payload(1, static_cast<char>(VTYPE_DICTIONARY));
    PutU32(payload, 2);
    PutText(payload, "name");
    payload += static_cast<char>(VTYPE_STRING);
    PutText(payload, name);
    PutText(payload, "args");
    return Frame(payload + args);
}

std::string ListOf(uint32_t count, const std::string& items) {
    std::string out(1, static_cast<char>(VTYPE_LIST));
    PutU32(out, count);
    return out + items;
}

std::string Nulls(uint32_t n) { return ListOf(n, std::string(n, static_cast<char>(VTYPE_NULL))); }

std::string IntValue(int v) {
    std::string out(1, static_cast<char>(VTYPE_INT));
    PutU32(out, static_cast<uint32_t>(v));
    return out;
}

std::string BinaryValue(size_t n) {
    std::string out(1, static_cast<char>(VTYPE_BINARY));
    PutU32(out, static_cast<uint32_t>(n));
    return out + std::string(n, '\x5a');
}

// The list of nulls and the binary of the large frame: 16.8 MB, with about as many nulls as the reader takes in
// a frame of that size (a decoded tree may cost four times its frame's bytes).
const uint32_t kLargeNulls = 1500000;
const size_t kLargeBinary = 15300000;
// The same bytes with nearly every one a null: within the count of values a frame may hold, but over the cost.
const uint32_t kDenseNulls = 4194000;
const size_t kDenseBinary = 12600000;

// What a hostile renderer writes on its channel, by name; "<kind>+after" adds three valid messages "after".
std::string ForgedBytes(const std::string& kind) {
    const std::string suffix = "+after";
    if (kind.size() > suffix.size() &&
        kind.compare(kind.size() - suffix.size(), suffix.size(), suffix) == 0) {
        std::string out = ForgedBytes(kind.substr(0, kind.size() - suffix.size()));
        for (int i = 1; i <= 3; ++i) out += MessageFrame("after", ListOf(1, IntValue(i)));
        return out;
    }
    std::string out;
    if (kind == "header_256MiB_no_body") {
        PutU32(out, 256u * 1024 * 1024 - 1);
    } else if (kind == "header_over_limit_no_body") {
        PutU32(out, 64u * 1024 * 1024 + 1);
    } else if (kind == "header_64MiB_then_3") {
        PutU32(out, 64u * 1024 * 1024);
        out += std::string(3, static_cast<char>(VTYPE_LIST));
    } else if (kind == "many_values") {
        // Under 1 MiB, within every bound, and costly to decode: 53,000 strings of 7 characters, 18,000 nulls.
        std::string items;
        for (int i = 0; i < 53000; ++i) {
            items += static_cast<char>(VTYPE_STRING);
            PutText(items, "abcdefg");
        }
        items += std::string(18000, static_cast<char>(VTYPE_NULL));
        out = MessageFrame("many", ListOf(1, ListOf(71000, items)));
    } else if (kind == "header_64MiB_then_2MiB") {
        PutU32(out, 64u * 1024 * 1024);
        out += std::string(2u * 1024 * 1024, static_cast<char>(VTYPE_LIST));
    } else if (kind == "16Mi_nulls") {
        out = Frame(Nulls(16u * 1024 * 1024));
    } else if (kind == "type_byte_16") {
        out = Frame(ListOf(1, std::string(1, static_cast<char>(16))));
    } else if (kind == "one_byte_type_16") {
        PutU32(out, 1);
        out += static_cast<char>(16);
    } else if (kind == "nested_200") {
        std::string payload;
        for (int i = 0; i < 200; ++i) {
            payload += static_cast<char>(VTYPE_LIST);
            PutU32(payload, i + 1 < 200 ? 1 : 0);
        }
        out = Frame(payload);
    } else if (kind == "20k_nulls_in_20kB") {
        out = Frame(Nulls(20000));  // over the count a frame of its size may hold, decoded as it comes
    } else if (kind == "2M_nulls_in_2MB") {
        out = Frame(Nulls(2000000));  // the same, large enough to be decoded aside
    } else if (kind == "large") {
        out = MessageFrame("large", ListOf(2, Nulls(kLargeNulls) + BinaryValue(kLargeBinary)));
    } else if (kind == "dense") {
        out = MessageFrame("dense", ListOf(2, Nulls(kDenseNulls) + BinaryValue(kDenseBinary)));
    }
    return out;
}

CefRefPtr<CefListValue> Nested(int depth) {
    CefRefPtr<CefListValue> top = CefListValue::Create();
    CefRefPtr<CefListValue> cur = top;
    for (int i = 1; i < depth; ++i) {
        CefRefPtr<CefListValue> next = CefListValue::Create();
        cur->SetList(0, next);
        cur = cur->GetList(0);
    }
    cur->SetString(0, "bottom");
    return top;
}

int Depth(CefRefPtr<CefListValue> l) {
    int d = 0;
    while (l && l->GetType(0) == VTYPE_LIST) {
        ++d;
        l = l->GetList(0);
    }
    return l && l->GetType(0) == VTYPE_STRING ? d + 1 : -1;
}

CefRefPtr<CefProcessMessage> NestedMessage(const std::string& name, int depth) {
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(name);
    m->GetArgumentList()->SetList(0, Nested(depth));
    return m;
}

CefRefPtr<CefProcessMessage> BinaryMessage(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i += 4093) bytes[i] = static_cast<char>(i / 4093);
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(name);
    m->GetArgumentList()->SetBinary(0, CefBinaryValue::Create(bytes.data(), bytes.size()));
    return m;
}

// The sizes of a stream's messages, by index: around the ring's and the inline decoding's bounds and between,
// so that frames end at every place in the ring and many come over two reads or more.
size_t StreamSize(int index) {
    static const size_t sizes[] = {1, 100, 4095, 65536, 300001, (1u << 20) - 13, (1u << 20) + 7, 777777,
                                   (5u << 19) + 3, 12345, (3u << 20) + 1, 999, 150000};
    return sizes[static_cast<size_t>(index) % (sizeof(sizes) / sizeof(sizes[0]))];
}

// Renderer side: "forge" writes the named bytes on the channel as they are; "try_send" sends what the browser
// names and answers whether SendProcessMessage took it.
const bool kHook = cef_test::SetRendererHook([](CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> m) {
    std::string name = cef_test::Narrow(m->GetName());
    CefRefPtr<CefListValue> args = m->GetArgumentList();
    if (name == "forge") {
        cef_engine::RendererProcess* r = cef_engine::Renderer();
        return r && r->channel && r->channel->SendRaw(ForgedBytes(cef_test::Narrow(args->GetString(0))));
    }
    if (name == "forge_on_pipe") {
        cef_engine::RendererProcess* r = cef_engine::Renderer();
        return r && r->channel &&
               r->channel->SendRawOnPipe(ForgedBytes(cef_test::Narrow(args->GetString(0))));
    }
    if (name == "fetch_and_never_read") {
        // Asks for count answers of url, then stops every other thread of this process, its channel's reader
        // too, and waits to be ended.
        cef_engine::RendererProcess* r = cef_engine::Renderer();
        std::string fetches;
        for (int i = 0; i < args->GetInt(1); ++i) {
            std::string payload(1, static_cast<char>(VTYPE_DICTIONARY));
            PutU32(payload, 2);
            PutText(payload, "req_id");
            payload += IntValue(100000 + i);
            PutText(payload, "url");
            payload += static_cast<char>(VTYPE_STRING);
            PutText(payload, cef_test::Narrow(args->GetString(0)));
            fetches += Frame(payload, "fetch");
        }
        if (!r || !r->channel || !r->channel->SendRaw(fetches)) return false;
        HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        THREADENTRY32 te = {};
        te.dwSize = sizeof te;
        for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te)) {
            if (te.th32OwnerProcessID != GetCurrentProcessId() || te.th32ThreadID == GetCurrentThreadId())
                continue;
            if (HANDLE t = OpenThread(THREAD_SUSPEND_RESUME, FALSE, te.th32ThreadID)) {
                SuspendThread(t);
                CloseHandle(t);
            }
        }
        CloseHandle(snap);
        Sleep(INFINITE);
    }
    if (name == "stream") {
        // Sends messages of the stream's sizes from a thread of its own for the seconds asked, then says how
        // many.
        int seconds = args->GetInt(1);
        std::thread([browser, seconds]() {
            ULONGLONG start = GetTickCount64();
            int n = 0;
            while (GetTickCount64() - start < static_cast<ULONGLONG>(seconds) * 1000) {
                CefRefPtr<CefProcessMessage> m = BinaryMessage("streamed", StreamSize(n));
                m->GetArgumentList()->SetInt(1, n);
                if (!browser->SendProcessMessage(PID_BROWSER, m)) break;
                ++n;
            }
            CefRefPtr<CefProcessMessage> done = CefProcessMessage::Create("stream_done");
            done->GetArgumentList()->SetInt(0, n);
            browser->SendProcessMessage(PID_BROWSER, done);
        }).detach();
        return true;
    }
    if (name == "pause_reader") {
        // Stops every other thread of this process, its channel's reader too, until the browser sets the
        // named event (a reader that falls behind), and says so once they are stopped.
        HANDLE resume = OpenEventW(SYNCHRONIZE, FALSE, args->GetString(0).ToWString().c_str());
        if (!resume) return false;
        std::vector<HANDLE> stopped;
        HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        THREADENTRY32 te = {};
        te.dwSize = sizeof te;
        for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te)) {
            if (te.th32OwnerProcessID != GetCurrentProcessId() || te.th32ThreadID == GetCurrentThreadId()) continue;
            if (HANDLE t = OpenThread(THREAD_SUSPEND_RESUME, FALSE, te.th32ThreadID)) {
                if (SuspendThread(t) != static_cast<DWORD>(-1)) stopped.push_back(t);
                else CloseHandle(t);
            }
        }
        CloseHandle(snap);
        cef_engine::RendererProcess* r = cef_engine::Renderer();
        std::string payload(1, static_cast<char>(VTYPE_DICTIONARY));
        PutU32(payload, 2);
        PutText(payload, "name");
        payload += static_cast<char>(VTYPE_STRING);
        PutText(payload, "paused");
        PutText(payload, "args");
        payload += ListOf(0, "");
        if (r && r->channel) r->channel->SendRaw(Frame(payload));
        WaitForSingleObject(resume, 120000);
        CloseHandle(resume);
        for (HANDLE t : stopped) {
            ResumeThread(t);
            CloseHandle(t);
        }
        return true;
    }
    if (name == "bulk") {
        // Says which message came, and how large.
        CefRefPtr<CefProcessMessage> got = CefProcessMessage::Create("bulk_got");
        CefRefPtr<CefBinaryValue> bin = args->GetBinary(0);
        got->GetArgumentList()->SetInt(0, args->GetInt(1));
        got->GetArgumentList()->SetInt(1, bin ? static_cast<int>(bin->GetSize()) : -1);
        browser->SendProcessMessage(PID_BROWSER, got);
        return true;
    }
    if (name == "try_send") {
        std::string kind = cef_test::Narrow(args->GetString(0));
        CefRefPtr<CefProcessMessage> out = kind == "deep" ? NestedMessage("sent_back", args->GetInt(1))
                                                          : BinaryMessage("sent_back", args->GetInt(1));
        bool taken = browser->SendProcessMessage(PID_BROWSER, out);
        CefRefPtr<CefProcessMessage> answer = CefProcessMessage::Create("try_send_result");
        answer->GetArgumentList()->SetString(0, kind + " " + std::to_string(args->GetInt(1)));
        answer->GetArgumentList()->SetBool(1, taken);
        browser->SendProcessMessage(PID_BROWSER, answer);
        return true;
    }
    return false;
});

class CefHostileTest : public ::testing::Test {
protected:
    void SetUp() override { cef_test::StartEngine(); }
};

std::string Page(const std::string& name, const std::string& html) {
    std::string path = "/hostile/" + std::to_string(GetCurrentProcessId()) + "/" + name;
    EXPECT_TRUE(kel_test::ScriptAnswer(path, 200, {"Content-Type: text/html; charset=utf-8"}, html));
    return kel_test::HttpBase() + path;
}

const char kLoopingPage[] = "<html><body><script>report('looping'); while (true) {}</script></body></html>";

// Process ids of the renderers that said hello to this client, in order.
std::vector<DWORD> RendererPids(CefRefPtr<TestClient> client) {
    std::vector<DWORD> pids;
    for (const Event& e : client->Events())
        if (e.name == "OnProcessMessageReceived" && e.detail.compare(0, 6, "hello|") == 0)
            pids.push_back(static_cast<DWORD>(strtoul(e.detail.c_str() + 6, nullptr, 10)));
    return pids;
}

bool ProcessEnds(DWORD pid, DWORD timeout_ms) {
    HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // Gone already only when no such process exists; any other refusal proves nothing.
    if (!p) return pid != 0 && GetLastError() == ERROR_INVALID_PARAMETER;
    bool ended = WaitForSingleObject(p, timeout_ms) == WAIT_OBJECT_0;
    CloseHandle(p);
    return ended;
}

size_t CommittedMemory() {
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof pmc;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    return pmc.PagefileUsage;
}

// The most this process had committed above where it started, sampled while it lives (Wine's peak figure is
// not kept).
class MemoryWatch {
public:
    MemoryWatch() : m_base(CommittedMemory()), m_thread([this]() {
                        while (!m_stop) {
                            size_t now = CommittedMemory();
                            if (now > m_base && now - m_base > m_growth) m_growth = now - m_base;
                            Sleep(2);
                        }
                    }) {}
    ~MemoryWatch() { Stop(); }
    size_t Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_growth;
    }

private:
    size_t m_base;
    std::atomic<size_t> m_growth{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

int CountDetail(CefRefPtr<TestClient> client, const std::string& name, const std::string& detail) {
    int n = 0;
    for (const Event& e : client->Events()) n += e.name == name && e.detail.find(detail) != std::string::npos;
    return n;
}

// Starts a browser whose renderer has said hello, and tells its renderer to run command with kind.
struct ForgingBrowser {
    ForgingBrowser() : client(new TestClient), window(client, "") {
        EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived", "hello|"));
        std::vector<DWORD> pids = RendererPids(client);
        pid = pids.empty() ? 0 : pids[0];
    }
    ~ForgingBrowser() { CloseAndWait(window); }
    bool Tell(const char* command, const std::string& kind, int count = 0) {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(command);
        m->GetArgumentList()->SetString(0, kind);
        m->GetArgumentList()->SetInt(1, count);
        return client->Browser()->SendProcessMessage(PID_RENDERER, m);
    }
    // The renderer was ended: its end reported and its process gone.
    bool Ended(DWORD timeout_ms) {
        return client->WaitFor("OnRenderProcessTerminated", "", timeout_ms) && ProcessEnds(pid, 5000);
    }

    CefRefPtr<TestClient> client;
    HostWindow window;
    DWORD pid = 0;
};

}  // namespace

TEST_F(CefHostileTest, ForgedFramesEndTheirRendererAtOnceAndCostNoMemory) {
    CefRefPtr<TestClient> bystander = new TestClient;
    HostWindow other(bystander, "");
    ASSERT_TRUE(bystander->WaitFor("OnProcessMessageReceived", "hello|"));
    for (const char* kind : {"header_256MiB_no_body", "16Mi_nulls", "header_over_limit_no_body", "type_byte_16",
                             "nested_200"}) {
        ForgingBrowser b;
        MemoryWatch watch;
        ASSERT_TRUE(b.Tell("forge", kind));
        // A header over the limit ends the channel at once; a whole frame is read first (16 MiB through the
        // ring takes seconds on a loaded machine).
        EXPECT_TRUE(b.Ended(30000)) << kind;
        EXPECT_LT(watch.Stop(), 96u * 1024 * 1024) << kind;
    }
    // The other browser's renderer never noticed.
    CefRefPtr<CefProcessMessage> echo = CefProcessMessage::Create("echo");
    echo->GetArgumentList()->SetString(0, "still here");
    ASSERT_TRUE(bystander->Browser()->SendProcessMessage(PID_RENDERER, echo));
    EXPECT_TRUE(bystander->WaitFor("OnProcessMessageReceived", "echo|still here"));
    EXPECT_EQ(0, bystander->Count("OnRenderProcessTerminated"));
    CloseAndWait(other);
}

TEST_F(CefHostileTest, NothingARendererWritesAfterARefusedFrameIsHandedOn) {
    // Each refused frame is followed, in the same write, by three valid messages.
    for (const char* kind :
         {"one_byte_type_16", "type_byte_16", "nested_200", "20k_nulls_in_20kB", "2M_nulls_in_2MB", "dense"}) {
        ForgingBrowser b;
        ASSERT_TRUE(b.Tell("forge", std::string(kind) + "+after")) << kind;
        EXPECT_TRUE(b.Ended(30000)) << kind;
        Sleep(200);  // anything still on its way
        EXPECT_EQ(0, CountDetail(b.client, "OnProcessMessageReceived", "after|")) << kind;
    }
}

TEST_F(CefHostileTest, ARendererEndsWhenItsFrameStopsComingOrItWritesOnItsPipe) {
    struct {
        const char* command;
        const char* kind;
    } cases[] = {
        // A valid header for 64 MiB, 2 MiB of its body, then nothing: ended once the frame's time is up.
        {"forge", "header_64MiB_then_2MiB"},
        // A valid message where nothing may come.
        {"forge_on_pipe", "nothing+after"},
    };
    for (auto& c : cases) {
        ForgingBrowser b;
        ASSERT_TRUE(b.Tell(c.command, c.kind)) << c.kind;
        EXPECT_TRUE(b.Ended(Channel::kFrameTimeoutMs + 30000)) << c.kind;
        EXPECT_EQ(0, CountDetail(b.client, "OnProcessMessageReceived", "after|")) << c.kind;
    }
}

TEST_F(CefHostileTest, ARendererThatAsksForAnswersAndNeverReadsThemIsEnded) {
    KEL_REQUIRE_HTTP_SERVER();
    // 32 answers of 8 MiB: past what the browser keeps queued for a renderer.
    ForgingBrowser b;
    MemoryWatch watch;
    ASSERT_TRUE(b.Tell("fetch_and_never_read", kel_test::HttpBase() + "/_/big/8388608", 32));
    EXPECT_TRUE(b.Ended(120000));
    size_t growth = watch.Stop();
    printf("browser growth while the answers were queued: %u MiB\n", static_cast<unsigned>(growth >> 20));
    EXPECT_LT(growth, Channel::kMaxQueued + 3 * Channel::kMaxFrame);
}

TEST_F(CefHostileTest, ALargeFrameNeitherHoldsTheUIThreadNorOvertakesWhatFollows) {
    ForgingBrowser b;
    std::atomic<size_t> nulls{0}, binary{0};
    b.client->onMessage = [&](CefRefPtr<CefProcessMessage> m) {
        if (cef_test::Narrow(m->GetName()) != "large") return false;
        CefRefPtr<CefListValue> args = m->GetArgumentList();
        nulls = args->GetList(0) ? args->GetList(0)->GetSize() : 0;
        binary = args->GetBinary(1) ? args->GetBinary(1)->GetSize() : 0;
        return true;
    };
    cef_test::UiThreadProbe probe;
    MemoryWatch watch;
    // Two in a row, then small messages.
    ASSERT_TRUE(b.Tell("forge", "large"));
    ASSERT_TRUE(b.Tell("forge", "large+after"));
    ASSERT_TRUE(b.client->WaitFor("OnProcessMessageReceived", "after|3", 120000));
    Sleep(1000);  // the trees are freed meanwhile
    ULONGLONG hold = probe.Stop();
    size_t growth = watch.Stop();
    b.client->onMessage = nullptr;
    printf("two frames of %u bytes: UI thread held at most %u ms (%u ms running), browser growth %u MiB\n",
           static_cast<unsigned>(ForgedBytes("large").size()), static_cast<unsigned>(hold),
           static_cast<unsigned>(probe.worstBusy()),
           static_cast<unsigned>(growth >> 20));
    EXPECT_EQ(kLargeNulls, nulls.load());
    EXPECT_EQ(kLargeBinary, binary.load());
    // In order: both large messages before the first small one after them.
    std::vector<std::string> order;
    for (const Event& e : b.client->Events())
        if (e.name == "OnProcessMessageReceived" && e.detail.compare(0, 5, "hello") != 0)
            order.push_back(e.detail.substr(0, e.detail.find('|')));
    EXPECT_EQ((std::vector<std::string>{"large", "large", "after", "after", "after"}), order);
    // Decoding or freeing it on the UI thread holds that thread's own processor for hundreds of milliseconds;
    // aside, the UI thread only hands the messages on.
    EXPECT_LT(probe.worstBusy(), 50u);
    // Two frames' trees at most, each within four times its bytes, and the bytes being read.
    EXPECT_LT(growth, 10 * ForgedBytes("large").size());
    EXPECT_EQ(0, b.client->Count("OnRenderProcessTerminated"));
}

TEST_F(CefHostileTest, NoFrameHoldsTheUIThreadForMoreThanFiftyMillisecondsOfItsOwnTime) {
    // A frame under 1 MiB whose values are many and cheap in bytes, eight times and then small messages; and a
    // header that announces 64 MiB followed by 3 bytes (the renderer then owes the rest and is ended).
    ForgingBrowser b;
    std::atomic<int> many{0};
    b.client->onMessage = [&](CefRefPtr<CefProcessMessage> m) {
        if (cef_test::Narrow(m->GetName()) != "many") return false;
        CefRefPtr<CefListValue> list = m->GetArgumentList()->GetList(0);
        if (list && list->GetSize() == 71000 && list->GetString(52999) == "abcdefg") ++many;
        return true;
    };
    ForgingBrowser header;
    // Only the frames' reading, not the browsers' start, while the UI thread's time is measured.
    cef_test::UiThreadProbe probe;
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(b.Tell("forge", "many_values"));
    ASSERT_TRUE(b.Tell("forge", "many_values+after"));
    ASSERT_TRUE(b.client->WaitFor("OnProcessMessageReceived", "after|3", 120000));
    EXPECT_EQ(8, many.load());
    ASSERT_TRUE(header.Tell("forge", "header_64MiB_then_3"));
    EXPECT_TRUE(header.Ended(Channel::kFrameTimeoutMs + 30000));
    probe.Stop();
    b.client->onMessage = nullptr;
    printf("frames of %u bytes: the UI thread ran at most %u ms in a round trip\n",
           static_cast<unsigned>(ForgedBytes("many_values").size()), static_cast<unsigned>(probe.worstBusy()));
    EXPECT_LT(probe.worstBusy(), 50u);
    EXPECT_EQ(0, b.client->Count("OnRenderProcessTerminated"));
}

TEST_F(CefHostileTest, AnHonestBurstOfTheApplicationsOwnSendsNeverEndsARendererThatReads) {
    // 16 messages of 16 MiB sent at once from the UI thread while the renderer's reader is stopped: past what
    // is kept queued for a renderer. Each is taken or refused at once; once the reader goes on, every one
    // taken arrives, in order, and the renderer lives on.
    ForgingBrowser b;
    std::wstring resumeName = L"kel_resume_reader_" + std::to_wstring(GetCurrentProcessId());
    HANDLE resume = CreateEventW(nullptr, TRUE, FALSE, resumeName.c_str());
    ASSERT_NE(nullptr, resume);
    ASSERT_TRUE(b.Tell("pause_reader", cef_test::Narrow(resumeName)));
    ASSERT_TRUE(b.client->WaitFor("OnProcessMessageReceived", "paused", 30000));
    std::mutex lock;
    std::vector<int> arrived;
    std::atomic<int> wrongSize{0};
    const int kSize = 16 * 1024 * 1024;
    b.client->onMessage = [&](CefRefPtr<CefProcessMessage> m) {
        if (cef_test::Narrow(m->GetName()) != "bulk_got") return false;
        if (m->GetArgumentList()->GetInt(1) != kSize) ++wrongSize;
        std::lock_guard<std::mutex> l(lock);
        arrived.push_back(m->GetArgumentList()->GetInt(0));
        return true;
    };
    auto bulk = [&](int index) {
        CefRefPtr<CefProcessMessage> m = BinaryMessage("bulk", kSize);
        m->GetArgumentList()->SetInt(1, index);
        return m;
    };
    std::vector<int> taken;
    std::vector<CefRefPtr<CefProcessMessage>> burst;
    for (int i = 0; i < 16; ++i) burst.push_back(bulk(i));
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CefRefPtr<CefBrowser> browser = b.client->Browser();
    CefPostTask(TID_UI, new cef_test::FunctionTask([&]() {
                    for (int i = 0; i < 16; ++i)
                        if (browser->SendProcessMessage(PID_RENDERER, burst[i])) taken.push_back(i);
                    SetEvent(done);
                }));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 300000));
    CloseHandle(done);
    burst.clear();
    SetEvent(resume);
    CloseHandle(resume);
    printf("%u of 16 sends taken at once\n", static_cast<unsigned>(taken.size()));
    ASSERT_FALSE(taken.empty());
    EXPECT_LT(taken.size(), 16u);  // 256 MiB: past the bound while the reader is stopped
    auto arrivedCount = [&]() {
        std::lock_guard<std::mutex> l(lock);
        return arrived.size();
    };
    for (int i = 0; i < 30000 && arrivedCount() < taken.size() && b.client->Count("OnRenderProcessTerminated") == 0;
         ++i)
        Sleep(10);
    // Once read, the renderer takes more.
    ASSERT_TRUE(browser->SendProcessMessage(PID_RENDERER, bulk(99)));
    taken.push_back(99);
    for (int i = 0; i < 30000 && arrivedCount() < taken.size() && b.client->Count("OnRenderProcessTerminated") == 0;
         ++i)
        Sleep(10);
    b.client->onMessage = nullptr;
    {
        std::lock_guard<std::mutex> l(lock);
        EXPECT_EQ(taken, arrived);
    }
    EXPECT_EQ(0, wrongSize.load());
    EXPECT_EQ(0, b.client->Count("OnRenderProcessTerminated"));
}

TEST_F(CefHostileTest, ARendererStreamingMessagesOfEverySizeIsNeverEndedEvenWhileTheUIThreadIsHeld) {
    // Half a minute of messages from 1 byte to 3 MiB, with the UI thread held for 12 s by one task after 8 s:
    // the renderer owes nothing while its bytes wait for the browser.
    ForgingBrowser b;
    std::atomic<int> got{0}, wrong{0};
    b.client->onMessage = [&](CefRefPtr<CefProcessMessage> m) {
        if (cef_test::Narrow(m->GetName()) != "streamed") return false;
        CefRefPtr<CefListValue> args = m->GetArgumentList();
        int n = got++;
        CefRefPtr<CefBinaryValue> bin = args->GetBinary(0);
        if (args->GetInt(1) != n || !bin || bin->GetSize() != StreamSize(n)) ++wrong;
        return true;
    };
    ASSERT_TRUE(b.Tell("stream", "", 30));
    Sleep(8000);
    CefPostTask(TID_UI, new cef_test::FunctionTask([]() { Sleep(12000); }));
    EXPECT_TRUE(b.client->WaitFor("OnProcessMessageReceived", "stream_done|", 120000));
    int sent = -1;
    for (const Event& e : b.client->Events())
        if (e.name == "OnProcessMessageReceived" && e.detail.compare(0, 12, "stream_done|") == 0)
            sent = atoi(e.detail.c_str() + 12);
    b.client->onMessage = nullptr;
    printf("%d messages streamed\n", sent);
    EXPECT_EQ(sent, got.load());
    EXPECT_GT(sent, 13);
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(0, b.client->Count("OnRenderProcessTerminated"));
}

TEST_F(CefHostileTest, AnAnswerTooLargeForAFrameReachesThePageAsAFailedRequest) {
    KEL_REQUIRE_HTTP_SERVER();
    // Within the body limit, but with its headers too large for a frame.
    std::string big = kel_test::HttpBase() + "/_/big/" + std::to_string(64u * 1024 * 1024 - 16);
    std::string page =
        Page("too-large.html",
             "<html><body><script>var x = new XMLHttpRequest(); x.open('GET', '" + big +
                 "', false);"
                 "try { x.send(); report('xhr ' + x.status); } catch (e) { report('xhr failed'); }"
                 "</script><script src='" +
                 big +
                 "'></script>"
                 "<script>report('script skipped');</script></body></html>");
    CefRefPtr<TestClient> client = new TestClient;
    HostWindow w(client, page);
    EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived", "report|xhr", 120000));
    EXPECT_FALSE(client->WaitFor("OnProcessMessageReceived", "report|xhr 200", 0));
    EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived", "report|script skipped", 120000));
    EXPECT_EQ(0, client->Count("OnRenderProcessTerminated"));
    CloseAndWait(w);
}

TEST_F(CefHostileTest, SendProcessMessageRefusesWhatCouldNotArriveAndCarriesWhatCan) {
    CefRefPtr<TestClient> client = new TestClient;
    HostWindow w(client, "");
    ASSERT_TRUE(client->WaitFor("OnProcessMessageReceived", "hello|"));
    std::mutex lock;
    std::vector<CefRefPtr<CefListValue>> got;
    client->onMessage = [&](CefRefPtr<CefProcessMessage> m) {
        std::string name = cef_test::Narrow(m->GetName());
        if (name != "echo" && name != "sent_back") return false;
        std::lock_guard<std::mutex> l(lock);
        got.push_back(m->GetArgumentList()->Copy());
        return true;
    };
    auto waitGot = [&](size_t n) {
        for (int i = 0; i < 3000; ++i) {
            {
                std::lock_guard<std::mutex> l(lock);
                if (got.size() >= n) return true;
            }
            Sleep(10);
        }
        return false;
    };
    CefRefPtr<CefBrowser> b = client->Browser();

    // Too large for a frame: refused at once, not lost on the way.
    EXPECT_FALSE(b->SendProcessMessage(PID_RENDERER, BinaryMessage("echo", 65u * 1024 * 1024)));
    // Too deep: refused; the deepest taken arrives and the renderer lives on.
    int deepest = 0;
    for (int d = 60; d <= 130; ++d) {
        if (!b->SendProcessMessage(PID_RENDERER, NestedMessage("echo", d))) break;
        deepest = d;
    }
    ASSERT_GE(deepest, 60);
    EXPECT_LT(deepest, 130);
    ASSERT_TRUE(waitGot(static_cast<size_t>(deepest - 59)));
    EXPECT_EQ(deepest, Depth(got.back()->GetList(0)));
    // What a page and its host really send: a long bridged string, a display list's worth of bytes.
    std::wstring text(150000, L'\u4e2d');
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("echo");
    m->GetArgumentList()->SetString(0, text);
    ASSERT_TRUE(b->SendProcessMessage(PID_RENDERER, m));
    CefRefPtr<CefProcessMessage> big = BinaryMessage("echo", 20u * 1024 * 1024);
    CefRefPtr<CefBinaryValue> sentBig = big->GetArgumentList()->GetBinary(0)->Copy();
    ASSERT_TRUE(b->SendProcessMessage(PID_RENDERER, big));
    ASSERT_TRUE(waitGot(static_cast<size_t>(deepest - 59) + 2));
    {
        std::lock_guard<std::mutex> l(lock);
        EXPECT_TRUE(text == got[got.size() - 2]->GetString(0).ToWString());
        EXPECT_TRUE(sentBig->IsEqual(got.back()->GetBinary(0)));
    }

    // The renderer's sends are refused by the same measure.
    struct {
        const char* kind;
        int size;
        const char* taken;
    } cases[] = {{"binary", 65 * 1024 * 1024, "false"}, {"deep", deepest + 1, "false"}, {"deep", deepest, "true"}};
    for (auto& c : cases) {
        CefRefPtr<CefProcessMessage> t = CefProcessMessage::Create("try_send");
        t->GetArgumentList()->SetString(0, c.kind);
        t->GetArgumentList()->SetInt(1, c.size);
        ASSERT_TRUE(b->SendProcessMessage(PID_RENDERER, t));
        std::string want = std::string("try_send_result|") + c.kind + " " + std::to_string(c.size) + "|";
        ASSERT_TRUE(client->WaitFor("OnProcessMessageReceived", want, 30000)) << want;
        EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived", want + c.taken, 0)) << want;
    }
    size_t before;
    {
        std::lock_guard<std::mutex> l(lock);
        before = got.size();
    }
    ASSERT_TRUE(waitGot(before)) << "the deepest message the renderer could send arrived";
    EXPECT_EQ(deepest, Depth(got.back()->GetList(0)));
    EXPECT_EQ(0, client->Count("OnRenderProcessTerminated"));
    client->onMessage = nullptr;
    CloseAndWait(w);
}

TEST_F(CefHostileTest, ClosingABrowserEndsItsRendererWhoseScriptNeverReturns) {
    KEL_REQUIRE_HTTP_SERVER();
    CefRefPtr<TestClient> client = new TestClient;
    HostWindow w(client, Page("close-loop.html", kLoopingPage));
    ASSERT_TRUE(client->WaitFor("OnProcessMessageReceived", "report|looping"));
    DWORD pid = RendererPids(client).at(0);
    CloseAndWait(w);
    EXPECT_TRUE(ProcessEnds(pid, 6000));
}

// A GetSource visitor that says when it is let go.
class ReleaseFlag : public CefStringVisitor {
public:
    explicit ReleaseFlag(std::atomic<bool>* released) : m_released(released) {}
    ~ReleaseFlag() override { *m_released = true; }
    void Visit(const CefString&) override {}

private:
    std::atomic<bool>* m_released;
    IMPLEMENT_REFCOUNTING(ReleaseFlag);
};

TEST_F(CefHostileTest, LeavingOrReloadingALoopingPageReplacesItsRendererAndLetsGoOfItsVisitors) {
    KEL_REQUIRE_HTTP_SERVER();
    std::string next = Page("next.html", "<html><body><script>report('next page')</script></body></html>");
    for (bool reload : {false, true}) {
        CefRefPtr<TestClient> client = new TestClient;
        HostWindow w(client, Page("leave-loop.html", kLoopingPage));
        ASSERT_TRUE(client->WaitFor("OnProcessMessageReceived", "report|looping"));
        DWORD pid = RendererPids(client).at(0);
        // The hung renderer never answers this; its replacement lets go of it.
        std::atomic<bool> released{false};
        client->Browser()->GetMainFrame()->GetSource(new ReleaseFlag(&released));
        DWORD start = GetTickCount();
        if (reload) {
            client->Browser()->Reload();
            for (int i = 0; i < 2000 && CountDetail(client, "OnProcessMessageReceived", "report|looping") < 2; ++i)
                Sleep(10);
            EXPECT_EQ(2, CountDetail(client, "OnProcessMessageReceived", "report|looping")) << "reload";
        } else {
            client->Browser()->GetMainFrame()->LoadURL(next);
            EXPECT_TRUE(client->WaitFor("OnLoadEnd", "main 200 " + next, 20000));
            EXPECT_TRUE(client->WaitFor("OnProcessMessageReceived", "report|next page", 1000));
        }
        printf("%s: the new document ran after %lu ms\n", reload ? "reload" : "navigation", GetTickCount() - start);
        std::vector<DWORD> pids = RendererPids(client);
        ASSERT_EQ(2u, pids.size()) << reload;
        EXPECT_NE(pid, pids[1]);
        EXPECT_TRUE(ProcessEnds(pid, 5000)) << reload;
        for (int i = 0; i < 500 && !released; ++i) Sleep(10);
        EXPECT_TRUE(released) << reload << ": the visitor is still held while the browser lives";
        // The replacement was not the crash a host would answer with a reload.
        EXPECT_EQ(0, client->Count("OnRenderProcessTerminated"));
        CloseAndWait(w);
        EXPECT_TRUE(ProcessEnds(pids[1], 6000)) << reload;
    }
}

// A browser process holding a looping page; writes its renderer's id to the file named in args, then waits to
// be ended from outside.
KEL_TEST_CHILD(browser_with_looping_page) {
    if (args.size() < 2) return 9;
    cef_test::StartEngine();
    CefRefPtr<TestClient> client = new TestClient;
    new HostWindow(client, std::string(args[0].begin(), args[0].end()));
    if (!client->WaitFor("OnProcessMessageReceived", "report|looping")) return 2;
    std::string pid = std::to_string(RendererPids(client).at(0));
    if (!kel_test::WriteFileBytes(args[1], pid)) return 3;
    Sleep(60000);
    return 4;
}

TEST(CefHostileProcess, NoRendererOutlivesItsBrowserProcess) {
    KEL_REQUIRE_HTTP_SERVER();
    kel_test::ScratchDir dir;
    std::wstring file = dir.file(L"renderer.pid");
    std::string url = Page("orphan-loop.html", kLoopingPage);
    void* child = kel_test::StartChild("browser_with_looping_page",
                                       std::wstring(url.begin(), url.end()) + L" \"" + file + L"\"");
    ASSERT_NE(nullptr, child);
    std::string pid;
    for (int i = 0; i < 600 && pid.empty(); ++i) {
        if (WaitForSingleObject(child, 50) == WAIT_OBJECT_0) break;
        kel_test::ReadFileBytes(file, &pid);
    }
    ASSERT_FALSE(pid.empty()) << "exit code " << kel_test::WaitChild(child, 0);
    TerminateProcess(child, 1);
    WaitForSingleObject(child, 5000);
    CloseHandle(child);
    EXPECT_TRUE(ProcessEnds(static_cast<DWORD>(strtoul(pid.c_str(), nullptr, 10)), 6000));
}

// A browser process that an outside job takes in after its first renderer started: its next renderer's job
// cannot nest in that job. args: the page, the file that says the first renderer runs (the second renderer's
// id follows in the same name with ".pid"), the event that says the process is in the job.
KEL_TEST_CHILD(browser_put_in_a_job) {
    if (args.size() < 3) return 9;
    cef_test::StartEngine();
    std::string url(args[0].begin(), args[0].end());
    CefRefPtr<TestClient> first = new TestClient;
    new HostWindow(first, url + "?first");
    if (!first->WaitFor("OnProcessMessageReceived", "report|looping")) return 2;
    HANDLE joined = OpenEventW(SYNCHRONIZE, FALSE, args[2].c_str());
    if (!joined || !kel_test::WriteFileBytes(args[1], "first") || WaitForSingleObject(joined, 30000) != WAIT_OBJECT_0)
        return 3;
    CefRefPtr<TestClient> second = new TestClient;
    new HostWindow(second, url + "?second");
    if (!second->WaitFor("OnProcessMessageReceived", "report|looping")) return 4;
    if (!kel_test::WriteFileBytes(args[1] + L".pid", std::to_string(RendererPids(second).at(0)))) return 5;
    Sleep(60000);
    return 6;
}

TEST(CefHostileProcess, RendererThatCannotJoinTheJobBreaksAwayOrStillEndsWithItsBrowserProcess) {
    KEL_REQUIRE_HTTP_SERVER();
    std::string url = Page("job-loop.html", kLoopingPage);
    for (bool breakawayAllowed : {true, false}) {
        SCOPED_TRACE(breakawayAllowed ? "the outer job lets renderers break away" : "it does not");
        HANDLE outer = CreateJobObjectW(nullptr, nullptr);
        ASSERT_NE(nullptr, outer);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
        info.BasicLimitInformation.LimitFlags = breakawayAllowed ? JOB_OBJECT_LIMIT_BREAKAWAY_OK : 0;
        ASSERT_TRUE(SetInformationJobObject(outer, JobObjectExtendedLimitInformation, &info, sizeof(info)));
        kel_test::ScratchDir dir;
        std::wstring file = dir.file(L"renderer.pid");
        std::wstring eventName = L"kel_job_joined_" + std::to_wstring(GetCurrentProcessId()) +
                                 (breakawayAllowed ? L"_away" : L"_kept");
        HANDLE joined = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
        void* child = kel_test::StartChild("browser_put_in_a_job", std::wstring(url.begin(), url.end()) + L" \"" +
                                                                       file + L"\" " + eventName);
        ASSERT_NE(nullptr, child);
        std::string text;
        for (int i = 0; i < 600 && text.empty(); ++i) {
            if (WaitForSingleObject(child, 50) == WAIT_OBJECT_0) break;
            kel_test::ReadFileBytes(file, &text);
        }
        ASSERT_EQ("first", text) << "exit code " << kel_test::WaitChild(child, 0);
        ASSERT_TRUE(AssignProcessToJobObject(outer, child));
        SetEvent(joined);
        text.clear();
        for (int i = 0; i < 600 && text.empty(); ++i) {
            if (WaitForSingleObject(child, 50) == WAIT_OBJECT_0) break;
            kel_test::ReadFileBytes(file + L".pid", &text);
        }
        DWORD pid = static_cast<DWORD>(strtoul(text.c_str(), nullptr, 10));
        ASSERT_NE(0u, pid) << text << ", exit code " << kel_test::WaitChild(child, 0);
        HANDLE renderer = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        ASSERT_NE(nullptr, renderer);
        BOOL inOuter = TRUE;
        ASSERT_TRUE(IsProcessInJob(renderer, outer, &inOuter));
        // Broken away, it is in the renderers' job alone.
        if (breakawayAllowed) {
            EXPECT_FALSE(inOuter);
        }
        TerminateProcess(child, 1);
        WaitForSingleObject(child, 5000);
        CloseHandle(child);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(renderer, 8000));
        TerminateProcess(renderer, 1);
        CloseHandle(renderer);
        CloseHandle(joined);
        CloseHandle(outer);
    }
}

// With a popup limit of 3: a page opening popups in a loop gets 3 windows and null for the rest, while another
// page still opens its own; once one closes, the first may open one again.
KEL_TEST_CHILD(popup_loop) {
    (void)args;
    cef_test::StartEngine();
    std::string blank = Page("blank.html", "<html><body>popup</body></html>");
    std::string opener = Page("opener.html",
                              "<html><body><script>var n = 0;"
                              "for (var i = 0; i < 8; i++) if (window.open('blank.html?' + i)) n++;"
                              "report('opened ' + n);</script></body></html>");
    CefRefPtr<TestClient> client = new TestClient;
    HostWindow* w = new HostWindow(client, opener);
    if (!client->WaitFor("OnProcessMessageReceived", "report|opened", 60000)) return 2;
    if (!client->WaitFor("OnProcessMessageReceived", "report|opened 3|", 0)) {
        fprintf(stderr, "popup_loop: not 'opened 3'\n");
        return 3;
    }
    if (client->Count("OnBeforePopup") != 3) return 4;
    std::vector<CefRefPtr<CefBrowser>> all = client->Browsers();
    if (all.size() != 4) return 5;
    // Another page's popups count apart: with the first page at its limit, it still opens one.
    std::string other = Page("other-opener.html",
                             "<html><body><script>report('other opened ' + (window.open('blank.html?other') ? 1 : 0));"
                             "</script></body></html>");
    CefRefPtr<TestClient> otherClient = new TestClient;
    new HostWindow(otherClient, other);
    if (!otherClient->WaitFor("OnProcessMessageReceived", "report|other opened", 60000)) return 8;
    if (!otherClient->WaitFor("OnProcessMessageReceived", "report|other opened 1|", 0)) {
        fprintf(stderr, "popup_loop: another page's window.open gave null\n");
        return 9;
    }
    all[1]->GetHost()->CloseBrowser(true);
    if (!client->WaitFor("OnBeforeClose", "", 20000)) return 6;
    all[0]->GetMainFrame()->ExecuteJavaScript("report('again ' + (window.open('blank.html?again') ? 1 : 0))",
                                              opener, 0);
    if (!client->WaitFor("OnProcessMessageReceived", "report|again 1|", 30000)) return 7;
    CefShutdown();
    (void)w;
    return 0;
}

TEST(CefHostileProcess, PopupLoopIsHeldToItsPagesLimitAndWindowOpenGivesNull) {
    KEL_REQUIRE_HTTP_SERVER();
    void* child = kel_test::StartChild("popup_loop", L"--popup-window-limit=3");
    ASSERT_NE(nullptr, child);
    EXPECT_EQ(0, kel_test::WaitChild(child, 120000));
    CloseHandle(child);
}

// The living processes that the process started (its handle, alive or ended; null for this one).
std::vector<DWORD> ChildProcesses(HANDLE process) {
    if (!process) process = GetCurrentProcess();
    std::vector<DWORD> pids;
    for (DWORD pid : kel_test::ChildProcessIds(GetProcessId(process), kel_test::ProcessStartTime(process)))
        if (!ProcessEnds(pid, 0)) pids.push_back(pid);
    return pids;
}

// A page whose popups open popups of the same page, three each and three levels deep (40 pages): each page
// stays within its own popup count, so only the bound on renderers (args[0], from the command line) holds the
// tree. Prints how far it got; ends with code 0 when the tree stopped at the bound.
KEL_TEST_CHILD(popup_tree) {
    const int bound = args.empty() ? 0 : std::stoi(args[0]);
    cef_test::StartEngine();
    std::string tree = Page("tree.html",
                            "<html><body><script>var h = location.href, d = +h.charAt(h.length - 1), n = 0;"
                            "if (d < 3) for (var i = 0; i < 3; i++) if (window.open('tree.html?d=' + (d + 1))) n++;"
                            "report('opened ' + n);</script></body></html>");
    CefRefPtr<TestClient> client = new TestClient;
    new HostWindow(client, tree + "?d=0");
    // Every page reports once its script ran; the tree has stopped when each browser's page has.
    int reports = 0, opened = 0;
    size_t browsers = 0;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 90000; Sleep(50)) {
        reports = opened = 0;
        for (const Event& e : client->Events()) {
            if (e.name != "OnProcessMessageReceived" || e.detail.compare(0, 14, "report|opened ") != 0) continue;
            ++reports;
            opened += atoi(e.detail.c_str() + 14);
        }
        browsers = client->Browsers().size();
        if (reports > 0 && static_cast<size_t>(reports) == browsers) break;
    }
    const size_t renderers = ChildProcesses(nullptr).size();
    printf("popup_tree: %zu browsers, %d pages ran, %d popups opened, %d let through, %zu renderers\n", browsers,
           reports, opened, client->Count("OnBeforePopup"), renderers);
    fflush(stdout);
    const bool held = static_cast<int>(browsers) == bound && reports == bound && opened == bound - 1 &&
                      client->Count("OnBeforePopup") == bound - 1 && static_cast<int>(renderers) == bound;
    CefShutdown();
    return held ? 0 : 2;
}

TEST(CefHostileProcess, APopupTreeStopsAtTheRenderersBound) {
    KEL_REQUIRE_HTTP_SERVER();
    void* child = kel_test::StartChild("popup_tree", L"6 --renderer-process-limit=6 --popup-window-limit=3");
    ASSERT_NE(nullptr, child);
    EXPECT_EQ(0, kel_test::WaitChild(child, 180000));
    CloseHandle(child);
}

// A browser process ended at any point while it starts renderers (some not yet in the renderers' job, or not
// yet running) leaves none behind.
TEST(CefHostileProcess, NoRendererOutlivesABrowserKilledWhileItStartsThem) {
    KEL_REQUIRE_HTTP_SERVER();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        void* child = kel_test::StartChild("popup_tree", L"12 --renderer-process-limit=12 --popup-window-limit=3");
        ASSERT_NE(nullptr, child);
        HANDLE browser = static_cast<HANDLE>(child);
        // Ended once its first renderer runs, and a little later each round, while the tree grows.
        std::vector<DWORD> seen;
        for (int i = 0; i < 3000 && seen.empty(); ++i) {
            seen = ChildProcesses(browser);
            if (seen.empty()) Sleep(5);
        }
        ASSERT_FALSE(seen.empty());
        Sleep(40 * round);
        for (DWORD pid : ChildProcesses(browser)) seen.push_back(pid);
        TerminateProcess(browser, 7);
        kel_test::WaitChild(child, 20000);
        // Also those it started after the last look: the snapshot keeps the parent's id of a dead parent.
        for (DWORD pid : ChildProcesses(browser)) seen.push_back(pid);
        CloseHandle(child);
        for (DWORD pid : seen) EXPECT_TRUE(ProcessEnds(pid, 10000)) << "renderer " << pid << " outlived its browser";
    }
}

// Browsers past what one wait of the UI loop could watch (two handles per renderer's channel, 64 a wait):
// every one gets a renderer that runs its page, and none is ended.
KEL_TEST_CHILD(many_browsers) {
    (void)args;
    cef_test::StartEngine();
    const int kBrowsers = 36;
    std::vector<CefRefPtr<TestClient>> clients;
    int ran = 0, terminated = 0;
    // Each browser's page runs before the next browser comes, so that the machine's load only slows them.
    const std::string page = Page("many.html", "<html><body><script>report('ran')</script></body></html>");
    for (int i = 0; i < kBrowsers; ++i) {
        clients.push_back(new TestClient);
        new HostWindow(clients.back(), page);
        if (!clients.back()->WaitFor("OnProcessMessageReceived", "report|ran", 60000)) {
            printf("many_browsers: browser %d ran no page\n", i + 1);
            break;
        }
        ++ran;
    }
    for (auto& client : clients) terminated += client->Count("OnRenderProcessTerminated");
    std::vector<DWORD> pids;
    for (auto& client : clients)
        for (DWORD pid : RendererPids(client)) pids.push_back(pid);
    int alive = 0;
    for (DWORD pid : pids) alive += ProcessEnds(pid, 0) ? 0 : 1;
    printf("many_browsers: %d of %d pages ran, %d renderers alive, %d terminations\n", ran, kBrowsers, alive,
           terminated);
    CefShutdown();
    return ran == kBrowsers && alive == kBrowsers && terminated == 0 ? 0 : 2;
}

TEST(CefHostileProcess, ThirtySixBrowsersEachGetALiveRenderer) {
    KEL_REQUIRE_HTTP_SERVER();
    void* child = kel_test::StartChild("many_browsers", L"");
    ASSERT_NE(nullptr, child);
    EXPECT_EQ(0, kel_test::WaitChild(child, 240000));
    CloseHandle(child);
}
