#pragma once
// The newsgroup table: every newsgroup name a news server listed or the default
// list holds, with which servers carry it, on which it was reported new, its
// flags and an estimated message count. Its index (the record number in
// "ng.dat") is how every other subsystem names a newsgroup.
//
// In memory: a name-sorted singly linked chain of NgEntry (entries carved from
// 1 MB arena blocks, never freed before shutdown) and a vector by index. On
// disk: "ng.dat" in the data folder, 150-byte records, record 0 the header
// "VERSION2". Holding "ng.dat" open (with an exclusive flock) for the whole run
// is also the single-instance test of the program.
//
// Concurrency: the chain links, the highest index, the loaded flag and the
// vector pointer are atomics, so the window thread and workers read entries
// and walk the chain without a lock. Entries are filled before they are linked
// by one release store; a grown vector is published by one pointer store and
// the old one is kept until Shutdown, so a reader never holds a freed vector.
// Changes (additions, masks, records, the block cache) run under the table
// lock, which a listing holds for its whole span.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class sib;
class Bitvec;
class igclass;
class WorkerThread;

// Flags of an entry and of its record.
constexpr uint8_t kNgHandAdded = 0x10;    // added by hand for a server: a full listing never takes it off
constexpr uint8_t kNgProtected = 0x20;    // shown and used only after the password was given
constexpr uint8_t kNgDefaultList = 0x40;  // in the default list ("ng.def")
constexpr uint8_t kNgUnseen = 0x80;       // memory only: not (yet) seen in the full listing being read

// Sizes of the file format.
constexpr int kNgRecordSize = 150;
constexpr int kNgMaxName = 92;       // longest name a record or a listing keeps
constexpr int kNgCacheRecords = 17;  // records of the write-back block cache
constexpr int kNgArenaBlockSize = 1000004;

// NgTable::OpenFile results.
constexpr int kNgOpenOk = 0;
constexpr int kNgOpenMissing = 1;
constexpr int kNgOpenError = 2;   // a bad version, or an error other than the ones below
constexpr int kNgOpenLocked = 3;  // another copy of the program holds the file
constexpr int kNgOpenReadOnly = 4;

// Results of the window-thread changes that need the table lock.
constexpr int kNgDone = 1;
constexpr int kNgBusyListing = 0;  // a newsgroup listing holds the table: the caller shows RefuseWhileGettingNewsgroups
constexpr int kNgWriteFailed = 2;  // "ng.dat" could not be written: the record is as it was

// One newsgroup in memory. Readers on any thread may read every field without a
// lock; the fields that change after loading are atomics written under the
// table lock.
struct NgEntry
{
    std::atomic<NgEntry*> next{nullptr};  // the following entry in name order
    const char* name = nullptr;           // stored right behind the entry, at most 99 characters
    int32_t index = 0;                    // the newsgroup index (record number)
    std::atomic<uint32_t> servers{0};     // bit n: server n carries it
    std::atomic<uint32_t> newOn{0};       // bit n: server n reported it new and the mark was not reset
    std::atomic<uint8_t> flags{0};        // kNg* flags
    std::atomic<uint32_t> count{0};       // estimated message count

    uint32_t Servers() const { return servers.load(std::memory_order_relaxed); }
    uint32_t NewOn() const { return newOn.load(std::memory_order_relaxed); }
    uint8_t Flags() const { return flags.load(std::memory_order_relaxed); }
    uint32_t Count() const { return count.load(std::memory_order_relaxed); }
};

// The fields of one record ("current" of the table): what packing writes and
// unpacking reads.
struct NgRecordFields
{
    char name[kNgMaxName + 1] = {};
    int32_t index = 0;
    uint32_t servers = 1;  // tag 23, default server 0
    uint32_t newOn = 0;    // tag 25
    uint32_t count = 0;    // tag 26
    uint8_t flags = 0;     // tag 24
};

// Packs fields into a 150-byte in-use record: byte 0 = 1, TIO tags 10, 23, 25,
// 24, 26 (integers in the fewest bytes), the end byte, zeros, byte 149 = 2. A
// name longer than 92 characters is cut to 92.
void NgPackRecord(const NgRecordFields& fields, unsigned char record[kNgRecordSize]);
// The 150-byte header record: "VERSION2", a zero byte, blanks.
void NgPackHeader(unsigned char record[kNgRecordSize]);
// Reads an in-use record (byte 0 = 1, byte 149 = 2, a valid TIO list, a name of
// 1 to maxName bytes) into fields, with the defaults for absent tags. False for
// a free or damaged record; record is not changed.
bool NgUnpackRecord(const unsigned char record[kNgRecordSize], NgRecordFields* fields, int maxName = 150);
// What a record is: 0 free (all zero in the flag bytes), 1 valid in use, -1 bad
// (an in-use record that does not unpack, or a free record whose byte 149 is
// not 0).
int NgClassifyRecord(const unsigned char record[kNgRecordSize]);

