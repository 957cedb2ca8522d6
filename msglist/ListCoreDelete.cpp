// ListCore: rows leaving the list, unavailable entries and the work after a
// header batch.
#include <cstdio>
#include <vector>

#include "core/Dates.h"
#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "msglist/ArticleRanges.h"
#include "msglist/ListCore.h"
#include "msglist/ListCoreImpl.h"
#include "msglist/ListViewLock.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/MsgBase.h"
#include "transfer/download/Oig.h"

namespace {

constexpr double kUnavailableRecheckSeconds = 600;

}  // namespace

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

void ListCore::DeleteMessageNotif(int32_t record, bool deleteRow)
{
    if (m_list == nullptr)
        return;
    HoldInput();
    int row = -1;
    {
        RowListViewHold hold("DeleteMessageNotif");
        row = FindRow(record);
    }
    if (row >= 0) {
        DeleteMsgMddl(GetRowMd(row), deleteRow);
        m_window->CloseReadingWindow();
    } else {
        Md* md = m_list->FindByRecord(record);
        if (md != nullptr)
            m_list->RemoveMd(md, true);
    }
    ReleaseInput();
}

void ListCore::DeleteMarked()
{
    if (m_rows == nullptr)
        return;
    HoldInput();
    {
        RowListViewHold hold("DeleteMarked");
        const int count = GetRowCount();
        for (int row = 0; row < count; ++row) {
            RowInfo info;
            if (!m_rows->GetRowInfo(row, &info) || (info.display & kRowMarkedDelete) == 0)
                continue;
            Md* md = GetRowMd(row);
            if (md == nullptr)
                continue;
            if (m_window->PaneShows(md->record)) {
                m_window->ClearPane();
                m_shownRecord = -1;
            }
            md->listFlags |= kMdGoingAway;
            if (m_list != nullptr)
                m_list->RemoveMd(md, true);
        }
        m_rows->DeleteMarked();
    }
    PublishFocus();
    ReleaseInput();
}

void ListCore::PurgeHiddenEntries()
{
    igclass* group = GetCurrentGroup();
    if (m_list == nullptr || group == nullptr)
        return;
    m_window->SetStatusText("Deleting duplicate message entries", 1);
    m_window->PumpWaitingMessages();
    BeginLongOperation();
    std::vector<Md*> hidden;
    for (Md* md = m_list->GetAllFirst(); md != nullptr; md = md->allNext)
        if ((md->listFlags & kMdDuplicateId) != 0 && (md->listFlags & kMdPlaceholder) == 0)
            hidden.push_back(md);
    for (Md* md : hidden) {
        group->MessageDelete(md->record, true, false, true, false, false);
        m_list->RemoveMd(md, true);
    }
    EndLongOperation();
}

void ListCore::AfterHeaders(int count)
{
    if (Stopped())
        return;
    if (count <= 0)
        CheckDelUnavail(-1, true);
    else
        RebuildList(false, true, true, true);
    UpdateCommands();
    if (m_online != nullptr && m_online->headerWanted.load() > 0)
        m_online->QueueHeaderDownload(m_online->headerWanted.load(), false, false,
                                      (m_online->headerOptions.load() & 0x4) != 0, false);
}

// ---- Unavailable entries ---------------------------------------------------------

bool ListCore::OutsideRange(const Md* md) const
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr || md->articleNumber == 0)
        return false;
    if (group->kind == kIgSubscribed) {
        if (m_online == nullptr)
            return false;
        const int64_t low = m_online->low.load();
        const int64_t high = m_online->high.load();
        if (low <= 0 && high <= 0)
            return false;
        return md->articleNumber < low || md->articleNumber > high;
    }
    return IsRecordOutsideArticleRange(group, md);
}

