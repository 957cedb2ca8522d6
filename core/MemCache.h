#pragma once
// MemCache: one pool of fixed-size chunks for article bodies. It grows in large
// steps up to a ceiling and never gives memory back before it is destroyed, so
// bodies of any size never fragment the heap. ChunkChain: a byte stream kept in a
// chain of chunks of one pool, with an optional size limit; the owner spills what
// the chain refuses somewhere else.
//
// A chunk is a link followed by the chunk size of data bytes. The chunk counts
// are reckoned with a 4-byte link per chunk (50,000,000 bytes give 381 chunks of
// 131,072 bytes), whatever the width of the link actually stored.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/NamedLock.h"

struct MemChunk
{
    MemChunk* next;  // free list in the pool, chain order in a ChunkChain
    // The data bytes follow.
    char* Data() { return reinterpret_cast<char*>(this + 1); }
};

class MemCache
{
public:
    // The link width the chunk counts are reckoned with.
    static constexpr int64_t kCountedLinkBytes = 4;

    MemCache();
    // Frees every block; chains still holding chunks of this pool must be gone.
    ~MemCache();
    MemCache(const MemCache&) = delete;
    MemCache& operator=(const MemCache&) = delete;

    // Stores the limits (a maximum below initial is raised to it) and grows by
    // initial bytes. step 0 never grows after the first block. False when not
    // even one chunk could be made.
    bool AllocMemory(int64_t initial, int64_t maximum, int64_t step, int chunkSize);
    // A free chunk, growing the pool by one step when it is empty and the next
    // step stays below the maximum; null when none can be had.
    MemChunk* GetChunk();
    // Puts a chunk back on the free list.
    void FreeChunk(MemChunk* chunk);
    // Puts a whole linked list of chunks (count of them) back under one lock.
    void FreeChunks(MemChunk* first, MemChunk* last, int count);

    int GetChunkSize() const { return m_chunkSize.load(std::memory_order_relaxed); }
    int GetTotalChunks() const;
    int GetFreeChunks() const;
    // Bytes asked for by every growth so far.
    int64_t GetRequestedBytes() const;
    int GetGrowthCount() const;
    // Bytes in chunks handed out ((total - free) x chunk size) and its peak.
    int64_t GetBytesInUse() const { return m_bytesInUse.load(std::memory_order_relaxed); }
    int64_t GetPeakBytesInUse() const { return m_peakBytesInUse.load(std::memory_order_relaxed); }

private:
    // Adds one block of floor(bytes / (chunk size + 4)) chunks. Lock held.
    bool Grow(int64_t bytes);
    void UpdateInUse();  // lock held

    struct Block
    {
        Block* previous;
    };

    Block* m_blocks = nullptr;
    int64_t m_requestedBytes = 0;
    int64_t m_maximumBytes = 0;
    int64_t m_growthStep = 0;
    MemChunk* m_freeList = nullptr;
    int m_totalChunks = 0;
    int m_freeChunks = 0;
    int m_growths = 0;  // growths after the first block
    std::atomic<int> m_chunkSize{0};
    std::atomic<int64_t> m_bytesInUse{0};
    std::atomic<int64_t> m_peakBytesInUse{0};
    mutable NamedLock m_lock{"MemCache"};
};

// A byte stream in chunks of one pool. It is written completely, rewound and
// then read: one cursor serves both, so writing after reading began is not
// supported. Used by one thread at a time.
class ChunkChain
{
public:
    ChunkChain() = default;
    // Returns the chunks to the pool.
    ~ChunkChain() { ReleaseChunks(); }
    ChunkChain(const ChunkChain&) = delete;
    ChunkChain& operator=(const ChunkChain&) = delete;

    // Sets the pool and the size limit in bytes (0: none).
    void Attach(MemCache* pool, int64_t limit);
    MemCache* GetPool() const { return m_pool; }
    int64_t GetLimit() const { return m_limit; }
    // Appends up to n bytes; fewer when the limit is reached or the pool is
    // exhausted. Returns the bytes appended.
    int64_t Write(const void* bytes, int64_t n)
    {
        if (n > 0 && n <= m_spaceLeft && (m_limit == 0 || m_length + n <= m_limit)) {
            std::memcpy(m_cursor, bytes, static_cast<size_t>(n));
            m_cursor += n;
            m_spaceLeft -= n;
            m_length += n;
            m_position += n;
            return n;
        }
        return WriteSlow(static_cast<const char*>(bytes), n);
    }
    // Puts the cursor at the first byte.
    void Rewind();
    // Copies up to n bytes from the cursor on; returns the bytes copied (0 at the end).
    int64_t Read(void* out, int64_t n);
    // The next byte, or -1 at the end.
    int GetByte()
    {
        if (m_cursor < m_readEnd && m_position < m_length) {
            ++m_position;
            return static_cast<unsigned char>(*m_cursor++);
        }
        return GetByteSlow();
    }
    // Copies bytes up to and including the first delimiter, at most n of them;
    // *found tells whether the delimiter was copied. Returns the bytes copied.
    int64_t ReadThrough(char* out, int64_t n, char delimiter, bool* found);
    // Returns every chunk to the pool and forgets them (the owner goes away);
    // the chain is empty afterwards.
    void ReleaseChunks();
    // Returns every chunk and clears everything but the pool and the limit.
    void Reset();

    int64_t GetLength() const { return m_length; }
    int64_t GetPosition() const { return m_position; }
    int GetChunkCount() const { return m_chunkCount; }

private:
    int64_t WriteSlow(const char* bytes, int64_t n);
    int GetByteSlow();
    // Moves the read cursor to the next chunk; false at the end of the chain.
    bool NextReadChunk();

    MemCache* m_pool = nullptr;
    MemChunk* m_first = nullptr;
    MemChunk* m_last = nullptr;
    MemChunk* m_current = nullptr;  // chunk being read
    char* m_readEnd = nullptr;      // end of the current chunk's data
    char* m_cursor = nullptr;       // shared by writing and reading
    int64_t m_position = 0;         // bytes written or read since the last rewind
    int64_t m_spaceLeft = 0;        // room in the last chunk while writing
    int64_t m_savedSpace = 0;       // that room while reading
    int64_t m_length = 0;
    int64_t m_limit = 0;
    int m_chunkCount = 0;
};
