#include "common/task_loop.h"

#include <memory>

namespace cef_engine {

namespace {
const wchar_t kTaskWindowClass[] = L"CefTaskLoopWindow";
const UINT kTaskMessage = WM_APP + 0x2E1;
const UINT kSourceMessage = WM_APP + 0x2E2;
// Sources the loop's own wait takes besides its message queue (the watcher's wait takes its wake-up too).
const size_t kDirectSources = MAXIMUM_WAIT_OBJECTS - 2;
// How long the loop's thread may be away from its wait before the watcher takes over watching the sources.
const DWORD kWatchAfterMs = 8;
// How long sources alone may keep the loop before it looks at its messages again.
const long long kMessagesEveryUs = 10000;

// Microseconds of a steady clock finer than the tick count's 15.6 ms steps.
long long NowUs() {
    static const long long frequency = [] {
        LARGE_INTEGER f;
        return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : 1000;
    }();
    LARGE_INTEGER now;
    if (!QueryPerformanceCounter(&now)) return static_cast<long long>(GetTickCount64()) * 1000;
    return now.QuadPart / frequency * 1000000 + now.QuadPart % frequency * 1000000 / frequency;
}
}  // namespace

TaskLoop::~TaskLoop() {
    StopWatcher();
    std::vector<WaitSource> sources;
    std::lock_guard<std::mutex> arm(m_armLock);
    {
        std::lock_guard<std::mutex> l(m_lock);
        sources.swap(m_sources);
    }
    DropSources(&sources);
    if (m_watcherWake) CloseHandle(m_watcherWake);
}

bool TaskLoop::Bind() {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WndProc;
    wc.hInstance = inst;
    wc.lpszClassName = kTaskWindowClass;
    RegisterClassExW(&wc);  // already registered by another loop: fine
    HWND hwnd = CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, nullptr);
    if (!hwnd) return false;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    std::lock_guard<std::mutex> l(m_lock);
    m_hwnd = hwnd;
    m_threadId = GetCurrentThreadId();
    m_servicePosted = false;  // a service posted to an earlier window went with it
    if (!m_queue.empty()) {
        m_notified = true;
        PostMessageW(m_hwnd, kTaskMessage, 0, 0);
    }
    return true;
}

void TaskLoop::Unbind() {
    HWND hwnd;
    std::deque<std::function<void()>> dropped;
    std::map<UINT_PTR, std::function<void()>> timers;
    std::vector<WaitSource> sources;
    {
        std::lock_guard<std::mutex> arm(m_armLock);
        {
            std::lock_guard<std::mutex> l(m_lock);
            hwnd = m_hwnd;
            m_hwnd = nullptr;
            dropped.swap(m_queue);
            timers.swap(m_timers);
            sources.swap(m_sources);
            m_directSources = 0;
            m_overflowReady.clear();
            m_servicePosted = false;
        }
        // Unbound first, so that no source added meanwhile starts another watcher.
        StopWatcher();
        DropSources(&sources);
    }
    if (hwnd) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        DestroyWindow(hwnd);
    }
    // The tasks are destroyed here, outside the lock (they may hold references whose release posts again).
}

bool TaskLoop::IsBound() const {
    std::lock_guard<std::mutex> l(m_lock);
    return m_hwnd != nullptr;
}

bool TaskLoop::Post(std::function<void()> task, int64_t delay_ms) {
    std::unique_lock<std::mutex> l(m_lock);
    if (!m_hwnd) return false;
    if (delay_ms > 0) {
        // Timers belong to the window's thread; set it there.
        HWND hwnd = m_hwnd;
        auto fn = std::make_shared<std::function<void()>>(std::move(task));
        m_queue.push_back([this, hwnd, fn, delay_ms]() {
            UINT_PTR id;
            {
                std::lock_guard<std::mutex> g(m_lock);
                id = m_nextTimer++;
                m_timers[id] = std::move(*fn);
            }
            SetTimer(hwnd, id, static_cast<UINT>(delay_ms), nullptr);
        });
    } else {
        m_queue.push_back(std::move(task));
    }
    if (!m_notified) {
        m_notified = true;
        PostMessageW(m_hwnd, kTaskMessage, 0, 0);
    }
    return true;
}

void TaskLoop::RunPending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> l(m_lock);
        batch.swap(m_queue);
        m_notified = false;
    }
    while (!batch.empty()) {
        std::function<void()> t = std::move(batch.front());
        batch.pop_front();
        if (t) t();
    }
}

