// Shared memory of the script bridge: how far a mapped view really reaches.
#pragma once

#include <windows.h>

#include <cstddef>

// Bytes from view to the end of the committed memory it lies in (0 for null): for a mapped view, the view's real
// size. Bounds every access to a view whose mapping another process may have created with a smaller size.
size_t MappedViewSize(const void* view);

// The lock that lets one bridged call at a time of one browser process's renderers through, from sending to
// clearing the record: a word in a small named mapping, taken and given back without a kernel request while
// nobody else wants it; a named event wakes the renderers that wait for it. A holder that lets go while others
// wait hands the lock to a waiter, so a renderer calling without pause cannot keep it from the others. A
// renderer that died inside a call leaves the lock to the next one that finds it gone.
class SharedCallLock {
public:
    // The state in the mapping.
    // Waiters counted by name, so that one that dies while waiting can be told apart and let go; a waiter
    // that finds every place taken still gets the lock, by looking at it now and then.
    static const int kWaiterPlaces = 256;
    struct Block {
        volatile LONG owner;    // process id of the renderer inside a call; 0 when free; kHandedOver
        volatile LONG unclean;  // the last call ended without taking its answer (or its renderer died)
        volatile LONG callSeq;      // counts the calls sent
        volatile LONG answeredSeq;  // the call the browser process answered last
        volatile LONG handedBy;     // the renderer that handed the lock over last
        volatile LONG waiting[kWaiterPlaces];  // process ids of the renderers waiting for it; 0: a free place
    };
    enum Result { kGaveUp, kTaken, kTakenAfterUncleanCall };
    // owner: released to the waiters, which alone may take it.
    static const LONG kHandedOver = -1;

    explicit SharedCallLock(int browserProcessId);
    ~SharedCallLock();
    SharedCallLock(const SharedCallLock&) = delete;
    SharedCallLock& operator=(const SharedCallLock&) = delete;

    // False when the mapping could not be had: calls then go unguarded.
    bool Usable() const { return m_block != nullptr; }
    // Waits for the lock, or until one of giveUp (null entries ignored) is signalled.
    Result Acquire(const HANDLE* giveUp, size_t giveUpCount);
    // Holder: numbers the call about to be sent (never 0; the message carries the number), and tells whether
    // the browser process's last answer was for it (a signal of the event that came for another call is not
    // this call's answer).
    LONG NextCall();
    bool Answered(LONG call) const;
    // clean: the call took its answer (or never sent its message).
    void Release(bool clean);
    // How many places of the queue are taken (the waiters, and the dead ones nobody has found yet).
    int Waiting() const;

private:
    int TakePlace(LONG self);
    void LeavePlace(int place);
    // Whether another waiter than the one in place is alive; lets go of the places of the dead ones.
    bool OthersWaiting(int place, LONG self);
    bool AnyWaiting() const;
    HANDLE m_mapping = nullptr;
    Block* m_block = nullptr;
    HANDLE m_wake = nullptr;
};

// Browser process: the answering side of the call numbers. The mapping is opened at the first call that finds
// it and kept. call is the number the message carried, 0 when it carried none.
class CallAnswerMark {
public:
    ~CallAnswerMark();
    // Whether call is the call in progress: an answer that comes after its caller gave up (its renderer died,
    // its browser closed) is nobody's, and must not reach the record or wake the next call. True without the
    // mapping or a number, as then nothing tells the calls apart.
    bool InProgress(LONG call);
    // Marks call as answered (without a number: the call in progress), just before its event is set.
    void MarkAnswered(LONG call);

private:
    bool Open();
    HANDLE m_mapping = nullptr;
    SharedCallLock::Block* m_block = nullptr;
};

// Names of the bridge's kernel objects, all formed with the browser process's id.
void FormatCallLockName(wchar_t* buffer, size_t count, int browserProcessId);
// The auto-reset event that completes a call of function; one per function and browser process.
void FormatCallEventName(wchar_t* buffer, size_t count, int browserProcessId, const wchar_t* function);