bool ListCore::IsUnavailable(const Md* md, bool includePartial) const
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr || !Md::IsValid(md))
        return false;
    if (group->kind != kIgSubscribed && !(group->kind == kIgInterest && Marks(group).serverRange))
        return false;
    const uint32_t status = RowStatus(md, nullptr);
    if ((status & kStatusHeaderOnly) == 0 || (status & kStatusDownloading) != 0)
        return false;
    if ((status & kStatusUnavailable) != 0)
        return true;
    if (includePartial && (status & (kStatusMissingParts | kStatusNotice)) != 0)
        return true;
    if ((status & kStatusNeverUnavailable) != 0)
        return false;
    return OutsideRange(md);
}

int ListCore::CheckUnavailableAtLoad(Md* md, bool deleteIt)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr || !Md::IsValid(md))
        return 0;
    if (group->kind != kIgSubscribed && !(group->kind == kIgInterest && Marks(group).serverRange))
        return 0;
    const uint32_t flags = md->flags;
    if ((flags & kStatusHeaderOnly) == 0 || (flags & (kStatusQueued | kStatusDownloading | kStatusHasFiles)) != 0 ||
        (md->listFlags & kMdGoingAway) != 0)
        return 0;
    const bool unavailable =
        (flags & kStatusUnavailable) != 0 || ((flags & kStatusNeverUnavailable) == 0 && OutsideRange(md));
    if (!unavailable)
        return 0;
    if (deleteIt) {
        group->MessageDelete(md->record, true, false, true, false, false);
        return 2;
    }
    if ((flags & kStatusUnavailable) == 0) {
        md->flags |= kStatusUnavailable;
        WriteStoredFlags(md->record, kStatusUnavailable, 0);
    }
    return 1;
}

int ListCore::CountUnavailableRows() const
{
    RowListViewHold hold("CountUnavailable");
    int count = 0;
    const int rows = GetRowCount();
    for (int row = 0; row < rows; ++row) {
        Md* md = reinterpret_cast<Md*>(m_rows->GetItemData(row));
        if (!Md::IsValid(md)) {
            ++count;
            continue;
        }
        if ((md->flags & kStatusHeaderOnly) == 0)
            continue;
        if ((md->flags & kStatusUnavailable) != 0 || ((md->flags & kStatusNeverUnavailable) == 0 && OutsideRange(md)))
            ++count;
    }
    return count;
}

int ListCore::CheckDelUnavail(int count, bool refresh)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr)
        return 0;
    if (group->kind != kIgSubscribed && !(group->kind == kIgInterest && Marks(group).serverRange))
        return 0;
    GroupListMarks& marks = Marks(group);
    const double now = m_impl->clock.Now();
    if (marks.lastUnavailableCheck != 0 && now - marks.lastUnavailableCheck < kUnavailableRecheckSeconds)
        return 0;
    if (count < 0) {
        RowListViewHold hold("CheckDelUnavail");
        count = 0;
        for (int row = 0; row < GetRowCount(); ++row) {
            Md* md = GetRowMd(row);
            if (md != nullptr && IsUnavailable(md, false))
                ++count;
        }
    }
    if (count == 0)
        return 0;
    const int policy = cfg.unavailableHeaders;
    if (policy == 2) {
        if (!m_window->AskDeleteUnavailable(count))
            return 1;
    } else if (policy != 1) {
        return 1;
    }
    DeleteUnavailable(count, refresh, false);
    return 1;
}

