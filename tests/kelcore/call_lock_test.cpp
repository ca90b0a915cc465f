// The call lock shared by the renderers of one browser process, with real processes holding it.
#include "bridge_memory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "test_env.h"

namespace {

// Takes the lock of the browser process id args[0], says so through the event args[1], then releases it when
// the event args[2] is set, or dies holding it when args[2] is "die".
KEL_TEST_CHILD(hold_call_lock) {
    if (args.size() < 3) return 100;
    SharedCallLock lock(std::stoi(args[0]));
    if (!lock.Usable() || lock.Acquire(nullptr, 0) == SharedCallLock::kGaveUp) return 101;
    HANDLE taken = OpenEventW(EVENT_MODIFY_STATE, FALSE, args[1].c_str());
    if (!taken) return 102;
    SetEvent(taken);
    if (args[2] == L"die") TerminateProcess(GetCurrentProcess(), 9);
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, args[2].c_str());
    if (!release || WaitForSingleObject(release, 20000) != WAIT_OBJECT_0) return 103;
    lock.Release(true);
    return 0;
}

// Waits for the lock of the browser process id args[0]; once it has it, sets the event args[1] and lets go.
KEL_TEST_CHILD(wait_call_lock) {
    if (args.size() < 2) return 100;
    SharedCallLock lock(std::stoi(args[0]));
    if (!lock.Usable() || lock.Acquire(nullptr, 0) == SharedCallLock::kGaveUp) return 101;
    HANDLE taken = OpenEventW(EVENT_MODIFY_STATE, FALSE, args[1].c_str());
    if (taken) SetEvent(taken);
    lock.Release(true);
    return taken ? 0 : 102;
}

struct Holder {
    std::wstring takenName, releaseName;
    HANDLE taken = nullptr, release = nullptr;
    void* child = nullptr;
    Holder(int browserProcessId, bool die) {
        std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount());
        takenName = L"kel_lock_taken_" + tag;
        releaseName = die ? L"die" : L"kel_lock_release_" + tag;
        taken = CreateEventW(nullptr, TRUE, FALSE, takenName.c_str());
        if (!die) release = CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str());
        child = kel_test::StartChild("hold_call_lock",
                                     std::to_wstring(browserProcessId) + L" " + takenName + L" " + releaseName);
    }
    ~Holder() {
        if (release) SetEvent(release);
        if (child) {
            kel_test::WaitChild(child, 20000);
            CloseHandle(child);
        }
        if (taken) CloseHandle(taken);
        if (release) CloseHandle(release);
    }
    bool Taken() { return child && WaitForSingleObject(taken, 20000) == WAIT_OBJECT_0; }
};

int UniqueBrowserId() { return static_cast<int>(0x40000000 | (GetCurrentProcessId() << 8) | (GetTickCount() & 0xFF)); }

TEST(SharedCallLock, WaiterGetsTheLockWhenItsHolderLetsGoOrGivesUp) {
    const int browser = UniqueBrowserId();
    SharedCallLock lock(browser);
    ASSERT_TRUE(lock.Usable());
    // Uncontended: taken and given back, twice in a row.
    ASSERT_EQ(SharedCallLock::kTaken, lock.Acquire(nullptr, 0));
    lock.Release(true);
    ASSERT_EQ(SharedCallLock::kTaken, lock.Acquire(nullptr, 0));
    lock.Release(true);

    Holder holder(browser, false);
    ASSERT_TRUE(holder.Taken());
    // Held elsewhere: the wait ends when a give-up handle is signalled.
    HANDLE giveUp = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread later([giveUp] {
        Sleep(300);
        SetEvent(giveUp);
    });
    DWORD start = GetTickCount();
    EXPECT_EQ(SharedCallLock::kGaveUp, lock.Acquire(&giveUp, 1));
    EXPECT_GE(GetTickCount() - start, 250u);
    later.join();
    CloseHandle(giveUp);
    // Released there: taken here, as a clean hand-over.
    std::thread release([&holder] {
        Sleep(200);
        SetEvent(holder.release);
    });
    EXPECT_EQ(SharedCallLock::kTaken, lock.Acquire(nullptr, 0));
    release.join();
    lock.Release(true);
}

TEST(SharedCallLock, HolderThatDiedIsTakenOverAndTheCallCountsAsUnclean) {
    const int browser = UniqueBrowserId() ^ 0x55;
    SharedCallLock lock(browser);
    ASSERT_TRUE(lock.Usable());
    {
        Holder holder(browser, true);
        ASSERT_TRUE(holder.Taken());
    }
    EXPECT_EQ(SharedCallLock::kTakenAfterUncleanCall, lock.Acquire(nullptr, 0));
    lock.Release(true);
    EXPECT_EQ(SharedCallLock::kTaken, lock.Acquire(nullptr, 0));
    // A call that went without its answer makes the next one unclean too, once.
    lock.Release(false);
    EXPECT_EQ(SharedCallLock::kTakenAfterUncleanCall, lock.Acquire(nullptr, 0));
    lock.Release(true);
}

