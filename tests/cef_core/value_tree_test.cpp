// The value tree's binary form as the browser process reads it from a renderer: what a decoded frame may
// cost, encoding that does not keep other threads from their values, and decoding that survives running out
// of memory. Each test runs in a process of its own, so memory figures are this test's.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "common/channel.h"
#include "common/value_node.h"

using cef_engine::Channel;
using cef_engine::Deserialize;
using cef_engine::MeasureSerialized;
using cef_engine::NodeOf;
using cef_engine::NodePtr;
using cef_engine::Serialize;

// Allocation failure on demand: armed with n, the n-th allocation after it throws.
static std::atomic<long> g_failIn{0};

void* operator new(size_t size) {
    long left = g_failIn.load(std::memory_order_relaxed);
    if (left > 0 && g_failIn.fetch_sub(1) == 1) throw std::bad_alloc();
    if (void* p = HeapAlloc(GetProcessHeap(), 0, size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

// The frame bodies a renderer writes, byte by byte: [name, payload].
class Wire {
public:
    std::string bytes;
    Wire& Type(CefValueType t) {
        bytes += static_cast<char>(t);
        return *this;
    }
    Wire& U32(uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes += static_cast<char>((v >> (8 * k)) & 0xFF);
        return *this;
    }
    Wire& Wide(const std::wstring& s) {
        U32(static_cast<uint32_t>(s.size()));
        for (wchar_t c : s) bytes += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        return *this;
    }
    // The frame's own list, its name, and the start of a payload list of count elements.
    static Wire Frame(uint32_t count) {
        Wire w;
        w.Type(VTYPE_LIST).U32(2).Type(VTYPE_STRING).Wide(L"m").Type(VTYPE_LIST).U32(count);
        return w;
    }
};

// Private memory the process has committed, which is what the heap grows.
size_t Committed() {
    size_t total = 0;
    MEMORY_BASIC_INFORMATION mbi;
    const char* p = nullptr;
    while (VirtualQuery(p, &mbi, sizeof mbi) == sizeof mbi) {
        if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE) total += mbi.RegionSize;
        const char* next = static_cast<const char*>(mbi.BaseAddress) + mbi.RegionSize;
        if (next <= p) break;
        p = next;
    }
    return total;
}

// Frames of kFrameBytes: a payload list of copies of one element, then a binary that fills the frame.
struct Shape {
    const char* name;
    std::string element;  // one element's bytes
    uint32_t nodesPerElement;
};

const size_t kFrameBytes = 16800000;

// As many elements as the frame holds within the reader's node bound.
size_t MostElements(const Shape& shape) {
    size_t maxNodes = Channel::FrameLimits(kFrameBytes).maxNodes - 8;
    return std::min(maxNodes / shape.nodesPerElement, (kFrameBytes - 64) / shape.element.size());
}

// Writes the frame of count elements into frame, whose buffer the search reuses (a fresh 16 MB block each time
// would cost more than the reader's work). The elements are copied in doubling runs.
const std::string& ShapeFrame(const Shape& shape, size_t count, std::string& frame) {
    if (frame.capacity() < kFrameBytes) frame.reserve(kFrameBytes);  // a reserve of another size reallocates
    frame.assign(Wire::Frame(static_cast<uint32_t>(count + 1)).bytes);
    size_t start = frame.size(), total = count * shape.element.size();
    if (count) frame += shape.element;
    while (frame.size() - start < total) {
        size_t done = frame.size() - start;
        frame.append(frame.data() + start, std::min(done, total - done));
    }
    Wire filler;
    size_t fill = kFrameBytes > frame.size() + 5 ? kFrameBytes - frame.size() - 5 : 0;
    frame += filler.Type(VTYPE_BINARY).U32(static_cast<uint32_t>(fill)).bytes;
    frame.append(fill, '\x5a');
    return frame;
}

std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (int c : v) s += static_cast<char>(c);
    return s;
}

// Whether the reader takes a frame in, without building it: the first allocation fails, and was asked for.
bool Accepts(const std::string& body) {
    size_t pos = 0;
    g_failIn = 1;
    NodePtr tree;
    try {
        tree = Deserialize(body, pos, Channel::FrameLimits(body.size()));
    } catch (const std::bad_alloc&) {
    }
    return g_failIn.exchange(0) == 0;
}

class DecodedCost : public testing::TestWithParam<Shape> {};

}  // namespace

