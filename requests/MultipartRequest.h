#pragma once
// MultipartRequest: the download request of one multipart post. The message
// list (or a group's own download command) builds it from the post's head,
// the download engine queues one block per missing part (QueueMultipart) and
// its combine thread merges the stored parts in order and decodes them while
// they arrive. The list of multipart requests holds every queued request.
//
// Liveness: a request is never tested by reading a mark in memory that may be
// gone. Every request has an id in a registry from its constructor until
// Free; arrival notes and other holders keep the id and look the request up
// (FindMultipartRequest) under the request lock, which Free also takes, so a
// request found under the lock stays valid until that lock is released. A
// holder that works on a request without the lock pins it
// (PinMultipartRequest): a Free meanwhile takes it out of the registry and
// the last unpin deletes it.
//
// Counters marked "counter lock" change under the program's counter lock.
#include <atomic>
#include <cstdint>
#include <string>

class IgBase;
class ManualEvent;
class Message;
class Mph;
class Oig;
struct Md;
struct RdcSet;
struct mrb;

// Highest part index a request holds (entries 0..kMaxMultipartIndex).
constexpr int kMaxMultipartIndex = 9000;
constexpr int kMultipartSubjectSize = 600;

struct MultipartPart
{
    int32_t record = 0;  // the part's record address; 0 = no such part
    int32_t lines = 0;
    uint32_t status = 0;  // the part's flags (kMsg* of Mrb.h)
    // The part's body as it was just stored, kept for the combine (HoldPartBody);
    // null when the combine reads it from the base.
    Message* heldBody = nullptr;
};

// A stored part's body may stay in memory until the combine merges it, so that
// it is not read back from the base; at most kMaxHeldPartBytes at a time.
constexpr int64_t kMaxHeldPartBytes = int64_t{64} << 20;
// Counts body as held; false (nothing counted) when that would pass the limit.
bool HoldPartBody(const Message* body);
// A held body leaves the count: the caller takes it over.
Message* UnholdPartBody(Message* body);
// Releases a held body (null does nothing).
void DropHeldPartBody(Message* body);
// Bytes held (tests).
int64_t HeldPartBytes();

class MultipartRequest
{
public:
    // A live request for parts 0..lastIndex (clamped to kMaxMultipartIndex),
    // registered; group is the post's igclass.
    MultipartRequest(void* view, IgBase* group, int lastIndex);
    MultipartRequest(const MultipartRequest&) = delete;
    MultipartRequest& operator=(const MultipartRequest&) = delete;

    // Waits for a decode thread that was started (the engine's
    // WaitDecodeThread through the installed hook), leaves the registry under
    // the request lock and deletes the request. Null is ignored.
    static void Free(MultipartRequest* request);

    // Copies part index from a descriptor or from the head's part index; the
    // entry keeps the copy with the most lines. Out-of-range indexes are ignored.
    void SetPart(int index, const Md* descriptor);
    void SetPart(int index, const Mph* head);
    const char* GetSubFolder() const { return m_subFolder.empty() ? nullptr : m_subFolder.c_str(); }
    void SetSubFolder(const char* text);

    uint32_t GetId() const { return m_id; }
    int GetLastIndex() const { return m_lastIndex; }
    MultipartPart& Part(int index) { return m_parts[index]; }
    // The part's held body, out of the count; null when there is none.
    Message* TakeHeldBody(int index);
    const MultipartPart& Part(int index) const { return m_parts[index]; }

    // ---- Fields the list and the engine share ----
    mrb* masterRequest = nullptr;  // set by QueueMultipart
    RdcSet* fileSet = nullptr;
    int32_t value1 = -1;  // the engine's
    int32_t value2 = 2;   // the engine's
    void* view = nullptr;
    IgBase* group = nullptr;
    Oig* context = nullptr;
    Message* combined = nullptr;       // grows part by part (combine thread)
    Message* decodeResult = nullptr;   // what the decode thread produced
    ManualEvent* doneEvent = nullptr;  // set when the decode thread ends
    std::atomic<bool> decodeRunning{false};
    std::atomic<bool> decodeStarted{false};
    // Every part is settled and the post is being finished on a thread of its
    // own: the combine thread leaves its later notes alone.
    std::atomic<bool> finishing{false};

    int32_t headRecord = 0;
    int32_t partsPresent = 0;  // entries 1..n with a record
    int32_t firstPartToFetch = 0;
    int64_t totalLines = 0;
    int32_t listRecord = 0;     // the row it was built from
    int32_t references = 0;     // counter lock: part blocks that still refer to it
    int32_t partsInFlight = 0;  // counter lock: running part blocks
    int32_t outstanding = 0;    // counter lock: parts queued plus unhandled notes
    int32_t missing = 0;        // counter lock: parts that could not be merged
    int32_t fetched = 0;        // counter lock
    int32_t diskFullParts = 0;  // counter lock: parts that failed for want of disk space
    int32_t stoppedParts = 0;   // counter lock: parts whose fetch was stopped
    // Counter lock: parts that failed because a server refused the logon,
    // and the name of the last such server.
    int32_t logonRefusedParts = 0;
    std::string logonRefusedBy;
    int32_t partsWithRecords = 0;
    int32_t partsDownloaded = 0;
    int32_t groupNumber = 0;
    int32_t compactionCount = 0;
    int32_t nextToMerge = 0;
    int32_t currentIndex = 0;
    mrb* lastQueued = nullptr;
    int32_t fileSetKey = 0;
    int32_t replacedRecord = 0;  // the row the result replaces (the head when 0)
    double date = 0;
    double sizeEstimate = 0;   // bytes: lines x 130 (yEnc) or x 45
    double bytesExpected = 0;  // lines x 130.35 (yEnc) or x 63.19
    double bytesMerged = 0;
    int32_t priority = 2;
    void* queueRow = nullptr;      // the queue view's
    uint32_t queueGeneration = 0;  // the queue view's
    char subject[kMultipartSubjectSize] = {};

