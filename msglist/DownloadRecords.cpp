/*
 * Ties the rows of the message list to their message descriptors and to the downloads working on
 * them. A row carries a descriptor pointer, and the descriptor's record number is the key by which
 * lookups find the row; Fill then copies both into an Mddl, whose row number holds only until rows
 * move. Changes to rows run under the list hold, while questions about downloads walk the sessions
 * and pending blocks under the request lock. Cancelling a download puts the message back to tagged
 * in the descriptor and, where asked and possible, in the message base, and then sends an event.
 */
#include "msglist/DownloadRecords.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "core/ProgramFlags.h"
#include "core/SubjectMatch.h"
#include "download/Dispatcher.h"
#include "download/Multipart.h"
#include "download/Oig.h"
#include "download/OisSession.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "msglist/ListViewLock.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "requests/RequestLock.h"
#include "storage/IgHold.h"
#include "storage/MbHold.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"

namespace {

// The pool of records for windows with their own rows: small, a few hundred.
constexpr int kMddlPoolKeep = 256;
std::mutex g_poolLock;  // "MddlPoolCS"
std::vector<Mddl*> g_pool;

Md* DescriptorOf(uintptr_t data)
{
    // A row's data may no longer point to a live descriptor, so it is checked before use and
    // callers must cope with null.
    Md* md = reinterpret_cast<Md*>(data);
    return Md::IsValid(md) ? md : nullptr;
}

bool IsGoingAway(const Md* md) { return (md->listFlags & kMdGoingAway) != 0; }

// A block that still works: neither stopped nor withdrawn.
bool IsLive(const mrb* block) { return block->cancelRequested.load() == 0 && block->withdrawn.load() == 0; }

}  // namespace

Mddl* MddlGet()
{
    Mddl* record = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_poolLock);
        if (!g_pool.empty()) {
            record = g_pool.back();
            g_pool.pop_back();
        }
    }
    // The allocation happens after the pool lock is released, so other threads do not wait for it.
    if (record == nullptr)
        record = new Mddl;
    *record = Mddl{};
    // The marker goes on after the reset, which overwrites every field.
    record->marker = kMddlValid;
    return record;
}

void MddlRelease(Mddl* record)
{
    if (record == nullptr)
        return;
    *record = Mddl{};
    // The record is cleared before the lock is taken, as it still belongs to the caller then. Once
    // 256 records are pooled, a further one is deleted instead.
    std::lock_guard<std::mutex> hold(g_poolLock);
    if (static_cast<int>(g_pool.size()) < kMddlPoolKeep)
        g_pool.push_back(record);
    else
        delete record;
}

void MddlFreeAll()
{
    // Only pooled records are freed. Those handed out stay with their holders, who can still give
    // them back later.
    std::lock_guard<std::mutex> hold(g_poolLock);
    for (Mddl* record : g_pool)
        delete record;
    g_pool.clear();
}

int CountPooledMddl()
{
    std::lock_guard<std::mutex> hold(g_poolLock);
    return static_cast<int>(g_pool.size());
}

DownloadRecords::DownloadRecords(RowStore& rows, DownloadRecordsHost& host) : m_rows(rows), m_host(host)
{
    // Every FindRowByKey call in this class searches for record numbers, which works only with
    // this key function in place.
    m_rows.SetKeyFunction(&DownloadRecords::RecordKey);
}

uint32_t DownloadRecords::RecordKey(uintptr_t data)
{
    const Md* md = DescriptorOf(data);
    // Rows without a valid descriptor all get key 0. That is why the lookups below refuse record 0
    // instead of searching for it.
    return md != nullptr ? static_cast<uint32_t>(md->record) : 0;
}

bool DownloadRecords::Fill(int row, Mddl* out) const
{
    // On a bad row out is left untouched. A good row whose descriptor is invalid still gives true,
    // with md null and record 0, so callers must check md.
    if (row < 0 || row >= m_rows.GetItemCount())
        return false;
    Mddl record;
    record.md = DescriptorOf(m_rows.GetItemData(row));
    record.record = record.md != nullptr ? record.md->record : 0;
    record.row = row;
    record.level = m_rows.GetItemLevel(row);
    record.threadRoot = m_rows.GetThreadRoot(row);
    record.marker = kMddlValid;
    if (out != nullptr)
        *out = record;
    return true;
}

