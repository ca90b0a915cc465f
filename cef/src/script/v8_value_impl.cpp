/*
 * Implements CefV8Value over the Duktape heap. Primitives are held by value in the C++ object,
 * while objects, arrays and functions are stashed in their owning context and reached again by
 * (context id, handle) through PushSelf. C++ handlers, accessors, interceptors and user data live
 * in id-keyed maps, and the script object records those ids in hidden properties so the native
 * trampolines can find them and the finalizer can drop them. Each trampoline runs a body that may
 * own C++ objects and returns a NativeResult; Finish then throws or returns from a frame that owns
 * none. Operations that may throw run through V8Engine::Protected on the innermost running thread.
 */
#include "script/v8_value_impl.h"

#include <map>
#include <string>

#include "script/duk_text.h"
#include "script/v8_context_impl.h"
#include "script/v8_engine.h"
#include "script/v8_exception_impl.h"

namespace {

// C++ objects that script objects hold, by id. A script object names its ids in hidden properties; its
// finalizer drops them when the object is collected (or the heap goes).
std::map<uint32_t, CefRefPtr<CefV8Handler>> g_handlers;
// Keyed by ids from V8Engine::NextId; each entry keeps its reference until the finalizer of the
// object naming that id runs.
std::map<uint32_t, CefRefPtr<CefV8Accessor>> g_accessors;
std::map<uint32_t, CefRefPtr<CefV8Interceptor>> g_interceptors;
std::map<uint32_t, CefRefPtr<CefBaseRefCounted>> g_userData;

// Hidden property keys (a leading 0xFF byte makes them unreachable from script).
const char kHandlerKey[] =
    "\xFF"
    "kelH";
const char kAccessorKey[] =
    "\xFF"
    "kelA";
const char kInterceptorKey[] =
    "\xFF"
    "kelI";
const char kUserDataKey[] =
    "\xFF"
    "kelU";
const char kNameKey[] =
    "\xFF"
    "kelN";
const char kContextKey[] =
    "\xFF"
    "kelC";

// Reads a numeric hidden property of the value at idx and leaves the stack as it was; absent or
// non-number gives 0, so callers treat 0 as no id.
uint32_t HiddenId(duk_context* ctx, duk_idx_t idx, const char* key) {
    duk_get_prop_string(ctx, idx, key);
    uint32_t id = duk_is_number(ctx, -1) ? static_cast<uint32_t>(duk_get_uint(ctx, -1)) : 0;
    duk_pop(ctx);
    return id;
}

// idx is normalized first because the push below shifts relative indexes: an object at -1 would be
// at -2 once the id is pushed.
void PutHiddenId(duk_context* ctx, duk_idx_t idx, const char* key, uint32_t id) {
    idx = duk_normalize_index(ctx, idx);
    duk_push_uint(ctx, id);
    duk_put_prop_string(ctx, idx, key);
}

// Normalized for the same reason as in PutHiddenId. Duktape calls a finalizer with the object as
// argument 0 and a heap-destruction flag as argument 1, hence nargs 2.
void AttachFinalizer(duk_context* ctx, duk_idx_t idx) {
    idx = duk_normalize_index(ctx, idx);
    duk_push_c_function(ctx, &CefV8ValueImpl::HandleFinalizer, 2);
    duk_set_finalizer(ctx, idx);
}

// Property key as an array index, or -1.
long long IndexOf(const std::string& key) {
    // Accepts only canonical decimal indexes: "7" gives 7, while "07", "" or "x1" give -1. The
    // ten-digit cap keeps v within long long before the range check, and a value above 0x7fffffff
    // such as "4294967295" gives -1, so the result fits the int overloads.
    if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) return -1;
    long long v = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v <= 0x7fffffff ? v : -1;
}

// Copies with the explicit length, keeping embedded NUL bytes; a non-string gives an empty string.
std::string KeyString(duk_context* ctx, duk_idx_t idx) {
    duk_size_t len = 0;
    const char* s = duk_get_lstring(ctx, idx, &len);
    return std::string(s ? s : "", s ? len : 0);
}

// Bodies of the native trampolines. They own C++ objects, so they never throw: they leave what the
// trampoline should do in their result and the trampoline, which owns nothing, throws or returns.
enum NativeResult { kReturnUndefined = 0, kReturnTop = 1, kThrowTop = -1, kDefault = 2 };

// Leaves the error on top and returns kThrowTop, so the caller, which owns C++ objects, never
// longjmps itself.
NativeResult ThrowMessage(duk_context* ctx, const CefString& message) {
    std::string m = DukBytes(message);
    // No C file and line: the error then blames the calling script's position, as V8 does.
    duk_push_error_object_raw(ctx, DUK_ERR_ERROR, nullptr, 0, "%s", m.c_str());
    return kThrowTop;
}

