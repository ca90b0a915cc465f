// CefV8Exception: a snapshot of a thrown script value.
#pragma once

#include <string>
#include <vector>

#include "include/cef_v8.h"

class CefV8ExceptionImpl : public CefV8Exception {
public:
    CefV8ExceptionImpl(const CefString& message, const CefString& sourceLine, const CefString& resourceName,
                       int lineNumber)
        : m_message(message),
          m_sourceLine(sourceLine),
          m_resourceName(resourceName),
          m_lineNumber(lineNumber) {}

    CefString GetMessage() override { return m_message; }
    CefString GetSourceLine() override { return m_sourceLine; }
    CefString GetScriptResourceName() override { return m_resourceName; }
    int GetLineNumber() override { return m_lineNumber; }
    // Duktape gives no character positions.
    int GetStartPosition() override { return 0; }
    int GetEndPosition() override { return 0; }
    int GetStartColumn() override { return 0; }
    int GetEndColumn() override { return 0; }

    // Where the thrown value was made, innermost first: the script frames of an Error's trace, empty for
    // other values.
    struct Frame {
        std::wstring script, function;
        int line;
    };
    std::vector<Frame> stack;

private:
    CefString m_message, m_sourceLine, m_resourceName;
    int m_lineNumber;
    IMPLEMENT_REFCOUNTING(CefV8ExceptionImpl);
};

// The frames where an uncaught exception was thrown, up to frame_limit (CefRenderProcessHandler's trace).
CefRefPtr<CefV8StackTrace> StackTraceOfException(CefRefPtr<CefV8Exception> exception, int frame_limit);