bool DownloadRecords::FindMddl(int32_t record, Mddl* out, bool lock)
{
    // With lock false the hold is empty, for callers such as FindMddlMp that hold the list
    // already.
    const RowListViewHold hold = lock ? RowListViewHold("findmddl", true) : RowListViewHold();
    const int row = record != 0 ? m_rows.FindRowByKey(static_cast<uint32_t>(record)) : -1;
    return row >= 0 && Fill(row, out);
}

bool DownloadRecords::FindMddlMp(int32_t record, uint32_t accNum, Mddl* out, bool lock)
{
    const RowListViewHold hold = lock ? RowListViewHold("findmddlmp 1", true) : RowListViewHold();
    Mddl found;
    bool ok = FindMddl(record, &found, false);
    // An accNum of 0 accepts whatever message has the record.
    if (ok && accNum != 0 && (found.md == nullptr || found.md->accNum != accNum)) {
        // Another message took over the record address: look further by row.
        ok = false;
        // The search goes downwards from the row after the first hit. Both record and accNum must
        // match here, and when the first lookup found no row at all nothing is searched.
        for (int row = found.row + 1; row >= 0 && row < m_rows.GetItemCount() && !ok; ++row) {
            const Md* md = DescriptorOf(m_rows.GetItemData(row));
            if (md != nullptr && md->record == record && md->accNum == accNum)
                ok = Fill(row, &found);
        }
    }
    if (ok && out != nullptr)
        *out = found;
    return ok;
}

bool DownloadRecords::FindMddlPos(int row, Mddl* out, bool lock)
{
    const RowListViewHold hold = lock ? RowListViewHold("findmddlpos", true) : RowListViewHold();
    return Fill(row, out);
}

bool DownloadRecords::GetCurrentMddl(Mddl* out)
{
    const RowListViewHold hold("GetCurrentMddl", true);
    const int row = m_rows.NextSelectedItem(-1);
    return row >= 0 && Fill(row, out);
}

bool DownloadRecords::SetRowIcons(int row, uint32_t extraStatus)
{
    const Md* md = DescriptorOf(m_rows.GetItemData(row));
    if (md == nullptr)
        return false;
    // extraStatus lets a caller show a state the descriptor does not carry yet, as ReplaceEntry
    // does with kStatusQueued.
    uint32_t status = RowStatus(md, nullptr) | extraStatus;
    // A set of 10 recorded parts with 7 present gets the missing-parts look; a message without
    // parts (recordParts 0) does not.
    if (md->recordParts > 0 && md->recordPartsPresent < md->recordParts)
        status |= kStatusMissingParts;
    const RowLook look = RowLookOf(status);
    RowStore::ItemLock items(m_rows, "SetRowIcons");
    m_rows.SetItemState(row, 0, look.firstIcon, false);
    m_rows.SetItemState(row, 1, look.secondIcon, false);
    m_rows.SetItemFlags(row, SetRootStyleOf(status, md->listFlags, m_host.GroupsFileSets()), false);
    m_rows.SetItemColor(row, look.colour, true);
    return true;
}

bool DownloadRecords::AddEntry(Md* md, int level, int position, uint32_t extra, const Mddl* reference, uint32_t options,
                               Mddl* out)
{
    if (!Md::IsValid(md))
        return false;
    IgBase* group = m_host.GetGroup();
    // The group is held from here until the row is in. The validity check stands before it, so
    // that its early return leaves no hold behind.
    IgHold("AddEntry", group);
    bool follows = false;
    // A valid reference overrides the caller's level and position: one at row 12, level 1 puts the
    // new entry at position 12 on level 1. With kAddEntryOwnPlace the reference is ignored
    // altogether, its list flags included.
    if (reference != nullptr && reference->IsValid() && (options & kAddEntryOwnPlace) == 0) {
        level = reference->level;
        if (Md::IsValid(reference->md))
            md->listFlags |= reference->md->listFlags & kAddEntryCopiedListFlags;
        position = reference->row;
        follows = true;
    }
    uint32_t status = RowStatus(md, nullptr);
    if (md->recordParts > 0 && md->recordPartsPresent < md->recordParts)
        status |= kStatusMissingParts;
    const RowLook look = RowLookOf(status);
    // The style depends on the list flags, so it has to be worked out after those of the reference
    // were merged in.
    const uint8_t style = SetRootStyleOf(status, md->listFlags, m_host.GroupsFileSets());
    RowListViewHold hold("AddEntry", true);
    const int row = m_rows.InsertItem(position, nullptr, reinterpret_cast<uintptr_t>(md), style, look.firstIcon,
                                      look.secondIcon, true, level, extra, follows);
    m_rows.SetItemColor(row, look.colour, false);
    Mddl added;
    // The copy is made while the list is still held, because the row number may shift once others
    // can insert or delete.
    Fill(row, &added);
    hold.Release();
    IgRelease("AddEntry", group);
    if (out != nullptr)
        *out = added;
    // The host is told only after the list and the group are released, so its handler does not run
    // under holds taken here.
    m_host.RowAdded(row);
    return true;
}

