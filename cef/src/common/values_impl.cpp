#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "common/slot_pool.h"
#include "common/value_node.h"

namespace cef_engine {

namespace {

// Nodes, and the string, binary and list objects of their payloads, come from pools of their size: a heap
// block would cost three times as much.
SlotPool& NodePool() {
    static SlotPool* pool = new SlotPool(sizeof(ValueNode));
    return *pool;
}
SlotPool& PayloadPool() {
    static SlotPool* pool =
        new SlotPool(std::max({sizeof(std::wstring), sizeof(std::vector<uint8_t>), sizeof(ValueNode::List)}));
    return *pool;
}
template <class T>
T* NewPayload() {
    void* block = PayloadPool().Take();
    return new (block) T();
}
template <class T>
void DeletePayload(void* payload) {
    static_cast<T*>(payload)->~T();
    PayloadPool().Give(payload);
}

}  // namespace

void* ValueNode::operator new(size_t size) {
    return size == NodePool().SlotSize() ? NodePool().Take() : ::operator new(size);
}
void ValueNode::operator delete(void* p, size_t size) {
    if (size == NodePool().SlotSize()) NodePool().Give(p);
    else ::operator delete(p);
}

ValueNode::ValueNode(CefValueType kind) : type(kind), generation(0), d(0) {
    switch (kind) {
        case VTYPE_STRING: m_payload = NewPayload<std::wstring>(); break;
        case VTYPE_BINARY: m_payload = NewPayload<std::vector<uint8_t>>(); break;
        case VTYPE_LIST: m_payload = NewPayload<List>(); break;
        case VTYPE_DICTIONARY: m_payload = new Dict; break;
        default: break;
    }
}

ValueNode::~ValueNode() {
    switch (type) {
        case VTYPE_STRING: DeletePayload<std::wstring>(m_payload); break;
        case VTYPE_BINARY: DeletePayload<std::vector<uint8_t>>(m_payload); break;
        case VTYPE_LIST: DeletePayload<List>(m_payload); break;
        case VTYPE_DICTIONARY: delete static_cast<Dict*>(m_payload); break;
        default: break;
    }
}

// What a node of another kind gives: empty on every call.
template <class T>
static T& Sink() {
    static T* sink = new T;
    sink->clear();
    return *sink;
}

std::wstring& ValueNode::s() {
    return type == VTYPE_STRING ? *static_cast<std::wstring*>(m_payload) : Sink<std::wstring>();
}
std::vector<uint8_t>& ValueNode::bin() {
    typedef std::vector<uint8_t> Bytes;
    return type == VTYPE_BINARY ? *static_cast<Bytes*>(m_payload) : Sink<Bytes>();
}
ValueNode::List& ValueNode::list() {
    return type == VTYPE_LIST ? *static_cast<List*>(m_payload) : Sink<List>();
}
ValueNode::Dict& ValueNode::dict() {
    return type == VTYPE_DICTIONARY ? *static_cast<Dict*>(m_payload) : Sink<Dict>();
}
const std::wstring& ValueNode::s() const { return const_cast<ValueNode*>(this)->s(); }
const std::vector<uint8_t>& ValueNode::bin() const { return const_cast<ValueNode*>(this)->bin(); }
const ValueNode::List& ValueNode::list() const { return const_cast<ValueNode*>(this)->list(); }
const ValueNode::Dict& ValueNode::dict() const { return const_cast<ValueNode*>(this)->dict(); }

void ValueNode::Swap(ValueNode& other) {
    CefValueType t = type;
    type = other.type;
    other.type = t;
    ++generation;
    ++other.generation;
    std::swap(d, other.d);
    std::swap(m_payload, other.m_payload);
}

static_assert(sizeof(ValueNode) <= 24, "a node stays small: a decoded frame may hold millions");

NodePtr NewNode(CefValueType type) { return new ValueNode(type); }

size_t ValuePoolLocks() { return NodePool().LockCount() + PayloadPool().LockCount(); }

NodePtr StringNode(const std::wstring& s) {
    NodePtr n = NewNode(VTYPE_STRING);
    n->s() = s;
    return n;
}

NodePtr IntNode(int v) {
    NodePtr n = NewNode(VTYPE_INT);
    n->i = v;
    return n;
}

static bool IsEmptyContainer(const NodePtr& n) {
    return (n->type == VTYPE_LIST && n->list().empty()) || (n->type == VTYPE_DICTIONARY && n->dict().empty());
}

NodePtr DeepCopy(const NodePtr& n, bool exclude_empty_children) {
    if (!n) return NewNode(VTYPE_NULL);
    NodePtr c = NewNode(n->type);
    c->d = n->d;
    switch (n->type) {
        case VTYPE_STRING: c->s() = n->s(); break;
        case VTYPE_BINARY: c->bin() = n->bin(); break;
        case VTYPE_LIST:
            c->list().reserve(n->list().size());
            for (const NodePtr& e : n->list()) c->list().push_back(DeepCopy(e, exclude_empty_children));
            break;
        case VTYPE_DICTIONARY:
            for (const auto& kv : n->dict()) {
                NodePtr e = DeepCopy(kv.second, exclude_empty_children);
                if (exclude_empty_children && IsEmptyContainer(e)) continue;
                c->dict().emplace_hint(c->dict().end(), kv.first, e);
            }
            break;
        default: break;
    }
    return c;
}

bool NodesEqual(const NodePtr& a, const NodePtr& b) {
    if (!a || !b) return a == b;
    if (a->type != b->type) return false;
    switch (a->type) {
        case VTYPE_BOOL: return a->b == b->b;
        case VTYPE_INT: return a->i == b->i;
        case VTYPE_DOUBLE: return a->d == b->d;
        case VTYPE_STRING: return a->s() == b->s();
        case VTYPE_BINARY: return a->bin() == b->bin();
        case VTYPE_LIST:
            if (a->list().size() != b->list().size()) return false;
            for (size_t i = 0; i < a->list().size(); ++i)
                if (!NodesEqual(a->list()[i], b->list()[i])) return false;
            return true;
        case VTYPE_DICTIONARY: {
            if (a->dict().size() != b->dict().size()) return false;
            for (auto ia = a->dict().begin(), ib = b->dict().begin(); ia != a->dict().end(); ++ia, ++ib)
                if (ia->first != ib->first || !NodesEqual(ia->second, ib->second)) return false;
            return true;
        }
        default: return true;
    }
}

namespace {

// Values are not guarded by CEF either; one lock keeps concurrent readers and writers from corrupting the tree.
std::mutex& TreeLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
// Threads waiting for the lock, so that a long holder (Serialize) can let them have it between its slices.
std::atomic<int>& TreeWaiters() {
    static std::atomic<int>* n = new std::atomic<int>(0);
    return *n;
}

class TreeGuard {
public:
    TreeGuard() { Lock(); }
    ~TreeGuard() { TreeLock().unlock(); }
    TreeGuard(const TreeGuard&) = delete;
    TreeGuard& operator=(const TreeGuard&) = delete;
    // Lets the threads that wait for the lock have it before this one takes it again.
    void Pause() {
        if (TreeWaiters().load(std::memory_order_acquire) == 0) return;
        TreeLock().unlock();
        for (int k = 0; k < 1000 && TreeWaiters().load(std::memory_order_acquire) > 0; ++k)
            std::this_thread::yield();
        Lock();
    }
    // For work on what no other thread changes meanwhile (see Pins).
    void Unlock() { TreeLock().unlock(); }
    void Relock() { Lock(); }

private:
    static void Lock() {
        TreeWaiters().fetch_add(1, std::memory_order_acq_rel);
        TreeLock().lock();
        TreeWaiters().fetch_sub(1, std::memory_order_acq_rel);
    }
};

// Nodes whose payload Serialize copies with the lock released, and what values set into them meanwhile
// replaced: kept until the copies are done. Both under the lock.
std::vector<const ValueNode*>& Pins() {
    static std::vector<const ValueNode*>* pins = new std::vector<const ValueNode*>;
    return *pins;
}
std::vector<NodePtr>& Replaced() {
    static std::vector<NodePtr>* replaced = new std::vector<NodePtr>;
    return *replaced;
}

// A binary, list or dictionary object stays attached to its node while the node holds the payload it was made
// for: once a value set into the node replaced it, the object is invalid, as in CEF (reads give nothing,
// writes are refused).
class Attached {
public:
    Attached(NodePtr n, CefValueType kind) : m_node(std::move(n)), m_kind(kind), m_generation(m_node->generation) {}
    // Under the lock.
    bool Live() const { return m_node->type == m_kind && m_node->generation == m_generation; }
    NodePtr m_node;

private:
    CefValueType m_kind;
    uint32_t m_generation;
};

// A value to set into another, and the object it came from when that may have been detached.
struct Source {
    NodePtr node;
    const Attached* from = nullptr;
    // Under the lock.
    bool Ok() const { return node && (!from || from->Live()); }
};

class BinaryValueImpl : public CefBinaryValue, public Attached {
public:
    explicit BinaryValueImpl(NodePtr n) : Attached(std::move(n), VTYPE_BINARY) {}
    bool IsValid() override {
        TreeGuard l;
        return Live();
    }
    bool IsOwned() override { return false; }
    bool IsSame(CefRefPtr<CefBinaryValue> that) override { return that && NodeOf(that) == m_node; }
    bool IsEqual(CefRefPtr<CefBinaryValue> that) override {
        TreeGuard l;
        return that && Live() && NodesEqual(NodeOf(that), m_node);
    }
    CefRefPtr<CefBinaryValue> Copy() override {
        TreeGuard l;
        return Live() ? new BinaryValueImpl(DeepCopy(m_node)) : nullptr;
    }
    size_t GetSize() override {
        TreeGuard l;
        return Live() ? m_node->bin().size() : 0;
    }
    size_t GetData(void* buffer, size_t buffer_size, size_t data_offset) override {
        TreeGuard l;
        if (!buffer || !Live() || data_offset >= m_node->bin().size()) return 0;
        size_t n = std::min(buffer_size, m_node->bin().size() - data_offset);
        memcpy(buffer, m_node->bin().data() + data_offset, n);
        return n;
    }
    IMPLEMENT_REFCOUNTING(BinaryValueImpl);
};

// Setting a value stores a copy of it, so a tree can never contain itself.
NodePtr CopyIn(const NodePtr& n) { return DeepCopy(n); }

Source From(CefRefPtr<CefValue> v) { return Source{NodeOf(v)}; }
Source From(CefRefPtr<CefBinaryValue> v);
Source From(CefRefPtr<CefListValue> v);
Source From(CefRefPtr<CefDictionaryValue> v);

// What a node holds as each kind of value (nothing when it is of another kind); under the lock.
bool AsBool(const NodePtr& n) { return n && n->type == VTYPE_BOOL && n->b; }
int AsInt(const NodePtr& n) { return n && n->type == VTYPE_INT ? n->i : 0; }
double AsDouble(const NodePtr& n) {
    return !n ? 0.0 : n->type == VTYPE_DOUBLE ? n->d : n->type == VTYPE_INT ? n->i : 0.0;
}
CefString AsString(const NodePtr& n) { return n && n->type == VTYPE_STRING ? CefString(n->s()) : CefString(); }
CefRefPtr<CefBinaryValue> AsBinary(const NodePtr& n) {
    return n && n->type == VTYPE_BINARY ? new BinaryValueImpl(n) : nullptr;
}
CefRefPtr<CefDictionaryValue> AsDictionary(const NodePtr& n, bool ro) {
    return n && n->type == VTYPE_DICTIONARY ? WrapDictionary(n, ro) : nullptr;
}
CefRefPtr<CefListValue> AsList(const NodePtr& n, bool ro) {
    return n && n->type == VTYPE_LIST ? WrapList(n, ro) : nullptr;
}

NodePtr BoolNode(bool v) {
    NodePtr n = NewNode(VTYPE_BOOL);
    n->b = v;
    return n;
}
NodePtr DoubleNode(double v) {
    NodePtr n = NewNode(VTYPE_DOUBLE);
    n->d = v;
    return n;
}
NodePtr TextNode(const CefString& v) { return StringNode(v.ToWString()); }

class ValueImpl : public CefValue {
public:
    ValueImpl(NodePtr n, bool ro) : m_node(std::move(n)), m_ro(ro) {}
    bool IsValid() override { return true; }
    bool IsOwned() override { return false; }
    bool IsReadOnly() override { return m_ro; }
    bool IsSame(CefRefPtr<CefValue> that) override { return that && NodeOf(that) == m_node; }
    bool IsEqual(CefRefPtr<CefValue> that) override {
        TreeGuard l;
        return that && NodesEqual(NodeOf(that), m_node);
    }
    CefRefPtr<CefValue> Copy() override {
        TreeGuard l;
        return new ValueImpl(DeepCopy(m_node), false);
    }
    CefValueType GetType() override {
        TreeGuard l;
        return m_node->type;
    }
    bool GetBool() override {
        TreeGuard l;
        return AsBool(m_node);
    }
    int GetInt() override {
        TreeGuard l;
        return AsInt(m_node);
    }
    double GetDouble() override {
        TreeGuard l;
        return AsDouble(m_node);
    }
    CefString GetString() override {
        TreeGuard l;
        return AsString(m_node);
    }
    CefRefPtr<CefBinaryValue> GetBinary() override {
        TreeGuard l;
        return AsBinary(m_node);
    }
    CefRefPtr<CefDictionaryValue> GetDictionary() override {
        TreeGuard l;
        return AsDictionary(m_node, m_ro);
    }
    CefRefPtr<CefListValue> GetList() override {
        TreeGuard l;
        return AsList(m_node, m_ro);
    }
    bool Reset(const Source& src) {
        if (m_ro) return false;
        TreeGuard l;
        if (!src.Ok()) return false;
        NodePtr c;
        bool pinned = std::find(Pins().begin(), Pins().end(), m_node.get()) != Pins().end();
        try {
            c = CopyIn(src.node);
            if (pinned) Replaced().reserve(Replaced().size() + 1);
        } catch (const std::exception&) {
            return false;
        }
        m_node->Swap(*c);
        // c now holds the old payload, which a Serialize may be copying.
        if (pinned) Replaced().push_back(c);
        return true;
    }
    bool SetNull() override { return Reset(Source{NewNode(VTYPE_NULL)}); }
    bool SetBool(bool v) override { return Reset(Source{BoolNode(v)}); }
    bool SetInt(int v) override { return Reset(Source{IntNode(v)}); }
    bool SetDouble(double v) override { return Reset(Source{DoubleNode(v)}); }
    bool SetString(const CefString& v) override { return Reset(Source{TextNode(v)}); }
    bool SetBinary(CefRefPtr<CefBinaryValue> v) override { return Reset(From(v)); }
    bool SetDictionary(CefRefPtr<CefDictionaryValue> v) override { return Reset(From(v)); }
    bool SetList(CefRefPtr<CefListValue> v) override { return Reset(From(v)); }
    NodePtr m_node;
    bool m_ro;
    IMPLEMENT_REFCOUNTING(ValueImpl);
};

class ListValueImpl : public CefListValue, public Attached {
public:
    ListValueImpl(NodePtr n, bool ro) : Attached(std::move(n), VTYPE_LIST), m_ro(ro) {}
    bool IsValid() override {
        TreeGuard l;
        return Live();
    }
    bool IsOwned() override { return false; }
    bool IsReadOnly() override { return m_ro; }
    bool IsSame(CefRefPtr<CefListValue> that) override { return that && NodeOf(that) == m_node; }
    bool IsEqual(CefRefPtr<CefListValue> that) override {
        TreeGuard l;
        return that && Live() && NodesEqual(NodeOf(that), m_node);
    }
    CefRefPtr<CefListValue> Copy() override {
        TreeGuard l;
        return Live() ? new ListValueImpl(DeepCopy(m_node), false) : nullptr;
    }
    // Grows with nulls; a size the process cannot hold is refused and the list stays as it was.
    bool SetSize(size_t size) override {
        if (m_ro) return false;
        TreeGuard l;
        if (!Live()) return false;
        ValueNode::List& list = m_node->list();
        size_t old = list.size();
        try {
            list.resize(size);
            for (size_t i = old; i < size; ++i) list[i] = NewNode(VTYPE_NULL);
        } catch (const std::exception&) {
            list.resize(old);
            return false;
        }
        return true;
    }
    size_t GetSize() override {
        TreeGuard l;
        return Live() ? m_node->list().size() : 0;
    }
    bool Clear() override {
        if (m_ro) return false;
        TreeGuard l;
        if (!Live()) return false;
        m_node->list().clear();
        return true;
    }
    bool Remove(size_t index) override {
        if (m_ro) return false;
        TreeGuard l;
        if (!Live() || index >= m_node->list().size()) return false;
        m_node->list().erase(m_node->list().begin() + index);
        return true;
    }
    // f given the element at index (null when there is none), under the lock.
    template <class F>
    auto Read(size_t index, const F& f) -> decltype(f(NodePtr())) {
        TreeGuard l;
        return f(Live() && index < m_node->list().size() ? m_node->list()[index] : nullptr);
    }
    CefValueType GetType(size_t index) override {
        return Read(index, [](const NodePtr& n) { return n ? n->type : VTYPE_INVALID; });
    }
    CefRefPtr<CefValue> GetValue(size_t index) override {
        return Read(index, [this](const NodePtr& n) { return n ? WrapValue(n, m_ro) : nullptr; });
    }
    bool GetBool(size_t index) override {
        return Read(index, AsBool);
    }
    int GetInt(size_t index) override {
        return Read(index, AsInt);
    }
    double GetDouble(size_t index) override { return Read(index, AsDouble); }
    CefString GetString(size_t index) override { return Read(index, AsString); }
    CefRefPtr<CefBinaryValue> GetBinary(size_t index) override { return Read(index, AsBinary); }
    CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) override {
        return Read(index, [this](const NodePtr& n) { return AsDictionary(n, m_ro); });
    }
    CefRefPtr<CefListValue> GetList(size_t index) override {
        return Read(index, [this](const NodePtr& n) { return AsList(n, m_ro); });
    }
    // Setting past the end grows the list with nulls, as CEF does; an index the process cannot reach is
    // refused.
    bool Put(size_t index, const Source& v) {
        if (m_ro) return false;
        TreeGuard l;
        if (!Live() || !v.Ok()) return false;
        ValueNode::List& list = m_node->list();
        size_t old = list.size();
        try {
            NodePtr c = CopyIn(v.node);
            if (index >= old) {
                if (index >= list.max_size()) return false;
                list.resize(index + 1);
                for (size_t i = old; i < index; ++i) list[i] = NewNode(VTYPE_NULL);
            }
            list[index].swap(c);
        } catch (const std::exception&) {
            list.resize(old);
            return false;
        }
        return true;
    }
    bool SetValue(size_t index, CefRefPtr<CefValue> v) override { return Put(index, From(v)); }
    bool SetNull(size_t index) override { return Put(index, Source{NewNode(VTYPE_NULL)}); }
    bool SetBool(size_t index, bool v) override { return Put(index, Source{BoolNode(v)}); }
    bool SetInt(size_t index, int v) override { return Put(index, Source{IntNode(v)}); }
    bool SetDouble(size_t index, double v) override { return Put(index, Source{DoubleNode(v)}); }
    bool SetString(size_t index, const CefString& v) override { return Put(index, Source{TextNode(v)}); }
    bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> v) override { return Put(index, From(v)); }
    bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> v) override { return Put(index, From(v)); }
    bool SetList(size_t index, CefRefPtr<CefListValue> v) override { return Put(index, From(v)); }
    bool m_ro;
    IMPLEMENT_REFCOUNTING(ListValueImpl);
};

