/*
 * Starts and stops the browser-process side of the engine and routes tasks to its threads.
 * CefInitialize builds a BrowserContext with an IO thread, a FILE thread and a UI thread (its own,
 * or the caller's), then publishes it in a global pointer guarded by a never-destroyed lock.
 * Context() and the Post/On helpers read that pointer each call, so they return false before
 * initialisation and after CefShutdown clears it. CefShutdown runs in the reverse order: it closes
 * browsers on the UI thread, then stops the UI, IO and FILE loops. CefPostDelayedTask and
 * TaskRunnerImpl map CEF thread ids onto these loops.
 */
#include <winsock2.h>  // before windows.h, for libcurl
#include "browser/context.h"

#include <windows.h>

#include <curl/curl.h>

#include "include/cef_task.h"
#include "browser/browser_host_impl.h"
#include "browser/net_io.h"
#include "net/network_hooks.h"
#include "common/engine_globals.h"

namespace cef_engine {

// The two limit switches are read in CefInitialize as base-10 counts; the other two names are not
// read in this file.
const wchar_t kChannelSwitch[] = L"cef-channel";
const wchar_t kRendererClientIdSwitch[] = L"renderer-client-id";
const wchar_t kPopupLimitSwitch[] = L"popup-window-limit";
const wchar_t kRendererLimitSwitch[] = L"renderer-process-limit";

namespace {

// Heap objects that are never destroyed: the process may end without CefShutdown, and static destructors must
// not wait for threads that ExitProcess is about to end.
std::mutex& GlobalLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
// Null until CefInitialize has finished building the context, and null again once CefShutdown
// unpublishes it.
BrowserContext* g_context = nullptr;
// Never reset, so a second CefInitialize fails even after CefShutdown.
bool g_initializedOnce = false;
// A pointer to the holder, allocated once and never freed, for the same reason as the lock.
CefRefPtr<CefCommandLine>* g_commandLine = nullptr;

// GetModuleFileNameW returns the buffer size when it truncates, so the buffer doubles until the
// path fits: a 300-character path gives 260 from a 260 buffer, then 300 from a 520 buffer, which
// is trimmed to 300.
std::wstring OwnExecutable() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

BrowserContext* Context() {
    std::lock_guard<std::mutex> l(GlobalLock());
    return g_context;
}

CefRefPtr<CefCommandLine> GlobalCommandLine() {
    std::lock_guard<std::mutex> l(GlobalLock());
    // Before SetGlobalCommandLine, a fresh read-only copy is built on every call rather than
    // cached.
    if (g_commandLine && *g_commandLine) return *g_commandLine;
    // Before start-up: the process's own command line, as CEF gives it.
    CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
    cl->InitFromString(GetCommandLineW());
    return MakeReadOnlyCommandLine(cl);
}

void SetGlobalCommandLine(CefRefPtr<CefCommandLine> command_line) {
    std::lock_guard<std::mutex> l(GlobalLock());
    // The holder is made once; later calls replace the line it holds.
    if (!g_commandLine) g_commandLine = new CefRefPtr<CefCommandLine>;
    *g_commandLine = MakeReadOnlyCommandLine(command_line);
}

bool PostUI(std::function<void()> task, int64_t delay_ms) {
    BrowserContext* ctx = Context();
    return ctx && ctx->ui.Post(std::move(task), delay_ms);
}

bool OnUIThread() {
    BrowserContext* ctx = Context();
    return ctx && ctx->ui.IsCurrent();
}

bool PostIO(std::function<void()> task) {
    BrowserContext* ctx = Context();
    return ctx && ctx->io && ctx->io->Post(std::move(task));
}

bool OnIOThread() {
    BrowserContext* ctx = Context();
    return ctx && ctx->io && ctx->io->IsCurrent();
}

bool PostFile(std::function<void()> task, int64_t delay_ms) {
    BrowserContext* ctx = Context();
    return ctx && ctx->file.Post(std::move(task), delay_ms);
}

bool OnFileThread() {
    BrowserContext* ctx = Context();
    return ctx && ctx->file.IsCurrent();
}

CefRefPtr<CefBrowserProcessHandler> BrowserProcessHandler() {
    BrowserContext* ctx = Context();
    return ctx && ctx->app ? ctx->app->GetBrowserProcessHandler() : nullptr;
}

}  // namespace cef_engine

using namespace cef_engine;

// Returns -1 when there is no --type switch, meaning this is the browser process and the caller
// goes on. The application may edit the line before it is stored, and types other than renderer
// end at once with 0.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void*) {
    CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
    cl->InitFromString(GetCommandLineW());
    if (!cl->HasSwitch(L"type")) return -1;
    std::wstring type = cl->GetSwitchValue(L"type").ToWString();
    if (application) application->OnBeforeCommandLineProcessing(type, cl);
    SetGlobalCommandLine(cl);
    if (type != L"renderer") return 0;  // no GPU, plug-in or utility processes here
    return RunRendererProcess(args, application, cl);
}

