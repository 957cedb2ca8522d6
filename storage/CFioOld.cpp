// The old layout of a record file (header flag 0x10 clear): one main file
// holding a doubly linked record list and an on-disk list of free blocks, a
// small write-back block cache, an in-memory cache of free blocks and a delete
// worker that returns deleted blocks to the free list in the background.
#include <cstring>

#include "core/EventLog.h"
#include "core/NamedLockHold.h"
#include "core/memalloc.h"
#include "storage/CFio.h"
#include "storage/FioInternal.h"
#include "storage/VTFile.h"

struct CFio::CacheBuffer
{
    int32_t address = 0;  // 0: holds no block
    bool dirty = false;
    uint64_t used = 0;      // last use, for choosing the least recently used
    uint64_t dirtySeq = 0;  // when it became dirty: the order of writing back
    unsigned char* data = nullptr;
};

namespace {
std::atomic<uint64_t> g_useClock{0};
}

void AllocCache(CFio* fio)
{
    FreeCache(fio);
    fio->m_cache = new CFio::CacheBuffer[static_cast<size_t>(fio->m_cacheBlocks)];
    for (int i = 0; i < fio->m_cacheBlocks; i++)
        fio->m_cache[i].data = static_cast<unsigned char*>(memcalloc(8192, "cshdata"));
}

void FreeCache(CFio* fio)
{
    if (fio->m_cache == nullptr)
        return;
    for (int i = 0; i < fio->m_cacheBlocks; i++)
        memfree(fio->m_cache[i].data);
    delete[] fio->m_cache;
    fio->m_cache = nullptr;
}

// --- Block cache ---

// Writes every dirty buffer back in the order the buffers became dirty, so the
// write order of the record operations (new copy before the old one is freed)
// holds on disk too.
bool CFio::CacheFlush()
{
    if (m_cache == nullptr)
        return true;
    bool ok = true;
    for (;;) {
        CacheBuffer* next = nullptr;
        for (int i = 0; i < m_cacheBlocks; i++)
            if (m_cache[i].dirty && (next == nullptr || m_cache[i].dirtySeq < next->dirtySeq))
                next = &m_cache[i];
        if (next == nullptr)
            break;
        if (!m_main->Write(next->address, next->data, m_blockSize)) {
            ok = false;
            m_flags.fetch_or(kFioDamaged);
        }
        next->dirty = false;
    }
    return ok;
}

void CFio::CacheDrop(int32_t address)
{
    if (m_cache == nullptr)
        return;
    for (int i = 0; i < m_cacheBlocks; i++)
        if (m_cache[i].address == address) {
            m_cache[i].address = 0;
            m_cache[i].dirty = false;
        }
}

static CFio::CacheBuffer* FindBuffer(CFio::CacheBuffer* cache, int n, int32_t address)
{
    for (int i = 0; i < n; i++)
        if (cache[i].address == address)
            return &cache[i];
    return nullptr;
}

bool CFio::CacheRead(int32_t address, unsigned char* buffer, int bytes)
{
    if (m_cache == nullptr)
        return m_main->Read(address, buffer, bytes) == bytes;
    CacheBuffer* hit = FindBuffer(m_cache, m_cacheBlocks, address);
    if (hit == nullptr) {
        CacheBuffer* victim = &m_cache[0];
        for (int i = 1; i < m_cacheBlocks; i++)
            if (m_cache[i].used < victim->used)
                victim = &m_cache[i];
        if (victim->dirty && !CacheFlush())
            return false;
        int got = m_main->Read(address, victim->data, m_blockSize);
        if (got < m_blockSize) {
            victim->address = 0;
            return false;
        }
        victim->address = address;
        hit = victim;
    }
    hit->used = ++g_useClock;
    memcpy(buffer, hit->data, static_cast<size_t>(bytes));
    return true;
}

bool CFio::CacheWrite(int32_t address, const unsigned char* buffer, int bytes, bool through)
{
    if (m_cache == nullptr)
        return m_main->Write(address, buffer, bytes);
    CacheBuffer* hit = FindBuffer(m_cache, m_cacheBlocks, address);
    if (hit == nullptr) {
        CacheBuffer* victim = &m_cache[0];
        for (int i = 1; i < m_cacheBlocks; i++)
            if (m_cache[i].used < victim->used)
                victim = &m_cache[i];
        if (victim->dirty && !CacheFlush())
            return false;
        victim->address = 0;
        if (bytes < m_blockSize && m_main->Read(address, victim->data, m_blockSize) < m_blockSize)
            memset(victim->data, 0, static_cast<size_t>(m_blockSize));
        victim->address = address;
        hit = victim;
    }
    if (hit->dirty) {
        // A buffer is written back at the place it took when it first became
        // dirty. Changing it again while a younger dirty buffer waits would put
        // this newer content on disk before that buffer (a first block naming
        // continuation blocks not yet written): the older changes go first.
        for (int i = 0; i < m_cacheBlocks; i++)
            if (m_cache[i].dirty && m_cache[i].dirtySeq > hit->dirtySeq) {
                if (!CacheFlush())
                    return false;
                break;
            }
    }
    memcpy(hit->data, buffer, static_cast<size_t>(bytes));
    hit->used = ++g_useClock;
    if (!hit->dirty) {
        hit->dirty = true;
        hit->dirtySeq = g_useClock.load();
    }
    if (through)
        return CacheFlush();
    m_unsynced.store(true);
    return true;
}