bool DownloadRecords::ReplaceEntry(Md* newMd, int32_t oldRecord, bool downloading, Md** oldMd)
{
    if (!Md::IsValid(newMd))
        return false;
    IgBase* group = m_host.GetGroup();
    IgHold("ReplaceEntry", group);
    RowListViewHold hold("ReplaceEntry", true);
    int row = oldRecord != 0 ? m_rows.FindRowByKey(static_cast<uint32_t>(oldRecord)) : -1;
    Md* old = row >= 0 ? DescriptorOf(m_rows.GetItemData(row)) : nullptr;
    bool done = false;
    if (row >= 0) {
        if (Md::IsValid(old))
            newMd->listFlags |= old->listFlags & kAddEntryCopiedListFlags;
        // The new descriptor must be in the row before SetRowIcons runs, since that reads the
        // status from the row's own data. The row keeps its place.
        m_rows.SetItemData(row, reinterpret_cast<uintptr_t>(newMd));
        m_rows.SetItemText(row, nullptr, false);
        SetRowIcons(row, downloading ? kStatusQueued : 0);
        done = true;
    }
    hold.Release();
    IgRelease("ReplaceEntry", group);
    // The caller gets the replaced descriptor, or null when there was no row or its descriptor was
    // invalid. It is not freed here.
    if (oldMd != nullptr)
        *oldMd = old;
    if (done)
        m_host.RowAdded(row);
    return done;
}

bool DownloadRecords::RemoveMddl(int32_t record, bool deleteRow, bool lock)
{
    const RowListViewHold hold = lock ? RowListViewHold("RemoveMddl", true) : RowListViewHold();
    // A pending show of the message is dropped even when no row is found.
    m_host.ClearPendingShowFor(record);
    IgBase* group = m_host.GetGroup();
    IgHold("RemoveMddl", group);
    const int row = record != 0 ? m_rows.FindRowByKey(static_cast<uint32_t>(record)) : -1;
    if (row >= 0 && deleteRow)
        m_rows.DeleteItem(row, true);
    IgRelease("RemoveMddl", group);
    // True means the record had a row, also when deleteRow was false and the row was left in
    // place.
    return row >= 0;
}

void DownloadRecords::UpdListPos()
{
    const RowListViewHold hold("UpdListPos", true);
    (void)m_rows.FindRowByKey(0);  // rebuilds the record table when rows moved
}

int DownloadRecords::GetPartRow(const MultipartRequest& request, int32_t partRecord)
{
    if (partRecord == 0)
        return -1;
    bool isPart = false;
    // A record that is not among the request's parts gives -1, even if the list has a row for it.
    for (int i = 0; i <= request.GetLastIndex() && !isPart; ++i)
        isPart = request.Part(i).record == partRecord;
    if (!isPart)
        return -1;
    const RowListViewHold hold("GetPartRow", true);
    int row = m_rows.FindRowByKey(static_cast<uint32_t>(partRecord));
    if (row >= 0 && request.collapseParts) {
        // For a collapsed set the row is the one the part would have with the other parts above it
        // gone. With the part at row 14 and others at 11, 12 and 13, above becomes 3 and the
        // result is 11.
        int above = 0;
        for (int i = 0; i <= request.GetLastIndex(); ++i) {
            const int32_t other = request.Part(i).record;
            if (other == 0 || other == partRecord)
                continue;
            const int otherRow = m_rows.FindRowByKey(static_cast<uint32_t>(other));
            if (otherRow >= 0 && otherRow < row)
                ++above;
        }
        row -= above;
    }
    return row;
}

