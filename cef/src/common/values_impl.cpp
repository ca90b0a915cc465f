#include <algorithm>
#include <cstring>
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

ValueNode::ValueNode(CefValueType kind) : type(kind), d(0) {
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
    std::swap(type, other.type);
    std::swap(d, other.d);
    std::swap(m_payload, other.m_payload);
}

NodePtr NewNode(CefValueType type) { return new ValueNode(type); }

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

class BinaryValueImpl : public CefBinaryValue {
public:
    explicit BinaryValueImpl(NodePtr n) : m_node(std::move(n)) {}
    bool IsValid() override { return true; }
    bool IsOwned() override { return false; }
    bool IsSame(CefRefPtr<CefBinaryValue> that) override { return that && NodeOf(that) == m_node; }
    bool IsEqual(CefRefPtr<CefBinaryValue> that) override {
        TreeGuard l;
        return that && NodesEqual(NodeOf(that), m_node);
    }
    CefRefPtr<CefBinaryValue> Copy() override {
        TreeGuard l;
        return new BinaryValueImpl(DeepCopy(m_node));
    }
    size_t GetSize() override {
        TreeGuard l;
        return m_node->bin().size();
    }
    size_t GetData(void* buffer, size_t buffer_size, size_t data_offset) override {
        TreeGuard l;
        if (!buffer || data_offset >= m_node->bin().size()) return 0;
        size_t n = std::min(buffer_size, m_node->bin().size() - data_offset);
        memcpy(buffer, m_node->bin().data() + data_offset, n);
        return n;
    }
    NodePtr m_node;
    IMPLEMENT_REFCOUNTING(BinaryValueImpl);
};

// Setting a value stores a copy of it, so a tree can never contain itself.
NodePtr CopyIn(const NodePtr& n) { return DeepCopy(n); }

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
    CefValueType GetType() override { return m_node->type; }
    bool GetBool() override { return m_node->type == VTYPE_BOOL && m_node->b; }
    int GetInt() override { return m_node->type == VTYPE_INT ? m_node->i : 0; }
    double GetDouble() override {
        return m_node->type == VTYPE_DOUBLE ? m_node->d : (m_node->type == VTYPE_INT ? m_node->i : 0.0);
    }
    CefString GetString() override {
        TreeGuard l;
        return m_node->type == VTYPE_STRING ? CefString(m_node->s()) : CefString();
    }
    CefRefPtr<CefBinaryValue> GetBinary() override {
        return m_node->type == VTYPE_BINARY ? new BinaryValueImpl(m_node) : nullptr;
    }
    CefRefPtr<CefDictionaryValue> GetDictionary() override {
        return m_node->type == VTYPE_DICTIONARY ? WrapDictionary(m_node, m_ro) : nullptr;
    }
    CefRefPtr<CefListValue> GetList() override {
        return m_node->type == VTYPE_LIST ? WrapList(m_node, m_ro) : nullptr;
    }
    bool Reset(const NodePtr& src) {
        if (m_ro) return false;
        TreeGuard l;
        NodePtr c = CopyIn(src);
        m_node->Swap(*c);
        // c now holds the old payload, which a Serialize may be copying.
        if (std::find(Pins().begin(), Pins().end(), m_node.get()) != Pins().end()) Replaced().push_back(c);
        return true;
    }
    bool SetNull() override { return Reset(NewNode(VTYPE_NULL)); }
    bool SetBool(bool v) override {
        NodePtr n = NewNode(VTYPE_BOOL);
        n->b = v;
        return Reset(n);
    }
    bool SetInt(int v) override {
        NodePtr n = NewNode(VTYPE_INT);
        n->i = v;
        return Reset(n);
    }
    bool SetDouble(double v) override {
        NodePtr n = NewNode(VTYPE_DOUBLE);
        n->d = v;
        return Reset(n);
    }
    bool SetString(const CefString& v) override {
        NodePtr n = NewNode(VTYPE_STRING);
        n->s() = v.ToWString();
        return Reset(n);
    }
    bool SetBinary(CefRefPtr<CefBinaryValue> v) override { return v && Reset(NodeOf(v)); }
    bool SetDictionary(CefRefPtr<CefDictionaryValue> v) override { return v && Reset(NodeOf(v)); }
    bool SetList(CefRefPtr<CefListValue> v) override { return v && Reset(NodeOf(v)); }
    NodePtr m_node;
    bool m_ro;
    IMPLEMENT_REFCOUNTING(ValueImpl);
};