    // Flags.
    bool builtFromList = false;
    bool builtByGroup = false;
    bool complete = false;  // every part 1..n had a record when it was made
    bool yenc = false;
    bool collapseParts = true;
    bool nothingToFetch = false;
    bool needsFetching = false;
    bool manualOrder = false;  // parts are stored files, merged by file
    bool forced = false;       // combine even with missing parts
    // The user's combine of the stored parts as they are: the parts left out
    // are joined without, as asked, and leave no gap.
    bool asStored = false;
    bool statusWanted = false;
    bool statusShown = false;
    bool deleteParts = true;    // delete the parts after combining
    bool headListing = false;   // the head record lists the parts
    bool startDecoding = true;  // start decoding at the next merged part
    bool showWhenDone = false;
    bool partWithdrawn = false;  // a part was withdrawn: the post is not written without it
    std::atomic<bool> cancelled{false};

    // Link in the list of multipart requests (request lock).
    MultipartRequest* listNext = nullptr;
    MultipartRequest* listPrev = nullptr;
    bool listed = false;

    // What a manual order's merge by file keeps across its parts (combine thread).
    int appendBegin = 0;
    int appendMime = 0;
    int appendYenc = 0;
    int appendBinhex = 0;

    // Holds taken by PinMultipartRequest (request lock). While one is held a
    // Free only takes the request out of the registry; the last unpin deletes it.
    int32_t pins = 0;
    std::atomic<bool> freePending{false};

private:
    friend void UnpinMultipartRequest(MultipartRequest* request);
    ~MultipartRequest();
    // Waits for the decode thread and deletes (the request is out of the registry).
    static void Destroy(MultipartRequest* request);

    uint32_t m_id = 0;
    int m_lastIndex = 0;
    MultipartPart* m_parts = nullptr;  // lastIndex + 1 entries (memory type "mpmpvec")
    std::string m_subFolder;
};

// The live request with that id, or null. Call with the request lock held;
// the request stays valid until it is released.
MultipartRequest* FindMultipartRequest(uint32_t id);
// Live requests (tests and reports).
int CountMultipartRequests();
// True when request is a live request (a pointer compare; nothing is read
// through it). Call with the request lock held.
bool IsLiveMultipartRequest(const MultipartRequest* request);
// The live request with that id, held so that a Free meanwhile leaves it
// allocated until UnpinMultipartRequest; null when there is none. Takes the
// request lock itself.
MultipartRequest* PinMultipartRequest(uint32_t id);
// Gives a pin back; deletes the request when it was freed while pinned. Takes
// the request lock itself.
void UnpinMultipartRequest(MultipartRequest* request);

// The list of multipart requests: Link adds at the tail, Delink removes
// (holder label "DelinkMpm"); with takeLock each takes the request lock itself.
void LinkMultipartRequest(MultipartRequest* request, bool takeLock);
void DelinkMultipartRequest(MultipartRequest* request, bool takeLock);

// What freeing a request asks of the download engine above: end a decode
// thread the request started (WaitDecodeThread). Until installed, nothing.
using WaitDecodeFn = void (*)(MultipartRequest* request);
void InstallWaitDecodeThread(WaitDecodeFn wait);

// ---- The list's download requests ----------------------------------------------

// Builds the block of one article and queues it: context and group, the
// server of serverId (FindSib), the file set (its key), record (also the row
// record), subject (599 characters), flags, date, a size estimate of lines x
// 130 when the subject mentions yEnc else x 45, the note, the priority and the
// three fetch options. replaceStored: the message is stored and fetched again
// (mrb::replaceStored).
void QueueMessageMrb(Oig* context, IgBase* group, int serverId, RdcSet* fileSet, int32_t record, const char* subject,
                     uint32_t flags, double date, int32_t lines, const char* note, int priority, int fetchOption1,
                     int fetchOption2, int fetchOption3, bool replaceStored = false);

// Under the group's message-base lock (taken when asked): clears the queued
// and downloading bits of record, sets the failed bit, marks the group changed.
void MarkDownloadFailed(IgBase* group, int32_t record, bool takeLock);

// Stops and removes the downloads of record (-1: requests without a record)
// of group: logs "Delete download from %s (%s; UserStop=%d)", holds the
// group's base (when lockBase) and the request lock (when lockRequests), asks
// the dispatcher to withdraw them, and with notify (or a match) tells the
// group's observers. True when anything matched.
bool DeleteDownload(const char* label, IgBase* group, Oig* context, int32_t record, bool lockRequests, bool keep,
                    int userStop, bool lockBase, bool notify);

// What DeleteDownload asks of the group model above when it tells the group's
// observers that record's download went away (row changed, pending-parts
// change, download removed; the list redraws). Until installed, nothing.
using DownloadRemovedFn = void (*)(IgBase* group, int32_t record);
void InstallDownloadRemovedNotice(DownloadRemovedFn notice);