int ListCore::DeleteUnavailable(int expected, bool refresh, bool includePartial)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr || m_list == nullptr)
        return 0;
    BeginBusy();
    BeginLongOperation();
    if (m_base != nullptr) {
        m_base->AllowDeletes(false);
        m_base->HoldFrees(true);
    }
    char text[200];
    if (expected < 2)
        std::snprintf(text, sizeof text, "Deleting messages");
    else
        std::snprintf(text, sizeof text, "Deleting %d messages that are no longer available on server", expected);
    m_window->SetStatusText(text, 1);
    Md* focus = GetRowMd(GetFocusRow());
    const int32_t focusRecord = focus != nullptr ? focus->record : 0;
    SaveListPosition(group);
    if (expected > 0 && m_rows != nullptr)
        m_rows->DeleteAllItems(true);
    int deleted = 0;
    if (LockGroupMb("ROWLSTVW15")) {
        Marks(group).lastUnavailableCheck = m_impl->clock.Now();
        std::vector<Md*> gone;
        for (Md* md = m_list->GetAllFirst(); md != nullptr; md = md->allNext)
            if (IsUnavailable(md, includePartial) && (md->listFlags & kMdGoingAway) == 0 &&
                (md->flags & (kStatusQueued | kStatusDownloading)) == 0 && !CheckPendingDelete(group, md->record))
                gone.push_back(md);
        for (Md* md : gone) {
            md->listFlags |= kMdGoingAway;
            group->MessageDelete(md->record, true, false, true, false, false);
            DeleteMsgMddl(md, true);
            ++deleted;
            m_window->PumpWaitingMessages();
            if (Stopped())
                break;
        }
        UnlockGroupMb();
    }
    MsgBase::RequestFlush(m_base);
    if (m_base != nullptr) {
        m_base->AllowDeletes(true);
        m_base->HoldFrees(false);
    }
    if (!Stopped() && refresh && (deleted > 0 || expected > 0)) {
        if (focusRecord != 0)
            group->SetCurrentMessage(focusRecord, 0);
        RebuildList(false, false, false, true);
    }
    UpdateCommands();
    std::snprintf(text, sizeof text, "Deleted %d message entries that are no longer available on server", deleted);
    m_window->SetStatusText(text, 3);
    EndLongOperation();
    EndBusy(true);
    return Stopped() ? 0 : deleted;
}

void ListCore::MarkUnavailableRange(int64_t low, int64_t high, int server, int newsgroup)
{
    (void)server;
    igclass* group = GetCurrentGroup();
    if (group == nullptr || m_rows == nullptr)
        return;
    if (m_online != nullptr && m_online->headerRequestPending.load() != 0)
        return;
    BeginBusy();
    BeginLongOperation();
    m_window->SetStatusText("Deleting messages that are no longer available", 1);
    int marked = 0;
    bool changed = false;
    for (int row = 0; row < GetRowCount(); ++row) {
        Md* md = GetRowMd(row);
        if (md == nullptr || (md->listFlags & kMdGoingAway) != 0)
            continue;
        if (group->kind == kIgInterest && md->newsgroup != newsgroup)
            continue;
        if ((md->flags & kStatusUnavailable) != 0) {
            ++marked;
            continue;
        }
        if ((md->articleNumber < low || md->articleNumber > high) && md->articleNumber != 0 &&
            (md->flags & kStatusNeverUnavailable) == 0 && (md->flags & kStatusHeaderOnly) != 0) {
            md->flags = (md->flags | kStatusUnavailable) & ~0x24u;
            RefreshRowLook(row);
            WriteStoredFlags(md->record, kStatusUnavailable, 0x24);
            ++marked;
            changed = true;
        }
    }
    if (changed) {
        m_window->UpdateButtons();
        UpdateCommands();
    }
    CheckDelUnavail(marked, true);
    m_window->SetStatusText("", 0);
    EndLongOperation();
    EndBusy(true);
}

// ---- Cancelling downloads ------------------------------------------------------------

void ListCore::RunRequestedCancels()
{
    igclass* group = m_groupToCancel;
    m_groupToCancel = nullptr;
    const bool all = m_cancelAllWithHeaders || m_cancelAllWithoutHeaders;
    const bool withHeaders = m_cancelAllWithHeaders;
    m_cancelAllWithHeaders = m_cancelAllWithoutHeaders = false;
    (void)group;
    (void)all;
    (void)withHeaders;
}

void ListCore::CancelRecordDownload(int32_t record) { (void)record; }
