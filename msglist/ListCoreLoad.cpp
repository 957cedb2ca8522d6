// ListCore: loading the descriptors of the shown group, remaking multipart
// lists, and applying one message event (code 0) to the rows.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/EventLog.h"
#include "core/NumberFormat.h"
#include "core/ProgramFlags.h"
#include "decoding/PendingFileSets.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "msglist/ListCore.h"
#include "msglist/ListCoreImpl.h"
#include "msglist/ListRules.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "msglist/StoredFlagBatch.h"
#include "msglist/Unavailable.h"
#include "storage/CFio.h"
#include "storage/MbHold.h"
#include "storage/Md.h"
#include "storage/MdBatchLoad.h"
#include "storage/MdList.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"
#include "storage/StorageHooks.h"

namespace {

// Descriptors go to the list in batches of this many, in record order.
constexpr size_t kLoadBatch = 4096;
// Progress texts and pumps go by time, never more often than every 200 and
// 50 records.
constexpr double kPumpSeconds = 0.05;
// A load through LoadMessageList remakes the multipart lists only while this bit is set in the
// base's file flags; RemakeMultipartLists clears it after its walk.
constexpr uint32_t kMultipartListsDamaged = 4;

}  // namespace

// Changes flags in storage only. Callers that hold a descriptor change md->flags themselves, or
// the row and the record drift apart. True means the change was made, was not needed or was queued
// in m_flagBatch.
bool ListCore::WriteStoredFlags(int32_t record, uint32_t set, uint32_t clear)
{
    MsgBase* base = m_base;
    if (base == nullptr || record == 0)
        return false;
    // With a batch open the change is only noted: no hold is taken and the record is not looked
    // up, so true says nothing yet about the stored record.
    if (m_flagBatch != nullptr) {
        m_flagBatch->entries.push_back({record, set, clear});
        return true;
    }
    const MbHold hold(base, "ListFlags", false, kMbPriority);
    if (!hold)
        return false;
    bool done = false;
    CFio* fio = base->GetFio();
    // The record the base has loaded, and any record of a kMbKindOutbox base, takes the second
    // branch, which reads the whole record.
    if (fio != nullptr && base->GetCurrentAddress() != record && base->GetKind() != kMbKindOutbox) {
        // Only the record's header is read and written: a walk over many rows
        // (tagging a selection) would otherwise read every record whole. The
        // record the base has loaded keeps its copy through SetFlags below.
        if (!GetStorageHooks().CheckPendingDelete(GetCurrentGroup(), record))
            done = fio->ChangeFlags(record, set, clear) != 0;
    } else if (base->ReadRecord(record)) {
        const uint32_t flags = base->GetFlags();
        // Clearing comes last, so a bit named in both masks ends up cleared. Flags 0x5 with set
        // 0x8 and clear 0x1 become 0xC. An unchanged value is not written, yet still counts as
        // done.
        const uint32_t changed = (flags | set) & ~clear;
        if (changed != flags)
            base->SetFlags(changed, true);
        done = true;
    }
    return done;
}

// Walks all records and calls UpdateMultipartHead for each one that has parts. Without force it
// does nothing unless the base is flagged as damaged, which makes it cheap to call before every
// load.
void ListCore::RemakeMultipartLists(bool force)
{
    igclass* group = GetCurrentGroup();
    MsgBase* base = m_base;
    if (group == nullptr || base == nullptr)
        return;
    if (!force && (base->GetFileFlags() & kMultipartListsDamaged) == 0)
        return;
    const char* name = IgBase::GetDisplayName(group, true);
    LogEvent(g_EventLog.load(), 2, "Beginning to remake multipart message lists for %s", name);
    char text[400];
    const bool hideName = group->IsProtected();
    int n = base->CountRecords();
    // An empty count would otherwise divide by zero in the percentage below.
    if (n <= 0)
        n = 1;
    int read = 0;
    int shown = -1;
    MbHold hold(base, "RemakeMp", false, kMbPriority);
    // Leaving here keeps the damaged bit set, so the next load tries again.
    if (!hold)
        return;
    base->Rewind();
    int32_t address = 0;
    while (!Stopped() && base->ReadNext(&address)) {
        ++read;
        if ((base->GetFlags() & kMbHasParts) != 0) {
            // UpdateMultipartHead may move the base's read position. Saving it and putting it back
            // lets ReadNext go on from the record just visited.
            const int64_t position = base->GetPosition();
            UpdateMultipartHead(group, address);
            base->SetPosition(position);
        }
        // The product is formed in 64 bits because read * 100 overflows an int beyond about 21
        // million records. The text changes only when the whole percentage grows: with 1000
        // records, once every 10.
        const int percent = static_cast<int>(static_cast<int64_t>(read) * 100 / n);
        if (percent > shown) {
            shown = percent;
            if (hideName)
                std::snprintf(text, sizeof text, "Rebuilding multipart message lists  (%d%%)", percent);
            else
                std::snprintf(text, sizeof text, "Rebuilding multipart message lists for %s  (%d%%)", name, percent);
            m_window->SetStatusText(text, 1);
        }
    }
    base->SetFileFlags(base->GetFileFlags() & ~kMultipartListsDamaged);
    base->TruncMain();
    base->TruncMp();
    base->SetSafe(false, true);
    hold.Release();
    // LoadMessageList takes this mark after the remake and raises it again from the descriptors it
    // reads, so a total left over from the old lists does not survive.
    Marks(group).highestPartTotal = 0;
    group->changed = true;
    LogEvent(g_EventLog.load(), 2, "Finished remaking multipart message lists for %s", name);
}

