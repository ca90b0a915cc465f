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
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/channel.h"
#include "common/value_node.h"
#include "value_stress.h"

using cef_engine::Channel;
using cef_engine::Deserialize;
using cef_engine::MeasureSerialized;
using cef_engine::NodeOf;
using cef_engine::NodePtr;
using cef_engine::Serialize;

// Allocation failure on demand: armed with n, the n-th allocation after it throws bad_alloc, or length_error
// when g_failWithLength is set (as a string's resize past its largest size does).
static std::atomic<long> g_failIn{0};
static std::atomic<bool> g_failWithLength{false};

void* operator new(size_t size) {
    long left = g_failIn.load(std::memory_order_relaxed);
    if (left > 0 && g_failIn.fetch_sub(1) == 1) {
        if (g_failWithLength) throw std::length_error("too long");
        throw std::bad_alloc();
    }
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

// As many elements as a frame of frameBytes holds within the reader's node bound.
size_t MostElements(const Shape& shape, size_t frameBytes) {
    size_t maxNodes = Channel::FrameLimits(frameBytes).maxNodes - 8;
    return std::min(maxNodes / shape.nodesPerElement, (frameBytes - 64) / shape.element.size());
}

// Writes the frame of count elements into frame, whose buffer the search reuses (a fresh 16 MB block each time
// would cost more than the reader's work). The elements are copied in doubling runs.
const std::string& ShapeFrame(const Shape& shape, size_t count, size_t frameBytes, std::string& frame) {
    if (frame.capacity() < kFrameBytes) frame.reserve(kFrameBytes);  // a reserve of another size reallocates
    frame.assign(Wire::Frame(static_cast<uint32_t>(count + 1)).bytes);
    size_t start = frame.size(), total = count * shape.element.size();
    if (count) frame += shape.element;
    while (frame.size() - start < total) {
        size_t done = frame.size() - start;
        frame.append(frame.data() + start, std::min(done, total - done));
    }
    Wire filler;
    size_t fill = frameBytes > frame.size() + 5 ? frameBytes - frame.size() - 5 : 0;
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

// Every frame the reader accepts costs at most four times its bytes once decoded, or 64 MiB when that is more
// (plus the heap's growth step); what would cost more is refused before anything is built. Measured on the
// frame with the most elements the reader accepts, for the largest frames these shapes make and for frames of
// 2 MiB (where the floor gives the worst ratio of memory to bytes).
TEST_P(DecodedCost, StaysWithinFourTimesTheFrameOrTheFloor) {
    // What the reader sets up on first use is not a frame's cost.
    std::string body;
    ShapeFrame(GetParam(), 1, kFrameBytes, body);
    size_t at = 0;
    ASSERT_TRUE(Deserialize(body, at, Channel::FrameLimits(body.size())) != nullptr);
    for (size_t frameBytes : {kFrameBytes, size_t(2) << 20}) {
        size_t most = MostElements(GetParam(), frameBytes);
        size_t lo = 0, hi = most + 1;  // accepted at lo, refused at hi
        if (Accepts(ShapeFrame(GetParam(), hi - 1, frameBytes, body))) lo = hi - 1;
        while (hi - lo > 1) {
            size_t mid = lo + (hi - lo) / 2;
            (Accepts(ShapeFrame(GetParam(), mid, frameBytes, body)) ? lo : hi) = mid;
        }
        ShapeFrame(GetParam(), lo, frameBytes, body);
        size_t before = Committed();
        auto start = std::chrono::steady_clock::now();
        size_t pos = 0;
        NodePtr tree = Deserialize(body, pos, Channel::FrameLimits(body.size()));
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        size_t grown = Committed() - before;
        printf("%s: %zu of %zu elements, %zu bytes decoded in %.0f ms, memory +%.1f MB (%.2f x)\n",
               GetParam().name, lo, most, body.size(), ms, grown / 1e6, static_cast<double>(grown) / body.size());
        EXPECT_LE(grown, std::max(4 * body.size(), cef_engine::kDecodedFloor) + (1u << 20));
        ASSERT_TRUE(tree != nullptr);
        EXPECT_EQ(body.size(), pos);
        // What was decoded is what was sent.
        std::string again;
        Serialize(tree, again);
        EXPECT_TRUE(again == body);
    }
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
                          Wire().Type(VTYPE_DICTIONARY).U32(1).Wide(L"k").Type(VTYPE_INT).U32(1).bytes, 2},
                    Shape{"empty_dicts", Bytes({VTYPE_DICTIONARY, 0, 0, 0, 0}), 1},
                    Shape{"dicts_of_an_empty_key",
                          Wire().Type(VTYPE_DICTIONARY).U32(1).Wide(L"").Type(VTYPE_NULL).bytes, 2}),
    [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

// Honest messages of many small values (a game's scores, names and ids) fit a frame, both as the sender measures
// them and as the reader takes them; the memory their decoded trees take is printed.
TEST(ValueTree, HonestMessagesOfManySmallValuesFit) {
    struct Case {
        const char* name;
        std::function<void(CefRefPtr<CefListValue>)> fill;
    } cases[] = {
        {"1000000 small integers",
         [](CefRefPtr<CefListValue> l) {
             for (int k = 999999; k >= 0; --k) l->SetInt(k, k % 1000);
         }},
        {"200000 short strings",
         [](CefRefPtr<CefListValue> l) {
             for (int k = 199999; k >= 0; --k) l->SetString(k, L"player " + std::to_wstring(k));
         }},
        {"100000 keys",
         [](CefRefPtr<CefListValue> l) {
             CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
             for (int k = 0; k < 100000; ++k) d->SetInt(L"id" + std::to_wstring(k), k);
             l->SetDictionary(0, d);
         }},
    };
    for (const Case& c : cases) {
        CefRefPtr<CefListValue> payload = CefListValue::Create();
        c.fill(payload);
        EXPECT_TRUE(Channel::Fits(L"pm", NodeOf(payload))) << c.name;
        CefRefPtr<CefListValue> frame = CefListValue::Create();
        frame->SetString(0, "pm");
        frame->SetList(1, payload);
        std::string body;
        Serialize(NodeOf(frame), body);
        size_t before = Committed();
        size_t pos = 0;
        NodePtr tree = Deserialize(body, pos, Channel::FrameLimits(body.size()));
        size_t grown = Committed() - before;
        printf("%s: a frame of %.1f MB, decoded %.1f MB (%.2f x)\n", c.name, body.size() / 1e6, grown / 1e6,
               static_cast<double>(grown) / body.size());
        ASSERT_TRUE(tree != nullptr) << c.name;
        EXPECT_TRUE(cef_engine::NodesEqual(NodeOf(frame), tree)) << c.name;
    }
}

// Payloads of many small values go through as far as their cost allows, and what the sender measures is what
// the reader accepts.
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
            // The frame holds the payload as it was when the node was pinned.
            ASSERT_EQ(5 + 2 * kChars, out.size());
            std::string expected;
            expected.reserve(2 * kChars);
            for (size_t k = 0; k < kChars; ++k) expected.append("x\0", 2);
            EXPECT_TRUE(out.compare(5, std::string::npos, expected) == 0);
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

// Lengths of UTF-16 strings and dictionary keys whose byte count wraps a 32-bit size (2 * 0x80000001 is 2):
// refused by the 32-bit scanner too, and by Deserialize in this build. Tiny frames, so a 32-bit browser would
// decode them on its UI thread.
TEST(ValueTree, LengthsThatWrapA32BitSizeAreRefused) {
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"string of 0x80000001", Wire().Type(VTYPE_STRING).U32(0x80000001u).bytes + "ab"},
        {"string of 0x80000000", Wire().Type(VTYPE_STRING).U32(0x80000000u).bytes},
        {"string of 0xffffffff", Wire().Type(VTYPE_STRING).U32(0xffffffffu).bytes + std::string(2, 'x')},
        {"key of 0x80000001", Wire().Type(VTYPE_DICTIONARY).U32(1).U32(0x80000001u).bytes + "ab" +
                                  Bytes({VTYPE_NULL})},
        {"key of 0x80000002 in a frame", Wire::Frame(1).Type(VTYPE_DICTIONARY).U32(1).U32(0x80000002u).bytes +
                                             "abcd" + Bytes({VTYPE_INT, 1, 0, 0, 0})},
    };
    const cef_engine::ValueLimits limits{100, 1000};
    for (const Case& c : cases) {
        EXPECT_FALSE(cef_engine::ScanWith32BitSizes(c.body, limits)) << c.name;
        size_t pos = 0;
        EXPECT_TRUE(Deserialize(c.body, pos, limits) == nullptr) << c.name;
    }
    // The same shapes with honest lengths pass both.
    for (const std::string& body :
         {Wire().Type(VTYPE_STRING).Wide(L"a").bytes,
          Wire::Frame(1).Type(VTYPE_DICTIONARY).U32(1).Wide(L"ab").Type(VTYPE_INT).U32(1).bytes}) {
        EXPECT_TRUE(cef_engine::ScanWith32BitSizes(body, limits));
        size_t pos = 0;
        EXPECT_TRUE(Deserialize(body, pos, limits) != nullptr);
    }
}

