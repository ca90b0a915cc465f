// A thread's task queue served by a hidden message window, so that tasks also run inside modal loops
// (MessageBox, menus, window moves) that dispatch window messages. The loop's own wait also watches handles
// (wait sources) and runs their work on the loop's thread as soon as they are signalled; while the thread is
// elsewhere (a modal loop, a long task, or a message loop not its own) a watcher thread notices them and has
// the hidden window run them. Sources beyond what one wait takes are watched by the system's wait threads,
// which have the hidden window run them too.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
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

    // Any thread: watches handle (duplicated, so the caller may close its own) and runs work on the loop's
    // thread whenever it is signalled, until work returns false; work may also run when its handle is not
    // signalled, and must then return at once. Any number of sources are watched. Returns false when the loop
    // is not bound or the handle cannot be duplicated or watched.
    bool AddWaitSource(HANDLE handle, std::function<bool()> work);
    // The system waits the loop holds for sources past its own wait (one for each such source at most).
    int SystemWaits() const { return m_systemWaits; }

private:
    // A handle of the loop's own, closed when the last wait that took it has let go of it.
    typedef std::shared_ptr<void> SharedHandle;
    // A source past the loop's own wait: the system's wait thread reports it once, and is asked again after
    // the work ran.
    struct Overflow {
        TaskLoop* loop;
        int id;
        HANDLE wait = nullptr;
    };
    struct WaitSource {
        int id;
        SharedHandle handle;
        std::shared_ptr<std::function<bool()>> work;
        std::shared_ptr<Overflow> overflow;  // null for the sources of the loop's own wait
    };
    static void CALLBACK OnOverflowSignalled(void* context, BOOLEAN timedOut);
    // Lets go of sources taken out of m_sources: ends their system waits.
    void DropSources(std::vector<WaitSource>* sources);
    // Under m_armLock: makes and ends an overflow source's system wait.
    bool ArmOverflow(Overflow* overflow, HANDLE handle);
    void DisarmOverflow(Overflow* overflow);
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void RunPending();
    // Loop thread: runs a source's work and drops the source when the work says so.
    void RunSource(int id);
    // Loop thread: runs every source's work, after the watcher saw one signalled (the watcher's wait may have
    // taken an auto-reset signal, so the work cannot count on finding it).
    void RunAllSources();
    // The sources of the loop's own wait; the handles stay open while the caller holds them.
    void Sources(std::vector<SharedHandle>* owned, std::vector<HANDLE>* handles, std::vector<int>* ids);
    void WatcherMain();
    void StopWatcher();

    mutable std::mutex m_lock;
    // Held while a system wait is made or ended, and while sources are taken out to be dropped, so that no wait
    // is made for a source already dropped, nor lost. Taken before m_lock, never inside it: the system's wait
    // thread, which runs a wait's callback (it takes m_lock), is also the one that makes and ends its waits.
    std::mutex m_armLock;
    std::atomic<int> m_systemWaits{0};
    std::deque<std::function<void()>> m_queue;
    std::map<UINT_PTR, std::function<void()>> m_timers;
    UINT_PTR m_nextTimer = 1;
    HWND m_hwnd = nullptr;
    DWORD m_threadId = 0;
    bool m_notified = false;

    std::vector<WaitSource> m_sources;
    size_t m_directSources = 0;
    std::vector<int> m_overflowReady;  // reported by the system's wait threads, not yet run
    int m_nextSource = 1;
    std::thread m_watcher;
    HANDLE m_watcherWake = nullptr;
    std::atomic<bool> m_watcherStop{false};
    std::atomic<bool> m_watching{false};
    std::atomic<bool> m_servicePosted{false};
    // Whether the loop's thread sits in Run's own wait, and since when (microseconds) it has been away.
    std::atomic<bool> m_inOwnWait{false};
    std::atomic<long long> m_awaySince{0};
};

}  // namespace cef_engine
