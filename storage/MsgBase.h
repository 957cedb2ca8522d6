#pragma once
// MsgBase: the message store of one group. It wraps the record file
// "<data>/Projects/<n>/New.vtl" and turns Messages into records and back:
// segment 0 of a record is a TIO list of the header fields, segment 1 the body
// when it is at most 32,000 bytes; a longer body lives in
// "<data>/Projects/<n>/Msg/<accession>.tmp". Record flags, part counts,
// accession numbers and multipart links live in the record header.
//
// It keeps a current record: the header fields of the record last read, so
// that the field getters cost no disk access. The current record is shared by
// every user of the base: a caller holds the lock (MbHold) from ReadRecord to
// its last getter. Single operations are safe without it.
//
// A protected base passes both segments and the body files through the
// stored-data cipher (CryptBuffer) from offset 0.
//
// Lock order: MbLock before the request lock, never the reverse.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/WorkerThread.h"

class AfdList;
class CFio;
class Message;
class IgBase;
struct FioPartSlot;
struct OutboxStatus;
class FioGroupHooks;

// A long body written and synced ahead of its store, outside the base's lock
// (MsgBase::StageBody): the store only moves it into place.
struct StagedBody
{
    std::string path;     // the file; empty when nothing is staged
    int64_t length = 0;   // the body's bytes it holds
    uint32_t placed = 0;  // the accession number whose body file it already is, or 0
};

// Record flags the message base sets or reads.
constexpr uint32_t kMbBodyDeleted = 0x2;
constexpr uint32_t kMbBodyDeletedToo = 0x10;  // cleared with 0x200 when the body is deleted
constexpr uint32_t kMbBodyInFile = 0x200;     // the body is in the "Msg" file, not in segment 1
constexpr uint32_t kMbUnlinkedPart = 0x1000;
constexpr uint32_t kMbSavedFiles = 0x2000;
constexpr uint32_t kMbSentByUser = 0x100000;
constexpr uint32_t kMbHasParts = 0x400000;

// The longest body kept in segment 1.
constexpr int64_t kMbMaxSegmentBody = 32000;

// Base kinds.
constexpr int kMbKindNormal = 1;
constexpr int kMbKindOutbox = 2;

// The usual I/O priority of message-base work, and the default.
constexpr int kMbPriority = 6;
constexpr int kMbDefaultPriority = 4;

// Tags of segment 0.
enum MbTag : int
{
    kMbTagSubject = 10,
    kMbTagMessageId = 11,
    kMbTagReferences = 12,
    kMbTagFrom = 13,
    kMbTagDate = 14,
    kMbTagGroup = 15,
    kMbTagBodyLength = 16,
    kMbTagFileNames = 17,
    kMbTagArticle32 = 18,
    kMbTagBytes = 19,
    kMbTagLines = 20,
    kMbTagTag21 = 21,
    kMbTagSearchInt = 22,
    kMbTagSearchText1 = 23,
    kMbTagSearchText2 = 24,
    kMbTagSearchInteger = 25,
    kMbTagNewsgroup = 44,
    kMbTagText45 = 45,
    kMbTagTag47 = 47,
    kMbTagSearchDouble = 49,
    kMbTagIdList1 = 50,
    kMbTagIdList2 = 51,
    kMbTagPartFlags = 52,
    kMbTagTotalLines = 53,
    kMbTagSize = 54,
    kMbTagSubFolder = 55,
    kMbTagArticle64 = 56,
    kMbHighestTag = 56,
};

// Getter buffer sizes.
constexpr int kMbSubjectSize = 600;
constexpr int kMbMessageIdSize = 120;
constexpr int kMbReferencesSize = 800;
constexpr int kMbFromSize = 150;
constexpr int kMbNewsgroupSize = 100;
constexpr int kMbText45Size = 400;
constexpr int kMbSearchTextSize = 100;
constexpr int kMbPathSize = 400;

// One saved file of a record (memory type "afd").
struct MbFileNode
{
    MbFileNode* next;
    char path[kMbPathSize];  // cut to 399 characters
    bool encrypted;          // the group stores its files encrypted
};

struct MbRecordImage;

class MsgBase
{
public:
    explicit MsgBase(IgBase* group);
    ~MsgBase();
    MsgBase(const MsgBase&) = delete;
    MsgBase& operator=(const MsgBase&) = delete;

