// Changes of the newsgroup table (server listings, default list, server
// removal, new marks, protection), its name index, and the queries other
// subsystems ask of it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/Bitvec.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/Protection.h"
#include "core/cfgclass.h"
#include "core/i4id.h"
#include "interest/igclass.h"
#include "newsgroups/NgCategories.h"
#include "newsgroups/NgTable.h"
#include "newsgroups/NgTableIndex.h"
#include "storage/mmoclass.h"
#include "transfer/sib.h"

namespace {

// Accepts a name that starts with an ASCII digit or letter, has no byte below 32 and is at most
// kNgMaxName bytes long. The empty name fails the first-character test, because its terminator is
// in none of the ranges. The casts to unsigned char keep bytes above 127 from turning negative
// where char is signed and being taken for control characters.
bool ValidListedName(const char* name)
{
    if (name == nullptr)
        return false;
    const auto first = static_cast<unsigned char>(name[0]);
    if (!((first >= '0' && first <= '9') || (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')))
        return false;
    int length = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) < 32)
            return false;
        // A name of exactly kNgMaxName bytes passes. The test sits inside the loop, so an overlong
        // name is given up at the first byte too many instead of being walked to its end.
        if (++length > kNgMaxName)
            return false;
    }
    return true;
}

// Builds a record from the entry in memory, for callers that rewrite a whole record or could not
// read the stored one. The mask drops the top flag bit, so that bit does not reach a record built
// here.
NgRecordFields FieldsOf(const NgEntry* e)
{
    NgRecordFields f;
    std::snprintf(f.name, sizeof f.name, "%s", e->name);
    f.index = e->index;
    f.servers = e->Servers();
    f.newOn = e->NewOn();
    f.flags = static_cast<uint8_t>(e->Flags() & 0x7F);
    f.count = e->Count();
    return f;
}

}  // namespace

// ---- Name index ----------------------------------------------------------------------

// Every entry goes into the index, whatever its first byte, and names added in
// the span are found through it too: a name is never given a second index.
// The hash table is filled on the first lookup that the entry-after guess of
// LockedAdd cannot answer, so a listing in the order of the table's indices (a
// server listing again what it listed before) never pays for it.
void NgTable::BuildIndex()
{
    m_index->built = true;
    // The spare 1024 leaves room for names still in addedList, which m_entryCount does not include
    // yet. With 100000 entries Reserve gets 101024 and picks 262144 slots, the first power of two
    // not below 202048, so Insert does not have to grow the table before it holds 131072 names.
    m_index->Reserve(static_cast<size_t>(EntryCount()) + 1024);
    // By index rather than by chain: the entries lie in the arena in index
    // order, so the walk reads them in sequence. The slots are written at
    // random: each batch prefetches its slots before it fills them.
    constexpr int kBatch = 16;
    NgEntry* batch[kBatch];
    uint64_t hashes[kBatch];
    const int32_t highest = HighestIndex();
    for (int32_t first = 1; first <= highest; first += kBatch) {
        int n = 0;
        for (int32_t i = first; i < first + kBatch && i <= highest; ++i) {
            // Indices without an entry are skipped, so a batch may hold fewer than 16 entries and
            // n, not kBatch, bounds the insert loop.
            if (NgEntry* e = GetEntry(i)) {
                batch[n] = e;
                hashes[n] = IndexState::Hash(e->name);
                __builtin_prefetch(m_index->Home(hashes[n]), 1);
                ++n;
            }
        }
        for (int k = 0; k < n; ++k)
            m_index->Insert(batch[k], hashes[k]);
    }
}

// Starts a span: waits for m_lock, then sets the owner and a fresh index, both of which are
// written only under that lock. The slots stay unallocated until BuildIndex runs, so starting a
// span is cheap. UnlockNameIndex must end it.
void NgTable::LockNameIndex()
{
    m_lock.lock();
    m_indexOwner.store(std::this_thread::get_id(), std::memory_order_release);
    m_index = new IndexState;
}

// The same start of a span for a caller that must not wait. On false nothing has changed and there
// is nothing to unlock; on true the caller owes a call of UnlockNameIndex.
bool NgTable::TryLockNameIndex()
{
    if (!m_lock.try_lock())
        return false;
    m_indexOwner.store(std::this_thread::get_id(), std::memory_order_release);
    m_index = new IndexState;
    return true;
}

