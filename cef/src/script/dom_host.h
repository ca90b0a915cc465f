// What a page's DOM asks of the engine: the things only the engine can do (navigation, windows, network,
// reports to the browser process). The engine implements one DomHost per frame. Every call comes on the
// renderer's main thread, synchronously, from inside a script or a call into ScriptPage; none of them may
// call into, release or destroy the same ScriptPage except through a task the engine runs later.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "include/cef_v8.h"

class HtmlNode;

class DomHost {
public:
    enum class NavigationKind {
        kAssign,   // location.href = url, location.assign(url), a link click
        kReplace,  // location.replace(url): no new history entry
        kReload,   // location.reload(): url is the current address
    };
    enum class ConsoleLevel { kLog, kInfo, kWarning, kError };
    enum class NodeChange {
        kText,        // text content or children of the node changed
        kVisibility,  // its style display changed
        kAttribute,   // another attribute changed
    };

    virtual ~DomHost() {}

    // Navigates this frame to an absolute URL. Runs after the current script returns in a browser; the engine
    // should post it rather than tear the page down inside this call.
    virtual void Navigate(const std::wstring& url, NavigationKind kind) = 0;
    // history.go(offset): -1 back, +1 forward, 0 reload.
    virtual void GoHistory(int offset) = 0;
    // history.length of the browser's session history.
    virtual int HistoryLength() = 0;
    // window.open and target=_blank links: url absolute ("" for about:blank), name as given, features the raw
    // features string (empty for a link). Returns false when no window was opened (window.open gives null).
    virtual bool OpenPopup(const std::wstring& url, const std::wstring& name, const std::wstring& features,
                           bool userGesture) = 0;
    // window.close() of the top-level page.
    virtual void CloseWindow() = 0;
    // Synchronous fetch of a sub-resource (script src); false when it failed or the status was not 2xx.
    // contentType receives the response's Content-Type when known (used for the charset).
    virtual bool FetchResource(const std::wstring& url, std::string* body, std::string* contentType) = 0;
    // document.title was set by script.
    virtual void OnTitleChange(const std::wstring& title) = 0;
    // The page's icon URLs (absolute) changed; reported by the page once its document is set up.
    virtual void OnFaviconUrlChange(const std::vector<std::wstring>& urls) = 0;
    // element.requestFullscreen() (true) and document.exitFullscreen() (false).
    virtual void OnFullscreenRequest(bool fullscreen) = 0;
    // console.* and uncaught script errors ("Uncaught ..." at level kError).
    virtual void OnConsoleMessage(ConsoleLevel level, const std::wstring& message, const std::wstring& source,
                                  int line) = 0;
    // An exception no script caught (after its console message): how many frames of its stack the host
    // wants (0: it is not told), and the report itself, with the page's context.
    virtual int UncaughtStackSize() { return 0; }
    virtual void OnUncaughtException(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                                     CefRefPtr<CefV8StackTrace> stackTrace) {
        (void)context, (void)exception, (void)stackTrace;
    }
    // A script changed what the page shows; node->id identifies it across processes.
    virtual void OnNodeChanged(const HtmlNode* node, NodeChange change) = 0;
    // navigator.userAgent.
    virtual std::wstring GetUserAgent() = 0;
    // Milliseconds of a monotonic clock, for timers; tests may drive their own clock.
    virtual int64_t NowMs();
    // XMLHttpRequest: a request with any method, headers and body, done synchronously. On an answer (any
    // status) fills status, the response headers as "Name: value" lines joined by "\r\n", and the body, and
    // returns true; false for a network failure. The page has already checked the origin rules. The default
    // serves GET (and nothing else) through FetchResource, so it knows no status but 200 and no header but
    // Content-Type; an engine with a full network answers here itself.
    virtual bool Request(const std::wstring& method, const std::wstring& url,
                         const std::vector<std::pair<std::wstring, std::wstring>>& headers,
                         const std::string& body, int* status, std::string* responseHeaders,
                         std::string* responseBody);
};