// Precedence: a handled call's own exception message wins and discards any pending rethrow; next a
// pending rethrow is thrown; otherwise the return value, or undefined when not handled, when none
// was set or when it cannot be pushed.
NativeResult PushResult(duk_context* ctx, V8Engine* engine, bool handled, const CefString& exception,
                        CefRefPtr<CefV8Value> retval) {
    if (handled && !exception.empty()) {
        // The pending value is taken and dropped so it does not surface on a later call.
        if (engine->PushPendingRethrow(ctx)) duk_pop(ctx);
        return ThrowMessage(ctx, exception);
    }
    if (engine->PushPendingRethrow(ctx)) return kThrowTop;
    if (handled && retval.get() && engine->Push(ctx, retval.get())) return kReturnTop;
    return kReturnUndefined;
}

// The handler is found by ids stored on the called function itself, so one C++ handler can back
// many functions with different names and contexts.
NativeResult InvokeHandler(duk_context* ctx) {
    V8Engine* engine = V8Engine::Get();
    if (!engine) return kReturnUndefined;
    duk_push_current_function(ctx);
    uint32_t handlerId = HiddenId(ctx, -1, kHandlerKey);
    uint32_t contextId = HiddenId(ctx, -1, kContextKey);
    duk_get_prop_string(ctx, -1, kNameKey);
    CefString name(DukText(KeyString(ctx, -1)));
    duk_pop_2(ctx);
    auto it = g_handlers.find(handlerId);
    CefV8ContextImpl* owner = engine->FindContext(contextId);
    if (it == g_handlers.end() || !owner) return kReturnUndefined;  // its context was released
    CefRefPtr<CefV8Handler> handler = it->second;
    // Holds a reference so the context outlives the handler call even if its other references go
    // during it.
    CefRefPtr<CefV8ContextImpl> keep(owner);
    // Read before anything is pushed: with DUK_VARARGS the whole stack at entry is the arguments,
    // indexes 0 to argc-1.
    duk_idx_t argc = duk_get_top(ctx);
    // Makes this thread innermost and its context current so calls the handler makes back into
    // script run here; both are popped in reverse order before the result is pushed.
    engine->PushRunning(ctx);
    engine->PushContext(owner, false);
    duk_push_this(ctx);
    CefRefPtr<CefV8Value> self = engine->Wrap(ctx, -1, owner);
    duk_pop(ctx);
    CefV8ValueList args;
    for (duk_idx_t i = 0; i < argc; ++i) args.push_back(engine->Wrap(ctx, i, owner));
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    bool handled = handler->Execute(name, self, args, retval, exception);
    engine->PopContext(owner, false);
    engine->PopRunning();
    return PushResult(ctx, engine, handled, exception, retval);
}

// The getter is called with no arguments and the setter with the new value at index 0.
NativeResult InvokeAccessor(duk_context* ctx, bool set) {
    V8Engine* engine = V8Engine::Get();
    if (!engine) return kReturnUndefined;
    duk_push_current_function(ctx);
    uint32_t accessorId = HiddenId(ctx, -1, kAccessorKey);
    uint32_t contextId = HiddenId(ctx, -1, kContextKey);
    duk_get_prop_string(ctx, -1, kNameKey);
    CefString name(DukText(KeyString(ctx, -1)));
    duk_pop_2(ctx);
    auto it = g_accessors.find(accessorId);
    CefV8ContextImpl* owner = engine->FindContext(contextId);
    if (it == g_accessors.end() || !owner) return kReturnUndefined;
    CefRefPtr<CefV8Accessor> accessor = it->second;
    CefRefPtr<CefV8ContextImpl> keep(owner);
    engine->PushRunning(ctx);
    engine->PushContext(owner, false);
    duk_push_this(ctx);
    CefRefPtr<CefV8Value> self = engine->Wrap(ctx, -1, owner);
    duk_pop(ctx);
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    bool handled;
    if (set) {
        CefRefPtr<CefV8Value> value = engine->Wrap(ctx, 0, owner);
        handled = accessor->Set(name, self, value, exception);
        retval = nullptr;
    } else {
        handled = accessor->Get(name, self, retval, exception);
    }
    engine->PopContext(owner, false);
    engine->PopRunning();
    // A setter's return value is not used, so it yields undefined unless it reports an exception
    // or a rethrow is pending.
    return PushResult(ctx, engine, handled, exception, set ? nullptr : retval);
}