// Whatever goes wrong while decoding (a length_error as a 32-bit string's resize throws, running out of
// memory), Deserialize gives null and throws nothing.
TEST(ValueTree, DecodingThrowsNothing) {
    Wire w = Wire::Frame(2);
    w.Type(VTYPE_STRING).Wide(L"a string longer than seven characters");
    w.Type(VTYPE_DICTIONARY).U32(1).Wide(L"key of some length").Type(VTYPE_INT).U32(1);
    for (bool length : {true, false}) {
        for (long failAt : {1L, 2L, 4L, 6L}) {
            g_failWithLength = length;
            g_failIn = failAt;
            size_t pos = 0;
            NodePtr tree;
            bool threw = false;
            try {
                tree = Deserialize(w.bytes, pos, cef_engine::ValueLimits{100, 1000});
            } catch (...) {
                threw = true;
            }
            g_failIn = 0;
            g_failWithLength = false;
            EXPECT_FALSE(threw) << failAt << (length ? " length_error" : " bad_alloc");
            EXPECT_TRUE(tree == nullptr) << failAt;
        }
    }
}

// What the reader accepts encodes to bytes it accepts again: a dictionary that names a key twice (whose
// dropped value's bytes would have paid for the kept one's cost) is refused; keys in any other order are
// taken, and the tree encodes in order.
TEST(ValueTree, WhatIsAcceptedEncodesToWhatIsAcceptedAgain) {
    auto intEntry = [](Wire& w, const wchar_t* key, uint32_t v) { w.Wide(key).Type(VTYPE_INT).U32(v); };
    Wire twice, twiceApart, nested, padded, unordered;
    twice.Type(VTYPE_DICTIONARY).U32(2);
    intEntry(twice, L"k", 1);
    intEntry(twice, L"k", 2);
    twiceApart.Type(VTYPE_DICTIONARY).U32(3);
    intEntry(twiceApart, L"b", 1);
    intEntry(twiceApart, L"a", 2);
    intEntry(twiceApart, L"b", 3);
    nested.Type(VTYPE_LIST).U32(1).Type(VTYPE_DICTIONARY).U32(2);
    intEntry(nested, L"", 1);
    intEntry(nested, L"", 1);
    // A large binary under the key first, then many nulls under it again.
    padded.Type(VTYPE_DICTIONARY).U32(2).Wide(L"k").Type(VTYPE_BINARY).U32(60000).bytes.append(60000, 'p');
    padded.Wide(L"k").Type(VTYPE_LIST).U32(6000).bytes.append(6000, static_cast<char>(VTYPE_NULL));
    unordered.Type(VTYPE_DICTIONARY).U32(3);
    intEntry(unordered, L"c", 1);
    intEntry(unordered, L"a", 2);
    intEntry(unordered, L"b", 3);
    const cef_engine::ValueLimits limits{100, 100000};
    for (const Wire* refused : {&twice, &twiceApart, &nested, &padded}) {
        size_t pos = 0;
        EXPECT_TRUE(Deserialize(refused->bytes, pos, limits) == nullptr) << refused->bytes.size();
    }
    size_t pos = 0;
    NodePtr tree = Deserialize(unordered.bytes, pos, limits);
    ASSERT_TRUE(tree != nullptr);
    ASSERT_EQ(3u, tree->dict().size());
    std::string again;
    Serialize(tree, again);
    size_t bytes = 0, nodes = 0;
    EXPECT_TRUE(MeasureSerialized(tree, 100, &bytes, &nodes));
    EXPECT_EQ(again.size(), bytes);
    pos = 0;
    NodePtr back = Deserialize(again, pos, limits);
    ASSERT_TRUE(back != nullptr);
    EXPECT_TRUE(cef_engine::NodesEqual(tree, back));
    EXPECT_EQ(2, back->dict().at(L"a")->i);
}

