// The descriptor and Message-ID node pools, and the descriptor lock.
//
// Descriptor memory is carved from slabs that are never returned to the heap:
// a destroyed descriptor keeps its slot (validity 0) for the next one built, so
// Md::IsValid on any pointer the pool ever handed out reads defined memory.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "core/NamedLock.h"
#include "core/NamedLockHold.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "storage/Md.h"
#include "storage/MdCounters.h"
#include "storage/Mph.h"

namespace {

// Each slab is one allocation of kSlabCount * sizeof(Md) bytes, made while the pool lock is held.
constexpr int kSlabCount = 4096;  // descriptors carved from one slab

// A slot is in use, in pooled, in freeSlots, or not yet carved from slab. The two lists can share
// viewNext because a descriptor is on at most one of them, and a released one is in no view.
// Pooled descriptors keep kMdValid and count as alive; those in freeSlots have validity 0.
struct MdPool
{
    NamedLock lock{"MdPoolCS"};
    Md* pooled = nullptr;     // released descriptors, linked by viewNext
    Md* freeSlots = nullptr;  // destroyed descriptors, linked by viewNext
    Md* slab = nullptr;       // the slab being carved
    // Starting at the full count makes the first TakeSlot allocate a slab, so slab is not indexed
    // while null.
    int slabUsed = kSlabCount;
    int64_t pooledCount = 0;
};

// Unlike descriptors, these nodes are separate heap blocks, so MidRelease and MidFreeAll really
// free them.
struct MidPool
{
    NamedLock lock{"MidPoolCS"};
    Mid* pooled = nullptr;
    int64_t pooledCount = 0;
};

MdPool& GetMdPool()
{
    static MdPool* pool = new MdPool;  // lives to the end: descriptors may be tested after teardown
    return *pool;
}

MidPool& GetMidPool()
{
    static MidPool* pool = new MidPool;
    return *pool;
}

NamedLock& GetMdLockObject()
{
    static NamedLock* lock = new NamedLock("MdCS");
    return *lock;
}

// Changed only by the holder of the descriptor lock, but atomic because GetMdLockDepth reads it
// without that lock.
std::atomic<int> g_mdLockDepth{0};
std::mutex g_mdLabelGuard;
char g_mdLockLabel[10] = {};

// A slot for a new descriptor: a destroyed one, else the next of the slab
// (fresh set: never built, the caller builds it outside the lock). Pool lock
// held.
Md* TakeSlot(MdPool& pool, bool* fresh)
{
    *fresh = false;
    // Destroyed slots are used up before the slab advances, so memory grows only when there is
    // nothing to reuse.
    if (pool.freeSlots != nullptr) {
        Md* md = pool.freeSlots;
        pool.freeSlots = md->viewNext;
        return md;
    }
    if (pool.slabUsed == kSlabCount) {
        pool.slab = static_cast<Md*>(memalloc(sizeof(Md) * kSlabCount, "MdSlab"));
        pool.slabUsed = 0;
    }
    *fresh = true;
    return &pool.slab[pool.slabUsed++];
}

// Makes a slot taken by TakeSlot a cleared, valid descriptor of list.
void BuildSlot(Md* md, bool fresh, MdList* list)
{
    // Only raw slab memory needs constructing. A destroyed slot still holds an Md object, since
    // destroying one here only sets validity to 0.
    if (fresh)
        new (md) Md();
    // ClearMd keeps the bits of listFlags above the low 15, so a newly built descriptor has to
    // zero them all first.
    md->listFlags = 0;
    ClearMd(md, list);
    // Stored last with release order: a thread whose IsValid reads this value with acquire also
    // sees the cleared fields.
    md->validity.store(kMdValid, std::memory_order_release);
}

// Frees the four texts only when the descriptor has no list; with a list the pointers are just
// dropped. The list field must therefore still be the one the texts were set under.
void FreeOwnTexts(Md* md)
{
    if (md->list == nullptr) {
        memfree(md->rowText);
        memfree(md->mpRowText);
        memfree(md->subFolder);
        memfree(md->references);
    }
    md->rowText = nullptr;
    md->mpRowText = nullptr;
    md->subFolder = nullptr;
    md->references = nullptr;
}

}  // namespace

MdStatistics g_mdStats;

// Overwrites text pointers without freeing them, so FreeOwnTexts must already have run on a reused
// descriptor. Validity is left alone, which lets MdGet clear a pooled descriptor that is still
// marked valid.
void ClearMd(Md* md, MdList* list)
{
    md->allNext = md->allPrev = md->viewNext = md->viewPrev = md->firstChild = nullptr;
    md->mph = nullptr;
    md->list = list;
    md->record = 0;
    md->articleNumber = 0;
    md->accNum = 0;
    md->rowText = md->mpRowText = nullptr;
    std::memset(md->messageId, 0, sizeof md->messageId);
    md->messageIdCrc = 0;
    md->subFolder = md->references = nullptr;
    md->newsgroup = md->lines = 0;
    md->flags = md->partFlags = 0;
    md->estimatedSize = 0;
    md->totalLines = 0;
    md->date = 0;
    md->savedFiles = md->setParts = md->setPartsPresent = md->recordParts = md->recordPartsPresent = 0;
    std::memset(md->fileTypes, 0, sizeof md->fileTypes);
    md->tag21 = kMdTag21Unset;
    // Clears bits 0 to 14 only; bit 15 and above survive reuse from the pool.
    md->listFlags &= ~0x7FFFu;
}

