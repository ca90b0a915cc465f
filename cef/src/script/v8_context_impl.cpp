/*
 * Implements CefV8Context over a Duktape thread that V8Engine creates with its own global
 * environment, one thread per context, keyed by an id from the engine. Create registers the
 * context with the engine, and ReleaseContext drops the browser, the frame and the engine's stash
 * entries, after which IsValid is false for good. Each operation checks IsValid first, which also
 * requires the caller to be on the creating thread with the engine alive there. Eval and RunScript
 * share Run, which brackets a protected compile-and-call with pushes onto the engine's context
 * stack and running list and pops both afterwards.
 */
#include "script/v8_context_impl.h"

#include <windows.h>

#include "script/browser_types.h"
#include "script/duk_text.h"
#include "script/v8_engine.h"
#include "script/v8_exception_impl.h"
#include "script/v8_value_impl.h"

// CefV8Context's statics.

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
    V8Engine* engine = V8Engine::Get();
    // V8Engine::Get is null off the engine's thread, so these statics report no context there.
    return engine ? engine->CurrentContext() : nullptr;
}

CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() {
    V8Engine* engine = V8Engine::Get();
    return engine ? engine->EnteredContext() : nullptr;
}

bool CefV8Context::InContext() {
    V8Engine* engine = V8Engine::Get();
    // True only while the engine's context stack holds an entry, entered or not.
    return engine && engine->CurrentContext();
}

CefRefPtr<CefV8ContextImpl> CefV8ContextImpl::Create(CefRefPtr<CefBrowser> browser,
                                                     CefRefPtr<CefFrame> frame) {
    // May build the heap for the first context; null when heap creation failed or the engine
    // belongs to another thread.
    V8Engine* engine = V8Engine::GetOrCreate();
    if (!engine) return nullptr;
    CefRefPtr<CefV8ContextImpl> context = new CefV8ContextImpl;
    context->m_id = engine->NextId();
    context->m_thread = engine->CreateThread(context->m_id);
    context->m_threadId = GetCurrentThreadId();
    context->m_browser = browser;
    context->m_frame = frame;
    // The engine keeps only a raw pointer; ReleaseContext removes it before the object can go.
    engine->AddContext(context->m_id, context.get());
    return context;
}

CefV8ContextImpl::~CefV8ContextImpl() { ReleaseContext(); }

void CefV8ContextImpl::ReleaseContext() {
    // A null m_thread marks a released context, so the storage is freed once even when the
    // destructor runs after an explicit release.
    if (!m_thread) return;
    m_thread = nullptr;
    m_browser = nullptr;
    m_frame = nullptr;
    V8Engine* engine = V8Engine::Get();
    if (!engine) return;  // another thread: the storage stays until the heap goes
    engine->ReleaseContextStorage(m_id);
    engine->RemoveContext(m_id);
}

// Released, called from another thread, or engine already gone: any of these makes every accessor
// below return null or false.
bool CefV8ContextImpl::IsValid() { return m_thread && GetCurrentThreadId() == m_threadId && V8Engine::Get(); }

CefRefPtr<CefBrowser> CefV8ContextImpl::GetBrowser() { return IsValid() ? m_browser : nullptr; }

CefRefPtr<CefFrame> CefV8ContextImpl::GetFrame() { return IsValid() ? m_frame : nullptr; }

CefRefPtr<CefV8Value> CefV8ContextImpl::GetGlobal() {
    if (!IsValid()) return nullptr;
    V8Engine* engine = V8Engine::Get();
    duk_push_global_object(m_thread);
    // The global becomes a handle stashed under this context, and the pop leaves the thread's
    // stack as it was.
    CefRefPtr<CefV8Value> global = engine->Wrap(m_thread, -1, this);
    duk_pop(m_thread);
    return global;
}

bool CefV8ContextImpl::Enter() {
    if (!IsValid()) return false;
    // Exit must later pop this same context with the same flag, last in first out, or PopContext
    // refuses.
    V8Engine::Get()->PushContext(this, true);
    return true;
}

bool CefV8ContextImpl::Exit() {
    V8Engine* engine = V8Engine::Get();
    return engine && engine->PopContext(this, true);
}

bool CefV8ContextImpl::IsSame(CefRefPtr<CefV8Context> that) {
    return that.get() && static_cast<CefV8ContextImpl*>(that.get()) == this;
}

bool CefV8ContextImpl::Eval(const CefString& code, const CefString& script_url, int start_line,
                            CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) {
    // The out parameters are cleared first so an early false return never leaves stale values in
    // them.
    retval = nullptr;
    exception = nullptr;
    return Run(code.ToWString(), script_url.ToWString(), start_line, true, &retval, &exception);
}

bool CefV8ContextImpl::RunScript(const std::wstring& code, const std::wstring& scriptUrl, int startLine,
                                 CefRefPtr<CefV8Exception>* exception) {
    return Run(code, scriptUrl, startLine, false, nullptr, exception);
}

bool CefV8ContextImpl::Run(const std::wstring& code, const std::wstring& scriptUrl, int startLine,
                           bool evalCode, CefRefPtr<CefV8Value>* retval,
                           CefRefPtr<CefV8Exception>* exception) {
    if (!IsValid()) return false;
    V8Engine* engine = V8Engine::Get();
    if (engine->IsSuspended(m_thread)) {
        // Script of this context is on the stack below another context's: Duktape cannot re-enter it.
        if (exception) *exception = new CefV8ExceptionImpl("Uncaught Error: context busy", "", scriptUrl, 0);
        return false;
    }
    // Duktape numbers lines from 1 with no offset: leading blank lines give the reported lines.
    std::wstring source;
    if (startLine > 1) source.assign(static_cast<size_t>(startLine < 100000 ? startLine - 1 : 99999), L'\n');
    source += code;
    std::string utf8 = DukBytes(source);
    std::string file = DukBytes(scriptUrl);
    if (file.empty()) file = "<anonymous>";
    duk_context* thread = m_thread;
    auto body = [&](duk_context* c) {
        duk_push_lstring(c, utf8.data(), utf8.size());
        duk_push_string(c, file.c_str());
        // Eval compiles with eval semantics, RunScript as a global program; either way the
        // compiled function is called with no arguments and its result stays on top.
        duk_compile(c, evalCode ? DUK_COMPILE_EVAL : 0);
        duk_call(c, 0);
    };
    CefRefPtr<CefV8ContextImpl> keep(this);  // the script may release the context
    engine->PushContext(this, true);
    engine->PushRunning(thread);
    // The padded source is passed so a reported lineNumber indexes straight into it to find the
    // failing line's text.
    bool ok = engine->Protected(thread, body, exception, &source);
    if (ok) {
        // Wrapped before the pop; an object result becomes a handle owned by this context.
        if (retval) *retval = engine->Wrap(thread, -1, this);
        duk_pop(thread);
    }
    // Popped in reverse order of the pushes; PopRunning may free threads deferred during the
    // script and run a collection.
    engine->PopRunning();
    engine->PopContext(this, true);  // may end the engine when the script released the last context
    return ok;
}