// Proxy traps of an object with an interceptor: get(target, key, receiver), set(target, key, value,
// receiver).
NativeResult InvokeInterceptor(duk_context* ctx, bool set) {
    V8Engine* engine = V8Engine::Get();
    // kDefault makes ProxyTrampoline fall back to the target's own property: symbol and other
    // non-string keys, and a missing engine, interceptor or context, are never intercepted.
    if (!engine || duk_is_symbol(ctx, 1)) return kDefault;
    if (duk_is_number(ctx, 1)) duk_to_string(ctx, 1);  // a number key is its string, as for any property
    if (!duk_is_string(ctx, 1)) return kDefault;
    duk_push_current_function(ctx);
    uint32_t interceptorId = HiddenId(ctx, -1, kInterceptorKey);
    uint32_t contextId = HiddenId(ctx, -1, kContextKey);
    duk_pop(ctx);
    auto it = g_interceptors.find(interceptorId);
    CefV8ContextImpl* owner = engine->FindContext(contextId);
    if (it == g_interceptors.end() || !owner) return kDefault;
    CefRefPtr<CefV8Interceptor> interceptor = it->second;
    CefRefPtr<CefV8ContextImpl> keep(owner);
    // Index-shaped keys go to the int overloads: "3" calls Get(3, ...), "a3" calls Get("a3", ...).
    std::string key = KeyString(ctx, 1);
    long long index = IndexOf(key);
    engine->PushRunning(ctx);
    engine->PushContext(owner, false);
    // Trap arguments are get(target 0, key 1, receiver 2) and set(target 0, key 1, value 2,
    // receiver 3); self is the receiver.
    CefRefPtr<CefV8Value> self = engine->Wrap(ctx, set ? 3 : 2, owner);
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    bool handled;
    if (set) {
        CefRefPtr<CefV8Value> value = engine->Wrap(ctx, 2, owner);
        handled = index >= 0 ? interceptor->Set(static_cast<int>(index), self, value, exception)
                             : interceptor->Set(CefString(DukText(key)), self, value, exception);
    } else {
        handled = index >= 0 ? interceptor->Get(static_cast<int>(index), self, retval, exception)
                             : interceptor->Get(CefString(DukText(key)), self, retval, exception);
    }
    engine->PopContext(owner, false);
    engine->PopRunning();
    // A handled set reports true, since a Proxy set trap returning false makes the assignment
    // throw in strict code; an unhandled access returns kDefault so the target's own property is
    // used.
    if (handled && !exception.empty()) return ThrowMessage(ctx, exception);
    if (!handled) return kDefault;
    if (set) {
        duk_push_true(ctx);
        return kReturnTop;
    }
    if (retval.get() && engine->Push(ctx, retval.get())) return kReturnTop;
    return kReturnUndefined;
}

// The only place that throws: it owns no C++ locals, so the longjmp of duk_throw skips no
// destructors.
duk_ret_t Finish(duk_context* ctx, NativeResult r) {
    if (r == kThrowTop) return duk_throw(ctx);
    return r == kReturnTop ? 1 : 0;
}

// New objects belong to the current context; none, or one no longer valid, gives null, which makes
// the object creators return null.
CefV8ContextImpl* CreationContext(V8Engine** engineOut) {
    V8Engine* engine = V8Engine::Get();
    *engineOut = engine;
    if (!engine) return nullptr;
    CefV8ContextImpl* context = engine->CurrentContext();
    return context && context->IsValid() ? context : nullptr;
}

}  // namespace

// --- Creation ---------------------------------------------------------------------------------------------

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
    // Primitive creators need no engine or context, so unlike the object creators they never
    // return null.
    CefV8ValueImpl* v = new CefV8ValueImpl(CefV8ValueImpl::kUndefined);
    v->SetUserCreated();
    return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
    CefV8ValueImpl* v = new CefV8ValueImpl(CefV8ValueImpl::kNull);
    v->SetUserCreated();
    return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
    CefV8ValueImpl* v = new CefV8ValueImpl(CefV8ValueImpl::kBool);
    v->SetBool(value);
    v->SetUserCreated();
    return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) {
    CefV8ValueImpl* v = new CefV8ValueImpl(CefV8ValueImpl::kInt);
    v->SetInt(value);
    v->SetUserCreated();
    return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value) {
    CefV8ValueImpl* v = new CefV8ValueImpl(CefV8ValueImpl::kUInt);
    v->SetUInt(value);
    v->SetUserCreated();
    return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
    CefV8ValueImpl* v = new CefV8ValueImpl(CefV8ValueImpl::kDouble);
    v->SetDouble(value);
    v->SetUserCreated();
    return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
    CefV8ValueImpl* v = new CefV8ValueImpl(CefV8ValueImpl::kString);
    v->SetString(value);
    v->SetUserCreated();
    return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                               CefRefPtr<CefV8Interceptor> interceptor) {
    V8Engine* engine;
    CefV8ContextImpl* context = CreationContext(&engine);
    if (!context) return nullptr;
    duk_context* ctx = context->thread();
    // The plain object is the target; with an interceptor the value handed back is the proxy
    // around it.
    duk_push_object(ctx);
    if (accessor.get()) {
        uint32_t id = engine->NextId();
        g_accessors[id] = accessor;
        PutHiddenId(ctx, -1, kAccessorKey, id);
        // Attaching again for an interceptor sets the same finalizer, which clears every id kind
        // the object carries.
        AttachFinalizer(ctx, -1);
    }
    if (interceptor.get()) {
        uint32_t id = engine->NextId();
        g_interceptors[id] = interceptor;
        PutHiddenId(ctx, -1, kInterceptorKey, id);  // on the target, whose finalizer drops it
        AttachFinalizer(ctx, -1);
        // Each trap is its own native function carrying the interceptor and context ids; magic 0
        // is get and 1 is set, and nargs 3 or 4 match the trap signatures.
        duk_push_object(ctx);  // the proxy handler
        for (int set = 0; set < 2; ++set) {
            duk_push_c_function(ctx, &CefV8ValueImpl::ProxyTrampoline, set ? 4 : 3);
            duk_set_magic(ctx, -1, set);
            PutHiddenId(ctx, -1, kInterceptorKey, id);
            PutHiddenId(ctx, -1, kContextKey, context->id());
            duk_put_prop_string(ctx, -2, set ? "set" : "get");
        }
        // Consumes target and handler and leaves the proxy at -1, so Wrap sees the proxy.
        duk_push_proxy(ctx, 0);
    }
    CefRefPtr<CefV8Value> value = engine->Wrap(ctx, -1, context);
    duk_pop(ctx);
    static_cast<CefV8ValueImpl*>(value.get())->SetUserCreated();
    return value;
}

CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
    V8Engine* engine;
    CefV8ContextImpl* context = CreationContext(&engine);
    if (!context) return nullptr;
    duk_context* ctx = context->thread();
    duk_push_array(ctx);
    // Setting length on a fresh array makes that many holes, for example 3 gives [ , , ]; zero or
    // negative leaves it empty.
    if (length > 0) {
        duk_push_int(ctx, length);
        duk_put_prop_string(ctx, -2, "length");
    }
    CefRefPtr<CefV8Value> value = engine->Wrap(ctx, -1, context);
    duk_pop(ctx);
    static_cast<CefV8ValueImpl*>(value.get())->SetUserCreated();
    return value;
}

CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) {
    V8Engine* engine;
    CefV8ContextImpl* context = CreationContext(&engine);
    if (!context || !handler.get()) return nullptr;
    duk_context* ctx = context->thread();
    uint32_t id = engine->NextId();
    g_handlers[id] = handler;
    std::string n = DukBytes(name);
    // DUK_VARARGS passes the handler every argument the caller gives.
    duk_push_c_function(ctx, &CefV8ValueImpl::HandlerTrampoline, DUK_VARARGS);
    PutHiddenId(ctx, -1, kHandlerKey, id);
    PutHiddenId(ctx, -1, kContextKey, context->id());
    // The name is stored twice: the hidden copy is what InvokeHandler passes to Execute and
    // GetFunctionName prefers, the visible name property is what script sees.
    duk_push_lstring(ctx, n.data(), n.size());
    duk_put_prop_string(ctx, -2, kNameKey);
    duk_push_string(ctx, "name");
    duk_push_lstring(ctx, n.data(), n.size());
    // FORCE sets it even over a non-writable existing name; ATTR_C makes it non-writable,
    // non-enumerable and configurable.
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_ATTR_C | DUK_DEFPROP_FORCE);
    AttachFinalizer(ctx, -1);
    CefRefPtr<CefV8Value> value = engine->Wrap(ctx, -1, context);
    duk_pop(ctx);
    static_cast<CefV8ValueImpl*>(value.get())->SetUserCreated();
    return value;
}

// --- Trampolines -------------------------------------------------------------------------------------------

duk_ret_t CefV8ValueImpl::HandlerTrampoline(duk_context* ctx) { return Finish(ctx, InvokeHandler(ctx)); }

duk_ret_t CefV8ValueImpl::AccessorGetTrampoline(duk_context* ctx) {
    return Finish(ctx, InvokeAccessor(ctx, false));
}

duk_ret_t CefV8ValueImpl::AccessorSetTrampoline(duk_context* ctx) {
    return Finish(ctx, InvokeAccessor(ctx, true));
}

duk_ret_t CefV8ValueImpl::ProxyTrampoline(duk_context* ctx) {
    bool set = duk_get_current_magic(ctx) == 1;
    NativeResult r = InvokeInterceptor(ctx, set);
    if (r != kDefault) return Finish(ctx, r);
    // Not intercepted: the target's own property.
    if (set) {
        // Stores value under key on the target (index 0) and reports success.
        duk_dup(ctx, 1);
        duk_dup(ctx, 2);
        duk_put_prop(ctx, 0);
        duk_push_true(ctx);
        return 1;
    }
    duk_dup(ctx, 1);
    duk_get_prop(ctx, 0);
    return 1;
}

// Index 0 is the object being finalized; clearing each id kind it carries lets one finalizer serve
// handlers, accessors, interceptors and user data.
duk_ret_t CefV8ValueImpl::HandleFinalizer(duk_context* ctx) {
    uint32_t id;
    if ((id = HiddenId(ctx, 0, kHandlerKey))) g_handlers.erase(id);
    if ((id = HiddenId(ctx, 0, kAccessorKey))) g_accessors.erase(id);
    if ((id = HiddenId(ctx, 0, kInterceptorKey))) g_interceptors.erase(id);
    if ((id = HiddenId(ctx, 0, kUserDataKey))) g_userData.erase(id);
    return 0;
}

// --- Values ------------------------------------------------------------------------------------------------

