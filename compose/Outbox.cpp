/*
 * Finds or creates the outbox group, keeps the list of records still waiting for delivery, and
 * shows, counts, requeues, deletes and expires the outbox's records. GetOutbox opens the base and
 * fills the list before it publishes the group; most other functions reach the base through it.
 * Field reads apply to the base's current record, so a walk is a rewind followed by repeated reads
 * under the outbox hold. The list mirrors the two pending fields of the records, and code that
 * changes a record updates both under that hold. Locks are taken in the order g_outboxFind, outbox
 * hold, g_pendingLock.
 */
#include "compose/Outbox.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include <dirent.h>
#include <unistd.h>

#include "compose/OutboxFields.h"
#include "compose/OutgoingMessage.h"
#include "compose/Sending.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/IgBase.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/TextUtil.h"
#include "core/eioclass.h"
#include "core/memalloc.h"
#include "interest/GroupLists.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "newsgroups/NgTable.h"
#include "storage/MbHold.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

namespace {

// The outbox is found, opened and prepared under g_outboxFind and published
// in g_outbox only then: a caller that gets it finds its base open and marked
// and its list waiting for delivery read. Nothing done under g_outboxFind
// may ask for the outbox again.
std::mutex g_outboxFind;
// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// opened base behind it without taking g_outboxFind.
std::atomic<igclass*> g_outbox{nullptr};

// The list waiting for delivery, in accession order. Changed under the
// outbox lock; its own lock makes the hooks' removals and readers safe too.
std::mutex g_pendingLock;
// Holds at most one entry per record; InsertPending keeps both this and the order.
std::vector<PendingDelivery> g_pending;

// Null until InstallOutboxPrompts is called, and then ResendOutboxMessage asks nothing. The object
// is not owned here and must outlive its use.
std::atomic<OutboxPrompts*> g_prompts{nullptr};

// The row of the outbox base's current record; the base's status record
// points at it. Its text is a fixed array, so a reader never meets freed
// memory; g_currentRowLock orders the writers.
std::mutex g_currentRowLock;
// One row shared by the whole program: the next ReadOutboxStatus overwrites it, so a caller that
// needs a row for longer must copy it.
OutboxEntry g_currentRow;

MsgBase* OpenMarkedBase(igclass* group)
{
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    // Marked once: other threads read the mark while they use the base.
    if (base != nullptr && base->GetKind() != kMbKindOutbox)
        base->SetKind(kMbKindOutbox);
    return base;
}

// "<outbox folder>/Msg/<accession>.tmp", the Msg folder made the first time.
std::string BodyPathIn(igclass* outbox, int32_t accession)
{
    // The folder made in this run (tests move the data folder between outboxes).
    static std::mutex madeLock;
    // Remembering the last folder spares a CreatePath on each call. It is set only when the
    // creation succeeds, so a failed one is tried again by the next call.
    static std::string made;
    char folder[kIgFolderSize];
    // An empty path tells the callers that the folder is not to be had; AppendBodyFile and
    // RemoveUnclaimedBodies both test for it.
    if (!outbox->GetFolder(folder, sizeof folder))
        return {};
    std::string path = std::string(folder) + "/Msg";
    {
        std::lock_guard<std::mutex> hold(madeLock);
        if (made != path && CreatePath(path.c_str(), false))
            made = path;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/%d.tmp", accession);
    return path + name;
}

// Whole days since a local time value.
int64_t WholeDaysSince(double localTime)
{
    // Rounds down: 2.9 days give 2. A time in the future gives a negative count, which is never
    // past an expiry.
    return static_cast<int64_t>(std::floor((GetLocalNow() - localTime) / 86400.0));
}

// Works on the base's current record. A completion time of 0 means there is nothing to measure
// from, so such a record is never due. With expiryDays 30, a record completed 30.9 days ago stays
// and one completed 31 days ago is due.
bool ExpiryDue(const igclass* group, MsgBase* base)
{
    const double completed = FieldDouble(base, kObCompleted);
    return completed > 0 && WholeDaysSince(completed) > group->expiryDays;
}

// The caller holds g_pendingLock. An older entry of the same record is dropped first, so adding a
// record again replaces its flags instead of listing it twice; upper_bound then finds the place
// that keeps the accession order.
void InsertPending(const PendingDelivery& entry)
{
    auto same = std::find_if(g_pending.begin(), g_pending.end(),
                             [&](const PendingDelivery& e) { return e.record == entry.record; });
    if (same != g_pending.end())
        g_pending.erase(same);
    auto at =
        std::upper_bound(g_pending.begin(), g_pending.end(), entry,
                         [](const PendingDelivery& a, const PendingDelivery& b) { return a.accession < b.accession; });
    g_pending.insert(at, entry);
}

// Deletes the current record of the outbox (and its body) and forgets it.
bool DeleteRecord(igclass* group, MsgBase* base, int32_t record)
{
    // The base goes first: when it refuses, the pending list and the message count stay as they
    // were. The caller holds the outbox but not g_pendingLock, which RemovePendingDelivery takes
    // itself and which cannot be locked twice by one thread.
    if (!base->DeleteMessage(record, 0))
        return false;
    RemovePendingDelivery(record);
    group->AddMessageCount(-1, true);
    group->ForgetMessage(record);
    return true;
}

}  // namespace

// ---- Newsgroup list text ---------------------------------------------------------

std::string NewsgroupListText(const Bitvec& groups)
{
    // Large sets are written in the vector's own text form; ReadNewsgroupListText knows that form
    // by its leading 'B'.
    if (groups.CountSet(0, -1) > kNewsgroupListMaxNumbers) {
        char* text = groups.ToText();
        std::string out = text != nullptr ? text : "";
        memfree(text);
        return out;
    }
    // Smaller sets become decimal numbers, each followed by a comma: the groups 3 and 17 give
    // "3,17,". An empty set gives an empty text.
    std::string out;
    char number[16];
    for (int i = groups.NextSet(-1); i >= 0; i = groups.NextSet(i)) {
        std::snprintf(number, sizeof number, "%d,", i);
        out += number;
    }
    return out;
}

// Replaces whatever out held. With highest 20, the text "3,17,25," makes a vector of 21 bits with
// 3 and 17 set, and 25 is dropped as out of range. Null or empty text gives a vector with no bit
// set.
void ReadNewsgroupListText(const char* text, int32_t highest, Bitvec* out)
{
    out->Free();
    // This form carries its own size, so highest is not applied to it. Text that cannot be read
    // leaves the vector freed, not half filled.
    if (text != nullptr && text[0] == 'B') {
        if (!out->FromText(text))
            out->Free();
        return;
    }
    out->Create(std::max<int32_t>(highest, 0) + 1);
    const char* p = text != nullptr ? text : "";
    while (*p != '\0') {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        // strtol took nothing, so this is a comma or other stray character. Stepping over it by
        // hand keeps the loop from standing still.
        if (end == p) {
            ++p;
            continue;
        }
        if (n >= 0 && n <= highest)
            out->Set(static_cast<int>(n));
        p = end;
    }
}

// ---- The outbox group -----------------------------------------------------------

// Reads the list waiting for delivery from the records, under the outbox
// lock, deleting sent records past the outbox's expiry; the number of entries.
static int LoadPendingFrom(igclass* group, MsgBase* base);

// Body files no record names: a program ended while submitting leaves its
// temporary bodies, or a body renamed just before its record was appended.
// Run at the outbox's first open, holding the outbox lock, so no submission
// of this run is between its rename and its append; temporary bodies of this
// process are left to their submission.
static void RemoveUnclaimedBodies(igclass* outbox, MsgBase* base)
{
    // Every accession number in the base, pending or sent, since a sent record keeps its body
    // until it is deleted.
    std::set<int32_t> named;
    base->Rewind();
    int32_t record = 0;
    while (base->ReadNext(&record))
        named.insert(static_cast<int32_t>(base->GetAccNum()));
    // Only the folder part is used, so the number 0 has no meaning. BodyPathIn is called directly
    // because OutboxBodyPath would ask for the outbox again while this thread holds g_outboxFind.
    const std::string any = BodyPathIn(outbox, 0);
    const size_t slash = any.rfind('/');
    if (slash == std::string::npos)
        return;
    const std::string folder = any.substr(0, slash);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    // The closing '-' matters: for process 12 the prefix "submit-12-" does not match
    // "submit-123-7.part", which belongs to another process.
    const std::string ownPrefix = "submit-" + std::to_string(static_cast<long>(getpid())) + "-";
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        bool unclaimed = false;
        long accession = 0;
        char tail[8] = {};
        // The name is rebuilt from the number and compared, so only names in exactly the form
        // BodyPathIn writes are considered: "12.tmp" is, "012.tmp" and "12.tmpx" are not. Files of
        // other forms are left alone. The width 7 keeps the tail within its 8 bytes.
        if (std::sscanf(name.c_str(), "%ld.%7s", &accession, tail) == 2 && std::strcmp(tail, "tmp") == 0 &&
            name == std::to_string(accession) + ".tmp")
            unclaimed = named.count(static_cast<int32_t>(accession)) == 0;
        else if (name.rfind("submit-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
            unclaimed = name.rfind(ownPrefix, 0) != 0;
        if (unclaimed && unlink((folder + "/" + name).c_str()) == 0)
            ++removed;
    }
    closedir(dir);
    if (removed > 0)
        LogEvent(g_EventLog.load(), kEventOutbox, "Removed %d outgoing message files that no message names", removed);
}

// Returns the published group at once when there is one. Otherwise it searches the group list for
// the outbox kind, and creates and lists a new group when none is found. Null means that the
// folder or the base could not be had; nothing is published then, so a later call starts over.
igclass* GetOutbox()
{
    if (igclass* known = g_outbox.load(std::memory_order_acquire))
        return known;
    std::lock_guard<std::mutex> hold(g_outboxFind);
    // Another thread may have published the outbox while this one waited for the lock. Without
    // this second look the outbox would be prepared twice.
    if (igclass* known = g_outbox.load(std::memory_order_acquire))
        return known;
    char data[kIgFolderSize];
    igclass* outbox = nullptr;
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->kind == kIgOutbox) {
            // The walk is left early, so the group it stopped at is unlocked here instead of by a
            // further igNext.
            igUnlock(group);
            outbox = group;
            break;
        }
    }
    if (outbox != nullptr) {
        outbox->GetFolder(data, sizeof data);
        LogEvent(g_EventLog.load(), kEventOutbox, "Outbox: %s/New.vtl", data);
        MsgBase* base = OpenMarkedBase(outbox);
        // Not published: the next call tries again.
        if (base == nullptr)
            return nullptr;
        LoadPendingFrom(outbox, base);
        // LoadPendingFrom has released its own hold by now, so a new one is taken for the
        // clean-up. When it is not granted the clean-up is skipped, and the outbox is published
        // all the same.
        if (const MbHold hold{base, "OMBIOM", false, kMbPriority})
            RemoveUnclaimedBodies(outbox, base);
    } else {
        auto created = std::make_unique<igclass>(0);
        created->kind = kIgOutbox;
        created->InitNamed("Outgoing messages");
        created->enabled = 1;
        created->protectedSwitch = 0;
        created->GetFolder(data, sizeof data);
        LogEvent(g_EventLog.load(), kEventOutbox, "Creating outbox: %s/New.vtl", data);
        if (!created->CreateFolder())
            return nullptr;
        outbox = igInsert(std::move(created));
        MsgBase* base = OpenMarkedBase(outbox);
        igCommit(outbox);
        WriteGroupList(false);
        // Listed now: the next call opens it as a found outbox.
        if (base == nullptr)
            return nullptr;
    }
    g_outbox.store(outbox, std::memory_order_release);
    return outbox;
}

