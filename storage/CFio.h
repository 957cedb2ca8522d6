#pragma once
// CFio: the record database of one message base. It owns the main file
// "New.vtl" and its three side files ("MainIndex.vtl", "MpData.vtl",
// "MpIndex.vtl") and offers numbered records with accession numbers, 32-bit
// flags, two data segments, part counts and multipart chains. Any thread may
// call it; every record operation takes the file's operation lock for its
// duration.
//
// Record addresses: a positive value is a position in the main file (a record
// number in block-numbered files), -k is block k of "MpData.vtl", 0 is none.
//
// Data safety: the dirty flag (header flag 2) is on disk and synced before the
// first block of a clean file changes; a record is moved or rewritten by
// writing its new copy first (continuation blocks, then the first block) and
// freeing the old one after; a safe point syncs the data and side files before
// it writes the clean header. A file found dirty or damaged at open is rebuilt
// from its blocks before the open returns. A failed block write makes the
// operation give 0 and marks the file damaged.
//
// Lock order: a thread holding the database lock may take the request lock,
// never the reverse. "Fio:cs" guards only the lock state and is never held
// while waiting; the list lock "fiocs" of all record files is taken by the
// flush pass, which then takes each file's operation lock by trying only.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/Bitvec.h"
#include "core/FrameCommands.h"
#include "core/ManualEvent.h"
#include "core/NamedLock.h"
#include "core/Paths.h"
#include "core/WorkerThread.h"

class IgBase;
class VTFile;
class AuxFile;

// Header flags of the main file.
constexpr uint32_t kFioDamaged = 0x01;        // a check failed: rebuilt at the next open
constexpr uint32_t kFioDirty = 0x02;          // changed since the last safe point: rebuilt at open
constexpr uint32_t kFioRelinked = 0x04;       // a rebuild relinked multipart records
constexpr uint32_t kFioBlockNumbered = 0x08;  // positions are 512-byte block numbers
constexpr uint32_t kFioSideFiles = 0x10;      // the side-file layout

// Record flags the record file itself reads or sets.
constexpr uint32_t kRecUnlinkedPart = 0x1000;  // a part stored but not yet linked to its head
constexpr uint32_t kRecHasParts = 0x400000;    // a multipart head with part records

// Kinds of blocks.
constexpr int kFioFreeBlock = 0;
constexpr int kFioRecord = 1;
constexpr int kFioContinuation = 2;
constexpr int kFioPartRecord = 3;

constexpr int kFioBlockSize = 512;
constexpr int kFioFirstMpBlock = 40;  // allocation in "MpData.vtl" starts here
constexpr int kFioTextSize = 400;     // path and display name

// What a record file tells its group. MsgBase installs an implementation that
// forwards to the group object; with none installed nothing is told.
class FioGroupHooks
{
public:
    virtual ~FioGroupHooks() = default;
    // Drop queued events that name the record at address (before it is freed or moved).
    virtual void DeleteCancelNotification(int32_t address) { (void)address; }
    // A rebuild moved a main-file record; a remembered current message follows it.
    virtual void ReplaceCurrentMessage(int32_t oldAddress, int32_t newAddress)
    {
        (void)oldAddress;
        (void)newAddress;
    }
    // A rebuild of the group's file starts (counted by the group).
    virtual void CountRebuild() {}
    // The rebuild invalidates record addresses: the outbox empties its delivery list.
    virtual void EmptyDeliveryList() {}
    // The record files are about to be synced: what their records name outside
    // them (body files written without a sync) goes to disk first. Called
    // once before the file's operation lock is taken, for the bulk, and again
    // under it just before the sync; false fails the sync.
    virtual bool BeforeSync() { return true; }
    // Progress of a rebuild for the maintenance status line: text, percent done.
    virtual void RebuildProgress(const char* text, int percent)
    {
        (void)text;
        (void)percent;
    }
};

// One entry of a multipart part vector as LinkMpAll sees it: the record address
// (updated when the part moves) and the status flags (bit 0 = marked).
struct FioPartSlot
{
    int32_t address = 0;
    uint32_t status = 0;
};