class NgTable
{
public:
    NgTable();
    ~NgTable();
    NgTable(const NgTable&) = delete;
    NgTable& operator=(const NgTable&) = delete;

    // ---- Opening, loading, closing -------------------------------------------
    // Opens "ng.dat" of the data folder, falling back to "ng.old", the program
    // folder's "ng.isp", its "ng.def", then a new file (each copied into
    // "ng.dat" in place). pathOut (kPathSize bytes, may be null) gets the path of
    // "ng.dat". 1 opened (or already open); 0 failed with a text for the user in
    // messageOut: the file is locked by another copy, read-only, or nothing
    // could be opened or created. Every step goes to the start-up log.
    int Open(char* pathOut, char* messageOut, int messageSize);
    // Opens one path with the exclusive lock (10 tries 200 ms apart while
    // another process holds it) and checks its header: a kNgOpen* result, and
    // on failure a text in messageOut. A file with a bad header stays held
    // (locked) so that a fallback can be copied into it in place.
    int OpenFile(const char* path, char* messageOut, int messageSize);
    // The result of the last OpenFile of Open (kNgOpenLocked for a second copy).
    int LastOpenStatus() const { return m_lastOpenStatus; }
    // Reads every record into entries, repairs bad records, merges the data
    // folder's "ng.def", sets the id counter. Runs once, on NgReadThread. 1.
    int Load();
    // Writes the dirty cached block, then with flushFile flushes the file.
    // False when a write or the flush failed (logged).
    bool WriteCache(bool flushFile);
    // Writes the dirty block and flushes: false when either failed (logged).
    bool Flush();
    // Ends use of the file: flushes; with backup makes the daily "ng.old" copy.
    // The locked descriptor stays held (a listing closes and opens again and
    // must not let a second copy in); Open after Close takes it up again.
    void Close(bool backup);
    // Close with backup, release the lock, free the arena and every vector.
    void Shutdown();
    bool IsOpen() const { return m_isOpen.load(std::memory_order_acquire); }
    bool HasDefaultList() const { return m_defaultListPresent.load(std::memory_order_acquire); }
    bool IsLoaded() const { return m_loaded.load(std::memory_order_acquire); }
    void SetLoaded() { m_loaded.store(true, std::memory_order_release); }

    // ---- Listing and additions (caller holds the name index) ------------------
    // Takes the table lock and builds the name index / merges the names added
    // in the span into the chain, frees the index and releases the lock.
    void LockNameIndex();
    void UnlockNameIndex();
    // As LockNameIndex without waiting: false while another holder (a listing)
    // has the table. The window thread uses it so that it never waits on a worker.
    bool TryLockNameIndex();
    // The name index held for a scope (UnlockNameIndex when the holder goes);
    // Release ends it early.
    class NameIndexHold
    {
    public:
        explicit NameIndexHold(NgTable& table) : m_table(&table) { table.LockNameIndex(); }
        // As TryLockNameIndex: holds nothing when a listing has the table.
        [[nodiscard]] static NameIndexHold TryTake(NgTable& table)
        {
            return NameIndexHold(table.TryLockNameIndex() ? &table : nullptr);
        }
        ~NameIndexHold() { Release(); }
        NameIndexHold(const NameIndexHold&) = delete;
        NameIndexHold& operator=(const NameIndexHold&) = delete;

        explicit operator bool() const { return m_table != nullptr; }
        void Release()
        {
            if (m_table != nullptr) {
                NgTable* table = m_table;
                m_table = nullptr;
                table->UnlockNameIndex();
            }
        }

    private:
        explicit NameIndexHold(NgTable* table) : m_table(table) {}

