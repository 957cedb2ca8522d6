// ListCore: rows leaving the list, unavailable entries and the work after a
// header batch.
#include <cstdio>
#include <vector>

#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "download/Oig.h"
#include "interest/igclass.h"
#include "msglist/ArticleRanges.h"
#include "msglist/DownloadRecords.h"
#include "msglist/ListCore.h"
#include "msglist/ListCoreImpl.h"
#include "msglist/ListViewLock.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "requests/MultipartRequest.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/MsgBase.h"

// Takes messages out of the shown list and keeps rows, descriptors, downloads, stored records and
// the reading pane in step. A deletion marks the descriptor as going away, drops its row, removes
// it from m_list and then clears the pane or shown record that pointed at it; the descriptor's
// record number is copied first because these last checks run after the removal. DeleteMessage
// adds the download and the storage, and the multipart and set forms are built on it. The Impl
// methods are how the engine's passes over unavailable entries and the cancelling code reach the
// list.
void ListCore::DeleteMsgMddl(Md* md, bool deleteRow)
{
    if (!Md::IsValid(md) || m_list == nullptr)
        return;
    md->listFlags |= kMdGoingAway;
    if (m_pendingShow.mdRecord == md->record)
        m_pendingShow = PendingShow{};
    const int32_t record = md->record;
    {
        RowListViewHold hold("DeleteMsgMddl");
        if (deleteRow && m_rows != nullptr) {
            // The row must carry this very descriptor: a row found by record number may belong to
            // another one, and that row has to stay.
            const int row = FindRow(record);
            if (row >= 0 && GetRowMd(row) == md)
                m_rows->DeleteItem(row, true);
        }
        m_list->RemoveMd(md, true);
    }
    if (m_window->PaneShows(record))
        m_window->ClearPane();
    if (m_shownRecord == record)
        m_shownRecord = -1;
    PublishFocus();
}

// Follows up a record's deletion in the list alone; neither downloads nor storage are touched
// here. Input is held throughout so that the user cannot act on a row that is going.
void ListCore::DeleteMessageNotif(int32_t record, bool deleteRow)
{
    if (m_list == nullptr)
        return;
    HoldInput();
    int row = -1;
    {
        // Covers just the lookup. DeleteMsgMddl takes its own hold for the removal.
        RowListViewHold hold("DeleteMessageNotif");
        row = FindRow(record);
    }
    if (row >= 0) {
        DeleteMsgMddl(GetRowMd(row), deleteRow);
        m_window->CloseReadingWindow();
    } else {
        // A record without a row, for instance one that is filtered out, can still have a
        // descriptor in m_list, and that must go too.
        Md* md = m_list->FindByRecord(record);
        if (md != nullptr)
            m_list->RemoveMd(md, true);
    }
    ReleaseInput();
}

// Removes the descriptors of all rows marked for deletion, then the rows in a single call. Storage
// is not touched.
void ListCore::DeleteMarked()
{
    if (m_rows == nullptr)
        return;
    HoldInput();
    {
        RowListViewHold hold("DeleteMarked");
        const int count = GetRowCount();
        // No row goes during this loop, so row numbers and count stay valid to its end. Deleting
        // rows here would shift the ones still to be looked at.
        for (int row = 0; row < count; ++row) {
            RowInfo info;
            if (!m_rows->GetRowInfo(row, &info) || (info.display & kRowMarkedDelete) == 0)
                continue;
            Md* md = GetRowMd(row);
            if (md == nullptr)
                continue;
            // Checked before RemoveMd, while md->record may still be read.
            if (m_window->PaneShows(md->record)) {
                m_window->ClearPane();
                m_shownRecord = -1;
            }
            md->listFlags |= kMdGoingAway;
            if (m_list != nullptr)
                m_list->RemoveMd(md, true);
        }
        // Comes last, since GetRowMd above needs the rows. Until this call they still carry
        // descriptors already removed from m_list, so the list-view hold has to span both steps.
        m_rows->DeleteMarked();
    }
    PublishFocus();
    ReleaseInput();
}

