/*
 * Hands out equal-sized memory chunks from large blocks and strings them into byte streams. The
 * pool carves each block into chunks on a free list, which GetChunk pops and FreeChunks refills,
 * both under the pool's lock. A chain takes a chunk whenever its last one is full, then Rewind
 * turns its single cursor from writing to reading, and ReleaseChunks gives the whole list back.
 * The chain itself takes no lock. A non-null m_readEnd marks the reading state, and the slow paths
 * here serve the calls that the inline ones in the header cannot finish.
 */
#include "core/MemCache.h"

#include <algorithm>

#include "core/NamedLockHold.h"
#include "core/memalloc.h"

MemCache::MemCache() = default;

MemCache::~MemCache()
{
    // Chunks lie inside the blocks, so freeing the blocks frees them all. The link is read before
    // memfree because it is stored in the block itself.
    Block* block = m_blocks;
    while (block) {
        Block* previous = block->previous;
        memfree(block);
        block = previous;
    }
}

bool MemCache::AllocMemory(int64_t initial, int64_t maximum, int64_t step, int chunkSize)
{
    NamedLockHold hold(m_lock, "AllocMemory");
    if (chunkSize <= 0 || initial <= 0 || step < 0)
        return false;
    // Stored before Grow, which reads it. Chains also measure their chunks by this value, so it
    // must not change once chunks exist.
    m_chunkSize.store(chunkSize, std::memory_order_relaxed);
    m_maximumBytes = std::max(maximum, initial);
    m_growthStep = step;
    return Grow(initial);
}

bool MemCache::Grow(int64_t bytes)
{
    const int chunkSize = m_chunkSize.load(std::memory_order_relaxed);
    const int64_t n = bytes / (chunkSize + kCountedLinkBytes);
    // Also keeps the int chunk counters from overflowing.
    if (n <= 0 || n > INT32_MAX - m_totalChunks)
        return false;
    // Each chunk's link stays aligned whatever the chunk size.
    constexpr int64_t kAlign = alignof(MemChunk);
    const int64_t stride = static_cast<int64_t>(sizeof(MemChunk)) + (chunkSize + kAlign - 1) / kAlign * kAlign;
    auto* block = static_cast<Block*>(memalloc(static_cast<size_t>(n * stride + sizeof(Block)), "MemCache"));
    block->previous = m_blocks;
    m_blocks = block;
    char* p = reinterpret_cast<char*>(block + 1);
    // Chunks go on the free list in address order, so a chain fills memory forwards.
    for (int64_t i = n - 1; i >= 0; --i) {
        auto* chunk = reinterpret_cast<MemChunk*>(p + i * stride);
        chunk->next = m_freeList;
        m_freeList = chunk;
    }
    m_totalChunks += static_cast<int>(n);
    m_freeChunks += static_cast<int>(n);
    // Counts the bytes asked for, not the block's real size; the ceiling test in GetChunk works on
    // this sum.
    m_requestedBytes += bytes;
    return true;
}

void MemCache::UpdateInUse()
{
    const int64_t inUse = static_cast<int64_t>(m_totalChunks - m_freeChunks) * m_chunkSize.load();
    m_bytesInUse.store(inUse, std::memory_order_relaxed);
    // A plain compare and store is enough since writers hold the lock; the atomics let the getters
    // read without it.
    if (inUse > m_peakBytesInUse.load(std::memory_order_relaxed))
        m_peakBytesInUse.store(inUse, std::memory_order_relaxed);
}

MemChunk* MemCache::GetChunk()
{
    NamedLockHold hold(m_lock, "GetChunk");
    // The comparison is strict: with 50 MB requested, a step of 25 MB and a maximum of 100 MB, the
    // pool grows to 75 MB and then stops, because 75 + 25 is not below 100.
    if (!m_freeList && m_growthStep != 0 && m_requestedBytes + m_growthStep < m_maximumBytes) {
        if (Grow(m_growthStep))
            ++m_growths;
    }
    MemChunk* chunk = m_freeList;
    if (!chunk)
        return nullptr;
    m_freeList = chunk->next;
    chunk->next = nullptr;
    --m_freeChunks;
    UpdateInUse();
    return chunk;
}

void MemCache::FreeChunk(MemChunk* chunk)
{
    if (chunk)
        FreeChunks(chunk, chunk, 1);
}

// Splices the list in without walking it, so last must be reachable from first and count must
// match, or the free count drifts.
void MemCache::FreeChunks(MemChunk* first, MemChunk* last, int count)
{
    if (!first || count <= 0)
        return;
    NamedLockHold hold(m_lock, "FreeChunk");
    last->next = m_freeList;
    m_freeList = first;
    m_freeChunks += count;
    UpdateInUse();
}

int MemCache::GetTotalChunks() const
{
    NamedLockHold hold(m_lock, "GetTotalChunks");
    return m_totalChunks;
}

int MemCache::GetFreeChunks() const
{
    NamedLockHold hold(m_lock, "GetFreeChunks");
    return m_freeChunks;
}

int64_t MemCache::GetRequestedBytes() const
{
    NamedLockHold hold(m_lock, "GetRequestedBytes");
    return m_requestedBytes;
}

int MemCache::GetGrowthCount() const
{
    NamedLockHold hold(m_lock, "GetGrowthCount");
    return m_growths;
}

// --- ChunkChain ---

void ChunkChain::Attach(MemCache* pool, int64_t limit)
{
    m_pool = pool;
    m_limit = limit < 0 ? 0 : limit;
}