class DictionaryValueImpl : public CefDictionaryValue, public Attached {
public:
    DictionaryValueImpl(NodePtr n, bool ro) : Attached(std::move(n), VTYPE_DICTIONARY), m_ro(ro) {}
    bool IsValid() override {
        TreeGuard l;
        return Live();
    }
    bool IsOwned() override { return false; }
    bool IsReadOnly() override { return m_ro; }
    bool IsSame(CefRefPtr<CefDictionaryValue> that) override { return that && NodeOf(that) == m_node; }
    bool IsEqual(CefRefPtr<CefDictionaryValue> that) override {
        TreeGuard l;
        return that && Live() && NodesEqual(NodeOf(that), m_node);
    }
    CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children) override {
        TreeGuard l;
        return Live() ? new DictionaryValueImpl(DeepCopy(m_node, exclude_empty_children), false) : nullptr;
    }
    size_t GetSize() override {
        TreeGuard l;
        return Live() ? m_node->dict().size() : 0;
    }
    bool Clear() override {
        if (m_ro) return false;
        TreeGuard l;
        if (!Live()) return false;
        m_node->dict().clear();
        return true;
    }
    bool HasKey(const CefString& key) override {
        return Read(key, [](const NodePtr& n) { return n != nullptr; });
    }
    bool GetKeys(KeyList& keys) override {
        TreeGuard l;
        if (!Live()) return false;
        for (const auto& kv : m_node->dict()) keys.push_back(kv.first);
        return true;
    }
    bool Remove(const CefString& key) override {
        if (m_ro) return false;
        std::wstring k = key.ToWString();
        TreeGuard l;
        return Live() && m_node->dict().erase(k) > 0;
    }
    // f given the value under key (null when there is none), under the lock.
    template <class F>
    auto Read(const CefString& key, const F& f) -> decltype(f(NodePtr())) {
        std::wstring k = key.ToWString();
        TreeGuard l;
        NodePtr n;
        if (Live()) {
            auto it = m_node->dict().find(k);
            if (it != m_node->dict().end()) n = it->second;
        }
        return f(n);
    }
    CefValueType GetType(const CefString& key) override {
        return Read(key, [](const NodePtr& n) { return n ? n->type : VTYPE_INVALID; });
    }
    CefRefPtr<CefValue> GetValue(const CefString& key) override {
        return Read(key, [this](const NodePtr& n) { return n ? WrapValue(n, m_ro) : nullptr; });
    }
    bool GetBool(const CefString& key) override {
        return Read(key, AsBool);
    }
    int GetInt(const CefString& key) override {
        return Read(key, AsInt);
    }
    double GetDouble(const CefString& key) override { return Read(key, AsDouble); }
    CefString GetString(const CefString& key) override { return Read(key, AsString); }
    CefRefPtr<CefBinaryValue> GetBinary(const CefString& key) override { return Read(key, AsBinary); }
    CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) override {
        return Read(key, [this](const NodePtr& n) { return AsDictionary(n, m_ro); });
    }
    CefRefPtr<CefListValue> GetList(const CefString& key) override {
        return Read(key, [this](const NodePtr& n) { return AsList(n, m_ro); });
    }
    bool Put(const CefString& key, const Source& v) {
        if (m_ro) return false;
        std::wstring k = key.ToWString();
        TreeGuard l;
        if (!Live() || !v.Ok()) return false;
        try {
            NodePtr c = CopyIn(v.node);
            m_node->dict()[k].swap(c);
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }
    bool SetValue(const CefString& key, CefRefPtr<CefValue> v) override { return Put(key, From(v)); }
    bool SetNull(const CefString& key) override { return Put(key, Source{NewNode(VTYPE_NULL)}); }
    bool SetBool(const CefString& key, bool v) override { return Put(key, Source{BoolNode(v)}); }
    bool SetInt(const CefString& key, int v) override { return Put(key, Source{IntNode(v)}); }
    bool SetDouble(const CefString& key, double v) override { return Put(key, Source{DoubleNode(v)}); }
    bool SetString(const CefString& key, const CefString& v) override { return Put(key, Source{TextNode(v)}); }
    bool SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> v) override { return Put(key, From(v)); }
    bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> v) override {
        return Put(key, From(v));
    }
    bool SetList(const CefString& key, CefRefPtr<CefListValue> v) override { return Put(key, From(v)); }
    bool m_ro;
    IMPLEMENT_REFCOUNTING(DictionaryValueImpl);
};

