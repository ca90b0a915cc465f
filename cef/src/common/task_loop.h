// A thread's task queue served by a hidden message window, so that tasks also run inside modal loops
// (MessageBox, menus, window moves) that dispatch window messages.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace cef_engine {

class TaskLoop {
public:
    TaskLoop() = default;
    TaskLoop(const TaskLoop&) = delete;
    TaskLoop& operator=(const TaskLoop&) = delete;
    ~TaskLoop();

    // Makes the calling thread the loop's thread.
    bool Bind();
    // Stops taking tasks and drops the queued ones; on the loop's thread.
    void Unbind();
    // False when the loop is not bound; the task is then dropped.
    bool Post(std::function<void()> task, int64_t delay_ms = 0);
    bool IsCurrent() const { return m_threadId != 0 && GetCurrentThreadId() == m_threadId; }
    bool IsBound() const;
    DWORD ThreadId() const { return m_threadId; }

    // Runs the thread's message loop until Quit (WM_QUIT).
    void Run();
    void Quit();

private:
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void RunPending();

    mutable std::mutex m_lock;
    std::deque<std::function<void()>> m_queue;
    std::map<UINT_PTR, std::function<void()>> m_timers;
    UINT_PTR m_nextTimer = 1;
    HWND m_hwnd = nullptr;
    DWORD m_threadId = 0;
    bool m_notified = false;
};

}  // namespace cef_engine