class ListValueImpl : public CefListValue {
public:
    ListValueImpl(NodePtr n, bool ro) : m_node(std::move(n)), m_ro(ro) {}
    bool IsValid() override { return true; }
    bool IsOwned() override { return false; }
    bool IsReadOnly() override { return m_ro; }
    bool IsSame(CefRefPtr<CefListValue> that) override { return that && NodeOf(that) == m_node; }
    bool IsEqual(CefRefPtr<CefListValue> that) override {
        TreeGuard l;
        return that && NodesEqual(NodeOf(that), m_node);
    }
    CefRefPtr<CefListValue> Copy() override {
        TreeGuard l;
        return new ListValueImpl(DeepCopy(m_node), false);
    }
    bool SetSize(size_t size) override {
        if (m_ro) return false;
        TreeGuard l;
        size_t old = m_node->list().size();
        m_node->list().resize(size);
        for (size_t i = old; i < size; ++i) m_node->list()[i] = NewNode(VTYPE_NULL);
        return true;
    }
    size_t GetSize() override {
        TreeGuard l;
        return m_node->list().size();
    }
    bool Clear() override {
        if (m_ro) return false;
        TreeGuard l;
        m_node->list().clear();
        return true;
    }
    bool Remove(size_t index) override {
        if (m_ro) return false;
        TreeGuard l;
        if (index >= m_node->list().size()) return false;
        m_node->list().erase(m_node->list().begin() + index);
        return true;
    }
    NodePtr At(size_t index) {
        TreeGuard l;
        return index < m_node->list().size() ? m_node->list()[index] : nullptr;
    }
    CefValueType GetType(size_t index) override {
        NodePtr n = At(index);
        return n ? n->type : VTYPE_INVALID;
    }
    CefRefPtr<CefValue> GetValue(size_t index) override {
        NodePtr n = At(index);
        return n ? WrapValue(n, m_ro) : nullptr;
    }
    bool GetBool(size_t index) override {
        NodePtr n = At(index);
        return n && n->type == VTYPE_BOOL && n->b;
    }
    int GetInt(size_t index) override {
        NodePtr n = At(index);
        return n && n->type == VTYPE_INT ? n->i : 0;
    }
    double GetDouble(size_t index) override {
        NodePtr n = At(index);
        return !n ? 0.0 : n->type == VTYPE_DOUBLE ? n->d : n->type == VTYPE_INT ? n->i : 0.0;
    }
    CefString GetString(size_t index) override {
        NodePtr n = At(index);
        TreeGuard l;
        return n && n->type == VTYPE_STRING ? CefString(n->s()) : CefString();
    }
    CefRefPtr<CefBinaryValue> GetBinary(size_t index) override {
        NodePtr n = At(index);
        return n && n->type == VTYPE_BINARY ? new BinaryValueImpl(n) : nullptr;
    }
    CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) override {
        NodePtr n = At(index);
        return n && n->type == VTYPE_DICTIONARY ? WrapDictionary(n, m_ro) : nullptr;
    }
    CefRefPtr<CefListValue> GetList(size_t index) override {
        NodePtr n = At(index);
        return n && n->type == VTYPE_LIST ? WrapList(n, m_ro) : nullptr;
    }
    // Setting past the end grows the list with nulls, as CEF does.
    bool Put(size_t index, const NodePtr& v) {
        if (m_ro || !v) return false;
        NodePtr c = CopyIn(v);
        TreeGuard l;
        if (index >= m_node->list().size()) {
            size_t old = m_node->list().size();
            m_node->list().resize(index + 1);
            for (size_t i = old; i < index; ++i) m_node->list()[i] = NewNode(VTYPE_NULL);
        }
        m_node->list()[index] = c;
        return true;
    }
    bool SetValue(size_t index, CefRefPtr<CefValue> v) override { return v && Put(index, NodeOf(v)); }
    bool SetNull(size_t index) override { return Put(index, NewNode(VTYPE_NULL)); }
    bool SetBool(size_t index, bool v) override {
        NodePtr n = NewNode(VTYPE_BOOL);
        n->b = v;
        return Put(index, n);
    }
    bool SetInt(size_t index, int v) override {
        NodePtr n = NewNode(VTYPE_INT);
        n->i = v;
        return Put(index, n);
    }
    bool SetDouble(size_t index, double v) override {
        NodePtr n = NewNode(VTYPE_DOUBLE);
        n->d = v;
        return Put(index, n);
    }
    bool SetString(size_t index, const CefString& v) override {
        NodePtr n = NewNode(VTYPE_STRING);
        n->s() = v.ToWString();
        return Put(index, n);
    }
    bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> v) override { return v && Put(index, NodeOf(v)); }
    bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> v) override {
        return v && Put(index, NodeOf(v));
    }
    bool SetList(size_t index, CefRefPtr<CefListValue> v) override { return v && Put(index, NodeOf(v)); }
    NodePtr m_node;
    bool m_ro;
    IMPLEMENT_REFCOUNTING(ListValueImpl);
};