Source From(CefRefPtr<CefBinaryValue> v) {
    return v ? Source{NodeOf(v), static_cast<BinaryValueImpl*>(v.get())} : Source{};
}
Source From(CefRefPtr<CefListValue> v) {
    return v ? Source{NodeOf(v), static_cast<ListValueImpl*>(v.get())} : Source{};
}
Source From(CefRefPtr<CefDictionaryValue> v) {
    return v ? Source{NodeOf(v), static_cast<DictionaryValueImpl*>(v.get())} : Source{};
}

}  // namespace

CefRefPtr<CefValue> WrapValue(const NodePtr& n, bool ro) { return new ValueImpl(n, ro); }
CefRefPtr<CefListValue> WrapList(const NodePtr& n, bool ro) { return new ListValueImpl(n, ro); }
CefRefPtr<CefDictionaryValue> WrapDictionary(const NodePtr& n, bool ro) { return new DictionaryValueImpl(n, ro); }
NodePtr NodeOf(CefRefPtr<CefValue> v) { return v ? static_cast<ValueImpl*>(v.get())->m_node : nullptr; }
NodePtr NodeOf(CefRefPtr<CefListValue> v) { return v ? static_cast<ListValueImpl*>(v.get())->m_node : nullptr; }
NodePtr NodeOf(CefRefPtr<CefDictionaryValue> v) {
    return v ? static_cast<DictionaryValueImpl*>(v.get())->m_node : nullptr;
}
NodePtr NodeOf(CefRefPtr<CefBinaryValue> v) {
    return v ? static_cast<BinaryValueImpl*>(v.get())->m_node : nullptr;
}

