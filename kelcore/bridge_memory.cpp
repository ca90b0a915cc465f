#include "bridge_memory.h"

size_t MappedViewSize(const void* view) {
    if (!view) return 0;
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(view, &info, sizeof(info)) != sizeof(info)) return 0;
    if (info.State != MEM_COMMIT) return 0;
    return info.RegionSize - (static_cast<const char*>(view) - static_cast<const char*>(info.BaseAddress));
}

#include <cwchar>

namespace {

// How often a waiter looks whether the lock's owner still lives.
const DWORD kOwnerCheckMs = 100;

bool ProcessAlive(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process: gone
    bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

}  // namespace

void FormatCallLockName(wchar_t* buffer, size_t count, int browserProcessId) {
    swprintf(buffer, count, L"%d_%ls", browserProcessId, L"V8RetvalCallGuard");
}

void FormatCallEventName(wchar_t* buffer, size_t count, int browserProcessId, const wchar_t* function) {
    swprintf(buffer, count, L"%d_V8Call_%ls", browserProcessId, function);
}

SharedCallLock::SharedCallLock(int browserProcessId) {
    wchar_t name[260];
    FormatCallLockName(name, sizeof(name) / sizeof(name[0]), browserProcessId);
    m_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Block), name);
    void* view = m_mapping ? MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
    wcscat(name, L"_Wake");
    m_wake = CreateEventW(nullptr, FALSE, FALSE, name);
    // A mapping of that name too small for the block is not ours to use.
    if (view && m_wake && MappedViewSize(view) >= sizeof(Block))
        m_block = static_cast<Block*>(view);
    else if (view)
        UnmapViewOfFile(view);
}

SharedCallLock::~SharedCallLock() {
    if (m_block) UnmapViewOfFile(m_block);
    if (m_mapping) CloseHandle(m_mapping);
    if (m_wake) CloseHandle(m_wake);
}

int SharedCallLock::TakePlace(LONG self) {
    for (int i = 0; i < kWaiterPlaces; ++i)
        if (InterlockedCompareExchange(&m_block->waiting[i], self, 0) == 0) return i;
    return -1;
}

void SharedCallLock::LeavePlace(int place) {
    if (place >= 0) InterlockedExchange(&m_block->waiting[place], 0);
}

bool SharedCallLock::AnyWaiting() const {
    for (int i = 0; i < kWaiterPlaces; ++i)
        if (InterlockedCompareExchange(&m_block->waiting[i], 0, 0) != 0) return true;
    return false;
}

int SharedCallLock::Waiting() const {
    int n = 0;
    if (m_block)
        for (int i = 0; i < kWaiterPlaces; ++i) n += InterlockedCompareExchange(&m_block->waiting[i], 0, 0) != 0;
    return n;
}

bool SharedCallLock::OthersWaiting(int place, LONG self) {
    bool others = false;
    for (int i = 0; i < kWaiterPlaces; ++i) {
        if (i == place) continue;
        LONG pid = InterlockedCompareExchange(&m_block->waiting[i], 0, 0);
        if (pid == 0) continue;
        if (pid == self || ProcessAlive(static_cast<DWORD>(pid))) others = true;
        else InterlockedCompareExchange(&m_block->waiting[i], 0, pid);  // died waiting
    }
    return others;
}

