#pragma once
// The descriptor statistics shared by the pool and the loader (internal).
#include <atomic>
#include <cstdint>

struct Md;
class MdList;

struct MdStatistics
{
    std::atomic<int64_t> alive{0};
    std::atomic<int64_t> made{0};
    std::atomic<int64_t> inUse{0};
    std::atomic<int64_t> pooled{0};
    std::atomic<int64_t> midInUse{0};
    std::atomic<int64_t> midPooled{0};
    std::atomic<int64_t> textBytes{0};
    std::atomic<int> longestMessageId{0};
};
extern MdStatistics g_mdStats;

// Every field 0 or null except the list, tag 21 (unset) and the high list flags.
void ClearMd(Md* md, MdList* list);