int64_t ChunkChain::WriteSlow(const char* bytes, int64_t n)
{
    if (n <= 0 || !bytes)
        return 0;
    // Clips to what the limit leaves: with limit 1,000 and length 900, a write of 300 appends 100
    // and returns 100.
    if (m_limit != 0)
        n = std::min(n, std::max<int64_t>(m_limit - m_length, 0));
    if (m_readEnd) {
        // Writing again after a rewind: the cursor goes back to the end of the data.
        m_readEnd = nullptr;
        m_current = nullptr;
        m_position = m_length;
        m_spaceLeft = m_savedSpace;
        m_savedSpace = 0;
        // The write position is rebuilt from the room left: a chunk of 100 bytes with 30 free
        // resumes at offset 70.
        if (m_last)
            m_cursor = m_last->Data() + (m_pool->GetChunkSize() - m_spaceLeft);
    }
    int64_t written = 0;
    while (written < n) {
        // A chunk is fetched only when bytes remain to be written, so a write that exactly fills
        // the last chunk takes no new one. If the pool has none, the bytes already copied stay and
        // the short count is returned.
        if (m_spaceLeft == 0) {
            MemChunk* chunk = m_pool ? m_pool->GetChunk() : nullptr;
            if (!chunk)
                break;
            chunk->next = nullptr;
            if (m_last)
                m_last->next = chunk;
            else
                m_first = chunk;
            m_last = chunk;
            ++m_chunkCount;
            m_cursor = chunk->Data();
            m_spaceLeft = m_pool->GetChunkSize();
        }
        const int64_t take = std::min(n - written, m_spaceLeft);
        std::memcpy(m_cursor, bytes + written, static_cast<size_t>(take));
        m_cursor += take;
        m_spaceLeft -= take;
        written += take;
    }
    m_length += written;
    m_position += written;
    return written;
}

void ChunkChain::Rewind()
{
    // Skipped when already reading, since m_spaceLeft is then 0 and would overwrite the parked
    // room.
    if (!m_readEnd) {
        // The write cursor's room is parked while reading, so the inline write
        // path cannot write at the read cursor.
        m_savedSpace = m_spaceLeft;
        m_spaceLeft = 0;
    }
    m_current = m_first;
    m_position = 0;
    if (m_first) {
        m_cursor = m_first->Data();
        m_readEnd = m_cursor + m_pool->GetChunkSize();
    } else {
        m_cursor = nullptr;
        m_readEnd = nullptr;
    }
}

bool ChunkChain::NextReadChunk()
{
    if (!m_current || !m_current->next)
        return false;
    m_current = m_current->next;
    m_cursor = m_current->Data();
    // This is the chunk's full size even for a partly filled last chunk; readers stop at the
    // data's end by comparing m_position with m_length.
    m_readEnd = m_cursor + m_pool->GetChunkSize();
    return true;
}

int64_t ChunkChain::Read(void* out, int64_t n)
{
    if (!m_readEnd || n <= 0)
        return 0;
    n = std::min(n, m_length - m_position);
    char* target = static_cast<char*>(out);
    int64_t copied = 0;
    while (copied < n) {
        if (m_cursor == m_readEnd && !NextReadChunk())
            break;
        const int64_t take = std::min<int64_t>(n - copied, m_readEnd - m_cursor);
        std::memcpy(target + copied, m_cursor, static_cast<size_t>(take));
        m_cursor += take;
        copied += take;
    }
    m_position += copied;
    return copied;
}

int ChunkChain::GetByteSlow()
{
    // A null m_readEnd means the chain was not rewound or is empty.
    if (!m_readEnd || m_position >= m_length)
        return -1;
    if (m_cursor == m_readEnd && !NextReadChunk())
        return -1;
    ++m_position;
    return static_cast<unsigned char>(*m_cursor++);
}

int64_t ChunkChain::ReadThrough(char* out, int64_t n, char delimiter, bool* found)
{
    *found = false;
    if (!m_readEnd || n <= 0)
        return 0;
    n = std::min(n, m_length - m_position);
    int64_t copied = 0;
    while (copied < n) {
        if (m_cursor == m_readEnd && !NextReadChunk())
            break;
        int64_t take = std::min<int64_t>(n - copied, m_readEnd - m_cursor);
        const void* hit = std::memchr(m_cursor, delimiter, static_cast<size_t>(take));
        // The delimiter is included: in "ab;cd" the hit is at offset 2, so 3 bytes are taken.
        // Without a hit the loop goes on into the next chunk.
        if (hit)
            take = static_cast<const char*>(hit) - m_cursor + 1;
        std::memcpy(out + copied, m_cursor, static_cast<size_t>(take));
        m_cursor += take;
        copied += take;
        if (hit) {
            *found = true;
            break;
        }
    }
    m_position += copied;
    return copied;
}

void ChunkChain::ReleaseChunks()
{
    // Runs before the fields are cleared, as it needs them. A second call finds m_first null and
    // returns nothing twice.
    if (m_first && m_pool)
        m_pool->FreeChunks(m_first, m_last, m_chunkCount);
    // Nothing may point into a chunk the pool has taken back.
    m_first = nullptr;
    m_last = nullptr;
    m_current = nullptr;
    m_chunkCount = 0;
    m_readEnd = nullptr;
    m_cursor = nullptr;
    m_spaceLeft = 0;
    m_savedSpace = 0;
    m_position = 0;
    m_length = 0;
}

// ReleaseChunks leaves m_pool and m_limit alone, so the chain can be written again without another
// Attach.
void ChunkChain::Reset() { ReleaseChunks(); }