SharedCallLock::Result SharedCallLock::Acquire(const HANDLE* giveUp, size_t giveUpCount) {
    if (!m_block) return kTaken;
    const LONG self = static_cast<LONG>(GetCurrentProcessId());
    HANDLE waits[MAXIMUM_WAIT_OBJECTS] = {m_wake};
    DWORD count = 1;
    for (size_t i = 0; i < giveUpCount && count < MAXIMUM_WAIT_OBJECTS; ++i)
        if (giveUp[i]) waits[count++] = giveUp[i];
    bool unclean = false;
    int place = -1;
    bool passingOn = false;   // this one found the lock it had handed over still waiting, and passes it on
    DWORD passingSince = 0;
    for (;;) {
        LONG owner = InterlockedCompareExchange(&m_block->owner, self, 0);
        if (owner == 0) break;
        // In the queue before looking again, so that a release in between either is seen or wakes this one.
        if (place < 0) place = TakePlace(self);
        owner = InterlockedCompareExchange(&m_block->owner, self, 0);
        if (owner == 0) break;
        DWORD r = WaitForMultipleObjects(count, waits, FALSE, kOwnerCheckMs);
        if (r > WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + count) {
            LeavePlace(place);
            return kGaveUp;
        }
        // Only a waiter takes a lock handed over to the waiters (also after a time-out: the wake-up may have
        // gone to a waiter that gave up or died meanwhile). The one that handed it over took a wake-up meant
        // for another: while another lives to take it, it passes it on and lets the others come first, for a
        // while.
        owner = InterlockedCompareExchange(&m_block->owner, 0, 0);
        if (owner == kHandedOver && r == WAIT_OBJECT_0 &&
            InterlockedCompareExchange(&m_block->handedBy, 0, 0) == self && OthersWaiting(place, self)) {
            const DWORD now = GetTickCount();
            if (!passingOn) {
                passingOn = true;
                passingSince = now;
            }
            if (static_cast<LONG>(now - passingSince) < static_cast<LONG>(kOwnerCheckMs)) {
                SetEvent(m_wake);
                Sleep(1);
                continue;
            }
        }
        if (InterlockedCompareExchange(&m_block->owner, self, kHandedOver) == kHandedOver) break;
        owner = InterlockedCompareExchange(&m_block->owner, 0, 0);
        if (r == WAIT_TIMEOUT && owner != 0 && owner != kHandedOver &&
            (owner == self || !ProcessAlive(static_cast<DWORD>(owner))) &&
            InterlockedCompareExchange(&m_block->owner, self, owner) == owner) {
            unclean = true;  // its owner died inside a call
            break;
        }
    }
    LeavePlace(place);
    if (InterlockedExchange(&m_block->unclean, 0) != 0) unclean = true;
    return unclean ? kTakenAfterUncleanCall : kTaken;
}

LONG SharedCallLock::NextCall() {
    if (!m_block) return 0;
    LONG call;
    do call = InterlockedIncrement(&m_block->callSeq);
    while (call == 0);
    return call;
}

bool SharedCallLock::Answered(LONG call) const {
    return !m_block || InterlockedCompareExchange(&m_block->answeredSeq, 0, 0) == call;
}

CallAnswerMark::~CallAnswerMark() {
    if (m_block) UnmapViewOfFile(m_block);
    if (m_mapping) CloseHandle(m_mapping);
}

bool CallAnswerMark::Open() {
    if (m_block) return true;
    wchar_t name[260];
    FormatCallLockName(name, sizeof(name) / sizeof(name[0]), static_cast<int>(GetCurrentProcessId()));
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
    if (!view || MappedViewSize(view) < sizeof(SharedCallLock::Block)) {
        if (view) UnmapViewOfFile(view);
        if (mapping) CloseHandle(mapping);
        return false;
    }
    m_mapping = mapping;
    m_block = static_cast<SharedCallLock::Block*>(view);
    return true;
}

bool CallAnswerMark::InProgress(LONG call) {
    return call == 0 || !Open() || InterlockedCompareExchange(&m_block->callSeq, 0, 0) == call;
}

void CallAnswerMark::MarkAnswered(LONG call) {
    if (!Open()) return;
    InterlockedExchange(&m_block->answeredSeq, call ? call : InterlockedCompareExchange(&m_block->callSeq, 0, 0));
}

void SharedCallLock::Release(bool clean) {
    if (!m_block) return;
    if (!clean) InterlockedExchange(&m_block->unclean, 1);
    // With renderers waiting, the lock goes to one of them: this one's next call waits its turn.
    if (AnyWaiting()) {
        InterlockedExchange(&m_block->handedBy, static_cast<LONG>(GetCurrentProcessId()));
        InterlockedExchange(&m_block->owner, kHandedOver);
        SetEvent(m_wake);
    } else {
        InterlockedExchange(&m_block->owner, 0);
        if (AnyWaiting()) SetEvent(m_wake);  // came meanwhile
    }
}