bool CefInitialize(const CefMainArgs&, const CefSettings& settings, CefRefPtr<CefApp> application, void*) {
    {
        std::lock_guard<std::mutex> l(GlobalLock());
        // Set before any later check, so an attempt that fails further down still blocks every
        // retry.
        if (g_initializedOnce) return false;  // CEF cannot be initialised twice in one process
        g_initializedOnce = true;
    }
    CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
    cl->InitFromString(GetCommandLineW());
    // A sub-process (one with --type) cannot initialise the browser side.
    if (cl->HasSwitch(L"type")) return false;
    if (application) application->OnBeforeCommandLineProcessing(CefString(), cl);
    SetGlobalCommandLine(cl);

    // Done once, before the IO thread that uses libcurl starts.
    curl_global_init(CURL_GLOBAL_ALL);
    BrowserContext* ctx = new BrowserContext;
    ctx->settings = settings;
    ctx->app = application;
    ctx->commandLine = GlobalCommandLine();
    CefString subprocessPath(&settings.browser_subprocess_path);
    // Renderers are launched from browser_subprocess_path, or from this executable when it is
    // empty.
    ctx->rendererProgram = subprocessPath.empty() ? OwnExecutable() : subprocessPath.ToWString();
    if (cl->HasSwitch(kPopupLimitSwitch))
        ctx->popupLimit = wcstoul(cl->GetSwitchValue(kPopupLimitSwitch).ToWString().c_str(), nullptr, 10);
    if (cl->HasSwitch(kRendererLimitSwitch))
        ctx->rendererLimit = wcstoul(cl->GetSwitchValue(kRendererLimitSwitch).ToWString().c_str(), nullptr, 10);
    ctx->userAgent = CefString(&settings.user_agent).ToWString();
    // The switch beats the setting; when both are empty, the agent is built from product_version,
    // or from the fixed Chrome version when that is empty too.
    if (cl->HasSwitch(L"user-agent")) ctx->userAgent = cl->GetSwitchValue(L"user-agent").ToWString();
    if (ctx->userAgent.empty()) {
        CefString productVersion(&settings.product_version);
        std::wstring product = productVersion.empty() ? L"Chrome/62.0.3202.94" : productVersion.ToWString();
        ctx->userAgent = L"Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) " +
                         product + L" Safari/537.36";
    }
    ctx->io = new IoThread;
    // On failure nothing has been published yet, so the context can be freed outright.
    if (!ctx->io->Start()) {
        delete ctx->io;
        delete ctx;
        return false;
    }

    // One manual-reset event serves both thread start-ups; it is reset between the two waits.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The FILE thread creates its message queue and binds its loop before signalling, so tasks
    // posted after the wait are not lost.
    ctx->fileThread = std::thread([ctx, ready]() {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        ctx->file.Bind();
        SetEvent(ready);
        ctx->file.Run();
    });
    WaitForSingleObject(ready, INFINITE);
    ResetEvent(ready);
    // With multi_threaded_message_loop the engine runs its own UI thread; otherwise the caller's
    // thread becomes the UI thread.
    if (settings.multi_threaded_message_loop) {
        ctx->ownUiThread = true;
        ctx->uiThread = std::thread([ctx, ready]() {
            // Make the thread's message queue before anyone posts to it.
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
            ctx->ui.Bind();
            SetEvent(ready);
            ctx->ui.Run();
        });
        WaitForSingleObject(ready, INFINITE);
    } else {
        ctx->ui.Bind();  // the calling thread is the UI thread; CefRunMessageLoop serves it
    }
    CloseHandle(ready);
    {
        std::lock_guard<std::mutex> l(GlobalLock());
        // Published only after every loop is bound, so Context() never hands out a half-built
        // context.
        g_context = ctx;
    }
    // Runs on the UI thread after CefInitialize returns; in single-threaded mode only once the
    // caller pumps the loop.
    ctx->ui.Post([ctx]() {
        CefRefPtr<CefBrowserProcessHandler> h = ctx->app ? ctx->app->GetBrowserProcessHandler() : nullptr;
        if (h) h->OnContextInitialized();
    });
    return true;
}

