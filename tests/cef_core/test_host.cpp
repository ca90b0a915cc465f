/*
 * Test harness for an engine built on CEF, shared by tests that run in both the browser and
 * renderer processes. One TestApp object is the application in both processes. In the renderer it
 * installs script functions and reports lifecycle callbacks, exceptions and replies as process
 * messages. TestClient flattens each incoming message into a "name|arg|arg" detail string and logs
 * it, together with every browser callback, as an Event that tests poll through WaitFor, Count or
 * Events. StartEngine must run first and starts the engine with its own UI thread; RunOnUI,
 * UiThreadProbe and HostWindow all reach that thread by posting tasks.
 */
#include "test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "include/cef_task.h"
#include "include/cef_v8.h"
#include "include/wrapper/cef_closure_task.h"
#include "posted_call.h"

namespace cef_test {

std::string Narrow(const CefString& s) { return s.ToString(); }

// Checked in order UI, IO, RENDERER; any other thread, such as the test's own main thread, is
// "other". The tag goes into every logged Event and into several renderer messages.
std::string ThreadTag() {
    if (CefCurrentlyOn(TID_UI)) return "UI";
    if (CefCurrentlyOn(TID_IO)) return "IO";
    if (CefCurrentlyOn(TID_RENDERER)) return "RENDERER";
    return "other";
}

namespace {

// Functions bound on every page's window: report(text) sends "report" with the text and the calling frame's URL;
// callHost(text) blocks the renderer's main thread until the browser signals the event named in its "ping"
// message, like a bridged call, and returns "pong:" + text; echoNative(text) sends "echo_arg" with the text as
// native code received it and returns it to the script.
class TestV8Handler : public CefV8Handler {
public:
    // The three script functions share one handler and are told apart by name; any name other than
    // echoNative or report takes the callHost path at the end.
    bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString&) override {
        CefRefPtr<CefV8Context> ctx = CefV8Context::GetCurrentContext();
        // Without arguments arg is empty, so callHost() returns "pong:" and report() sends an
        // empty text.
        std::string arg = arguments.empty() ? std::string() : Narrow(arguments[0]->GetStringValue());
        if (name == CefString("echoNative")) {
            // Kept as a CefString rather than arg, so the message carries the text without a round
            // trip through UTF-8.
            CefString text = arguments.empty() ? CefString() : arguments[0]->GetStringValue();
            CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("echo_arg");
            m->GetArgumentList()->SetString(0, text);
            ctx->GetBrowser()->SendProcessMessage(PID_BROWSER, m);
            retval = CefV8Value::CreateString(text);
            return true;
        }
        if (name == CefString("report")) {
            CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("report");
            m->GetArgumentList()->SetString(0, arg);
            m->GetArgumentList()->SetString(1, ctx->GetFrame()->GetURL());
            ctx->GetBrowser()->SendProcessMessage(PID_BROWSER, m);
            return true;
        }
        // The event name includes this renderer's process id. It is created before the ping is
        // sent, and because it is auto-reset, a signal that arrives before the wait below starts
        // stays pending.
        std::wstring event = L"kel_cef_call_" + std::to_wstring(GetCurrentProcessId());
        HANDLE h = CreateEventW(nullptr, FALSE, FALSE, event.c_str());
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("ping");
        m->GetArgumentList()->SetString(0, event);
        ctx->GetBrowser()->SendProcessMessage(PID_BROWSER, m);
        DWORD w = WaitForSingleObject(h, 15000);
        CloseHandle(h);
        // A timeout after 15 s gives the script the string "timeout" instead of an exception.
        retval = CefV8Value::CreateString(w == WAIT_OBJECT_0 ? "pong:" + arg : std::string("timeout"));
        return true;
    }
    IMPLEMENT_REFCOUNTING(TestV8Handler);
};

// Allocated once and never freed, so the hook stays valid for engine threads during static
// destruction.
RendererHook& Hook() {
    static RendererHook* hook = new RendererHook;
    return *hook;
}

// One object serves as the application of both processes, as a real program's would per process.
class TestApp : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler {
public:
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