        NgTable* m_table;
    };
    // Exact (case-sensitive) lookup; through the name index while the calling
    // thread holds it (names added in the span included), else a chain walk.
    NgEntry* FindByName(const char* name);
    // Adds or updates a newsgroup reported by a server. 1 accepted, 0 refused (a
    // bad name, or the program is stopping). Takes the name index itself when
    // the calling thread does not hold it.
    int AddFromServer(int serverId, const char* name, uint32_t count, bool markNew, bool keep);
    int AddFromServer(const sib* server, const char* name, uint32_t count, bool markNew, bool keep);
    // Bracket one server's full listing: marks every entry without flag 0x10
    // 0x80 and takes the name index; EndFullList takes the server's bit off the
    // entries still marked, writes, releases. A listing that ends early leaves
    // by UnlockNameIndex, which clears the marks without pruning.
    void BeginFullList();
    void EndFullList(int serverId);
    void EndFullList(const sib* server);
    // True while a listing (or any holder of the name index) runs.
    bool IsListing() const { return m_indexOwner.load(std::memory_order_acquire) != std::thread::id(); }

    // ---- Window-thread changes: kNgDone, or kNgBusyListing when a listing holds the table
    int ApplyDefaultList(int serverId);
    int RemoveServer(int serverId);
    int ClearNew(uint32_t mask);
    // Sets or clears flag 0x20 in the record (callers set it in the entry).
    // With flush, a write that fails puts the record back: kNgWriteFailed.
    int SetProtected(int32_t index, bool on, bool flush);

    // ---- Queries (any thread, no lock) -----------------------------------------
    NgEntry* GetEntry(int32_t index) const;
    int32_t HighestIndex() const { return m_highest.load(std::memory_order_acquire); }
    int EntryCount() const { return m_entryCount.load(std::memory_order_acquire); }
    NgEntry* First() const { return m_head.load(std::memory_order_acquire); }
    int Version() const { return m_version; }
    // Names handled by additions and the default-list merge since BeginFullList
    // (shown by the fetch dialog); the dialog may reset it.
    std::atomic<int> handledNames{0};

    // Statistics.
    std::atomic<int64_t> recordsRead{0};
    std::atomic<int64_t> recordsWritten{0};
    std::atomic<int64_t> blocksWritten{0};

    // ---- Test seams -----------------------------------------------------------------
    // Forgets every entry and state (the file must be closed by Shutdown first).
    void ResetForTest();
    // Capacity of the published vector (0 before any entry).
    int VectorCapacity() const;
    // Stores entry under its index in the vector, growing it as loading does.
    void StoreInVector(NgEntry* entry);
    // The chain is sorted and every vector slot points to its entry.
    bool CheckInvariants(std::string* why) const;
    // Pause between lock tries of OpenFile (200 ms); tests shorten it.
    void SetOpenRetryPause(int milliseconds) { m_retryPauseMs = milliseconds; }
    int BadRecordsAtLoad() const { return m_badRecords; }
    // The number of configured servers that decides whether counts are blended
    // (-1: the server list's count).
    void SetServerCountForTest(int count) { m_serverCountOverride = count; }

private:
    struct Vector;
    struct IndexState;

    // Record I/O through the block cache. Table lock held (or the loader alone).
    bool ReadRecord(int32_t i, unsigned char out[kNgRecordSize]);
    bool ReadRecordFields(int32_t i, NgRecordFields* fields);
    void PutRecord(int32_t i, const unsigned char record[kNgRecordSize]);
    void WriteCurrent(int32_t i, const NgRecordFields& fields);
    void ClearRecord(int32_t i);
    bool WriteAt(int32_t i, const unsigned char* bytes, int count);
    bool WriteBlock();
    bool Writable() const;

    NgEntry* NewEntry(const char* name, int32_t index, uint32_t servers, uint32_t newOn, uint8_t flags, uint32_t count);
    void RaiseHighest(int32_t index);
    void RaiseIdCounter();
    void MergeDefaultList(const char* path);
    void MergePending();
    void ClearMarks();
    void BuildIndex();
    bool HoldsIndex() const { return m_indexOwner.load(std::memory_order_acquire) == std::this_thread::get_id(); }
    int LockedAdd(int serverId, const char* name, uint32_t count, bool markNew, bool keep);
    bool CopyInto(const char* source);
    bool ReadHeader(char* messageOut, int messageSize);
    bool CreateNew();
    void MakeBackup();
    void CloseDescriptor();

    // The file.
    int m_fd = -1;  // the locked descriptor of "ng.dat"
    char m_path[400] = {};
    std::atomic<bool> m_isOpen{false};
    int m_version = 0;
    int m_lastOpenStatus = 0;
    int m_retryPauseMs = 200;
    bool m_noBackup = false;  // the primary file was found corrupt in this run
    int m_badRecords = 0;

    // The block cache.
    unsigned char m_cache[kNgCacheRecords * kNgRecordSize] = {};
    int32_t m_cacheFirst = 0;
    int m_cacheCount = 0;
    bool m_cacheDirty = false;

