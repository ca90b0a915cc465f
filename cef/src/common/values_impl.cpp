#include <cstring>
#include <mutex>

#include "common/value_node.h"

namespace cef_engine {

NodePtr NewNode(CefValueType type) {
    NodePtr n = std::make_shared<ValueNode>();
    n->type = type;
    return n;
}

NodePtr StringNode(const std::wstring& s) {
    NodePtr n = NewNode(VTYPE_STRING);
    n->s = s;
    return n;
}

NodePtr IntNode(int v) {
    NodePtr n = NewNode(VTYPE_INT);
    n->i = v;
    return n;
}

static bool IsEmptyContainer(const NodePtr& n) {
    return (n->type == VTYPE_LIST && n->list.empty()) || (n->type == VTYPE_DICTIONARY && n->dict.empty());
}

NodePtr DeepCopy(const NodePtr& n, bool exclude_empty_children) {
    if (!n) return NewNode(VTYPE_NULL);
    NodePtr c = std::make_shared<ValueNode>();
    c->type = n->type;
    c->b = n->b;
    c->i = n->i;
    c->d = n->d;
    c->s = n->s;
    c->bin = n->bin;
    for (const NodePtr& e : n->list) c->list.push_back(DeepCopy(e, exclude_empty_children));
    for (const auto& kv : n->dict) {
        NodePtr e = DeepCopy(kv.second, exclude_empty_children);
        if (exclude_empty_children && IsEmptyContainer(e)) continue;
        c->dict[kv.first] = e;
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
        case VTYPE_STRING: return a->s == b->s;
        case VTYPE_BINARY: return a->bin == b->bin;
        case VTYPE_LIST:
            if (a->list.size() != b->list.size()) return false;
            for (size_t i = 0; i < a->list.size(); ++i)
                if (!NodesEqual(a->list[i], b->list[i])) return false;
            return true;
        case VTYPE_DICTIONARY: {
            if (a->dict.size() != b->dict.size()) return false;
            for (auto ia = a->dict.begin(), ib = b->dict.begin(); ia != a->dict.end(); ++ia, ++ib)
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

class BinaryValueImpl : public CefBinaryValue {
public:
    explicit BinaryValueImpl(NodePtr n) : m_node(std::move(n)) {}
    bool IsValid() override { return true; }
    bool IsOwned() override { return false; }
    bool IsSame(CefRefPtr<CefBinaryValue> that) override { return that && NodeOf(that) == m_node; }
    bool IsEqual(CefRefPtr<CefBinaryValue> that) override { return that && NodesEqual(NodeOf(that), m_node); }
    CefRefPtr<CefBinaryValue> Copy() override { return new BinaryValueImpl(DeepCopy(m_node)); }
    size_t GetSize() override { return m_node->bin.size(); }
    size_t GetData(void* buffer, size_t buffer_size, size_t data_offset) override {
        if (!buffer || data_offset >= m_node->bin.size()) return 0;
        size_t n = std::min(buffer_size, m_node->bin.size() - data_offset);
        memcpy(buffer, m_node->bin.data() + data_offset, n);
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
        std::lock_guard<std::mutex> l(TreeLock());
        return that && NodesEqual(NodeOf(that), m_node);
    }
    CefRefPtr<CefValue> Copy() override {
        std::lock_guard<std::mutex> l(TreeLock());
        return new ValueImpl(DeepCopy(m_node), false);
    }
    CefValueType GetType() override { return m_node->type; }
    bool GetBool() override { return m_node->type == VTYPE_BOOL && m_node->b; }
    int GetInt() override { return m_node->type == VTYPE_INT ? m_node->i : 0; }
    double GetDouble() override {
        return m_node->type == VTYPE_DOUBLE ? m_node->d : (m_node->type == VTYPE_INT ? m_node->i : 0.0);
    }
    CefString GetString() override { return m_node->type == VTYPE_STRING ? CefString(m_node->s) : CefString(); }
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
        std::lock_guard<std::mutex> l(TreeLock());
        NodePtr c = CopyIn(src);
        *m_node = *c;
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
        n->s = v.ToWString();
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
        std::lock_guard<std::mutex> l(TreeLock());
        return that && NodesEqual(NodeOf(that), m_node);
    }
    CefRefPtr<CefListValue> Copy() override {
        std::lock_guard<std::mutex> l(TreeLock());
        return new ListValueImpl(DeepCopy(m_node), false);
    }
    bool SetSize(size_t size) override {
        if (m_ro) return false;
        std::lock_guard<std::mutex> l(TreeLock());
        size_t old = m_node->list.size();
        m_node->list.resize(size);
        for (size_t i = old; i < size; ++i) m_node->list[i] = NewNode(VTYPE_NULL);
        return true;
    }
    size_t GetSize() override {
        std::lock_guard<std::mutex> l(TreeLock());
        return m_node->list.size();
    }
    bool Clear() override {
        if (m_ro) return false;
        std::lock_guard<std::mutex> l(TreeLock());
        m_node->list.clear();
        return true;
    }
    bool Remove(size_t index) override {
        if (m_ro) return false;
        std::lock_guard<std::mutex> l(TreeLock());
        if (index >= m_node->list.size()) return false;
        m_node->list.erase(m_node->list.begin() + index);
        return true;
    }
    NodePtr At(size_t index) {
        std::lock_guard<std::mutex> l(TreeLock());
        return index < m_node->list.size() ? m_node->list[index] : nullptr;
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
        return n && n->type == VTYPE_STRING ? CefString(n->s) : CefString();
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
        std::lock_guard<std::mutex> l(TreeLock());
        if (index >= m_node->list.size()) {
            size_t old = m_node->list.size();
            m_node->list.resize(index + 1);
            for (size_t i = old; i < index; ++i) m_node->list[i] = NewNode(VTYPE_NULL);
        }
        m_node->list[index] = c;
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
        n->s = v.ToWString();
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
        std::lock_guard<std::mutex> l(TreeLock());
        return that && NodesEqual(NodeOf(that), m_node);
    }
    CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children) override {
        std::lock_guard<std::mutex> l(TreeLock());
        return new DictionaryValueImpl(DeepCopy(m_node, exclude_empty_children), false);
    }
    size_t GetSize() override {
        std::lock_guard<std::mutex> l(TreeLock());
        return m_node->dict.size();
    }
    bool Clear() override {
        if (m_ro) return false;
        std::lock_guard<std::mutex> l(TreeLock());
        m_node->dict.clear();
        return true;
    }
    bool HasKey(const CefString& key) override { return At(key) != nullptr; }
    bool GetKeys(KeyList& keys) override {
        std::lock_guard<std::mutex> l(TreeLock());
        for (const auto& kv : m_node->dict) keys.push_back(kv.first);
        return true;
    }
    bool Remove(const CefString& key) override {
        if (m_ro) return false;
        std::lock_guard<std::mutex> l(TreeLock());
        return m_node->dict.erase(key.ToWString()) > 0;
    }
    NodePtr At(const CefString& key) {
        std::lock_guard<std::mutex> l(TreeLock());
        auto it = m_node->dict.find(key.ToWString());
        return it == m_node->dict.end() ? nullptr : it->second;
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
        return n && n->type == VTYPE_STRING ? CefString(n->s) : CefString();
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
        std::lock_guard<std::mutex> l(TreeLock());
        m_node->dict[key.ToWString()] = c;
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
        n->s = v.ToWString();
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

static void PutU32(std::string& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}
static void PutWide(std::string& out, const std::wstring& s) {
    PutU32(out, static_cast<uint32_t>(s.size()));
    for (wchar_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>((c >> 8) & 0xFF);
    }
}

void Serialize(const NodePtr& n, std::string& out) {
    std::lock_guard<std::mutex> l(TreeLock());
    struct W {
        static void Go(const NodePtr& n, std::string& out) {
            out += static_cast<char>(n ? n->type : VTYPE_NULL);
            if (!n) return;
            switch (n->type) {
                case VTYPE_BOOL: out += static_cast<char>(n->b ? 1 : 0); break;
                case VTYPE_INT: PutU32(out, static_cast<uint32_t>(n->i)); break;
                case VTYPE_DOUBLE: {
                    char b[8];
                    memcpy(b, &n->d, 8);
                    out.append(b, 8);
                    break;
                }
                case VTYPE_STRING: PutWide(out, n->s); break;
                case VTYPE_BINARY:
                    PutU32(out, static_cast<uint32_t>(n->bin.size()));
                    out.append(reinterpret_cast<const char*>(n->bin.data()), n->bin.size());
                    break;
                case VTYPE_LIST:
                    PutU32(out, static_cast<uint32_t>(n->list.size()));
                    for (const NodePtr& e : n->list) Go(e, out);
                    break;
                case VTYPE_DICTIONARY:
                    PutU32(out, static_cast<uint32_t>(n->dict.size()));
                    for (const auto& kv : n->dict) {
                        PutWide(out, kv.first);
                        Go(kv.second, out);
                    }
                    break;
                default: break;
            }
        }
    };
    W::Go(n, out);
}

namespace {

// Walks what Serialize would write without writing it; stops descending past the depth limit, so a tree
// nested without end (or a cycle) costs no more than the limit.
struct Measure {
    int maxDepth;
    size_t bytes = 0;
    size_t nodes = 0;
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
        if (!n) return;
        switch (n->type) {
            case VTYPE_BOOL: bytes += 1; break;
            case VTYPE_INT: bytes += 4; break;
            case VTYPE_DOUBLE: bytes += 8; break;
            case VTYPE_STRING: bytes += Wide(n->s); break;
            case VTYPE_BINARY: bytes += 4 + n->bin.size(); break;
            case VTYPE_LIST:
                bytes += 4;
                for (const NodePtr& e : n->list) Go(e, depth + 1);
                break;
            case VTYPE_DICTIONARY:
                bytes += 4;
                for (const auto& kv : n->dict) {
                    bytes += Wide(kv.first);
                    Go(kv.second, depth + 1);
                }
                break;
            default: break;
        }
    }
};

// Checks a tree's binary form and counts its nodes without building anything, so that input over the limits
// costs no memory.
struct Scanner {
    const std::string& in;
    size_t pos;
    int maxDepth;
    size_t nodes = 0;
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
    void Wide() {
        uint32_t n = U32();
        if (ok) Skip(2 * static_cast<size_t>(n));
    }
    void Node(int depth, size_t maxNodes) {
        if (depth > maxDepth || ++nodes > maxNodes || !ok || pos >= in.size()) {
            ok = false;
            return;
        }
        int t = static_cast<unsigned char>(in[pos++]);
        switch (t) {
            case VTYPE_NULL: break;
            case VTYPE_BOOL: Skip(1); break;
            case VTYPE_INT: Skip(4); break;
            case VTYPE_DOUBLE: Skip(8); break;
            case VTYPE_STRING: Wide(); break;
            case VTYPE_BINARY: Skip(U32()); break;
            case VTYPE_LIST:
                for (uint32_t k = 0, cnt = U32(); ok && k < cnt; ++k) Node(depth + 1, maxNodes);
                break;
            case VTYPE_DICTIONARY:
                for (uint32_t k = 0, cnt = U32(); ok && k < cnt; ++k) {
                    Wide();
                    Node(depth + 1, maxNodes);
                }
                break;
            default: ok = false;
        }
    }
};

struct Reader {
    const std::string& in;
    size_t& pos;
    int maxDepth;
    size_t nodesLeft;
    bool ok = true;
    bool Need(size_t n) {
        if (!ok || pos > in.size() || in.size() - pos < n) ok = false;
        return ok;
    }
    uint32_t U32() {
        if (!Need(4)) return 0;
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[pos + k])) << (8 * k);
        pos += 4;
        return v;
    }
    std::wstring Wide() {
        uint32_t n = U32();
        if (!ok || n > (in.size() - pos) / 2) {
            ok = false;
            return std::wstring();
        }
        std::wstring s(n, L'\0');
        for (uint32_t k = 0; k < n; ++k) {
            s[k] = static_cast<wchar_t>(static_cast<unsigned char>(in[pos]) |
                                        (static_cast<unsigned char>(in[pos + 1]) << 8));
            pos += 2;
        }
        return s;
    }
    NodePtr Node(int depth) {
        // Every node costs far more memory than its one type byte, so their number is capped as well.
        if (depth > maxDepth || nodesLeft == 0 || !Need(1)) {
            ok = false;
            return nullptr;
        }
        --nodesLeft;
        int t = static_cast<unsigned char>(in[pos++]);
        if (t <= VTYPE_INVALID || t > VTYPE_LIST) {
            ok = false;
            return nullptr;
        }
        NodePtr n = NewNode(static_cast<CefValueType>(t));
        switch (t) {
            case VTYPE_NULL: break;
            case VTYPE_BOOL:
                if (Need(1)) n->b = in[pos++] != 0;
                break;
            case VTYPE_INT: n->i = static_cast<int>(U32()); break;
            case VTYPE_DOUBLE:
                if (Need(8)) {
                    memcpy(&n->d, in.data() + pos, 8);
                    pos += 8;
                }
                break;
            case VTYPE_STRING: n->s = Wide(); break;
            case VTYPE_BINARY: {
                uint32_t len = U32();
                if (Need(len)) {
                    n->bin.assign(in.begin() + pos, in.begin() + pos + len);
                    pos += len;
                }
                break;
            }
            case VTYPE_LIST: {
                uint32_t cnt = U32();
                for (uint32_t k = 0; ok && k < cnt; ++k) n->list.push_back(Node(depth + 1));
                break;
            }
            case VTYPE_DICTIONARY: {
                uint32_t cnt = U32();
                for (uint32_t k = 0; ok && k < cnt; ++k) {
                    std::wstring key = Wide();
                    NodePtr v = Node(depth + 1);
                    if (ok) n->dict[key] = v;
                }
                break;
            }
            default: ok = false;
        }
        return ok ? n : nullptr;
    }
};
}  // namespace

bool MeasureSerialized(const NodePtr& n, int max_depth, size_t* bytes, size_t* nodes) {
    std::lock_guard<std::mutex> l(TreeLock());
    Measure m{max_depth};
    m.Go(n, 0);
    *bytes = m.bytes;
    *nodes = m.nodes;
    return m.ok;
}

NodePtr Deserialize(const std::string& in, size_t& pos, const ValueLimits& limits) {
    Scanner scan{in, pos, limits.maxDepth};
    scan.Node(0, limits.maxNodes);
    if (!scan.ok) return nullptr;
    Reader r{in, pos, limits.maxDepth, limits.maxNodes};
    NodePtr n = r.Node(0);
    return r.ok ? n : nullptr;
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
    n->bin.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + data_size);
    return new BinaryValueImpl(n);
}
