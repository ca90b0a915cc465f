// Just enough of windows.h for the value tree on Linux (sanitizer builds).
#pragma once
#include <sys/mman.h>
#include <cstddef>
#include <cstdint>
typedef unsigned long DWORD;
typedef int BOOL;
typedef void* HANDLE;
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef struct HCURSOR__* HCURSOR;
typedef struct HMENU__* HMENU;
typedef struct tagRECT { long left, top, right, bottom; } RECT;
typedef struct tagMSG { HWND hwnd; unsigned message; } MSG;
#define TRUE 1
#define FALSE 0
#define WS_VISIBLE 0x10000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_TABSTOP 0x00010000L
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
#define WS_CHILD 0x40000000L
#define CW_USEDEFAULT ((int)0x80000000)
#define MEM_COMMIT 0x1000
#define MEM_RESERVE 0x2000
#define MEM_RELEASE 0x8000
#define PAGE_READWRITE 0x04
// Blocks aligned to their size (64 KiB), as Windows' allocation unit gives.
inline void* VirtualAlloc(void*, size_t size, DWORD, DWORD) {
    // Maps twice the requested size, so a block of size bytes aligned to size must lie inside it,
    // then unmaps the rest. E.g. size 0x10000 at p = 0x7f0000012000 gives at = 0x7f0000020000,
    // unmapping 0xE000 bytes before it and 0x2000 after it.
    void* p = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Rounds p up to the next multiple of size; an address that is already aligned stays where it
    // is.
    uintptr_t at = (reinterpret_cast<uintptr_t>(p) + size - 1) / size * size;
    if (at > reinterpret_cast<uintptr_t>(p)) munmap(p, at - reinterpret_cast<uintptr_t>(p));
    uintptr_t end = reinterpret_cast<uintptr_t>(p) + 2 * size;
    if (end > at + size) munmap(reinterpret_cast<void*>(at + size), end - at - size);
    return reinterpret_cast<void*>(at);
}
// Unmaps exactly 64 KiB at p; the size and flags passed in are ignored.
inline BOOL VirtualFree(void* p, size_t, DWORD) { return munmap(p, 64 * 1024) == 0; }
// Fiber-local slots as thread-specific keys, whose destructor runs when a thread ends.
#include <pthread.h>
#include <cstdlib>
#define WINAPI
#define HEAP_ZERO_MEMORY 0x08
#define FLS_OUT_OF_INDEXES ((DWORD)0xFFFFFFFF)
typedef void (*PFLS_CALLBACK_FUNCTION)(void*);
inline DWORD FlsAlloc(PFLS_CALLBACK_FUNCTION callback) {
    pthread_key_t key;
    // The pthread key itself becomes the slot number. The callback runs when a thread ends, for
    // each thread that still holds a non-null value.
    return pthread_key_create(&key, callback) == 0 ? static_cast<DWORD>(key) : FLS_OUT_OF_INDEXES;
}
inline void* FlsGetValue(DWORD slot) { return pthread_getspecific(static_cast<pthread_key_t>(slot)); }
inline BOOL FlsSetValue(DWORD slot, void* value) {
    return pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0;
}
inline HANDLE GetProcessHeap() { return nullptr; }
// Memory is always zeroed, whatever the flags, and the heap handle is ignored.
inline void* HeapAlloc(HANDLE, DWORD, size_t size) { return calloc(1, size); }
inline BOOL HeapFree(HANDLE, DWORD, void* p) {
    free(p);
    return TRUE;
}
