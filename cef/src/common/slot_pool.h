// Blocks of one size carved from 64 KiB chunks of the address space, for the value tree's many small objects:
// a block costs its size and no heap header, and a chunk goes back to the system once none of its blocks is
// in use. Thread-safe: each thread keeps a few blocks of its own and takes and gives them back in batches, so
// that a thread building or freeing millions of blocks takes the pool's lock once per batch and another
// thread's few blocks never wait long for it.
#pragma once

#include <cstddef>
#include <mutex>

namespace cef_engine {

class SlotPool {
public:
    static const size_t kChunk = 64 * 1024;
    // Blocks moved between a thread and the pool at once; a thread keeps at most twice as many.
    static const size_t kBatch = 64;

    explicit SlotPool(size_t slot);
    SlotPool(const SlotPool&) = delete;
    SlotPool& operator=(const SlotPool&) = delete;

    // A block of SlotSize() bytes; throws std::bad_alloc when the system has no room.
    void* Take();
    void Give(void* block);
    size_t SlotSize() const { return m_slot; }
    // What a block costs, with its share of its chunk's header.
    size_t BlockCost() const { return m_slot + (m_slot + m_perChunk - 1) / m_perChunk; }
    // How many times the pool's lock has been taken.
    size_t LockCount();

    // A thread's own blocks: a list through their first word.
    struct Cache {
        void* head = nullptr;
        size_t count = 0;
    };
    // Gives n blocks of cache back to the pool.
    void Flush(Cache& cache, size_t n);

private:
    struct Chunk;
    void Unlink(Chunk* c);
    void LinkFront(Chunk* c);
    // Moves up to kBatch blocks from the pool to cache.
    void Refill(Cache& cache);
    Cache* ThreadCache();

    std::mutex m_lock;
    const size_t m_slot;
    size_t m_first;           // offset of a chunk's first block
    size_t m_perChunk;        // blocks in a chunk
    int m_id;                 // which of a thread's caches is this pool's; -1: none
    size_t m_locks = 0;
    Chunk* m_open = nullptr;  // chunks with blocks to give
    Chunk* m_spare =
        nullptr;  // one empty chunk kept, so that taking and giving one block costs no system call
};

}  // namespace cef_engine