// ---- binary form ----

namespace {

void PutU32(char* at, uint32_t v) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Serialize's walk. It holds the lock and lets waiting threads have it after every slice of output, and
// copies large payloads without it; each container is read again after a pause, and what a changed tree no
// longer holds is written as nulls and zeros, so that the counts already written stay true (a dictionary's
// count is set afterwards).
class Writer {
public:
    Writer(std::string& out, TreeGuard& guard) : m_out(out), m_guard(guard) {}

    // Grow may release the lock: what a node holds is read after it.
    void Node(const NodePtr& n) {
        CefValueType t = n ? n->type : VTYPE_NULL;
        *Grow(1) = static_cast<char>(t);
        switch (t) {
            case VTYPE_BOOL: {
                char* at = Grow(1);
                *at = static_cast<char>(n->b ? 1 : 0);
                break;
            }
            case VTYPE_INT: {
                char* at = Grow(4);
                PutU32(at, static_cast<uint32_t>(n->i));
                break;
            }
            case VTYPE_DOUBLE: {
                char* at = Grow(8);
                memcpy(at, &n->d, 8);
                break;
            }
            case VTYPE_STRING: String(n); break;
            case VTYPE_BINARY: Binary(n); break;
            case VTYPE_LIST: {
                size_t cnt = n->type == VTYPE_LIST ? n->list().size() : 0;
                PutU32(Grow(4), static_cast<uint32_t>(cnt));
                for (size_t k = 0; k < cnt; ++k) {
                    const ValueNode::List* list = n->type == VTYPE_LIST ? &n->list() : nullptr;
                    Node(list && k < list->size() ? (*list)[k] : nullptr);
                }
                break;
            }
            case VTYPE_DICTIONARY: Dictionary(n); break;
            default: break;
        }
        Pause();
    }

private:
    static const size_t kSlice = 64 * 1024;

