// The tree behind CefValue, CefListValue and CefDictionaryValue, and its binary form for the channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "include/cef_values.h"

namespace cef_engine {

class ValueNode;
typedef CefRefPtr<ValueNode> NodePtr;

// One value: its kind, a scalar, and for strings, binaries, lists and dictionaries a payload of its own,
// allocated with the node. Small, since a decoded frame may hold millions of them.
class ValueNode {
public:
    typedef std::vector<NodePtr> List;
    typedef std::map<std::wstring, NodePtr> Dict;

    explicit ValueNode(CefValueType kind);
    ~ValueNode();
    ValueNode(const ValueNode&) = delete;
    ValueNode& operator=(const ValueNode&) = delete;
    // From a pool of the node's size.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);

    void AddRef() const { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void Release() const {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    // The payload of the node's kind. Asked of a node of another kind, they give an empty one that is not
    // part of the node (what is written to it goes nowhere).
    std::wstring& s();
    std::vector<uint8_t>& bin();
    List& list();
    Dict& dict();
    const std::wstring& s() const;
    const std::vector<uint8_t>& bin() const;
    const List& list() const;
    const Dict& dict() const;

    // Exchanges kind, scalar and payload with other: how a value is set in place.
    void Swap(ValueNode& other);

private:
    mutable std::atomic<int> m_refs{0};

public:
    // Read-only outside Swap: the payload follows it. generation counts the node's swaps (modulo 2^24), so that
    // an object made for one payload can tell that the node has another.
    CefValueType type : 8;
    uint32_t generation : 24;
    union {
        bool b;
        int i;
        double d;
    };

private:
    void* m_payload = nullptr;  // std::wstring, std::vector<uint8_t>, List or Dict, after type
};

NodePtr NewNode(CefValueType type);
// How many times the pools of nodes and payloads have taken their locks.
size_t ValuePoolLocks();
NodePtr StringNode(const std::wstring& s);
NodePtr IntNode(int v);
NodePtr DeepCopy(const NodePtr& n, bool exclude_empty_children = false);
bool NodesEqual(const NodePtr& a, const NodePtr& b);

// Wrappers that share (not copy) a node: a container got from another one is a reference into it.
CefRefPtr<CefValue> WrapValue(const NodePtr& n, bool read_only);
CefRefPtr<CefListValue> WrapList(const NodePtr& n, bool read_only);
CefRefPtr<CefDictionaryValue> WrapDictionary(const NodePtr& n, bool read_only);
NodePtr NodeOf(CefRefPtr<CefValue> v);
NodePtr NodeOf(CefRefPtr<CefListValue> v);
NodePtr NodeOf(CefRefPtr<CefDictionaryValue> v);
NodePtr NodeOf(CefRefPtr<CefBinaryValue> v);

// Binary form: a type byte and its payload; strings as UTF-16 with a 32-bit length. The trees' lock is taken
// in slices, so that other threads' value calls do not wait for a whole frame; a tree changed meanwhile (it
// must not be) still gives a well-formed result.
void Serialize(const NodePtr& n, std::string& out);

// Bounds on a tree in binary form: depth counts from the root (0), nodes counts every value.
struct ValueLimits {
    int maxDepth;
    size_t maxNodes;
};
// What a decoded tree may cost in memory: this many times its binary form's bytes or kDecodedFloor, whichever
// is more, plus kDecodedSlack. The floor lets honest messages of many small values through (a million
// integers cost about 32 MB); the largest frame's tree still costs at most four times its bytes.
const size_t kDecodedCostRatio = 4;
const size_t kDecodedFloor = 64 * 1024 * 1024;
const size_t kDecodedSlack = 64 * 1024;
// What Serialize would write: its bytes and nodes; false when the tree is deeper than max_depth, holds a
// value that has no binary form, or would cost more once decoded than its bytes allow (see above).
bool MeasureSerialized(const NodePtr& n, int max_depth, size_t* bytes, size_t* nodes);
// Null on malformed input (a dictionary that names a key twice too), input over the limits or over the cost
// its bytes allow, and when memory runs out; it throws nothing.
NodePtr Deserialize(const std::string& in, size_t& pos, const ValueLimits& limits);
// Whether Deserialize's checks pass for the tree at the start of in, with every size computed in 32 bits as a
// 32-bit process does (for tests on a 64-bit build).
bool ScanWith32BitSizes(const std::string& in, const ValueLimits& limits);
// Whether Deserialize would take the binary form at pos, and how many values it holds (the work of decoding it).
bool ScanSerialized(const std::string& in, size_t pos, const ValueLimits& limits, size_t* nodes);

}  // namespace cef_engine
