// Expiry and compaction of group messages: the maintenance pass deletes old
// messages and header-only records whose articles left their server,
// recounts each group and compacts side-file bases.
#include "scan/Expire.h"

#include <cstdarg>
#include <utility>
#include <vector>

#include "core/EventLog.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "decoding/PendingFileSets.h"
#include "download/Multipart.h"
#include "download/Oig.h"
#include "interest/MessageProcessing.h"
#include "interest/igclass.h"
#include "postproc/BackMP.h"
#include "scan/Gleanor.h"
#include "scan/GleanorSeam.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"
#include "transfer/ArticleRangeSeam.h"
#include "transfer/MsgList.h"

namespace {

// Bits of a record's flags word. Tagged, queued and downloading shield a record from expiry by
// age, but not from removal because its article is gone.
constexpr uint32_t kNew = 0x1;
constexpr uint32_t kHeaderOnly = 0x2;
constexpr uint32_t kTagged = 0x4;
constexpr uint32_t kGone = 0x10;
constexpr uint32_t kQueued = 0x20;
constexpr uint32_t kDownloading = 0x80;
constexpr uint32_t kAlwaysAvailable = 0x2000000;
constexpr int kExpirePriority = 4;
constexpr int kFlushPriority = 6;

void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Note(const char* format, ...)
{
    // VLogEvent takes a va_list, so the variable arguments are packed here. The printf attribute
    // on the declaration lets the compiler check formats at the call sites.
    va_list args;
    va_start(args, format);
    VLogEvent(g_EventLog.load(), kEventNote, format, args);
    va_end(args);
}

const char* NameOf(igclass* group) { return group->GetDisplayName(true); }

// Moves every record's header up; the records walked and moved. With
// stopWhenBusy the walk ends when the program is no longer quiet (checked
// before each record when before is set, else after it).
void MoveUpRecords(igclass* group, MsgBase* base, bool checkBefore, int* walked, int* moved)
{
    GleanorSeam& world = GetGleanorSeam();
    *walked = 0;
    *moved = 0;
    base->Rewind();
    int32_t address = 0;
    for (;;) {
        // Checked here, a record is neither read nor counted once quiet is lost. The later check
        // lets at least one record through.
        if (checkBefore && !world.IsQuiet(base))
            break;
        if (!base->ReadNext(&address))
            break;
        ++*walked;
        // A positive result that differs from the old address is a real move. A record at 5000
        // that comes back as 3200 counts as moved, and the group is given both addresses so that
        // its current message can follow. A result of 5000 or 0 counts as walked alone.
        const int32_t now = base->MoveUpHeader(address);
        if (now > 0 && now != address) {
            ++*moved;
            group->ReplaceCurrentMessage(address, now);
        }
        if (!checkBefore && !world.IsQuiet(base))
            break;
    }
    LogEvent(g_EventLog.load(), kEventNote, "Checked %d records, Moved %d records", *walked, *moved);
}

}  // namespace

// Answers 1 unless there is evidence of loss. Complete messages, and records of groups that are
// neither subscribed nor header-only interest groups, leave at the first test.
int ArticleStillOnServer(igclass* group, uint32_t flags, int newsgroup, int serverId, int64_t article)
{
    const bool tested = group->kind == kIgSubscribed || (group->kind == kIgInterest && group->headersOnly != 0);
    if (!tested || (flags & kHeaderOnly) == 0)
        return 1;
    // The gone mark is tested before the always-available mark, so it wins when both are set.
    if ((flags & kGone) != 0)
        return 0;
    if ((flags & kAlwaysAvailable) != 0)
        return 1;
    if (group->kind == kIgSubscribed) {
        const Oig* context = group->GetSession();
        if (context == nullptr)
            return 1;
        const int64_t low = context->low.load();
        const int64_t high = context->high.load();
        // A low mark of 0 is taken as no known range, so the record is kept.
        if (low == 0)
            return 1;
        // Both ends are inside the range: with low 100 and high 200, articles 100 and 200 give 1
        // and article 99 gives 0.
        return article >= low && article <= high ? 1 : 0;
    }
    return GetArticleRangeSeam().IsUnavailable(article, serverId, newsgroup) ? 0 : 1;
}