namespace {

// An added name for the sort: its first 16 bytes as two big-endian numbers
// (zero-padded, and names hold no zero byte), so most comparisons need no
// look at the entry; names equal in those bytes compare the rest.
struct SortKey
{
    // Bytes 0 to 7 of the name; low holds bytes 8 to 15. "alt.test" gives high 0x616C742E74657374
    // and low 0.
    uint64_t high;
    uint64_t low;
    NgEntry* entry;
};

// The shifts put the first byte in the most significant place on any machine, so comparing the
// numbers orders names by unsigned bytes, just as strcmp does. The zero padding makes a name sort
// before its extensions: "alt.a" gives 0x616C742E61000000, below 0x616C742E612E6200 for "alt.a.b".
SortKey KeyOf(NgEntry* entry)
{
    unsigned char bytes[16] = {};
    const size_t length = std::strlen(entry->name);
    std::memcpy(bytes, entry->name, std::min<size_t>(length, 16));
    uint64_t high = 0;
    uint64_t low = 0;
    for (int i = 0; i < 8; ++i) {
        high = (high << 8) | bytes[i];
        low = (low << 8) | bytes[8 + i];
    }
    return SortKey{high, low, entry};
}

// The result must agree with strcmp, because MergePending advances through the chain with strcmp
// and counts on the added names coming in that same order.
bool KeyLess(const SortKey& a, const SortKey& b)
{
    if (a.high != b.high)
        return a.high < b.high;
    if (a.low != b.low)
        return a.low < b.low;
    // Equal first 16 bytes: both names are at least 16 long (no zero byte inside).
    return std::strcmp(a.entry->name + 16, b.entry->name + 16) < 0;
}

}  // namespace

// Links the names added in the span into the chain in one pass: sorted among
// themselves, then merged with the chain while walking it once. Each new entry
// gets its next pointer before the one store that makes it reachable.
void NgTable::MergePending()
{
    if (m_index == nullptr || m_index->addedList.empty())
        return;
    std::vector<NgEntry*>& added = m_index->addedList;
    std::vector<SortKey> keys;
    keys.reserve(added.size());
    for (NgEntry* entry : added)
        keys.push_back(KeyOf(entry));
    std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) { return KeyLess(a, b); });
    // While previous is null the next insertion goes to the head of the chain.
    NgEntry* previous = nullptr;
    NgEntry* cursor = m_head.load(std::memory_order_acquire);
    for (const SortKey& key : keys) {
        NgEntry* entry = key.entry;
        // The cursor is not reset between keys: they ascend, so the next one cannot belong before
        // it. With a.x and c.x in the chain and b.x and b.y added, the cursor stops at c.x for
        // both.
        while (cursor != nullptr && std::strcmp(cursor->name, entry->name) <= 0) {
            previous = cursor;
            cursor = cursor->next.load(std::memory_order_acquire);
        }
        entry->next.store(cursor, std::memory_order_relaxed);
        // The release store pairs with the acquire loads of a reader walking the chain without the
        // lock: whoever sees the new pointer also sees the entry's name and its next pointer,
        // which is why the store into next above can be relaxed.
        if (previous != nullptr)
            previous->next.store(entry, std::memory_order_release);
        else
            m_head.store(entry, std::memory_order_release);
        // The next added name may belong directly behind this one. In the example b.x has just
        // been linked before c.x, and b.y must now hang on b.x rather than on a.x.
        previous = entry;
    }
    m_entryCount.fetch_add(static_cast<int>(added.size()), std::memory_order_release);
    // Emptying the list makes a second call in the same span return at once, as happens when
    // EndFullList merges and then calls UnlockNameIndex.
    added.clear();
}

void NgTable::ClearMarks()
{
    const int32_t highest = HighestIndex();
    for (int32_t i = 1; i <= highest; ++i) {
        if (NgEntry* e = GetEntry(i))
            e->flags.fetch_and(static_cast<uint8_t>(~kNgUnseen), std::memory_order_relaxed);
    }
}

// Ends a span. The merge has to come before the delete, because the list of added names lives in
// the index; until it has run, a walk of the chain does not meet those names.
void NgTable::UnlockNameIndex()
{
    if (!HoldsIndex())
        return;
    MergePending();
    if (m_fullList) {
        // A listing that ended early prunes nothing, but its marks must not
        // survive into the next one.
        ClearMarks();
        m_fullList = false;
    }
    delete m_index;
    m_index = nullptr;
    // The owner is cleared while the lock is still held. After the unlock another thread may
    // already have stored its own id, and a late clear would wipe it out.
    m_indexOwner.store(std::thread::id(), std::memory_order_release);
    m_lock.unlock();
}

