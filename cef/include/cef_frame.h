// A frame of a browser: the main frame or an iframe. Usable on both sides; methods may be called on any thread
// of the browser process (they are carried to the UI thread), and on the renderer's main thread.
#pragma once

#include "include/cef_base.h"
#include "include/cef_request.h"
#include "include/cef_string_visitor.h"

class CefBrowser;
class CefV8Context;

class CefFrame : public virtual CefBaseRefCounted {
public:
    // False once the frame's document or browser is gone.
    virtual bool IsValid() = 0;

    virtual void Undo() = 0;
    virtual void Redo() = 0;
    virtual void Cut() = 0;
    virtual void Copy() = 0;
    virtual void Paste() = 0;
    virtual void Delete() = 0;
    virtual void SelectAll() = 0;
    virtual void ViewSource() = 0;
    virtual void GetSource(CefRefPtr<CefStringVisitor> visitor) = 0;
    virtual void GetText(CefRefPtr<CefStringVisitor> visitor) = 0;

    virtual void LoadRequest(CefRefPtr<CefRequest> request) = 0;
    virtual void LoadURL(const CefString& url) = 0;
    // Shows string_val as an HTML document under url, without the network.
    virtual void LoadString(const CefString& string_val, const CefString& url) = 0;
    virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) = 0;

    virtual bool IsMain() = 0;
    virtual bool IsFocused() = 0;
    virtual CefString GetName() = 0;
    virtual int64 GetIdentifier() = 0;
    virtual CefRefPtr<CefFrame> GetParent() = 0;
    virtual CefString GetURL() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // Renderer only: the frame's script context.
    virtual CefRefPtr<CefV8Context> GetV8Context() = 0;
};
