// ListCore: choosing the shown group, the timer, and the group-event drain.
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "download/Dispatcher.h"
#include "download/Oig.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "msglist/ListCore.h"
#include "msglist/ListCoreImpl.h"
#include "msglist/ListRules.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "postproc/NzbOrders.h"
#include "requests/RequestLock.h"
#include "storage/MbHold.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"
#include "storage/SearchHit.h"

namespace {

// A range event for the same server and newsgroup as the last one is skipped until this much time
// has passed; see the kIgnArticleRange case.
constexpr double kRangeRecheckSeconds = 3600;

}  // namespace

// ---- Group selection -----------------------------------------------------------

int ListCore::SetIG(igclass* group, bool interactive, int32_t message)
{
    // The result is 0 only when RebuildList fails. A stopped list, a parked switch, a group whose
    // session does not open and a base that cannot be locked all return 1, so 1 does not prove
    // that the group is on screen.
    if (Stopped())
        return 1;
    ResetIdleTime();
    igclass* current = GetCurrentGroup();
    if (group == current) {
        if (group != nullptr)
            m_window->EnableCommand(ListCommand::ClearNewMarkers, true);
        return 1;
    }
    // m_entering covers the time between the start of a switch and SetShownGroup, when
    // GetCurrentGroup does not name the new group yet. A repeated request for that group is
    // dropped here instead of being parked.
    if (m_entering != nullptr && group == m_entering)
        return 1;
    // While the list is busy, a base lock is being taken or a drain runs, the switch is only
    // parked for RetryPendingSwitch. There is one slot, so a request for another group replaces
    // the parked one, while a repeat for the same group keeps the first request's interactive and
    // message values.
    if (m_busy > 0 || m_baseLockInProgress.load() || m_drainDepth > 0) {
        if (m_pendingSwitch.set && m_pendingSwitch.group == group)
            return 1;
        m_pendingSwitch.set = true;
        m_pendingSwitch.group = group;
        m_pendingSwitch.interactive = interactive;
        m_pendingSwitch.message = message;
        return 1;
    }

    // From here on each return has to pass EndBusy, or RetryPendingSwitch would go on seeing
    // m_busy above zero. The cursor is restored by the guard below on its own.
    BeginBusy();
    m_entering = group;
    m_window->SetBusyCursor(true);
    struct CursorEnd
    {
        ListWindow* window;
        ~CursorEnd() { window->SetBusyCursor(false); }
    } cursorEnd{m_window};

    // The old group is left.
    if (current != nullptr) {
        // A drain reserved for the old group will not come: the reservation
        // would hold every other taker of the request lock back.
        ClearMrbFlags(kMrbReserveWindow);
        m_window->GroupLeft(current);
        SaveListPosition(current);
        // The width goes to the field that belongs to the group being left: m_groupKind still
        // holds the old group's kind, because it is reassigned only further down. Text results
        // keep a width apart from the other kinds.
        const int width = m_window->SetGroupColumns(-1, 0);
        if (m_groupKind == kIgTextResults)
            m_newsgroupWidth = width;
        else
            m_sizeWidth = width;
        ClearAllMessages();
        FreeList();
        m_cutoffDate = 0;
        m_cutoffUnread = true;
        m_cutoffWithFiles = false;
        ClearNotifications(current, kObserverMessageList);
        // The reservation is ended through m_base, so this has to come before the pointer is
        // cleared.
        MsgBase::EndThreadReservation(m_base);
        m_online = nullptr;
        m_base = nullptr;
        SetShownGroup(nullptr);
    }

    // The new group.
    SetShownGroup(group);
    m_entering = nullptr;
    m_groupKind = group != nullptr ? group->kind : 8;
    m_focusRowDeleted = false;
    SetStatusBarOwner(group);
    // Stays false for a null group and for a group whose session does not open. In the second case
    // the group is still the shown one, but m_online and m_base are not assigned, and the list is
    // not built.
    bool ready = false;
    if (group == nullptr) {
        m_window->ResetMessageCommands();
        m_window->SetGroupColumns(0, m_sizeWidth);
        m_window->SelectGroupFilter(nullptr);
    } else {
        m_window->EnableCommand(ListCommand::ClearNewMarkers, true);
        // Without a session only the message commands are reset. With m_online null, a later drain
        // stops before it reads any events.
        Oig* online = group->OpenSession();
        if (online == nullptr) {
            m_window->ResetMessageCommands();
        } else {
            m_online = online;
            m_base = group->OpenMessageBase(kMbPriority);
            Marks(group).lastUnavailableCheck = 0;
            m_window->SetGroupColumns(group->kind, group->kind == kIgTextResults ? m_newsgroupWidth : m_sizeWidth);
            m_window->SelectGroupFilter(group);
            m_selectFirstRow = false;
            ready = true;
        }
    }
    PublishFocus();

    if (ready && LockGroupMb("SetIG")) {
        // A remembered position wins over a message passed in, unless that message is negative.
        // With currentMessage 500, a message of 900 leaves 500 in place, while -1 is handed to
        // SetCurrentMessage.
        if (group->currentMessage.load() == 0 || message < 0)
            group->SetCurrentMessage(message, 0);
        m_window->ClearPane();
        m_shownRecord = -1;
        // A failed rebuild undoes the switch: the lock and the reservation are given up while
        // m_base is still set, then the group and its pointers are cleared. With no shown group
        // left, a new request for the same group is not mistaken for one already shown.
        if (RebuildList(interactive, true, false, true) == 0) {
            UnlockGroupMb();
            MsgBase::EndThreadReservation(m_base);
            SetShownGroup(nullptr);
            m_online = nullptr;
            m_base = nullptr;
            FreeList();
            PublishFocus();
            m_window->ResetMessageCommands();
            EndBusy(true);
            return 0;
        }
        if (!Stopped()) {
            for (ListCommand command :
                 {ListCommand::ViewInWindow, ListCommand::GetAllParts, ListCommand::LaunchAttachment,
                  ListCommand::SendToPlayer, ListCommand::PostReply, ListCommand::ReplySender, ListCommand::ReplyAll,
                  ListCommand::NextMessage, ListCommand::NextThread})
                m_window->EnableCommand(command, false);
            if (group->kind == kIgSubscribed) {
                m_window->EnableCommand(ListCommand::GetAllNewsgroups, true);
                m_window->EnableCommand(ListCommand::GetNewNewsgroups, true);
                m_window->EnableCommand(ListCommand::Subscribe, true);
            }
            const int kind = group->kind;
            if (kind == kIgSubscribed || kind == kIgInterest || kind == kIgMp3Results || kind == kIgNewsgroupResults ||
                kind == kIgTextResults)
                m_window->EnableCommand(ListCommand::DownloadTagged, true);
            UpdateCommands();
            // Events are requested only after the list has been built, so the failure path above
            // has no registration to take back.
            RequestNotifications(group, kObserverMessageList);
            UnlockGroupMb();
        }
    }
    EndBusy(true);
    return 1;
}

