#include "common/slot_pool.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace cef_engine {

struct SlotPool::Chunk {
    Chunk* prev;
    Chunk* next;
    void* freeList;  // blocks given back
    size_t carved;   // blocks handed out at least once, from the front
    size_t used;
};

namespace {

// Pools with a cache in every thread; a pool made past them takes its lock for every block.
const int kCachedPools = 8;
std::atomic<int> g_poolCount{0};
SlotPool* g_pools[kCachedPools];
// Set once the process exits: other threads may have been ended holding a pool's lock.
std::atomic<bool> g_exiting{false};

// A thread's caches, in its fiber-local slot: given back to their pools when the thread ends (the pools are
// never destroyed). A thread that takes a block after that gets new ones.
struct ThreadCaches {
    SlotPool::Cache caches[kCachedPools];
};

void WINAPI ThreadEnds(void* p) {
    ThreadCaches* t = static_cast<ThreadCaches*>(p);
    if (!t) return;
    for (int k = 0; k < kCachedPools && !g_exiting; ++k)
        if (t->caches[k].count) g_pools[k]->Flush(t->caches[k], t->caches[k].count);
    HeapFree(GetProcessHeap(), 0, t);
}

DWORD CacheSlot() {
    static DWORD slot = []() {
        std::atexit([]() { g_exiting = true; });
        return FlsAlloc(&ThreadEnds);
    }();
    return slot;
}

}  // namespace

SlotPool::SlotPool(size_t slot) : m_slot((slot + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*)) {
    m_first = (sizeof(Chunk) + m_slot - 1) / m_slot * m_slot;
    m_perChunk = (kChunk - m_first) / m_slot;
    m_id = g_poolCount.fetch_add(1);
    if (m_id < kCachedPools) g_pools[m_id] = this;
    else m_id = -1;
}

SlotPool::Cache* SlotPool::ThreadCache() {
    DWORD slot = m_id < 0 ? FLS_OUT_OF_INDEXES : CacheSlot();
    if (slot == FLS_OUT_OF_INDEXES) return nullptr;
    ThreadCaches* t = static_cast<ThreadCaches*>(FlsGetValue(slot));
    if (!t) {
        t = static_cast<ThreadCaches*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ThreadCaches)));
        if (t && !FlsSetValue(slot, t)) {
            HeapFree(GetProcessHeap(), 0, t);
            t = nullptr;
        }
        if (!t) return nullptr;
    }
    return &t->caches[m_id];
}

size_t SlotPool::LockCount() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_locks;
}

void SlotPool::Unlink(Chunk* c) {
    if (c->prev)
        c->prev->next = c->next;
    else
        m_open = c->next;
    if (c->next) c->next->prev = c->prev;
    c->prev = c->next = nullptr;
}

void SlotPool::LinkFront(Chunk* c) {
    c->prev = nullptr;
    c->next = m_open;
    if (m_open) m_open->prev = c;
    m_open = c;
}

void SlotPool::Refill(Cache& cache) {
    Chunk* fresh = nullptr;
    for (;;) {
        {
            std::lock_guard<std::mutex> l(m_lock);
            ++m_locks;
            if (fresh) {
                *fresh = Chunk{nullptr, nullptr, nullptr, 0, 0};
                LinkFront(fresh);
            }
            size_t got = 0;
            while (got < kBatch) {
                Chunk* c = m_open;
                if (!c && m_spare) {
                    c = m_spare;
                    m_spare = nullptr;
                    *c = Chunk{nullptr, nullptr, nullptr, 0, 0};
                    LinkFront(c);
                }
                if (!c) break;
                void* block;
                if (c->freeList) {
                    block = c->freeList;
                    c->freeList = *static_cast<void**>(block);
                } else {
                    block = reinterpret_cast<char*>(c) + m_first + c->carved * m_slot;
                    ++c->carved;
                }
                if (++c->used == m_perChunk) Unlink(c);
                *static_cast<void**>(block) = cache.head;
                cache.head = block;
                ++cache.count;
                ++got;
            }
            if (got) return;
        }
        // A new chunk is made without the lock. Whole allocation units, so a chunk starts at a multiple of
        // kChunk and a block finds its chunk.
        fresh = static_cast<Chunk*>(VirtualAlloc(nullptr, kChunk, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (!fresh) throw std::bad_alloc();
    }
}

void SlotPool::Flush(Cache& cache, size_t n) {
    Chunk* empty[kBatch * 2];
    size_t emptied = 0;
    {
        std::lock_guard<std::mutex> l(m_lock);
        ++m_locks;
        for (; n > 0 && cache.head; --n) {
            void* block = cache.head;
            cache.head = *static_cast<void**>(block);
            --cache.count;
            Chunk* c = reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(block) &
                                                ~static_cast<uintptr_t>(kChunk - 1));
            *static_cast<void**>(block) = c->freeList;
            c->freeList = block;
            if (c->used-- == m_perChunk) LinkFront(c);
            if (c->used > 0) continue;
            Unlink(c);
            if (!m_spare)
                m_spare = c;
            else if (emptied < kBatch * 2)
                empty[emptied++] = c;
            else
                VirtualFree(c, 0, MEM_RELEASE);
        }
    }
    // Chunks go back to the system without the lock.
    for (size_t k = 0; k < emptied; ++k) VirtualFree(empty[k], 0, MEM_RELEASE);
}

void* SlotPool::Take() {
    Cache own;
    Cache* cache = ThreadCache();
    if (!cache) cache = &own;  // one block from the pool, under its lock
    if (!cache->head) Refill(*cache);
    void* block = cache->head;
    cache->head = *static_cast<void**>(block);
    --cache->count;
    if (cache == &own && own.head) Flush(own, own.count);
    return block;
}

void SlotPool::Give(void* block) {
    if (!block) return;
    Cache own;
    Cache* cache = ThreadCache();
    if (!cache) cache = &own;
    *static_cast<void**>(block) = cache->head;
    cache->head = block;
    ++cache->count;
    if (cache == &own) Flush(own, own.count);
    else if (cache->count >= 2 * kBatch) Flush(*cache, kBatch);
}

}  // namespace cef_engine