CefV8ValueImpl::CefV8ValueImpl(CefV8ContextImpl* context, uint32_t handle, bool isArray, bool isFunction)
    : m_kind(kObject), m_context(context), m_handle(handle), m_isArray(isArray), m_isFunction(isFunction) {}

// Only objects hold a stash slot, and it is released here only while the owning context is still
// valid.
CefV8ValueImpl::~CefV8ValueImpl() {
    if (m_kind == kObject && m_context.get() && m_context->IsValid()) {
        V8Engine* engine = V8Engine::Get();
        if (engine) engine->Unstash(m_context->id(), m_handle);
    }
}

bool CefV8ValueImpl::IsValid() {
    if (m_kind != kObject) return true;
    return m_context.get() && m_context->IsValid();
}

// The thread to run on: the innermost executing thread while script runs, otherwise the owner's
// own thread; null for primitives and for objects whose context is invalid, which makes the object
// operations below fail early.
duk_context* CefV8ValueImpl::Usable() {
    if (m_kind != kObject || !IsValid()) return nullptr;
    return V8Engine::Get()->CallContext(m_context->thread());
}

// ctx may be another running thread of the same heap than the one that stashed the value (see
// Usable).
bool CefV8ValueImpl::PushSelf(duk_context* ctx) {
    V8Engine::Get()->PushStashed(ctx, m_context->id(), m_handle);
    return true;
}

bool CefV8ValueImpl::IsDate() {
    duk_context* ctx = Usable();
    // A function is never a Date; instanceof runs protected because it throws when the global Date
    // has been replaced by a non-function, leaving result false.
    if (!ctx || m_isFunction) return false;
    bool result = false;
    auto body = [&](duk_context* c) {
        PushSelf(c);
        duk_get_global_string(c, "Date");
        result = duk_instanceof(c, -2, -1) != 0;
        duk_pop_2(c);
        duk_push_undefined(c);
    };
    if (V8Engine::Get()->Protected(ctx, body)) duk_pop(ctx);
    return result;
}

bool CefV8ValueImpl::IsSame(CefRefPtr<CefV8Value> that) {
    CefV8ValueImpl* other = static_cast<CefV8ValueImpl*>(that.get());
    // Different kinds never match, so int 1 and double 1.0 compare unequal.
    if (!other || other->m_kind != m_kind) return false;
    switch (m_kind) {
        case kUndefined:
        case kNull:
            return true;
        case kBool:
            return m_bool == other->m_bool;
        case kInt:
            return m_int == other->m_int;
        case kUInt:
            return m_uint == other->m_uint;
        case kDouble:
            return m_double == other->m_double;
        case kString:
            return m_string == other->m_string;
        case kObject: {
            // Objects are the same when both stashed values are strictly equal, that is, the same
            // script object; an invalid side gives false.
            duk_context* ctx = Usable();
            if (!ctx || !other->IsValid()) return false;
            PushSelf(ctx);
            other->PushSelf(ctx);
            bool same = duk_strict_equals(ctx, -1, -2) != 0;
            duk_pop_2(ctx);
            return same;
        }
    }
    return false;
}

bool CefV8ValueImpl::GetBoolValue() { return m_kind == kBool && m_bool; }

// Int and UInt convert into each other by bit cast: UInt 4294967295 reads as -1. Other kinds read
// as 0.
int32_t CefV8ValueImpl::GetIntValue() {
    if (m_kind == kInt) return m_int;
    if (m_kind == kUInt) return static_cast<int32_t>(m_uint);
    return 0;
}

uint32_t CefV8ValueImpl::GetUIntValue() {
    if (m_kind == kUInt) return m_uint;
    if (m_kind == kInt) return static_cast<uint32_t>(m_int);
    return 0;
}

// Doubles never narrow in the other getters: a kDouble 2.5 gives 0 from GetIntValue.
double CefV8ValueImpl::GetDoubleValue() {
    if (m_kind == kDouble) return m_double;
    if (m_kind == kInt) return m_int;
    if (m_kind == kUInt) return m_uint;
    return 0;
}

// The key is turned into bytes before the body so no std::string is built inside the protected
// frame. Like the in operator, inherited properties count.
bool CefV8ValueImpl::HasValue(const CefString& key) {
    duk_context* ctx = Usable();
    if (!ctx) return false;
    std::string k = DukBytes(key);
    bool result = false;
    auto body = [&](duk_context* c) {
        PushSelf(c);
        duk_push_lstring(c, k.data(), k.size());
        result = duk_has_prop(c, -2) != 0;
        duk_pop(c);
        duk_push_undefined(c);
    };
    // Cleared first so an exception from an earlier call is not reported for this one.
    m_exception = nullptr;
    if (!V8Engine::Get()->Protected(ctx, body, &m_exception)) return false;
    duk_pop(ctx);
    return result;
}