// Runs a switch that SetIG had to park.
void ListCore::RetryPendingSwitch()
{
    if (!m_pendingSwitch.set || m_busy > 0)
        return;
    // The slot is copied and emptied before the call, because SetIG may park the request again: a
    // drain or a base lock in progress is not tested here but still makes SetIG defer. Emptying it
    // afterwards would lose that request.
    const PendingSwitch pending = m_pendingSwitch;
    m_pendingSwitch = PendingSwitch{};
    SetIG(pending.group, pending.interactive, pending.message);
}

// Leaves the group instead of loading it again: SetIG gets a null group. When this is called from
// an event during a drain, SetIG parks the change, so the group stays current until
// RetryPendingSwitch runs.
void ListCore::RefreshIfCurrent(igclass* group)
{
    if (m_online != nullptr && group != nullptr && group == GetCurrentGroup())
        SetIG(nullptr, false, 0);
}

void ListCore::OnTimer()
{
    // The result can be ignored. A busy base makes the drain return 1 before it has taken any
    // event, so a later tick finds them still waiting.
    if (!Stopped())
        DrainGroupEvents(true);
}

// ---- The drain -------------------------------------------------------------------

int ListCore::DrainGroupEvents(bool takeBase)
{
    // Applies the shown group's waiting events to the list. Returns 1 only when the base was asked
    // for and could not be taken, and 0 in the other cases, even if nothing was applied.
    igclass* group = GetCurrentGroup();
    DrainEntryState entryState;
    // The group counts as held by others only when its hold count is above zero while the list has
    // no hold of its own; otherwise the list's own hold would keep its drain out.
    entryState.groupHeldByOthers = group != nullptr && group->holdCount.load() > 0 && m_baseHold.load() == 0;
    entryState.drainRunning = m_drainDepth > 0;
    entryState.requestLockHeld = IsRequestLockHeld();
    entryState.listReady = m_listReady.load();
    entryState.downloadsPaused = GetProgramDispatchWorld().IsPaused();
    entryState.groupShown = group != nullptr;
    switch (EnterDrain(entryState)) {
    case DrainEntry::EndReservation: MsgBase::EndThreadReservation(m_base); return 0;
    case DrainEntry::ReserveRequestLock: return 0;
    case DrainEntry::Run: break;
    }
    // A depth above zero makes SetIG park group switches, so an event handler cannot replace the
    // list while the loop below works on it. The guard lowers the depth on each return path.
    ++m_drainDepth;
    struct DepthEnd
    {
        int& depth;
        ~DepthEnd() { --depth; }
    } depthEnd{m_drainDepth};

    // Cancels asked for while a hold was taken.
    if (m_baseHold.load() == 0)
        RunRequestedCancels();
    if (m_base == nullptr || group == nullptr || m_online == nullptr) {
        if (m_base != nullptr)
            MsgBase::EndThreadReservation(m_base);
        m_impl->input.ProcessPendingMessages();
        return 0;
    }
    // Events stay queued while input is held, a base lock is under way or the list is stopping.
    // The reservation is given up so that it does not outlast this attempt.
    if (GetInputHold() > 0 || m_baseLockInProgress.load() || Stopped()) {
        MsgBase::EndThreadReservation(m_base);
        return 0;
    }
    // With takeBase false the hold stays empty and the drain goes on without taking the base
    // itself.
    BaseHold hold = takeBase ? BaseHold::TryTake(*this, "*ROWLSTVW21", kMbPriority) : BaseHold();
    if (takeBase && !hold)
        return 1;
    // Cleared only once the hold question is settled, so the earlier returns leave the mark set.
    m_pendingDrainFile = false;

    ShowPending();
    // Counts drains that get this far, not seconds. A count of 2 becomes 1 on the first and 0 on
    // the second, which posts the batch-end event that brings a deferred rebuild back to
    // ApplyRebuildRule.
    if (m_rebuildCountdown > 0 && --m_rebuildCountdown == 0)
        EventNotify(group, kIgnBatchEnd, 0, 0, nullptr, 0, 0, 0);
    // The group's mark is turned into an event, so the commands are updated in the same order as
    // the other changes.
    if (group->TakeListChanged())
        EventNotify(group, kIgnListMarkTaken, 0, 0, nullptr, 0, 0, 0);

    // Handlers only note what to open, because the base may be held during the loop. One row and
    // one record are kept, so when several events ask for a window the last one wins.
    int openRow = -1;
    int32_t openRecord = 0;
    DrainBudget budget(m_impl->clock);
    int applied = 0;
    while (GetCurrentGroup() == group && m_online != nullptr) {
        // The budget is asked before an event is taken, so none is taken and then left unapplied.
        // What remains waits for a later drain.
        if (!budget.MayApplyNext(applied))
            break;
        std::unique_ptr<IgnEvent> event = CheckNotification(group, kObserverMessageList);
        if (!event)
            break;
        ++applied;
        CountGroupEvent(static_cast<int>(event->code));
        ApplyEvent(*event, &openRow, &openRecord);
    }
    // Given back before any window opens, so that opening one does not happen under this drain's
    // hold.
    hold.Release();
    if (openRow >= 0)
        m_window->OpenReadingWindow(openRow);
    if (openRecord != 0)
        m_window->OpenMainFile(openRecord);
    m_impl->input.ProcessPendingMessages();
    if (m_refocusCountdown > 0 && --m_refocusCountdown == 0)
        m_window->RefocusSearch();
    return 0;
}

