#pragma once
// The blocked senders: whole addresses and whole sites (the part of an
// address after its at sign), in "Block.db" in the data folder, with a copy
// of every name in memory, compared ignoring ASCII case, for fast tests. A
// table of 1,000,000 names or more is tested in the table alone. Every hit is
// counted and time-stamped, so the user sees which entries still work.
//
// One connection behind the named lock "BlockCS". Senders come from posters:
// they are bound, never spliced into statement text. SQL failures of tests
// and updates count as not blocked. All calls are safe from any thread.
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/NamedLockHold.h"

// One row of the listing; key is the row's Key.
struct BlockedSender
{
    int64_t key;
    char name[150];
    int64_t count;
    double date;  // local time of the creation or last hit
};

namespace BlockDb {
// Opens "Block.db" without creating it and fills the name cache: false when
// it is missing, found damaged (logged and deleted) or cannot be opened (kept
// and logged; Create then refuses to replace it).
bool Open();
// Makes a new empty file with an empty cache; false while stopping or when a
// file exists.
bool Create();
void Close();
// Deletes the file and creates it anew.
bool Reset();
// Compacts. A failed compaction keeps every row (false) unless the file is
// found damaged, which resets it.
bool Rebuild();

// True when the messages of sender (a From text) are thrown away: its address
// or its address's site is stored (the hit is counted), or, with setting 262
// on, it has no valid address.
bool IsBlocked(const char* sender);
// Stores an address or a site (one leading at sign is skipped). A temporary
// name goes only into the cache, for this run; without a cache it does nothing.
// Returns the Key of the stored row (a name stored already keeps its row and
// counts a hit), 0 when no row holds it.
int64_t AddSender(const char* name, bool temporary);
// Counts a hit of a stored name (exact match in the table).
void UpdateAvlCount(const char* name, bool takeLock);
// Removes a name from the table and the cache; without takeLock the caller
// holds the lock (Hold) around many removals.
void DeleteSender(const char* name, bool takeLock);
// Sets every count to 0.
void ZeroCounts();
// Deletes the entries without a hit for days; the cache keeps them until the
// next start.
bool Expire(int days);
// Listing ordered by name ignoring case. A lock taken by First is held until
// the Next that finds no row.
bool First(BlockedSender* entry, bool takeLock);
bool Next(BlockedSender* entry);
// Listing in key order, one chunk at a time: appends to rows at most count
// rows whose Key is above afterKey and returns how many it appended (0 at the
// end, while closed or stopping). The lock is held only for the chunk.
int ListByKey(int64_t afterKey, int count, std::vector<BlockedSender>* rows);
// Removes the row with that Key from the table and its name from the cache,
// as DeleteSender does; without takeLock the caller holds the lock.
void DeleteKey(int64_t key, bool takeLock);
// Whether the name cache exists.
bool HasCache();
// The database's lock, held until the hold goes.
NamedLockHold Hold(const char* label);

// Set when a name that was not stored is added; the scan of a newsgroup clears
// it when it starts and tests each downloaded message again while it is set.
bool HasChanged();
void ClearChanged();

// The last choice of "Temporary block for current run only", which the
// blocking dialog's callers pass to AddSender.
extern std::atomic<bool> temporaryBlock;
}  // namespace BlockDb