int DownloadRecords::LoadMph(Md* md, bool lock)
{
    if (!Md::IsValid(md) || md->recordParts == 0)
        return 0;
    // Parts that are already loaded need no base access, so this returns before any lock is tried.
    if (md->mph != nullptr && md->mph->HasParts())
        return 1;
    MdList* list = m_host.GetList();
    MsgBase* base = m_host.GetBase();
    if (list == nullptr)
        return 0;
    // With lock false the base is still taken unless this thread owns it already. A hold that
    // fails ends the call with 0.
    const bool takeBase = base != nullptr && (lock || !base->IsLockOwner());
    const MbHold hold(takeBase ? base : nullptr, "LoadMph");
    if (takeBase && !hold)
        return 0;
    int loaded = 0;
    if (md->mph != nullptr) {
        // Listed without its part vector (a base with side files lists heads
        // only): the parts are read from the head record now.
        Mph* mph = md->mph;
        // Load may change the expected count, so the old one is kept and put back when loading
        // fails. Otherwise the listed message would lose its part total.
        const uint16_t expected = mph->partsExpected;
        IgBase* group = mph->group != nullptr ? mph->group : m_host.GetGroup();
        loaded = group != nullptr && mph->headRecord != 0 && mph->Load(group, mph->headRecord) != 0 ? 1 : 0;
        if (loaded == 0)
            mph->partsExpected = expected;
    } else {
        loaded = list->CreateMph(md, true) != nullptr ? 1 : 0;
    }
    return loaded;
}

MultipartRequest* DownloadRecords::MakeMultipartRequest(int32_t record, bool force, bool lock)
{
    Mddl found;
    if (!FindMddl(record, &found, lock) || found.md == nullptr || found.md->recordParts == 0)
        return nullptr;
    Md* md = found.md;
    if (LoadMph(md, lock) == 0 || md->mph == nullptr)
        return nullptr;
    const Mph* mph = md->mph;
    const int total = mph->partsExpected;
    // A set with missing parts gives no request unless force is set.
    if (mph->partsPresent < total && !force)
        return nullptr;
    // The caller takes over the new request; no pointer to it is kept here.
    MultipartRequest* request = new MultipartRequest(nullptr, m_host.GetGroup(), total);
    request->headRecord = md->record;
    request->context = m_host.GetContext();
    IgBase* group = m_host.GetGroup();
    request->groupNumber = group != nullptr ? group->number : 0;
    request->builtFromList = true;
    // A head record that lists the parts is replaced by the combined message,
    // as the group's own requests do; else it would stay queued with no parts.
    request->headListing = (md->flags & kMbHasParts) != 0;
    // The loop includes both ends, as parts are numbered 1 to total and index 0 has a slot of its
    // own. Slots without a record are left out of both counters.
    for (int i = 0; i <= total; ++i) {
        if (mph->GetPartRecord(i) == 0)
            continue;
        request->SetPart(i, mph);
        ++request->partsWithRecords;
        // A part whose header-only bit is clear has its body already and counts as downloaded.
        if ((mph->GetPartStatus(i) & kStatusHeaderOnly) == 0)
            ++request->partsDownloaded;
    }
    request->listRecord = found.record;
    snprintf(request->subject, sizeof request->subject, "%s", mph->subject != nullptr ? mph->subject : "");
    request->date = md->date;
    int64_t lines = 0;
    bool complete = true;
    for (int i = 0; i <= request->GetLastIndex(); ++i) {
        lines += request->Part(i).lines;
        // Index 0 may be empty without making the set incomplete: with a total of 3, records at 1,
        // 2 and 3 are enough.
        if (i > 0 && request->Part(i).record == 0)
            complete = false;
    }
    request->totalLines = lines;
    char sender[160] = {};
    md->GetFrom(sender, sizeof sender);
    // A yenc mark set while the parts were added stands. Only without one do the subject and then
    // the sender decide.
    if (!request->yenc)
        request->yenc = MentionsYenc(request->subject) || MentionsYenc(sender);
    const double l = static_cast<double>(lines);
    // 1000 lines give an estimate of 130000 and 130350 expected bytes as yenc, else 45000 and
    // 63190. The arithmetic is in double, so large sets do not overflow.
    request->sizeEstimate = request->yenc ? l * 130 : l * 45;
    request->bytesExpected = request->yenc ? l * 130.35 : l * 63.19;
    request->complete = complete;
    return request;
}