// Exact, case-sensitive lookup. Inside a span it goes through the hash table, filling it on first
// use, and so finds names added moments ago. Otherwise it walks the sorted chain, where such names
// appear once they have been merged.
NgEntry* NgTable::FindByName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    if (HoldsIndex() && m_index != nullptr) {
        if (!m_index->built)
            BuildIndex();
        return m_index->Find(name, IndexState::Hash(name));
    }
    for (NgEntry* e = First(); e != nullptr; e = e->next.load(std::memory_order_acquire)) {
        const int c = std::strcmp(e->name, name);
        if (c == 0)
            return e;
        // The chain is in strcmp order, so the first greater name proves that the wanted one is
        // absent.
        if (c > 0)
            break;
    }
    return nullptr;
}

// ---- Additions -------------------------------------------------------------------------

int NgTable::AddFromServer(const sib* server, const char* name, uint32_t count, bool markNew, bool keep)
{
    return server != nullptr ? AddFromServer(server->id, name, count, markNew, keep) : 0;
}

int NgTable::AddFromServer(int serverId, const char* name, uint32_t count, bool markNew, bool keep)
{
    // A server is one bit in a 32-bit mask, which limits its id to 0 through 31. Refused input
    // returns 0 and leaves the table unchanged.
    if (IsShuttingDown() || serverId < 0 || serverId > 31 || !ValidListedName(name))
        return 0;
    if (HoldsIndex())
        return LockedAdd(serverId, name, count, markNew, keep);
    // Outside a span the index lives for this one name. Code that adds many names should hold a
    // span around them all, or each call may have to fill a new hash table.
    const NameIndexHold hold(*this);
    return LockedAdd(serverId, name, count, markNew, keep);
}

