// A small CEF host for the engine tests: one engine per test process, a client that logs every callback with the
// thread it came on, a host window with a close handler like a real application's, and the renderer side of
// the test program (it serves as its own renderer sub-process).
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_client.h"
#include "include/cef_task.h"

namespace cef_test {

struct Event {
    std::string name;    // "OnLoadStart"
    std::string thread;  // "UI", "IO" or "other"
    std::string detail;  // callback-specific text
};

// Frames of an uncaught exception's stack that the engine is asked for (CefSettings).
const int kUncaughtStackSize = 4;

// The application object of this program (both processes).
CefRefPtr<CefApp> TestApplication();
// Starts the engine once for the process (multi-threaded message loop, renderers from this program).
void StartEngine();
// Renderer side: CefExecuteProcess for this program's own sub-processes; -1 in the browser process.
int RunSubProcess();
std::string ThreadTag();
// Renderer side: a handler that sees every message from the browser before the test application's own; true
// when it took the message. Set at static initialisation, so that the program's renderers have it too.
using RendererHook = std::function<bool(CefRefPtr<CefBrowser>, CefRefPtr<CefProcessMessage>)>;
bool SetRendererHook(RendererHook hook);
std::string Narrow(const CefString& s);

class TestClient : public CefClient,
                   public CefLifeSpanHandler,
                   public CefLoadHandler,
                   public CefRequestHandler,
                   public CefDisplayHandler {
public:
    TestClient();

    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override;

    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
                       const CefString& target_frame_name, CefLifeSpanHandler::WindowOpenDisposition target_disposition,
                       bool user_gesture, const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                       CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                       bool* no_javascript_access) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                              bool canGoForward) override;
    void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, TransitionType transition) override;
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override;
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                     const CefString& errorText, const CefString& failedUrl) override;

    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                        bool is_redirect) override;
    ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefRequest> request, CefRefPtr<CefRequestCallback> callback) override;
    void OnResourceRedirect(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                            CefRefPtr<CefResponse> response, CefString& new_url) override;
    void OnResourceLoadComplete(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                                URLRequestStatus status, int64 received_content_length) override;
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override;

    void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& url) override;
    void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
    void OnFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::vector<CefString>& icon_urls) override;
    bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, const CefString& message, const CefString& source,
                          int line) override;

    // Test-side settings (set before use).
    std::function<bool(const std::string& url)> cancelBrowse;     // OnBeforeBrowse answer
    std::function<void(CefRequest::HeaderMap&)> editHeaders;      // OnBeforeResourceLoad change
    std::function<bool(const std::string& url)> refusePopup;      // OnBeforePopup answer
    std::function<bool(CefRefPtr<CefProcessMessage>)> onMessage;  // OnProcessMessageReceived (UI)
    bool doCloseAnswer = false;

    void Log(const std::string& name, const std::string& detail);
    std::vector<Event> Events();
    std::vector<std::string> Names();  // every event name, in order
    // Waits until an event with this name (and, when given, a detail containing the text) has been logged.
    bool WaitFor(const std::string& name, const std::string& detail = "", DWORD timeout_ms = 20000);
    int Count(const std::string& name);
    CefRefPtr<CefBrowser> Browser();
    std::vector<CefRefPtr<CefBrowser>> Browsers();  // every browser created with this client, in order

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Event> m_events;
    std::vector<CefRefPtr<CefBrowser>> m_browsers;
    IMPLEMENT_REFCOUNTING(TestClient);
};

// A top-level window on the engine's UI thread holding one child browser; its WM_CLOSE follows the host side of
// the close protocol: the first asks the browser to close, the one the engine sends after DoClose gives the
// browser its second close request and posts WM_CLOSE to the browser window.
class HostWindow {
public:
    // Creates the window and the browser (asynchronously) on the UI thread.
    HostWindow(CefRefPtr<TestClient> client, const std::string& url);
    ~HostWindow();
    HWND hwnd() const { return m_hwnd; }
    CefRefPtr<TestClient> client() const { return m_client; }
    bool destroyed() const { return m_destroyed; }

private:
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    CefRefPtr<TestClient> m_client;
    HWND m_hwnd = nullptr;
    int m_closeRequests = 0;
    volatile bool m_destroyed = false;
};

// Closes the window as a person would and expects the browser's OnBeforeClose.
void CloseAndWait(HostWindow& w);

// Runs fn on the UI thread and waits for it (a failure of the test after 20 s).
void RunOnUI(const std::function<void()>& fn);
// Runs fn on the UI thread and waits up to timeoutMs for it; false when it gave up, and fn then never runs.
bool TryRunOnUI(const std::function<void()>& fn, DWORD timeoutMs);

// A task that runs a callable (the interface makes tasks from base::Closure only).
class FunctionTask : public CefTask {
public:
    explicit FunctionTask(std::function<void()> fn) : m_fn(std::move(fn)) {}
    void Execute() override { m_fn(); }

private:
    std::function<void()> m_fn;
    IMPLEMENT_REFCOUNTING(FunctionTask);
};

// The worst round trip (ms) of an empty task through the engine's UI thread, polled every few milliseconds
// while it lives.
class UiThreadProbe {
public:
    UiThreadProbe();
    ~UiThreadProbe();
    // Ends the probe; the worst round trip, in ms.
    ULONGLONG Stop();
    ULONGLONG worst() const { return m_worst; }
    // The worst time the UI thread spent running (its own CPU time) during one round trip: what its work held
    // it for. On a loaded machine the round trip also counts the time the thread waits for a core.
    ULONGLONG worstBusy() const { return m_worstBusy; }
    // The UI thread's running time while the probe ran (0 when it cannot be read).
    ULONGLONG totalBusy() const { return m_totalBusy; }

private:
    ULONGLONG BusyMs() const;
    HANDLE m_ui = nullptr;
    ULONGLONG m_startBusy = 0, m_totalBusy = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<ULONGLONG> m_worst{0};
    std::atomic<ULONGLONG> m_worstBusy{0};
    std::thread m_thread;
};

}  // namespace cef_test
