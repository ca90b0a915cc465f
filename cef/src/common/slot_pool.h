// Blocks of one size carved from 64 KiB chunks of the address space, for the value tree's many small objects:
// a block costs its size and no heap header, and a chunk goes back to the system once none of its blocks is
// in use. Thread-safe.
#pragma once

#include <cstddef>
#include <mutex>

namespace cef_engine {

class SlotPool {
public:
    static const size_t kChunk = 64 * 1024;

    explicit SlotPool(size_t slot);
    SlotPool(const SlotPool&) = delete;
    SlotPool& operator=(const SlotPool&) = delete;

    // A block of SlotSize() bytes; throws std::bad_alloc when the system has no room.
    void* Take();
    void Give(void* block);
    size_t SlotSize() const { return m_slot; }
    // What a block costs, with its share of its chunk's header.
    size_t BlockCost() const { return m_slot + (m_slot + m_perChunk - 1) / m_perChunk; }

private:
    struct Chunk;
    void Unlink(Chunk* c);
    void LinkFront(Chunk* c);

    std::mutex m_lock;
    const size_t m_slot;
    size_t m_first;           // offset of a chunk's first block
    size_t m_perChunk;        // blocks in a chunk
    Chunk* m_open = nullptr;  // chunks with blocks to give
    Chunk* m_spare =
        nullptr;  // one empty chunk kept, so that taking and giving one block costs no system call
};

}  // namespace cef_engine