// Needs m_index, so it must run inside a span. A known name gets its count and server bits
// updated; an unknown one gets an index, a record and an entry. Returns 1 when the name is in the
// table afterwards, and 0 when no index or entry could be had.
int NgTable::LockedAdd(int serverId, const char* name, uint32_t reported, bool markNew, bool keep)
{
    const uint32_t b = 1u << serverId;
    const int servers = m_serverCountOverride >= 0 ? m_serverCountOverride : CountSibs();
    // With several servers the count leans towards the larger number, whichever side it comes
    // from: 1000 and 2000 give 0.2 * 1000 + 0.8 * 2000 = 1800. A stored count of 0, or a single
    // server, takes the reported number as it is.
    auto blend = [servers](uint32_t old, uint32_t now) -> uint32_t {
        if (old == 0 || servers <= 1)
            return now;
        const double low = std::min(old, now);
        const double high = std::max(old, now);
        return static_cast<uint32_t>(0.2 * low + 0.8 * high);
    };
    handledNames.fetch_add(1, std::memory_order_relaxed);

    // A server lists its groups in the same order every time, and the names
    // new to the table got consecutive indices in that order, with entries
    // side by side in the arena: the entry after the one last found is tried
    // first, a read the cache has usually fetched already. Any other order
    // goes through the hash table.
    NgEntry* e = nullptr;
    NgEntry* guess = GetEntry(m_index->nextGuess);
    if (guess != nullptr && std::strcmp(guess->name, name) == 0)
        e = guess;
    // Stays 0 when the guess hits. The Insert further down is reached only after a failed table
    // lookup, so the hash has been computed by then.
    uint64_t hash = 0;
    if (e == nullptr) {
        if (!m_index->built)
            BuildIndex();
        hash = IndexState::Hash(name);
        e = m_index->Find(name, hash);
    }
    if (e != nullptr) {
        m_index->nextGuess = e->index + 1;
        // Clearing the mark tells EndFullList that the server still lists this name. An entry that
        // keeps it loses the server's bit there.
        e->flags.fetch_and(static_cast<uint8_t>(~kNgUnseen), std::memory_order_relaxed);
        bool changed = false;
        if (keep && (e->Flags() & kNgHandAdded) == 0) {
            e->flags.fetch_or(kNgHandAdded, std::memory_order_relaxed);
            changed = true;
        }
        const uint32_t old = e->Count();
        const uint32_t blended = blend(old, reported);
        if (blended != old)
            changed = true;
        e->count.store(blended, std::memory_order_relaxed);
        // The server already had this name, so markNew is ignored and the record is rewritten only
        // when the count or the hand-added flag changed. Listing the same names again thus costs
        // few writes.
        if ((e->Servers() & b) != 0) {
            if (changed) {
                unsigned char record[kNgRecordSize];
                NgPackRecord(FieldsOf(e), record);
                PutRecord(e->index, record);
            }
            return 1;
        }
        // The stored record is the base for the update; the entry in memory stands in when the
        // record cannot be read.
        NgRecordFields stored;
        if (!ReadRecordFields(e->index, &stored))
            stored = FieldsOf(e);
        e->servers.fetch_or(b, std::memory_order_relaxed);
        stored.servers |= b;
        if (markNew) {
            e->newOn.fetch_or(b, std::memory_order_relaxed);
            stored.newOn |= b;
        }
        if (keep)
            stored.flags |= kNgHandAdded;
        // When the server is new to the name, the count is blended once more on top of the value
        // stored above: an old 1000 and a reported 2000 give 1800 first and 1960 here.
        const uint32_t second = blend(e->Count(), reported);
        e->count.store(second, std::memory_order_relaxed);
        stored.count = second;
        unsigned char record[kNgRecordSize];
        NgPackRecord(stored, record);
        PutRecord(e->index, record);
        return 1;
    }

    const int32_t index = g_i4id.assign(0);
    if (index <= 0)
        return 0;
    NgRecordFields fields;
    std::snprintf(fields.name, sizeof fields.name, "%s", name);
    fields.index = index;
    fields.servers = b;
    fields.newOn = markNew ? b : 0;
    fields.flags = keep ? kNgHandAdded : 0;
    fields.count = reported;
    unsigned char record[kNgRecordSize];
    NgPackRecord(fields, record);
    PutRecord(index, record);
    NgEntry* entry = NewEntry(name, index, fields.servers, fields.newOn, fields.flags, reported);
    if (entry == nullptr)
        return 0;
    // Walks by index run up to the highest index and skip those without an entry, so raising the
    // limit before the entry is stored does them no harm. From StoreInVector on the entry is found
    // by index, while the chain gets it in MergePending.
    RaiseHighest(index);
    StoreInVector(entry);
    m_index->Insert(entry, hash);
    // The chain is left alone here: linking each name at once would need a walk for its sorted
    // place every time.
    m_index->addedList.push_back(entry);
    m_index->nextGuess = index + 1;
    return 1;
}

// Opens a full listing and returns with the index lock held. The caller then adds the names and
// must finish with EndFullList, or with UnlockNameIndex to give up without pruning.
void NgTable::BeginFullList()
{
    NgFreeCategories();
    LockNameIndex();
    handledNames.store(0, std::memory_order_relaxed);
    const int32_t highest = HighestIndex();
    for (int32_t i = 1; i <= highest; ++i) {
        NgEntry* e = GetEntry(i);
        // Every entry not added by hand counts as unseen until LockedAdd meets its name.
        // Hand-added ones get no mark, so a server that does not list them does not lose them.
        if (e != nullptr && (e->Flags() & kNgHandAdded) == 0)
            e->flags.fetch_or(kNgUnseen, std::memory_order_relaxed);
    }
    // Tells UnlockNameIndex that marks may be left over and have to be cleared.
    m_fullList = true;
}

void NgTable::EndFullList(const sib* server)
{
    // Without a server there is nothing to prune: the unlock merges the added names and clears the
    // marks.
    if (server != nullptr)
        EndFullList(server->id);
    else
        UnlockNameIndex();
}

