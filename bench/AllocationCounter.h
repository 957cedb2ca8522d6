#pragma once
// Counts the allocated bytes of a benchmark program: a hook on the C allocator
// (malloc, calloc, realloc, free and the aligned forms) that every allocation
// reaches, each block counted by its usable size. g_live holds the bytes
// allocated now, g_peak their highest value since it was last set. Include it
// in one source file of the program only: it defines the allocator.
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

// Allocated bytes of this process (each block its usable size) and their
// peak, counted by the allocator functions below.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void Count(int64_t delta)
{
    const int64_t now = g_live.fetch_add(delta, std::memory_order_relaxed) + delta;
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

int64_t UsableSize(void* block) { return block != nullptr ? static_cast<int64_t>(malloc_usable_size(block)) : 0; }

}  // namespace

extern "C" {
void* malloc(size_t size)
{
    void* block = __libc_malloc(size);
    Count(UsableSize(block));
    return block;
}

void* calloc(size_t count, size_t size)
{
    void* block = __libc_calloc(count, size);
    Count(UsableSize(block));
    return block;
}

void* realloc(void* block, size_t size)
{
    const int64_t before = UsableSize(block);
    void* grown = __libc_realloc(block, size);
    if (grown != nullptr)
        Count(UsableSize(grown) - before);
    else if (size == 0 && block != nullptr)
        Count(-before);
    return grown;
}

void free(void* block)
{
    Count(-UsableSize(block));
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size)
{
    void* block = __libc_memalign(alignment, size);
    Count(UsableSize(block));
    return block;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size)
{
    void* block = memalign(alignment, size);
    if (block == nullptr)
        return 12;  // ENOMEM
    *out = block;
    return 0;
}
}