// Deletes duplicates from the group and from m_list. RebuildList leaves these entries out of the
// rows, so there is no row to delete here.
void ListCore::PurgeHiddenEntries()
{
    igclass* group = GetCurrentGroup();
    if (m_list == nullptr || group == nullptr)
        return;
    m_window->SetStatusText("Deleting duplicate message entries", 1);
    m_window->PumpWaitingMessages();
    BeginLongOperation();
    // Gathered first, because RemoveMd takes entries out of the very chain that allNext walks.
    std::vector<Md*> hidden;
    for (Md* md = m_list->GetAllFirst(); md != nullptr; md = md->allNext)
        if ((md->listFlags & kMdDuplicateId) != 0 && (md->listFlags & kMdPlaceholder) == 0)
            hidden.push_back(md);
    for (Md* md : hidden) {
        // Goes before RemoveMd, as it needs the record number from the descriptor.
        group->MessageDelete(md->record, true, false, true, false, false);
        m_list->RemoveMd(md, true);
    }
    EndLongOperation();
}

// Runs when a header batch is done. With new headers the list is reloaded and rebuilt; with none,
// a check for unavailable entries is enough. If more headers are wanted, the next batch is queued
// after that.
void ListCore::AfterHeaders(int count)
{
    if (Stopped())
        return;
    if (count <= 0)
        CheckDelUnavail(-1, true);
    else
        RebuildList(false, true, true, true);
    UpdateCommands();
    // The next batch goes out with the options the fetch began with: an
    // automatic fetch's later batches keep its tag, a fetch with bodies its bodies.
    if (m_online != nullptr && m_online->headerWanted.load() > 0) {
        const uint32_t options = m_online->headerOptions.load();
        m_online->QueueHeaderDownload(m_online->headerWanted.load(), (options & kHdrOptBodies) != 0, false,
                                      (options & kHdrOptNewest) != 0, (options & kHdrOptTag) != 0);
    }
}

// ---- Unavailable entries (the engine's passes over this list) ----------------------

bool ListCore::IsUnavailable(const Md* md, bool includePartial) const
{
    // The leading :: reaches the free function. The bare name would find this member first, which
    // takes different arguments, and would not compile.
    return ::IsUnavailable(md, m_impl->GetScope(), includePartial);
}

int ListCore::CheckUnavailableAtLoad(Md* md, bool deleteIt)
{
    return ::CheckUnavailableAtLoad(GetCurrentGroup(), m_base, md, m_impl->GetScope(), deleteIt);
}

// Counts for the question RebuildList asks before it loads, so it must run while the old rows
// still stand.
int ListCore::CountUnavailableRows() const
{
    RowListViewHold hold("CountUnavailable");
    const UnavailableScope scope = m_impl->GetScope();
    int count = 0;
    const int rows = GetRowCount();
    for (int row = 0; row < rows; ++row) {
        Md* md = reinterpret_cast<Md*>(m_rows->GetItemData(row));
        // A row whose descriptor is no longer valid counts as unavailable. It must not be read any
        // further.
        if (!Md::IsValid(md)) {
            ++count;
            continue;
        }
        // Only header-only rows can count; partly available ones are left out by the false.
        if ((md->flags & kStatusHeaderOnly) != 0 && ::IsUnavailable(md, scope, false))
            ++count;
    }
    return count;
}

int ListCore::CheckDelUnavail(int count, bool refresh) { return m_impl->unavailable.CheckDelUnavail(count, refresh); }

int ListCore::DeleteUnavailable(int expected, bool refresh, bool includePartial)
{
    return m_impl->unavailable.DeleteUnavailable(expected, refresh, includePartial);
}

void ListCore::MarkUnavailableRange(int64_t low, int64_t high, int server, int newsgroup)
{
    m_impl->unavailable.MarkUnavailableRange(low, high, server, newsgroup);
}

// ---- What the engine's parts ask of the list ---------------------------------------

igclass* ListCore::Impl::GetGroup() { return core.GetCurrentGroup(); }
Oig* ListCore::Impl::GetContext() { return core.m_online; }
MdList* ListCore::Impl::GetList() { return core.m_list; }
MsgBase* ListCore::Impl::GetBase() { return core.m_base; }

// Forgets a show that is waiting for this record, so that it is not opened after its deletion. A
// show waiting for another record is kept.
void ListCore::Impl::ClearPendingShowFor(int32_t record)
{
    if (core.m_pendingShow.mdRecord == record)
        core.m_pendingShow = PendingShow{};
}