bool CefV8ValueImpl::HasValue(int index) {
    duk_context* ctx = Usable();
    if (!ctx || index < 0) return false;
    bool result = false;
    auto body = [&](duk_context* c) {
        PushSelf(c);
        result = duk_has_prop_index(c, -1, static_cast<duk_uarridx_t>(index)) != 0;
        duk_pop(c);
        duk_push_undefined(c);
    };
    m_exception = nullptr;
    if (!V8Engine::Get()->Protected(ctx, body, &m_exception)) return false;
    duk_pop(ctx);
    return result;
}

bool CefV8ValueImpl::DeleteValue(const CefString& key) {
    duk_context* ctx = Usable();
    if (!ctx) return false;
    std::string k = DukBytes(key);
    bool result = false;
    auto body = [&](duk_context* c) {
        PushSelf(c);
        duk_push_lstring(c, k.data(), k.size());
        result = duk_del_prop(c, -2) != 0;  // a DONTDELETE property throws here (C calls are strict)
        duk_pop(c);
        duk_push_undefined(c);
    };
    // No exception pointer is passed, so a throw here leaves m_exception as it was and only
    // returns false.
    if (!V8Engine::Get()->Protected(ctx, body)) return false;
    duk_pop(ctx);
    return result;
}

bool CefV8ValueImpl::DeleteValue(int index) {
    duk_context* ctx = Usable();
    if (!ctx || index < 0) return false;
    bool result = false;
    auto body = [&](duk_context* c) {
        PushSelf(c);
        result = duk_del_prop_index(c, -1, static_cast<duk_uarridx_t>(index)) != 0;
        duk_pop(c);
        duk_push_undefined(c);
    };
    if (!V8Engine::Get()->Protected(ctx, body)) return false;
    duk_pop(ctx);
    return result;
}

CefRefPtr<CefV8Value> CefV8ValueImpl::GetValue(const CefString& key) {
    duk_context* ctx = Usable();
    if (!ctx) return nullptr;
    std::string k = DukBytes(key);
    auto body = [&](duk_context* c) {
        PushSelf(c);
        duk_push_lstring(c, k.data(), k.size());
        // The property value replaces the object on the stack, leaving the one value Protected
        // needs; a getter or interceptor may run here.
        duk_get_prop(c, -2);
        duk_remove(c, -2);
    };
    m_exception = nullptr;
    V8Engine* engine = V8Engine::Get();
    if (!engine->Protected(ctx, body, &m_exception)) return nullptr;
    // The result belongs to this value's context, whichever thread ran the get.
    CefRefPtr<CefV8Value> value = engine->Wrap(ctx, -1, m_context.get());
    duk_pop(ctx);
    return value;
}

CefRefPtr<CefV8Value> CefV8ValueImpl::GetValue(int index) {
    duk_context* ctx = Usable();
    if (!ctx || index < 0) return nullptr;
    auto body = [&](duk_context* c) {
        PushSelf(c);
        duk_get_prop_index(c, -1, static_cast<duk_uarridx_t>(index));
        duk_remove(c, -2);
    };
    m_exception = nullptr;
    V8Engine* engine = V8Engine::Get();
    if (!engine->Protected(ctx, body, &m_exception)) return nullptr;
    CefRefPtr<CefV8Value> value = engine->Wrap(ctx, -1, m_context.get());
    duk_pop(ctx);
    return value;
}

bool CefV8ValueImpl::SetValue(const CefString& key, CefRefPtr<CefV8Value> value,
                              PropertyAttribute attribute) {
    duk_context* ctx = Usable();
    if (!ctx || !value.get() || !value->IsValid()) return false;
    std::string k = DukBytes(key);
    V8Engine* engine = V8Engine::Get();
    // All three attributes are stated, so redefining a property resets each: READONLY|DONTENUM
    // gives writable false, enumerable false, configurable true.
    duk_uint_t flags = DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_HAVE_WRITABLE | DUK_DEFPROP_HAVE_ENUMERABLE |
                       DUK_DEFPROP_HAVE_CONFIGURABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_READONLY)) flags |= DUK_DEFPROP_WRITABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM)) flags |= DUK_DEFPROP_ENUMERABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE)) flags |= DUK_DEFPROP_CONFIGURABLE;
    bool pushed = false;
    auto body = [&](duk_context* c) {
        PushSelf(c);
        duk_push_lstring(c, k.data(), k.size());
        // A value that cannot be pushed leaves only the key to pop, and the call returns false
        // without throwing.
        pushed = engine->Push(c, value.get());
        if (pushed)
            duk_def_prop(c, -3, flags);  // fails on a property that is not configurable
        else
            duk_pop(c);
        duk_pop(c);
        duk_push_undefined(c);
    };
    m_exception = nullptr;
    if (!engine->Protected(ctx, body, &m_exception)) return false;
    duk_pop(ctx);
    return pushed;
}