// The first obstacle found decides. Refusals by the setting and by the lack of quiet are silent,
// the others are logged. One caller holds the base lock here and the other does not, so nothing in
// here may rely on it.
bool MayCompactGroup(igclass* group)
{
    GleanorSeam& world = GetGleanorSeam();
    if (cfg.maintenanceCompacts == 0)
        return false;
    if (GetBackMPSeam().IsShown(group)) {
        Note("Skipping compaction because group is being displayed: %s", NameOf(group));
        return false;
    }
    // A group without a session has no requests to wait for, so a null session passes this test.
    if (const Oig* context = group->GetSession()) {
        if (context->requestsPending.load() > 0 || context->headerRequestPending.load() > 0) {
            Note("Skipping compaction because downloads are active: %s", NameOf(group));
            return false;
        }
    }
    // The base lock may be held here; the request lock comes after it.
    if (CheckCombine(group, true)) {
        Note("Skipping compaction because multipart combines pending");
        return false;
    }
    if (group->kind == kIgOutbox && world.AreSendsPending()) {
        Note("Skipping outbox compaction because there are pending sends");
        return false;
    }
    if (!world.IsQuiet(nullptr))
        return false;
    // Address 0 is passed where the expiry walk passes a record's address, so this asks about the
    // group as a whole.
    if (CheckRdcMessage(group, 0)) {
        Note("Skipping compaction because RAR combines are pending: %s", NameOf(group));
        return false;
    }
    if (group->sideFileLayout == 0) {
        Note("Skipping compaction of old format database: %s", NameOf(group));
        return false;
    }
    if (world.IsRebuilding(group->messageBase)) {
        Note("Skipping compaction of database being rebuilt: %s", NameOf(group));
        return false;
    }
    // Either sign of scanning is enough: a pass in progress, or messages still waiting in the list
    // after the pass flag has been cleared.
    if (group->kind == kIgInterest && (GleanorState.passInProgress.load() || GetMsgList().Count() > 0)) {
        Note("Skipping compaction of Gleanor group with Gleanor active: %s", NameOf(group));
        return false;
    }
    return true;
}