// The group itself stays in the group list; only the published pointer and the waiting list are
// dropped. The next GetOutbox searches again and reads the list anew from the records.
void ForgetOutbox()
{
    std::lock_guard<std::mutex> hold(g_outboxFind);
    g_outbox.store(nullptr, std::memory_order_release);
    FreePendingDelivery();
}

MsgBase* GetOutboxBase()
{
    // Opened before the outbox was published; the group keeps it for the run.
    igclass* outbox = GetOutbox();
    return outbox != nullptr ? outbox->messageBase : nullptr;
}

// Empty when there is no outbox or its folder cannot be had. May not be used while the outbox is
// being prepared, because it calls GetOutbox.
std::string OutboxBodyPath(int32_t accession)
{
    igclass* outbox = GetOutbox();
    return outbox != nullptr ? BodyPathIn(outbox, accession) : std::string();
}

// Copies the file in blocks of 4096 bytes. Every failure sets the sending error, but blocks
// already appended stay in message, so after false the caller must not use it as a whole article.
bool AppendBodyFile(Message* message, int32_t accession, bool encrypt)
{
    const std::string path = OutboxBodyPath(accession);
    eioclass file;
    if (path.empty() || !file.Open(path.c_str(), "rb", encrypt)) {
        SetSendError("Error opening message file");
        return false;
    }
    const int64_t length = file.GetLength();
    int64_t total = 0;
    char block[4096];
    for (;;) {
        const int64_t got = file.Read(block, sizeof block);
        if (got <= 0)
            break;
        if (message->Append(block, got) != 0) {
            SetSendError("Error opening message file");
            return false;
        }
        total += got;
    }
    // Read returns 0 or less both at the end and on an error, so the two are told apart by
    // comparing the bytes read with the file's length.
    if (total != length) {
        SetSendError("Error opening message file");
        return false;
    }
    return true;
}