void ListCore::ApplyEvent(const IgnEvent& event, int* openRow, int32_t* openRecord)
{
    igclass* group = GetCurrentGroup();
    const int code = static_cast<int>(event.code);
    // The event has already been taken from the group, so one dropped during a freeze is lost and
    // not replayed when the freeze ends.
    if (m_freeze && IsDroppedWhileFrozen(code))
        return;
    // Stored-message events carry their number in record, the others in firstValue. Cases below
    // that use the number rely on this choice.
    const int32_t record = code == kIgnMessageStored ? event.record : event.firstValue;
    if (SkipsPendingDeletion(code) && CheckPendingDelete(group, record))
        return;
    switch (code) {
    case kIgnMessageStored: {
        int32_t open = 0;
        const int row = OnMessageEvent(event, &open);
        if (row >= 0 && m_rows != nullptr) {
            // The two tests overlap. A value of 0 selects the row without opening it, 0x04 selects
            // and opens it, and 0x40 opens it but leaves the selection alone.
            if ((event.value & 0x40) == 0)
                m_rows->SelectOneItem(row, 2, false);
            if ((event.value & 0x44) != 0)
                *openRow = row;
            PublishFocus();
        }
        if (open != 0)
            *openRecord = open;
        break;
    }
    case kIgnHeadersStored:
    case kIgnBatchEnd: ApplyRebuildRule(event); break;
    case kIgnDownloadFailed: m_window->ShowPaneStatus(event.text); break;
    case kIgnMessageDeleted:
    case kIgnHeadReplaced: {
        // The replaced head's Mph is freed and its pointer cleared before the row is deleted, so
        // the descriptor does not keep a pointer to freed memory.
        if (code == kIgnHeadReplaced && m_list != nullptr) {
            Md* md = m_list->FindByRecord(record);
            if (md != nullptr && md->mph != nullptr) {
                Mph::Free(md->mph);
                md->mph = nullptr;
            }
        }
        // The list's hold is let go around the deletion and taken again after it, so the code that
        // follows runs with the hold it had before. A plain lock is used only when the first try
        // fails.
        const bool held = m_baseHold.load() > 0;
        if (held)
            UnlockGroupMb();
        DeleteMessageNotif(record, true);
        if (held)
            TryLockGroupMb("ROWLSTVW22", kMbPriority) || LockGroupMb("ROWLSTVW22");
        m_window->UpdateButtons();
        UpdateCommands();
        break;
    }
    case kIgnMessageChanged: {
        const int row = FindRow(record);
        if (row >= 0) {
            Md* md = GetRowMd(row);
            if (md != nullptr && m_base != nullptr) {
                // The flags are read again from the base under a short hold of its own. If the
                // hold or the read fails, the old flags stay and the row is still redrawn.
                const MbHold hold(m_base, "Refresh", false, kMbPriority);
                if (hold && m_base->ReadRecord(record))
                    md->flags = m_base->GetFlags();
            }
            RefreshRowLook(row);
            if (row == GetFocusRow())
                ShowRow(row);
        }
        break;
    }
    case kIgnCombinedAdded:
    case kIgnCombinedReplacesHead: {
        const int32_t neighbour = event.secondValue;
        // The head a combined post replaces goes by the head-replaced event
        // that follows this one: when the combined message is gone already or
        // is not shown, that event alone removes the head's row.
        Md* md = LoadDescriptor(record);
        if (md == nullptr)
            break;
        if (FilterTest(md) != kMdFilterShow)
            break;
        // The neighbour's row is the anchor for both outcomes. If it is not listed, after is
        // negative and the new row is added at level 0; otherwise it takes the neighbour's level.
        int after = FindRow(neighbour);
        Md* old = nullptr;
        // Only a replacing post tries to swap the entry in place. When that works, the old
        // descriptor is marked as going away before it is removed; when it does not, the message
        // gets a row of its own.
        if (code == kIgnCombinedReplacesHead && after >= 0 && m_impl->records != nullptr &&
            m_impl->records->ReplaceEntry(md, neighbour, false, &old)) {
            if (Md::IsValid(old)) {
                old->listFlags |= kMdGoingAway;
                m_list->RemoveMd(old, true);
            }
        } else {
            AddRow(md, after >= 0 && m_rows != nullptr ? m_rows->GetItemLevel(after) : 0, after);
        }
        group->changed = true;
        break;
    }
    case kIgnDownloadRemoved:
    case kIgnConnectionStopped: {
        const int row = FindRow(record);
        // A removed download redraws its row at once. A stopped connection does so only when the
        // download records do not report the row as downloading.
        if (row >= 0 &&
            (code == kIgnDownloadRemoved || m_impl->records == nullptr || !m_impl->records->CkMsgDown(row))) {
            RefreshRowLook(row);
            if (row == GetFocusRow())
                m_window->UpdateButtons();
        }
        break;
    }
    case kIgnListMarkTaken: UpdateCommands(); break;
    case kIgnDownloadEnded: DownloadEnded(event); break;
    case kIgnArticleRange: {
        const int64_t low = event.firstWide;
        const int64_t high = event.secondWide;
        // A subscribed newsgroup's own range names neither (its value is the
        // article count); a scan's names the server in value and the
        // newsgroup in the first pointer.
        const bool own = group->kind == kIgSubscribed;
        const int server = own ? group->serverId : event.value;
        const int newsgroup = own ? group->newsgroupIndex : static_cast<int>(event.firstPointer);
        const double now = m_impl->clock.Now();
        // Only the last server and newsgroup are remembered. After a check at second 1000, the
        // same pair is skipped at 4000 and checked again at 4600, while a different pair is
        // checked at once and replaces it.
        if (server != m_lastRangeServer || newsgroup != m_lastRangeNewsgroup ||
            now - m_lastRangeTime >= kRangeRecheckSeconds) {
            m_lastRangeServer = server;
            m_lastRangeNewsgroup = newsgroup;
            m_lastRangeTime = now;
            m_lastRangeLow = low;
            MarkUnavailableRange(low, high, server, newsgroup);
        }
        break;
    }
    case kIgnPartGoing: {
        // Parts are only marked here, and kIgnPartsGone deletes the marked rows together. Losing
        // the focus row is remembered so that a later select or combined-stored event may move the
        // selection.
        const int row = FindRow(record);
        if (row >= 0 && m_rows != nullptr) {
            Md* md = GetRowMd(row);
            if (md != nullptr)
                md->listFlags |= kMdGoingAway;
            m_rows->MarkForDelete(row);
            if (row == GetFocusRow())
                m_focusRowDeleted = true;
        }
        break;
    }
    case kIgnPartsGone: DeleteMarked(); break;
    case kIgnSelectRow:
    case kIgnCombinedStored: {
        // The selection moves only when the event asks for it through secondValue or when the
        // focus row was lost. A combined post must also be the focus row and the only selected
        // one, so a selection made elsewhere is not disturbed. The lost-focus mark is used up
        // either way.
        const int row = FindRow(record);
        if (row < 0) {
            m_focusRowDeleted = false;
        } else if (code == kIgnSelectRow && (event.secondValue != 0 || m_focusRowDeleted)) {
            m_rows->SelectOneItem(row, 2, false);
            LeftClick(row, false, 0, 0);
        } else if (code == kIgnCombinedStored && row == GetFocusRow() && m_rows->GetSelectedCount() == 1 &&
                   (event.secondValue != 0 || m_focusRowDeleted)) {
            m_rows->SelectOneItem(row, 2, false);
            LeftClick(row, false, 0, 0);
        }
        if (row >= 0)
            m_focusRowDeleted = false;
        UpdateCommands();
        break;
    }
    case kIgnShowCombined:
        if (FindRow(record) >= 0)
            m_window->OpenMainFile(record);
        break;
    case kIgnGroupRemoved: RefreshIfCurrent(group); break;
    case kIgnNewMail:
        // A group with sort order 0, or with fewer than two rows, is not rebuilt. Otherwise the
        // position is saved first, because the rebuild replaces the rows it refers to.
        if (SortOrderOf(group) != 0 && GetRowCount() > 1) {
            SaveListPosition(group);
            RebuildList(false, false, true, true);
        }
        break;
    case kIgnMp3Results:
    case kIgnFileResults: {
        // Stored as messages of the group, each a new row at the end.
        SearchHit* chain = event.hits != nullptr ? event.hits->Take() : nullptr;
        SetDispatchPause(true);
        AddSearchHits(chain);
        SetDispatchPause(false);
        break;
    }
    case kIgnCancelDownload: CancelRecordDownload(record); break;
    case 24:
        RebuildList(false, false, true, true);
        Marks(group).rebuiltAutomatically = true;
        break;
    // Both codes share the lookup, and the last argument tells them apart: true for 25, false for
    // kIgnClearFlags. The row is redrawn only when ChangeStatusFlags reports a change.
    case 25:
    case kIgnClearFlags: {
        const uint32_t flags = static_cast<uint32_t>(event.secondValue);
        const int row = FindRow(record);
        Md* md = row >= 0 ? GetRowMd(row) : nullptr;
        if (md != nullptr && ChangeStatusFlags(m_base, md, flags, code == 25))
            RefreshRowLook(row);
        break;
    }
    default: break;
    }
}

