#include "common/slot_pool.h"

#include <windows.h>

#include <cstdint>
#include <new>

namespace cef_engine {

struct SlotPool::Chunk {
    Chunk* prev;
    Chunk* next;
    void* freeList;  // blocks given back
    size_t carved;   // blocks handed out at least once, from the front
    size_t used;
};

SlotPool::SlotPool(size_t slot) : m_slot((slot + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*)) {
    m_first = (sizeof(Chunk) + m_slot - 1) / m_slot * m_slot;
    m_perChunk = (kChunk - m_first) / m_slot;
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

void* SlotPool::Take() {
    std::lock_guard<std::mutex> l(m_lock);
    Chunk* c = m_open;
    if (!c) {
        c = m_spare;
        m_spare = nullptr;
        // Whole allocation units, so a chunk starts at a multiple of kChunk and a block finds its chunk.
        if (!c)
            c = static_cast<Chunk*>(VirtualAlloc(nullptr, kChunk, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (!c) throw std::bad_alloc();
        *c = Chunk{nullptr, nullptr, nullptr, 0, 0};
        LinkFront(c);
    }
    void* block;
    if (c->freeList) {
        block = c->freeList;
        c->freeList = *static_cast<void**>(block);
    } else {
        block = reinterpret_cast<char*>(c) + m_first + c->carved * m_slot;
        ++c->carved;
    }
    if (++c->used == m_perChunk) Unlink(c);
    return block;
}

void SlotPool::Give(void* block) {
    if (!block) return;
    std::lock_guard<std::mutex> l(m_lock);
    Chunk* c =
        reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(block) & ~static_cast<uintptr_t>(kChunk - 1));
    *static_cast<void**>(block) = c->freeList;
    c->freeList = block;
    if (c->used-- == m_perChunk) LinkFront(c);
    if (c->used > 0) return;
    Unlink(c);
    if (!m_spare)
        m_spare = c;
    else
        VirtualFree(c, 0, MEM_RELEASE);
}

}  // namespace cef_engine
