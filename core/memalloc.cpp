#include "core/memalloc.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <new>
#include <thread>

#include "core/Registry.h"

namespace {

// The header in front of every tracked block. The head guard is its last field,
// so it sits right before the data, and the header is a multiple of 16 bytes, so
// the data keeps the heap's alignment.
struct alignas(16) TrackedBlock
{
    TrackedBlock* next;  // older block
    TrackedBlock* prev;  // newer block, null for the newest
    char type[12];
    uint64_t size;
    uint64_t serial;
    uint32_t flags;
    char padding[8];
    char headGuard[4];
};
static_assert(sizeof(TrackedBlock) % 16 == 0);
static_assert(offsetof(TrackedBlock, headGuard) + 4 == sizeof(TrackedBlock));
static_assert(alignof(std::max_align_t) <= 16);

constexpr uint32_t kMarked = 1;
constexpr char kLiveGuard[4] = {'H', 'H', 'H', 'H'};
constexpr char kFreedGuard[4] = {'X', 'X', 'X', 'X'};
constexpr char kTailGuard[4] = {'T', 'T', 'T', 'T'};
constexpr size_t kOverhead = sizeof(TrackedBlock) + sizeof kTailGuard;

// Everything here is constant-initialised, so the allocator works from the
// first static initialiser of the process on. The allocator never calls
// memalloc itself, and the registry read below must not either.
constinit std::once_flag g_trackingSettled;
constinit bool g_tracking = false;
constinit std::atomic<bool> g_trackingKnown{false};  // set once the switch is settled
constinit std::mutex g_lock;
constinit TrackedBlock* g_newest = nullptr;
constinit uint64_t g_serial = 0;
constinit uint64_t g_liveBytes = 0;
constinit std::atomic<int> g_pauseCount{0};
constinit std::atomic<MemReleaseObserver> g_releaseObserver{nullptr};

// Settles the tracking switch once per process: from "TrackMemory" when
// readSwitch, else off.
void SettleTracking(bool readSwitch)
{
    std::call_once(g_trackingSettled, [readSwitch] {
        // The program allocates and frees blocks of a few hundred KB to a few
        // MB over and over (file buffers, record lists, message bodies). Kept
        // in the heap they are reused; handed back to the system after every
        // free, each reuse pays a page fault per 4 KiB.
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
        uint32_t track = 0;
        g_tracking = readSwitch && GetRegDword("TrackMemory", &track) && track != 0;
        g_trackingKnown.store(true, std::memory_order_release);
    });
}

bool Tracking()
{
    SettleTracking(true);
    return g_tracking;
}

// A summary in progress keeps tracked allocation and freeing out of the lock,
// so that a stream of allocators does not hold it up.
void WaitWhilePaused()
{
    while (g_pauseCount.load(std::memory_order_acquire) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TrackedBlock* HeaderOf(const void* data)
{
    return reinterpret_cast<TrackedBlock*>(const_cast<char*>(static_cast<const char*>(data)) - sizeof(TrackedBlock));
}

char* DataOf(TrackedBlock* block) { return reinterpret_cast<char*>(block) + sizeof(TrackedBlock); }

void CopyType(char* out, const char* type)
{
    size_t n = type ? strnlen(type, 11) : 0;
    std::memcpy(out, type ? type : "", n);
    std::memset(out + n, 0, 12 - n);
}

void* AllocateTracked(size_t size, const char* type)
{
    WaitWhilePaused();
    void* raw = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (size <= SIZE_MAX - kOverhead)
            raw = std::malloc(size + kOverhead);
        if (raw) {
            auto* block = new (raw) TrackedBlock{};
            block->serial = ++g_serial;
            block->size = size;
            CopyType(block->type, type);
            std::memcpy(block->headGuard, kLiveGuard, 4);
            std::memcpy(DataOf(block) + size, kTailGuard, 4);
            block->next = g_newest;
            if (g_newest)
                g_newest->prev = block;
            g_newest = block;
            g_liveBytes += size;
            return DataOf(block);
        }
    }
    ReportOutOfMemory(size, type);
}

void FreeTracked(void* data)
{
    if (!data) {
        MemErrorBox("\nmemfree: Freeing null memory block\n");
        return;
    }
    WaitWhilePaused();
    TrackedBlock* block = HeaderOf(data);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_liveBytes -= block->size;
        if (block->prev)
            block->prev->next = block->next;
        else
            g_newest = block->next;
        if (block->next)
            block->next->prev = block->prev;
        std::memcpy(block->headGuard, kFreedGuard, 4);
    }
    // The block is off the list: nobody else reaches it until it is released.
    if (MemReleaseObserver observer = g_releaseObserver.load(std::memory_order_acquire))
        observer(data);
    block->~TrackedBlock();
    std::free(block);
}

}  // namespace

