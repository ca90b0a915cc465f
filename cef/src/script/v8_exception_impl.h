// CefV8Exception: a snapshot of a thrown script value.
#pragma once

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

private:
    CefString m_message, m_sourceLine, m_resourceName;
    int m_lineNumber;
    IMPLEMENT_REFCOUNTING(CefV8ExceptionImpl);
};