// Optional outputs of a record read. Buffers are allocated under "fiobuf" with
// 60 spare bytes and a 0 after the data; the caller frees them with memfree.
struct FioRecordOut
{
    uint32_t flags = 0;
    int partNumber = 0;
    int partTotal = 0;
    uint32_t accNum = 0;
    int32_t mpHead = 0;  // kind 1: the first part record
    int32_t owner = 0;   // kind 3: the head's accession number (old layout: its address); kind 1: list link
    int32_t mpLink = 0;  // kind 3: the next part record; kind 1: list link
    int kind = 0;
    char* seg0 = nullptr;  // filled only when wantSeg0
    int len0 = 0;
    int cap0 = 0;
    char* seg1 = nullptr;  // filled only when wantSeg1
    int len1 = 0;
    int cap1 = 0;
    bool wantSeg0 = false;
    bool wantSeg1 = false;
    // Optional: the caller's buffer of seg0BufferSize bytes that segment 0 is
    // read into when it fits (its length + 12 slack + 60 spare bytes; the
    // bytes after the data up to there zeroed, as in an allocated buffer).
    // seg0 then points at it and stays the caller's: Clear never frees it.
    char* seg0Buffer = nullptr;
    int seg0BufferSize = 0;
    // Frees both buffers (not the caller's) and clears every field except the
    // want switches and the caller's buffer.
    void Clear();
};

class CFio
{
public:
    struct CacheBuffer;  // one buffer of the old layout's block cache

    CFio();
    ~CFio();
    CFio(const CFio&) = delete;
    CFio& operator=(const CFio&) = delete;

    // --- Opening and closing ---

    // Creates the main file (replacing any) and the three side files (folder
    // 0700, files 0600), writes the header (flags 0x1A) and syncs it. 1, or 0.
    int create(IgBase* group, int groupNumber, const char* path, const char* displayName, int cacheBlocks);
    // Opens an existing file; a second call only counts. A dirty or damaged file
    // logs "Rebuilding %s" and is rebuilt before the call returns. 1, or 0.
    int open(IgBase* group, int groupNumber, const char* path, const char* displayName, int cacheBlocks);
    // Counts one open down; the last close makes the file safe and closes it.
    void close(bool lock = true);
    bool IsOpen() const { return m_openCount.load(std::memory_order_acquire) > 0; }
    void SetGroupHooks(FioGroupHooks* hooks) { m_hooks = hooks; }

    // --- Records ---

    // Appends a new record (kind 1); inMpData starts it in "MpData.vtl" (a part
    // record is born there). accNum 0 takes the next accession number. Returns
    // its address, 0 on failure; *accNumOut gets the accession number.
    int32_t WriteRec(uint32_t flags, int partNumber, int partTotal, const void* seg0, int len0, const void* seg1,
                     int len1, uint32_t* accNumOut, bool inMpData, uint32_t accNum, int32_t mpHead);
    // Rewrites the record at the same address (newAccNum / newMpHead 0 keep the old).
    int32_t rewrite(int32_t address, uint32_t flags, int partNumber, int partTotal, const void* seg0, int len0,
                    const void* seg1, int len1, uint32_t newAccNum, int32_t newMpHead);
    // Overwrites segment 0 in place; 0 when len exceeds the stored length (first length + 12).
    int rewriteseg0(int32_t address, const void* seg0, int len);
    // Gives a record without segment 1 its segment 1 (negative part counts keep
    // the old); with moveDown the record may take a lower free block. The
    // record's (new) address, 0 on failure.
    int32_t addseg1(int32_t address, uint32_t flags, int partNumber, int partTotal, const void* data, int len,
                    bool moveDown);
    // Removes segment 1 and frees the blocks only it used. 1 or 0.
    int delseg1(int32_t address);
    // Reads a record; 1, or 0 with every output cleared. Never frees a block.
    int ReadRec(int32_t address, FioRecordOut* out);

