// CefV8StackTrace from Duktape's call stack inspection.
#include <cstring>
#include <string>
#include <vector>

#include "include/cef_v8.h"
#include "script/duk_text.h"
#include "script/v8_engine.h"
#include "script/v8_exception_impl.h"

namespace {

// A snapshot of one frame: script, function and line are copied at creation, so it keeps no
// reference into the Duktape heap; the column is always 0 because Duktape gives no character
// positions, and eval frames are not told apart.
class StackFrameImpl : public CefV8StackFrame {
public:
    StackFrameImpl(const std::wstring& script, const std::wstring& function, int line, bool constructor)
        : m_script(script), m_function(function), m_line(line), m_constructor(constructor) {}
    bool IsValid() override { return true; }  // a snapshot: nothing in it can go stale
    CefString GetScriptName() override { return m_script; }
    CefString GetScriptNameOrSourceURL() override { return m_script; }
    CefString GetFunctionName() override { return m_function; }
    int GetLineNumber() override { return m_line; }
    int GetColumn() override { return 0; }
    bool IsEval() override { return false; }
    bool IsConstructor() override { return m_constructor; }

private:
    std::wstring m_script, m_function;
    int m_line;
    bool m_constructor;
    IMPLEMENT_REFCOUNTING(StackFrameImpl);
};

class StackTraceImpl : public CefV8StackTrace {
public:
    bool IsValid() override { return true; }
    int GetFrameCount() override { return static_cast<int>(frames.size()); }
    // An out-of-range index, negative ones included, gives null rather than failing.
    CefRefPtr<CefV8StackFrame> GetFrame(int index) override {
        return index >= 0 && index < GetFrameCount() ? frames[index] : nullptr;
    }
    std::vector<CefRefPtr<CefV8StackFrame>> frames;

private:
    IMPLEMENT_REFCOUNTING(StackTraceImpl);
};

}  // namespace

// Walks the call stack of the innermost running Duktape thread inside Protected; with no engine,
// no running script or a limit of 0 or less it returns an empty trace, never null.
CefRefPtr<CefV8StackTrace> CefV8StackTrace::GetCurrent(int frame_limit) {
    CefRefPtr<StackTraceImpl> trace = new StackTraceImpl;
    V8Engine* engine = V8Engine::Get();
    if (!engine || !engine->IsRunning() || frame_limit <= 0) return trace.get();
    duk_context* ctx = engine->CallContext(nullptr);
    // Frames are gathered as raw UTF-8 bytes and turned into wide text only after Protected
    // returns.
    struct Entry {
        std::string script, function;
        int line;
        bool constructor;
    };
    std::vector<Entry> entries;
    auto body = [&](duk_context* c) {
        // Level -1 is the innermost activation and each step goes one frame outward; frame_limit
        // counts only the listed script frames, so skipped native frames do not use it up.
        for (duk_int_t level = -1; static_cast<int>(entries.size()) < frame_limit; --level) {
            duk_inspect_callstack_entry(c, level);
            // Undefined means there is no further outward entry, which ends the walk.
            if (duk_is_undefined(c, -1)) {
                duk_pop(c);
                break;
            }
            duk_get_prop_string(c, -1, "lineNumber");
            int line = duk_get_int(c, -1);
            duk_pop(c);
            duk_get_prop_string(c, -1, "function");
            // The stack now holds entry, function and fileName; the duk_pop_3 below clears all
            // three whichever branch ran.
            duk_get_prop_string(c, -1, "fileName");
            // Native functions have no file, and the engine's own scripts stand for native code: not listed.
            bool script = duk_is_string(c, -1) != 0 && strncmp(duk_get_string(c, -1), "kel:", 4) != 0;
            if (script) {
                entries.push_back({duk_get_string(c, -1), std::string(), line, false});
                // -2 is the function object, under its fileName.
                duk_get_prop_string(c, -2, "name");
                if (duk_is_string(c, -1)) entries.back().function = duk_get_string(c, -1);
                duk_pop(c);
            }
            duk_pop_3(c);
        }
        // Protected needs exactly one pushed value; this placeholder is popped after success.
        duk_push_undefined(c);
    };
    if (engine->Protected(ctx, body)) duk_pop(ctx);
    for (auto& e : entries)
        trace->frames.push_back(new StackFrameImpl(DukText(e.script), DukText(e.function), e.line, e.constructor));
    return trace.get();
}

// Copies at most frame_limit frames from the exception's recorded stack, innermost first; a null
// exception gives an empty trace. The static_cast requires every exception passed here to be a
// CefV8ExceptionImpl.
CefRefPtr<CefV8StackTrace> StackTraceOfException(CefRefPtr<CefV8Exception> exception, int frame_limit) {
    CefRefPtr<StackTraceImpl> trace = new StackTraceImpl;
    CefV8ExceptionImpl* e = static_cast<CefV8ExceptionImpl*>(exception.get());
    for (size_t i = 0; e && i < e->stack.size() && static_cast<int>(i) < frame_limit; ++i)
        trace->frames.push_back(new StackFrameImpl(e->stack[i].script, e->stack[i].function, e->stack[i].line, false));
    return trace.get();
}