// Fills the list in two stages: all descriptors are read under one hold, then the rules are
// applied to each one and the survivors handed over in batches. False means that something needed
// was absent, the hold failed or the load was stopped; loadedOnce and the highest part total then
// stay as they were.
bool ListCore::LoadMessageList(MdList* list, bool deleteUnavailable, LoadCounts* counts)
{
    igclass* group = GetCurrentGroup();
    MsgBase* base = m_base;
    if (group == nullptr || base == nullptr || list == nullptr)
        return false;
    *counts = LoadCounts{};
    RemakeMultipartLists(false);
    // The exchange reads and clears the mark in one step, so a mark set by another thread just
    // afterwards is kept for the next load.
    if (group->listStale.exchange(0) != 0)
        group->changed = true;
    GroupListMarks& marks = Marks(group);
    // Taken before loadedOnce is set at the end, because only the first load may treat queued and
    // downloading flags as leftovers.
    const bool firstLoad = !marks.loadedOnce;
    const char* name = IgBase::GetDisplayName(group, true);
    LogEvent(g_EventLog.load(), 2, "Beginning to load message list for %s", name);

    int highestParts = marks.highestPartTotal;
    const int highestBefore = highestParts;
    std::vector<Md*> batch;
    batch.reserve(kLoadBatch);
    std::vector<int> results(kLoadBatch);
    auto flush = [&]() {
        if (batch.empty())
            return;
        // The list keeps the descriptors it reports as kMdListed; the others still belong to this
        // function and are released. The results array has kLoadBatch entries, and a batch is
        // flushed on reaching that size, so it cannot be overrun.
        list->AddManyToList(batch.data(), batch.size(), results.data());
        for (size_t i = 0; i < batch.size(); ++i)
            if (results[i] != kMdListed)
                MdRelease(batch[i]);
        batch.clear();
    };

    double lastPump = m_impl->clock.Now();
    int loaded = 0;
    int sincePump = 0;
    bool stopped = false;
    // The clock is read once every 50 records.
    auto pumpDue = [&]() {
        if (++sincePump < 50)
            return false;
        sincePump = 0;
        const double now = m_impl->clock.Now();
        // If 50 calls took less than 0.05 seconds, another 50 must pass before the clock is read
        // again. With calls 50, 100 and 150 at 0.02, 0.04 and 0.06 seconds, the first pump comes
        // at 150.
        if (now - lastPump < kPumpSeconds)
            return false;
        lastPump = now;
        return true;
    };
    // One walk over the records in file order under one hold of the base:
    // each record is read once and its descriptor filled from its image on
    // several threads; the descriptors come back in record order.
    std::vector<Md*> mds;
    MbHold hold(base, "LoadList", false, kMbPriority);
    if (!hold)
        return false;
    LoadAllDescriptors(base, group, list, &mds, [&](int read) {
        loaded = read;
        if (pumpDue()) {
            if (loaded >= 200) {
                char number[16];
                char text[64];
                FormatNumberCommas(static_cast<uint32_t>(loaded), number, 1, 15);
                std::snprintf(text, sizeof text, "Setting up list of messages (%s)", number);
                m_window->SetStatusText(text, 1);
            }
            m_window->PumpWaitingMessages();
            // Pumping runs window handlers, which can stop the list or switch to another group.
            // The test therefore follows each pump, and returning false ends the read.
            if (Stopped() || GetCurrentGroup() != group) {
                stopped = true;
                return false;
            }
        }
        return true;
    });
    // The base is given up before the rules run, since WriteStoredFlags below takes its own hold
    // for each change.
    hold.Release();
    if (stopped) {
        // None of these descriptors has reached the list yet, so they are released here.
        for (Md* md : mds)
            MdRelease(md);
        return false;
    }

    // The per-record rules, in record order. The range that tells an
    // unavailable header is taken once for the pass.
    const UnavailableScope scope = m_impl->GetScope();
    for (Md* md : mds) {
        // Counted before any rule can drop the descriptor, so a message deleted below still raises
        // the highest total.
        if (md->recordParts > highestParts)
            highestParts = md->recordParts;

        // Old messages go while the list loads.
        if (m_cutoffDate > md->date && (md->flags & 0xA4) == 0 && !CheckRdcMessage(group, md->record)) {
            // A header without a body goes on its date alone. A stored body goes only with
            // m_cutoffUnread set, and even then an unread one stays in a kIgInterest group with a
            // server range, as does one with files unless m_cutoffWithFiles is set.
            bool remove = false;
            if ((md->flags & kStatusHeaderOnly) != 0)
                remove = true;
            else if (m_cutoffUnread) {
                remove = true;
                if ((md->flags & kStatusUnread) != 0 && group->kind == kIgInterest && Marks(group).serverRange)
                    remove = false;
                if ((md->flags & kStatusHasFiles) != 0 && !m_cutoffWithFiles)
                    remove = false;
            }
            if (remove) {
                group->MessageDelete(md->record, true, false, true, false, false);
                MdRelease(md);
                continue;
            }
        }
        const int unavailable = ::CheckUnavailableAtLoad(group, base, md, scope, deleteUnavailable);
        // Result 2 drops the message from the list; result 1 keeps it and only counts it.
        if (unavailable == 2) {
            MdRelease(md);
            continue;
        }
        if (unavailable == 1)
            ++counts->markedUnavailable;
        if ((md->flags & kStatusUnread) != 0 && (md->flags & kStatusHeaderOnly) == 0)
            ++counts->unreadWithBody;
        // A download the previous run left comes back tagged.
        if (firstLoad && (md->flags & (kStatusQueued | kStatusDownloading)) != 0) {
            // The descriptor and the stored record get the same change. An unavailable message
            // loses the old flags without gaining a tag. This comes before the test for hasTagged,
            // so a restored tag is counted too.
            md->flags &= ~(kStatusQueued | kStatusDownloading);
            uint32_t set = 0;
            if ((md->flags & kStatusUnavailable) == 0) {
                md->flags |= kStatusTagged;
                set = kStatusTagged;
            }
            WriteStoredFlags(md->record, set, kStatusQueued | kStatusDownloading);
        }
        if ((md->flags & kStatusTagged) != 0)
            counts->hasTagged = true;
        batch.push_back(md);
        if (batch.size() == kLoadBatch)
            flush();
    }
    // Hands over the last, partly filled batch: 10000 surviving descriptors go as 4096, 4096 and
    // 1808.
    flush();
    marks.loadedOnce = true;
    marks.highestPartTotal = highestParts;
    if (highestParts > highestBefore)
        group->changed = true;
    LogEvent(g_EventLog.load(), 2, "Finished loading message list for %s", name);
    return true;
}