// ---- The outbox lock ----------------------------------------------------------------

MbHold HoldOutbox(const char* label) { return MbHold(GetOutboxBase(), label, false, kMbPriority); }

// Starts a walk: hold the outbox with HoldOutbox, rewind, then call ReadNextOutboxStatus until it
// returns false. The hold must last for the whole walk, since the position belongs to the shared
// base.
void RewindOutbox()
{
    if (MsgBase* base = GetOutboxBase())
        base->Rewind();
}

// ---- Records waiting for delivery -----------------------------------------------------

void AddPendingDelivery(int32_t record, int32_t accession, bool email, bool news)
{
    std::lock_guard<std::mutex> hold(g_pendingLock);
    // Nothing left to deliver means that the record leaves the list, so a caller can pass on the
    // new flags without checking them first.
    if (!email && !news) {
        g_pending.erase(std::remove_if(g_pending.begin(), g_pending.end(),
                                       [&](const PendingDelivery& e) { return e.record == record; }),
                        g_pending.end());
        return;
    }
    InsertPending(PendingDelivery{record, accession, email, news});
}

void RemovePendingDelivery(int32_t record)
{
    std::lock_guard<std::mutex> hold(g_pendingLock);
    g_pending.erase(std::remove_if(g_pending.begin(), g_pending.end(),
                                   [&](const PendingDelivery& e) { return e.record == record; }),
                    g_pending.end());
}