    // --- Lifecycle ---
    // Opens "<data>/Projects/<n>/<name>.vtl"; a second call is true at once.
    bool Open(IgBase* group, int n, const char* name, const char* displayName, bool protectedOn);
    // Creates the group folder and a new record file of that name.
    bool Create(IgBase* group, int n, const char* name, const char* displayName, bool protectedOn);
    // Closes the files once the body files of deleted records are removed.
    void Close();
    // Waits until the body files of records deleted so far are removed.
    void WaitBodyRemovals();
    // Closes and frees the buffers and the outbox status record.
    void Destroy();
    bool IsOpen() const;
    CFio* GetFio() const { return m_fio; }
    int GetBaseNumber() const { return m_groupNumber; }

    // --- Locks (taken and released through MbHold, storage/MbHold.h) ---
    // Takes the database lock (a nested take by the owner counts one more
    // hold); with notify the group's hold counter rises on a new take.
    bool MbLock(const char* reason, bool notify = false, int priority = kMbDefaultPriority);
    // As MbLock, but false at once when the lock is not free; *outFlag becomes 0.
    bool MbTryLock(const char* reason, int* outFlag, bool notify = false, int priority = kMbDefaultPriority);
    // One hold less; the last releases the lock and, with notify, the group hold.
    void MbUnlock(bool notify = false);
    bool QueueLockRequest(const char* reason, int code, intptr_t value, int priority);
    bool IsLockOwner() const;
    // Null-safe: a missing base answers false.
    static bool CanAccess(MsgBase* base, bool busyTest);
    double GetLockWaitTime();
    static bool ReserveForThread(MsgBase* base, uint32_t thread = 0);
    static bool EndThreadReservation(MsgBase* base);
    bool AllowDeletes(bool on);
    void HoldFrees(bool begin);

    // --- Storing ---
    // Stores the message as a new record; false once the program is ending.
    bool AddMessage(Message* message, bool inMpData);
    // Stores the message over its record; false once the program is ending.
    // A long body staged by StageBody is moved into place instead of being
    // written under the lock.
    bool ReplaceMessage(Message* message, bool inMpData, StagedBody* staged = nullptr);
    // Both of the above; false on any failure, with no record left behind
    // that names a body file it does not have.
    bool WriteMessage(Message* message, bool rewrite, bool inMpData, StagedBody* staged = nullptr);
    // Writes and syncs the body of message to a file in the message folder
    // without holding the lock, when it is long enough to go in a file of its
    // own; false when it is not or the write failed (the store then writes
    // it as usual). When record (the message's record, 0 for none) has no
    // body file yet, the file goes in place as its body file, which no
    // record names until the store. The body must not change before the
    // store.
    // With deferSync (part bodies) a body placed as the record's body file is
    // not synced here: it is synced, with its folder, before the record files
    // next are (SyncDeferredBodies), so no record on disk names a body that
    // is not.
    bool StageBody(Message* message, int32_t record, StagedBody* staged, bool deferSync = false);
    // Syncs the body files written without a sync, and their folder; false
    // when one could not be synced (they stay listed).
    bool SyncDeferredBodies();
    // Body files of deleted records leave the list of those awaiting a sync.
    void ForgetDeferredBodies(const std::vector<uint32_t>& accNums);
    // Deletes a staged body the store did not take.
    void DropStagedBody(StagedBody* staged);
    // Stores the body of a message whose record has none; the (possibly new)
    // record address, 0 on failure.
    int32_t StoreBody(Message* message, bool moveDown);
    // Stores text as segment 1 and clears flag 0x200; the address, 0 on failure.
    int32_t AddBodyText(int32_t address, const char* text, int partNumber, int partTotal, bool moveDown);

    // Building a record from fields: a new segment 0 holding an empty list.
    void NewRecord(uint32_t flags);
    bool SetInt(int tag, int32_t value);
    bool SetDouble(int tag, double value);
    bool SetString(int tag, const char* text);
    // Writes the built record as a new one; its address, 0 on failure.
    int32_t AppendRecord(uint32_t* accNumOut, bool inMpData);
    // Rewrites the current record with segment 0 only; the address, 0 on failure.
    int32_t RewriteRecord();
    // Writes the current segment 0 back; a segment 0 that outgrew its room is
    // written as a whole record at the same address, keeping segment 1, kind,
    // links and accession number.
    bool RewriteHeader();
    void SetFlags(uint32_t flags, bool write);
    bool SetFileNames(const char* list);
    bool SetSubFolder(const char* text);
    bool SetPartFlags(uint32_t value, bool write);
    bool SetTotalLines(int32_t value, bool write);
    bool SetSize(double value, bool write);
    int32_t SetMpHead(int32_t address, int32_t firstPart);
    int UnlinkRec(int32_t address);
    int LinkMp(int32_t part, int32_t head);
    int32_t LinkMpAll(int lastIndex, FioPartSlot* parts, uint32_t* headAccNum, int32_t chain);
    int32_t MoveUpHeader(int32_t address);
    void SetProtected(bool on) { m_protected = on; }
    bool IsProtected() const { return m_protected; }
    // Kind 2 marks the outbox's base.
    void SetKind(int kind) { m_kind = kind; }
    int GetKind() const { return m_kind; }

