// One frame's document in the renderer: its script context, scripts, iframes and timers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_base.h"

class CefV8Context;

namespace cef_engine {

class RendererBrowser;
class RendererFrame;

class FrameDocument {
public:
    struct Subframe {
        std::wstring url;
        std::wstring name;
        void* element;  // the iframe's node in this document
    };

    virtual ~FrameDocument() {}
    // Creates the context (OnContextCreated comes first), runs the document's scripts, reports its title and
    // icons (main frame).
    virtual void Start() = 0;
    virtual std::vector<Subframe> Subframes() = 0;
    virtual void Execute(const std::wstring& code, const std::wstring& url, int line) = 0;
    virtual CefRefPtr<CefV8Context> Context() = 0;
    // Timers: absolute due time in GetTickCount64 milliseconds, -1 when none.
    virtual int64_t NextTimerDue() = 0;
    virtual void RunDueTimers() = 0;
    // OnContextReleased, then the context goes.
    virtual void Release() = 0;
    // The document as it is now: its markup (CefFrame::GetSource) and the text it shows (GetText).
    virtual std::wstring Source() = 0;
    virtual std::wstring Text() = 0;

    // Painting and input, main frame: sends what the document shows to the browser process ("display_list");
    // a click on a node (its handlers and a link's default action); a key event to the document (true when a
    // handler prevented its default action).
    virtual void SendDisplayList() {}
    virtual void Click(int node) { (void)node; }
    virtual bool Key(const std::wstring& type, int keyCode, int charCode, int modifiers) {
        (void)type, (void)keyCode, (void)charCode, (void)modifiers;
        return false;
    }
};

std::unique_ptr<FrameDocument> CreateFrameDocument(CefRefPtr<RendererBrowser> browser,
                                                   CefRefPtr<RendererFrame> frame, const std::wstring& url,
                                                   const std::string& body, const std::wstring& contentType,
                                                   FrameDocument* parent, int history_length);

}  // namespace cef_engine
