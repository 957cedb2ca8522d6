/*
 * Finds header-only rows whose article has left the news server's range, and marks or deletes
 * them. While the list loads, one message at a time is tested and then marked or deleted on the
 * spot. Later a newly reported range marks the rows outside it, and their count goes through the
 * time limit and the policy before a deletion pass starts. That pass tests the rows again itself,
 * so the count steers status text and row handling, not which rows go.
 */
#include "msglist/Unavailable.h"

#include <atomic>
#include <cstdio>

#include "core/Dates.h"
#include "core/IgBase.h"
#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "msglist/ArticleRanges.h"
#include "msglist/RowStatus.h"
#include "storage/MbHold.h"
#include "storage/Md.h"
#include "storage/MsgBase.h"

namespace {

// One deletion pass at a time in the whole program.
std::atomic<bool> g_passRunning{false};

// Both ends count as inside: with a range of 100 to 200, articles 99 and 201 are outside while 100
// and 200 are not. An interest group's row without a server in tag21 has no range to be compared
// with, so it stays available.
bool OutsideRange(const Md* md, const UnavailableScope& scope)
{
    if (scope.kind == kIgSubscribed)
        return md->articleNumber < scope.low || md->articleNumber > scope.high;
    if (md->tag21 == kMdTag21Unset)
        return false;
    return MessageIsUnavailable(md->articleNumber, md->tag21, md->newsgroup, true);
}

// A recordParts of 0 skips the comparison; 3 of 5 parts present adds the missing-parts bit. The
// bit goes into the returned value and md stays as it was.
uint32_t StatusWithParts(const Md* md)
{
    uint32_t status = RowStatus(md, nullptr);
    if (md->recordParts > 0 && md->recordPartsPresent < md->recordParts)
        status |= kStatusMissingParts;
    return status;
}

}  // namespace

bool UnavailableScope::Applies() const { return kind == kIgSubscribed || (kind == kIgInterest && serverRange); }

double UnavailableHost::Now() { return GetUtcNow(); }

int UnavailableHost::GetPolicy() { return cfg.unavailableHeaders; }

bool IsUnavailable(const Md* md, const UnavailableScope& scope, bool includePartial)
{
    if (!scope.Applies() || !Md::IsValid(md))
        return false;
    const uint32_t status = StatusWithParts(md);
    if ((status & kStatusHeaderOnly) == 0 || (status & kStatusDownloading) != 0)
        return false;
    // A mark set earlier wins over kStatusNeverUnavailable, since that bit is tested further down;
    // the check at load tests it first.
    if ((status & kStatusUnavailable) != 0)
        return true;
    if (includePartial && (status & (kStatusMissingParts | kStatusNotice)) != 0)
        return true;
    if ((status & kStatusNeverUnavailable) != 0)
        return false;
    return OutsideRange(md, scope);
}

int CheckUnavailableAtLoad(igclass* group, MsgBase* base, Md* md, const UnavailableScope& scope, bool deleteIt)
{
    if (!scope.Applies() || !Md::IsValid(md))
        return 0;
    const uint32_t flags = md->flags;
    if ((flags & kStatusHeaderOnly) == 0 || (flags & (kStatusQueued | kStatusDownloading | kStatusHasFiles)) != 0 ||
        (md->listFlags & kMdGoingAway) != 0 || (flags & kStatusNeverUnavailable) != 0)
        return 0;
    if ((flags & kStatusUnavailable) == 0 && !OutsideRange(md, scope))
        return 0;
    if (deleteIt && group != nullptr) {
        group->MessageDelete(md->record, true, false, true, false, false);
        return 2;
    }
    md->flags |= kStatusUnavailable;
    if (const MbHold hold{base, "CheckUnavailableAtLoad"}) {
        // The bit is added to the flags just read from the record, which keeps the other stored
        // bits. If the hold or the read fails, the mark stays in memory alone.
        if (base->ReadRecord(md->record))
            base->SetFlags(base->GetFlags() | kStatusUnavailable, true);
    }
    return 1;
}

bool UnavailableEntries::CheckDelUnavail(int count, bool refresh)
{
    const UnavailableScope scope = m_host.GetScope();
    // With the last check at 1000 s, a call at 1599 s returns here and one at 1600 s goes on.
    if (!scope.Applies() || m_host.Now() - m_host.GetLastCheck() < kUnavailableCheckSeconds)
        return false;
    // A count of 0 or more is taken as given. Partial messages are left out here, as in the
    // deletion below.
    if (count < 0) {
        count = 0;
        for (const Md* md : m_host.GetRowDescriptors()) {
            if (IsUnavailable(md, scope, false))
                ++count;
        }
    }
    if (count == 0)
        return false;
    const int policy = m_host.GetPolicy();
    if (policy == 2 && !m_host.AskDelete(count))
        return true;
    if (policy != 1 && policy != 2)
        return true;
    DeleteUnavailable(count, refresh, false);
    return true;
}