bool DownloadRecords::IsDownloading(const Md* md, bool lock)
{
    // A message marked as going away counts as not downloading, even if a session still works on
    // it.
    if (!Md::IsValid(md) || IsGoingAway(md))
        return false;
    Oig* context = m_host.GetContext();
    if (context == nullptr)
        return false;
    const int32_t record = md->record;
    // Callers that already hold the request lock pass false, as MsgBeDown does. The walk over
    // sessions and pending blocks relies on that lock.
    const MrbHold hold = lock ? MrbHold("LMRBRLV9") : MrbHold();
    bool found = false;
    for (OisSession* session = context->sessions; session != nullptr && !found; session = session->nextInGroup) {
        if (session->currentMessage.load() == record && session->stop.load() == 0)
            found = true;
        const mrb* block = session->request;
        if (!found && block != nullptr && block->multipart != nullptr && IsLive(block)) {
            const MultipartRequest& request = *block->multipart;
            // Parts before firstPartToFetch are not looked at. The test for i >= 0 keeps a
            // negative start from indexing outside the parts.
            for (int i = request.firstPartToFetch; i <= request.GetLastIndex() && !found; ++i)
                found = i >= 0 && request.Part(i).record == record;
        }
    }
    for (mrb* block = GetPendingHead(); block != nullptr && !found; block = block->pendingNext) {
        // Blocks of other contexts are skipped, since the pending queue is shared. A block matches
        // by its own record or by the record of the row it was started from.
        if (block->context == context && IsLive(block) && (block->record == record || block->rowRecord == record))
            found = true;
    }
    return found;
}

bool DownloadRecords::CkMsgDown(int row)
{
    Oig* context = m_host.GetContext();
    if (context == nullptr)
        return false;
    // The lock is only tried, so the caller is not kept waiting. False can therefore also mean
    // that the lock was busy.
    const MrbHold hold = MrbHold::TryTake("CkMsgDown", 1);
    if (!hold)
        return false;
    bool working = false;
    const OisSession* first = context->sessions;
    if (first != nullptr && first->currentMessage.load() != 0 && first->stop.load() == 0) {
        bool available = false;
        const uint32_t status = RowStatus(DescriptorOf(m_rows.GetItemData(row)), &available);
        working = (status & kStatusHeaderOnly) != 0 && available;
    }
    return working;
}

bool DownloadRecords::MsgBeDown(int32_t record)
{
    const MrbHold hold = MrbHold::TryTake("MsgBeDown", 1);
    if (!hold)
        return false;
    Mddl found;
    // FindMddl takes and releases the list hold by itself. IsDownloading gets false because the
    // request lock is held here already.
    bool busy = FindMddl(record, &found, true) && found.md != nullptr && IsDownloading(found.md, false);
    IgBase* group = m_host.GetGroup();
    // A message no longer in any session or queue can still be busy while its parts are being
    // combined.
    if (!busy && group != nullptr)
        busy = IsCombining(group, record);
    return busy;
}

bool DownloadRecords::CancelPendingMsg(IgBase* group, Oig* context, int32_t record)
{
    // A request from another context does not concern this list, and nothing is marked while the
    // host is draining.
    if (context == nullptr || context != m_host.GetContext() || m_host.IsDraining())
        return false;
    IgHold("CancelPendingMsg", group);
    RowListViewHold hold("CancelPendingMsg", true);
    const int row = record != 0 ? m_rows.FindRowByKey(static_cast<uint32_t>(record)) : -1;
    Md* md = row >= 0 ? DescriptorOf(m_rows.GetItemData(row)) : nullptr;
    // The row stays; only the descriptor is marked. From then on IsDownloading and CancelDownReq
    // treat the message as gone.
    if (md != nullptr)
        md->listFlags |= kMdGoingAway;
    hold.Release();
    IgRelease("CancelPendingMsg", group);
    m_host.ClearPendingShowFor(record);
    return md != nullptr;
}

