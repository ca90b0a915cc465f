/*
 * Renderer-side hooks a client overrides to follow a renderer's life: thread start, engine setup,
 * browsers, navigations, script contexts, uncaught exceptions, focus changes and messages from the
 * browser process. Each method has a body that does nothing, and the bool hooks return false. The
 * (void) casts only silence unused-parameter warnings. A subclass therefore overrides just the
 * events it needs.
 */
#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_load_handler.h"
#include "include/cef_process_message.h"
#include "include/cef_values.h"

class CefV8Context;
class CefV8Exception;
class CefV8StackTrace;
class CefDOMNode;

// Renderer callbacks, on the renderer's main thread.
class CefRenderProcessHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_navigation_type_t NavigationType;

    // First of all, with what the browser process put into its OnRenderProcessThreadCreated.
    virtual void OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) { (void)extra_info; }
    virtual void OnWebKitInitialized() {}
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) { (void)browser; }
    virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) { (void)browser; }
    // Returns the load handler for this renderer; the default null supplies none.
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    // True cancels the navigation.
    virtual bool OnBeforeNavigation(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefRequest> request, NavigationType navigation_type,
                                    bool is_redirect) {
        (void)browser, (void)frame, (void)request, (void)navigation_type, (void)is_redirect;
        // Default: never cancel, so every navigation proceeds.
        return false;
    }
    // A frame's script context exists, before any script of its document runs.
    virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context) {
        (void)browser, (void)frame, (void)context;
    }
    // Counterpart of OnContextCreated; as cef_v8.h states, values of a released context become
    // invalid, so handles kept from this context stop working after it.
    virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) {
        (void)browser, (void)frame, (void)context;
    }
    virtual void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                                     CefRefPtr<CefV8StackTrace> stackTrace) {
        (void)browser, (void)frame, (void)context, (void)exception, (void)stackTrace;
    }
    virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefDOMNode> node) {
        (void)browser, (void)frame, (void)node;
    }
    // The bool result reports whether the message was handled; the default false handles none.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                          CefRefPtr<CefProcessMessage> message) {
        (void)browser, (void)source_process, (void)message;
        return false;
    }
};