    // Browser process.
    void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extra_info) override {
        // Read back by the renderer's OnRenderThreadCreated, which records e.g.
        // "OnRenderThreadCreated:4242:<browser tag>:<renderer tag>".
        extra_info->SetInt(0, 4242);
        extra_info->SetString(1, ThreadTag());
    }

    // Renderer process: the order of its callbacks goes to the browser in the "hello" message.
    void OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) override {
        m_order.push_back("OnRenderThreadCreated:" + std::to_string(extra_info->GetInt(0)) + ":" +
                          Narrow(extra_info->GetString(1)) + ":" + ThreadTag());
    }
    void OnWebKitInitialized() override { m_order.push_back("OnWebKitInitialized:" + ThreadTag()); }
    // The hello message carries the process id at index 0 and each recorded callback from index 1,
    // including this one. m_order is never cleared, so a later browser in the same renderer
    // process resends every earlier entry.
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override {
        m_order.push_back("OnBrowserCreated:" + ThreadTag());
        CefRefPtr<CefProcessMessage> msg = CefProcessMessage::Create("hello");
        CefRefPtr<CefListValue> args = msg->GetArgumentList();
        args->SetInt(0, static_cast<int>(GetCurrentProcessId()));
        for (size_t i = 0; i < m_order.size(); ++i) args->SetString(i + 1, m_order[i]);
        browser->SendProcessMessage(PID_BROWSER, msg);
    }
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override {
        CefRefPtr<CefV8Value> global = context->GetGlobal();
        // Each new context gets a fresh handler, and the three functions are set read-only on its
        // global object.
        CefRefPtr<CefV8Handler> handler = new TestV8Handler;
        global->SetValue("report", CefV8Value::CreateFunction("report", handler), V8_PROPERTY_ATTRIBUTE_READONLY);
        global->SetValue("callHost", CefV8Value::CreateFunction("callHost", handler),
                         V8_PROPERTY_ATTRIBUTE_READONLY);
        global->SetValue("echoNative", CefV8Value::CreateFunction("echoNative", handler),
                         V8_PROPERTY_ATTRIBUTE_READONLY);
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("context_created");
        // Frames are labelled "main" or "sub:<frame name>"; context_released uses the same labels.
        m->GetArgumentList()->SetString(0, frame->IsMain() ? "main" : "sub:" + Narrow(frame->GetName()));
        m->GetArgumentList()->SetString(1, frame->GetURL());
        m->GetArgumentList()->SetString(2, ThreadTag());
        browser->SendProcessMessage(PID_BROWSER, m);
    }
    // "uncaught|message|resource|line|frames|fn@script:line;...|thread|same-context"
    void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                             CefRefPtr<CefV8StackTrace> stackTrace) override {
        std::string frames;
        for (int i = 0; i < stackTrace->GetFrameCount(); ++i) {
            CefRefPtr<CefV8StackFrame> f = stackTrace->GetFrame(i);
            frames += Narrow(f->GetFunctionName()) + "@" + Narrow(f->GetScriptName()) + ":" +
                      std::to_string(f->GetLineNumber()) + ";";
        }
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("uncaught");
        CefRefPtr<CefListValue> args = m->GetArgumentList();
        args->SetString(0, exception->GetMessage());
        args->SetString(1, exception->GetScriptResourceName());
        args->SetInt(2, exception->GetLineNumber());
        args->SetInt(3, stackTrace->GetFrameCount());
        args->SetString(4, frames);
        args->SetString(5, ThreadTag());
        // True when the context passed in is the frame's current V8 context.
        args->SetBool(6, context->IsSame(frame->GetV8Context()));
        browser->SendProcessMessage(PID_BROWSER, m);
    }
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context>) override {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("context_released");
        m->GetArgumentList()->SetString(0, frame->IsMain() ? "main" : "sub:" + Narrow(frame->GetName()));
        m->GetArgumentList()->SetString(1, frame->GetURL());
        browser->SendProcessMessage(PID_BROWSER, m);
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override {
        std::string name = Narrow(message->GetName());
        // Only messages from the browser are handled. A non-empty hook sees them first and claims
        // one by returning true.
        if (source != PID_BROWSER) return false;
        if (Hook() && Hook()(browser, message)) return true;
        if (name == "echo") {
            CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("echo");
            CefRefPtr<CefListValue> in = message->GetArgumentList();
            // The reply is also named "echo" and carries every argument value, in order, at the
            // same index.
            for (size_t i = 0; i < in->GetSize(); ++i) reply->GetArgumentList()->SetValue(i, in->GetValue(i));
            browser->SendProcessMessage(PID_BROWSER, reply);
            return true;
        }
        if (name == "frame_text") {
            // The renderer's own frame answers at once: "frame_text|<text>|<has markup>".
            struct Keep : public CefStringVisitor {
                void Visit(const CefString& s) override { value = s; }
                CefString value;
                IMPLEMENT_REFCOUNTING(Keep);
            };
            CefRefPtr<Keep> text = new Keep, source = new Keep;
            browser->GetMainFrame()->GetText(text.get());
            browser->GetMainFrame()->GetSource(source.get());
            CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("frame_text");
            reply->GetArgumentList()->SetString(0, text->value);
            // "Has markup" is only whether the source contains the literal "<body>".
            reply->GetArgumentList()->SetBool(1, source->value.ToWString().find(L"<body>") != std::wstring::npos);
            browser->SendProcessMessage(PID_BROWSER, reply);
            return true;
        }
        if (name == "block") {
            // Blocks the main thread the way a bridged call does, after asking the browser to wake it.
            std::wstring event = message->GetArgumentList()->GetString(0).ToWString();
            // Opens or creates the named auto-reset event given by the browser. This ping carries
            // no arguments, unlike callHost's. The reply is "unblocked" with true when the event
            // was signalled, or false after 15 s.
            HANDLE h = CreateEventW(nullptr, FALSE, FALSE, event.c_str());
            browser->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create("ping"));
            DWORD w = WaitForSingleObject(h, 15000);
            CloseHandle(h);
            CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("unblocked");
            reply->GetArgumentList()->SetBool(0, w == WAIT_OBJECT_0);
            browser->SendProcessMessage(PID_BROWSER, reply);
            return true;
        }
        return false;
    }