bool DownloadRecords::CancelMultipart(mrb* master, bool holdBase)
{
    if (master == nullptr || master->multipart == nullptr)
        return false;
    // Dispatch stays paused until the counts and links of the request are settled. The early
    // return stands before this call, and every later path reaches the matching resume at the end.
    SetDispatchPause(true);
    MsgBase* base = m_host.GetBase();
    MbHold baseHold(holdBase && base != nullptr && !base->IsLockOwner() ? base : nullptr, "CancelMultipart");
    MultipartRequest* request = master->multipart;
    IgBase* group = request->group != nullptr ? request->group : m_host.GetGroup();
    // The head record is copied now because the event at the end needs it after the request has
    // been freed.
    const int32_t head = request->headRecord;
    MdList* list = m_host.GetList();
    {
        MdLockHold mdHold("mdlcdm");
        Md* headMd = list != nullptr ? list->FindByRecord(head) : nullptr;
        // The block's part index is checked against 0 to partsExpected, because the head's part
        // list need not match the request.
        if (Md::IsValid(headMd) && headMd->mph != nullptr && master->partIndex >= 0 &&
            master->partIndex <= headMd->mph->partsExpected) {
            const uint32_t status = headMd->mph->GetPartStatus(master->partIndex);
            headMd->mph->SetPartStatus(master->partIndex,
                                       (status & ~(kStatusQueued | kStatusDownloading)) | kStatusTagged, false);
        }
    }
    if (group != nullptr)
        static_cast<igclass*>(group)->SetTaggedCount(1);
    // The stored flags are left alone when this thread holds the request lock.
    CancelDownReq(group, list, head, !HoldsMrb(true));
    bool last = false;
    {
        CounterLockHold counter;
        // The counted mark is cleared along with the decrement, so the same block is not
        // subtracted twice, and the tests above zero keep the counters from going negative.
        if (master->countedInRequest != 0 && request->partsInFlight > 0)
            --request->partsInFlight;
        master->countedInRequest = 0;
        if (request->references > 0)
            --request->references;
        // Decided under the counter lock, so that of several blocks giving up their references at
        // once the right one frees the request.
        last = request->references == 0;
    }
    // The block lets go of the request before it may be freed, so it is not left with a dangling
    // pointer.
    master->multipart = nullptr;
    baseHold.Release();
    if (last) {
        MultipartRequest::Free(request);
        EventNotify(group, kIgnMessageChanged, head, 0, nullptr, 0, 0, 0);
    }
    SetDispatchPause(false);
    return true;
}

void CollectDownloadingRecords(Oig* context, std::vector<int32_t>& records)
{
    if (context == nullptr)
        return;
    // Records are appended and earlier entries stay. Just the message each running session is on
    // counts, not queued blocks or further parts. No lock is taken here, so the caller must keep
    // the session list steady.
    for (const OisSession* session = context->sessions; session != nullptr; session = session->nextInGroup) {
        const int32_t record = session->currentMessage.load();
        if (record != 0 && session->stop.load() == 0)
            records.push_back(record);
    }
}

bool ResetTaggedStatus(IgBase* group, int32_t record, bool lockBase)
{
    MsgBase* base = group != nullptr ? group->messageBase : nullptr;
    if (base == nullptr || record == 0)
        return false;
    // The hold has to span both the read and the flag change, as SetFlags works on the record read
    // last. With lockBase false the caller must hold the base.
    const MbHold hold(lockBase ? base : nullptr, "ROWLSTVW35");
    if (lockBase && !hold)
        return false;
    bool done = false;
    if (base->ReadRecord(record)) {
        // Only the queued and downloading bits go and tagged is added; the other flags are kept.
        base->SetFlags((base->GetFlags() & ~(kStatusQueued | kStatusDownloading)) | kStatusTagged, true);
        done = true;
    }
    return done;
}

bool CancelDownReq(IgBase* group, MdList* list, int32_t record, bool storeFlags)
{
    if (list == nullptr || record == 0)
        return false;
    RowListViewHold hold("CancelDownReq", false);
    Md* md = list->FindByRecord(record);
    const bool found = Md::IsValid(md) && !IsGoingAway(md);
    if (found)
        md->flags = (md->flags & ~(kStatusQueued | kStatusDownloading)) | kStatusTagged;
    hold.Release();
    // An unknown message, or one going away, gives false with no event and no write to the base.
    if (!found)
        return false;
    if (group != nullptr)
        static_cast<igclass*>(group)->SetTaggedCount(1);
    EventNotify(group, kIgnDownloadRemoved, record, 0, nullptr, 0, 0, 0);
    // Even when asked to store, the base is not touched while this thread holds the request lock.
    // A failed write does not change the result, since the descriptor was already updated.
    if (storeFlags && !HoldsMrb(true))
        ResetTaggedStatus(group, record, true);
    return true;
}