// --- Free blocks ---

bool CFio::OldFreeBlock(int32_t address)
{
    // Everything written before reaches the disk first: the block freed here may
    // be the old copy of a record whose new copy still sits in the cache.
    if (!CacheFlush())
        return false;
    CacheDrop(address);
    unsigned char empty[8192] = {};
    PutU16(empty, kRhMagic, kFioBlockMagic);
    PutI32(empty, kRhNext, m_freeHead);
    if (!m_main->Write(address, empty, m_blockSize)) {
        MarkDamaged();
        return false;
    }
    m_freeHead = address;
    m_headerChanged = true;
    if (++m_freedSinceHeader > m_freeThreshold)
        WriteHeader(false);
    return true;
}

int32_t CFio::OldTakeBlock()
{
    if (m_freeCacheCount == 0) {
        // Refill from the on-disk list, then by lengthening the file.
        while (m_freeCacheCount < m_freeCacheCapacity && m_freeHead != 0) {
            unsigned char head[kFioContinuationHeaderBytes];
            if (!IsValidAddress(m_freeHead) || !CacheRead(m_freeHead, head, sizeof head) ||
                GetU16(head, kRhMagic) != kFioBlockMagic || GetU16(head, kRhKind) != kFioFreeBlock) {
                LogInvalid(kInvalidFreeBlock);
                MarkDamaged();
                m_freeHead = 0;
                m_headerChanged = true;
                break;
            }
            m_freeCache[m_freeCacheCount++] = m_freeHead;
            m_freeHead = GetI32(head, kRhNext);
            m_headerChanged = true;
        }
        if (m_freeCacheCount < m_freeCacheCapacity) {
            if (!CacheFlush())
                return 0;
            int64_t size = m_main->GetSize();
            if (size != m_endAddress) {
                MarkDamaged();
                return 0;
            }
            int step = m_blockNumbered ? 1 : m_blockSize;
            unsigned char empty[8192] = {};
            PutU16(empty, kRhMagic, kFioBlockMagic);
            while (m_freeCacheCount < m_freeCacheCapacity) {
                if (!m_main->Write(m_endAddress, empty, m_blockSize)) {
                    MarkDamaged();
                    break;
                }
                m_freeCache[m_freeCacheCount++] = m_endAddress;
                m_endAddress += step;
            }
            m_headerChanged = true;
            WriteHeader(false);
        }
    }
    if (m_freeCacheCount == 0)
        return 0;
    // The lowest first keeps the file dense.
    int best = 0;
    for (int i = 1; i < m_freeCacheCount; i++)
        if (m_freeCache[i] < m_freeCache[best])
            best = i;
    int32_t address = m_freeCache[best];
    m_freeCache[best] = m_freeCache[--m_freeCacheCount];
    return address;
}

bool CFio::OldReturnFreeCache()
{
    bool ok = CacheFlush();
    while (m_freeCacheCount > 0) {
        int32_t address = m_freeCache[--m_freeCacheCount];
        unsigned char head[kFioContinuationHeaderBytes] = {};
        PutU16(head, kRhMagic, kFioBlockMagic);
        PutI32(head, kRhNext, m_freeHead);
        CacheDrop(address);
        if (!m_main->Write(address, head, sizeof head)) {
            MarkDamaged();
            ok = false;
            continue;
        }
        m_freeHead = address;
        m_headerChanged = true;
    }
    return ok;
}

// --- Record list ---

bool CFio::OldListAppend(int32_t address, unsigned char* block)
{
    (void)block;
    if (m_lastRecord != 0) {
        unsigned char h[kFioRecordHeaderBytes];
        if (!CacheRead(m_lastRecord, h, sizeof h)) {
            MarkDamaged();
            return false;
        }
        PutI32(h, kRhNextRec, address);
        if (!CacheWrite(m_lastRecord, h, sizeof h, false))
            return false;
    } else {
        m_firstRecord = address;
    }
    m_lastRecord = address;
    m_headerChanged = true;
    return true;
}

bool CFio::OldUnlink(int32_t address, const unsigned char* block)
{
    int32_t prev = GetI32(block, kRhPrev), next = GetI32(block, kRhNextRec);
    bool named = false;
    unsigned char h[kFioRecordHeaderBytes];
    if (prev != 0) {
        if (IsValidAddress(prev) && CacheRead(prev, h, sizeof h) && GetI32(h, kRhNextRec) == address) {
            PutI32(h, kRhNextRec, next);
            CacheWrite(prev, h, sizeof h, false);
            named = true;
        }
    } else if (m_firstRecord == address) {
        m_firstRecord = next;
        named = true;
    }
    if (next != 0) {
        if (IsValidAddress(next) && CacheRead(next, h, sizeof h) && GetI32(h, kRhPrev) == address) {
            PutI32(h, kRhPrev, prev);
            CacheWrite(next, h, sizeof h, false);
            named = true;
        }
    } else if (m_lastRecord == address) {
        m_lastRecord = prev;
        named = true;
    }
    m_headerChanged = true;
    if (!named) {
        MarkDamaged();
        return false;
    }
    return true;
}

