// The Duktape heap behind the V8 classes: one per process, used on the thread that created it (the renderer's
// main thread). Each CefV8Context is a Duktape thread with its own global environment in this heap, so values
// can pass between the frames of a page as they do in a browser.
//
// Duktape reports errors with longjmp. Every call that may throw runs inside Protected(), whose body must not
// own C++ objects with destructors; native functions throw only from a frame that owns none.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "duktape.h"
#include "include/cef_v8.h"

class CefV8ContextImpl;
class CefV8ExceptionImpl;
struct HeapBudget;

class V8Engine {
public:
    // The engine, when one exists and this is its thread.
    static V8Engine* Get();
    // Creates the engine on first use; null on a thread other than the owner's.
    static V8Engine* GetOrCreate();

    duk_context* heap() const { return m_heap; }
    // Bytes a heap may allocate; applies to heaps created afterwards (default 512 MiB).
    static void SetHeapLimit(size_t bytes);

    // Contexts. A context's Duktape thread lives in the heap stash until the context is released.
    duk_context* CreateThread(uint32_t contextId);
    void ReleaseContextStorage(uint32_t contextId);
    uint32_t NextId();
    void AddContext(uint32_t id, CefV8ContextImpl* context);
    void RemoveContext(uint32_t id);
    CefV8ContextImpl* FindContext(uint32_t id) const;  // a live (not released) context

    // The entered/current context stack: Enter, script runs and calls push with entered=true; a native
    // handler call pushes its function's context with entered=false.
    void PushContext(CefV8ContextImpl* context, bool entered);
    bool PopContext(CefV8ContextImpl* context, bool entered);
    CefV8ContextImpl* CurrentContext() const;
    CefV8ContextImpl* EnteredContext() const;

    // Duktape threads now executing, innermost last. Operations that may call script use the innermost one.
    void PushRunning(duk_context* ctx) { m_running.push_back(ctx); }
    void PopRunning();
    bool IsRunning() const { return !m_running.empty(); }
    duk_context* CallContext(duk_context* fallback) const {
        return m_running.empty() ? fallback : m_running.back();
    }
    // True when ctx executes but is not the innermost thread: Duktape cannot call into it now.
    bool IsSuspended(duk_context* ctx) const;

    // Value handles: a value stored per context, found again by (context id, handle).
    uint32_t Stash(duk_context* ctx, uint32_t contextId, duk_idx_t idx);
    void PushStashed(duk_context* ctx, uint32_t contextId, uint32_t handle);
    void Unstash(uint32_t contextId, uint32_t handle);

    // Runs body(ctx), which pushes exactly one value, protected. True with that value on the stack; on an
    // error false with the stack unchanged and, when exception is given, it filled from the thrown value
    // (source is the script text, for the source line).
    template <class F>
    bool Protected(duk_context* ctx, F& body, CefRefPtr<CefV8Exception>* exception = nullptr,
                   const std::wstring* source = nullptr);

    // Builds a CEF exception from the thrown value at the top of the stack (the value stays).
    CefRefPtr<CefV8Exception> ExceptionFromTop(duk_context* ctx, const std::wstring* source);
    // The same for a value a script caught and handed on as uncaught (an event handler's throw).
    CefRefPtr<CefV8Exception> ExceptionFromValue(CefV8Value* value);

    // A script value at idx as a CefV8Value that belongs to owner (objects are stashed in owner).
    CefRefPtr<CefV8Value> Wrap(duk_context* ctx, duk_idx_t idx, CefV8ContextImpl* owner);
    // Pushes a CefV8Value; false (nothing pushed) for null, invalid or foreign values.
    bool Push(duk_context* ctx, CefV8Value* value);

    // A value a handler asked to be rethrown into the calling script once it returns.
    void SetPendingRethrow(duk_context* ctx, duk_idx_t idx);
    bool PushPendingRethrow(duk_context* ctx);

private:
    V8Engine();
    ~V8Engine();
    void MaybeDestroy();

    struct Entry {
        CefV8ContextImpl* context;  // holds a reference
        bool entered;
    };
    HeapBudget* m_budget;
    duk_context* m_heap = nullptr;
    unsigned long m_thread = 0;
    std::map<uint32_t, CefV8ContextImpl*> m_contexts;
    std::vector<Entry> m_stack;
    std::vector<duk_context*> m_running;
    std::vector<uint32_t> m_deferredThreads;  // released while executing; dropped when it returns
    bool m_hasPending = false;
};

template <class F>
bool V8Engine::Protected(duk_context* ctx, F& body, CefRefPtr<CefV8Exception>* exception,
                         const std::wstring* source) {
    struct Tramp {
        static duk_ret_t Run(duk_context* c, void* udata) {
            (*static_cast<F*>(udata))(c);
            return 1;  // the body pushed exactly one value
        }
    };
    if (duk_safe_call(ctx, &Tramp::Run, &body, 0, 1) == DUK_EXEC_SUCCESS) return true;
    if (exception) *exception = ExceptionFromTop(ctx, source);
    duk_pop(ctx);
    return false;
}