private:
    // Used only in the renderer process, where it grows by one entry per callback.
    std::vector<std::string> m_order;
    IMPLEMENT_REFCOUNTING(TestApp);
};

// Returns the same TestApp on every call; it is never freed.
CefRefPtr<TestApp>& App() {
    static CefRefPtr<TestApp>* app = new CefRefPtr<TestApp>(new TestApp);
    return *app;
}

std::string TransitionText(int t) {
    char buf[16];
    // A negative value prints as its unsigned bits, e.g. -1 gives "0xffffffff", which fits the
    // buffer with room to spare.
    snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(t));
    return buf;
}

// A null frame is reported as "sub".
std::string FrameText(CefRefPtr<CefFrame> frame) { return frame && frame->IsMain() ? "main" : "sub"; }

}  // namespace

CefRefPtr<CefApp> TestApplication() { return App().get(); }

bool SetRendererHook(RendererHook hook) {
    // The new hook replaces any previous one; the result is always true.
    Hook() = std::move(hook);
    return true;
}

int RunSubProcess() {
    // CefExecuteProcess returns -1 in the browser process. In a subprocess it returns the exit
    // code once that process's work is done.
    return CefExecuteProcess(CefMainArgs(GetModuleHandleW(nullptr)), App().get(), nullptr);
}