bool ListCore::Impl::IsDraining() { return core.m_drainDepth > 0; }

bool ListCore::Impl::GroupsFileSets()
{
    igclass* group = core.GetCurrentGroup();
    return group != nullptr && core.Marks(group).setGrouping;
}

// Gathers what the availability test needs: the group's kind, its server range and, with a
// connection object, the low and high article numbers. Without a group the scope keeps its default
// values.
UnavailableScope ListCore::Impl::GetScope()
{
    UnavailableScope scope;
    igclass* group = core.GetCurrentGroup();
    if (group == nullptr)
        return scope;
    scope.kind = group->kind;
    scope.serverRange = core.Marks(group).serverRange;
    if (core.m_online != nullptr) {
        scope.low = core.m_online->low.load();
        scope.high = core.m_online->high.load();
    }
    return scope;
}

// A snapshot in row order, without the rows that have no descriptor. The caller can go through it
// while rows are being deleted, but must allow for descriptors removed in the meantime.
std::vector<Md*> ListCore::Impl::GetRowDescriptors()
{
    std::vector<Md*> mds;
    const int rows = core.GetRowCount();
    mds.reserve(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row)
        if (Md* md = core.GetRowMd(row))
            mds.push_back(md);
    return mds;
}

// 0 stands for no group. SetLastCheck does nothing in that case.
double ListCore::Impl::GetLastCheck()
{
    igclass* group = core.GetCurrentGroup();
    return group != nullptr ? core.Marks(group).lastUnavailableCheck : 0;
}

void ListCore::Impl::SetLastCheck(double utc)
{
    if (igclass* group = core.GetCurrentGroup())
        core.Marks(group).lastUnavailableCheck = utc;
}

double ListCore::Impl::Now() { return clock.Now(); }
bool ListCore::Impl::AskDelete(int count) { return core.m_window->AskDeleteUnavailable(count); }
bool ListCore::Impl::IsBeingDownloaded(int32_t record) { return records != nullptr && records->MsgBeDown(record); }
bool ListCore::Impl::IsDeletionPending(int32_t record) { return CheckPendingDelete(core.GetCurrentGroup(), record); }

// The stored message goes first, since DeleteMsgMddl removes the descriptor that holds its record
// number.
void ListCore::Impl::DeleteRow(Md* md)
{
    if (igclass* group = core.GetCurrentGroup())
        group->MessageDelete(md->record, true, false, true, false, false);
    core.DeleteMsgMddl(md, true);
}

void ListCore::Impl::RemoveAllRows()
{
    if (core.m_rows != nullptr)
        core.m_rows->DeleteAllItems(true);
}

// A currentRecord of 0 leaves the group's remembered message alone; any other value becomes the
// one to focus after the build. The rebuild does not ask about unavailable entries, because it is
// itself called by the pass that deals with them.
void ListCore::Impl::Rebuild(int32_t currentRecord)
{
    igclass* group = core.GetCurrentGroup();
    if (group == nullptr)
        return;
    if (currentRecord != 0)
        group->SetCurrentMessage(currentRecord, 0);
    core.RebuildList(false, false, false, true);
}

int32_t ListCore::Impl::GetFocusRecord() { return core.GetRowRecord(core.GetFocusRow()); }

void ListCore::Impl::BeginPass()
{
    core.BeginBusy();
    core.BeginLongOperation();
}

// Ends the two states in the reverse order of BeginPass. Each BeginPass needs one EndPass, or the
// list stays busy.
void ListCore::Impl::EndPass()
{
    core.EndLongOperation();
    core.EndBusy(true);
}

void ListCore::Impl::SetTaskStatus(const char* text, int state) { core.m_window->SetStatusText(text, state); }
void ListCore::Impl::Pump() { core.m_window->PumpWaitingMessages(); }

bool ListCore::Impl::IsHeaderDownloadRunning()
{
    return core.m_online != nullptr && core.m_online->headerRequestPending.load() != 0;
}

// A null md refreshes no row but still updates the buttons.
void ListCore::Impl::UpdateRow(Md* md)
{
    if (md != nullptr)
        core.RefreshRowLook(core.FindRow(md->record));
    core.m_window->UpdateButtons();
}

