// One combining pass over a group's message base, the walk that decides which
// groups get one, and the rebuild of multipart heads after a relinking rebuild.
#include "postproc/BackMP.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/ActiveFile.h"
#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "core/cfgclass.h"
#include "decoding/PendingFileSets.h"
#include "download/Oig.h"
#include "interest/BlockDb.h"
#include "interest/Screening.h"
#include "interest/igclass.h"
#include "storage/CFio.h"
#include "storage/MbHold.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"

namespace {

constexpr int kBasePriority = 4;
constexpr double kDaySeconds = 86400;
constexpr double kExpiryGrace = 15;
constexpr int kSenderSize = 150;  // the blocked-sender test reads at most 149 characters
constexpr int kActiveRebuildKind = 6;

evlclass* Log() { return g_EventLog.load(std::memory_order_acquire); }

const char* NameOf(const igclass* group) { return group->GetDisplayName(true); }

// A header download the group's online context holds back (what is left of
// a fetch larger than one batch) is queued once the pass has grouped what came
// so far. It continues the fetch, so it never starts again from scratch.
void QueueDeferredHeaders(igclass* group)
{
    Oig* context = group->GetSession();
    if (context == nullptr || context->headerRequestPending.load() != 0)
        return;
    const int count = context->headerWanted.load();
    if (count <= 0)
        return;
    const uint32_t options = context->headerOptions.load();
    context->QueueHeaderDownload(count, (options & kHdrOptBodies) != 0, false, (options & kHdrOptNewest) != 0,
                                 (options & kHdrOptTag) != 0);
}

// Subscribed groups have their parts combined in any case, interest groups only while they hold
// headers only.
bool IsCombinedKind(const igclass* group)
{
    return group->kind == kIgSubscribed || (group->kind == kIgInterest && group->headersOnly != 0);
}

// The status texts of a pass.
enum class Step
{
    kRebuild,
    kCombine,
    kDelete,
};

// A status text with the group's name, and the same without it for a
// protected group while protected names are hidden.
void ShowStatus(const igclass* group, Step step, int percent)
{
    char text[kTaskTextSize];
    char alternate[kTaskTextSize];
    const char* name = NameOf(group);
    switch (step) {
    case Step::kRebuild:
        std::snprintf(text, sizeof text, "Rebuilding multipart message lists for %s  (%d%%)", name, percent);
        std::snprintf(alternate, sizeof alternate, "Rebuilding multipart message lists  (%d%%)", percent);
        break;
    case Step::kCombine:
        std::snprintf(text, sizeof text, "Combining message parts for %s  (%d%%)", name, percent);
        std::snprintf(alternate, sizeof alternate, "Combining message parts (%d%%)", percent);
        break;
    case Step::kDelete:
        std::snprintf(text, sizeof text, "Deleting expired and duplicate messages for %s  (%d%%)", name, percent);
        std::snprintf(alternate, sizeof alternate, "Deleting expired and duplicate messages (%d%%)", percent);
        break;
    }
    // The text is replaced on each call, but the status is made active only if it is not so yet.
    // PassHold clears it when the pass ends.
    TaskStatus& status = GetBackMPStatus();
    status.SetText(text, alternate, group->IsProtected());
    if (status.GetState() != kTaskActive)
        status.SetActive(kTaskLevelProgram, group);
}

// Whether a pass may go on before its next record.
enum class GoOn
{
    kYes,
    kAbandon,        // quietly
    kAbandonLogged,  // with the suspend line
};

// Asked before each record and each deletion. While background work is not allowed it waits here,
// up to kBmpSuspendPolls sleeps of kBmpGatePollMs, with the pass still holding its group and base.
// Shutdown or a hold-off found on entry, and a base that is not quiet, end the pass without a log
// line.
GoOn MayGoOn(igclass* group, MsgBase* base)
{
    BackMPSeam& seam = GetBackMPSeam();
    if (IsShuttingDown() || seam.HoldOff())
        return GoOn::kAbandon;
    if (!seam.BackgroundAllowed()) {
        for (int polls = 1;; ++polls) {
            if (!seam.Sleep(kBmpGatePollMs) || IsShuttingDown() || seam.IsShown(group))
                return GoOn::kAbandonLogged;
            // Tested on each poll, so a pass that is merely waiting gives the base up early and
            // does not sit out the whole wait.
            if (!seam.Quiet(base))
                return GoOn::kAbandon;
            // Tested before the poll limit, so permission that arrives during the last sleep still
            // lets the pass go on.
            if (seam.BackgroundAllowed())
                break;
            if (polls >= kBmpSuspendPolls)
                return GoOn::kAbandonLogged;
        }
    }
    if (!seam.Quiet(nullptr) || seam.IsShown(group))
        return GoOn::kAbandonLogged;
    if (!seam.Quiet(base))
        return GoOn::kAbandon;
    return GoOn::kYes;
}

// False (with the suspend line when asked) when the pass must stop.
bool Continue(igclass* group, MsgBase* base, int read)
{
    // A false answer makes BackMP return at once; PassHold then releases everything. The count of
    // records read serves the log line only.
    const GoOn verdict = MayGoOn(group, base);
    if (verdict == GoOn::kAbandonLogged)
        LogEvent(Log(), kEventNote, "Suspending part processing of %s after %d messages.", NameOf(group), read);
    return verdict == GoOn::kYes;
}

bool MatchesGroupExclude(const igclass* group, const char* subject)
{
    // The local shared_ptr keeps this filter set alive during the match, even if the group is
    // given another set meanwhile.
    std::shared_ptr<const IgFilters> filters = group->GetFilters();
    return filters != nullptr && filters->exclude != nullptr && filters->exclude->MatchesText(subject);
}

// What the rules decide for one record.
enum class Ruling
{
    kKeep,
    kDrop,
};

// The first rule that applies decides: KeepRecord, then expiry, blocked senders, the global filter
// and the group's own exclude filter. Some expired records are kept by a return inside the expiry
// branch and never reach the sender and subject tests.
Ruling Decide(igclass* group, const Md* md, double expiryLimit)
{
    if (!KeepRecord(group, md))
        return Ruling::kDrop;
    const uint32_t flags = md->flags;
    const bool protectedMark = (flags & (kBmpNew | kBmpMarked20 | kBmpMarked80)) != 0;
    // A limit of 0 means no expiry. Records that are new or carry the 0x20 or 0x80 mark do not
    // expire, nor do those CheckRdcMessage answers for.
    if (expiryLimit > 0 && md->date < expiryLimit && !protectedMark && !CheckRdcMessage(group, md->record)) {
        if ((flags & kBmpHeaderOnly) != 0)
            return Ruling::kDrop;
        // From here the record is more than a header. Without deleteDownloaded its age does not
        // matter and it goes on to the sender and subject tests.
        if (group->deleteDownloaded != 0) {
            if (group->headersOnly != 0 && (flags & kBmpRead) != 0)
                return Ruling::kKeep;
            // A record with saved files outlives the limit unless the group expires those too.
            if (md->savedFiles == 0 || group->expireWithAttachments != 0)
                return Ruling::kDrop;
            return Ruling::kKeep;
        }
    }
    char sender[kSenderSize];
    md->GetFrom(sender, sizeof sender);
    if (BlockDb::IsBlocked(sender))
        return Ruling::kDrop;
    char subject[kMdSubjectSize];
    md->GetSubject(subject, false);
    // The subject is header: the global filter drops it in either of its modes.
    if (cfg.ExclusionMatches(subject))
        return Ruling::kDrop;
    if (MatchesGroupExclude(group, subject))
        return Ruling::kDrop;
    return Ruling::kKeep;
}

// The marks a kept record carries after the first pass of a run: 0x20 and
// 0x80 go, and it becomes new unless it was refused.
uint32_t FirstPassFlags(uint32_t flags)
{
    // A record with neither mark stays as it is: it does not become new just by being read, and
    // BackMP sees equal flags and skips the write.
    if ((flags & (kBmpMarked20 | kBmpMarked80)) == 0)
        return flags;
    flags &= ~(kBmpMarked20 | kBmpMarked80);
    if ((flags & kBmpRefused) == 0)
        flags |= kBmpNew;
    return flags;
}

// What one pass holds, released however it ends.
struct PassHold
{
    igclass* group = nullptr;
    // Set only after BusyTry succeeded, so the destructor never clears a busy state that belongs
    // to another thread.
    bool busy = false;
    MbHold baseHold;
    std::unique_ptr<MdList> list;