    uint32_t ReadFlags(int32_t address);
    int WriteFlags(int32_t address, uint32_t flags);
    // Sets the bits of set and clears those of clear in the record's flags,
    // reading and writing only its header once: 1 done (or nothing to
    // change), 0 on failure.
    int ChangeFlags(int32_t address, uint32_t set, uint32_t clear);
    // ChangeFlags for many records under one hold of the file: the headers
    // are read in file order (through read-ahead windows) before any is
    // written, and each changed header is written once. Changes of the same
    // record apply in their order. done (may be null) gets 1 for each change
    // made or with nothing to change. Returns the count of such changes.
    struct FlagChange
    {
        int32_t address = 0;
        uint32_t set = 0;
        uint32_t clear = 0;
    };
    int ChangeFlagsMany(const FlagChange* changes, int count, unsigned char* done);
    int WritePartCount(int32_t address, int partNumber, int partTotal);
    uint32_t GetAccNum(int32_t address);
    int GetSegSize(int32_t address, int segment);
    int32_t GetMpHead(int32_t address);
    // Sets the first part and flag 0x400000; returns the previous first part.
    int32_t SetMpHead(int32_t address, int32_t firstPart);
    // The next part of a part record; a record of another kind marks the file damaged and gives 0.
    int32_t GetMpLink(int32_t address);
    // Puts a part in front of the head's chain (moving it into "MpData.vtl" first). 1 or 0.
    int LinkMp(int32_t part, int32_t head);
    // Links every marked entry of parts[0..lastIndex] in front of chain, in index
    // order; *headAccNum 0 takes a new accession number. Returns the new first part.
    int32_t LinkMpAll(int lastIndex, FioPartSlot* parts, uint32_t* headAccNum, int32_t chain);
    // Side-file layout: moves the record of every marked entry that lies in the
    // main file into "MpData.vtl" as LinkMpAll would, without linking it; the
    // entries get the new addresses and keep their marks. 1 or 0.
    int MoveParts(int lastIndex, FioPartSlot* parts);
    // Old layout: takes the record out of the record list; side-file layout: marks dirty. 1 or 0.
    int UnlinkRec(int32_t address);
    // Frees the record's blocks; raw frees at once and is used by the rebuild. 1 or 0.
    int DeleteRecord(int32_t address, bool lock = true, bool raw = false);
    int DelPartRec(int32_t address, int32_t head, bool raw = false);
    // Moves a record into "MpData.vtl" or lower inside it; the new address, the old when nothing moved.
    int32_t MoveRecord(int32_t address, bool intoMpData = true, bool lock = true);
    // Moves the first block to the lowest free block when that is lower; the (new) address.
    int32_t MoveUpHeader(int32_t address, bool lock = true);
    int TruncMain();
    int TruncMp();

    // --- Sequential reading ---

    void Rewind();
    // Reads the next record in file order; its address, 0 at the end.
    int32_t ReadSequential(FioRecordOut* out);
    int64_t GetPosition() const;
    void SetPosition(int64_t position);

    // --- Header values ---

    uint32_t GetNextAccNum() const;
    uint32_t GetFileFlags() const;
    void SetFileFlags(uint32_t flags);
    // Side-file layout: records in use; old layout: 1.
    int CountRecords();
    bool UsesSideFiles() const { return m_sideFiles; }
    bool IsBlockNumbered() const { return m_blockNumbered; }
    const char* GetPath() const { return m_path; }
    const char* GetDisplayName() const { return m_displayName; }
    int GetGroupNumber() const { return m_groupNumber; }
    IgBase* GetGroup() const { return m_group; }

    // --- Locks ---

    void Enter(const char* label);
    bool TryEnter(const char* label);
    void Leave();
    // 1 when taken, 0 when the caller already owns it (its priority is raised).
    int Lock(const char* reason, int priority);
    bool TryLock(const char* reason, int priority);
    bool IncrementLock(const char* label);
    bool DecrementLock();
    // Releases the database lock and hands it to the first queued request, if any.
    void Unlock();
    // Window thread: the grant arrives through the frame commands, at once when
    // the locks are free, else when the holder releases. False (nothing queued)
    // when no frame is installed.
    bool QueueLockRequest(const char* reason, int code, IgBase* group, intptr_t value, int priority);
    void WaitForUnlock();
    bool IsLockOwner() const;
    bool CanAccess(bool busyTest);
    // Seconds since the first current waiter began; a huge value when only queued requests exist.
    double GetLockWaitTime();
    void ReserveForThread(uint32_t thread = 0);
    void EndThreadReservation();
    bool AllowDeletes(bool on);
    void HoldFrees(bool begin);
    void RequestFlush(double seconds);

    // --- Flushing and safety ---

