#pragma once
// mrb: one download request block: the headers of one group, one article, or
// one part of a multipart post. A producer fills a block (zeroed, from
// AllocateMrb) and hands it to QueueMrb; from then on the dispatcher owns it
// and frees it when its download ends.
//
// The block and the seam through which the list's request code reaches the
// dispatcher live here, below the group model; the dispatcher itself is the
// download engine's (download/Dispatcher.h), which installs
// RequestDispatch at start-up. Until then QueueMrb frees the block and nothing
// is ever queued. The results of a block's download (kDl*) are the engine's:
// download/DownloadResult.h.
//
// The pending and master lists, and every link field below, change only under
// the request lock (RequestLock.h). The counters named "counter lock" change
// under the program's counter lock. Flags that threads read without a lock
// are atomics.
#include <atomic>
#include <cstdint>

class IgBase;
class Message;
class MultipartRequest;
class Oig;
class sib;
struct RdcSet;

// Sizes of the block's texts, terminator included.
constexpr int kMrbSubjectSize = 600;
constexpr int kMrbNoteSize = 100;
constexpr int kMrbServerCount = 32;

// The subject of a header request.
constexpr const char* kHeaderRequestSubject = "(Download message list for group)";

// Message flag bits of the download road (the record's flag word).
constexpr uint32_t kMsgNew = 0x01;
constexpr uint32_t kMsgHeaderOnly = 0x02;
constexpr uint32_t kMsgFailed = 0x04;  // download failed / tagged for download
constexpr uint32_t kMsgUnavailable = 0x10;
constexpr uint32_t kMsgQueued = 0x20;
constexpr uint32_t kMsgDownloading = 0x80;
constexpr uint32_t kMsgPartUnlinked = 0x1000;
constexpr uint32_t kMsgHasFiles = 0x2000;
constexpr uint32_t kMsgCombined = 0x10000;
constexpr uint32_t kMsgFromSearch = 0x20000;
constexpr uint32_t kMsgErrorBody = 0x40000;
constexpr uint32_t kMsgMultipartHead = 0x400000;
constexpr uint32_t kMsgCombineFailed = 0x1000000;
constexpr uint32_t kMsgLocated = 0x2000000;

struct mrb
{
    // ---- Links (request lock) ----
    mrb* masterNext = nullptr;
    mrb* masterPrev = nullptr;
    mrb* pendingNext = nullptr;
    mrb* pendingPrev = nullptr;
    void* queueViewLink = nullptr;  // the queue window's own grouping; the dispatcher never reads it

    Oig* context = nullptr;          // the group's online context
    RdcSet* fileSet = nullptr;       // the file set the article belongs to, or null
    int32_t inPending = 0;           // set while linked into the pending list
    IgBase* group = nullptr;         // the group (an igclass)
    sib* requestedServer = nullptr;  // the server the producer asked for, or null
    sib* assignedServer = nullptr;   // the server serving the block; null while waiting
    void* queueRow = nullptr;        // the queue window's record of the block

    double date = 0;                       // posting date (program time value); 0 unknown
    double sizeEstimate = 0;               // expected bytes
    std::atomic<double> bytesReceived{0};  // written by the download session, read by the queue windows

    int32_t record = 0;                     // the article's record address; 0 for a header request
    int32_t rowRecord = 0;                  // what the message list shows: the article or its multipart head
    int32_t fileSetKey = 0;                 // record address naming a RAR set; blocks of one set share it
    MultipartRequest* multipart = nullptr;  // of a part, or null
    int32_t partIndex = 0;
    uint32_t messageFlags = 0;  // kMsgLocated: fetched without a news-server connection

    char subject[kMrbSubjectSize] = {};
    char note[kMrbNoteSize] = {};  // the producer's; the dispatcher does not read it

    int32_t headerCount = 0;                       // non-zero makes the block a header request
    int32_t wantedCount = 0;                       // the context's wanted header count at queueing time
    uint32_t serverMask = 0;                       // bit n: server id n may serve the block
    uint8_t serverPriority[kMrbServerCount] = {};  // 0 not used; higher preferred
    int32_t maskFromGroup = 0;
    int32_t headerOption2 = 0;  // start again from scratch
    int32_t headerOption3 = 0;  // newest articles first
    int32_t headerOption4 = 0;  // the caller's tag
    int32_t headerOption1 = 0;  // also download the article of every accepted header
    int32_t priority = 0;       // larger is served first
    uint32_t serial = 0;
    int32_t fetchOption1 = 0;  // fetch flag 4
    int32_t fetchOption2 = 0;  // fetch flag 0x40
    int32_t fetchOption3 = 0;  // fetch flag 8

    std::atomic<int32_t> cancelRequested{0};  // a running fetch ends with kDlStopped
    std::atomic<int32_t> withdrawn{0};        // with the former: reported as kDlDeleted
    std::atomic<int32_t> inProgress{0};       // a session serves the block
    int32_t urgent = 0;                       // went back to the pending list after a failure
    int32_t countedInRequest = 0;             // counted in its MultipartRequest's parts in flight
    Message* storedBody = nullptr;            // a part's body as just stored, held for the combine
    // A stored message fetched again: its body and files are replaced only
    // once the new article is stored; a failed fetch leaves them, and its
    // flags, as they were.
    int32_t replaceStored = 0;

    bool IsHeaderRequest() const { return headerCount != 0; }
};

// A zeroed block (memory type "mrb"); FreeMrb releases it.
mrb* AllocateMrb();
void FreeMrb(mrb* block);

// What the list's request code asks of the dispatcher. The defaults describe
// a program without one: a queued block is freed at once, nothing waits.
class RequestDispatch
{
public:
    virtual ~RequestDispatch() = default;
    // Takes ownership of a filled block (see the dispatcher's QueueMrb).
    virtual void QueueMrb(mrb* block) { FreeMrb(block); }
    virtual void WakeDispatcher() {}
    // Holds (true) or releases (false) the dispatcher; holds nest.
    virtual void SetDispatchPause(bool /*pause*/) {}
    // Stops and removes the downloads of record (-1: a request without a
    // record) in group's context: running sessions are stopped with userStop
    // and their blocks marked cancelled (and withdrawn unless keep); waiting
    // blocks leave the lists and are freed, their multipart requests losing a
    // reference (freed at 0 with their head's queued bit cleared). The caller
    // holds the request lock. True when anything matched.
    virtual bool WithdrawDownloads(IgBase* /*group*/, Oig* /*context*/, int32_t /*record*/, bool /*keep*/,
                                   int /*userStop*/)
    {
        return false;
    }
    // True while a session of group works on record, a running multipart
    // request lists it from its first part to fetch on, or a waiting block of
    // the group names it. The caller holds the request lock.
    virtual bool IsDownloading(IgBase* /*group*/, Oig* /*context*/, int32_t /*record*/) { return false; }
};
// Installs the dispatcher (null restores the defaults). It must outlive every call.
void InstallRequestDispatch(RequestDispatch* dispatch);
RequestDispatch& GetRequestDispatch();

// Hands a filled block to the installed dispatcher (GetRequestDispatch().QueueMrb).
void QueueMrb(mrb* block);
