/*
 * Stops a group's running downloads and takes its queued requests off the pending list, for one
 * group or for each group that downloads. CancelBlock works under the request lock and only notes
 * the records whose stored status must change; ResetStored applies those notes once the lock is
 * free. CancelIG joins the running and queued halves under one dispatch pause. Called on its own,
 * either half resets the records itself.
 */
#include "msglist/ListCancel.h"

#include <vector>

#include "core/EventLog.h"
#include "core/IgBase.h"
#include "decoding/PendingFileSets.h"
#include "download/Dispatcher.h"
#include "download/Oig.h"
#include "download/OisSession.h"
#include "interest/igclass.h"
#include "msglist/DownloadRecords.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "requests/RequestLock.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"

namespace {

// Null means there is no online context to cancel in; callers then return false before they pause
// or lock anything.
Oig* ContextOf(igclass* group) { return group != nullptr ? group->GetSession() : nullptr; }

// Pauses the dispatcher for a scope.
class DispatchPause
{
public:
    // Pauses nest: CancelIG keeps one open while CancelIgActive and CancelIgQueued open their own.
    DispatchPause() { SetDispatchPause(true); }
    ~DispatchPause() { SetDispatchPause(false); }
    DispatchPause(const DispatchPause&) = delete;
    DispatchPause& operator=(const DispatchPause&) = delete;
};

}  // namespace

// Must run before the block is freed, since it reads the block's fields. A multipart post is reset
// through its head record; without m_records the block's own record is used, if it has one.
void ListCancel::CancelBlock(igclass* group, Oig* context, mrb* block)
{
    (void)context;
    // The stored status changes after the request lock is released: the
    // message base is never taken inside it.
    // The file set waiting for the post (its job) hears that it will not
    // come; a second notice for a post of several articles is ignored.
    const int32_t member = block->multipart != nullptr ? block->multipart->headRecord : block->record;
    QueueRdm(block->fileSet, false, group, member, 0, 1.0);
    if (block->multipart != nullptr && m_records != nullptr) {
        m_toReset.push_back(block->multipart->headRecord);
        m_records->CancelMultipart(block, false);
    } else if (block->record > 0) {
        m_toReset.push_back(block->record);
        CancelDownReq(group, m_list, block->record, false);
    }
}

void ListCancel::ResetStored(igclass* group)
{
    std::vector<int32_t> records;
    // The swap empties m_toReset before the work starts, so a later call does not reset the same
    // notes again.
    records.swap(m_toReset);
    for (int32_t record : records)
        ResetTaggedStatus(group, record, true);
}

bool ListCancel::CancelIgActive(igclass* group, int userStop, bool holdBase)
{
    (void)holdBase;
    Oig* context = ContextOf(group);
    if (context == nullptr)
        return false;
    LogEvent(g_EventLog.load(), kEventNote, "Cancelling active downloads for %s", IgBase::GetDisplayName(group, true));
    DispatchPause pause;
    MrbHold requestHold("CancelIgActive");
    // The sessions are copied and all marked before the first DeleteDownload, so removals cannot
    // disturb the walk along nextInGroup.
    std::vector<OisSession*> sessions;
    for (OisSession* session = context->sessions; session != nullptr; session = session->nextInGroup) {
        session->cancelledMark.store(1);
        sessions.push_back(session);
    }
    bool any = false;
    for (OisSession* session : sessions) {
        mrb* block = session->request;
        if (block == nullptr)
            continue;
        any = true;
        if (block->record > 0) {
            DeleteDownload("CRowListView::CancelIgActive1", group, context, block->record, false, true, userStop, false,
                           true);
            CancelBlock(group, context, block);
        } else {
            DeleteDownload("CRowListView::CancelIgActive2", group, context, -1, false, true, userStop, false, true);
        }
    }
    requestHold.Release();
    // Within CancelIG the request lock is still held at this point, so the reset is left to
    // CancelIG, which does it after its release.
    if (!HoldsMrb(true))
        ResetStored(group);
    return any;
}

bool ListCancel::CancelIgQueued(igclass* group, bool holdBase)
{
    (void)holdBase;
    Oig* context = ContextOf(group);
    if (context == nullptr)
        return false;
    DispatchPause pause;
    bool any = false;
    // Each round takes one block and searches again from the head. The round's hold ends before
    // the pump, so a remembered pendingNext could be stale by the next round.
    for (;;) {
        mrb* block = nullptr;
        {
            const MrbHold requestHold("CancelIgQueued");
            block = GetPendingHead();
            while (block != nullptr && block->context != context)
                block = block->pendingNext;
            if (block != nullptr) {
                // CancelBlock needs the block intact, so it precedes the unlinking and FreeMrb.
                // After that the pointer is only compared with null.
                CancelBlock(group, context, block);
                RemovePending(block);
                MasterDelink(block, false);
                FreeMrb(block);
                any = true;
            }
        }
        if (block == nullptr)
            break;
        m_notice.Pump();
    }
    if (!HoldsMrb(true))
        ResetStored(group);
    return any;
}

bool ListCancel::CancelIG(igclass* group, bool activeToo, int userStop, bool holdBase)
{
    Oig* context = ContextOf(group);
    if (context == nullptr)
        return false;
    m_notice.Show();
    bool any = false;
    {
        DispatchPause pause;
        MbHold baseHold(holdBase && group != nullptr ? group->messageBase : nullptr, "CancelIG");
        MrbHold requestHold("LMRBRLV8");
        if (activeToo) {
            // The call stands before "|| any" so that it runs whatever any holds; with the
            // operands swapped, the queued half below would be skipped once a running download had
            // been cancelled.
            any = CancelIgActive(group, userStop, false) || any;
            AbortHeaders(context);
        }
        any = CancelIgQueued(group, false) || any;
        context->ClearHeaderOptions();
        if (activeToo)
            context->headerRequestPending.store(0);
        // The request lock goes first and the base hold last, so the stored status is changed
        // outside the request lock but still under the base when holdBase asked for it.
        requestHold.Release();
        ResetStored(group);
        baseHold.Release();
        if (any && group != nullptr)
            group->SetListChanged();
    }
    m_notice.Close();
    return any;
}

void ListCancel::CancelAll(bool activeToo, int userStop, bool (*isRangeGroup)(igclass* group))
{
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        const int kind = group->kind;
        // Interest groups take part only when isRangeGroup is given and accepts them; with its
        // null default they are all passed over.
        const bool downloads = kind == kIgSubscribed || kind == kIgMp3Results || kind == kIgNewsgroupResults ||
                               kind == kIgTextResults ||
                               (kind == kIgInterest && isRangeGroup != nullptr && isRangeGroup(group));
        if (downloads)
            CancelIG(group, activeToo, userStop, true);
    }
}
