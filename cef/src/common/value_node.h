// The tree behind CefValue, CefListValue and CefDictionaryValue, and its binary form for the channel.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_values.h"

namespace cef_engine {

struct ValueNode {
    CefValueType type = VTYPE_NULL;
    bool b = false;
    int i = 0;
    double d = 0;
    std::wstring s;
    std::vector<uint8_t> bin;
    std::vector<std::shared_ptr<ValueNode>> list;
    std::map<std::wstring, std::shared_ptr<ValueNode>> dict;
};
typedef std::shared_ptr<ValueNode> NodePtr;

NodePtr NewNode(CefValueType type);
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

// Binary form: a type byte and its payload; strings as UTF-16 with a 32-bit length.
void Serialize(const NodePtr& n, std::string& out);

// Bounds on a tree in binary form: depth counts from the root (0), nodes counts every value.
struct ValueLimits {
    int maxDepth;
    size_t maxNodes;
};
// What Serialize would write: its bytes and nodes; false when the tree is deeper than max_depth or holds a
// value that has no binary form.
bool MeasureSerialized(const NodePtr& n, int max_depth, size_t* bytes, size_t* nodes);
// Null on malformed input or input over the limits.
NodePtr Deserialize(const std::string& in, size_t& pos, const ValueLimits& limits);

}  // namespace cef_engine