    // mode 0: the caller holds the lock; 1: try it; 2: wait for it. Writes every
    // completed operation to disk (cached blocks, header, data files synced).
    // True when done (a busy mode-1 flush gives false).
    bool Flush(int mode);
    // Makes the file safe: data and side files synced, then the clean header.
    // True when the file is clean on disk afterwards.
    bool SetSafe(bool takeLock, bool force);
    // The last open found the file dirty or damaged and rebuilt it.
    bool WasRebuiltAtOpen() const { return m_rebuiltAtOpen; }
    void MarkDirty();
    void MarkDamaged();
    bool IsDamaged() const { return (m_flags.load() & kFioDamaged) != 0; }
    double GetLastChange() const { return m_lastChange.load(); }
    double GetLastFlush() const { return m_lastFlush.load(); }

    // --- Rebuild ---

    // Repairs the file from its blocks alone and converts the old layout.
    void Rebuild();
    bool IsRebuilding() const { return m_rebuilding.load(); }

private:
    friend class AuxFile;
    friend struct FioRebuilder;
    friend struct FioOldLayout;
    friend void FioFlushPass();
    friend class OpGuard;
    friend CFio* FioListNext(CFio* fio);
    friend void AllocCache(CFio* fio);
    friend void FreeCache(CFio* fio);

    // Implementation helpers (defined in the CFio*.cpp files).
    bool BeginChange();
    bool WriteHeader(bool sync);
    bool ReadHeader();
    bool ReadBlock(int32_t address, unsigned char* buffer, int bytes);
    bool WriteBlock(int32_t address, const unsigned char* buffer, int bytes);
    bool WriteRun(int32_t first, const unsigned char* buffer, int blocks);
    bool TakeSpecificBlock(int32_t address);
    bool SyncData();
    bool SafePoint();
    bool FreeBlock(int32_t address);
    int32_t TakeBlock(bool inMpData);
    int32_t PeekBlock(bool inMpData);
    bool IsValidAddress(int32_t address);
    bool CheckRecordHeader(const unsigned char* block, int32_t address);
    bool CheckContinuation(const unsigned char* block, uint32_t accNum, uint32_t sequence, int32_t address);
    bool WriteChain(int32_t first, unsigned char* firstBlock, const void* seg0, int len0, int stored0, const void* seg1,
                    int len1);
    bool FreeChain(int32_t next, uint32_t accNum, uint32_t firstSequence, bool raw);
    // listed: the address was just found in use in the main index (no second test).
    int ReadRecLocked(int32_t address, FioRecordOut* out, int32_t* nextRecord, bool listed = false);
    int32_t LinkPartsInMpData(int lastIndex, FioPartSlot* parts, int32_t owner, int32_t chain, bool link);
    bool ReadFirst(int32_t address, unsigned char* block, int bytes, bool listed = false);
    bool WriteFirstCopy(int32_t target, int32_t address, unsigned char* block);
    void DropBlock(int32_t address, bool raw);
    enum
    {
        kInvalidHeader,
        kInvalidContinuation,
        kInvalidFreeBlock
    };
    void LogInvalid(int which);
    bool OpenSideFiles(bool create);
    void CloseFiles();
    bool SyncAll();
    void NoteChange();
    void BeginOp(uint32_t me, const char* label);
    // Old layout.
    bool OldFreeBlock(int32_t address);
    int32_t OldTakeBlock();
    bool OldReturnFreeCache();
    bool OldListAppend(int32_t address, unsigned char* block);
    bool OldUnlink(int32_t address, const unsigned char* block);
    int32_t OldFindRecord(uint32_t accNum, int32_t part);
    bool CacheRead(int32_t address, unsigned char* buffer, int bytes);
    bool CacheWrite(int32_t address, const unsigned char* buffer, int bytes, bool through);
    bool CacheFlush();
    void CacheDrop(int32_t address);
    void ReleaseBlock(int32_t address);
    void StopDelThread();
    bool CanEnterLocked(uint32_t me, bool queuedException) const;
    void GrantLocked(LockRequest* request);
    void EndHold(double taken, const char* label);
    static void DelThread(WorkerThread& self, void* parameter);

    // Global list of record files, guarded by "fiocs".
    CFio* m_nextFio = nullptr;
    CFio* m_prevFio = nullptr;

    char m_path[kFioTextSize] = {};
    char m_displayName[kFioTextSize] = {};
    IgBase* m_group = nullptr;
    int m_groupNumber = 0;
    FioGroupHooks* m_hooks = nullptr;