// A group is marked busy, its base opened and locked, and its records walked. Records to delete
// are only listed during the walk; they go after the lock is released. Then the counts are set,
// the base is compacted if allowed and flushed, and the busy mark is cleared. Groups without age
// expiry get compaction alone.
int ExpireGroupMessages()
{
    GleanorSeam& world = GetGleanorSeam();
    int result = 1;
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (world.IsStopping()) {
            // Leaving the group loop early requires unlocking the current group by hand. A loop
            // that runs on to null does not.
            igUnlock(group);
            return 1;
        }
        // Both the number of days and the switch must be set, and subscribed groups are excluded.
        const bool ageExpiry = group->kind != kIgSubscribed && group->expiryDays != 0 && group->expiryOn != 0;
        if (!world.IsBackgroundAllowed() || !world.IsQuiet(nullptr)) {
            result = 0;
            continue;
        }
        if (!ageExpiry && group->sideFileLayout == 0)
            continue;
        // From here on, each way out of this group's turn has to call BusyClear.
        if (!group->BusyTry()) {
            result = 0;
            continue;
        }
        MsgBase* base = group->OpenMessageBase(kExpirePriority);
        if (base == nullptr || world.IsRebuilding(base)) {
            group->BusyClear();
            result = 0;
            continue;
        }
        Note("Optimizing %s", NameOf(group));
        // A lock that cannot be had does not hold up the pass: the group is skipped and the result
        // 0 asks for another try.
        MbHold hold = MbHold::TryTake(base, "EXPIRE1", false, kExpirePriority);
        if (!hold) {
            group->BusyClear();
            result = 0;
            continue;
        }
        if (world.IsStopping()) {
            // Undone in reverse order of taking: base lock, busy mark, group lock.
            hold.Release();
            group->BusyClear();
            igUnlock(group);
            return 0;
        }
        if (!ageExpiry) {
            // Compaction alone, under the same lock.
            if (MayCompactGroup(group)) {
                Note("Compacting space in %s", NameOf(group));
                int walked = 0;
                int moved = 0;
                MoveUpRecords(group, base, true, &walked, &moved);
                // The walk may have ended because quiet was lost, so the files are cut only if the
                // base is quiet now.
                if (world.IsQuiet(base)) {
                    base->TruncMain();
                    base->TruncMp();
                    base->SetSafe(false, false);
                }
            }
            hold.Release();
            group->BusyClear();
            continue;
        }

        Note("Expiring messages in %s", NameOf(group));
        const double now = world.LocalNow();
        std::vector<std::pair<int32_t, bool>> doomed;  // record, counted as new
        int kept = 0;
        int keptNew = 0;
        bool complete = true;
        base->Rewind();
        int32_t address = 0;
        for (;;) {
            // Losing background permission ends the walk, but the records already listed are still
            // deleted below. The counts are then adjusted instead of replaced.
            if (!world.IsBackgroundAllowed()) {
                complete = false;
                break;
            }
            // On shutdown the list is dropped and nothing found in this walk is deleted.
            if (world.IsStopping()) {
                base->Flush();
                if (group->enabled == 0)
                    base->Close();
                hold.Release();
                group->BusyClear();
                igUnlock(group);
                return 1;
            }
            if (!base->ReadNext(&address))
                break;
            const uint32_t flags = base->GetFlags();
            // Seconds become days: 864000 seconds give 10.0. With expiryDays at 10 that is not yet
            // over the limit, as the test below is strict.
            double age = (now - base->GetDate()) / 86400.0;
            if (age > 1000000.0)
                age = 1000000.0;
            const bool gone = ArticleStillOnServer(group, flags, base->GetGroupNumber(), base->GetTag21(),
                                                   base->GetArticleNumber()) == 0;
            bool expired = false;
            // CheckRdcMessage comes last, so it is asked only about records that are old enough
            // and carry none of the shielding flags.
            if (age > group->expiryDays && (flags & (kTagged | kQueued | kDownloading)) == 0 &&
                !CheckRdcMessage(group, address)) {
                if ((flags & kHeaderOnly) != 0) {
                    // An old header-only record needs no further condition. A complete message
                    // also needs deleteDownloaded and, in a header-only group, must no longer be
                    // new.
                    expired = true;
                } else if (group->deleteDownloaded != 0 && (group->headersOnly == 0 || (flags & kNew) == 0)) {
                    // The name list belongs to this code and is freed on both outcomes. Null means
                    // no attachments, and such a message may go even when expireWithAttachments is
                    // off.
                    char* files = base->GetFileNames(group);
                    expired = group->expireWithAttachments != 0 || files == nullptr;
                    memfree(files);
                }
            }
            // A header-only record does not count as new even when its new bit is set, so the new
            // count covers complete messages.
            const bool isNew = (flags & kNew) != 0 && (flags & kHeaderOnly) == 0;
            if (expired || gone) {
                doomed.emplace_back(address, isNew);
            } else {
                ++kept;
                if (isNew)
                    ++keptNew;
            }
        }
        hold.Release();
        // Read before the deletions, because MessageDelete changes these counts itself.
        const int64_t messagesBefore = group->messageCount.load();
        const int newBefore = group->newCount.load();
        int deleted = 0;
        int deletedNew = 0;
        for (const auto& [record, isNew] : doomed) {
            if (world.IsStopping())
                break;
            // Only a result of 1 counts as deleted. A failed deletion, or one skipped by a stop,
            // stays in the totals below.
            if (group->MessageDelete(record, true, true, true, false, false) == 1) {
                ++deleted;
                deletedNew += isNew ? 1 : 0;
            }
        }
        LogEvent(g_EventLog.load(), kEventNote, "Expired %d messages from %s", deleted, NameOf(group));
        // Deletion counts itself out of the group's counts; what is set here
        // replaces them with the walk's own. A walk that stopped early saw
        // only part of the base: the group keeps its counts less what went.
        if (complete) {
            int doomedNew = 0;
            for (const auto& entry : doomed)
                doomedNew += entry.second ? 1 : 0;
            const int notDeletedNew = doomedNew - deletedNew;
            // With 90 kept, 10 listed and 8 deleted, the count becomes 92. If 4 of the listed were
            // new and 3 of those went, 1 is added to keptNew.
            group->SetMessageCount(kept + static_cast<int>(doomed.size()) - deleted);
            group->SetNewCount(keptNew + notDeletedNew);
        } else {
            // With 500 messages before and 20 deleted, 480 remain. Both counts are held at 0 or
            // above.
            const int64_t messages = messagesBefore - deleted;
            group->SetMessageCount(static_cast<int>(messages > 0 ? messages : 0));
            const int fresh = newBefore - deletedNew;
            group->SetNewCount(fresh > 0 ? fresh : 0);
        }
        // Testing the layout first spares old-format groups the log line MayCompactGroup would
        // write. The lock was released before the deletions, so it has to be taken again.
        if (group->sideFileLayout != 0 && MayCompactGroup(group) && world.IsQuiet(base)) {
            if (MbHold moveUp = MbHold::TryTake(base, "MoveUp", false, kExpirePriority)) {
                Note("Compacting space in %s", NameOf(group));
                int walked = 0;
                int moved = 0;
                MoveUpRecords(group, base, false, &walked, &moved);
                base->TruncMain();
                base->TruncMp();
                base->SetSafe(false, false);
            }
        }
        {
            // Unlike the TryTake calls, this lock is not tested for failure. The block releases it
            // before the busy mark is cleared.
            MbHold flushHold(base, "EXPIRE2", false, kFlushPriority);
            base->Flush();
        }
        group->BusyClear();
    }
    return result;
}