// out may be null when only the answer is wanted.
bool FindPendingDeliveryByRecord(int32_t record, PendingDelivery* out)
{
    std::lock_guard<std::mutex> hold(g_pendingLock);
    for (const PendingDelivery& e : g_pending) {
        if (e.record == record) {
            if (out != nullptr)
                *out = e;
            return true;
        }
    }
    return false;
}

// Lets a sender step through the list by passing the accession it last handled. With accessions 4,
// 7 and 9, after 4 comes 7, and if 7 is removed meanwhile, 9. No position is kept, so changes
// between calls do no harm. out must not be null.
bool NextPendingDelivery(int32_t after, PendingDelivery* out)
{
    std::lock_guard<std::mutex> hold(g_pendingLock);
    for (const PendingDelivery& e : g_pending) {
        if (e.accession > after) {
            *out = e;
            return true;
        }
    }
    return false;
}

// Returns a copy, so the caller can go through it without the lock; entries may have been
// delivered or removed since.
std::vector<PendingDelivery> GetPendingDeliveries()
{
    std::lock_guard<std::mutex> hold(g_pendingLock);
    return g_pending;
}

void FreePendingDelivery()
{
    std::lock_guard<std::mutex> hold(g_pendingLock);
    // clear alone keeps the capacity; shrink_to_fit asks for the memory to be given back.
    g_pending.clear();
    g_pending.shrink_to_fit();
}