// Decides whether stored headers or a finished batch change the list now or later. A deferral
// starts the countdown in DrainGroupEvents, whose batch-end event returns here and asks the rule
// again.
void ListCore::ApplyRebuildRule(const IgnEvent& event)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr)
        return;
    GroupListMarks& marks = Marks(group);
    // The rule sees only this snapshot, so whatever it should weigh has to be filled in before
    // either call below.
    RebuildState state;
    state.rows = GetRowCount();
    state.longOperation = m_longOperation.load() > 0;
    state.rebuiltAutomatically = marks.rebuiltAutomatically;
    state.rebuildPending = marks.rebuildPending;
    state.frozen = m_freeze;
    state.stopping = Stopped();
    state.refreshSeconds = GetListRefreshSeconds();
    if (event.code == kIgnHeadersStored) {
        const RebuildAction action = m_impl->rule.HeadersStored(event.value, state);
        if (action == RebuildAction::Defer) {
            m_rebuildCountdown = kRebuildCountdownTicks;
            // Set only for deferred headers, so that the later RebuildDue call can see that they
            // are still waiting.
            marks.rebuildPending = true;
            return;
        }
        AfterHeaders(event.firstValue);
        marks.rebuiltAutomatically = true;
        return;
    }
    const RebuildAction action = m_impl->rule.RebuildDue(event.firstValue, state);
    if (action == RebuildAction::Ignore)
        return;
    if (action == RebuildAction::Defer) {
        m_rebuildCountdown = kRebuildCountdownTicks;
        return;
    }
    // A subscribed newsgroup with an open session goes through AfterHeaders; any other group has
    // its list rebuilt directly.
    if (m_online != nullptr && group->kind == kIgSubscribed)
        AfterHeaders(1);
    else
        RebuildList(false, false, true, true);
    marks.rebuiltAutomatically = true;
}