bool CefV8ValueImpl::SetValue(int index, CefRefPtr<CefV8Value> value) {
    duk_context* ctx = Usable();
    if (!ctx || index < 0 || !value.get() || !value->IsValid()) return false;
    V8Engine* engine = V8Engine::Get();
    bool pushed = false;
    auto body = [&](duk_context* c) {
        PushSelf(c);
        pushed = engine->Push(c, value.get());
        // A plain put rather than a define: setters, interceptors and array length updates apply,
        // and no attributes are taken.
        if (pushed) duk_put_prop_index(c, -2, static_cast<duk_uarridx_t>(index));
        duk_pop(c);
        duk_push_undefined(c);
    };
    m_exception = nullptr;
    if (!engine->Protected(ctx, body, &m_exception)) return false;
    duk_pop(ctx);
    return pushed;
}

bool CefV8ValueImpl::SetValue(const CefString& key, AccessControl settings, PropertyAttribute attribute) {
    (void)settings;  // access checks between origins do not exist in this engine
    duk_context* ctx = Usable();
    if (!ctx) return false;
    V8Engine* engine = V8Engine::Get();
    PushSelf(ctx);
    // The trampolines find the C++ accessor through this id, so it must already be on the object.
    uint32_t accessorId = HiddenId(ctx, -1, kAccessorKey);
    duk_pop(ctx);
    if (!accessorId) return false;  // only objects made with an accessor have accessor properties
    std::string k = DukBytes(key);
    uint32_t contextId = m_context->id();
    // Read-only omits the setter: assignment then does nothing in sloppy script and throws in
    // strict script, without calling the accessor.
    bool readOnly = (attribute & V8_PROPERTY_ATTRIBUTE_READONLY) != 0;
    duk_uint_t flags = DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_ENUMERABLE | DUK_DEFPROP_HAVE_CONFIGURABLE;
    if (!readOnly) flags |= DUK_DEFPROP_HAVE_SETTER;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM)) flags |= DUK_DEFPROP_ENUMERABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE)) flags |= DUK_DEFPROP_CONFIGURABLE;
    auto body = [&](duk_context* c) {
        PushSelf(c);
        duk_push_lstring(c, k.data(), k.size());
        // Pushes the getter and, unless read-only, the setter; each carries the accessor id,
        // context id and property name that InvokeAccessor reads back.
        for (int set = 0; set < (readOnly ? 1 : 2); ++set) {
            duk_push_c_function(
                c, set ? &CefV8ValueImpl::AccessorSetTrampoline : &CefV8ValueImpl::AccessorGetTrampoline,
                set ? 1 : 0);
            PutHiddenId(c, -1, kAccessorKey, accessorId);
            PutHiddenId(c, -1, kContextKey, contextId);
            duk_push_lstring(c, k.data(), k.size());
            duk_put_prop_string(c, -2, kNameKey);
        }
        // The object sits below the key and the functions: at -3 with a getter only, at -4 with
        // both.
        duk_def_prop(c, readOnly ? -3 : -4, flags);
        duk_pop(c);
        duk_push_undefined(c);
    };
    m_exception = nullptr;
    if (!engine->Protected(ctx, body, &m_exception)) return false;
    duk_pop(ctx);
    return true;
}

bool CefV8ValueImpl::GetKeys(std::vector<CefString>& keys) {
    duk_context* ctx = Usable();
    if (!ctx) return false;
    keys.clear();
    auto body = [&](duk_context* c) {
        PushSelf(c);
        duk_enum(c, -1, 0);  // enumerable keys, own and inherited, as for-in lists them
        while (duk_next(c, -1, 0)) {
            // duk_next with 0 pushes only the key.
            keys.push_back(CefString(DukText(KeyString(c, -1))));
            duk_pop(c);
        }
        duk_pop_2(c);
        duk_push_undefined(c);
    };
    m_exception = nullptr;
    if (!V8Engine::Get()->Protected(ctx, body, &m_exception)) return false;
    duk_pop(ctx);
    return true;
}

// The id slot is made once and kept, so replacing or clearing user data only changes the map
// entry.
bool CefV8ValueImpl::SetUserData(CefRefPtr<CefBaseRefCounted> user_data) {
    duk_context* ctx = Usable();
    if (!ctx) return false;
    V8Engine* engine = V8Engine::Get();
    PushSelf(ctx);
    uint32_t id = HiddenId(ctx, -1, kUserDataKey);
    if (!id) {
        id = engine->NextId();
        PutHiddenId(ctx, -1, kUserDataKey, id);
        // The OR is zero only when all three ids are absent; any of them means the same finalizer
        // is already attached.
        uint32_t other = HiddenId(ctx, -1, kHandlerKey) | HiddenId(ctx, -1, kAccessorKey) |
                         HiddenId(ctx, -1, kInterceptorKey);
        if (!other) AttachFinalizer(ctx, -1);
    }
    duk_pop(ctx);
    if (user_data.get())
        g_userData[id] = user_data;
    else
        g_userData.erase(id);
    return true;
}

CefRefPtr<CefBaseRefCounted> CefV8ValueImpl::GetUserData() {
    duk_context* ctx = Usable();
    if (!ctx) return nullptr;
    PushSelf(ctx);
    uint32_t id = HiddenId(ctx, -1, kUserDataKey);
    duk_pop(ctx);
    auto it = g_userData.find(id);
    return it == g_userData.end() ? nullptr : it->second;
}