void ListCore::Impl::UpdateCommands() { core.UpdateCommands(); }
void ListCore::Impl::Show() { core.m_window->ShowCancelNotice(true); }
void ListCore::Impl::Close() { core.m_window->ShowCancelNotice(false); }

// ---- Cancelling downloads ------------------------------------------------------------

void ListCore::RunRequestedCancels()
{
    // The requests are copied and cleared before any cancelling starts, so a new one made
    // meanwhile is kept for the next run and this one is not carried out twice.
    igclass* group = m_groupToCancel;
    m_groupToCancel = nullptr;
    const bool all = m_cancelAllWithHeaders || m_cancelAllWithoutHeaders;
    const bool withHeaders = m_cancelAllWithHeaders;
    m_cancelAllWithHeaders = m_cancelAllWithoutHeaders = false;
    if (group == nullptr && !all)
        return;
    // One group's cancel runs before the cancel of all, and both may be wanted in the same run. If
    // both kinds of cancel-all are set, the one with headers wins.
    ListCancel cancel(*m_impl, m_impl->records.get(), m_list);
    if (group != nullptr)
        cancel.CancelIG(group, true, 1, true);
    if (all)
        cancel.CancelAll(withHeaders, 1);
}

void ListCore::CancelRecordDownload(int32_t record) { CancelDownReq(GetCurrentGroup(), m_list, record, true); }

// ---- Deleting messages from the list ------------------------------------------------

bool ListCore::DeleteMessage(Md* md, bool storage, bool repaint, bool sendEvent, int row, bool holdBase)
{
    // The going-away test stops a second deletion of the same message from starting while the
    // first is still under way.
    if (!Md::IsValid(md) || m_list == nullptr || (md->listFlags & kMdGoingAway) != 0)
        return false;
    igclass* group = GetCurrentGroup();
    HoldInput();
    // An empty hold unless holdBase is set. From here on each return must release input, and the
    // failing paths below do so before they leave.
    BaseHold baseHold = holdBase ? BaseHold(*this, "ROWLSTVW07") : BaseHold();
    if (holdBase && !baseHold) {
        ReleaseInput();
        return false;
    }
    const int32_t record = md->record;
    // Record 0 has no download or stored message to look up, so nothing is deleted.
    if (record == 0) {
        baseHold.Release();
        ReleaseInput();
        return false;
    }
    if (m_pendingShow.mdRecord == record)
        m_pendingShow = PendingShow{};
    {
        // The row goes first (its replies move up one level with it); the
        // descriptor stays until its record is deleted.
        RowListViewHold hold("DeleteMessage");
        if (m_rows != nullptr) {
            // The caller's row number is only a hint. If it no longer carries md, the row is
            // sought by its descriptor instead, so a list that has shifted does not lose the wrong
            // row.
            int at = row >= 0 ? row : FindRow(record);
            if (at < 0 || GetRowMd(at) != md)
                at = m_rows->FindItemData(reinterpret_cast<uintptr_t>(md));
            if (at >= 0)
                m_rows->DeleteItem(at, repaint);
        }
        md->listFlags |= kMdGoingAway;
    }
    // Read after the hold above was taken. The two calls below get its opposite, so they are told
    // whether the base is already held.
    const bool baseHeld = m_baseHold.load() > 0;
    DeleteDownload("CRowListView::DeleteMessage", group, m_online, record, true, false, 1, !baseHeld, false);
    if (storage && group != nullptr)
        group->MessageDelete(record, !baseHeld, sendEvent, true, false, false);
    {
        // A second, separate hold: the download and storage work between the two runs without the
        // list view held.
        RowListViewHold hold("DeleteMessage2");
        m_list->RemoveMd(md, true);
    }
    baseHold.Release();
    if (m_window->PaneShows(record))
        m_window->ClearPane();
    if (m_shownRecord == record)
        m_shownRecord = -1;
    PublishFocus();
    ReleaseInput();
    return true;
}