void ListCore::DownloadEnded(const IgnEvent& event)
{
    igclass* group = GetCurrentGroup();
    const int32_t record = event.firstValue;
    const int result = event.secondValue;
    const int row = FindRow(record);
    // A message may have a descriptor but no row. Its flags still have to change, so the list is
    // searched by record when no row is found.
    Md* md = row >= 0 ? GetRowMd(row) : (m_list != nullptr ? m_list->FindByRecord(record) : nullptr);
    if (md == nullptr)
        return;
    if ((md->flags & kStatusHeaderOnly) == 0 && md->recordParts == 0) {
        // A stored message fetched again keeps what it had when the fetch failed.
        md->flags &= ~(kStatusQueued | kStatusDownloading);
        if (row >= 0)
            RefreshRowLook(row);
        UpdateCommands();
        return;
    }
    if (row >= 0) {
        // The pane now holds the result text instead of the message, so the shown record is
        // forgotten.
        if (m_window->PaneShows(record)) {
            m_window->ShowPaneText(event.text, -1, true);
            m_shownRecord = -1;
        }
        // The download flags are cleared first, then the result adds its own: -11 sets the notice
        // flag, -2 marks the message unavailable, -5 adds nothing, and any other result tags it
        // again.
        md->flags &= ~(kStatusTagged | kStatusQueued | kStatusDownloading | kStatusMultipartQueued);
        if (result == -11) {
            md->flags |= kStatusNotice;
        } else if (result == -5) {
        } else if (result == -2) {
            md->flags |= kStatusUnavailable;
        } else {
            md->flags |= kStatusTagged;
            group->SetTaggedCount(1);
        }
        RefreshRowLook(row);
        if (row == GetFocusRow())
            m_window->UpdateButtons();
        UpdateCommands();
        return;
    }
    // There is no row to redraw, so only the descriptor and the group's tagged count are touched.
    md->flags &= ~(kStatusTagged | kStatusQueued);
    if (result == -2) {
        md->flags |= kStatusUnavailable;
    } else {
        md->flags &= ~kStatusDownloading;
        md->flags |= kStatusTagged;
        group->SetTaggedCount(1);
    }
}