void* memalloc(size_t size, const char* type)
{
    if (Tracking())
        return AllocateTracked(size, type);
    // malloc(0) may answer null; a request of 0 bytes is never a failure.
    void* block = std::malloc(size ? size : 1);
    if (!block)
        ReportOutOfMemory(size, type);
    return block;
}

void* memcalloc(size_t size, const char* type)
{
    void* block = memalloc(size, type);
    std::memset(block, 0, size);
    return block;
}

void memfree(void* block)
{
    // Freeing null before anything was allocated (a static object's clear)
    // has nothing to report and must not settle the switch: the first
    // allocation does, or the program's own SettleMemoryTrackingOff.
    if (!block && !g_trackingKnown.load(std::memory_order_acquire))
        return;
    if (Tracking())
        FreeTracked(block);
    else
        std::free(block);
}

AllocationSummary* SummariseAllocations(bool includeMarked)
{
    if (!Tracking())
        return nullptr;
    AllocationSummary* first = nullptr;
    g_pauseCount.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        for (TrackedBlock* block = g_newest; block; block = block->next) {
            if (!includeMarked && (block->flags & kMarked))
                continue;
            AllocationSummary* record = first;
            while (record && std::strcmp(record->type, block->type) != 0)
                record = record->next;
            if (!record) {
                // Records come from the plain heap: memalloc would wait for this very summary.
                record = static_cast<AllocationSummary*>(std::calloc(1, sizeof(AllocationSummary)));
                if (!record)
                    break;
                std::memcpy(record->type, block->type, sizeof record->type);
                record->next = first;
                first = record;
            }
            record->bytes += block->size;
            record->count += 1;
        }
    }
    g_pauseCount.fetch_sub(1, std::memory_order_acq_rel);
    return first;
}

void MarkAllAllocations()
{
    if (!Tracking())
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    for (TrackedBlock* block = g_newest; block; block = block->next)
        block->flags |= kMarked;
}

bool IsMemoryTracked() { return Tracking(); }

bool SettleMemoryTrackingOff()
{
    SettleTracking(false);
    return !g_tracking;
}

uint64_t GetTrackedBytes()
{
    if (!Tracking())
        return 0;
    std::lock_guard<std::mutex> hold(g_lock);
    return g_liveBytes;
}

bool InspectTrackedBlock(const void* data, TrackedBlockInfo* info)
{
    if (!data || !Tracking())
        return false;
    const TrackedBlock* block = HeaderOf(data);
    std::lock_guard<std::mutex> hold(g_lock);
    std::memcpy(info->type, block->type, sizeof info->type);
    info->size = block->size;
    info->serial = block->serial;
    info->flags = block->flags;
    std::memcpy(info->headGuard, block->headGuard, 4);
    std::memcpy(info->tailGuard, static_cast<const char*>(data) + block->size, 4);
    return true;
}

void SetMemReleaseObserver(MemReleaseObserver observer)
{
    g_releaseObserver.store(observer, std::memory_order_release);
}