    ~PassHold()
    {
        GetBackMPStatus().Clear();
        // The list goes while the base is still held, since its records were loaded from that
        // base.
        list.reset();
        // The pointer is taken before Release, after which the hold can no longer be asked. It
        // stays null when the base was never taken, and then there is nothing to flush.
        MsgBase* base = baseHold.Holds() ? baseHold.GetBase() : nullptr;
        baseHold.Release();
        if (busy)
            group->BusyClear();
        if (base != nullptr) {
            // An abandoned pass asks for the flush too, since it may already have changed flags or
            // deleted records.
            MsgBase::RequestFlush(base);
            LogEvent(Log(), kEventNote, "Finished combining parts for %s", NameOf(group));
        }
    }
};

}  // namespace

// Only a bare header without the 0x20 and 0x80 marks, in a group whose parts are combined, can be
// turned down here. A refused one goes even if it also has the keep flag, because that test comes
// first.
bool KeepRecord(igclass* group, const Md* md)
{
    if (!IsCombinedKind(group))
        return true;
    const uint32_t flags = md->flags;
    if ((flags & kBmpHeaderOnly) == 0 || (flags & (kBmpMarked20 | kBmpMarked80)) != 0)
        return true;
    if ((flags & kBmpRefused) != 0)
        return false;
    if ((flags & kBmpKeep) != 0)
        return true;
    // An interest group has no single article range to compare with here, so the seam is asked
    // about the record.
    if (group->kind == kIgInterest)
        return !GetBackMPSeam().IsUnavailable(group, md);
    const Oig* context = group->GetSession();
    if (context == nullptr)
        return true;
    const int64_t low = context->low.load();
    const int64_t high = context->high.load();
    // A low of 0 is taken as no known range, and dropping by it could empty the group.
    if (low == 0)
        return true;
    // Both ends belong to the range: with low 100 and high 500, articles 100 and 500 stay while 99
    // and 501 go.
    return md->articleNumber >= low && md->articleNumber <= high;
}