namespace {
// Tells a list emptied by EmptyPendingDeliveries from one that is merely empty, so that only the
// former is read again.
std::atomic<bool> g_pendingEmptied{false};
}  // namespace

void EmptyPendingDeliveries()
{
    // Emptied before the flag is set. The other way round, a reload running in between could use
    // up the flag and then have its fresh list cleared.
    FreePendingDelivery();
    g_pendingEmptied.store(true);
}

void ReloadEmptiedPendingDelivery()
{
    // exchange clears the flag as it reads it, so of several callers only one does the reload.
    if (g_pendingEmptied.exchange(false))
        LoadPendingDelivery();
}

int LoadPendingDelivery()
{
    // Reads the published pointer and does not call GetOutbox: before the first GetOutbox this
    // returns 0 and creates nothing. GetOutbox fills the list itself when it finds an existing
    // outbox.
    igclass* group = g_outbox.load(std::memory_order_acquire);
    MsgBase* base = group != nullptr ? OpenMarkedBase(group) : nullptr;
    return base != nullptr ? LoadPendingFrom(group, base) : 0;
}

static int LoadPendingFrom(igclass* group, MsgBase* base)
{
    MbHold baseHold(base, "OMBIOM", false, kMbPriority);
    if (!baseHold)
        return 0;
    // Results are gathered in local vectors, so the shared list is replaced in one step and
    // readers see either the old list or the new one.
    std::vector<PendingDelivery> found;
    std::vector<int32_t> expired;
    base->Rewind();
    int32_t record = 0;
    while (!IsShuttingDown() && base->ReadNext(&record)) {
        const bool email = FieldInt(base, kObEmailPending) != 0;
        const bool news = FieldInt(base, kObNewsPending) != 0;
        if (email || news)
            found.push_back(PendingDelivery{record, static_cast<int32_t>(base->GetAccNum()), email, news});
        else if (group->expiryOn != 0 && ExpiryDue(group, base))
            expired.push_back(record);
    }
    int expiredCount = 0;
    // Deleted only after the walk, so no record goes while ReadNext is stepping through them. This
    // also has to come before g_pendingLock is taken below, because DeleteRecord takes that lock.
    for (int32_t gone : expired)
        if (DeleteRecord(group, base, gone))
            ++expiredCount;
    // The walk gives the order of the base; NextPendingDelivery and InsertPending both rely on
    // ascending accession numbers.
    std::stable_sort(found.begin(), found.end(),
                     [](const PendingDelivery& a, const PendingDelivery& b) { return a.accession < b.accession; });
    {
        std::lock_guard<std::mutex> hold(g_pendingLock);
        g_pending = found;
    }
    baseHold.Release();
    if (expiredCount > 0)
        LogEvent(g_EventLog.load(), kEventNote, "Expired %d old messages in the outbox which had been sent",
                 expiredCount);
    if (!found.empty())
        LogEvent(g_EventLog.load(), kEventNote, "There are %d outgoing messages that need to be sent.",
                 static_cast<int>(found.size()));
    return static_cast<int>(found.size());
}

// ---- What is shown of a record -----------------------------------------------------------