// Finds the row by record number, so a message that has no row gives false and is not deleted.
// DeleteMessagePos does the same from a row number.
bool ListCore::DeleteMessageID(int32_t record, bool storage, bool repaint, bool sendEvent, bool holdBase)
{
    const int row = FindRow(record);
    Md* md = row >= 0 ? GetRowMd(row) : nullptr;
    return md != nullptr && DeleteMessage(md, storage, repaint, sendEvent, row, holdBase);
}

bool ListCore::DeleteMessagePos(int row, bool storage, bool repaint, bool sendEvent, bool holdBase)
{
    Md* md = GetRowMd(row);
    return md != nullptr && DeleteMessage(md, storage, repaint, sendEvent, row, holdBase);
}

// Deletes a multipart message with all its parts, whether or not they have rows. The download of
// the head is stopped first, then the parts are listed from the records and deleted one by one.
void ListCore::DeleteMultipartMddl(Md* md, bool storage, bool holdBase)
{
    igclass* group = GetCurrentGroup();
    if (!Md::IsValid(md) || group == nullptr)
        return;
    LogEvent(g_EventLog.load(), kEventNote, "Deleting multipart download for %s", IgBase::GetDisplayName(group, true));
    const int32_t head = md->record;
    DeleteDownload("CRowListView::DeleteMultipartMddl1", group, m_online, head, true, false, 1, m_baseHold.load() == 0,
                   false);
    DownloadRecords* records = GetRecords();
    MultipartRequest* request = records != nullptr ? records->MakeMultipartRequest(head, true, true) : nullptr;
    // Without a list of parts, only the head itself can be deleted.
    if (request == nullptr) {
        DeleteMessage(md, storage, true, true, -1, holdBase);
        return;
    }
    bool headDeleted = false;
    // GetLastIndex is itself a valid index, hence the <=. A part with record 0 has no message and
    // is passed over.
    for (int index = 0; index <= request->GetLastIndex(); ++index) {
        const int32_t part = request->Part(index).record;
        if (part == 0)
            continue;
        // Looked up anew for each part, as every deletion shifts the rows below it.
        const int row = FindRow(part);
        if (row >= 0 && GetRowMd(row) != nullptr) {
            headDeleted = headDeleted || part == head;
            DeleteMessage(GetRowMd(row), storage, true, true, row, holdBase);
        } else {
            // A part without a row has just its download removed; its stored message is not
            // deleted here.
            DeleteDownload("CRowListView::DeleteMultipartMddl2", group, m_online, part, true, false, 1,
                           m_baseHold.load() == 0, false);
        }
    }
    // Free waits for the request's decode thread.
    MultipartRequest::Free(request);
    // The head may not be among the parts that had rows. It is then deleted by record number,
    // which does nothing if it has no row.
    if (!headDeleted)
        DeleteMessageID(head, storage, true, true, holdBase);
    UpdateCommands();
}

void ListCore::DeleteMultipartPos(int row, bool storage, bool holdBase)
{
    if (Md* md = GetRowMd(row))
        DeleteMultipartMddl(md, storage, holdBase);
}

// Deletes md and the rows of its set below it. If the group does not group sets, or md has no row,
// just md is deleted.
void ListCore::DeleteSetMessages(Md* md, bool storage, bool holdBase)
{
    igclass* group = GetCurrentGroup();
    if (!Md::IsValid(md) || group == nullptr)
        return;
    if (!Marks(group).setGrouping) {
        DeleteMessage(md, storage, true, true, -1, holdBase);
        return;
    }
    // The set's rows follow its first row in one thread. They are taken
    // before any goes: rows and thread numbers shift with each deletion.
    int row = FindRow(md->record);
    if (row < 0) {
        DeleteMessage(md, storage, true, true, -1, holdBase);
        return;
    }
    const int32_t thread = GetRowThread(row);
    // Record numbers are kept, as they stay good while rows move. With thread 9 on rows 4 to 6 and
    // thread 10 on row 7, starting at row 4 collects the records of rows 4, 5 and 6. Thread 0
    // collects md alone.
    std::vector<int32_t> records{md->record};
    for (int next = row + 1; thread != 0 && next < GetRowCount() && GetRowThread(next) == thread; ++next)
        records.push_back(GetRowRecord(next));
    for (int32_t record : records)
        DeleteMessageID(record, storage, true, true, holdBase);
}