namespace {

// Waits for an event while answering messages other threads send to this one.
void WaitAnsweringSentMessages(HANDLE event, DWORD timeoutMs) {
    // The time left is recomputed on each pass: with a 10000 ms timeout and 4000 ms spent, the
    // next wait is 6000 ms. Only sent messages wake it; posted ones stay queued. It returns once
    // the event is signalled, the time runs out or the wait fails.
    ULONGLONG start = GetTickCount64();
    for (;;) {
        DWORD left = INFINITE;
        if (timeoutMs != INFINITE) {
            ULONGLONG spent = GetTickCount64() - start;
            left = spent >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - spent);
        }
        DWORD r = MsgWaitForMultipleObjectsEx(1, &event, left, QS_SENDMESSAGE, 0);
        if (r != WAIT_OBJECT_0 + 1) return;
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);  // runs the sent messages
    }
}

}  // namespace

void CefShutdown() {
    BrowserContext* ctx = Context();
    if (!ctx) return;  // never initialised, or shut down already

    // Browsers still open are closed at once; their clients still get OnBeforeClose.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto closeAll = [ctx, done]() {
        std::vector<CefRefPtr<BrowserHostImpl>> open;
        {
            std::lock_guard<std::mutex> l(ctx->lock);
            // The browsers are copied under the lock so that ForceClose runs without holding it.
            for (auto& kv : ctx->browsers) open.push_back(kv.second);
        }
        for (auto& b : open) b->ForceClose();
        SetEvent(done);
    };
    if (ctx->ui.IsCurrent()) closeAll();
    else if (ctx->ui.Post(closeAll)) WaitAnsweringSentMessages(done, 10000);
    CloseHandle(done);

    if (ctx->ownUiThread) {
        // Destroying browser windows parented to the caller's windows sends messages to this thread: answer
        // them while the UI thread winds down, or both wait on each other.
        HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Unbind and Quit run on the UI thread itself, after any tasks queued before this one.
        ctx->ui.Post([ctx, ended]() {
            ctx->ui.Unbind();
            ctx->ui.Quit();
            SetEvent(ended);
        });
        WaitAnsweringSentMessages(ended, INFINITE);
        CloseHandle(ended);
        if (ctx->uiThread.joinable()) ctx->uiThread.join();
    } else {
        // The caller's thread is the UI thread; it only stops being bound.
        ctx->ui.Unbind();
    }
    // IO stops only after the UI thread, whose tasks may still post to it.
    ctx->io->Stop();
    // Tasks still queued for the FILE thread are dropped with it, as CEF's are at shutdown.
    ctx->file.Post([ctx]() {
        ctx->file.Unbind();
        ctx->file.Quit();
    });
    if (ctx->fileThread.joinable()) ctx->fileThread.join();
    // Called after all three threads have stopped.
    ShutdownNetworkState();  // cookies to disk
    {
        std::lock_guard<std::mutex> l(GlobalLock());
        // From here on Context() returns null and every Post helper refuses tasks.
        g_context = nullptr;
    }
    // The context stays allocated: late tasks of other threads may still look at it through a copy.
    std::lock_guard<std::mutex> l(ctx->lock);
    // Drops the context's references to the browsers and to the application.
    ctx->browsers.clear();
    ctx->app = nullptr;
}