void ReadOutboxStatus(MsgBase* base, OutboxStatus* status)
{
    if (status == nullptr)
        return;
    *status = OutboxStatus{};
    if (base == nullptr)
        return;
    // Filled locally and copied to g_currentRow at the end, which keeps the field reads and
    // NgGetName outside g_currentRowLock.
    OutboxEntry row;
    row.record = base->GetCurrentAddress();
    row.accession = static_cast<int32_t>(base->GetAccNum());
    row.subject = FieldText(base, kObSubject, kMbSubjectSize - 1);
    row.groupsRequested = FieldInt(base, kObGroupCount);
    row.tries = FieldInt(base, kObAttempts);
    row.state = FieldInt(base, kObState);
    row.lines = FieldInt(base, kObLines);
    row.bytes = FieldInt(base, kObBytes);
    row.date = FieldDouble(base, kObSubmitted);
    const std::string recipients = FieldText(base, kObRecipients);
    // Each recipient is an address, a comma and one mark character, with nothing between entries.
    // "a@b,Sc@d,0" has commas at 3 and 8: the first addressee is "a@b", the mark 'S' at 4 counts
    // as sent, and the next entry starts at 5. The result is 2 recipients, 1 sent.
    for (size_t at = 0; at < recipients.size();) {
        const size_t comma = recipients.find(',', at);
        if (comma == std::string::npos)
            break;
        if (row.recipients == 0)
            CopyString(row.firstAddressee, recipients.substr(at, comma - at).c_str(), sizeof row.firstAddressee);
        row.recipients++;
        if (comma + 1 < recipients.size() && recipients[comma + 1] == 'S')
            row.recipientsSent++;
        at = comma + 2;
    }
    // Without pending news all requested groups count as delivered. With it, the remaining ones
    // are taken off: 5 requested and "3,17," remaining give 3. The max keeps the number from going
    // below 0 if the fields disagree.
    row.groupsDelivered = row.groupsRequested;
    if (FieldInt(base, kObNewsPending) != 0) {
        Bitvec remaining;
        ReadNewsgroupListText(FieldText(base, kObRemainingGroups).c_str(), FieldInt(base, kObHighestGroup), &remaining);
        row.groupsDelivered = std::max(0, row.groupsRequested - remaining.CountSet(0, -1));
        // A post without mail recipients shows the first remaining newsgroup that has a name. Once
        // its news is no longer pending, the addressee stays empty.
        if (row.recipients == 0) {
            for (int i = remaining.NextSet(-1); i >= 0; i = remaining.NextSet(i)) {
                NgGetName(i, row.firstAddressee, sizeof row.firstAddressee);
                if (row.firstAddressee[0] != '\0')
                    break;
            }
        }
    }
    // Only the flag bits go into the status; the row keeps the whole state value.
    status->status = static_cast<uint32_t>(row.state) & kOutboxFlagBits;
    status->lines = row.lines;
    status->size = row.bytes;
    status->tag21 = FieldInt(base, kObServer);
    status->recipients = row.recipients;
    std::lock_guard<std::mutex> hold(g_currentRowLock);
    g_currentRow = row;
    status->entry = &g_currentRow;
}

const char* GetOutboxEntryText(const OutboxEntry* entry) { return entry != nullptr ? entry->firstAddressee : ""; }

// Advances the base to its next record and makes that the current one, so GetOutboxSendLog called
// afterwards gives the log of the same record. row may be null when only the step is wanted.
bool ReadNextOutboxStatus(OutboxEntry* row)
{
    MsgBase* base = GetOutboxBase();
    int32_t record = 0;
    if (base == nullptr || !base->ReadNext(&record))
        return false;
    OutboxStatus status;
    ReadOutboxStatus(base, &status);
    if (row != nullptr) {
        std::lock_guard<std::mutex> hold(g_currentRowLock);
        *row = g_currentRow;
    }
    return true;
}

std::string GetOutboxSendLog()
{
    MsgBase* base = GetOutboxBase();
    return base != nullptr ? FieldText(base, kObSendLog) : std::string();
}

