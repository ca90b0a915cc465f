// Process start-up and shutdown, and the application object.
#pragma once

#include "include/cef_base.h"
#include "include/cef_browser_process_handler.h"
#include "include/cef_command_line.h"
#include "include/cef_render_process_handler.h"
#include "include/internal/cef_types_wrappers.h"

class CefResourceBundleHandler : public virtual CefBaseRefCounted {};
class CefSchemeRegistrar;

class CefApp : public virtual CefBaseRefCounted {
public:
    // During CefInitialize (browser process, empty process_type) and at the start of each sub-process.
    virtual void OnBeforeCommandLineProcessing(const CefString& process_type,
                                               CefRefPtr<CefCommandLine> command_line) {
        (void)process_type, (void)command_line;
    }
    virtual void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) { (void)registrar; }
    virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
    virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

// -1 in the browser process (no "type" switch). In a sub-process: runs it to its end and returns its exit code.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);
// Browser process: starts the engine's threads. False on a second call or in a sub-process.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);
// Closes remaining browsers, ends renderers and threads. Safe without CefInitialize and on a second call.
void CefShutdown();
void CefDoMessageLoopWork();
// Runs the UI loop on the calling thread (without multi_threaded_message_loop) until CefQuitMessageLoop.
void CefRunMessageLoop();
void CefQuitMessageLoop();
void CefSetOSModalLoop(bool osModalLoop);
void CefEnableHighDPISupport();