// Every frame the reader accepts costs at most four times its bytes once decoded (plus the heap's growth
// step); what would cost more is refused before anything is built. Measured on the frame with the most
// elements the reader accepts.
TEST_P(DecodedCost, StaysWithinFourTimesTheFrame) {
    // What the reader sets up on first use is not a frame's cost.
    std::string body;
    ShapeFrame(GetParam(), 1, body);
    size_t at = 0;
    ASSERT_TRUE(Deserialize(body, at, Channel::FrameLimits(body.size())) != nullptr);
    size_t lo = 0, hi = MostElements(GetParam()) + 1;  // accepted at lo, refused at hi
    if (Accepts(ShapeFrame(GetParam(), hi - 1, body))) lo = hi - 1;
    while (hi - lo > 1) {
        size_t mid = lo + (hi - lo) / 2;
        (Accepts(ShapeFrame(GetParam(), mid, body)) ? lo : hi) = mid;
    }
    ShapeFrame(GetParam(), lo, body);
    size_t before = Committed();
    auto start = std::chrono::steady_clock::now();
    size_t pos = 0;
    NodePtr tree = Deserialize(body, pos, Channel::FrameLimits(body.size()));
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    size_t grown = Committed() - before;
    printf("%s: %zu of %zu elements, %zu bytes decoded in %.0f ms, memory +%.1f MB (%.2f x)\n",
           GetParam().name, lo, MostElements(GetParam()), body.size(), ms, grown / 1e6,
           static_cast<double>(grown) / body.size());
    EXPECT_LE(grown, 4 * body.size() + (1u << 20));
    ASSERT_TRUE(tree != nullptr);
    EXPECT_EQ(body.size(), pos);
    // What was decoded is what was sent.
    std::string again;
    Serialize(tree, again);
    EXPECT_TRUE(again == body);
}

