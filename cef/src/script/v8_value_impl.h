// CefV8Value: primitives are held by value; objects, arrays and functions by a handle into their context's
// storage in the heap, valid while that context is.
#pragma once

#include <cstdint>

#include "include/cef_v8.h"
#include "duktape.h"

class CefV8ContextImpl;

// Each instance has one of the Kind values, fixed at construction. The Is* queries read only
// m_kind and the two object flags, so a value's type never changes after it is made.
class CefV8ValueImpl : public CefV8Value {
public:
    // kObject covers plain objects, arrays and functions alike, and m_isArray and m_isFunction
    // tell them apart.
    enum Kind { kUndefined, kNull, kBool, kInt, kUInt, kDouble, kString, kObject };

    // Primitive constructor: it leaves m_context null and m_handle 0, so context() and handle()
    // give null and 0 for such values. It is not explicit, so a Kind converts to a value
    // implicitly.
    CefV8ValueImpl(Kind kind) : m_kind(kind) {}
    // An object stored under handle in context; flags from what the value is.
    CefV8ValueImpl(CefV8ContextImpl* context, uint32_t handle, bool isArray, bool isFunction);

    Kind kind() const { return m_kind; }
    // Returns a raw pointer taken from the strong reference in m_context, so the context object
    // lives at least as long as this value does.
    CefV8ContextImpl* context() const { return m_context.get(); }
    uint32_t handle() const { return m_handle; }
    void SetBool(bool v) { m_bool = v; }
    void SetInt(int32_t v) { m_int = v; }
    void SetUInt(uint32_t v) { m_uint = v; }
    void SetDouble(double v) { m_double = v; }
    void SetString(const CefString& v) { m_string = v; }
    // The flag is one-way: nothing here clears it once it is set.
    void SetUserCreated() { m_userCreated = true; }

    bool IsValid() override;
    bool IsUndefined() override { return m_kind == kUndefined; }
    bool IsNull() override { return m_kind == kNull; }
    bool IsBool() override { return m_kind == kBool; }
    // As in CEF the number kinds overlap: an int answers IsUInt and IsDouble too.
    bool IsInt() override { return m_kind == kInt || m_kind == kUInt; }
    // A kUInt value answers true here and in IsInt, whatever its size. A kDouble answers neither;
    // only IsDouble accepts all three number kinds.
    bool IsUInt() override { return m_kind == kInt || m_kind == kUInt; }
    bool IsDouble() override { return m_kind == kInt || m_kind == kUInt || m_kind == kDouble; }
    bool IsDate() override;
    bool IsString() override { return m_kind == kString; }
    bool IsObject() override { return m_kind == kObject; }
    // The flags are consulted only for kObject, and the primitive constructor leaves them false
    // anyway.
    bool IsArray() override { return m_kind == kObject && m_isArray; }
    bool IsFunction() override { return m_kind == kObject && m_isFunction; }
    bool IsSame(CefRefPtr<CefV8Value> that) override;

    bool GetBoolValue() override;
    int32_t GetIntValue() override;
    uint32_t GetUIntValue() override;
    double GetDoubleValue() override;
    CefTime GetDateValue() override;
    // There is no conversion: a number or a bool yields an empty CefString, not its text.
    CefString GetStringValue() override { return m_kind == kString ? m_string : CefString(); }

    bool IsUserCreated() override { return m_userCreated; }
    bool HasException() override { return m_exception.get() != nullptr; }
    CefRefPtr<CefV8Exception> GetException() override { return m_exception; }
    // Always succeeds; HasException stays false until m_exception is set again.
    bool ClearException() override {
        m_exception = nullptr;
        return true;
    }
    bool WillRethrowExceptions() override { return m_rethrow; }
    // Only stores the flag and always reports success.
    bool SetRethrowExceptions(bool rethrow) override {
        m_rethrow = rethrow;
        return true;
    }

    bool HasValue(const CefString& key) override;
    bool HasValue(int index) override;
    bool DeleteValue(const CefString& key) override;
    bool DeleteValue(int index) override;
    CefRefPtr<CefV8Value> GetValue(const CefString& key) override;
    CefRefPtr<CefV8Value> GetValue(int index) override;
    bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, PropertyAttribute attribute) override;
    bool SetValue(int index, CefRefPtr<CefV8Value> value) override;
    bool SetValue(const CefString& key, AccessControl settings, PropertyAttribute attribute) override;
    bool GetKeys(std::vector<CefString>& keys) override;
    bool SetUserData(CefRefPtr<CefBaseRefCounted> user_data) override;
    CefRefPtr<CefBaseRefCounted> GetUserData() override;
    int GetExternallyAllocatedMemory() override { return m_externalMemory; }
    int AdjustExternallyAllocatedMemory(int change_in_bytes) override;

    int GetArrayLength() override;
    CefString GetFunctionName() override;
    CefRefPtr<CefV8Handler> GetFunctionHandler() override;
    CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                          const CefV8ValueList& arguments) override;
    CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                     CefRefPtr<CefV8Value> object,
                                                     const CefV8ValueList& arguments) override;

    // Native trampolines (Duktape C functions).
    static duk_ret_t HandlerTrampoline(duk_context* ctx);
    static duk_ret_t AccessorGetTrampoline(duk_context* ctx);
    static duk_ret_t AccessorSetTrampoline(duk_context* ctx);
    static duk_ret_t ProxyTrampoline(duk_context* ctx);
    static duk_ret_t HandleFinalizer(duk_context* ctx);

private:
    // The destructor is private, so with IMPLEMENT_REFCOUNTING deletion happens only when the last
    // CefRefPtr lets go. Instances must therefore live on the heap.
    ~CefV8ValueImpl();
    // The thread to work with, or null when this object value is unusable (invalid, wrong thread).
    duk_context* Usable();
    bool PushSelf(duk_context* ctx);

    // Only the field that matches m_kind is meaningful. The Set* helpers write their field without
    // checking or changing the kind.
    Kind m_kind;
    bool m_bool = false;
    int32_t m_int = 0;
    uint32_t m_uint = 0;
    double m_double = 0;
    CefString m_string;
    CefRefPtr<CefV8ContextImpl> m_context;
    uint32_t m_handle = 0;
    bool m_isArray = false, m_isFunction = false;
    bool m_userCreated = false;
    bool m_rethrow = false;
    int m_externalMemory = 0;
    CefRefPtr<CefV8Exception> m_exception;
    IMPLEMENT_REFCOUNTING(CefV8ValueImpl);
};
