#pragma once

#include "include/cef_base.h"
#include "include/cef_command_line.h"
#include "include/cef_values.h"

class CefPrintHandler : public virtual CefBaseRefCounted {};

// Browser-process callbacks, on the UI thread unless noted.
class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
public:
    // Once CefInitialize has set the engine up.
    virtual void OnContextInitialized() {}
    // Before a renderer is started; the command line may be changed.
    virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) { (void)command_line; }
    // For each new renderer; extra_info reaches its CefRenderProcessHandler::OnRenderThreadCreated.
    virtual void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extra_info) { (void)extra_info; }
    virtual CefRefPtr<CefPrintHandler> GetPrintHandler() { return nullptr; }
    virtual void OnScheduleMessagePumpWork(int64 delay_ms) { (void)delay_ms; }
};