// Walks the whole base and so moves its current record: not to be called in the middle of another
// walk. A hold that is not granted also gives 0.
int CountOutboxMessages(bool onlyPending)
{
    MsgBase* base = GetOutboxBase();
    if (base == nullptr || MsgBase::CanAccess(base, false))
        return 0;
    const MbHold hold(base, "OUTDB1", false, kMbPriority);
    if (!hold)
        return 0;
    base->Rewind();
    int count = 0;
    int32_t record = 0;
    while (base->ReadNext(&record)) {
        if (!onlyPending || FieldInt(base, kObEmailPending) != 0 || FieldInt(base, kObNewsPending) != 0)
            ++count;
    }
    return count;
}

bool DeleteOutboxMessage(int32_t record)
{
    igclass* group = GetOutbox();
    MsgBase* base = GetOutboxBase();
    if (group == nullptr)
        return false;
    MbHold hold(base, "OMBDEL", false, kMbPriority);
    if (!hold)
        return false;
    const bool deleted = DeleteRecord(group, base, record);
    // Released before the notifications, so whatever they set off does not run under the outbox
    // hold.
    hold.Release();
    if (deleted) {
        EventNotify(group, kIgnMessageDeleted, record, 0, nullptr, 0, 0, 0);
        group->PostGroupCounts();
    }
    return deleted;
}

// Marks all recipients and all newsgroups as unsent again, including those already delivered, and
// puts the record back on the waiting list. False when the record cannot be read or rewritten; the
// list is unchanged then.
bool ResendOutboxMessage(int32_t record)
{
    igclass* group = GetOutbox();
    MsgBase* base = GetOutboxBase();
    if (group == nullptr)
        return false;
    MbHold hold(base, "OMBRES", false, kMbPriority);
    if (!hold)
        return false;
    bool rewritten = false;
    bool email = false, news = false;
    int32_t accession = 0;
    if (base->ReadRecord(record)) {
        accession = static_cast<int32_t>(base->GetAccNum());
        if (FieldInt(base, kObRecipientCount) > 0) {
            std::string recipients = FieldText(base, kObRecipients);
            for (size_t at = 0; at < recipients.size();) {
                const size_t comma = recipients.find(',', at);
                if (comma == std::string::npos || comma + 1 >= recipients.size())
                    break;
                // Overwrites the mark after each comma in place: "a@b,Sc@d,0" becomes
                // "a@b,0c@d,0". The length stays the same, so the positions found remain valid.
                recipients[comma + 1] = '0';
                at = comma + 2;
            }
            base->SetString(kObRecipients, recipients.c_str());
            base->SetInt(kObEmailPending, 1);
            email = true;
        } else {
            // Without recipients there is nothing to reset, so the record's own flag is carried
            // over and the list entry agrees with it. The news part below does the same.
            email = FieldInt(base, kObEmailPending) != 0;
        }
        if (FieldInt(base, kObGroupCount) > 0) {
            base->SetString(kObRemainingGroups, FieldText(base, kObAllGroups).c_str());
            base->SetInt(kObNewsPending, 1);
            news = true;
        } else {
            news = FieldInt(base, kObNewsPending) != 0;
        }
        base->SetInt(kObAttempts, 0);
        base->SetInt(kObState, (FieldInt(base, kObState) & ~kOutboxDone) | kOutboxWaiting);
        rewritten = base->RewriteHeader();
        if (rewritten) {
            // The returned status is not used; the call refreshes g_currentRow so that the shared
            // row shows the requeued state.
            OutboxStatus status;
            ReadOutboxStatus(base, &status);
        }
    }
    // Listed only after the header was rewritten, and still under the hold, so the list never
    // names a delivery that the record does not show.
    if (rewritten && (email || news))
        AddPendingDelivery(record, accession, email, news);
    hold.Release();
    if (!rewritten)
        return false;
    EventNotify(group, kIgnMessageChanged, record, 0, nullptr, 0, 0, 0);
    PgNotify(group, kPgnMessageChanged, record, 0, nullptr);
    // Asked after the hold is released: the answer may take as long as the user likes, and other
    // threads need the outbox meanwhile. The message stays queued whatever the answer is.
    if (OutboxPrompts* prompts = g_prompts.load(std::memory_order_acquire)) {
        if (prompts->AskYesNo("The message has been queued to be resent.\n\n"
                              "Do you want to start sending pending messages now?",
                              "Resending pending"))
            prompts->PostSendPending();
    }
    group->PostGroupCounts();
    return true;
}

