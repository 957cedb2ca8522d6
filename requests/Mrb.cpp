/*
 * Creates and frees download request blocks and routes them to the installed dispatcher. While
 * none is installed, GetRequestDispatch answers with the default object, whose QueueMrb frees the
 * block at once.
 */
#include "requests/Mrb.h"

#include <atomic>
#include <new>

#include "core/memalloc.h"
#include "requests/MultipartRequest.h"

namespace {
RequestDispatch g_defaultDispatch;
std::atomic<RequestDispatch*> g_dispatch{nullptr};
}  // namespace

mrb* AllocateMrb() { return new (memcalloc(sizeof(mrb), "mrb")) mrb(); }

void FreeMrb(mrb* block)
{
    if (block == nullptr)
        return;
    DropHeldPartBody(block->storedBody);
    // The block was built by placement new in memcalloc memory, so destructor and memfree are
    // separate steps.
    block->~mrb();
    memfree(block);
}

void InstallRequestDispatch(RequestDispatch* dispatch) { g_dispatch.store(dispatch, std::memory_order_release); }

RequestDispatch& GetRequestDispatch()
{
    RequestDispatch* dispatch = g_dispatch.load(std::memory_order_acquire);
    return dispatch != nullptr ? *dispatch : g_defaultDispatch;
}

void QueueMrb(mrb* block) { GetRequestDispatch().QueueMrb(block); }
