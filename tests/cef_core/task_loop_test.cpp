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
    ~LoopThread() { Stop(); }
    // Ends the thread; the loop is unbound, and stays for a look.
    void Stop() {
        if (!m_thread.joinable()) return;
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
// thread, and lets go of the source at the first signal it finds once told to (the loop may also run the work
// with no signal, which must not end it early).
struct Source {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> runs{0};
    std::atomic<bool> elsewhere{false};
    std::atomic<bool> done{false};
    ~Source() { CloseHandle(event); }
    bool Watch(LoopThread& thread) { return Watch(thread.loop(), thread.threadId()); }
    bool Watch(TaskLoop& loop, DWORD loopThread) {
        return loop.AddWaitSource(event, [this, loopThread] {
            if (GetCurrentThreadId() != loopThread) elsewhere = true;
            if (WaitForSingleObject(event, 0) != WAIT_OBJECT_0) return true;
            ResetEvent(event);
            ++runs;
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

// Runs a loop of its own on the loop's thread, as a modal loop does, until stop is set or a quit comes (which
// it leaves to the loop's own).
void AwayLoop(HANDLE stop) {
    while (MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            DispatchMessageW(&msg);
        }
    }
}

// Sources past the loop's own wait, added from several threads while the loop runs and while it is unbound,
// some of them signalled before they are added (their wait reports at once, and is made again by the loop's
// thread): each holds one system wait at most, and none stays after the loop let go of its sources.
TEST(TaskLoop, NoSystemWaitOutlivesItsSourceNorIsMadeTwice) {
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        LoopThread thread;
        std::vector<std::unique_ptr<Source>> direct;
        for (int i = 0; i < 62; ++i) {  // the loop's own wait is full
            direct.emplace_back(new Source);
            ASSERT_TRUE(direct.back()->Watch(thread));
        }
        const int kAdders = 6, kEach = 60;
        std::vector<HANDLE> events;
        for (int i = 0; i < kAdders * kEach; ++i)
            events.push_back(CreateEventW(nullptr, TRUE, i % 2 == 0, nullptr));  // half of them signalled
        std::atomic<int> added{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> adders;
        for (int t = 0; t < kAdders; ++t) {
            adders.emplace_back([&, t] {
                while (!go) Sleep(0);
                for (int i = 0; i < kEach; ++i) {
                    HANDLE event = events[t * kEach + i];
                    if (thread.loop().AddWaitSource(event, [event] {
                            ResetEvent(event);
                            return true;
                        }))
                        ++added;
                }
            });
        }
        go = true;
        // The odd rounds unbind the loop while the sources come in.
        if (round % 2) {
            while (added < kAdders * kEach / 3) Sleep(0);
            thread.Stop();
        } else {
            for (HANDLE e : events) SetEvent(e);
        }
        for (auto& a : adders) a.join();
        EXPECT_LE(thread.loop().SystemWaits(), added.load());
        thread.Stop();
        EXPECT_EQ(0, thread.loop().SystemWaits()) << added.load() << " sources added";
        for (HANDLE e : events) CloseHandle(e);
    }
}

// While the loop's thread runs a loop of its own, a source added then is served as soon as it is signalled, as
// one that was there before: the watcher takes the new one at once, not at its next turn.
TEST(TaskLoop, ASourceAddedWhileItsThreadIsAwayIsServedAtOnce) {
    LoopThread thread;
    Source before;
    ASSERT_TRUE(before.Watch(thread));
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(thread.loop().Post([stop, entered] {
        SetEvent(entered);
        AwayLoop(stop);
    }));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered, 10000));
    ASSERT_TRUE(before.Fire());
    // Alternately: a new source added and fired, and the one from before fired; medians of the times from the
    // signal to the work (a ratio in one run: the machine may be slow, but alike for both).
    std::vector<std::unique_ptr<Source>> added;
    std::vector<double> addedMs, beforeMs;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    auto timeFire = [&frequency](Source& source) {
        LARGE_INTEGER a, b;
        QueryPerformanceCounter(&a);
        bool ok = source.Fire();
        QueryPerformanceCounter(&b);
        return ok ? (b.QuadPart - a.QuadPart) * 1000.0 / frequency.QuadPart : 1e9;
    };
    for (int i = 0; i < 15; ++i) {
        added.emplace_back(new Source);
        ASSERT_TRUE(added.back()->Watch(thread));
        addedMs.push_back(timeFire(*added.back()));
        beforeMs.push_back(timeFire(before));
    }
    SetEvent(stop);
    thread.Stop();  // before the events close
    std::sort(addedMs.begin(), addedMs.end());
    std::sort(beforeMs.begin(), beforeMs.end());
    const double addedMedian = addedMs[addedMs.size() / 2], beforeMedian = beforeMs[beforeMs.size() / 2];
    EXPECT_LT(addedMedian, 10 * beforeMedian + 5) << "a new source took " << addedMedian << " ms, one from before "
                                                  << beforeMedian << " ms";
    for (auto& source : added) EXPECT_FALSE(source->elsewhere);
    CloseHandle(stop);
    CloseHandle(entered);
}

// A loop unbound while the watcher's report was still posted to its window, and bound again, still has its
// sources served while its thread is away.
TEST(TaskLoop, ALoopBoundAgainServesItsSourcesWhileItsThreadIsAway) {
    bool served = false;
    std::thread thread([&served] {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        TaskLoop loop;
        auto pump = [&msg] {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        };
        if (!loop.Bind()) return;
        Source first;
        if (!first.Watch(loop, GetCurrentThreadId())) return;
        pump();
        // Never in the loop's own wait: the watcher serves the source, by a message that is left unread.
        SetEvent(first.event);
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 20000, QS_POSTMESSAGE) != WAIT_OBJECT_0) return;
        loop.Unbind();
        pump();
        if (!loop.Bind()) return;
        Source second;
        if (!second.Watch(loop, GetCurrentThreadId())) return;
        SetEvent(second.event);
        for (DWORD start = GetTickCount(); second.runs == 0 && GetTickCount() - start < 20000;) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            pump();
        }
        served = second.runs > 0;
        loop.Unbind();
    });
    thread.join();
    EXPECT_TRUE(served);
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
