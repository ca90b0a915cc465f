// The script handler behind every bridged function of one script context: carries a call to the browser
// process as the message "WindowExternalInvoker" and waits for its typed result.
#pragma once

#include <windows.h>

#include <memory>

#include "include/cef_v8.h"
#include "bridge_call_state.h"

class V8Handler : public CefV8Handler {
public:
    // retvalView: the renderer's return-value view (not owned), null when the renderer has none.
    // calls: the renderer's call objects, shared by its handlers; null makes the handler its own, for no
    // browser process.
    explicit V8Handler(void* retvalView, std::shared_ptr<BridgeCallState> calls = nullptr);
    // Keeps nothing of the object; a handler without a return-value view.
    explicit V8Handler(CefRefPtr<CefBaseRefCounted> object);
    ~V8Handler() override;

    // Renderer main thread.
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override;

    // Opens the event that tells this context's browser has closed (the context's creation does, else the
    // first call); the renderer's handle keeps the browser process's signal.
    void OpenBrowserClosed(int browserId);

private:
    void* m_retvalView;
    std::shared_ptr<BridgeCallState> m_calls;
    bool m_browserClosedOpened = false;
    HANDLE m_browserClosed = nullptr;  // set by the browser process when this context's browser has closed

    IMPLEMENT_REFCOUNTING(V8Handler);
};

// Name of the manual-reset event the browser process sets when one of its browsers has closed: a call of that
// browser's renderer whose message came too late is never answered, and must not keep the call guard.
void FormatBrowserClosedName(wchar_t* buffer, size_t count, int browserProcessId, int browserId);