// Dispatches what is queued now without waiting; WM_QUIT is posted again so the caller's own loop
// still sees it.
void CefDoMessageLoopWork() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void CefRunMessageLoop() {
    BrowserContext* ctx = Context();
    // Serves only a UI thread that is the caller's own; with the engine's own UI thread it returns
    // at once.
    if (!ctx || ctx->ownUiThread || !ctx->ui.IsCurrent()) return;
    ctx->ui.Run();
}

void CefQuitMessageLoop() {
    BrowserContext* ctx = Context();
    if (ctx && !ctx->ownUiThread) ctx->ui.Quit();
}

// Does nothing.
void CefSetOSModalLoop(bool) {}

void CefEnableHighDPISupport() {
    // SetProcessDPIAware is in user32 on every supported system.
    SetProcessDPIAware();
}

// ---- tasks ----

bool CefCurrentlyOn(CefThreadId threadId) {
    switch (threadId) {
        case TID_UI: return OnUIThread();
        case TID_IO: return OnIOThread();
        case TID_FILE: return OnFileThread();
        case TID_RENDERER: {
            TaskLoop* r = RendererLoop();
            return r && r->IsCurrent();
        }
        default: return false;
    }
}

// Returns false for a null task, an unknown thread id, or a loop that refuses the task.
bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64 delay_ms) {
    if (!task) return false;
    auto run = [task]() { task->Execute(); };
    switch (threadId) {
        case TID_UI: return PostUI(run, delay_ms);
        case TID_IO:
            // The result reflects only the UI post: for a 500 ms delay the UI timer fires after
            // 500 ms, and the later PostIO can still fail unseen.
            if (delay_ms > 0) {
                // The IO thread has no timers of its own; the UI thread's timer hands the task over.
                return PostUI([run]() { PostIO(run); }, delay_ms);
            }
            return PostIO(run);
        case TID_FILE: return PostFile(run, delay_ms);
        case TID_RENDERER: {
            TaskLoop* r = RendererLoop();
            return r && r->Post(run, delay_ms);
        }
        default: return false;
    }
}

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task) { return CefPostDelayedTask(threadId, task, 0); }

namespace {
class TaskRunnerImpl : public CefTaskRunner {
public:
    explicit TaskRunnerImpl(CefThreadId id) : m_id(id) {}
    // Runners match when they name the same thread, even though each call makes a new object.
    bool IsSame(CefRefPtr<CefTaskRunner> that) override {
        return that && static_cast<TaskRunnerImpl*>(that.get())->m_id == m_id;
    }
    bool BelongsToCurrentThread() override { return CefCurrentlyOn(m_id); }
    bool BelongsToThread(CefThreadId threadId) override { return threadId == m_id; }
    bool PostTask(CefRefPtr<CefTask> task) override { return CefPostTask(m_id, task); }
    bool PostDelayedTask(CefRefPtr<CefTask> task, int64 delay_ms) override {
        return CefPostDelayedTask(m_id, task, delay_ms);
    }

private:
    CefThreadId m_id;
    IMPLEMENT_REFCOUNTING(TaskRunnerImpl);
};
}  // namespace

CefRefPtr<CefTaskRunner> CefTaskRunner::GetForThread(CefThreadId threadId) {
    if (threadId != TID_UI && threadId != TID_IO && threadId != TID_FILE && threadId != TID_RENDERER) return nullptr;
    // A new runner is made on each call; unknown ids give null.
    return new TaskRunnerImpl(threadId);
}

CefRefPtr<CefTaskRunner> CefTaskRunner::GetForCurrentThread() {
    // The first thread id that matches the current thread wins; a thread with none gets null.
    for (CefThreadId id : {TID_UI, TID_IO, TID_FILE, TID_RENDERER})
        if (CefCurrentlyOn(id)) return new TaskRunnerImpl(id);
    return nullptr;
}