namespace {

std::atomic<bool> g_engineStarted{false};

// A program that started the engine shuts it down before it returns, as a real host does: threads of the
// engine left running into the program's exit meet statics that are being destroyed.
class EngineShutdown : public ::testing::Environment {
public:
    void TearDown() override {
        // exchange makes CefShutdown run at most once, and only when StartEngine actually ran.
        if (g_engineStarted.exchange(false)) CefShutdown();
    }
};

// The comma expression registers the environment during static initialization, before any test
// runs; gtest owns the object from then on.
const bool kEngineShutdownRegistered = (::testing::AddGlobalTestEnvironment(new EngineShutdown), true);

}  // namespace

void StartEngine() {
    static std::once_flag once;
    // call_once makes repeated StartEngine calls, from any test or thread, initialize the engine
    // only once per process.
    std::call_once(once, []() {
        g_engineStarted = true;
        CefSettings settings;
        // The engine runs its own UI thread, so the test thread never pumps engine messages and
        // all UI work is posted with CefPostTask.
        settings.multi_threaded_message_loop = 1;
        settings.no_sandbox = 1;
        settings.log_severity = LOGSEVERITY_DISABLE;
        // A non-zero stack size is what makes the engine call OnUncaughtException, with up to that
        // many frames.
        settings.uncaught_exception_stack_size = kUncaughtStackSize;
        CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, App().get(), nullptr);
    });
}

void CloseAndWait(HostWindow& w) {
    // WM_CLOSE starts the close sequence in WndProc. The wait then uses WaitFor's default detail
    // and timeout.
    PostMessageW(w.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(w.client()->WaitFor("OnBeforeClose"));
}

bool TryRunOnUI(const std::function<void()>& fn, DWORD timeoutMs) {
    kel_test::PostedCall call(fn);
    // Returns false when the task cannot be posted at all. After a timeout, the result is whatever
    // GiveUp returns.
    if (!CefPostTask(TID_UI, new FunctionTask(call.Task()))) return false;
    return WaitForSingleObject(call.Done(), timeoutMs) == WAIT_OBJECT_0 || call.GiveUp();
}

void RunOnUI(const std::function<void()>& fn) {
    if (!TryRunOnUI(fn, 20000)) ADD_FAILURE() << "the UI thread did not run the task within 20 s";
}

UiThreadProbe::UiThreadProbe() {
    DWORD ui = 0;
    // Learns the UI thread's id by running a task there, then opens a query-only handle so BusyMs
    // can read its CPU times.
    RunOnUI([&]() { ui = GetCurrentThreadId(); });
    m_ui = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, ui);
    m_startBusy = BusyMs();
    m_thread = std::thread([this]() {
        // The event stays open while a task given up still holds it.
        std::shared_ptr<void> done(CreateEventW(nullptr, FALSE, FALSE, nullptr), CloseHandle);
        while (!m_stop) {
            // Each round trip posts an empty task and waits for it. m_worst keeps the longest
            // wall-clock wait, and m_worstBusy the most UI-thread CPU time spent during any single
            // wait. The two maxima can come from different rounds.
            ULONGLONG start = GetTickCount64(), busy = BusyMs();
            CefPostTask(TID_UI, new FunctionTask([done]() { SetEvent(done.get()); }));
            WaitForSingleObject(done.get(), 30000);
            m_worst = std::max<ULONGLONG>(m_worst, GetTickCount64() - start);
            m_worstBusy = std::max<ULONGLONG>(m_worstBusy, BusyMs() - busy);
            Sleep(5);
        }
    });
}

UiThreadProbe::~UiThreadProbe() {
    Stop();
    if (m_ui) CloseHandle(m_ui);
}

ULONGLONG UiThreadProbe::Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    // The total is computed on the first Stop only: later calls, including the destructor's, keep
    // it unless it came out as 0.
    if (!m_totalBusy) m_totalBusy = BusyMs() - m_startBusy;
    return m_worst;
}

