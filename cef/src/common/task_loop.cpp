#include "common/task_loop.h"

#include <memory>

namespace cef_engine {

namespace {
const wchar_t kTaskWindowClass[] = L"CefTaskLoopWindow";
const UINT kTaskMessage = WM_APP + 0x2E1;
}  // namespace

TaskLoop::~TaskLoop() {}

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
    HWND hwnd;
    std::deque<std::function<void()>> dropped;
    std::map<UINT_PTR, std::function<void()>> timers;
    {
        std::lock_guard<std::mutex> l(m_lock);
        hwnd = m_hwnd;
        m_hwnd = nullptr;
        dropped.swap(m_queue);
        timers.swap(m_timers);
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

LRESULT CALLBACK TaskLoop::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    TaskLoop* self = reinterpret_cast<TaskLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == kTaskMessage) {
        self->RunPending();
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
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void TaskLoop::Quit() {
    if (m_threadId) PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
}

}  // namespace cef_engine
