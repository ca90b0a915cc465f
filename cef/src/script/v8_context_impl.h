// CefV8Context over a Duktape thread with its own global environment.
#pragma once

#include <cstdint>
#include <string>

#include "include/cef_v8.h"
#include "duktape.h"
#include "script/browser_types.h"

class CefV8ContextImpl : public CefV8Context {
public:
    // A new context with a fresh global object; null when the engine is not usable on this thread.
    static CefRefPtr<CefV8ContextImpl> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);

    bool IsValid() override;
    CefRefPtr<CefTaskRunner> GetTaskRunner() override;
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefRefPtr<CefFrame> GetFrame() override;
    CefRefPtr<CefV8Value> GetGlobal() override;
    bool Enter() override;
    bool Exit() override;
    bool IsSame(CefRefPtr<CefV8Context> that) override;
    bool Eval(const CefString& code, const CefString& script_url, int start_line,
              CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) override;

    // Runs code as a program of this context (a page script): the exception, when it threw, is returned
    // in exception. False when it threw or could not run.
    bool RunScript(const std::wstring& code, const std::wstring& scriptUrl, int startLine,
                   CefRefPtr<CefV8Exception>* exception);
    // Invalidates the context and every value of it.
    void ReleaseContext();

    uint32_t id() const { return m_id; }
    duk_context* thread() const { return m_thread; }

private:
    CefV8ContextImpl() {}
    ~CefV8ContextImpl();
    bool Run(const std::wstring& code, const std::wstring& scriptUrl, int startLine, bool evalCode,
             CefRefPtr<CefV8Value>* retval, CefRefPtr<CefV8Exception>* exception);

    uint32_t m_id = 0;
    duk_context* m_thread = nullptr;  // null once released
    unsigned long m_threadId = 0;
    CefRefPtr<CefBrowser> m_browser;
    CefRefPtr<CefFrame> m_frame;
    IMPLEMENT_REFCOUNTING(CefV8ContextImpl);
};