// Works only on an outbox that is already published and open; it neither creates nor opens one.
// Expiry that is switched off, or set to less than one day, deletes nothing.
int ExpireOutboxMessages()
{
    igclass* group = g_outbox.load(std::memory_order_acquire);
    if (group == nullptr || group->messageBase == nullptr || !group->messageBase->IsOpen() || group->expiryOn == 0 ||
        group->expiryDays < 1)
        return 0;
    MsgBase* base = group->messageBase;
    MbHold hold(base, "OMB5", false, kMbPriority);
    if (!hold)
        return 0;
    std::vector<int32_t> expired;
    base->Rewind();
    int32_t record = 0;
    // Suspending ends the search early, but the records found up to then are still deleted below.
    while (!GetSendStatus().IsSuspended() && base->ReadNext(&record)) {
        // A record with mail or news still to deliver is kept however old it is.
        if (FieldInt(base, kObEmailPending) != 0 || FieldInt(base, kObNewsPending) != 0)
            continue;
        if (ExpiryDue(group, base))
            expired.push_back(record);
    }
    int count = 0;
    for (int32_t gone : expired)
        if (DeleteRecord(group, base, gone))
            ++count;
    hold.Release();
    LogEvent(g_EventLog.load(), kEventNote, "Expired %d old messages in the outbox which had been sent", count);
    if (count > 0)
        group->PostGroupCounts();
    return count;
}

void InstallOutboxPrompts(OutboxPrompts* prompts) { g_prompts.store(prompts, std::memory_order_release); }

// ---- What the outbox dialogs write ----------------------------------------------------

OutboxRowTexts FormatOutboxRow(const OutboxEntry& row)
{
    OutboxRowTexts texts;
    texts.subject = row.subject;
    texts.tries = std::to_string(row.tries);
    texts.email = std::to_string(row.recipientsSent) + "/" + std::to_string(row.recipients);
    texts.newsgroups = std::to_string(row.groupsDelivered) + "/" + std::to_string(row.groupsRequested);
    return texts;
}

// Only a count of exactly 1 gets the singular texts; 0 takes the plural form as well.
PendingOutgoingTexts GetPendingOutgoingTexts(int count)
{
    PendingOutgoingTexts texts;
    if (count == 1) {
        texts.statement = "There is one outgoing message that has not been sent.";
        texts.question = "Would you like to send it now?";
        return texts;
    }
    char text[100];
    std::snprintf(text, sizeof text, "There are %d outgoing messages that have not been sent.", count);
    texts.statement = text;
    texts.question = "Would you like to send them now?";
    return texts;
}

// Splits at every CR and LF and drops empty pieces, so CR LF does not produce a blank line:
// "a\r\nb" gives "a" and "b". The loop runs one step past the last character so that a final line
// without a line end is kept.
std::vector<std::string> SendLogLines(const std::string& log)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= log.size(); ++i) {
        if (i == log.size() || log[i] == '\r' || log[i] == '\n') {
            if (i > start)
                lines.push_back(log.substr(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

SendStatusView ViewSendStatus(const SendStatusSnapshot& status)
{
    SendStatusView view;
    // Part numbers are shown only while there is a message with parts and a subject, and then with
    // a leading blank, such as " 3" and " 1". Otherwise both read "0" without the blank.
    if (status.totalParts > 0 && status.subject[0] != '\0') {
        view.totalParts = " " + std::to_string(status.totalParts);
        view.part = " " + std::to_string(status.part);
    } else {
        view.totalParts = view.part = "0";
    }
    // Stopping is offered only while sending is under way and not already suspended.
    view.stopEnabled = status.busy && !status.suspended;
    return view;
}