// The tests only ever set backgroundWork; a completed BackMP clears it. A group once found due
// therefore stays due through refused and abandoned passes, even if none of the tests holds any
// more.
bool BackMPPassDue(igclass* group, double now)
{
    if (!IsCombinedKind(group))
        return false;
    const double since = now - group->refreshTime.load();
    const bool stale = group->listStale.load() != 0;
    if ((stale || group->refreshPending.load()) && since > kBmpStaleSeconds)
        group->backgroundWork = 1;
    if (stale && group->headerOnlyCount.load() > kBmpAddedRecords)
        group->backgroundWork = 1;
    // A stale list makes a subscribed group due at once. An interest group has to wait for
    // kBmpStaleSeconds or for more than kBmpAddedRecords header records.
    if (stale && group->kind == kIgSubscribed)
        group->backgroundWork = 1;
    // Expiry depends on the clock, so a group with expiry on gets a pass from time to time even if
    // nothing was added.
    if (group->expiryOn != 0 && since > kBmpExpirySeconds)
        group->backgroundWork = 1;
    return group->backgroundWork.load() != 0;
}

// Does nothing unless the base carries kFioRelinked. BackMP calls it with the base held and before
// it reads backgroundBookkeeping, which a complete rebuild sets to 0.
void RebuildMultipartList(igclass* group)
{
    MsgBase* base = group->messageBase;
    if (base == nullptr || (base->GetFileFlags() & kFioRelinked) == 0)
        return;
    LogEvent(Log(), kEventNote, "Rebuilding multipart messages for %s", NameOf(group));
    ShowStatus(group, Step::kRebuild, 0);
    char folder[kPathSize];
    if (!group->GetFolder(folder, sizeof folder))
        folder[0] = '\0';
    ActiveFileBegin(folder, "Rebuilding multipart lists", group->number, kActiveRebuildKind, 1, 0);

    // The heads first, then each remade: remaking one rewrites or deletes
    // records, which must not disturb the read order.
    std::vector<int32_t> heads;
    base->Rewind();
    for (int32_t address = 0; base->ReadNext(&address);)
        if ((base->GetFlags() & kBmpHead) != 0)
            heads.push_back(address);
    int shown = 0;
    for (size_t i = 0; i < heads.size() && !IsShuttingDown(); ++i) {
        UpdateMultipartHead(group, heads[i]);
        const int percent = static_cast<int>((i + 1) * 100 / heads.size());
        if (percent != shown) {
            shown = percent;
            ShowStatus(group, Step::kRebuild, percent);
        }
    }
    // After a shutdown midway the relinked flag stays set, so the next pass starts the rebuild
    // again from the first head.
    if (!IsShuttingDown()) {
        base->SetFileFlags(base->GetFileFlags() & ~kFioRelinked);
        base->TruncMain();
        base->TruncMp();
        base->SetSafe(false, true);
        // The next grouping takes every record again.
        group->backgroundBookkeeping = 0;
        group->changed = true;
    }
    ActiveFileEnd(group->number, 1);
    LogEvent(Log(), kEventNote, "Completed multipart rebuild for %s", NameOf(group));
}