    // Room for n more bytes at the end of the output, which is this walk's own: a large one, and a longer
    // buffer, are made with the lock released.
    char* Grow(size_t n) {
        size_t at = m_out.size();
        if (n < kSlice && m_out.capacity() - at >= n) {
            m_out.resize(at + n);
            m_written += n;
            return &m_out[at];
        }
        m_guard.Unlock();
        try {
            if (m_out.capacity() - at < n) m_out.reserve(std::max(at + n, 2 * m_out.capacity()));
            m_out.resize(at + n);
        } catch (...) {
            m_guard.Relock();
            throw;
        }
        m_guard.Relock();
        m_written = 0;
        return &m_out[at];
    }
    void Pause() {
        if (m_written < kSlice) return;
        m_written = 0;
        m_guard.Pause();
    }
    static void PutWide(char* at, const wchar_t* s, size_t n) {
        for (size_t k = 0; k < n; ++k) {
            at[2 * k] = static_cast<char>(s[k] & 0xFF);
            at[2 * k + 1] = static_cast<char>((s[k] >> 8) & 0xFF);
        }
    }
    void Key(const std::wstring& key) {
        PutU32(Grow(4), static_cast<uint32_t>(key.size()));
        PutWide(Grow(2 * key.size()), key.data(), key.size());
    }
    void String(const NodePtr& n) {
        Payload<std::wstring>(
            n, [](const NodePtr& x) { return x->type == VTYPE_STRING ? &x->s() : nullptr; }, 2,
            [](char* at, const std::wstring* s, size_t have) {
                if (have) PutWide(at, s->data(), have);
            });
    }
    void Binary(const NodePtr& n) {
        Payload<std::vector<uint8_t>>(
            n, [](const NodePtr& x) { return x->type == VTYPE_BINARY ? &x->bin() : nullptr; }, 1,
            [](char* at, const std::vector<uint8_t>* bin, size_t have) {
                if (have) memcpy(at, bin->data(), have);
            });
    }
    // Keeps a node's payload as it is while pinned: a value set into the node meanwhile leaves it to Replaced.
    // Made and ended with the lock held.
    struct Pinned {
        const ValueNode* node;
        explicit Pinned(const ValueNode* n) : node(n) {
            if (node) Pins().push_back(node);
        }
        ~Pinned() {
            if (!node) return;
            Pins().erase(std::find(Pins().begin(), Pins().end(), node));
            if (Pins().empty()) Replaced().clear();
        }
    };
    // A payload's length, then its units of unit bytes, put by put(at, payload, count). A large payload is
    // pinned before its length is read, so that what is written is the payload of that length even when a
    // value is set into the node meanwhile, and it is copied with the lock released.
    template <class T, class Of, class Put>
    void Payload(const NodePtr& n, const Of& of, size_t unit, const Put& put) {
        const T* p = of(n);
        size_t len = p ? p->size() : 0;
        bool large = unit * len >= kSlice;
        Pinned pin(large ? n.get() : nullptr);
        PutU32(Grow(4), static_cast<uint32_t>(len));
        char* at = Grow(unit * len);
        if (!large) p = of(n);  // Grow may have let a value be set into the node
        size_t have = p ? std::min(len, p->size()) : 0;
        memset(at + unit * have, 0, unit * (len - have));
        if (!large) {
            put(at, p, have);
            return;
        }
        m_guard.Unlock();
        put(at, p, have);
        m_guard.Relock();
        m_written = 0;
    }
    // Entries are found again by key after each one, since the map may have changed meanwhile; when it has
    // fewer, the count is set to what was written (a key never repeats: a reader refuses that).
    void Dictionary(const NodePtr& n) {
        size_t cnt = n->type == VTYPE_DICTIONARY ? n->dict().size() : 0;
        size_t countAt = m_out.size();
        PutU32(Grow(4), static_cast<uint32_t>(cnt));
        std::wstring key;
        size_t k = 0;
        for (; k < cnt; ++k) {
            if (n->type != VTYPE_DICTIONARY) break;
            const ValueNode::Dict& dict = n->dict();
            auto it = k == 0 ? dict.begin() : dict.upper_bound(key);
            if (it == dict.end()) break;
            key = it->first;
            NodePtr value = it->second;
            Key(key);
            Node(value);
        }
        if (k < cnt) PutU32(&m_out[countAt], static_cast<uint32_t>(k));
    }