int UnavailableEntries::DeleteUnavailable(int expected, bool refresh, bool includePartial)
{
    bool idle = false;
    // Pump can deliver a message that starts another deletion on this same thread, so a second
    // entry leaves with 0 instead of waiting.
    if (!g_passRunning.compare_exchange_strong(idle, true))
        return 0;
    m_host.BeginPass();
    MsgBase* base = m_host.GetBase();
    if (base != nullptr) {
        base->AllowDeletes(false);
        base->HoldFrees(true);
    }
    char text[160];
    if (expected < 2)
        std::snprintf(text, sizeof text, "Deleting messages");
    else
        std::snprintf(text, sizeof text, "Deleting %d messages that are no longer available on server", expected);
    m_host.SetTaskStatus(text, 1);
    // Focus and descriptors are read before the rows may be removed: the rebuild needs the record
    // and the loop needs the rows.
    const int32_t focus = m_host.GetFocusRecord();
    const UnavailableScope scope = m_host.GetScope();
    std::vector<Md*> rows = m_host.GetRowDescriptors();
    bool rowsRemoved = false;
    if (expected > 0) {
        m_host.RemoveAllRows();
        rowsRemoved = true;
    }
    MbHold hold(base, "ROWLSTVW15");
    m_host.SetLastCheck(m_host.Now());
    int deleted = 0;
    bool stopped = false;
    igclass* group = m_host.GetGroup();
    for (Md* md : rows) {
        if (g_Stopping.load(std::memory_order_acquire)) {
            stopped = true;
            break;
        }
        if (!Md::IsValid(md) || (md->listFlags & kMdGoingAway) != 0 || !IsUnavailable(md, scope, includePartial))
            continue;
        const int32_t record = md->record;
        if (m_host.IsBeingDownloaded(record) || m_host.IsDeletionPending(record))
            continue;
        md->listFlags |= kMdGoingAway;
        if (group != nullptr)
            group->MessageDelete(record, false, false, true, false, false);
        if (!rowsRemoved)
            m_host.DeleteRow(md);
        ++deleted;
        if (expected > 1) {
            std::snprintf(text, sizeof text, "Deleting %d messages that are no longer available on server (%d)",
                          expected, deleted);
            m_host.SetTaskStatus(text, 1);
        }
        // With no expected count the rows stay until the first deletion, so a pass that finds
        // nothing leaves the list alone. Once they are gone the rebuild is forced.
        if (expected < 1 && !rowsRemoved) {
            refresh = true;
            m_host.RemoveAllRows();
            rowsRemoved = true;
        }
        m_host.Pump();
    }
    hold.Release();
    // An expected count has removed the rows up front, so the list needs rebuilding even when
    // nothing was deleted.
    if (!stopped && refresh && (deleted > 0 || expected > 0))
        m_host.Rebuild(focus);
    m_host.UpdateCommands();
    std::snprintf(text, sizeof text, "Deleted %d message entries that are no longer available on server", deleted);
    m_host.SetTaskStatus(text, 3);
    if (base != nullptr) {
        base->AllowDeletes(true);
        base->HoldFrees(false);
    }
    m_host.EndPass();
    g_passRunning.store(false);
    return stopped ? 0 : deleted;
}

int UnavailableEntries::MarkUnavailableRange(int64_t low, int64_t high, int server, int newsgroup)
{
    if (m_host.IsHeaderDownloadRunning())
        return 0;
    const UnavailableScope scope = m_host.GetScope();
    m_host.BeginPass();
    m_host.SetTaskStatus("Deleting messages that are no longer available", 1);
    MsgBase* base = m_host.GetBase();
    int marked = 0;
    int changed = 0;
    for (Md* md : m_host.GetRowDescriptors()) {
        if (!Md::IsValid(md) || (md->listFlags & kMdGoingAway) != 0)
            continue;
        if (scope.kind == kIgInterest && (md->tag21 != server || md->newsgroup != newsgroup))
            continue;
        const bool outside = md->articleNumber < low || md->articleNumber > high;
        if (outside && (md->flags & kStatusNeverUnavailable) == 0 && (md->flags & kStatusHeaderOnly) != 0 &&
            (md->flags & kStatusUnavailable) == 0) {
            md->flags = (md->flags | kStatusUnavailable) & ~(kStatusTagged | kStatusQueued);
            m_host.UpdateRow(md);
            if (const MbHold hold{base, "MarkUnavailableRange"}) {
                if (base->ReadRecord(md->record))
                    base->SetFlags(base->GetFlags() | kStatusUnavailable, true);
            }
            ++changed;
        }
        // Rows marked by an earlier report count too: 3 old and 2 new marks give 5, while changed
        // is 2.
        if ((md->flags & kStatusUnavailable) != 0)
            ++marked;
    }
    if (changed > 0)
        m_host.UpdateCommands();
    // A deletion started here calls BeginPass again inside this pass, so the host's begin and end
    // calls must nest.
    CheckDelUnavail(marked, true);
    m_host.SetTaskStatus("", 0);
    m_host.EndPass();
    return marked;
}