bool TaskLoop::AddWaitSource(HANDLE handle, std::function<bool()> work) {
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return false;
    WaitSource source{0, SharedHandle(own, CloseHandle), std::make_shared<std::function<bool()>>(std::move(work)),
                      nullptr};
    bool direct = false;
    {
        // The source's system wait, if it needs one, is made before Unbind or its own drop can take it out.
        std::lock_guard<std::mutex> arm(m_armLock);
        {
            std::lock_guard<std::mutex> l(m_lock);
            if (!m_hwnd) return false;
            source.id = m_nextSource++;
            direct = m_directSources < kDirectSources;
            if (direct) {
                ++m_directSources;
                if (!m_watcherWake) m_watcherWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
                if (!m_watcher.joinable() && m_watcherWake) {
                    m_watcherStop = false;
                    m_watcher = std::thread([this]() { WatcherMain(); });
                }
            } else {
                source.overflow = std::make_shared<Overflow>();
                source.overflow->loop = this;
                source.overflow->id = source.id;
            }
            m_sources.push_back(source);
        }
        // Outside m_lock, which the wait's callback takes; a report that comes at once waits for m_armLock
        // before the wait is made again.
        if (source.overflow && !ArmOverflow(source.overflow.get(), own)) {
            std::vector<WaitSource> gone;
            {
                std::lock_guard<std::mutex> l(m_lock);
                for (auto it = m_sources.begin(); it != m_sources.end(); ++it) {
                    if (it->id == source.id) {
                        gone.push_back(*it);
                        m_sources.erase(it);
                        break;
                    }
                }
            }
            DropSources(&gone);
            return false;
        }
    }
    // The watcher, if it is watching, takes the new handle now rather than at its next turn.
    if (direct && m_watcherWake) SetEvent(m_watcherWake);
    // The loop's wait takes it at its next turn; wake the loop for it.
    Post([]() {});
    return true;
}

bool TaskLoop::ArmOverflow(Overflow* overflow, HANDLE handle) {
    HANDLE wait = nullptr;
    if (!RegisterWaitForSingleObject(&wait, handle, OnOverflowSignalled, overflow, INFINITE,
                                     WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD))
        return false;
    ++m_systemWaits;
    overflow->wait = wait;
    return true;
}

void TaskLoop::DisarmOverflow(Overflow* overflow) {
    // The wait ends with its callback done, before the handle it waits on may close.
    if (!overflow->wait) return;
    UnregisterWaitEx(overflow->wait, INVALID_HANDLE_VALUE);
    overflow->wait = nullptr;
    --m_systemWaits;
}

void CALLBACK TaskLoop::OnOverflowSignalled(void* context, BOOLEAN) {
    Overflow* overflow = static_cast<Overflow*>(context);
    TaskLoop* self = overflow->loop;
    std::lock_guard<std::mutex> l(self->m_lock);
    self->m_overflowReady.push_back(overflow->id);
    if (self->m_hwnd && !self->m_servicePosted.exchange(true)) PostMessageW(self->m_hwnd, kSourceMessage, 0, 0);
}

void TaskLoop::DropSources(std::vector<WaitSource>* sources) {
    for (WaitSource& source : *sources)
        if (source.overflow) DisarmOverflow(source.overflow.get());
    sources->clear();
}

void TaskLoop::Sources(std::vector<SharedHandle>* owned, std::vector<HANDLE>* handles, std::vector<int>* ids) {
    std::lock_guard<std::mutex> l(m_lock);
    owned->clear();
    handles->clear();
    ids->clear();
    for (const WaitSource& source : m_sources) {
        if (source.overflow) continue;
        owned->push_back(source.handle);
        handles->push_back(source.handle.get());
        ids->push_back(source.id);
    }
}

void TaskLoop::RunSource(int id) {
    std::shared_ptr<std::function<bool()>> work;
    {
        std::lock_guard<std::mutex> l(m_lock);
        for (const WaitSource& source : m_sources)
            if (source.id == id) work = source.work;
    }
    if (!work || (*work)()) return;
    std::vector<WaitSource> gone;
    std::lock_guard<std::mutex> arm(m_armLock);
    {
        std::lock_guard<std::mutex> l(m_lock);
        for (auto it = m_sources.begin(); it != m_sources.end(); ++it) {
            if (it->id == id) {
                if (!it->overflow) --m_directSources;
                gone.push_back(*it);
                m_sources.erase(it);
                break;
            }
        }
    }
    // A wait that holds the handle still keeps it open; it closes with the last of them.
    DropSources(&gone);
}