    std::string& m_out;
    TreeGuard& m_guard;
    size_t m_written = 0;
};

}  // namespace

void Serialize(const NodePtr& n, std::string& out) {
    TreeGuard guard;
    Writer(out, guard).Node(n);
}

namespace {

// Size arithmetic of the scanner and the cost model, in the size type of the process (a test runs it with 32
// bits on a 64-bit build): what does not fit saturates at the type's largest value instead of wrapping.
template <class Size>
struct Sat {
    static constexpr Size kMax = std::numeric_limits<Size>::max();
    static Size Add(Size a, Size b) { return a > kMax - b ? kMax : a + b; }
    static Size Mul(Size a, Size b) { return b && a > kMax / b ? kMax : a * b; }
};

// What decoding costs in memory, from the sizes a node's binary form gives: the node and its payload object
// (from their pools), and the payload's own heap buffer (strings of up to seven characters are kept within
// the string object). The heap's blocks have a header and come in steps of 16 bytes, the smallest 48, in a
// 32-bit process too (its heap takes 92 bytes for a list entry holding eight characters, not the 76 that
// steps of 8 would give); large ones take whole pages.
template <class Size>
Size Block(Size n) {
    typedef Sat<Size> S;
    const Size unit = 16;
    if (n >= 64 * 1024) return S::Add(n, unit + 4095) / 4096 * 4096;
    return std::max<Size>((n + 2 * unit - 1) / unit * unit, 3 * unit);
}
template <class Size>
Size WideCost(Size chars) {
    return chars > 7 ? Block<Size>(Sat<Size>::Mul(Sat<Size>::Add(chars, 1), sizeof(wchar_t))) : 0;
}
// A node with a payload of len characters, bytes or entries; a dictionary's keys are counted with KeyCost.
template <class Size>
Size NodeCost(int type, Size len) {
    Size cost = NodePool().BlockCost();
    Size payload = PayloadPool().BlockCost();
    switch (type) {
        case VTYPE_STRING: return Sat<Size>::Add(cost + payload, WideCost<Size>(len));
        case VTYPE_BINARY: return Sat<Size>::Add(cost + payload, len ? Block<Size>(len) : 0);
        case VTYPE_LIST:
            return Sat<Size>::Add(cost + payload, len ? Block<Size>(Sat<Size>::Mul(len, sizeof(NodePtr))) : 0);
        case VTYPE_DICTIONARY: return cost + Block<Size>(sizeof(ValueNode::Dict));
        default: return cost;
    }
}
template <class Size>
Size KeyCost(Size chars) {
    // A map entry: its tree links and colour, the key and the value's pointer.
    return Sat<Size>::Add(Block<Size>(4 * sizeof(void*) + sizeof(std::wstring) + sizeof(NodePtr)),
                          WideCost<Size>(chars));
}
// What a tree of that many bytes may cost once decoded.
template <class Size>
Size Allowed(Size bytes) {
    return Sat<Size>::Add(std::max<Size>(Sat<Size>::Mul(kDecodedCostRatio, bytes), kDecodedFloor), kDecodedSlack);
}

// Walks what Serialize would write without writing it; stops descending past the depth limit, so a tree
// nested without end (or a cycle) costs no more than the limit.
struct Measure {
    typedef Sat<size_t> S;
    int maxDepth;
    size_t bytes = 0;
    size_t nodes = 0;
    size_t cost = 0;
    bool ok = true;
    void Add(size_t n) { bytes = S::Add(bytes, n); }
    void Wide(const std::wstring& s) { Add(S::Add(4, S::Mul(2, s.size()))); }
    void Go(const NodePtr& n, int depth) {
        if (!ok) return;
        if (depth > maxDepth || (n && (n->type <= VTYPE_INVALID || n->type > VTYPE_LIST))) {
            ok = false;
            return;
        }
        ++nodes;
        Add(1);
        if (!n) {
            cost = S::Add(cost, NodeCost<size_t>(VTYPE_NULL, 0));
            return;
        }
        switch (n->type) {
            case VTYPE_BOOL: Add(1); break;
            case VTYPE_INT: Add(4); break;
            case VTYPE_DOUBLE: Add(8); break;
            case VTYPE_STRING: Wide(n->s()); break;
            case VTYPE_BINARY: Add(S::Add(4, n->bin().size())); break;
            case VTYPE_LIST:
                Add(4);
                for (const NodePtr& e : n->list()) Go(e, depth + 1);
                break;
            case VTYPE_DICTIONARY:
                Add(4);
                for (const auto& kv : n->dict()) {
                    Wide(kv.first);
                    cost = S::Add(cost, KeyCost<size_t>(kv.first.size()));
                    Go(kv.second, depth + 1);
                }
                break;
            default: break;
        }
        size_t len = n->type == VTYPE_STRING       ? n->s().size()
                     : n->type == VTYPE_BINARY     ? n->bin().size()
                     : n->type == VTYPE_LIST       ? n->list().size()
                     : n->type == VTYPE_DICTIONARY ? n->dict().size()
                                                   : 0;
        cost = S::Add(cost, NodeCost<size_t>(n->type, len));
    }
};

// Checks a tree's binary form, counts its nodes and what decoding it would cost without building anything, so
// that input over the limits costs no memory. Every size is a Size.
template <class Size>
struct Scanner {
    typedef Sat<Size> S;
    const std::string& in;
    Size end;  // the input's size
    Size pos;
    int maxDepth;
    Size maxCost = 0;  // what the rest of the input could be allowed (set by Tree): scanning stops past it
    Size nodes = 0;
    Size cost = 0;
    bool ok = true;
    bool Skip(Size n) {
        if (!ok || pos > end || end - pos < n) ok = false;
        else pos += n;
        return ok;
    }
    uint32_t U32() {
        if (!ok || pos > end || end - pos < 4) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[pos + k])) << (8 * k);
        pos += 4;
        return v;
    }
    // A length in UTF-16 units and its units; a length whose bytes do not fit Size cannot be within the input.
    uint32_t Wide() {
        uint32_t n = U32();
        if (ok) Skip(S::Mul(2, n));
        return n;
    }
    void Node(int depth, Size maxNodes) {
        if (depth > maxDepth || ++nodes > maxNodes || !ok || pos >= end) {
            ok = false;
            return;
        }
        int t = static_cast<unsigned char>(in[pos++]);
        Size len = 0;
        switch (t) {
            case VTYPE_NULL: break;
            case VTYPE_BOOL: Skip(1); break;
            case VTYPE_INT: Skip(4); break;
            case VTYPE_DOUBLE: Skip(8); break;
            case VTYPE_STRING: len = Wide(); break;
            case VTYPE_BINARY:
                len = U32();
                Skip(len);
                break;
            case VTYPE_LIST:
                len = U32();
                for (uint32_t k = 0; ok && k < len; ++k) Node(depth + 1, maxNodes);
                break;
            case VTYPE_DICTIONARY:
                len = U32();
                for (uint32_t k = 0; ok && k < len; ++k) {
                    cost = S::Add(cost, KeyCost<Size>(Wide()));
                    Node(depth + 1, maxNodes);
                }
                break;
            default: ok = false;
        }
        cost = S::Add(cost, NodeCost<Size>(t, len));
        if (cost > maxCost) ok = false;
    }
    // Scans one tree from pos; true when it is well-formed, within the limits and within the cost its bytes
    // allow.
    bool Tree(const ValueLimits& limits) {
        Size start = pos;
        maxCost = Allowed<Size>(start < end ? end - start : 0);
        Node(0, static_cast<Size>(std::min<size_t>(limits.maxNodes, std::numeric_limits<Size>::max())));
        return ok && cost <= Allowed<Size>(pos - start);
    }
};

