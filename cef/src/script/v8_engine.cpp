/*
 * Holds the Duktape heap of the script thread and the bookkeeping the CefV8 classes share: live
 * contexts by id, a stack of current and entered contexts, the threads now running script, and the
 * heap stash, where each context's thread sits under "t"+id and its value handles under "c"+id, an
 * object indexed by handle. Allocation runs through a byte budget, so a heap past its limit fails
 * allocations rather than growing. The engine appears with the first context, answers only on the
 * creating thread, and deletes itself in MaybeDestroy once no context, running thread or stack
 * entry remains. Wrap and Push convert between Duktape stack slots and CefV8ValueImpl, objects
 * passing through Stash and PushStashed, and ExceptionFromTop turns a thrown value into a
 * CefV8Exception.
 */
#include "script/v8_engine.h"

#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "script/duk_text.h"
#include "script/v8_context_impl.h"
#include "script/v8_exception_impl.h"
#include "script/v8_value_impl.h"

// used counts the bytes Duktape asked for, headers excluded; limit is copied from g_heapLimit when
// the engine is built.
struct HeapBudget {
    size_t used = 0;
    size_t limit = 0;
};

namespace {

// One engine at a time; Get hands it out only on the thread that created it.
V8Engine* g_engine = nullptr;
// Ids of contexts and handles count on across heaps, so nothing of a destroyed heap matches a new one.
uint32_t g_lastId = 0;

// Example: kind 't' and id 7 give "t7", the stash key of context 7's thread.
std::string StashKey(char kind, uint32_t id) { return std::string(1, kind) + std::to_string(id); }

std::wstring LineOf(const std::wstring& source, int line) {
    if (line < 1) return std::wstring();
    size_t pos = 0;
    for (int i = 1; i < line; ++i) {
        pos = source.find(L'\n', pos);
        if (pos == std::wstring::npos) return std::wstring();
        ++pos;
    }
    size_t end = source.find(L'\n', pos);
    std::wstring s = source.substr(pos, end == std::wstring::npos ? std::wstring::npos : end - pos);
    if (!s.empty() && s.back() == L'\r') s.pop_back();
    return s;
}

// A page gets a bounded heap: past the limit allocations fail, which Duktape turns into an error ("alloc
// failed") in the script instead of exhausting the renderer.
size_t g_heapLimit = static_cast<size_t>(512) << 20;
const size_t kHeader = 16;  // keeps the allocation's size; 16 keeps the alignment malloc gives

void* BudgetAlloc(void* udata, duk_size_t size) {
    HeapBudget* b = static_cast<HeapBudget*>(udata);
    // Comparing against limit - used avoids the overflow that used + size could reach; since every
    // increase is checked, used never exceeds limit.
    if (size > b->limit - b->used) return nullptr;
    char* base = static_cast<char*>(malloc(size + kHeader));
    if (!base) return nullptr;
    *reinterpret_cast<size_t*>(base) = size;
    b->used += size;
    return base + kHeader;
}

void BudgetFree(void* udata, void* ptr) {
    if (!ptr) return;
    HeapBudget* b = static_cast<HeapBudget*>(udata);
    char* base = static_cast<char*>(ptr) - kHeader;
    // The size recorded in the header is returned to the budget, so frees need no size from
    // Duktape.
    b->used -= *reinterpret_cast<size_t*>(base);
    free(base);
}

void* BudgetRealloc(void* udata, void* ptr, duk_size_t size) {
    // A null pointer acts as an allocation and a zero size as a free returning null, matching
    // realloc's usual cases.
    if (!ptr) return size ? BudgetAlloc(udata, size) : nullptr;
    if (!size) {
        BudgetFree(udata, ptr);
        return nullptr;
    }
    HeapBudget* b = static_cast<HeapBudget*>(udata);
    char* base = static_cast<char*>(ptr) - kHeader;
    size_t old = *reinterpret_cast<size_t*>(base);
    // Only growth is checked against the budget; shrinking always passes. Example: 100 bytes grown
    // to 150 needs 50 bytes left under the limit.
    if (size > old && size - old > b->limit - b->used) return nullptr;
    char* moved = static_cast<char*>(realloc(base, size + kHeader));
    // When realloc fails the old block and the budget stay as they were, so Duktape can still use
    // the block.
    if (!moved) return nullptr;
    *reinterpret_cast<size_t*>(moved) = size;
    b->used = b->used - old + size;
    return moved + kHeader;
}

// Duktape's traceback of an Error ("at name (file:line) flags" per line, innermost first) as its script
// frames; native and internal entries and the engine's own scripts ("kel:" names, native code to a page) are
// left out, and Duktape's "[anon]" is the empty name V8 gives.
std::vector<CefV8ExceptionImpl::Frame> TraceFrames(const std::wstring& stack) {
    std::vector<CefV8ExceptionImpl::Frame> frames;
    size_t pos = 0;
    while (pos < stack.size()) {
        size_t end = stack.find(L'\n', pos);
        if (end == std::wstring::npos) end = stack.size();
        std::wstring line = stack.substr(pos, end - pos);
        pos = end + 1;
        size_t at = line.find_first_not_of(L" \t");
        if (at == std::wstring::npos || line.compare(at, 3, L"at ") != 0) continue;
        size_t open = line.find(L" (", at + 3), close = line.rfind(L')');
        if (open == std::wstring::npos || close == std::wstring::npos || close < open) continue;
        std::wstring flags = line.substr(close + 1);
        if (flags.find(L"native") != std::wstring::npos || flags.find(L"internal") != std::wstring::npos)
            continue;
        std::wstring inside = line.substr(open + 2, close - open - 2);
        size_t colon = inside.rfind(L':');
        if (colon == std::wstring::npos || colon + 1 >= inside.size()) continue;
        std::wstring digits = inside.substr(colon + 1);
        if (digits.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
        std::wstring name = line.substr(at + 3, open - at - 3);
        if (name == L"[anon]") name.clear();
        // Checked after parsing, so a well-formed frame of the engine's own scripts is still
        // dropped.
        if (inside.compare(0, 4, L"kel:") == 0) continue;
        frames.push_back({inside.substr(0, colon), name, _wtoi(digits.c_str())});
    }
    // The outermost frame of a script is its program, which V8 leaves unnamed.
    if (!frames.empty() && frames.back().function == L"global") frames.back().function.clear();
    return frames;
}

}  // namespace

// Affects only engines built afterwards, since the constructor copies the value.
void V8Engine::SetHeapLimit(size_t bytes) { g_heapLimit = bytes; }

V8Engine::V8Engine() : m_budget(new HeapBudget) {
    m_budget->limit = g_heapLimit;
    // The heap can come back null; GetOrCreate checks this and discards the engine.
    m_heap = duk_create_heap(&BudgetAlloc, &BudgetRealloc, &BudgetFree, m_budget, nullptr);
    m_thread = GetCurrentThreadId();
}

V8Engine::~V8Engine() {
    if (m_heap) duk_destroy_heap(m_heap);
    // The budget is deleted after the heap because destroying the heap frees memory through
    // BudgetFree, which reads it.
    delete m_budget;
}

V8Engine* V8Engine::Get() {
    if (!g_engine || g_engine->m_thread != GetCurrentThreadId()) return nullptr;
    return g_engine;
}

V8Engine* V8Engine::GetOrCreate() {
    if (!g_engine) {
        V8Engine* e = new V8Engine;
        if (!e->m_heap) {
            delete e;
            return nullptr;
        }
        g_engine = e;
    }
    // When an engine already exists for another thread, Get makes this return null rather than a
    // second engine.
    return Get();
}

void V8Engine::AddContext(uint32_t id, CefV8ContextImpl* context) { m_contexts[id] = context; }

void V8Engine::RemoveContext(uint32_t id) {
    m_contexts.erase(id);
    // Removing the last context can delete the engine, so callers must not touch it afterwards.
    MaybeDestroy();
}

CefV8ContextImpl* V8Engine::FindContext(uint32_t id) const {
    auto it = m_contexts.find(id);
    return it == m_contexts.end() ? nullptr : it->second;
}

void V8Engine::MaybeDestroy() {
    // The heap goes with the last context, so a renderer that loads page after page starts each one clean.
    // Ids keep counting in the process, so a value of a destroyed heap never matches a new context.
    if (!m_contexts.empty() || !m_running.empty() || !m_stack.empty()) return;
    g_engine = nullptr;
    // Everything that calls MaybeDestroy returns without touching members after the call.
    delete this;
}

// Context ids and value handles share this counter, which starts at 1, so Stash can use 0 to mean
// failure.
uint32_t V8Engine::NextId() { return ++g_lastId; }

duk_context* V8Engine::CreateThread(uint32_t contextId) {
    duk_context* ctx = m_heap;
    duk_push_heap_stash(ctx);
    // The new thread sits at the top, above the stash.
    duk_push_thread_new_globalenv(ctx);
    duk_context* thread = duk_get_context(ctx, -1);
    // Keeping the thread in the stash is what keeps it reachable for the collector while the
    // context lives.
    duk_put_prop_string(ctx, -2, StashKey('t', contextId).c_str());
    duk_push_object(ctx);  // the context's value handles
    duk_put_prop_string(ctx, -2, StashKey('c', contextId).c_str());
    duk_pop(ctx);
    return thread;
}

// Handles go first, so every value of the context stops resolving at once even when its thread
// must wait.
void V8Engine::ReleaseContextStorage(uint32_t contextId) {
    duk_context* ctx = m_heap;
    duk_push_heap_stash(ctx);
    duk_del_prop_string(ctx, -1, StashKey('c', contextId).c_str());
    duk_get_prop_string(ctx, -1, StashKey('t', contextId).c_str());
    // After the get the stack holds the stash and the thread; the pop leaves the stash at -1 for
    // the deletes below.
    duk_context* thread = duk_get_context(ctx, -1);
    duk_pop(ctx);
    bool executing = false;
    for (duk_context* r : m_running) executing = executing || r == thread;
    if (executing)
        m_deferredThreads.push_back(contextId);  // freeing a running thread would pull it from under Duktape
    else
        duk_del_prop_string(ctx, -1, StashKey('t', contextId).c_str());
    duk_pop(ctx);
    // A window refers to itself, so only a full collection frees the context's objects; running it now lets
    // the handlers of its functions go with the context, not at some later allocation.
    if (m_running.empty()) duk_gc(m_heap, 0);
}

void V8Engine::PopRunning() {
    if (!m_running.empty()) m_running.pop_back();
    // Threads whose release was deferred while their script ran are dropped only once no script
    // runs at all.
    if (m_running.empty() && !m_deferredThreads.empty()) {
        duk_push_heap_stash(m_heap);
        for (uint32_t id : m_deferredThreads) duk_del_prop_string(m_heap, -1, StashKey('t', id).c_str());
        duk_pop(m_heap);
        m_deferredThreads.clear();
        duk_gc(m_heap, 0);
    }
    if (m_running.empty()) MaybeDestroy();
}

// A context is suspended when its thread appears below the top of the running list; example:
// running [A, B] makes A suspended and B not.
bool V8Engine::IsSuspended(duk_context* ctx) const {
    for (size_t i = 0; i + 1 < m_running.size(); ++i)
        if (m_running[i] == ctx && m_running.back() != ctx) return true;
    return false;
}

void V8Engine::PushContext(CefV8ContextImpl* context, bool entered) {
    // The reference keeps a context alive while it is on the stack even when script releases every
    // other reference; PopContext drops it.
    context->AddRef();
    m_stack.push_back({context, entered});
}

bool V8Engine::PopContext(CefV8ContextImpl* context, bool entered) {
    // A mismatched pop of context or flag changes nothing and returns false.
    if (m_stack.empty() || m_stack.back().context != context || m_stack.back().entered != entered)
        return false;
    m_stack.pop_back();
    // This Release can delete the context, so it comes after the entry is gone from the stack.
    context->Release();
    if (m_stack.empty()) MaybeDestroy();
    return true;
}

CefV8ContextImpl* V8Engine::CurrentContext() const {
    return m_stack.empty() ? nullptr : m_stack.back().context;
}

CefV8ContextImpl* V8Engine::EnteredContext() const {
    // The topmost entry marked entered, whereas CurrentContext takes the topmost entry of either
    // kind.
    for (size_t i = m_stack.size(); i > 0; --i)
        if (m_stack[i - 1].entered) return m_stack[i - 1].context;
    return nullptr;
}

uint32_t V8Engine::Stash(duk_context* ctx, uint32_t contextId, duk_idx_t idx) {
    // Normalized first because the pushes below shift negative indexes.
    idx = duk_normalize_index(ctx, idx);
    uint32_t handle = NextId();
    duk_push_heap_stash(ctx);
    // A released context has no handle object, so stashing fails with 0 and Wrap gives undefined.
    if (!duk_get_prop_string(ctx, -1, StashKey('c', contextId).c_str())) {
        duk_pop_2(ctx);
        return 0;
    }
    duk_dup(ctx, idx);
    duk_put_prop_index(ctx, -2, handle);
    duk_pop_2(ctx);
    return handle;
}

void V8Engine::PushStashed(duk_context* ctx, uint32_t contextId, uint32_t handle) {
    duk_push_heap_stash(ctx);
    // A missing handle also reads as undefined.
    if (duk_get_prop_string(ctx, -1, StashKey('c', contextId).c_str()))
        duk_get_prop_index(ctx, -1, handle);
    else
        duk_push_undefined(ctx);
    duk_remove(ctx, -2);
    // The two removes reduce stash, handle object and value to the value alone, leaving exactly
    // one new slot either way.
    duk_remove(ctx, -2);
}

void V8Engine::Unstash(uint32_t contextId, uint32_t handle) {
    duk_context* ctx = CallContext(m_heap);
    duk_push_heap_stash(ctx);
    // Deleting the entry lets the collector free the object once script holds no reference to it.
    if (duk_get_prop_string(ctx, -1, StashKey('c', contextId).c_str())) duk_del_prop_index(ctx, -1, handle);
    duk_pop_2(ctx);
}

CefRefPtr<CefV8Exception> V8Engine::ExceptionFromTop(duk_context* ctx, const std::wstring* source) {
    // Reading a thrown value may run script (getters, toString), so each read is protected.
    std::string text, file, stack;
    int line = 0;
    auto read = [&](duk_context* c) {
        duk_dup(c, -1);
        if (duk_is_error(c, -1)) {
            duk_get_prop_string(c, -1, "lineNumber");
            line = duk_is_number(c, -1) ? static_cast<int>(duk_get_int(c, -1)) : 0;
            duk_pop(c);
            duk_get_prop_string(c, -1, "fileName");
            if (duk_is_string(c, -1)) file = duk_get_string(c, -1);
            duk_pop(c);
            duk_get_prop_string(c, -1, "stack");
            if (duk_is_string(c, -1)) {
                duk_size_t len = 0;
                const char* s = duk_get_lstring(c, -1, &len);
                stack.assign(s, len);
            }
            duk_pop(c);
        }
        // duk_safe_to_string replaces the copy in place, so each property read above pops only
        // what it pushed.
        const char* s = duk_safe_to_string(c, -1);
        text = s ? s : "";
    };
    duk_dup(ctx, -1);
    if (Protected(ctx, read)) duk_pop(ctx);
    duk_pop(ctx);
    // A value whose text cannot be read is reported as "Error".
    if (text.empty()) text = "Error";
    // line stays 0 when the value is no Error or has no numeric lineNumber, and LineOf then gives
    // an empty source line.
    std::wstring sourceLine = source ? LineOf(*source, line) : std::wstring();
    CefRefPtr<CefV8ExceptionImpl> exception = new CefV8ExceptionImpl(
        CefString(L"Uncaught " + DukText(text)), CefString(sourceLine), CefString(DukText(file)), line);
    exception->stack = TraceFrames(DukText(stack));
    return exception.get();
}

CefRefPtr<CefV8Exception> V8Engine::ExceptionFromValue(CefV8Value* value) {
    duk_context* ctx = CallContext(m_heap);
    // Null when value is null or an object whose context is released.
    if (!Push(ctx, value)) return nullptr;
    CefRefPtr<CefV8Exception> exception = ExceptionFromTop(ctx, nullptr);
    duk_pop(ctx);
    return exception;
}

CefRefPtr<CefV8Value> V8Engine::Wrap(duk_context* ctx, duk_idx_t idx, CefV8ContextImpl* owner) {
    idx = duk_normalize_index(ctx, idx);
    // Primitives become standalone values tied to no context; objects, buffers, pointers and
    // lightfuncs become handles stashed under owner, or undefined when owner is missing, released
    // or the stash fails.
    switch (duk_get_type(ctx, idx)) {
        case DUK_TYPE_NULL:
            return new CefV8ValueImpl(CefV8ValueImpl::kNull);
        case DUK_TYPE_BOOLEAN: {
            CefV8ValueImpl* v = new CefV8ValueImpl(CefV8ValueImpl::kBool);
            v->SetBool(duk_get_boolean(ctx, idx) != 0);
            return v;
        }
        case DUK_TYPE_NUMBER: {
            double d = duk_get_number(ctx, idx);
            CefV8ValueImpl* v;
            // Examples: 5 is kInt; -0 is kDouble because signbit keeps its sign; 3000000000 is
            // kUInt; 1.5, 5e9 and NaN are kDouble, NaN failing the floor test.
            if (d == std::floor(d) && d >= -2147483648.0 && d <= 2147483647.0 &&
                !(d == 0 && std::signbit(d))) {
                v = new CefV8ValueImpl(CefV8ValueImpl::kInt);
                v->SetInt(static_cast<int32_t>(d));
            } else if (d == std::floor(d) && d >= 0 && d <= 4294967295.0) {
                v = new CefV8ValueImpl(CefV8ValueImpl::kUInt);
                v->SetUInt(static_cast<uint32_t>(d));
            } else {
                v = new CefV8ValueImpl(CefV8ValueImpl::kDouble);
                v->SetDouble(d);
            }
            return v;
        }
        case DUK_TYPE_STRING: {
            duk_size_t len = 0;
            const char* s = duk_get_lstring(ctx, idx, &len);
            CefV8ValueImpl* v = new CefV8ValueImpl(CefV8ValueImpl::kString);
            // A null pointer is treated as length 0, giving an empty string.
            v->SetString(CefString(DukText(s, s ? len : 0)));
            return v;
        }
        case DUK_TYPE_OBJECT:
        case DUK_TYPE_BUFFER:
        case DUK_TYPE_POINTER:
        case DUK_TYPE_LIGHTFUNC: {
            if (!owner || !owner->IsValid()) return new CefV8ValueImpl(CefV8ValueImpl::kUndefined);
            bool isArray = duk_is_array(ctx, idx) != 0;
            bool isFunction = duk_is_function(ctx, idx) != 0;
            uint32_t handle = Stash(ctx, owner->id(), idx);
            if (!handle) return new CefV8ValueImpl(CefV8ValueImpl::kUndefined);
            return new CefV8ValueImpl(owner, handle, isArray, isFunction);
        }
        default:
            return new CefV8ValueImpl(CefV8ValueImpl::kUndefined);
    }
}

bool V8Engine::Push(duk_context* ctx, CefV8Value* value) {
    // Returns false and pushes nothing for a null value or a released object; otherwise exactly
    // one slot is pushed.
    if (!value) return false;
    CefV8ValueImpl* v = static_cast<CefV8ValueImpl*>(value);
    switch (v->kind()) {
        case CefV8ValueImpl::kUndefined:
            duk_push_undefined(ctx);
            return true;
        case CefV8ValueImpl::kNull:
            duk_push_null(ctx);
            return true;
        case CefV8ValueImpl::kBool:
            duk_push_boolean(ctx, v->GetBoolValue());
            return true;
        case CefV8ValueImpl::kInt:
            duk_push_int(ctx, v->GetIntValue());
            return true;
        case CefV8ValueImpl::kUInt:
            duk_push_uint(ctx, v->GetUIntValue());
            return true;
        case CefV8ValueImpl::kDouble:
            duk_push_number(ctx, v->GetDoubleValue());
            return true;
        case CefV8ValueImpl::kString: {
            std::string s = DukBytes(v->GetStringValue());
            duk_push_lstring(ctx, s.data(), s.size());
            return true;
        }
        case CefV8ValueImpl::kObject:
            if (!v->IsValid()) return false;
            PushStashed(ctx, v->context()->id(), v->handle());
            return true;
    }
    return false;
}

void V8Engine::SetPendingRethrow(duk_context* ctx, duk_idx_t idx) {
    // One pending value at a time: it lives under the stash key "rethrow", and a second call
    // overwrites the first.
    idx = duk_normalize_index(ctx, idx);
    duk_push_heap_stash(ctx);
    duk_dup(ctx, idx);
    duk_put_prop_string(ctx, -2, "rethrow");
    duk_pop(ctx);
    m_hasPending = true;
}

bool V8Engine::PushPendingRethrow(duk_context* ctx) {
    // With nothing pending the stack is left untouched and false is returned; otherwise the value
    // is pushed and the stash entry and flag are cleared.
    if (!m_hasPending) return false;
    m_hasPending = false;
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, "rethrow");
    duk_del_prop_string(ctx, -2, "rethrow");
    duk_remove(ctx, -2);
    return true;
}