    // The entries.
    std::atomic<NgEntry*> m_head{nullptr};
    std::atomic<int> m_entryCount{0};
    std::atomic<int32_t> m_highest{0};
    std::atomic<Vector*> m_vector{nullptr};
    std::vector<Vector*> m_retired;  // grown-out vectors, kept until Shutdown
    unsigned char* m_arena = nullptr;
    int m_arenaUsed = 0;
    std::atomic<bool> m_loaded{false};
    std::atomic<bool> m_defaultListPresent{false};

    int m_serverCountOverride = -1;
    std::mutex m_io;  // the descriptor and the block cache; taken inside m_lock, never the reverse

    // The table lock and the name index of the span.
    std::mutex m_lock;
    std::atomic<std::thread::id> m_indexOwner{};
    IndexState* m_index = nullptr;
    bool m_fullList = false;
};

// The one table of the program.
extern NgTable g_NgTable;

// ---- The loader ---------------------------------------------------------------------
// Runs Load, grows every group's and server's newsgroup bits to the highest
// index + 1, sets the loaded flag, calls the notifier (the frame posts its
// 0x2017 "newsgroups read" command), records the UTC time of completion.
void NgReadThread(WorkerThread& self, void* parameter);
// The frame installs what NgReadThread calls when loading ended (null: nothing).
using NgLoadedNotifier = void (*)();
void SetNgLoadedNotifier(NgLoadedNotifier notifier);
// UTC time value when loading ended; 0 before.
double NgLoadedUtc();
// Sleeps in 500 ms steps until the table is loaded or the program stops. True when loaded.
bool WaitForNewsgroupData();

// ---- Free query functions -----------------------------------------------------------------
NgEntry* NgGetEntry(int32_t index);
// Copies the name (at most size - 1 characters); an unknown index gives "".
void NgGetName(int32_t index, char* buffer, int size);
// Case-insensitive search over indices 1..highest; 0 when none.
int32_t NgFindByName(const char* name);
// Carried by the current server; with anyServer while multi-server scanning
// (tag 91) is on, by any server with a scan priority above 0. With
// hideProtected a protected newsgroup counts as not carried while protection
// is on and the password was not given.
bool NgIsSubscribed(const NgEntry* entry, bool anyServer, bool hideProtected);
bool NgOnServer(const NgEntry* entry, int serverId);
bool NgIsCarried(const NgEntry* entry);
// Clears each set bit i of bits whose newsgroup i the server does not carry.
void NgKeepSubscribed(Bitvec& bits, int serverId);
bool NgIsProtected(const NgEntry* entry);
bool NgIsInInterestGroup(const NgEntry* entry);
// Header date of the newsgroup on the current server (latest over scanned
// servers in multi-server mode).
double NgLastHeaderDate(const NgEntry* entry);
// MinutesSinceGroupDate (transfer/sib.h) of the entry's newsgroup on server; a
// null entry has no date and gives kMaxGroupAgeMinutes.
int MinutesSinceGroupDate(sib* server, const NgEntry* entry);
// The highest-priority newsgroup of priorities (one byte per index, 0 = not
// wanted) up to i4id counter 0; a tie goes to the older header date on server,
// then the lower index. Clears its byte. Null and 0 when none is wanted.
NgEntry* NgPickNextToScan(unsigned char* priorities, int prioritiesSize, sib* server, int* priorityOut);
// The scan time limit of a newsgroup in minutes: the largest of the enabled
// interest groups that include it; 0 (no limit) when one of them has none or
// no group includes it.
int NgGetHeaderLimit(int32_t index);
// Restarts the newsgroup's mark store on every server from date (a positive
// date drops its article ranges and marks); a date below 0 or in the future
// becomes now. False when a store could not be written (logged).
bool NgSetMarkExpiry(const NgEntry* entry, double date);
// Newsgroups of the scanned-newsgroup set that server carries and whose header
// date there is at least the rescan interval (configuration tag 11) old.
int NgCountDue(sib* server);
// Makes every scanned newsgroup due on every server: header dates are lowered
// to now less the rescan interval less 10 seconds.
void NgMarkAllDue();

// The group rules of NgGetHeaderLimit and NgIsProtected over given groups:
// the program's calls walk the group list; callers holding groups (and tests)
// pass them.
int NgHeaderLimitAmong(int32_t index, const igclass* const* groups, int count);
bool NgIsProtectedAmong(const NgEntry* entry, const igclass* const* groups, int count);