void NgTable::EndFullList(int serverId)
{
    if (!HoldsIndex())
        return;
    MergePending();
    // An id out of range gives an empty mask. The loop then still clears every mark but takes no
    // server bit away.
    const uint32_t b = (serverId >= 0 && serverId <= 31) ? 1u << serverId : 0;
    bool changed = false;
    // In index order: memory in sequence, and the records rewritten in file order.
    const int32_t highest = HighestIndex();
    for (int32_t i = 1; i <= highest; ++i) {
        NgEntry* e = GetEntry(i);
        if (e == nullptr || (e->Flags() & kNgUnseen) == 0)
            continue;
        // The mark goes before the server test, so entries carried only by other servers lose it
        // too. That is why m_fullList can be reset below without another walk through ClearMarks.
        e->flags.fetch_and(static_cast<uint8_t>(~kNgUnseen), std::memory_order_relaxed);
        if ((e->Servers() & b) == 0)
            continue;
        // Only this server's bits go. The entry stays in the table with its index even when no
        // server is left.
        e->servers.fetch_and(~b, std::memory_order_relaxed);
        e->newOn.fetch_and(~b, std::memory_order_relaxed);
        NgRecordFields stored;
        if (ReadRecordFields(e->index, &stored)) {
            stored.servers &= ~b;
            stored.newOn &= ~b;
            WriteCurrent(e->index, stored);
        } else {
            WriteCurrent(e->index, FieldsOf(e));
        }
        changed = true;
    }
    WriteCache(changed);
    m_fullList = false;
    UnlockNameIndex();
    // Bit sets are addressed by newsgroup index and include bit 0, so a highest index of 500 needs
    // 501 bits.
    const int bits = HighestIndex() + 1;
    igExpandbv(bits);
    GrowSibGroupBits(bits);
}

// ---- Window-thread changes -----------------------------------------------------------------

int NgTable::ApplyDefaultList(int serverId)
{
    if (serverId < 0 || serverId > 31)
        return kNgDone;
    // The attempt does not wait: while a listing holds the lock the caller gets kNgBusyListing at
    // once and nothing has changed.
    std::unique_lock hold(m_lock, std::try_to_lock);
    if (!hold.owns_lock())
        return kNgBusyListing;
    const uint32_t b = 1u << serverId;
    for (NgEntry* e = First(); e != nullptr; e = e->next.load(std::memory_order_acquire)) {
        // Makes the server's bit equal to the default-list flag, so the server also loses groups
        // that are not on the default list. Entries that already agree are skipped, and their new
        // marks stay.
        const bool wanted = (e->Flags() & kNgDefaultList) != 0;
        const bool has = (e->Servers() & b) != 0;
        if (wanted == has)
            continue;
        if (wanted)
            e->servers.fetch_or(b, std::memory_order_relaxed);
        else
            e->servers.fetch_and(~b, std::memory_order_relaxed);
        // Cleared in both directions: a group given by the default list is not shown as new, and
        // one taken away must not keep a new mark.
        e->newOn.fetch_and(~b, std::memory_order_relaxed);
        NgRecordFields stored;
        if (ReadRecordFields(e->index, &stored)) {
            stored.servers = e->Servers();
            stored.newOn = e->NewOn();
            stored.count = e->Count();
            WriteCurrent(e->index, stored);
        }
    }
    WriteCache(true);
    return kNgDone;
}

int NgTable::RemoveServer(int serverId)
{
    if (serverId < 0 || serverId > 31)
        return kNgDone;
    std::unique_lock hold(m_lock, std::try_to_lock);
    if (!hold.owns_lock())
        return kNgBusyListing;
    const uint32_t b = 1u << serverId;
    for (NgEntry* e = First(); e != nullptr; e = e->next.load(std::memory_order_acquire)) {
        // The new mark is tested as well, so a leftover newOn bit is removed even where the
        // servers bit is already gone. Entries themselves are not deleted.
        if (((e->Servers() | e->NewOn()) & b) == 0)
            continue;
        e->servers.fetch_and(~b, std::memory_order_relaxed);
        e->newOn.fetch_and(~b, std::memory_order_relaxed);
        NgRecordFields stored;
        if (ReadRecordFields(e->index, &stored)) {
            stored.servers &= ~b;
            stored.newOn &= ~b;
            WriteCurrent(e->index, stored);
        }
    }
    WriteCache(true);
    return kNgDone;
}

int NgTable::ClearNew(uint32_t mask)
{
    std::unique_lock hold(m_lock, std::try_to_lock);
    if (!hold.owns_lock())
        return kNgBusyListing;
    for (NgEntry* e = First(); e != nullptr; e = e->next.load(std::memory_order_acquire)) {
        // The mask may name several servers at once, and bits outside it stay: newOn 6 with mask 2
        // leaves 4.
        if ((e->NewOn() & mask) == 0)
            continue;
        e->newOn.fetch_and(~mask, std::memory_order_relaxed);
        NgRecordFields stored;
        if (ReadRecordFields(e->index, &stored)) {
            stored.newOn &= ~mask;
            WriteCurrent(e->index, stored);
        }
    }
    WriteCache(true);
    return kNgDone;
}