// Only a counter on this C++ object; nothing is reported to Duktape, and primitives always give 0.
int CefV8ValueImpl::AdjustExternallyAllocatedMemory(int change_in_bytes) {
    if (m_kind != kObject) return 0;
    m_externalMemory += change_in_bytes;
    return m_externalMemory;
}

int CefV8ValueImpl::GetArrayLength() {
    duk_context* ctx = Usable();
    if (!ctx || !m_isArray) return 0;
    PushSelf(ctx);
    int n = static_cast<int>(duk_get_length(ctx, -1));
    duk_pop(ctx);
    return n;
}

CefString CefV8ValueImpl::GetFunctionName() {
    duk_context* ctx = Usable();
    if (!ctx || !m_isFunction) return CefString();
    std::string name;
    auto body = [&](duk_context* c) {
        PushSelf(c);
        // Prefers the hidden name set by CreateFunction; script functions fall back to their
        // visible name, and a non-string name gives empty text.
        if (duk_get_prop_string(c, -1, kNameKey)) {
            name = KeyString(c, -1);
        } else {
            duk_pop(c);
            duk_get_prop_string(c, -1, "name");
            if (duk_is_string(c, -1)) name = KeyString(c, -1);
        }
        duk_pop_2(c);
        duk_push_undefined(c);
    };
    if (V8Engine::Get()->Protected(ctx, body)) duk_pop(ctx);
    return CefString(DukText(name));
}

CefRefPtr<CefV8Handler> CefV8ValueImpl::GetFunctionHandler() {
    duk_context* ctx = Usable();
    if (!ctx || !m_isFunction) return nullptr;
    PushSelf(ctx);
    // Functions made by script carry no handler id, so they give null.
    uint32_t id = HiddenId(ctx, -1, kHandlerKey);
    duk_pop(ctx);
    auto it = g_handlers.find(id);
    return it == g_handlers.end() ? nullptr : it->second;
}

CefRefPtr<CefV8Value> CefV8ValueImpl::ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                      const CefV8ValueList& arguments) {
    return ExecuteFunctionWithContext(nullptr, object, arguments);
}

CefRefPtr<CefV8Value> CefV8ValueImpl::ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                                 CefRefPtr<CefV8Value> object,
                                                                 const CefV8ValueList& arguments) {
    if (!m_isFunction || !IsValid()) return nullptr;
    V8Engine* engine = V8Engine::Get();
    CefRefPtr<CefV8ContextImpl> target = static_cast<CefV8ContextImpl*>(context.get());
    if (target.get() && !target->IsValid()) return nullptr;
    // Without an explicit context, the current one if any, otherwise the function's own.
    if (!target.get()) target = engine->CurrentContext() ? engine->CurrentContext() : m_context.get();
    // An invalid argument or a non-object receiver fails the whole call before anything runs.
    if (object.get() && (!object->IsValid() || !object->IsObject())) return nullptr;
    for (auto& a : arguments)
        if (!a.get() || !a->IsValid()) return nullptr;
    // A thread that is executing but not innermost cannot be called into, so the call is refused.
    duk_context* ctx = engine->CallContext(target->thread());
    if (engine->IsSuspended(ctx)) return nullptr;
    bool rethrow = m_rethrow && engine->IsRunning();  // only a running script can receive it
    // The target is entered when a context was given explicitly or none is current; otherwise the
    // call runs in the current context.
    bool enter = context.get() || !engine->CurrentContext();
    bool threw = false;
    CefRefPtr<CefV8Exception> exception;
    auto body = [&](duk_context* c) {
        PushSelf(c);
        if (object.get())
            engine->Push(c, object.get());
        else
            duk_push_undefined(c);
        for (auto& a : arguments) engine->Push(c, a.get());
        // The call is caught inside the body, so a script throw is recorded in exception and the
        // error still leaves the one value Protected expects.
        if (duk_pcall_method(c, static_cast<duk_idx_t>(arguments.size())) != DUK_EXEC_SUCCESS) {
            threw = true;
            exception = engine->ExceptionFromTop(c, nullptr);
            // The thrown value is parked so the native trampoline returning to the running script
            // throws it there (see PushResult).
            if (rethrow) engine->SetPendingRethrow(c, -1);
        }
    };
    if (enter) engine->PushContext(target.get(), true);
    engine->PushRunning(ctx);
    m_exception = nullptr;
    // Protected's own failure covers errors outside the call, such as in pushing the arguments; a
    // script throw comes back as success with threw set.
    bool ok = engine->Protected(ctx, body, &m_exception);
    CefRefPtr<CefV8Value> result;
    // On a script throw the value on top is the error: it is popped without wrapping and result
    // stays null.
    if (ok) {
        if (threw)
            m_exception = exception;
        else
            result = engine->Wrap(ctx, -1, target.get());
        duk_pop(ctx);
    }
    // Pops in reverse order of the pushes above.
    engine->PopRunning();
    if (enter) engine->PopContext(target.get(), true);
    return result;
}