// Reads one record into a new descriptor and gives it to the list. On success the list holds it
// and the caller must not release it; on null it has already been released.
Md* ListCore::LoadDescriptor(int32_t record)
{
    if (m_list == nullptr || m_base == nullptr)
        return nullptr;
    Md* md = MdGet(m_list);
    int ok = 0;
    if (const MbHold hold{m_base, "ListEvent", false, kMbPriority})
        ok = md->Load(m_base, record, GetCurrentGroup());
    if (ok == 0) {
        MdRelease(md);
        return nullptr;
    }
    if (m_list->AddToList(md) != kMdListed) {
        MdRelease(md);
        return nullptr;
    }
    return md;
}

void ListCore::RefreshRowLook(int row)
{
    Md* md = GetRowMd(row);
    if (md == nullptr || m_rows == nullptr)
        return;
    const RowLook look = RowLookOf(RowStatus(md, nullptr));
    m_rows->SetItemState(row, 0, look.firstIcon, true);
    m_rows->SetItemState(row, 1, look.secondIcon, true);
    m_rows->SetItemFlags(row, look.style, true);
    m_rows->SetItemColor(row, look.colour, true);
}

// Brings one message event to the descriptor, the stored flags, the row and the pane. Returns the
// row when bit 0x4 or 0x40 asks for it and the message counts as shown, otherwise -1.
int ListCore::OnMessageEvent(const IgnEvent& event, int32_t* recordToOpen)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr)
        return -1;
    const int32_t record = event.record;
    const uint32_t status = event.recordFlags;
    const uint32_t bits = static_cast<uint32_t>(event.value);
    if (m_list == nullptr) {
        m_list = new MdList(group);
        CopyViewSettings(m_list);
    }

    // A header stored: a row when asked to select it and the filter shows it.
    if ((status & kStatusHeaderOnly) != 0 && (bits & 0x2) == 0 && FindRow(record) < 0) {
        // The descriptor joins the list even when no row follows, so a header hidden by the filter
        // is still known to it.
        Md* md = LoadDescriptor(record);
        if (md != nullptr && (bits & 0x10) != 0 && FilterTest(md) == kMdFilterShow) {
            AddRow(md, 0, -1);
            if (m_rows != nullptr)
                m_rows->SelectOneItem(GetRowCount() - 1, -1, false);
        }
        UpdateCommands();
        return -1;
    }
    if (CheckPendingDelete(group, record))
        return -1;

    int row = FindRow(record);
    // A message the filter hides has no row but may have a descriptor; it is then updated without
    // a row being added.
    Md* md = row >= 0 ? GetRowMd(row) : m_list->FindByRecord(record);
    if (md != nullptr && (md->listFlags & kMdGoingAway) != 0)
        return -1;
    if (md != nullptr) {
        if ((bits & 0x2) == 0 && group->kind == kIgTextResults) {
            if (const MbHold hold{m_base, "ListEvent", false, kMbPriority})
                md->Load(m_base, record, group);
            if (row >= 0 && m_rows != nullptr)
                m_rows->InvalidateRow(row);
        }
        if ((bits & 0x2) != 0)
            WriteStoredFlags(record, kStatusUnavailable, 0);
        // The event's flags replace the descriptor's flags as a whole, so the corrections for
        // files and for the unread state have to come after this.
        md->flags = status;
        if (event.attachedFiles > 0 && (status & kStatusHasFiles) == 0) {
            md->flags |= kStatusHasFiles;
            if (row >= 0)
                WriteStoredFlags(record, kStatusHasFiles, 0);
        }
        md->SetCountField(event.attachedFiles);
    }

    int result = -1;
    if (row >= 0 && md != nullptr) {
        if ((bits & 0x40) != 0 || m_window->PaneShows(record)) {
            if ((bits & 0x2) != 0) {
                m_window->ShowPaneText(event.text, -1, true);
                // The pane now holds the event's text and no stored message, hence no shown
                // record.
                m_shownRecord = -1;
            } else {
                // Bit 0x40 leaves the pane's contents alone but still lets the message count as
                // read below.
                if ((bits & 0x40) == 0) {
                    if (md->mph == nullptr && md->recordParts <= 1)
                        m_window->ShowStoredMessage(record, m_impl->findText);
                    m_shownRecord = record;
                }
                if (md->mph == nullptr && (md->flags & kStatusUnread) != 0) {
                    md->flags &= ~kStatusUnread;
                    WriteStoredFlags(record, 0, kStatusUnread);
                    if ((md->flags & kStatusNotNew) == 0)
                        group->AddNewCount(-1);
                }
            }
            m_window->UpdateButtons();
            if ((bits & 0x44) != 0)
                result = row;
            if ((bits & 0x8) != 0 && event.attachedFiles > 0 && recordToOpen != nullptr)
                *recordToOpen = record;
        } else if ((md->flags & kStatusUnread) == 0) {
            // A message that arrives while the pane shows something else becomes unread.
            md->flags |= kStatusUnread;
            WriteStoredFlags(record, kStatusUnread, 0);
        }
        // Runs after the flag changes above, because the icons and colour are derived from them.
        RefreshRowLook(row);
        UpdateCommands();
    } else if (md == nullptr && (bits & 0x2) == 0) {
        Md* added = LoadDescriptor(record);
        if (added != nullptr && FilterTest(added) == kMdFilterShow)
            AddRow(added, 0, -1);
        // Keeps a later full load from taking the flags of downloads now under way for leftovers
        // and turning them into tags.
        Marks(group).loadedOnce = true;
    }
    return result;
}