bool Md::IsValid(const Md* md) { return md != nullptr && md->validity.load(std::memory_order_acquire) == kMdValid; }

Md* MdGet(MdList* list)
{
    MdPool& pool = GetMdPool();
    NamedLockHold hold(pool.lock, "MdGet");
    g_mdStats.inUse.fetch_add(1, std::memory_order_relaxed);
    Md* md = pool.pooled;
    if (md != nullptr) {
        pool.pooled = md->viewNext;
        --pool.pooledCount;
        g_mdStats.pooled.store(pool.pooledCount, std::memory_order_relaxed);
        // The descriptor is already off the list and belongs to this call alone, so it can be
        // cleared without the lock.
        hold.Release();
        ClearMd(md, list);
        return md;
    }
    bool fresh = false;
    md = TakeSlot(pool, &fresh);
    hold.Release();
    BuildSlot(md, fresh, list);
    g_mdStats.alive.fetch_add(1, std::memory_order_relaxed);
    g_mdStats.made.fetch_add(1, std::memory_order_relaxed);
    return md;
}

// Fills out[0] to out[n - 1] in runs, taking the lock once for each run. With n = 600 the runs are
// 256, 256 and 88; with n = 0 nothing is touched.
void MdGetMany(MdList* list, size_t n, Md** out)
{
    MdPool& pool = GetMdPool();
    constexpr size_t kRun = 256;  // descriptors a hold of the pool takes
    for (size_t at = 0; at < n; at += kRun) {
        const size_t count = std::min(kRun, n - at);
        Md** run = out + at;
        // Left unset for descriptors that came from the pool; only entries from fromPool on are
        // written by TakeSlot and read later.
        bool fresh[kRun];
        size_t fromPool = 0;
        {
            const NamedLockHold hold(pool.lock, "MdGetMany");
            g_mdStats.inUse.fetch_add(static_cast<int64_t>(count), std::memory_order_relaxed);
            while (fromPool < count && pool.pooled != nullptr) {
                run[fromPool++] = pool.pooled;
                // The link must be read here, under the lock, because ClearMd later wipes
                // viewNext.
                pool.pooled = pool.pooled->viewNext;
                --pool.pooledCount;
            }
            g_mdStats.pooled.store(pool.pooledCount, std::memory_order_relaxed);
            for (size_t i = fromPool; i < count; ++i)
                run[i] = TakeSlot(pool, &fresh[i]);
        }
        // Built and cleared outside the lock: the first touch of a slot may fault.
        for (size_t i = 0; i < fromPool; ++i)
            ClearMd(run[i], list);
        for (size_t i = fromPool; i < count; ++i)
            BuildSlot(run[i], fresh[i], list);
        const auto made = static_cast<int64_t>(count - fromPool);
        g_mdStats.alive.fetch_add(made, std::memory_order_relaxed);
        g_mdStats.made.fetch_add(made, std::memory_order_relaxed);
    }
}

void MdRelease(Md* md)
{
    // Null and already destroyed descriptors are ignored.
    if (!Md::IsValid(md))
        return;
    MdPool& pool = GetMdPool();
    NamedLockHold hold(pool.lock, "MdRelease");
    g_mdStats.inUse.fetch_sub(1, std::memory_order_relaxed);
    // Decided before the lock is dropped, so releases running side by side may each decide to
    // keep, and the count can pass kMdMaxPooled.
    const bool keep = pool.pooledCount <= kMdMaxPooled;
    hold.Release();
    FreeOwnTexts(md);
    // A multipart head shown through this descriptor forgets it: the slot is
    // handed out again, and the head must not reach another row through it.
    if (md->mph != nullptr && md->mph->owner == md)
        md->mph->owner = nullptr;
    md->mph = nullptr;
    if (keep) {
        hold.Retake("MdRel2");
        md->viewNext = pool.pooled;
        pool.pooled = md;
        ++pool.pooledCount;
        g_mdStats.pooled.store(pool.pooledCount, std::memory_order_relaxed);
        return;
    }
    // Has to come before the slot joins freeSlots: once there, another thread may rebuild it, and
    // a late store would wipe out its new valid mark.
    md->validity.store(0, std::memory_order_release);
    g_mdStats.alive.fetch_sub(1, std::memory_order_relaxed);
    hold.Retake("MdRelease");
    md->viewNext = pool.freeSlots;
    pool.freeSlots = md;
}