// A dictionary that names a key twice: the input is refused, so that what is accepted encodes as it came.
struct RepeatedKey {};

struct Reader {
    const std::string& in;
    size_t& pos;
    uint32_t U32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[pos + k])) << (8 * k);
        pos += 4;
        return v;
    }
    void Wide(std::wstring& s) {
        uint32_t n = U32();
        s.resize(n);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(in.data() + pos);
        for (uint32_t k = 0; k < n; ++k) s[k] = static_cast<wchar_t>(p[2 * k] | (p[2 * k + 1] << 8));
        pos += 2 * static_cast<size_t>(n);
    }
    // The input has passed the Scanner: every count and length in it is within its bytes.
    NodePtr Node() {
        NodePtr n = NewNode(static_cast<CefValueType>(static_cast<unsigned char>(in[pos++])));
        switch (n->type) {
            case VTYPE_BOOL: n->b = in[pos++] != 0; break;
            case VTYPE_INT: n->i = static_cast<int>(U32()); break;
            case VTYPE_DOUBLE:
                memcpy(&n->d, in.data() + pos, 8);
                pos += 8;
                break;
            case VTYPE_STRING: Wide(n->s()); break;
            case VTYPE_BINARY: {
                uint32_t len = U32();
                n->bin().assign(in.begin() + pos, in.begin() + pos + len);
                pos += len;
                break;
            }
            case VTYPE_LIST: {
                uint32_t cnt = U32();
                ValueNode::List& list = n->list();
                list.reserve(cnt);
                for (uint32_t k = 0; k < cnt; ++k) {
                    NodePtr child = Node();
                    list.emplace_back();
                    list.back().swap(child);  // no count to raise and lower again
                }
                break;
            }
            case VTYPE_DICTIONARY: {
                uint32_t cnt = U32();
                ValueNode::Dict& dict = n->dict();
                std::wstring key;
                for (uint32_t k = 0; k < cnt; ++k) {
                    Wide(key);
                    NodePtr v = Node();
                    // In order, each entry goes at the end at once.
                    size_t before = dict.size();
                    auto at = dict.emplace_hint(dict.end(), key, nullptr);
                    if (dict.size() == before) throw RepeatedKey();
                    at->second.swap(v);
                }
                break;
            }
            default: break;
        }
        return n;
    }
};
}  // namespace