int NgTable::SetProtected(int32_t index, bool on, bool flush)
{
    std::unique_lock hold(m_lock, std::try_to_lock);
    if (!hold.owns_lock())
        return kNgBusyListing;
    NgRecordFields stored;
    // The current state is taken from the stored record, not from the entry. An unreadable record
    // or a flag already as wanted ends the call with kNgDone and no write.
    if (!ReadRecordFields(index, &stored))
        return kNgDone;
    const bool isOn = (stored.flags & kNgProtected) != 0;
    if (isOn == on)
        return kNgDone;
    const NgRecordFields before = stored;
    stored.flags = static_cast<uint8_t>(on ? stored.flags | kNgProtected : stored.flags & ~kNgProtected);
    WriteCurrent(index, stored);
    // Without flush the change stays in the cache for a later WriteCache, which lets a caller
    // change many newsgroups and write once.
    if (flush && !WriteCache(true)) {
        // Kept only in memory, the change would be lost or written later
        // behind the user's back: the record goes back to what the file holds.
        WriteCurrent(index, before);
        return kNgWriteFailed;
    }
    return kNgDone;
}

// ---- Queries --------------------------------------------------------------------------

NgEntry* NgGetEntry(int32_t index) { return g_NgTable.GetEntry(index); }

void NgGetName(int32_t index, char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return;
    const NgEntry* e = g_NgTable.GetEntry(index);
    // An index without an entry yields an empty string. A longer name is cut to size - 1
    // characters, and the buffer is terminated in both cases.
    std::snprintf(buffer, static_cast<size_t>(size), "%s", e != nullptr ? e->name : "");
}

// Ignores case, so the chain's case-sensitive order is no help and the table is scanned by index.
// If names differ only in case, the scan takes the lowest index. The last hit is remembered for
// repeated questions; misses are not.
int32_t NgFindByName(const char* name)
{
    static std::mutex cacheLock;
    static std::string lastName;
    static int32_t lastIndex = 0;
    if (name == nullptr || name[0] == '\0')
        return 0;
    {
        std::lock_guard hold(cacheLock);
        if (lastIndex != 0 && strcasecmp(lastName.c_str(), name) == 0) {
            // The remembered index is checked against the table again, so a stale one falls
            // through to the scan.
            const NgEntry* e = g_NgTable.GetEntry(lastIndex);
            if (e != nullptr && strcasecmp(e->name, name) == 0)
                return lastIndex;
        }
    }
    const int32_t highest = g_NgTable.HighestIndex();
    for (int32_t i = 1; i <= highest; ++i) {
        const NgEntry* e = g_NgTable.GetEntry(i);
        if (e != nullptr && strcasecmp(e->name, name) == 0) {
            std::lock_guard hold(cacheLock);
            lastName = name;
            lastIndex = i;
            return i;
        }
    }
    return 0;
}

bool NgOnServer(const NgEntry* entry, int serverId)
{
    // The range test has to come before the shift, since shifting by a negative number or by 32
    // and more is undefined.
    return entry != nullptr && serverId >= 0 && serverId <= 31 && (entry->Servers() & (1u << serverId)) != 0;
}

bool NgIsSubscribed(const NgEntry* entry, bool anyServer, bool hideProtected)
{
    if (entry == nullptr)
        return false;
    // The newsgroup is hidden when it is protected, protection is on and the program is not in
    // privileged mode; if one of these fails, the subscription decides.
    if (hideProtected && (entry->Flags() & kNgProtected) != 0 && IsProtectionOn() && !IsPrivilegedMode())
        return false;
    // With multi-server scanning any server with a positive scan priority is enough. With the
    // setting off, anyServer has no effect and the current server decides.
    if (anyServer && cfg.multiServerScan != 0) {
        for (const sib* s = GetSibList(); s != nullptr; s = s->next) {
            if (s->scanPriority > 0 && NgOnServer(entry, s->id))
                return true;
        }
        return false;
    }
    return NgOnServer(entry, GetCurrentSibId());
}

bool NgIsCarried(const NgEntry* entry) { return NgIsSubscribed(entry, true, false); }