    // --- Reading ---
    // Makes the record current; false (no current record) on failure.
    bool ReadRecord(int32_t address);
    // Makes the next record in file order current; false at the end.
    bool ReadNext(int32_t* address);
    void Rewind();
    int64_t GetPosition() const;
    void SetPosition(int64_t position);
    // A new Message from the record (the caller releases it), or null.
    Message* LoadMessage(int32_t address, bool withBody);
    // The body of the current record as a new text (memfree); false on failure,
    // with an error text in *out when the body file is missing. limit > 0 cuts
    // a longer body file and appends a notice.
    bool GetBodyText(char** out, int limit);

    bool GetInt(int tag, int32_t* value) const;
    bool GetDouble(int tag, double* value) const;
    bool GetString(int tag, char* out, int size) const;
    // Value length of the field, -1 when absent.
    int GetFieldLength(int tag) const;
    bool GetSubject(char* out, int size = kMbSubjectSize) const;
    bool GetMessageId(char* out, int size = kMbMessageIdSize) const;
    bool GetReferences(char* out, int size = kMbReferencesSize) const;
    bool GetFrom(char* out, int size = kMbFromSize) const;
    double GetDate() const;
    // Tag 15, the group the message came from; 0 in the outbox base.
    int32_t GetGroupNumber() const;
    bool GetNewsgroupName(char* out, int size = kMbNewsgroupSize) const;
    bool GetText45(char* out, int size = kMbText45Size) const;
    bool GetTag23(char* out, int size = kMbSearchTextSize) const;
    int32_t GetTag25() const;
    double GetTag49() const;
    int32_t GetTag21() const;
    int32_t GetTag47() const;
    bool GetSubFolder(char* out, int size) const;
    int64_t GetArticleNumber() const;
    int32_t GetBytes() const;
    int32_t GetLines() const;
    int32_t GetTotalLines() const;
    // Flags of the current record (with the outbox bits in the outbox base).
    uint32_t GetFlags() const;
    void GetPartCount(int* partNumber, int* partTotal) const;
    // Accession number of the record at address, or of the current record for 0.
    uint32_t GetAccNum(int32_t address = 0);
    int32_t GetMpHead(int32_t address = 0);
    int32_t GetMpLink(int32_t address);
    int32_t GetCurrentAddress() const { return m_current; }
    // The current record as an image (its fields block, valid until the next
    // read, and its header's fixed fields) for a reader that parses it
    // elsewhere; false without a current record.
    bool GetCurrentImage(MbRecordImage* image) const;
    // Outbox base only: the text of the outbox status record.
    bool GetOutboxText(char* out, int size) const;
    // Tag 17 as a new text ("filenames"), null when it holds no file.
    char* GetFileNames(IgBase* group);
    // As GetFileNames, an empty text instead of null.
    char* GetFileNamesOrEmpty(IgBase* group);
    // Tag 17 split into a new list, one entry per name pushed at the head.
    AfdList* GetFileNameList();
    // The first saved file of a record; false when it has none.
    bool GetFirstFileName(int32_t address, char* out, int size, bool lock);
    // Drive letters do not exist here: the list stays as it is.
    static void FixDriveLetters(char* list, IgBase* group);

    uint32_t GetFileFlags() const;
    void SetFileFlags(uint32_t flags);
    bool UsesSideFiles() const;
    // The last open found the record file left dirty (or damaged) and rebuilt it.
    bool WasLeftDirty() const;
    uint32_t GetNextAccNum() const;
    int CountRecords();

    // --- Deleting and maintenance ---
    // Deletes a message with its parts and files; false once the program is ending.
    bool DeleteMessage(int32_t address, int32_t head);
    // Removes only the body; refused once ending and in the outbox base.
    bool DeleteBody(int32_t address);
    int TruncMain();
    int TruncMp();
    bool SetSafe(bool lock, bool force);
    bool Flush();
    static void RequestFlush(MsgBase* base);
    void Rebuild();
    // Rewrites a record after the protection was switched.
    bool Reencrypt(int32_t address);