ULONGLONG UiThreadProbe::BusyMs() const {
    FILETIME created, exited, kernel, user;
    if (!m_ui || !GetThreadTimes(m_ui, &created, &exited, &kernel, &user)) return 0;
    ULARGE_INTEGER k{{kernel.dwLowDateTime, kernel.dwHighDateTime}};
    ULARGE_INTEGER u{{user.dwLowDateTime, user.dwHighDateTime}};
    // FILETIME counts 100 ns units, so dividing by 10000 gives milliseconds; e.g. 25,000,000 units
    // of kernel plus user time is 2500 ms. A missing handle or failed query gives 0.
    return (k.QuadPart + u.QuadPart) / 10000;
}

// ---- TestClient ----

TestClient::TestClient() {}

void TestClient::Log(const std::string& name, const std::string& detail) {
    // Appends the event under the lock with the calling thread's tag, then wakes every WaitFor
    // caller so it rechecks.
    std::lock_guard<std::mutex> l(m_lock);
    m_events.push_back(Event{name, ThreadTag(), detail});
    m_cv.notify_all();
}

std::vector<Event> TestClient::Events() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_events;
}

std::vector<std::string> TestClient::Names() {
    std::vector<std::string> out;
    for (const Event& e : Events()) out.push_back(e.name);
    return out;
}

// Matches the name exactly and the detail as a substring, so an empty detail matches any event of
// that name. Events logged before the call count too. Returns false on timeout.
bool TestClient::WaitFor(const std::string& name, const std::string& detail, DWORD timeout_ms) {
    std::unique_lock<std::mutex> l(m_lock);
    return m_cv.wait_for(l, std::chrono::milliseconds(timeout_ms), [&]() {
        for (const Event& e : m_events)
            if (e.name == name && e.detail.find(detail) != std::string::npos) return true;
        return false;
    });
}

int TestClient::Count(const std::string& name) {
    int n = 0;
    for (const Event& e : Events()) n += e.name == name;
    return n;
}

CefRefPtr<CefBrowser> TestClient::Browser() {
    std::lock_guard<std::mutex> l(m_lock);
    // The first browser created for this client, or null before OnAfterCreated has run.
    return m_browsers.empty() ? nullptr : m_browsers.front();
}

std::vector<CefRefPtr<CefBrowser>> TestClient::Browsers() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_browsers;
}

bool TestClient::OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId source,
                                          CefRefPtr<CefProcessMessage> message) {
    // E.g. a "hello" message with int 1234 and string "A" becomes "hello|1234|A". Types other than
    // int, string and bool show as "?".
    std::string detail = Narrow(message->GetName());
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    for (size_t i = 0; i < args->GetSize(); ++i) {
        detail += "|";
        switch (args->GetType(i)) {
            case VTYPE_INT: detail += std::to_string(args->GetInt(i)); break;
            case VTYPE_STRING: detail += Narrow(args->GetString(i)); break;
            case VTYPE_BOOL: detail += args->GetBool(i) ? "true" : "false"; break;
            default: detail += "?"; break;
        }
    }
    // A message from any process but the renderer is still logged, with "|wrong-source" appended.
    // onMessage, when set, decides whether the message counts as handled.
    Log("OnProcessMessageReceived", detail + (source == PID_RENDERER ? "" : "|wrong-source"));
    return onMessage ? onMessage(message) : false;
}

bool TestClient::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& target_url,
                               const CefString& target_frame_name, CefLifeSpanHandler::WindowOpenDisposition, bool user_gesture,
                               const CefPopupFeatures& f, CefWindowInfo& windowInfo, CefRefPtr<CefClient>&,
                               CefBrowserSettings&, bool*) {
    char buf[256];
    // snprintf truncates the detail at 255 characters, e.g. for a long frame name. The style is
    // printed before the visible bit is cleared below.
    snprintf(buf, sizeof buf, "|%s|gesture=%d|x=%d,%d y=%d,%d w=%d,%d h=%d,%d|style=0x%lx", Narrow(target_frame_name).c_str(),
             user_gesture ? 1 : 0, f.x, f.xSet, f.y, f.ySet, f.width, f.widthSet, f.height, f.heightSet,
             static_cast<unsigned long>(windowInfo.style));
    Log("OnBeforePopup", Narrow(target_url) + buf);
    // Popups open hidden so the test desktop stays quiet.
    windowInfo.style &= ~WS_VISIBLE;
    // A refusePopup that returns true cancels the popup; without one, every popup proceeds.
    return refusePopup ? refusePopup(Narrow(target_url)) : false;
}

void TestClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
    {
        std::lock_guard<std::mutex> l(m_lock);
        // The browser is stored before the event is logged, so a caller woken by
        // WaitFor("OnAfterCreated") already finds it through Browser().
        m_browsers.push_back(browser);
    }
    Log("OnAfterCreated", std::to_string(browser->GetIdentifier()) + (browser->IsPopup() ? " popup" : ""));
}

bool TestClient::DoClose(CefRefPtr<CefBrowser>) {
    Log("DoClose", "");
    // A false answer lets the engine carry on closing, which sends the host window a second
    // WM_CLOSE that WndProc handles.
    return doCloseAnswer;
}

void TestClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    Log("OnBeforeClose", std::to_string(browser->GetIdentifier()));
}

void TestClient::OnLoadingStateChange(CefRefPtr<CefBrowser>, bool isLoading, bool canGoBack, bool canGoForward) {
    Log("OnLoadingStateChange", std::string(isLoading ? "loading" : "done") + (canGoBack ? " back" : "") +
                                    (canGoForward ? " forward" : ""));
}

void TestClient::OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, TransitionType transition) {
    Log("OnLoadStart", FrameText(frame) + " " + TransitionText(transition) + " " + Narrow(frame->GetURL()));
}

void TestClient::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int httpStatusCode) {
    Log("OnLoadEnd", FrameText(frame) + " " + std::to_string(httpStatusCode) + " " + Narrow(frame->GetURL()));
}

void TestClient::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                             const CefString& errorText, const CefString& failedUrl) {
    Log("OnLoadError", FrameText(frame) + " " + std::to_string(errorCode) + " " + Narrow(errorText) + " " +
                           Narrow(failedUrl));
}

bool TestClient::OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                                bool is_redirect) {
    std::string url = Narrow(request->GetURL());
    Log("OnBeforeBrowse", FrameText(frame) + " " + url + (is_redirect ? " redirect" : ""));
    return cancelBrowse ? cancelBrowse(url) : false;
}

// Only the User-Agent header is logged; if it appears more than once, the last value wins. Edited
// headers are written back, and the request always continues.
CefRequestHandler::ReturnValue TestClient::OnBeforeResourceLoad(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                               CefRefPtr<CefRequest> request,
                                                               CefRefPtr<CefRequestCallback>) {
    CefRequest::HeaderMap map;
    request->GetHeaderMap(map);
    std::string ua;
    for (auto& kv : map)
        if (kv.first == CefString("User-Agent")) ua = Narrow(kv.second);
    Log("OnBeforeResourceLoad", Narrow(request->GetURL()) + " ua=" + ua);
    if (editHeaders) {
        editHeaders(map);
        request->SetHeaderMap(map);
    }
    return RV_CONTINUE;
}

void TestClient::OnResourceRedirect(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>,
                                    CefRefPtr<CefResponse> response, CefString& new_url) {
    Log("OnResourceRedirect", std::to_string(response->GetStatus()) + " " + Narrow(new_url));
}

void TestClient::OnResourceLoadComplete(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request,
                                        CefRefPtr<CefResponse> response, URLRequestStatus status, int64) {
    Log("OnResourceLoadComplete", Narrow(request->GetURL()) + " status=" + std::to_string(status) +
                                      " http=" + std::to_string(response->GetStatus()) +
                                      " error=" + std::to_string(response->GetError()));
}

void TestClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser>, TerminationStatus status) {
    Log("OnRenderProcessTerminated", std::to_string(status));
}