void NgKeepSubscribed(Bitvec& bits, int serverId)
{
    const int size = bits.GetSize();
    for (int i = 0; i < size; ++i) {
        // An index without an entry is cleared too, because NgOnServer answers false for null.
        if (bits.Test(i) && !NgOnServer(g_NgTable.GetEntry(i), serverId))
            bits.Clear(i);
    }
}

bool NgIsInInterestGroup(const NgEntry* entry)
{
    if (entry == nullptr)
        return false;
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->kind == kIgInterest && group->TestNewsgroup(entry->index)) {
            // Leaving the walk before its end requires igUnlock on the current group; a walk that
            // runs until igNext returns null does not.
            igUnlock(group);
            return true;
        }
    }
    return false;
}

namespace {

// A group that hides the newsgroup behind the password: a protected interest
// group including it, or the protected subscription of it on any server.
bool GroupProtects(const igclass* group, const NgEntry* entry)
{
    if (!group->IsProtected())
        return false;
    if (group->kind == kIgInterest)
        return group->TestNewsgroup(entry->index);
    if (group->kind == kIgSubscribed)
        return group->newsgroupIndex == entry->index;
    return false;
}

// Folds the groups into the header limit; Add is true once the answer is
// final (a group without a limit).
struct HeaderLimitFold
{
    int largest = 0;
    bool unlimited = false;

    bool Add(const igclass* group, int32_t index)
    {
        // Disabled groups and kinds other than interest groups have no say in the limit.
        if (group->kind != kIgInterest || group->enabled == 0 || !group->TestNewsgroup(index))
            return false;
        if (group->headerLimit <= 0) {
            unlimited = true;
            return true;
        }
        largest = std::max(largest, group->headerLimit);
        return false;
    }
    // The most generous group wins: limits of 500 and 2000 give 2000, and one more group with 0
    // makes the result 0, meaning no limit. It is also 0 when no group matched.
    int Result() const { return unlimited ? 0 : largest; }
};

}  // namespace

bool NgIsProtected(const NgEntry* entry)
{
    if (entry == nullptr || !IsProtectionOn())
        return false;
    // The entry's own flag is tested first, which spares the walk over the groups for such
    // newsgroups.
    if ((entry->Flags() & kNgProtected) != 0)
        return true;
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (GroupProtects(group, entry)) {
            igUnlock(group);
            return true;
        }
    }
    return false;
}

// The rule of NgIsProtected applied to an array the caller supplies, for asking about many
// newsgroups without walking the group list each time. Null slots are skipped and no group is
// locked or unlocked here, so the caller must keep them valid.
bool NgIsProtectedAmong(const NgEntry* entry, const igclass* const* groups, int count)
{
    if (entry == nullptr || !IsProtectionOn())
        return false;
    if ((entry->Flags() & kNgProtected) != 0)
        return true;
    for (int i = 0; i < count; ++i) {
        if (groups[i] != nullptr && GroupProtects(groups[i], entry))
            return true;
    }
    return false;
}

int NgGetHeaderLimit(int32_t index)
{
    HeaderLimitFold fold;
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (fold.Add(group, index)) {
            igUnlock(group);
            break;
        }
    }
    return fold.Result();
}

int NgHeaderLimitAmong(int32_t index, const igclass* const* groups, int count)
{
    HeaderLimitFold fold;
    for (int i = 0; i < count; ++i) {
        if (groups[i] != nullptr && fold.Add(groups[i], index))
            break;
    }
    return fold.Result();
}

bool NgSetMarkExpiry(const NgEntry* entry, double date)
{
    if (entry == nullptr)
        return false;
    const double now = GetUtcNow();
    // A negative or future date is replaced by the present time.
    if (date < 0 || date > now)
        date = now;
    bool ok = true;
    for (sib* s = GetSibList(); s != nullptr; s = s->next) {
        mmoclass store(s->id, entry->index, 0);
        // A missing or damaged file starts an empty store: the new start date is all it needs.
        (void)store.mmoRead(s->id, entry->index, 0);
        store.SetStartDate(date);
        // A result of 0 means the write failed. The remaining servers are still handled, and the
        // false return says that at least one failed.
        if (store.mmoWrite(s->id, entry->index, 0) == 0) {
            LogEvent(g_EventLog.load(), kEventError, "Unable to save the marks of %s for server %d", entry->name,
                     s->id);
            ok = false;
        }
    }
    return ok;
}