// A list, dictionary or binary object whose value was then set to something else is detached, as in CEF: it is
// invalid, reads give nothing, writes are refused, and setting it into another value is refused too (that
// value keeps what it held). Setting at the largest index is refused instead of wrapping to an empty list.
TEST(ValueTree, ObjectsDetachedFromTheirValueAreInvalid) {
    struct Kind {
        const char* name;
        // Sets a container or binary into v and gives the object v's getter returns for it.
        std::function<CefRefPtr<CefBaseRefCounted>(CefRefPtr<CefValue> v)> attach;
        std::function<bool(CefRefPtr<CefBaseRefCounted>)> valid;
        std::function<size_t(CefRefPtr<CefBaseRefCounted>)> size;
        std::function<bool(CefRefPtr<CefBaseRefCounted>)> write;
        // Sets the object into a fresh value, list and dictionary: how many of the three took it.
        std::function<int(CefRefPtr<CefBaseRefCounted>)> setInto;
    };
    auto asList = [](CefRefPtr<CefBaseRefCounted> o) { return dynamic_cast<CefListValue*>(o.get()); };
    auto asDict = [](CefRefPtr<CefBaseRefCounted> o) { return dynamic_cast<CefDictionaryValue*>(o.get()); };
    auto asBinary = [](CefRefPtr<CefBaseRefCounted> o) { return dynamic_cast<CefBinaryValue*>(o.get()); };
    auto setInto = [](const std::function<bool(CefRefPtr<CefValue>)>& intoValue,
                      const std::function<bool(CefRefPtr<CefListValue>)>& intoList,
                      const std::function<bool(CefRefPtr<CefDictionaryValue>)>& intoDict) {
        CefRefPtr<CefValue> v = CefValue::Create();
        v->SetString("kept");
        CefRefPtr<CefListValue> l = CefListValue::Create();
        CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
        int took = intoValue(v) + intoList(l) + intoDict(d);
        // What refused it holds what it held.
        if (!took) {
            EXPECT_TRUE(v->GetString() == "kept" && l->GetSize() == 0 && d->GetSize() == 0);
        }
        return took;
    };
    const unsigned char bytes[] = {1, 2, 3};
    Kind kinds[] = {
        {"list",
         [](CefRefPtr<CefValue> v) -> CefRefPtr<CefBaseRefCounted> {
             CefRefPtr<CefListValue> l = CefListValue::Create();
             l->SetInt(0, 5);
             v->SetList(l);
             return v->GetList().get();
         },
         [=](CefRefPtr<CefBaseRefCounted> o) { return asList(o)->IsValid(); },
         [=](CefRefPtr<CefBaseRefCounted> o) { return asList(o)->GetSize() + asList(o)->GetInt(0); },
         [=](CefRefPtr<CefBaseRefCounted> o) {
             return asList(o)->SetSize(3) || asList(o)->SetInt(0, 1) || asList(o)->Clear() || asList(o)->Remove(0);
         },
         [=](CefRefPtr<CefBaseRefCounted> o) {
             CefRefPtr<CefListValue> x = asList(o);
             return setInto([x](CefRefPtr<CefValue> v) { return v->SetList(x); },
                            [x](CefRefPtr<CefListValue> l) { return l->SetList(0, x); },
                            [x](CefRefPtr<CefDictionaryValue> d) { return d->SetList("k", x); });
         }},
        {"dictionary",
         [](CefRefPtr<CefValue> v) -> CefRefPtr<CefBaseRefCounted> {
             CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
             d->SetInt("a", 5);
             v->SetDictionary(d);
             return v->GetDictionary().get();
         },
         [=](CefRefPtr<CefBaseRefCounted> o) { return asDict(o)->IsValid(); },
         [=](CefRefPtr<CefBaseRefCounted> o) {
             CefDictionaryValue::KeyList keys;
             asDict(o)->GetKeys(keys);
             return asDict(o)->GetSize() + asDict(o)->GetInt("a") + keys.size() + asDict(o)->HasKey("a");
         },
         [=](CefRefPtr<CefBaseRefCounted> o) {
             return asDict(o)->SetInt("b", 1) || asDict(o)->Clear() || asDict(o)->Remove("a");
         },
         [=](CefRefPtr<CefBaseRefCounted> o) {
             CefRefPtr<CefDictionaryValue> x = asDict(o);
             return setInto([x](CefRefPtr<CefValue> v) { return v->SetDictionary(x); },
                            [x](CefRefPtr<CefListValue> l) { return l->SetDictionary(0, x); },
                            [x](CefRefPtr<CefDictionaryValue> d) { return d->SetDictionary("k", x); });
         }},
        {"binary",
         [&](CefRefPtr<CefValue> v) -> CefRefPtr<CefBaseRefCounted> {
             v->SetBinary(CefBinaryValue::Create(bytes, sizeof bytes));
             return v->GetBinary().get();
         },
         [=](CefRefPtr<CefBaseRefCounted> o) { return asBinary(o)->IsValid(); },
         [=](CefRefPtr<CefBaseRefCounted> o) {
             unsigned char got[3] = {};
             return asBinary(o)->GetSize() + asBinary(o)->GetData(got, sizeof got, 0) + (asBinary(o)->Copy() ? 1 : 0);
         },
         [](CefRefPtr<CefBaseRefCounted>) { return false; },  // a binary has no writes
         [=](CefRefPtr<CefBaseRefCounted> o) {
             CefRefPtr<CefBinaryValue> x = asBinary(o);
             return setInto([x](CefRefPtr<CefValue> v) { return v->SetBinary(x); },
                            [x](CefRefPtr<CefListValue> l) { return l->SetBinary(0, x); },
                            [x](CefRefPtr<CefDictionaryValue> d) { return d->SetBinary("k", x); });
         }},
    };
    for (const Kind& k : kinds) {
        CefRefPtr<CefValue> v = CefValue::Create();
        CefRefPtr<CefBaseRefCounted> o = k.attach(v);
        ASSERT_TRUE(o != nullptr) << k.name;
        EXPECT_TRUE(k.valid(o)) << k.name;
        EXPECT_GT(k.size(o), 0u) << k.name;
        EXPECT_EQ(3, k.setInto(o)) << k.name;
        v->SetInt(1);
        EXPECT_FALSE(k.valid(o)) << k.name;
        EXPECT_EQ(0u, k.size(o)) << k.name;
        EXPECT_FALSE(k.write(o)) << k.name;
        EXPECT_EQ(0, k.setInto(o)) << k.name;
        EXPECT_EQ(VTYPE_INT, v->GetType()) << k.name;
        EXPECT_EQ(1, v->GetInt()) << k.name;
        // A value of the same kind set again does not bring the detached object back.
        CefRefPtr<CefBaseRefCounted> again = k.attach(v);
        EXPECT_TRUE(k.valid(again)) << k.name;
        EXPECT_FALSE(k.valid(o)) << k.name;
    }

    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetInt(0, 7);
    const size_t kLast = static_cast<size_t>(-1);
    EXPECT_FALSE(list->SetInt(kLast, 1));
    EXPECT_FALSE(list->SetNull(kLast));
    EXPECT_FALSE(list->SetString(kLast, "x"));
    EXPECT_FALSE(list->SetList(kLast, CefListValue::Create()));
    EXPECT_FALSE(list->SetSize(kLast));
    EXPECT_FALSE(list->SetSize(kLast / 2));
    ASSERT_EQ(1u, list->GetSize());
    EXPECT_EQ(7, list->GetInt(0));
}