void ListCore::ShowPending()
{
    PendingShow& pending = m_pendingShow;
    // A countdown of 0 means nothing is waiting. With 2, the first drain lowers it to 1 and
    // returns, and the second reaches 0 and shows the message.
    if (pending.countdown <= 0 || --pending.countdown > 0)
        return;
    igclass* group = GetCurrentGroup();
    // Copied and reset before anything is shown, so that a new request made during the display is
    // not wiped out afterwards.
    const PendingShow show = pending;
    pending = PendingShow{};
    // Negative records choose a special display: -1 shows the row information for mdRecord, and -2
    // shows a fixed text. Other values name a stored message.
    if (show.record == -1) {
        ShowRowInfo(FindRow(show.mdRecord));
    } else if (show.record == -2) {
        m_window->ShowPaneText("This message is no longer available on the server, but countless more are.", -1, true);
        m_shownRecord = -1;
    } else {
        const int row = FindRow(show.record);
        Md* md = row >= 0 ? GetRowMd(row) : nullptr;
        // The row may have gone or been marked for deletion during the countdown, and then nothing
        // is shown.
        if (md == nullptr || (md->listFlags & kMdGoingAway) != 0)
            return;
        // Read before the flag is cleared, because the group's new count may drop only for a
        // message that was still unread.
        const bool wasUnread = (md->flags & kStatusUnread) != 0;
        md->flags &= ~kStatusUnread;
        uint32_t stored = show.status & ~kStatusUnread;
        if ((show.status & kStatusHasFiles) != 0)
            stored |= kStatusHasFiles;
        // Only the low 16 bits come from the stored status; the upper ones belong to the list and
        // are kept. Flags of 0x00030001 with stored 0x0020 give 0x00030020 here.
        md->flags = (md->flags & ~0xFFFFu) | (stored & 0xFFFFu);
        md->flags &= ~kStatusUnread;
        WriteStoredFlags(md->record, stored & kStatusHasFiles, kStatusUnread);
        RefreshRowLook(row);
        if (wasUnread && (show.status & kStatusNotNew) == 0 && group != nullptr)
            group->AddNewCount(-1);
        // A notice is shown without the find text and is not recorded as the shown message, so
        // m_shownRecord becomes -1.
        if ((md->flags & kStatusNotice) == 0) {
            m_window->ShowStoredMessage(md->record, m_impl->findText);
            m_shownRecord = md->record;
        } else {
            m_window->ShowStoredMessage(md->record, nullptr);
            m_shownRecord = -1;
        }
    }
    m_window->UpdateButtons();
}