// The address of the record (kind 1) with accession number accNum, 0 when
// none. A part of its chain names it directly, so that is tried first; else
// the record list is walked.
int32_t CFio::OldFindRecord(uint32_t accNum, int32_t part)
{
    unsigned char h[kFioRecordHeaderBytes];
    auto isRecord = [&](int32_t address) {
        return IsValidAddress(address) && CacheRead(address, h, sizeof h) && GetU16(h, kRhMagic) == kFioBlockMagic &&
               GetU16(h, kRhKind) == kFioRecord && GetU32(h, kRhAcc) == accNum;
    };
    if (IsValidAddress(part) && CacheRead(part, h, sizeof h) && GetU16(h, kRhMagic) == kFioBlockMagic &&
        GetU16(h, kRhKind) == kFioPartRecord) {
        int32_t owner = GetI32(h, kRhPrev);
        if (isRecord(owner))
            return owner;
    }
    // A damaged list could loop: no walk is longer than the file has blocks.
    int64_t limit = m_blockNumbered ? m_endAddress : m_endAddress / m_blockSize + 1;
    int32_t address = m_firstRecord;
    for (int64_t steps = 0; address != 0 && steps <= limit; steps++) {
        if (!IsValidAddress(address) || !CacheRead(address, h, sizeof h) || GetU16(h, kRhMagic) != kFioBlockMagic)
            return 0;
        if (GetU16(h, kRhKind) == kFioRecord && GetU32(h, kRhAcc) == accNum)
            return address;
        address = GetI32(h, kRhNextRec);
    }
    return 0;
}

// --- Delete worker ---

void CFio::ReleaseBlock(int32_t address)
{
    if (!m_blockNumbered && address % kFioBlockSize != 0)
        return;
    int bit = m_blockNumbered ? address : address / kFioBlockSize;
    // The first block loses its record mark at once, so a crash before the
    // worker ran cannot bring the deleted record back.
    unsigned char head[kFioContinuationHeaderBytes];
    if (CacheRead(address, head, sizeof head) && GetU16(head, kRhKind) != kFioFreeBlock) {
        PutU16(head, kRhKind, kFioFreeBlock);
        PutU32(head, kRhAcc, 0);
        CacheWrite(address, head, sizeof head, false);
    }
    {
        const NamedLockHold hold(m_pendingLock, "ReleaseBlock");
        if (bit >= m_pendingFree.GetSize()) {
            int extra = bit / 10;
            extra = extra < 100000 ? 100000 : (extra > 400000 ? 400000 : extra);
            m_pendingFree.Resize(bit + extra);
        }
        m_pendingFree.Set(bit);
    }
    m_delLastRelease.store(GetFioNow());
    if (!m_delStarted.exchange(true))
        m_delThread.Start(
            "FioDelThread", DelThread, [](void* p) { static_cast<CFio*>(p)->m_delWake.Set(); }, this);
    m_delWake.Set();
}

// Waits for releases, lets a burst of them settle (a whole 200 ms step with
// none), then frees the pending blocks in ascending order, one operation lock
// each, so record operations of other threads run in between.
void CFio::DelThread(WorkerThread& self, void* parameter)
{
    CFio* fio = static_cast<CFio*>(parameter);
    while (!self.IsStopRequested()) {
        if (!fio->m_delWake.Wait(false, 200))
            continue;
        fio->m_delBusy.store(true);
        for (;;) {
            double before = fio->m_delLastRelease.load();
            if (!self.Sleep(200))
                break;
            if (fio->m_delLastRelease.load() == before && fio->m_allowDeletes.load())
                break;
        }
        fio->m_delWake.Reset();
        int bit = 0;
        while (!self.IsStopRequested() && fio->m_allowDeletes.load()) {
            {
                const NamedLockHold hold(fio->m_pendingLock, "DelThread");
                bit = fio->m_pendingFree.NextSet(bit - 1);
                if (bit >= 0)
                    fio->m_pendingFree.Clear(bit);
            }
            if (bit < 0)
                break;
            fio->Enter("DelThread");
            if (fio->IsOpen())
                fio->OldFreeBlock(fio->m_blockNumbered ? bit : bit * kFioBlockSize);
            fio->Leave();
        }
        fio->m_delBusy.store(false);
    }
}

void CFio::StopDelThread()
{
    if (!m_delStarted.load())
        return;
    // Let the worker finish what is pending, up to 10 s, then end it.
    for (int i = 0; i < 100; i++) {
        bool pending = false;
        {
            const NamedLockHold hold(m_pendingLock, "close");
            pending = m_pendingFree.NextSet(-1) >= 0;
        }
        if (!pending && !m_delBusy.load())
            break;
        m_delWake.Set();
        struct timespec step = {0, 100 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
    m_delThread.Stop(5000);
    m_delStarted.store(false);
}