    VTFile* m_main = nullptr;
    AuxFile* m_mainIndex = nullptr;
    AuxFile* m_mpData = nullptr;
    AuxFile* m_mpIndex = nullptr;

    // Header fields, changed under the operation lock.
    std::atomic<uint32_t> m_flags{0};
    int32_t m_firstRecord = 0;
    int32_t m_lastRecord = 0;
    int32_t m_freeHead = 0;
    int32_t m_blockSize = kFioBlockSize;
    uint32_t m_field28 = 4096;
    std::atomic<uint32_t> m_nextAccNum{1};
    int32_t m_endAddress = 1;
    bool m_headerChanged = false;
    std::atomic<int> m_openCount{0};
    bool m_rebuiltAtOpen = false;  // the last open rebuilt a dirty or damaged file
    bool m_sideFiles = true;
    bool m_blockNumbered = true;
    int64_t m_position = 0;       // sequential read: the last record read (0 before the first)
    bool m_readingAhead = false;  // ReadSequential is reading: main-file blocks come through the window

    // Old layout: free cache, block cache and the delete thread's pending frees.
    int32_t m_freeCache[199] = {};
    int m_freeCacheCount = 0;
    int m_freeCacheCapacity = 30;
    int m_freedSinceHeader = 0;
    int m_freeThreshold = 50;
    CacheBuffer* m_cache = nullptr;
    int m_cacheBlocks = 5;
    Bitvec m_pendingFree;
    NamedLock m_pendingLock{"Fio:pending"};
    WorkerThread m_delThread;
    ManualEvent m_delWake;
    std::atomic<bool> m_delBusy{false};
    std::atomic<bool> m_delStarted{false};
    std::atomic<double> m_delLastRelease{0};
    std::atomic<int> m_holdFrees{0};

    std::atomic<bool> m_rebuilding{false};
    std::atomic<bool> m_unsynced{false};  // completed changes not yet synced to disk

    // Lock state, guarded by m_cs ("Fio:cs"), held only while the state is read
    // or changed. Waiters sleep on m_csChanged, so no release is missed.
    std::mutex m_cs;
    std::condition_variable m_csChanged;
    uint32_t m_opOwner = 0;
    int m_opDepth = 0;
    std::atomic<bool> m_opActive{false};    // some thread holds the operation lock
    std::atomic<bool> m_changeInOp{false};  // that operation changed the file: stamp at its end
    char m_opLabel[kLockReasonSize] = {};
    double m_opTaken = 0;
    bool m_opTimed = false;
    uint32_t m_dbOwner = 0;  // a thread id, or kQueuedOwner
    int m_dbCount = 0;
    char m_dbReason[kLockReasonSize] = {};
    int m_dbPriority = 4;
    double m_dbTaken = 0;
    LockRequest* m_queue = nullptr;
    uint32_t m_reserved = 0;
    int m_waiters = 0;
    double m_waitStart = 0;
    ManualEvent m_unlockEvent;
    std::atomic<bool> m_allowDeletes{true};

    // Timing (time values in seconds).
    std::atomic<double> m_lastChange{0};
    std::atomic<double> m_lastFlush{0};
    double m_flushInterval = 5;
};

// The owner value of a database lock held by a granted window request.
constexpr uint32_t kQueuedOwner = 0xFFFFFFFFu;

// Raised when a base of the old layout was opened; the message list offers the
// format upgrade from it and resets it.
extern std::atomic<bool> g_OldFormatOpened;

// Deletes the main file at path and the three side files beside it (EraseFile).
void DeleteSideFiles(const char* path);

// --- Program-wide ---

// The longest time any record-file lock was held and its holder's label.
double GetLongestLockHold(char* label, int size);
void ResetLongestLockHold();

// The clock of the record files (time values in seconds): the flush timing reads
// it. Null restores GetLocalNow. Tests install a fixed clock and drive passes.
using FioClockSource = double (*)();
void SetFioClockSource(FioClockSource source);
double GetFioNow();

// One pass of the flush worker over every open record file: a file unchanged for
// 15 s or more is made safe; otherwise one not flushed for 5 s is flushed.
void FioFlushPass();
// Starts the flush worker (one pass every 2 s); joined by StopFlushThread at shutdown.
bool StartFlushThread();
void StopFlushThread();

// Test seam: make block writes fail after n more writes (-1: never).
void SetFioWriteFailAfter(int writes);