    // The path of the body file of an accession number; false when it does not fit.
    bool GetBodyPath(uint32_t accNum, const char* extension, char* out, int size) const;

private:
    void DropCurrent();
    // Deletes the record (a part of head when head is not 0), leaving its body
    // file to the caller.
    bool DeleteRecordOnly(int32_t address, int32_t head);
    bool EnsureSeg0Room(int extra);
    bool LoadCurrent(int32_t address, bool sequential, int32_t* addressOut);
    bool WriteBodyFile(Message* message, uint32_t accNum);
    bool WriteBodySource(Message* message, const char* data, int64_t length, uint32_t accNum);
    // The body (or length bytes of data) into a new temporary file of the
    // message folder, synced; its path into temporary. With name the file is
    // created under that name instead, never over a file there (then *taken).
    bool WriteBodyTemporary(Message* message, const char* data, int64_t length, char* temporary, size_t size,
                            bool sync = true, const char* name = nullptr, bool* taken = nullptr);
    // A body file placed as accNum's without a sync: listed to be synced
    // before the records next are.
    void DeferBodySync(const char* path, uint32_t accNum, StagedBody* staged);
    // Moves a written temporary body file into place as accNum's body file.
    bool PlaceBodyFile(const char* temporary, uint32_t accNum);
    void RemoveBodyFile(uint32_t accNum);
    bool SetFixedInt(int tag, int32_t value, bool write);
    unsigned char* StoredSeg0Copy(int* length);
    bool EnsureMsgFolder();
    void ReportWriteError();
    bool ValidateSeg0();

    IgBase* m_group = nullptr;
    int m_groupNumber = 0;
    CFio* m_fio = nullptr;
    FioGroupHooks* m_hooks = nullptr;
    bool m_open = false;
    std::atomic<bool> m_msgFolderMade{false};
    // Body files placed without a sync; m_deferredSyncLock is held through a
    // whole SyncDeferredBodies, so a sync under the file's lock never passes
    // one still being synced by another thread.
    std::mutex m_deferredLock;
    std::vector<std::string> m_deferredBodies;
    std::mutex m_deferredSyncLock;
    // Body files of deleted records, removed once the lock is released and the
    // deletions are flushed.
    std::vector<uint32_t> m_bodiesToRemove;
    // Those files go on a thread of the base's own, so that no one waits for
    // the file system's removals (m_removalLock); Close waits for it.
    void RemoveBodiesAside(const std::vector<uint32_t>& accNums);
    void RemoverLoop(uint64_t generation);
    void StopRemover();
    std::mutex m_removalLock;
    std::condition_variable m_removalWake;
    std::vector<uint32_t> m_removals;
    WorkerThread m_remover;
    uint64_t m_removerGeneration = 0;  // of the thread last started
    uint64_t m_stoppedGeneration = 0;  // threads up to this one end once nothing is queued
    int m_removing = 0;                // batches being removed
    bool m_protected = false;
    int m_kind = kMbKindNormal;
    OutboxStatus* m_outbox = nullptr;  // "outinfo"

    // The current record.
    int32_t m_current = 0;
    uint32_t m_flags = 0;
    uint32_t m_accNum = 0;
    int32_t m_mpHead = 0;
    int m_partNumber = 0;
    int m_partTotal = 0;
    unsigned char* m_seg0 = nullptr;  // "seg0"
    int m_seg0Length = 0;
    int m_seg0Capacity = 0;  // bytes of m_seg0 the list may grow into
    char* m_seg1 = nullptr;
    int m_seg1Length = 0;
    int m_seg1Capacity = 0;
    uint32_t m_newFlags = 0;  // flags of a record being built
};

// The saved files of a record as a chain of nodes (free with FreeFileList),
// null when the record cannot be read or has none.
MbFileNode* MakeFileList(IgBase* group, int32_t address);
void FreeFileList(MbFileNode* list);

// Maintenance by database kind: 1 or 5 the group's message base, 2 the
// duplicate file names, 3 the duplicate Message-IDs, 4 the pending parts,
// 6 the blocked senders, 7 the duplicate file signatures; other kinds do nothing.
bool RebuildDatabase(int kind, IgBase* group);
bool DeleteDatabase(int kind, IgBase* group);