void TaskLoop::RunAllSources() {
    std::vector<int> ids, ready;
    {
        std::lock_guard<std::mutex> l(m_lock);
        for (const WaitSource& source : m_sources)
            if (!source.overflow) ids.push_back(source.id);
        ready.swap(m_overflowReady);
    }
    for (int id : ids) RunSource(id);
    for (int id : ready) {
        RunSource(id);
        // Still watched: its system wait, spent with the report, is made again (while the source is watched:
        // a source dropped meanwhile has had its wait ended).
        std::lock_guard<std::mutex> arm(m_armLock);
        std::shared_ptr<Overflow> overflow;
        SharedHandle handle;
        {
            std::lock_guard<std::mutex> l(m_lock);
            for (const WaitSource& source : m_sources)
                if (source.id == id) overflow = source.overflow, handle = source.handle;
        }
        if (!overflow) continue;
        DisarmOverflow(overflow.get());
        if (!ArmOverflow(overflow.get(), handle.get())) {
            // Cannot be watched any more: its work sees the end at its next run, which comes now.
            std::lock_guard<std::mutex> l(m_lock);
            m_overflowReady.push_back(id);
            if (m_hwnd && !m_servicePosted.exchange(true)) PostMessageW(m_hwnd, kSourceMessage, 0, 0);
        }
    }
}

void TaskLoop::WatcherMain() {
    std::vector<SharedHandle> owned;
    std::vector<HANDLE> handles;
    std::vector<int> ids;
    while (!m_watcherStop) {
        // While the loop's thread waits by itself, or has only just left its wait, it needs no watcher.
        if (m_inOwnWait || NowUs() - m_awaySince < kWatchAfterMs * 1000) {
            Sleep(kWatchAfterMs);
            continue;
        }
        // The handles stay open while this wait holds them, whatever the loop's thread drops meanwhile.
        Sources(&owned, &handles, &ids);
        handles.insert(handles.begin(), m_watcherWake);
        m_watching = true;
        if (m_inOwnWait) {  // the loop came back meanwhile, and may not have seen m_watching
            m_watching = false;
            continue;
        }
        DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, 1000);
        m_watching = false;
        owned.clear();
        if (r > WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + handles.size()) {
            if (!m_servicePosted.exchange(true)) {
                std::lock_guard<std::mutex> l(m_lock);
                if (m_hwnd) PostMessageW(m_hwnd, kSourceMessage, 0, 0);
            }
            // The source stays signalled until the loop's thread has served it.
            WaitForSingleObject(m_watcherWake, 100);
        }
    }
}

void TaskLoop::StopWatcher() {
    std::thread watcher;
    {
        std::lock_guard<std::mutex> l(m_lock);
        watcher.swap(m_watcher);
        m_watcherStop = true;
    }
    if (!watcher.joinable()) return;
    if (m_watcherWake) SetEvent(m_watcherWake);
    watcher.join();
}

LRESULT CALLBACK TaskLoop::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    TaskLoop* self = reinterpret_cast<TaskLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == kTaskMessage) {
        self->RunPending();
        return 0;
    }
    if (self && msg == kSourceMessage) {
        self->m_servicePosted = false;
        self->RunAllSources();
        if (self->m_watcherWake) SetEvent(self->m_watcherWake);
        return 0;
    }
    if (self && msg == WM_TIMER) {
        KillTimer(hwnd, wp);
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> l(self->m_lock);
            auto it = self->m_timers.find(wp);
            if (it != self->m_timers.end()) {
                fn = std::move(it->second);
                self->m_timers.erase(it);
            }
        }
        if (fn) fn();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void TaskLoop::Run() {
    std::vector<SharedHandle> owned;
    std::vector<HANDLE> handles;
    std::vector<int> ids;
    long long messagesSeen = NowUs();
    for (;;) {
        Sources(&owned, &handles, &ids);
        DWORD count = static_cast<DWORD>(handles.size());
        m_inOwnWait = true;
        if (m_watching && m_watcherWake) SetEvent(m_watcherWake);  // back: the watcher may rest
        DWORD r = MsgWaitForMultipleObjectsEx(count, handles.data(), INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        m_inOwnWait = false;
        m_awaySince = NowUs();
        bool messages = r == WAIT_OBJECT_0 + count || r == WAIT_FAILED;
        if (r < WAIT_OBJECT_0 + count) {
            RunSource(ids[r - WAIT_OBJECT_0]);
            // Sources that stay signalled must not keep the messages waiting.
            messages = NowUs() - messagesSeen >= kMessagesEveryUs;
        }
        if (!messages) continue;
        messagesSeen = NowUs();
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) return;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

void TaskLoop::Quit() {
    if (m_threadId) PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
}

}  // namespace cef_engine