// The lock's state in the mapping, as the renderers see it.
struct BlockView {
    HANDLE mapping = nullptr;
    SharedCallLock::Block* block = nullptr;
    explicit BlockView(int browserProcessId) {
        wchar_t name[260];
        FormatCallLockName(name, 260, browserProcessId);
        mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
        if (mapping) block = static_cast<SharedCallLock::Block*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    }
    ~BlockView() {
        if (block) UnmapViewOfFile(block);
        if (mapping) CloseHandle(mapping);
    }
};

TEST(SharedCallLock, ARendererKilledWhileWaitingSlowsNoLaterCall) {
    const int browser = UniqueBrowserId() ^ 0xAA;
    SharedCallLock lock(browser);
    ASSERT_TRUE(lock.Usable());
    BlockView view(browser);
    ASSERT_NE(nullptr, view.block);
    const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount());
    // Held here while a renderer waits for it, which is then ended as a hung one would be.
    ASSERT_EQ(SharedCallLock::kTaken, lock.Acquire(nullptr, 0));
    void* dead = kel_test::StartChild("wait_call_lock", std::to_wstring(browser) + L" kel_lock_never_" + tag);
    ASSERT_NE(nullptr, dead);
    for (int i = 0; i < 4000 && lock.Waiting() == 0; ++i) Sleep(5);
    ASSERT_EQ(1, lock.Waiting());
    TerminateProcess(static_cast<HANDLE>(dead), 9);
    EXPECT_EQ(9, kel_test::WaitChild(dead, 20000));
    CloseHandle(static_cast<HANDLE>(dead));
    lock.Release(true);
    // Every later call takes the lock at once and leaves it free: nothing is handed to the dead one, so that
    // nobody's next call has to wait for a taker that never comes.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(SharedCallLock::kTaken, lock.Acquire(nullptr, 0)) << i;
        lock.Release(true);
        EXPECT_EQ(0, view.block->owner) << i;
    }
    EXPECT_EQ(0, lock.Waiting());

    // A living waiter still gets the lock handed over, also past the place of one that died.
    ASSERT_EQ(SharedCallLock::kTaken, lock.Acquire(nullptr, 0));
    dead = kel_test::StartChild("wait_call_lock", std::to_wstring(browser) + L" kel_lock_never_" + tag);
    ASSERT_NE(nullptr, dead);
    for (int i = 0; i < 4000 && lock.Waiting() == 0; ++i) Sleep(5);
    TerminateProcess(static_cast<HANDLE>(dead), 9);
    kel_test::WaitChild(dead, 20000);
    CloseHandle(static_cast<HANDLE>(dead));
    const std::wstring takenName = L"kel_lock_taken_" + tag;
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, takenName.c_str());
    void* living = kel_test::StartChild("wait_call_lock", std::to_wstring(browser) + L" " + takenName);
    ASSERT_NE(nullptr, living);
    for (int i = 0; i < 4000 && lock.Waiting() < 2; ++i) Sleep(5);
    EXPECT_EQ(2, lock.Waiting());
    lock.Release(true);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(taken, 20000));
    EXPECT_EQ(0, kel_test::WaitChild(living, 20000));
    CloseHandle(static_cast<HANDLE>(living));
    CloseHandle(taken);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(SharedCallLock::kTaken, lock.Acquire(nullptr, 0)) << i;
        lock.Release(true);
    }
    EXPECT_EQ(0, view.block->owner);
    EXPECT_EQ(0, lock.Waiting());
}

TEST(SharedCallLock, OnlyTheCallInProgressCountsAsAnswered) {
    const int browser = static_cast<int>(GetCurrentProcessId());  // the answering side uses its own id
    SharedCallLock lock(browser);
    ASSERT_TRUE(lock.Usable());
    CallAnswerMark mark;
    ASSERT_NE(SharedCallLock::kGaveUp, lock.Acquire(nullptr, 0));
    LONG first = lock.NextCall();
    EXPECT_NE(0, first);
    EXPECT_FALSE(lock.Answered(first));
    EXPECT_TRUE(mark.InProgress(first));
    mark.MarkAnswered(first);
    EXPECT_TRUE(lock.Answered(first));
    LONG second = lock.NextCall();
    EXPECT_NE(first, second);
    EXPECT_FALSE(lock.Answered(second));  // the first call's answer is not the second's
    // A late answer to the first call, after the second began: it is no call's in progress, and marking it
    // leaves the second unanswered.
    EXPECT_FALSE(mark.InProgress(first));
    mark.MarkAnswered(first);
    EXPECT_FALSE(lock.Answered(second));
    EXPECT_TRUE(mark.InProgress(second));
    mark.MarkAnswered(second);
    EXPECT_TRUE(lock.Answered(second));
    // A sender that carried no number is taken for the call in progress.
    EXPECT_TRUE(mark.InProgress(0));
    LONG third = lock.NextCall();
    mark.MarkAnswered(0);
    EXPECT_TRUE(lock.Answered(third));
    lock.Release(true);
}

}  // namespace