bool MeasureSerialized(const NodePtr& n, int max_depth, size_t* bytes, size_t* nodes) {
    TreeGuard l;
    Measure m{max_depth};
    m.Go(n, 0);
    *bytes = m.bytes;
    *nodes = m.nodes;
    return m.ok && m.cost <= Allowed<size_t>(m.bytes);
}

NodePtr Deserialize(const std::string& in, size_t& pos, const ValueLimits& limits) {
    try {
        Scanner<size_t> scan{in, in.size(), pos, limits.maxDepth};
        if (!scan.Tree(limits)) return nullptr;
        size_t at = pos;
        NodePtr n = Reader{in, at}.Node();
        pos = at;
        return n;
    } catch (...) {
        return nullptr;  // out of memory or a repeated key: what was built is freed on the way out
    }
}

bool ScanWith32BitSizes(const std::string& in, const ValueLimits& limits) {
    if (in.size() > std::numeric_limits<uint32_t>::max()) return false;
    Scanner<uint32_t> scan{in, static_cast<uint32_t>(in.size()), 0, limits.maxDepth};
    return scan.Tree(limits);
}

// For the channel, which chooses where a frame is decoded by what decoding it costs: whether Deserialize would
// take the binary form at pos (to the end of in), and the values it holds.
bool ScanSerialized(const std::string& in, size_t pos, const ValueLimits& limits, size_t* nodes) {
    Scanner<size_t> scan{in, in.size(), pos, limits.maxDepth};
    bool ok = scan.Tree(limits);
    *nodes = scan.nodes;
    return ok;
}

}  // namespace cef_engine

using namespace cef_engine;

CefRefPtr<CefValue> CefValue::Create() { return WrapValue(NewNode(VTYPE_NULL), false); }
CefRefPtr<CefListValue> CefListValue::Create() { return WrapList(NewNode(VTYPE_LIST), false); }
CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() {
    return WrapDictionary(NewNode(VTYPE_DICTIONARY), false);
}
CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data, size_t data_size) {
    if (!data || data_size == 0) return nullptr;
    NodePtr n = NewNode(VTYPE_BINARY);
    n->bin().assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + data_size);
    return new BinaryValueImpl(n);
}