// Two threads on one tree: one sets a subtree that the other is changing into another value and reads values
// whose node the other sets anew; the copies and reads are taken under the trees' lock, so every read is of a
// whole value. The same runs natively under the thread and address sanitizers (native/value_tree_native.cpp).
TEST(ValueTree, TwoThreadsOnOneTree) {
    long changes = 0;
    EXPECT_EQ(0, cef_test::ValueTreeStress(2000, &changes));
    printf("%ld changes made meanwhile\n", changes);
}

// Building and freeing a tree of three million values on one thread takes the value pools' lock once per batch
// of values, not once per value, so that another thread's few values (the UI thread's own) never queue behind
// it. That thread's worst wait is printed beside its worst wait alone.
TEST(ValueTree, ALargeTreeTakesThePoolsLockInBatches) {
    const uint32_t kStrings = 1500000;  // a node and a string object each
    Wire w;
    w.Type(VTYPE_LIST).U32(kStrings);
    std::string one = Wire().Type(VTYPE_STRING).Wide(L"seven77").bytes;
    w.bytes.reserve(w.bytes.size() + kStrings * one.size());
    for (uint32_t k = 0; k < kStrings; ++k) w.bytes += one;
    auto smallValues = [](const std::atomic<bool>& stop, size_t rounds) {
        double worst = 0;
        for (size_t k = 0; !stop && k < rounds; ++k) {
            auto start = std::chrono::steady_clock::now();
            NodePtr a = cef_engine::IntNode(1);
            NodePtr b = cef_engine::StringNode(L"ab");
            a = b = nullptr;
            std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            worst = std::max(worst, took.count());
        }
        return worst;
    };
    std::atomic<bool> never{false}, done{false};
    double alone = smallValues(never, 200000);
    size_t before = cef_engine::ValuePoolLocks();
    std::thread builder([&]() {
        size_t pos = 0;
        NodePtr tree = Deserialize(w.bytes, pos, cef_engine::ValueLimits{2, kStrings + 1});
        EXPECT_TRUE(tree != nullptr);
        tree = nullptr;
        done = true;
    });
    double meanwhile = smallValues(done, static_cast<size_t>(-1));
    builder.join();
    size_t locks = cef_engine::ValuePoolLocks() - before;
    printf("%zu values built and freed: the pools' lock taken %zu times; another thread's two values took at "
           "worst %.2f ms meanwhile, %.2f ms alone\n",
           2 * static_cast<size_t>(kStrings), locks, meanwhile, alone);
    EXPECT_LT(locks, 2 * static_cast<size_t>(kStrings) / 16);
}