int NgCountDue(sib* server)
{
    if (server == nullptr)
        return 0;
    const double interval = static_cast<double>(cfg.gleanorMinutes) * 60.0;
    const double now = GetUtcNow();
    // One published set for the whole count, however often it is rebuilt meanwhile.
    const std::shared_ptr<const Bitvec> scanned = ScannedNewsgroups.Get();
    // The set may be smaller than the table: with a highest index of 900 and 800 bits the count
    // stops at 799, so Test stays in range.
    const int32_t last = std::min<int32_t>(g_NgTable.HighestIndex(), scanned->GetSize() - 1);
    int due = 0;
    for (int32_t i = 1; i <= last; ++i) {
        if (!scanned->Test(i) || !NgOnServer(g_NgTable.GetEntry(i), server->id))
            continue;
        if (now - server->GetGroupHeaderDate(i) >= interval)
            ++due;
    }
    return due;
}

void NgMarkAllDue()
{
    // The ten extra seconds put the dates clearly past the interval: at 30 minutes they lie 1810
    // seconds back, and NgCountDue needs 1800.
    const double due = GetUtcNow() - static_cast<double>(cfg.gleanorMinutes) * 60.0 - 10.0;
    const std::shared_ptr<const Bitvec> scanned = ScannedNewsgroups.Get();
    const int32_t last = std::min<int32_t>(g_NgTable.HighestIndex(), scanned->GetSize() - 1);
    for (sib* s = GetSibList(); s != nullptr; s = s->next) {
        // A date not read yet would come from the mark file after the clamp,
        // as recent as it was: read the scanned newsgroups' dates first.
        for (int32_t i = 1; i <= last; ++i) {
            if (scanned->Test(i) && NgOnServer(g_NgTable.GetEntry(i), s->id))
                (void)s->GetGroupHeaderDate(i);
        }
        s->ClampGroupHeaderDates(due);
    }
}

double NgLastHeaderDate(const NgEntry* entry)
{
    if (entry == nullptr)
        return 0;
    if (cfg.multiServerScan != 0) {
        double latest = 0;
        for (sib* s = GetSibList(); s != nullptr; s = s->next) {
            if (s->scanPriority > 0)
                latest = std::max(latest, s->GetGroupHeaderDate(entry->index));
        }
        return latest;
    }
    sib* current = GetCurrentSib();
    return current != nullptr ? current->GetGroupHeaderDate(entry->index) : 0;
}

int MinutesSinceGroupDate(sib* server, const NgEntry* entry)
{
    // No entry counts as the greatest age.
    if (entry == nullptr)
        return kMaxGroupAgeMinutes;
    return MinutesSinceGroupDate(server, entry->index);
}

// Picks the index with the highest nonzero priority and, among equals, the one whose headers are
// oldest. With priorities 0, 2, 5, 5 and ages of 10 and 40 minutes for the last two, index 3 is
// returned first and index 2 by the next call.
NgEntry* NgPickNextToScan(unsigned char* priorities, int prioritiesSize, sib* server, int* priorityOut)
{
    if (priorityOut != nullptr)
        *priorityOut = 0;
    if (priorities == nullptr)
        return nullptr;
    const int32_t last = std::min<int32_t>(g_i4id.lastvalue(0), prioritiesSize - 1);
    const double now = GetUtcNow();
    int best = -1;
    int bestPriority = 0;
    double bestAge = -1;
    for (int32_t i = 0; i <= last; ++i) {
        const int p = priorities[i];
        if (p == 0 || p < bestPriority)
            continue;
        double age = 0;
        if (server != nullptr) {
            age = (now - server->GetGroupHeaderDate(i)) / 60.0;
            // Whole minutes are compared, so smaller differences count as a tie and the lower
            // index keeps its place. A date in the future gives age 0.
            age = std::clamp(std::floor(age), 0.0, 9999999.0);
        }
        // A higher priority replaces the best one whatever its age. Without a server every age is
        // 0, and the first index of the highest priority wins.
        if (p > bestPriority || age > bestAge) {
            best = i;
            bestPriority = p;
            bestAge = age;
        }
    }
    if (best < 0)
        return nullptr;
    // The caller's array is changed: the chosen index is used up, so repeated calls work through
    // the rest until null is returned with priority 0.
    priorities[best] = 0;
    if (priorityOut != nullptr)
        *priorityOut = bestPriority;
    return g_NgTable.GetEntry(best);
}
