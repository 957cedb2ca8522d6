#include "storage/IgHold.h"

#include "core/IgBase.h"

// The counter is an atomic changed by compare-and-swap: that gives the short,
// innermost section a counter lock would, and the floor at 0 holds even when
// a release races another release.

void IgHold(const char* label, IgBase* group, const char* reason)
{
    (void)label;
    (void)reason;
    if (group == nullptr)
        return;
    group->holdCount.fetch_add(1, std::memory_order_acq_rel);
}

int IgRelease(const char* label, IgBase* group)
{
    (void)label;
    if (group == nullptr)
        return 0;
    int count = group->holdCount.load(std::memory_order_acquire);
    while (count > 0 && !group->holdCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
        ;
    return 0;
}
