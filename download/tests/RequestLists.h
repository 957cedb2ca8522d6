#pragma once
// Empties the dispatcher's lists at the end of a test or benchmark: every
// waiting request leaves the pending list, then every request leaves the
// master list and is freed. The caller holds the request lock.
#include "download/Dispatcher.h"
#include "requests/Mrb.h"

inline void FreeQueuedBlocks()
{
    while (mrb* block = GetPendingHead())
        RemovePending(block);
    while (mrb* block = GetMasterHead()) {
        MasterDelink(block, false);
        FreeMrb(block);
    }
}