class DictionaryValueImpl : public CefDictionaryValue {
public:
    DictionaryValueImpl(NodePtr n, bool ro) : m_node(std::move(n)), m_ro(ro) {}
    bool IsValid() override { return true; }
    bool IsOwned() override { return false; }
    bool IsReadOnly() override { return m_ro; }
    bool IsSame(CefRefPtr<CefDictionaryValue> that) override { return that && NodeOf(that) == m_node; }
    bool IsEqual(CefRefPtr<CefDictionaryValue> that) override {
        TreeGuard l;
        return that && NodesEqual(NodeOf(that), m_node);
    }
    CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children) override {
        TreeGuard l;
        return new DictionaryValueImpl(DeepCopy(m_node, exclude_empty_children), false);
    }
    size_t GetSize() override {
        TreeGuard l;
        return m_node->dict().size();
    }
    bool Clear() override {
        if (m_ro) return false;
        TreeGuard l;
        m_node->dict().clear();
        return true;
    }
    bool HasKey(const CefString& key) override { return At(key) != nullptr; }
    bool GetKeys(KeyList& keys) override {
        TreeGuard l;
        for (const auto& kv : m_node->dict()) keys.push_back(kv.first);
        return true;
    }
    bool Remove(const CefString& key) override {
        if (m_ro) return false;
        TreeGuard l;
        return m_node->dict().erase(key.ToWString()) > 0;
    }
    NodePtr At(const CefString& key) {
        TreeGuard l;
        auto it = m_node->dict().find(key.ToWString());
        return it == m_node->dict().end() ? nullptr : it->second;
    }
    CefValueType GetType(const CefString& key) override {
        NodePtr n = At(key);
        return n ? n->type : VTYPE_INVALID;
    }
    CefRefPtr<CefValue> GetValue(const CefString& key) override {
        NodePtr n = At(key);
        return n ? WrapValue(n, m_ro) : nullptr;
    }
    bool GetBool(const CefString& key) override {
        NodePtr n = At(key);
        return n && n->type == VTYPE_BOOL && n->b;
    }
    int GetInt(const CefString& key) override {
        NodePtr n = At(key);
        return n && n->type == VTYPE_INT ? n->i : 0;
    }
    double GetDouble(const CefString& key) override {
        NodePtr n = At(key);
        return !n ? 0.0 : n->type == VTYPE_DOUBLE ? n->d : n->type == VTYPE_INT ? n->i : 0.0;
    }
    CefString GetString(const CefString& key) override {
        NodePtr n = At(key);
        TreeGuard l;
        return n && n->type == VTYPE_STRING ? CefString(n->s()) : CefString();
    }
    CefRefPtr<CefBinaryValue> GetBinary(const CefString& key) override {
        NodePtr n = At(key);
        return n && n->type == VTYPE_BINARY ? new BinaryValueImpl(n) : nullptr;
    }
    CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) override {
        NodePtr n = At(key);
        return n && n->type == VTYPE_DICTIONARY ? WrapDictionary(n, m_ro) : nullptr;
    }
    CefRefPtr<CefListValue> GetList(const CefString& key) override {
        NodePtr n = At(key);
        return n && n->type == VTYPE_LIST ? WrapList(n, m_ro) : nullptr;
    }
    bool Put(const CefString& key, const NodePtr& v) {
        if (m_ro || !v) return false;
        NodePtr c = CopyIn(v);
        TreeGuard l;
        m_node->dict()[key.ToWString()] = c;
        return true;
    }
    bool SetValue(const CefString& key, CefRefPtr<CefValue> v) override { return v && Put(key, NodeOf(v)); }
    bool SetNull(const CefString& key) override { return Put(key, NewNode(VTYPE_NULL)); }
    bool SetBool(const CefString& key, bool v) override {
        NodePtr n = NewNode(VTYPE_BOOL);
        n->b = v;
        return Put(key, n);
    }
    bool SetInt(const CefString& key, int v) override {
        NodePtr n = NewNode(VTYPE_INT);
        n->i = v;
        return Put(key, n);
    }
    bool SetDouble(const CefString& key, double v) override {
        NodePtr n = NewNode(VTYPE_DOUBLE);
        n->d = v;
        return Put(key, n);
    }
    bool SetString(const CefString& key, const CefString& v) override {
        NodePtr n = NewNode(VTYPE_STRING);
        n->s() = v.ToWString();
        return Put(key, n);
    }
    bool SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> v) override {
        return v && Put(key, NodeOf(v));
    }
    bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> v) override {
        return v && Put(key, NodeOf(v));
    }
    bool SetList(const CefString& key, CefRefPtr<CefListValue> v) override { return v && Put(key, NodeOf(v)); }
    NodePtr m_node;
    bool m_ro;
    IMPLEMENT_REFCOUNTING(DictionaryValueImpl);
};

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
// longer holds is written as nulls, zeros and empty keys, so that the counts already written stay true.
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
        size_t len = n->type == VTYPE_STRING ? n->s().size() : 0;
        PutU32(Grow(4), static_cast<uint32_t>(len));
        char* at = Grow(2 * len);
        const std::wstring* s = n->type == VTYPE_STRING ? &n->s() : nullptr;
        size_t have = s ? std::min(len, s->size()) : 0;
        memset(at + 2 * have, 0, 2 * (len - have));
        const wchar_t* data = s ? s->data() : nullptr;
        Copy(n, 2 * have, [at, data, have]() { PutWide(at, data, have); });
    }
    void Binary(const NodePtr& n) {
        size_t len = n->type == VTYPE_BINARY ? n->bin().size() : 0;
        PutU32(Grow(4), static_cast<uint32_t>(len));
        char* at = Grow(len);
        const std::vector<uint8_t>* bin = n->type == VTYPE_BINARY ? &n->bin() : nullptr;
        size_t have = bin ? std::min(len, bin->size()) : 0;
        memset(at + have, 0, len - have);
        const uint8_t* data = have ? bin->data() : nullptr;
        Copy(n, have, [at, data, have]() {
            if (have) memcpy(at, data, have);
        });
    }
    // A large payload is copied with the lock released: the node is pinned meanwhile, so that a value set
    // into it leaves the payload being copied as it was.
    template <class F>
    void Copy(const NodePtr& n, size_t bytes, const F& copy) {
        if (bytes < kSlice) {
            copy();
            return;
        }
        Pins().push_back(n.get());
        m_guard.Unlock();
        copy();
        m_guard.Relock();
        Pins().erase(std::find(Pins().begin(), Pins().end(), n.get()));
        if (Pins().empty()) Replaced().clear();
        m_written = 0;
    }
    // Entries are found again by key after each one, since the map may have changed meanwhile.
    void Dictionary(const NodePtr& n) {
        size_t cnt = n->type == VTYPE_DICTIONARY ? n->dict().size() : 0;
        PutU32(Grow(4), static_cast<uint32_t>(cnt));
        std::wstring key;
        bool more = true;
        for (size_t k = 0; k < cnt; ++k) {
            const ValueNode::Dict* dict = n->type == VTYPE_DICTIONARY ? &n->dict() : nullptr;
            more = more && dict;
            ValueNode::Dict::const_iterator it;
            if (more) it = k == 0 ? dict->begin() : dict->upper_bound(key);
            more = more && it != dict->end();
            NodePtr value;
            if (more) {
                key = it->first;
                value = it->second;
            }
            Key(more ? key : std::wstring());
            Node(value);
        }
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

// What decoding costs in memory, from the sizes a node's binary form gives: the node and its payload object
// (from their pools), and the payload's own heap buffer (strings of up to seven characters are kept within
// the string object). The heap's blocks have a header, a 64-bit process's smallest is 48 bytes, and large
// ones take whole pages.
size_t Block(size_t n) {
    const size_t unit = 2 * sizeof(void*);
    if (n >= 64 * 1024) return (n + unit + 4095) / 4096 * 4096;
    return std::max((n + 2 * unit - 1) / unit * unit, 3 * unit);
}
size_t WideCost(size_t chars) { return chars > 7 ? Block((chars + 1) * sizeof(wchar_t)) : 0; }
// A node with a payload of len characters, bytes or entries; a dictionary's keys are counted with KeyCost.
size_t NodeCost(int type, size_t len) {
    size_t cost = NodePool().BlockCost();
    size_t payload = PayloadPool().BlockCost();
    switch (type) {
        case VTYPE_STRING: return cost + payload + WideCost(len);
        case VTYPE_BINARY: return cost + payload + (len ? Block(len) : 0);
        case VTYPE_LIST: return cost + payload + (len ? Block(len * sizeof(NodePtr)) : 0);
        case VTYPE_DICTIONARY: return cost + Block(sizeof(ValueNode::Dict));
        default: return cost;
    }
}
size_t KeyCost(size_t chars) {
    // A map entry: its tree links and colour, the key and the value's pointer.
    return Block(4 * sizeof(void*) + sizeof(std::wstring) + sizeof(NodePtr)) + WideCost(chars);
}
bool CostFits(size_t cost, size_t bytes) { return cost <= kDecodedCostRatio * bytes + kDecodedSlack; }

// Walks what Serialize would write without writing it; stops descending past the depth limit, so a tree
// nested without end (or a cycle) costs no more than the limit.
struct Measure {
    int maxDepth;
    size_t bytes = 0;
    size_t nodes = 0;
    size_t cost = 0;
    bool ok = true;
    static size_t Wide(const std::wstring& s) { return 4 + 2 * s.size(); }
    void Go(const NodePtr& n, int depth) {
        if (!ok) return;
        if (depth > maxDepth || (n && (n->type <= VTYPE_INVALID || n->type > VTYPE_LIST))) {
            ok = false;
            return;
        }
        ++nodes;
        ++bytes;
        if (!n) {
            cost += NodeCost(VTYPE_NULL, 0);
            return;
        }
        switch (n->type) {
            case VTYPE_BOOL: bytes += 1; break;
            case VTYPE_INT: bytes += 4; break;
            case VTYPE_DOUBLE: bytes += 8; break;
            case VTYPE_STRING: bytes += Wide(n->s()); break;
            case VTYPE_BINARY: bytes += 4 + n->bin().size(); break;
            case VTYPE_LIST:
                bytes += 4;
                for (const NodePtr& e : n->list()) Go(e, depth + 1);
                break;
            case VTYPE_DICTIONARY:
                bytes += 4;
                for (const auto& kv : n->dict()) {
                    bytes += Wide(kv.first);
                    cost += KeyCost(kv.first.size());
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
        cost += NodeCost(n->type, len);
    }
};

// Checks a tree's binary form, counts its nodes and what decoding it would cost without building anything, so
// that input over the limits costs no memory.
struct Scanner {
    const std::string& in;
    size_t pos;
    int maxDepth;
    size_t maxCost;  // what the rest of the input could be allowed: scanning stops past it
    size_t nodes = 0;
    size_t cost = 0;
    bool ok = true;
    bool Skip(size_t n) {
        if (!ok || pos > in.size() || in.size() - pos < n) ok = false;
        else pos += n;
        return ok;
    }
    uint32_t U32() {
        if (!ok || pos > in.size() || in.size() - pos < 4) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[pos + k])) << (8 * k);
        pos += 4;
        return v;
    }
    uint32_t Wide() {
        uint32_t n = U32();
        if (ok) Skip(2 * static_cast<size_t>(n));
        return n;
    }
    void Node(int depth, size_t maxNodes) {
        if (depth > maxDepth || ++nodes > maxNodes || !ok || pos >= in.size()) {
            ok = false;
            return;
        }
        int t = static_cast<unsigned char>(in[pos++]);
        size_t len = 0;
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
                    cost += KeyCost(Wide());
                    Node(depth + 1, maxNodes);
                }
                break;
            default: ok = false;
        }
        cost += NodeCost(t, len);
        if (cost > maxCost) ok = false;
    }
};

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
                    // In order, each entry goes at the end at once; a repeated key keeps its last value.
                    dict.emplace_hint(dict.end(), key, nullptr)->second = v;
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
    return m.ok && CostFits(m.cost, m.bytes);
}

NodePtr Deserialize(const std::string& in, size_t& pos, const ValueLimits& limits) {
    try {
        size_t rest = pos < in.size() ? in.size() - pos : 0;
        Scanner scan{in, pos, limits.maxDepth, kDecodedCostRatio * rest + kDecodedSlack};
        scan.Node(0, limits.maxNodes);
        if (!scan.ok || !CostFits(scan.cost, scan.pos - pos)) return nullptr;
        size_t at = pos;
        NodePtr n = Reader{in, at}.Node();
        pos = at;
        return n;
    } catch (const std::bad_alloc&) {
        return nullptr;  // what was built is freed on the way out
    }
}

// For the channel, which chooses where a frame is decoded by what decoding it costs: whether Deserialize would
// take the binary form at pos (to the end of in), and the values it holds.
bool ScanSerialized(const std::string& in, size_t pos, const ValueLimits& limits, size_t* nodes) {
    size_t rest = pos < in.size() ? in.size() - pos : 0;
    Scanner scan{in, pos, limits.maxDepth, kDecodedCostRatio * rest + kDecodedSlack};
    scan.Node(0, limits.maxNodes);
    *nodes = scan.nodes;
    return scan.ok && CostFits(scan.cost, scan.pos - pos);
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