// Runs one pass: read each record, collect those to drop, hand ungrouped headers to the list,
// delete, then settle the pending parts. True only when all of it was done. backgroundWork is
// raised first and lowered last, so a group that was refused or cut short is due again on the next
// walk.
bool BackMP(igclass* group)
{
    BackMPSeam& seam = GetBackMPSeam();
    group->backgroundWork = 1;
    if (seam.IsShown(group) || !group->BusyTry())
        return false;
    // Made right after BusyTry succeeded, so each return below gives the busy state back.
    PassHold hold;
    hold.group = group;
    hold.busy = true;
    MsgBase* base = group->OpenMessageBase(kBasePriority);
    // Busy: another thread holds the base.
    if (base == nullptr || MsgBase::CanAccess(base, true))
        return false;
    hold.baseHold = MbHold::TryTake(base, "BackMP", false, kBasePriority);
    if (!hold.baseHold)
        return false;

    const double now = seam.LocalNow();
    // With expiryDays 2 the limit is now - 172800 + 15, so a record falls under it once it is more
    // than 172785 seconds old.
    const double expiryLimit =
        group->expiryOn != 0 && group->expiryDays > 0 ? now - group->expiryDays * kDaySeconds + kExpiryGrace : 0;
    const int records = base->CountRecords();
    LogEvent(Log(), kEventNote, "Combining %d message parts for %s", records, NameOf(group));
    hold.list = std::make_unique<MdList>(group);
    MdList* list = hold.list.get();
    std::vector<int32_t> drops;
    drops.reserve(1000);

    RebuildMultipartList(group);

    if (!seam.IsShown(group))
        group->refreshPending = false;
    // Reset before the records are read: a mark set while the pass runs is still there afterwards
    // and makes another pass due.
    group->listStale = 0;
    group->headerOnlyCount = 0;
    group->changed = true;

    const bool firstPass = !group->firstPassDone.load();
    // Read after the rebuild, which may just have set it to 0 so that all records count as not yet
    // combined.
    const uint32_t highestCombined = static_cast<uint32_t>(group->backgroundBookkeeping);
    uint32_t highest = 0;
    bool anyNew = false;
    int read = 0;
    // Starts at -1 so that 0% is shown too.
    int shown = -1;
    base->Rewind();
    for (;;) {
        if (!Continue(group, base, read))
            return false;
        int32_t address = 0;
        if (!base->ReadNext(&address))
            break;
        ++read;
        // The record count was taken before the rebuild and the reading, so read may pass it; the
        // cap keeps the figure at 100. Record 5 of 40 shows 12%.
        const int percent = records > 0 ? std::min(100, read * 100 / records) : 100;
        if (percent != shown) {
            shown = percent;
            ShowStatus(group, Step::kCombine, percent);
        }
        // Loading, writing flags and AddParts may move the base, so each way out of this loop body
        // puts the position back before the next ReadNext. The flags are taken now for the case
        // that Load fails.
        const int64_t position = base->GetPosition();
        const uint32_t recordFlags = base->GetFlags();
        Md* md = MdGet(list);
        if (md->Load(base, address, group) == 0) {
            group->AddMessageCount(-1, false);
            if ((recordFlags & kBmpRead) != 0 && (recordFlags & (kBmpHeaderOnly | kBmpUnlinked)) == 0)
                group->AddNewCount(-1);
            MdRelease(md);
            base->SetPosition(position);
            continue;
        }
        // Counts dropped records too, so the mark stored at the end covers every record this pass
        // could load.
        highest = std::max(highest, md->accNum);
        if (Decide(group, md, expiryLimit) == Ruling::kDrop) {
            // Only noted here, since deleting during the walk could disturb the read order. A pass
            // that stops before the deletions has dropped nothing, and the next one decides
            // afresh.
            drops.push_back(address);
            MdRelease(md);
            base->SetPosition(position);
            continue;
        }
        if (firstPass) {
            const uint32_t flags = FirstPassFlags(md->flags);
            // The record is read again to make it the current one before its flags are written.
            // The copy in md changes only along with it, so the tests below see what is stored.
            if (flags != md->flags && base->ReadRecord(address)) {
                base->SetFlags(flags, true);
                md->flags = flags;
            }
        }
        if ((md->flags & kBmpNew) != 0)
            anyNew = true;
        // With highestCombined at 500, an ungrouped header numbered 480 was seen by an earlier
        // pass and is skipped, while 501 is taken. A head numbered 480 is taken all the same, so
        // that new parts can join it.
        const bool groups = (md->flags & kBmpHeaderOnly) != 0 && (md->flags & kBmpGrouped) == 0 &&
                            (md->accNum > highestCombined || (md->flags & kBmpHead) != 0);
        if (!groups) {
            MdRelease(md);
        } else {
            const bool head = (md->flags & kBmpHead) != 0;
            const int answer = list->AddParts(md);
            if (answer == kMdDropped)
                drops.push_back(address);
            // A head stays in the list; anything else is the caller's.
            if (!(head && answer == kMdTaken))
                MdRelease(md);
        }
        base->SetPosition(position);
    }

    if (!drops.empty()) {
        ShowStatus(group, Step::kDelete, 0);
        shown = 0;
        for (size_t i = 0; i < drops.size(); ++i) {
            if (!Continue(group, base, read))
                return false;
            // Asked again because only the expiry rule looked at this; a record dropped by a
            // filter, a blocked sender or AddParts has not been checked yet.
            if (!CheckRdcMessage(group, drops[i]))
                group->MessageDelete(drops[i], true, true, true, false, false);
            const int percent = std::min<int>(100, static_cast<int>((i + 1) * 100 / drops.size()));
            if (percent != shown) {
                shown = percent;
                ShowStatus(group, Step::kDelete, percent);
            }
        }
    }

    list->AnalyzeAmbiguousParts(&GetBackMPStatus());
    list->ProcessPendingParts(&GetBackMPStatus());
    // Leaving here keeps the old mark, firstPassDone and backgroundWork as they were, so the next
    // pass does the work over.
    if (IsShuttingDown())
        return false;
    group->SetTaggedCount(anyNew ? 1 : 0);
    group->firstPassDone = true;
    // A highest of 0 means no record gave a number, and the old mark stays. The test is for a
    // difference, so the mark can also fall: from 500 to 480 when the records above 480 are gone.
    if (highest > 0 && highest != highestCombined) {
        group->backgroundBookkeeping = static_cast<int>(highest);
        group->changed = true;
    }
    // Restarts the stale and expiry intervals that BackMPPassDue measures.
    group->refreshTime = seam.LocalNow();
    group->lastCombineTime = group->refreshTime.load();
    group->backgroundWork = 0;
    QueueDeferredHeaders(group);
    return true;
}

void BackMPWalk()
{
    BackMPSeam& seam = GetBackMPSeam();
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (IsShuttingDown() || seam.HoldOff()) {
            // The walk normally hands its hold on a group over in igNext; leaving early means
            // letting go of the current one here.
            igUnlock(group);
            return;
        }
        // The result of BackMP is not needed, because a group whose pass failed keeps
        // backgroundWork set.
        if (BackMPPassDue(group, seam.LocalNow()))
            BackMP(group);
    }
}

// Marks the lists before the signal, so the walk it starts finds them stale. Interest groups still
// have to meet the limits in BackMPPassDue.
void CombineGroupsWithNewRecords()
{
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group))
        if (group->refreshPending.load())
            group->SetListStale(1);
    SignalBackMP();
}

// Makes the next pass of each group a first pass again, in which FirstPassFlags takes the 0x20 and
// 0x80 marks off the kept records.
void ResetBackMPRun()
{
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group))
        group->firstPassDone = false;
}