INSTANTIATE_TEST_SUITE_P(
    WorstCaseFrames, DecodedCost,
    testing::Values(Shape{"nulls", Bytes({VTYPE_NULL}), 1}, Shape{"bools", Bytes({VTYPE_BOOL, 1}), 1},
                    Shape{"ints", Bytes({VTYPE_INT, 7, 0, 0, 0}), 1},
                    Shape{"doubles", Bytes({VTYPE_DOUBLE, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}), 1},
                    Shape{"empty_strings", Bytes({VTYPE_STRING, 0, 0, 0, 0}), 1},
                    Shape{"strings_of_8", Wire().Type(VTYPE_STRING).Wide(L"abcdefgh").bytes, 1},
                    Shape{"one_byte_binaries", Bytes({VTYPE_BINARY, 1, 0, 0, 0, 9}), 1},
                    Shape{"empty_lists", Bytes({VTYPE_LIST, 0, 0, 0, 0}), 1},
                    Shape{"lists_of_a_null", Bytes({VTYPE_LIST, 1, 0, 0, 0, VTYPE_NULL}), 2},
                    Shape{"dicts_of_one_key",
                          Wire().Type(VTYPE_DICTIONARY).U32(1).Wide(L"k").Type(VTYPE_INT).U32(1).bytes, 2}),
    [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

// Honest payloads of many small values still go through, and what the sender measures is what the reader
// accepts.
TEST(ValueTree, SenderAndReaderAgreeOnWhatFits) {
    struct Case {
        size_t count;
        int kind;  // 0 null, 1 int, 2 double, 3 short string
    } cases[] = {{100, 0},    {2000, 1}, {20000, 1},   {20000, 2},
                 {200000, 2}, {1000, 3}, {2000000, 0}, {2000000, 1}};
    for (const Case& c : cases) {
        CefRefPtr<CefListValue> list = CefListValue::Create();
        list->SetSize(c.count);
        for (size_t k = 0; c.kind && k < c.count; ++k) {
            if (c.kind == 1) list->SetInt(k, static_cast<int>(k));
            if (c.kind == 2) list->SetDouble(k, k + 0.5);
            if (c.kind == 3) list->SetString(k, L"item " + std::to_wstring(k));
        }
        NodePtr node = NodeOf(list);
        size_t bytes = 0, nodes = 0;
        bool fits = MeasureSerialized(node, 100, &bytes, &nodes);
        std::string wire;
        Serialize(node, wire);
        EXPECT_EQ(wire.size(), bytes);
        size_t pos = 0;
        NodePtr back = Deserialize(wire, pos, cef_engine::ValueLimits{100, nodes});
        EXPECT_EQ(fits, back != nullptr) << c.count << " of kind " << c.kind;
        if (back) {
            EXPECT_TRUE(cef_engine::NodesEqual(node, back));
        }
        if (c.count <= 2000 || c.kind == 2) {
            EXPECT_TRUE(fits) << c.count << " of kind " << c.kind;
        }
    }
}

// Encoding a frame as large as a channel carries does not hold the trees' lock throughout: another thread's
// value calls go on meanwhile instead of waiting for the whole frame. A large payload is copied without the
// lock (and a value set into it meanwhile leaves the frame as it was); many small ones take it in slices.
TEST(ValueTree, SerializeLetsOtherThreadsUseTheirValues) {
    const size_t kChars = Channel::kMaxFrame / 2 - 64;
    CefRefPtr<CefValue> large = CefValue::Create();
    large->SetString(std::wstring(kChars, L'x'));
    CefRefPtr<CefListValue> many = CefListValue::Create();
    for (int k = 0; k < 100000; ++k) many->SetString(k, std::wstring(300, L'y'));
    CefRefPtr<CefValue> manyValue = CefValue::Create();
    manyValue->SetList(many);
    for (CefRefPtr<CefValue> tree : {large, manyValue}) {
        CefRefPtr<CefListValue> other = CefListValue::Create();
        other->SetInt(0, 1);
        std::atomic<bool> started{false}, done{false};
        std::string out;
        std::thread writer([&]() {
            started = true;
            Serialize(NodeOf(tree), out);
            done = true;
        });
        while (!started) std::this_thread::yield();
        Sleep(20);
        // Calls made while the frame is being encoded, and those that also returned before it was done.
        int calls = 0, returnedMeanwhile = 0;
        double longest = 0;
        while (!done) {
            auto before = std::chrono::steady_clock::now();
            if (calls == 0 && tree == large) tree->SetInt(5);
            EXPECT_EQ(1u, other->GetSize());
            auto took = std::chrono::steady_clock::now() - before;
            longest = std::max(longest, std::chrono::duration<double, std::milli>(took).count());
            ++calls;
            if (!done) ++returnedMeanwhile;
        }
        writer.join();
        printf("%d value calls, %d of them returned while the frame was encoded; the longest took %.2f ms\n",
               calls, returnedMeanwhile, longest);
        EXPECT_GE(returnedMeanwhile, 50);
        if (tree == large) {
            ASSERT_EQ(5 + 2 * kChars, out.size());
            EXPECT_EQ(std::string::npos, out.find_first_not_of(std::string("x\0", 2), 5));
            EXPECT_EQ(VTYPE_INT, large->GetType());
        } else {
            size_t pos = 0;
            EXPECT_TRUE(Deserialize(out, pos, cef_engine::ValueLimits{2, 200000}) != nullptr);
        }
    }
}

// A tree changed while it is encoded (which a sender must not do) still gives a well-formed frame.
TEST(ValueTree, SerializeOfAChangingTreeStaysWellFormed) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    for (int k = 0; k < 4000; ++k) list->SetString(k, std::wstring(200, L'a' + k % 26));
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    for (int k = 0; k < 4000; ++k) dict->SetString(L"key" + std::to_wstring(k), std::wstring(200, L'b'));
    CefRefPtr<CefListValue> root = CefListValue::Create();
    root->SetList(0, list);
    root->SetDictionary(1, dict);
    list = root->GetList(0);
    dict = root->GetDictionary(1);
    std::atomic<bool> stop{false};
    std::thread changer([&]() {
        for (int k = 0; !stop; ++k) {
            list->Remove(static_cast<size_t>(k * 7919) % (list->GetSize() + 1));
            dict->Remove(L"key" + std::to_wstring(k * 13 % 4000));
            if (CefRefPtr<CefValue> v = list->GetValue(0)) v->SetInt(k);
        }
    });
    for (int round = 0; round < 20; ++round) {
        std::string wire;
        Serialize(NodeOf(root), wire);
        size_t pos = 0;
        EXPECT_TRUE(Deserialize(wire, pos, cef_engine::ValueLimits{100, 1u << 20}) != nullptr) << round;
        EXPECT_EQ(wire.size(), pos);
    }
    stop = true;
    changer.join();
}

// Running out of memory while decoding gives null, and the process goes on: the next decode works.
TEST(ValueTree, AllocationFailureWhileDecodingGivesNull) {
    Wire w = Wire::Frame(300);
    for (int k = 0; k < 100; ++k) {
        w.Type(VTYPE_STRING).Wide(L"a string of some length " + std::to_wstring(k));
        w.Type(VTYPE_DICTIONARY).U32(1).Wide(L"key of some length").Type(VTYPE_INT).U32(k);
        w.Type(VTYPE_BINARY).U32(3).bytes += "abc";
    }
    for (long failAt : {1L, 2L, 3L, 50L, 333L, 600L}) {
        size_t pos = 0;
        NodePtr tree;
        bool threw = false;
        g_failIn = failAt;
        try {
            tree = Deserialize(w.bytes, pos, cef_engine::ValueLimits{100, 100000});
        } catch (...) {
            threw = true;
        }
        g_failIn = 0;
        EXPECT_FALSE(threw) << "allocation " << failAt;
        EXPECT_TRUE(tree == nullptr) << "allocation " << failAt;
    }
    size_t pos = 0;
    NodePtr tree = Deserialize(w.bytes, pos, cef_engine::ValueLimits{100, 100000});
    ASSERT_TRUE(tree != nullptr);
    std::string again;
    Serialize(tree, again);
    EXPECT_TRUE(again == w.bytes);
}
