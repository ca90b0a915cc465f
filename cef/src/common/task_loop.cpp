#include "common/task_loop.h"

#include <memory>

namespace cef_engine {

namespace {
const wchar_t kTaskWindowClass[] = L"CefTaskLoopWindow";
const UINT kTaskMessage = WM_APP + 0x2E1;
const UINT kSourceMessage = WM_APP + 0x2E2;
// Handles the loop's own wait takes besides its message queue.
const size_t kMaxSources = MAXIMUM_WAIT_OBJECTS - 2;
// How long the loop's thread may be away from its wait before the watcher takes over watching the sources.
const DWORD kWatchAfterMs = 8;
// How long sources alone may keep the loop before it looks at its messages again.
const ULONGLONG kMessagesEveryMs = 10;
}  // namespace

TaskLoop::~TaskLoop() { StopWatcher(); }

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
    if (!m_queue.empty()) {
        m_notified = true;
        PostMessageW(m_hwnd, kTaskMessage, 0, 0);
    }
    return true;
}

void TaskLoop::Unbind() {
    StopWatcher();
    HWND hwnd;
    std::deque<std::function<void()>> dropped;
    std::map<UINT_PTR, std::function<void()>> timers;
    std::vector<WaitSource> sources;
    {
        std::lock_guard<std::mutex> l(m_lock);
        hwnd = m_hwnd;
        m_hwnd = nullptr;
        dropped.swap(m_queue);
        timers.swap(m_timers);
        sources.swap(m_sources);
    }
    for (WaitSource& source : sources) CloseHandle(source.handle);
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
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_hwnd && m_sources.size() < kMaxSources) {
            m_sources.push_back({m_nextSource++, own, std::make_shared<std::function<bool()>>(std::move(work))});
            own = nullptr;
            if (!m_watcherWake) m_watcherWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            if (!m_watcher.joinable() && m_watcherWake) {
                m_watcherStop = false;
                m_watcher = std::thread([this]() { WatcherMain(); });
            }
        }
    }
    if (own) {
        CloseHandle(own);
        return false;
    }
    // The loop's wait and the watcher take the new handle at their next turn; wake the loop for it.
    Post([]() {});
    return true;
}

void TaskLoop::Sources(std::vector<HANDLE>* handles, std::vector<int>* ids) {
    std::lock_guard<std::mutex> l(m_lock);
    handles->clear();
    ids->clear();
    for (const WaitSource& source : m_sources) {
        handles->push_back(source.handle);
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
    HANDLE gone = nullptr;
    {
        std::lock_guard<std::mutex> l(m_lock);
        for (auto it = m_sources.begin(); it != m_sources.end(); ++it) {
            if (it->id == id) {
                gone = it->handle;
                m_sources.erase(it);
                break;
            }
        }
    }
    if (gone) CloseHandle(gone);
}

void TaskLoop::RunAllSources() {
    std::vector<HANDLE> handles;
    std::vector<int> ids;
    Sources(&handles, &ids);
    for (int id : ids) RunSource(id);
}

void TaskLoop::WatcherMain() {
    std::vector<HANDLE> handles;
    std::vector<int> ids;
    while (!m_watcherStop) {
        // While the loop's thread waits by itself, or has only just left its wait, it needs no watcher.
        if (m_inOwnWait || GetTickCount64() - m_awaySince < kWatchAfterMs) {
            Sleep(kWatchAfterMs);
            continue;
        }
        Sources(&handles, &ids);
        handles.insert(handles.begin(), m_watcherWake);
        m_watching = true;
        if (m_inOwnWait) {  // the loop came back meanwhile, and may not have seen m_watching
            m_watching = false;
            continue;
        }
        DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, 1000);
        m_watching = false;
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
    if (!m_watcher.joinable()) return;
    m_watcherStop = true;
    if (m_watcherWake) SetEvent(m_watcherWake);
    m_watcher.join();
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
    std::vector<HANDLE> handles;
    std::vector<int> ids;
    ULONGLONG messagesSeen = GetTickCount64();
    for (;;) {
        Sources(&handles, &ids);
        DWORD count = static_cast<DWORD>(handles.size());
        m_inOwnWait = true;
        if (m_watching && m_watcherWake) SetEvent(m_watcherWake);  // back: the watcher may rest
        DWORD r = MsgWaitForMultipleObjectsEx(count, handles.data(), INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        m_inOwnWait = false;
        m_awaySince = GetTickCount64();
        bool messages = r == WAIT_OBJECT_0 + count || r == WAIT_FAILED;
        if (r < WAIT_OBJECT_0 + count) {
            RunSource(ids[r - WAIT_OBJECT_0]);
            // Sources that stay signalled must not keep the messages waiting.
            messages = GetTickCount64() - messagesSeen >= kMessagesEveryMs;
        }
        if (!messages) continue;
        messagesSeen = GetTickCount64();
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