// Turns every pooled descriptor into a destroyed slot. Memory stays with the slabs, and inUse is
// unchanged because MdRelease already counted these out.
void MdFreeAll()
{
    MdPool& pool = GetMdPool();
    const NamedLockHold hold(pool.lock, "MdFreeAll");
    while (pool.pooled != nullptr) {
        Md* md = pool.pooled;
        pool.pooled = md->viewNext;
        md->validity.store(0, std::memory_order_release);
        g_mdStats.alive.fetch_sub(1, std::memory_order_relaxed);
        md->viewNext = pool.freeSlots;
        pool.freeSlots = md;
    }
    pool.pooledCount = 0;
    g_mdStats.pooled.store(0, std::memory_order_relaxed);
}

Mid* MidGet()
{
    MidPool& pool = GetMidPool();
    Mid* node = nullptr;
    {
        const NamedLockHold hold(pool.lock, "MidGet");
        g_mdStats.midInUse.fetch_add(1, std::memory_order_relaxed);
        node = pool.pooled;
        if (node != nullptr) {
            pool.pooled = node->poolNext;
            --pool.pooledCount;
            g_mdStats.midPooled.store(pool.pooledCount, std::memory_order_relaxed);
        }
    }
    if (node == nullptr)
        node = static_cast<Mid*>(memalloc(sizeof(Mid), "mid"));
    // Covers both sources: heap memory with unknown content and a reused node with its old fields
    // and poolNext.
    std::memset(node, 0, sizeof(Mid));
    return node;
}

void MidRelease(Mid* node)
{
    if (node == nullptr)
        return;
    MidPool& pool = GetMidPool();
    {
        const NamedLockHold hold(pool.lock, "MidRelease");
        g_mdStats.midInUse.fetch_sub(1, std::memory_order_relaxed);
        // The test comes before the insertion, so the pool holds at most kMidMaxPooled + 1 nodes.
        if (pool.pooledCount <= kMidMaxPooled) {
            node->poolNext = pool.pooled;
            pool.pooled = node;
            ++pool.pooledCount;
            g_mdStats.midPooled.store(pool.pooledCount, std::memory_order_relaxed);
            // Null marks the node as kept, so the memfree after the lock does not free a pooled
            // node.
            node = nullptr;
        }
    }
    memfree(node);
}

void MidFreeAll()
{
    MidPool& pool = GetMidPool();
    Mid* list = nullptr;
    {
        const NamedLockHold hold(pool.lock, "MidFreeAll");
        // The whole chain is detached under the lock and freed after it, so other threads do not
        // wait for the frees.
        list = pool.pooled;
        pool.pooled = nullptr;
        pool.pooledCount = 0;
        g_mdStats.midPooled.store(0, std::memory_order_relaxed);
    }
    while (list != nullptr) {
        Mid* next = list->poolNext;
        memfree(list);
        list = next;
    }
}

// Each counter is loaded on its own, so under load the values may come from different moments and
// inUse plus pooled need not equal alive.
MdCounters GetMdCounters()
{
    MdCounters c{};
    c.alive = g_mdStats.alive.load(std::memory_order_relaxed);
    c.made = g_mdStats.made.load(std::memory_order_relaxed);
    c.inUse = g_mdStats.inUse.load(std::memory_order_relaxed);
    c.pooled = g_mdStats.pooled.load(std::memory_order_relaxed);
    c.midInUse = g_mdStats.midInUse.load(std::memory_order_relaxed);
    c.midPooled = g_mdStats.midPooled.load(std::memory_order_relaxed);
    c.textBytes = g_mdStats.textBytes.load(std::memory_order_relaxed);
    c.longestMessageId = g_mdStats.longestMessageId.load(std::memory_order_relaxed);
    return c;
}

void MdLock(const char* label)
{
    GetMdLockObject().Lock(label != nullptr ? label : "MdLock");
    // Raised only once the lock is held and lowered before it is given up, so waiting threads are
    // not counted.
    g_mdLockDepth.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> hold(g_mdLabelGuard);
    CopyString(g_mdLockLabel, label != nullptr ? label : "", sizeof g_mdLockLabel);
}

void MdUnlock()
{
    // fetch_sub returns the depth before the decrement, so 1 means the outermost unlock; going
    // from 2 to 1 leaves the label as it is.
    if (g_mdLockDepth.fetch_sub(1, std::memory_order_relaxed) == 1) {
        std::lock_guard<std::mutex> hold(g_mdLabelGuard);
        g_mdLockLabel[0] = '\0';
    }
    GetMdLockObject().Unlock();
}

// A snapshot for the whole process, not for the calling thread; it may be out of date on return.
int GetMdLockDepth() { return g_mdLockDepth.load(std::memory_order_relaxed); }
