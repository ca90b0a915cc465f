// One frame's script environment: a CefV8Context whose global object is the frame's window, the DOM of the
// frame's document, its timers. The engine owns one ScriptPage per frame (main frame and each iframe) and
// calls it on the renderer's main thread only.
//
// Order of a document's life, as CEF gives it:
//   page = ScriptPage::Create(browser, frame, document, host, parent);
//   page->RunInContext([&] { renderProcessHandler->OnContextCreated(browser, frame, page->GetContext()); });
//   page->RunDocumentScripts();            // inline and src scripts in document order
//   ... page->RunDueTimers() whenever page->NextTimerDue() has passed; ExecuteJavaScript; DispatchClick ...
//   page->RunInContext([&] { renderProcessHandler->OnContextReleased(browser, frame, page->GetContext()); });
//   page->Release();                        // the context and its values become invalid
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "include/cef_v8.h"
#include "script/browser_types.h"

class DomHost;
class HtmlDocument;
class HtmlNode;
class ScriptPageImpl;

class ScriptPage {
public:
    // Creates the context and the DOM globals (window, document, location, history, navigator, console,
    // timers). browser and frame are what the context's GetBrowser/GetFrame return (may be null in tests).
    // Null when no script engine can run on this thread.
    // parent is the parent frame's page for an iframe (window.parent, window.top), null for a main frame;
    // it must outlive this page. host must outlive this page.
    // frameElement is the iframe's element in the parent's document: the parent then sees this page as
    // that element's contentWindow, as window.frames[i] (its live child pages in creation order) and, under
    // the frame's name, as window[name].
    static std::unique_ptr<ScriptPage> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                              std::unique_ptr<HtmlDocument> document, DomHost* host,
                                              ScriptPage* parent = nullptr, HtmlNode* frameElement = nullptr);
    ~ScriptPage();

    CefRefPtr<CefV8Context> GetContext() const;
    HtmlDocument* document() const;
    DomHost* host() const;
    ScriptPage* parent() const;

    // Runs fn with the context entered, as CEF calls OnContextCreated and OnContextReleased: values and
    // functions made inside belong to this context.
    void RunInContext(const std::function<void()>& fn);

    // Runs the document's scripts in order: inline ones as they are, src ones fetched through
    // DomHost::FetchResource. A script that throws or fails to load is reported to the console and the
    // next one runs. Reports the document's icon URLs first when it has any. document.write works while
    // they run. Afterwards DOMContentLoaded and load fire, and a meta refresh becomes a timer that calls
    // DomHost::Navigate. Runs once; later calls do nothing.
    void RunDocumentScripts();

    // CefFrame::ExecuteJavaScript: runs code with scriptUrl and startLine for error reports. Exceptions are
    // reported to the console, never raised.
    void ExecuteJavaScript(const std::wstring& code, const std::wstring& scriptUrl, int startLine);

    // Timers: the absolute due time (DomHost::NowMs clock) of the earliest timer, or -1 when none is set.
    int64_t NextTimerDue() const;
    // Runs every timer due at DomHost::NowMs(), in due order; intervals are rescheduled. Timers that a timer
    // sets with a zero delay run at the next call, not in this one.
    void RunDueTimers();

    // A click on an element: runs its onclick and 'click' listeners, then the default action of a link
    // (javascript: URL run here, target=_blank to DomHost::OpenPopup, else DomHost::Navigate). Returns true
    // when a handler ran or a default action was taken.
    bool DispatchClick(HtmlNode* node);

    // Any other DOM event (keys, mouse buttons and moves) with its fields: it goes to target, its ancestors,
    // the document and the window (target null: the document and the window). Bit 0 of the result: a handler
    // ran; bit 1: a handler prevented the default action.
    struct Event {
        std::wstring type;                       // "keydown", "keyup", "keypress", "mousedown", ...
        std::map<std::wstring, double> numbers;  // keyCode, which, charCode, clientX, clientY, button, ...
        std::map<std::wstring, bool> flags;      // shiftKey, ctrlKey, altKey, metaKey, repeat
        std::map<std::wstring, std::wstring> texts;  // key, code
    };
    int DispatchEvent(HtmlNode* target, const Event& event);

    // Whether a click on the node would run a script handler (its own, an ancestor's, the document's or the
    // window's): the painter shows a hand over such elements as over links.
    bool HasClickHandler(const HtmlNode* node);
    // The same question for many nodes at once, as the page stands now: the page's script is asked once,
    // each node's answer then costs its distance to an ancestor already answered. The test must not be
    // used after the tree or the handlers change.
    std::function<bool(const HtmlNode*)> ClickHandlerTest();

    // Releases the context: every CefV8Value of it becomes invalid, timers stop. The engine calls
    // OnContextReleased before this. The destructor releases too.
    void Release();

private:
    ScriptPage();
    std::unique_ptr<ScriptPageImpl> m_impl;
    friend class ScriptPageImpl;
};