void TestClient::OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, const CefString& url) {
    Log("OnAddressChange", FrameText(frame) + " " + Narrow(url));
}

void TestClient::OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) { Log("OnTitleChange", Narrow(title)); }

void TestClient::OnFaviconURLChange(CefRefPtr<CefBrowser>, const std::vector<CefString>& icon_urls) {
    std::string d;
    for (auto& u : icon_urls) d += Narrow(u) + " ";
    Log("OnFaviconURLChange", d);
}

bool TestClient::OnConsoleMessage(CefRefPtr<CefBrowser>, const CefString& message, const CefString&, int) {
    Log("OnConsoleMessage", Narrow(message));
    return false;
}

// ---- HostWindow ----

HostWindow::HostWindow(CefRefPtr<TestClient> client, const std::string& url) : m_client(client) {
    // The window and the browser are created on the UI thread, which owns them from then on. After
    // the first call, RegisterClassExW fails harmlessly, and the counter keeps titles unique
    // within the process.
    RunOnUI([this, url]() {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = WndProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KelCefTestHost";
        RegisterClassExW(&wc);
        static int counter = 0;
        std::wstring title = L"kel cef test host " + std::to_wstring(GetCurrentProcessId()) + L"." +
                             std::to_wstring(++counter);
        m_hwnd = CreateWindowExW(0, L"KelCefTestHost", title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                                 400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), this);
        // GWLP_USERDATA is set only after CreateWindowExW returns, so messages sent during
        // creation see a null self and go straight to DefWindowProcW.
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        CefWindowInfo info;
        RECT rc = {0, 0, 400, 300};
        info.SetAsChild(m_hwnd, rc);
        CefBrowserHost::CreateBrowser(info, m_client.get(), url, CefBrowserSettings(), nullptr);
    });
}

HostWindow::~HostWindow() {
    HWND h = m_hwnd;
    // Skipped once WM_DESTROY has been seen; otherwise the window is destroyed on its own thread
    // if it still exists.
    if (!m_destroyed && h)
        RunOnUI([h]() {
            if (IsWindow(h)) DestroyWindow(h);
        });
}

LRESULT CALLBACK HostWindow::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    HostWindow* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Close sequence: the first WM_CLOSE asks the browser to close. DoClose's false answer brings
    // a second WM_CLOSE, which also closes the browser window. Its destruction arrives as
    // WM_PARENTNOTIFY, which ends the host window. Any WM_CLOSE before a browser exists falls
    // through to DefWindowProcW, which destroys the window.
    if (self && msg == WM_CLOSE) {
        ++self->m_closeRequests;
        self->m_client->Log("HostWM_CLOSE", std::to_string(self->m_closeRequests));
        CefRefPtr<CefBrowser> b = self->m_client->Browser();
        if (self->m_closeRequests > 2) return 0;  // closing already: wait for the browser to go
        if (b) {
            // The first request asks the browser; the one that follows DoClose gives the browser its second
            // request and closes the browser window, as the game client's windows do.
            b->GetHost()->CloseBrowser(false);
            // On the second request the browser's own window is sent WM_CLOSE; on the first, only
            // CloseBrowser is called.
            if (self->m_closeRequests > 1) PostMessageW(b->GetHost()->GetWindowHandle(), WM_CLOSE, 0, 0);
            return 0;
        }
    }
    if (self && msg == WM_PARENTNOTIFY && LOWORD(wp) == WM_DESTROY) {
        // The browser window is gone: the host window follows.
        PostMessageW(hwnd, WM_APP + 1, 0, 0);
    }
    if (self && msg == WM_APP + 1) {
        DestroyWindow(hwnd);
        return 0;
    }
    if (self && msg == WM_DESTROY) {
        // Marks the window as gone, so the destructor does not destroy it a second time.
        self->m_destroyed = true;
        self->m_client->Log("HostWM_DESTROY", "");
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace cef_test
