// The engine's task loop: its wait sources, on a thread of the test's own.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "common/task_loop.h"

using cef_engine::TaskLoop;

namespace {

// A loop bound and run on a thread of its own; ends with the object.
class LoopThread {
public:
    LoopThread() {
        HANDLE bound = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_thread = std::thread([this, bound] {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
            m_threadId = GetCurrentThreadId();
            m_loop.Bind();
            SetEvent(bound);
            m_loop.Run();
            m_loop.Unbind();
        });
        WaitForSingleObject(bound, 10000);
        CloseHandle(bound);
    }
    ~LoopThread() {
        m_loop.Quit();
        m_thread.join();
    }
    TaskLoop& loop() { return m_loop; }
    DWORD threadId() const { return m_threadId; }

private:
    TaskLoop m_loop;
    std::atomic<DWORD> m_threadId{0};
    std::thread m_thread;
};

// A manual-reset event watched by a loop: its work counts the signals it finds and resets them, on the loop's
// thread, and lets go of the source once told to.
struct Source {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> runs{0};
    std::atomic<bool> elsewhere{false};
    std::atomic<bool> done{false};
    ~Source() { CloseHandle(event); }
    bool Watch(LoopThread& thread) {
        DWORD loopThread = thread.threadId();
        return thread.loop().AddWaitSource(event, [this, loopThread] {
            if (GetCurrentThreadId() != loopThread) elsewhere = true;
            if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) {
                ResetEvent(event);
                ++runs;
            }
            return !done;
        });
    }
    // Signals the event and waits until the work found it.
    bool Fire() {
        int before = runs;
        SetEvent(event);
        for (int i = 0; i < 2000 && runs == before; ++i) Sleep(5);
        return runs > before;
    }
};

TEST(TaskLoop, WatchesFarMoreSourcesThanOneWaitTakesAlsoWhileItsThreadIsAway) {
    LoopThread thread;
    const int kSources = 150;  // a wait takes 64 handles at most
    std::vector<std::unique_ptr<Source>> sources;
    for (int i = 0; i < kSources; ++i) {
        sources.emplace_back(new Source);
        ASSERT_TRUE(sources.back()->Watch(thread)) << i;
    }
    // Each one, the first and the last alike, is served on the loop's thread.
    for (int i = 0; i < kSources; ++i) ASSERT_TRUE(sources[i]->Fire()) << i;
    // While a task keeps the loop's thread away from its wait, signals wait for it and are served after.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(thread.loop().Post([release, entered] {
        SetEvent(entered);
        WaitForSingleObject(release, 10000);
    }));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered, 10000));
    for (int i : {0, 61, 62, 63, kSources - 1}) SetEvent(sources[i]->event);
    SetEvent(release);
    for (int i : {0, 61, 62, 63, kSources - 1}) {
        for (int k = 0; k < 2000 && sources[i]->runs < 2; ++k) Sleep(5);
        EXPECT_EQ(2, sources[i]->runs.load()) << i;
    }
    CloseHandle(release);
    CloseHandle(entered);
    // A source whose work says so is dropped: its later signals run nothing.
    for (int i : {5, kSources - 5}) {
        sources[i]->done = true;
        ASSERT_TRUE(sources[i]->Fire()) << i;
        int runs = sources[i]->runs;
        SetEvent(sources[i]->event);
        // A later source still served shows that the loop went round since.
        ASSERT_TRUE(sources[i + 1]->Fire()) << i;
        EXPECT_EQ(runs, sources[i]->runs.load()) << i;
    }
    for (auto& source : sources) EXPECT_FALSE(source->elsewhere) << "a work ran off the loop's thread";
}

// How far up the process's handle table 64 new handles reach, in slots: every handle left open below them
// pushes them one slot further. (Wine's handle count stays 0, so the table itself is read this way.)
size_t FreshHandleReach() {
    HANDLE handles[64];
    uintptr_t highest = 0;
    for (HANDLE& h : handles) {
        h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        highest = std::max(highest, reinterpret_cast<uintptr_t>(h));
    }
    for (HANDLE h : handles) CloseHandle(h);
    return highest / 4;
}

TEST(TaskLoop, LoopsLeaveNoHandleBehind) {
    // A loop with sources, some dropped by their works, the rest by Unbind; with few sources (its own wait
    // takes them all) and with more.
    auto cycle = [](int count) {
        LoopThread thread;
        std::vector<std::unique_ptr<Source>> sources;
        for (int i = 0; i < count; ++i) {
            sources.emplace_back(new Source);
            if (!sources.back()->Watch(thread)) return false;
        }
        for (int i : {0, count - 1}) {
            sources[i]->done = true;
            if (!sources[i]->Fire()) return false;
        }
        return true;
    };
    for (int count : {30, 70}) {
        SCOPED_TRACE(count);
        ASSERT_TRUE(cycle(count));  // the first one makes what the process keeps (window class, thread pool)
        const size_t before = FreshHandleReach();
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(cycle(count));
        const size_t after = FreshHandleReach();
        EXPECT_LE(after, before + 5) << "20 loops left about " << after - before << " handles open";
    }
}

}  // namespace
