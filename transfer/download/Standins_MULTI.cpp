// Stand-ins for the dispatcher functions the combining code calls, until the
// dispatcher lands. Every function here is helper CORE's (the dispatcher,
// transfer/download/Dispatcher.h). The pending list is a bare list so tables
// can look at the blocks a combine re-keys.
#include "msglist/requests/Mrb.h"
#include "transfer/download/Dispatcher.h"

namespace {
mrb* g_pendingHead = nullptr;
mrb* g_pendingTail = nullptr;
}  // namespace

void WakeDispatcher() {}
void RaiseActiveWork() {}
void LowerActiveWork() {}
void MrbChange(mrb*, bool) {}

mrb* GetPendingHead() { return g_pendingHead; }

void AppendPending(mrb* block)
{
    block->pendingNext = nullptr;
    block->pendingPrev = g_pendingTail;
    if (g_pendingTail != nullptr)
        g_pendingTail->pendingNext = block;
    else
        g_pendingHead = block;
    g_pendingTail = block;
    block->inPending = 1;
}

void RemovePending(mrb* block)
{
    if (block->inPending == 0)
        return;
    if (block->pendingPrev != nullptr)
        block->pendingPrev->pendingNext = block->pendingNext;
    else
        g_pendingHead = block->pendingNext;
    if (block->pendingNext != nullptr)
        block->pendingNext->pendingPrev = block->pendingPrev;
    else
        g_pendingTail = block->pendingPrev;
    block->pendingNext = block->pendingPrev = nullptr;
    block->inPending = 0;
}
