#include "download/Multipart.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/ManualEvent.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/SubjectMatch.h"
#include "core/TaskStatus.h"
#include "core/WorkerThread.h"
#include "core/memalloc.h"
#include "decoding/DecodeMessage.h"
#include "decoding/PartGaps.h"
#include "decoding/PendingFileSets.h"
#include "download/Dispatcher.h"
#include "download/JobOutcomes.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "requests/RequestLock.h"
#include "storage/MbHold.h"
#include "storage/Md.h"
#include "storage/Message.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"

namespace {

// How long a stop waits for the combine thread (the program's worker join deadline).
constexpr unsigned kCombineJoinDeadlineMs = 10000;
constexpr const char* kDiskSpaceText = "Insufficient free disk space. See Configure/General.";
constexpr const char* kUnableText = "Unable to combine message parts";
// The reason a job ends with when a post's decode gave nothing.
constexpr const char* kUndecodedReason = "unable to combine message parts";
constexpr uint32_t kOnItsWay = kMsgQueued | kMsgDownloading;

// One part's arrival for the combine thread (memory type "mprp"). It names
// its request by id: the request may be freed while the note waits.
struct PartNote
{
    PartNote* next;
    uint32_t requestId;
    int index;
    uint32_t status;
    Message* body;  // the part's body as stored (held), or null
};

// The notes (request lock) and the combine thread's event.
PartNote* g_noteHead = nullptr;
PartNote* g_noteTail = nullptr;
ManualEvent g_combineEvent;

std::mutex g_combineThreadLock;
WorkerThread g_combineThread;
bool g_combineRunning = false;
std::atomic<bool> g_combineStop{false};

std::atomic<int> g_decodeThreadCount{0};
std::mutex g_decodeLock;
std::unordered_map<MultipartRequest*, WorkerThread> g_decodeThreads;

// Posts being finished (waiting for their decode, storing the result, removing
// the parts), each on a thread of its own so that the combine thread goes on
// merging the next posts meanwhile (g_decodeLock).
struct FinishThread
{
    WorkerThread thread;
    std::shared_ptr<std::atomic<bool>> done;
};
std::vector<FinishThread> g_finishThreads;

// The combine registry (request lock), entries added at the head (memory type "CombineStr").
struct CombineEntry
{
    CombineEntry* next;
    IgBase* group;
    int32_t head;
    double endTime;  // 0 while combining
};
CombineEntry* g_combines = nullptr;

TaskStatus g_combineStatus;

double NowSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

MsgBase* BaseOf(IgBase* group)
{
    if (group == nullptr)
        return nullptr;
    if (group->messageBase != nullptr)
        return group->messageBase;
    return static_cast<igclass*>(group)->OpenMessageBase(kMbPriority);
}

void RaiseMissing(MultipartRequest* request)
{
    CounterLockHold hold;
    ++request->missing;
}

// Lowers the outstanding count (not below 0); the new count.
int LowerOutstanding(MultipartRequest* request)
{
    CounterLockHold hold;
    if (request->outstanding > 0)
        --request->outstanding;
    return request->outstanding;
}

void NotifyHeadChanged(MultipartRequest* request)
{
    EventNotify(request->group, kIgnMessageChanged, request->headRecord, 0, nullptr, 0, 0, 0);
    PgNotify(request->group, kPgnMessageChanged, request->headRecord, 0, nullptr);
}

void ShowCombineStatus(MultipartRequest* request)
{
    char text[kTaskTextSize + 64];
    char alternate[kTaskTextSize + 64];
    std::snprintf(text, sizeof text, "Combining %d parts for %s", request->GetLastIndex(), request->subject);
    std::snprintf(alternate, sizeof alternate, "Combining %d parts for %s", request->GetLastIndex(), "message");
    const bool hidden = request->group != nullptr && request->group->IsProtected();
    g_combineStatus.SetText(text, alternate, hidden);
    g_combineStatus.SetActive(5, request->group);
    g_combineStatus.SetTotal(request->GetLastIndex() + 1);
    request->statusShown = true;
}

// Clears the head's queued and downloading bits and adds extra (a post given up on).
void ResetHead(MultipartRequest* request, uint32_t extra, const char* reason)
{
    if (request->headRecord == 0)
        return;
    MsgBase* base = BaseOf(request->group);
    if (base == nullptr)
        return;
    MbHold hold(base, reason, false, kMbPriority);
    if (base->ReadRecord(request->headRecord))
        base->SetFlags((base->GetFlags() & ~kOnItsWay) | extra, true);
}

// Loads a part's message with its body under the base's lock; null when it cannot be read.
Message* LoadPart(MultipartRequest* request, int index, const char* reason)
{
    MsgBase* base = BaseOf(request->group);
    const int32_t record = request->Part(index).record;
    if (base == nullptr || record == 0)
        return nullptr;
    MbHold hold(base, reason, false, kMbPriority);
    return base->LoadMessage(record, true);
}

bool MergeByMessage(MultipartRequest* request, int index)
{
    // The body its download kept in memory is the stored body; else the base's.
    Message* part = request->TakeHeldBody(index);
    if (part == nullptr)
        part = LoadPart(request, index, "DispatchMergePart");
    bool merged = false;
    if (part != nullptr && request->combined != nullptr) {
        part->EndWrite();
        request->bytesMerged += static_cast<double>(part->GetSize());
        if (request->group != nullptr && request->group->NeedsSecureErase())
            part->SetSecureErase(true);
        request->combined->LinkMulti(part, index);
        if (request->startDecoding) {
            request->startDecoding = false;
            StartDecodeThread(request);
        }
        merged = true;
    } else if (part != nullptr) {
        MessageRelease(part);
    }
    if (request->statusShown)
        g_combineStatus.SetDone(index);
    return merged;
}

bool MergeByFile(MultipartRequest* request, int index)
{
    Message* part = LoadPart(request, index, "DispatchMergeFile");
    if (part != nullptr) {
        int missing = 0;
        {
            CounterLockHold hold;
            missing = request->missing;
        }
        if (request->combined != nullptr && (missing == 0 || request->forced)) {
            const bool first = request->bytesMerged == 0;
            request->bytesMerged += static_cast<double>(part->GetSize());
            request->combined->AppendMessage(part, index, first, &request->appendBegin, &request->appendMime,
                                             &request->appendYenc, &request->appendBinhex);
            request->startDecoding = false;
        }
        if (request->group != nullptr && request->group->NeedsSecureErase())
            part->SetSecureErase(true);
        MessageRelease(part);
    }
    if (request->statusShown)
        g_combineStatus.SetDone(index);
    return part != nullptr;
}

void FinishMultipartAside(MultipartRequest* request);
void QueueNote(MultipartRequest* request, int index, uint32_t status, Message* body);

class ProgramMergeStore : public MergeStore
{
public:
    bool MergePart(MultipartRequest* request, int index, bool byFile) override
    {
        return byFile ? MergeByFile(request, index) : MergeByMessage(request, index);
    }
    void BeginCombine(IgBase* group, int32_t head) override { ::BeginCombine(group, head, true); }
    void EndCombine(IgBase* group, int32_t head) override { ::EndCombine(group, head, true); }
    void Finish(MultipartRequest* request) override { FinishMultipartAside(request); }
    void SetHeadPartStatus(MultipartRequest* request, int index, uint32_t status) override
    {
        MsgBase* base = BaseOf(request->group);
        if (base == nullptr || request->headRecord == 0)
            return;
        MbHold hold(base, "CombineThread", false, kMbPriority);
        MdLockHold mdHold("mdlct");
        if (Mph* head = Mph::Find(request->group, request->headRecord, request->GetLastIndex())) {
            head->SetPartStatus(index, status, true);
            Mph::Free(head);
        }
    }
};

ProgramMergeStore g_programStore;

// Joins the finish threads that have ended (g_decodeLock held).
void ReapFinishThreads()
{
    auto ended = std::partition(g_finishThreads.begin(), g_finishThreads.end(),
                                [](const FinishThread& f) { return !f.done->load(std::memory_order_acquire); });
    for (auto it = ended; it != g_finishThreads.end(); ++it)
        it->thread.Join();
    g_finishThreads.erase(ended, g_finishThreads.end());
}

// Every pending block keyed by oldKey takes newKey (the set's first combined result).
void ReplaceFileSetKey(int32_t oldKey, int32_t newKey)
{
    const MrbHold hold("ReplaceRarID");
    for (mrb* block = GetPendingHead(); block != nullptr; block = block->pendingNext) {
        if (block->fileSetKey == oldKey)
            block->fileSetKey = newKey;
    }
}

void FreeNotes()
{
    PartNote* note = nullptr;
    {
        const MrbHold hold("FreePartNotes");
        note = g_noteHead;
        g_noteHead = g_noteTail = nullptr;
    }
    while (note != nullptr) {
        PartNote* next = note->next;
        DropHeldPartBody(note->body);
        memfree(note);
        note = next;
    }
}

void CombineThreadBody(WorkerThread& /*self*/, void* /*parameter*/)
{
    for (;;) {
        PartNote* note = nullptr;
        {
            const MrbHold hold("LMRBRLV7");
            note = g_noteHead;
            if (note != nullptr) {
                g_noteHead = note->next;
                if (g_noteHead == nullptr)
                    g_noteTail = nullptr;
            } else {
                g_combineEvent.Reset();
            }
        }
        if (g_combineStop.load(std::memory_order_acquire)) {
            if (note != nullptr)
                DropHeldPartBody(note->body);
            memfree(note);
            return;
        }
        if (note == nullptr) {
            g_combineEvent.Wait(false, 0);
            continue;
        }
        if (MultipartRequest* request = PinMultipartRequest(note->requestId)) {
            if (!request->freePending.load(std::memory_order_acquire) &&
                !request->finishing.load(std::memory_order_acquire)) {
                if (note->body != nullptr && note->index >= 0) {
                    MessageRelease(request->TakeHeldBody(note->index));
                    request->Part(note->index).heldBody = note->body;
                    note->body = nullptr;
                }
                HandlePartArrival(request, note->index, note->status, g_programStore);
            }
            UnpinMultipartRequest(request);
        }
        DropHeldPartBody(note->body);
        memfree(note);
    }
}

void StopCombineWait(void* /*parameter*/) { g_combineEvent.Set(); }

// Waits for a started decode thread to end by itself; its result stays with the request.
void JoinDecodeThread(MultipartRequest* request)
{
    if (!request->decodeStarted.load(std::memory_order_acquire))
        return;
    while (request->decodeRunning.load(std::memory_order_acquire))
        request->doneEvent->Wait(false, 0);
    WorkerThread thread;
    {
        std::lock_guard<std::mutex> hold(g_decodeLock);
        auto it = g_decodeThreads.find(request);
        if (it != g_decodeThreads.end()) {
            thread = std::move(it->second);
            g_decodeThreads.erase(it);
        }
    }
    thread.Join();
}

void ReleaseCombined(MultipartRequest* request)
{
    if (request->combined != nullptr) {
        if (request->group != nullptr && request->group->NeedsSecureErase())
            request->combined->SetSecureErase(true);
        MessageRelease(request->combined);
        request->combined = nullptr;
    }
}

// A post that cannot be written for want of disk space: its job learns the
// reason (a post outside any file set ends failed with it). Its parts stay.
void ReportDiskFull(MultipartRequest* request)
{
    IncompleteFile file;
    file.diskFull = true;
    for (int i = 0; i <= request->GetLastIndex(); ++i)
        file.articles += request->Part(i).record != 0 ? 1 : 0;
    if (request->fileSet != nullptr) {
        RecordIncompleteFile(request->group, request->headRecord, file);
        return;
    }
    JobOutcome outcome;
    outcome.name = request->subject;
    outcome.state = JobState::Failed;
    outcome.reason = "disk full";
    RecordJobOutcome(std::move(outcome));
}

// A post whose articles all came but whose decode gave nothing: its job
// learns why (a post outside any file set ends failed with it).
void ReportUndecoded(MultipartRequest* request)
{
    IncompleteFile file;
    file.unwritten = kUndecodedReason;
    for (int i = 0; i <= request->GetLastIndex(); ++i)
        file.articles += request->Part(i).record != 0 ? 1 : 0;
    if (request->fileSet != nullptr) {
        RecordIncompleteFile(request->group, request->headRecord, file);
        return;
    }
    JobOutcome outcome;
    outcome.name = request->subject;
    outcome.state = JobState::Failed;
    outcome.reason = kUndecodedReason;
    RecordJobOutcome(std::move(outcome));
}

// A post given up for its missing parts: its head is marked, post-processing
// hears that it failed, the request goes and its parts stay.
void GiveUpMissing(MultipartRequest* request)
{
    WaitDecodeThread(request);
    ReleaseCombined(request);
    ResetHead(request, kMsgCombineFailed, "FinishMultipart1");
    QueueRdm(request->fileSet, false, request->group, request->headRecord, 0, 1.0);
    NotifyHeadChanged(request);
    MultipartRequest::Free(request);
    g_combineStatus.SetFinal(kUnableText, kTaskError);
}

// A post given up on: the combine ends with text, post-processing hears
// that it failed (so that its set ends too); the request goes, its parts stay.
void GiveUp(MultipartRequest* request, const char* text)
{
    WaitDecodeThread(request);
    ReleaseCombined(request);
    ResetHead(request, 0, "FinishMultipart3");
    QueueRdm(request->fileSet, false, request->group, request->headRecord, 0, 1.0);
    NotifyHeadChanged(request);
    g_combineStatus.SetFinal(text, kTaskError);
    EndCombine(request->group, request->headRecord, true);
    MultipartRequest::Free(request);
}

}  // namespace

// ---- Queueing ------------------------------------------------------------------

void QueueMultipart(Oig* context, MultipartRequest* request)
{
    if (request == nullptr)
        return;
    request->context = context;
    StartCombineThread();
    LinkMultipartRequest(request, true);
    if (request->manualOrder) {
        // The note keeps the part's own status: it says whether the part is
        // merged by file.
        for (int i = 0; i <= request->GetLastIndex(); ++i) {
            if (request->Part(i).record != 0) {
                QueuePartArrival(request, i, request->Part(i).status);
                break;
            }
        }
        return;
    }
    MsgBase* base = BaseOf(request->group);
    if (base == nullptr) {
        DelinkMultipartRequest(request, true);
        MultipartRequest::Free(request);
        return;
    }
    MbHold hold(base->IsLockOwner() ? nullptr : base, "QueueMultipart", false, kMbPriority);
    MdLockHold mdHold("mdlqmp");
    Mph* head = Mph::Find(request->group, request->headRecord, request->GetLastIndex());
    if (head != nullptr) {
        for (int i = 0; i <= request->GetLastIndex(); ++i) {
            MultipartPart& part = request->Part(i);
            if (part.record != 0)
                part.status = head->GetPartStatus(i) & ~kMsgDownloading;
        }
        request->yenc = MentionsYenc(head->subject) || MentionsYenc(head->sender);
        Mph::Free(head);
    }
    mdHold.Release();
    hold.Release();
    if (head == nullptr) {
        LogEvent(g_EventLog.load(), kEventParts, "No multipart head for record %d", request->headRecord);
        DelinkMultipartRequest(request, true);
        MultipartRequest::Free(request);
        return;
    }

    SetDispatchPause(true);
    bool first = true;
    int firstStored = -1;
    for (int i = 0; i <= request->GetLastIndex(); ++i) {
        MultipartPart& part = request->Part(i);
        if (part.record == 0)
            continue;
        if (firstStored < 0)
            firstStored = i;
        QueueMultipartPart(request, context, part, request->headRecord, part.record, i, request->date, request->subject,
                           first);
        first = false;
    }
    SetDispatchPause(false);
    DispatcherWake();

    // Nothing to fetch: the stored parts are combined at once rather than
    // waiting for an arrival that never comes.
    bool queued = false;
    for (int i = 0; i <= request->GetLastIndex() && !queued; ++i)
        queued = request->Part(i).record != 0 && (request->Part(i).status & kMsgQueued) != 0;
    if (!queued && firstStored >= 0) {
        request->nothingToFetch = true;
        QueuePartArrival(request, firstStored, request->Part(firstStored).status);
    }
}

void QueueMultipartPart(MultipartRequest* request, Oig* context, MultipartPart& part, int32_t headRecord,
                        int32_t partRecord, int index, double date, const char* subject, bool first)
{
    request->currentIndex = index;
    if ((part.status & kMsgHeaderOnly) == 0 || (part.status & kMsgUnavailable) != 0)
        return;
    mrb* block = AllocateMrb();
    if (block == nullptr)
        return;
    {
        CounterLockHold hold;
        block->context = context;
        block->priority = request->priority;
        block->group = request->group;
        block->multipart = request;
        block->partIndex = index;
        block->fileSet = request->fileSet;
        block->record = partRecord;
        block->rowRecord = headRecord;
        block->fileSetKey = request->fileSetKey;
        block->date = date;
        block->messageFlags = part.status;
        std::snprintf(block->subject, sizeof block->subject, "%s", subject != nullptr ? subject : "");
        block->sizeEstimate = static_cast<double>(part.lines) * (request->yenc ? 130.0 : 45.0);
        ++request->outstanding;
        ++request->references;
        request->lastQueued = block;
        part.status |= kMsgQueued;
    }
    QueueMrb(block);
    if (first)
        EventNotify(request->group, kIgnMessageChanged, headRecord, 0, nullptr, 0, 0, 0);
}

void PartFetched(bool success, mrb* block)
{
    if (block == nullptr || block->multipart == nullptr)
        return;
    RaiseActiveWork();
    MrbChange(block, true);
    // Under the request lock the request cannot be freed between its
    // detaching from the block and its note.
    MrbHold requestHold("PartFetched");
    MultipartRequest* request = block->multipart;
    block->multipart = nullptr;
    Message* body = block->storedBody;
    block->storedBody = nullptr;
    if (!success || block->withdrawn.load() != 0) {
        DropHeldPartBody(body);
        body = nullptr;
    }
    if (IsLiveMultipartRequest(request)) {
        const int index = block->withdrawn.load() != 0 ? -1 : block->partIndex;
        uint32_t status = 0;
        if (block->partIndex >= 0 && block->partIndex <= request->GetLastIndex())
            status = request->Part(block->partIndex).status;
        status &= ~(kMsgHeaderOnly | kMsgQueued | kMsgDownloading);
        if (!success)
            status |= kMsgHeaderOnly;
        {
            CounterLockHold hold;
            if (block->countedInRequest != 0) {
                if (request->partsInFlight > 0)
                    --request->partsInFlight;
                block->countedInRequest = 0;
            }
            if (request->outstanding > 0)
                --request->outstanding;
            if (request->references > 0)
                --request->references;
            if (success)
                ++request->fetched;
        }
        QueueNote(request, index, status, body);
        body = nullptr;
    }
    requestHold.Release();
    DropHeldPartBody(body);
    LowerActiveWork();
}

void QueuePartArrival(MultipartRequest* request, int index, uint32_t status)
{
    QueueNote(request, index, status, nullptr);
}

namespace {

void QueueNote(MultipartRequest* request, int index, uint32_t status, Message* body)
{
    if (request == nullptr || index > kMaxMultipartIndex) {
        DropHeldPartBody(body);
        return;
    }
    MrbHold requestHold("LMRBRLV6");
    if (!IsLiveMultipartRequest(request) ||
        (index >= 0 && (index > request->GetLastIndex() || request->Part(index).record == 0))) {
        requestHold.Release();
        DropHeldPartBody(body);
        return;
    }
    auto* note = static_cast<PartNote*>(memcalloc(sizeof(PartNote), "mprp"));
    note->requestId = request->GetId();
    note->index = index < 0 ? -1 : index;
    note->status = status;
    note->body = index < 0 ? nullptr : body;
    if (index < 0)
        DropHeldPartBody(body);
    {
        CounterLockHold hold;
        ++request->outstanding;
    }
    if (g_noteTail != nullptr)
        g_noteTail->next = note;
    else
        g_noteHead = note;
    g_noteTail = note;
    requestHold.Release();
    g_combineEvent.Set();
}

}  // namespace

int CountPartArrivals()
{
    const MrbHold hold("CountPartArrivals");
    int n = 0;
    for (PartNote* note = g_noteHead; note != nullptr; note = note->next)
        ++n;
    return n;
}

// ---- The combine thread ------------------------------------------------------------

void StartCombineThread()
{
    std::lock_guard<std::mutex> hold(g_combineThreadLock);
    if (g_combineRunning)
        return;
    g_combineStop.store(false, std::memory_order_release);
    g_combineRunning = g_combineThread.Start("CombineThread", CombineThreadBody, StopCombineWait, nullptr);
}

void StopCombineThread()
{
    // The threads waited for below take the request lock; a reservation the
    // window left for its next drain would keep them out for good while the
    // window thread waits here. The drain reserves again when it next runs.
    ClearMrbFlags(kMrbReserveWindow);
    std::lock_guard<std::mutex> hold(g_combineThreadLock);
    if (g_combineRunning) {
        g_combineStop.store(true, std::memory_order_release);
        g_combineEvent.Set();
        g_combineThread.Stop(kCombineJoinDeadlineMs);
        g_combineRunning = false;
    }
    FreeNotes();
    // Decode threads still waiting for parts end with their aborted chains.
    std::vector<WorkerThread> threads;
    {
        std::lock_guard<std::mutex> decodeHold(g_decodeLock);
        for (auto& [request, thread] : g_decodeThreads) {
            if (request->combined != nullptr)
                request->combined->AbortChain();
            threads.push_back(std::move(thread));
        }
        g_decodeThreads.clear();
    }
    for (WorkerThread& thread : threads)
        thread.Join();
    // Posts being finished end with their decodes, stored or given up on.
    std::vector<FinishThread> finishers;
    {
        std::lock_guard<std::mutex> decodeHold(g_decodeLock);
        finishers.swap(g_finishThreads);
    }
    for (FinishThread& finisher : finishers)
        finisher.thread.Join();
}

bool HandlePartArrival(MultipartRequest* request, int index, uint32_t status, MergeStore& store)
{
    bool finished = false;
    if (index < 0 || request->cancelled.load(std::memory_order_acquire)) {
        request->partWithdrawn = true;
        // A part that ended after the cancel is on its way no longer. One
        // whose body was stored says so in its head too, so a download of
        // the post queued again does not fetch it a second time.
        if (index >= 0) {
            request->Part(index).status = status;
            if (!request->manualOrder && (status & kMsgHeaderOnly) == 0)
                store.SetHeadPartStatus(request, index, status);
        }
        if (request->statusShown)
            g_combineStatus.SetFinal("Stopped combining message parts", kTaskStopped);
        RaiseMissing(request);
        finished = MergeReadyParts(request, store);
    } else {
        MultipartPart& part = request->Part(index);
        part.status = status;
        if (request->headRecord == 0)
            request->headRecord = part.record;
        if (!request->manualOrder)
            store.SetHeadPartStatus(request, index, status);
        if (request->statusWanted && !request->statusShown)
            ShowCombineStatus(request);
        if (request->combined == nullptr) {
            Message* combined = MessageGet(request->group != nullptr ? request->group->number : 0);
            if (combined != nullptr) {
                if (request->GetSubFolder() != nullptr)
                    combined->SetSubFolder(request->GetSubFolder());
                combined->SetFlags((status & kMsgLocated) != 0 ? 0x2000001u : 1u);
                combined->EndWrite();
            }
            request->combined = combined;
        }
        if ((status & kMsgHeaderOnly) != 0)
            RaiseMissing(request);
        finished = MergeReadyParts(request, store);
    }
    if (!finished && LowerOutstanding(request) == 0)
        NotifyHeadChanged(request);
    return finished;
}

// ---- Merging ---------------------------------------------------------------------

MergeStore& GetProgramMergeStore() { return g_programStore; }

bool MergeReadyParts(MultipartRequest* request) { return MergeReadyParts(request, g_programStore); }

bool MergeReadyParts(MultipartRequest* request, MergeStore& store)
{
    RaiseActiveWork();
    const int last = request->GetLastIndex();
    bool onItsWay = false;
    for (int i = std::max(request->nextToMerge, 0); i <= last && !onItsWay; ++i) {
        const MultipartPart& part = request->Part(i);
        onItsWay = part.record != 0 && (part.status & kOnItsWay) != 0;
    }
    const bool registered = !onItsWay;
    if (registered)
        store.BeginCombine(request->group, request->headRecord);
    for (int i = std::max(request->nextToMerge, 0); i <= last; ++i) {
        const MultipartPart& part = request->Part(i);
        if (part.record != 0) {
            if ((part.status & kOnItsWay) != 0)
                break;
            if ((part.status & kMsgUnavailable) != 0 || (part.status & kMsgHeaderOnly) == 0) {
                const bool byFile = request->manualOrder && (part.status & kMsgHasFiles) != 0;
                if (!store.MergePart(request, i, byFile))
                    RaiseMissing(request);
            }
        }
        request->nextToMerge = i + 1;
    }
    if (registered)
        store.EndCombine(request->group, request->headRecord);
    const bool finished = request->nextToMerge > last;
    LowerActiveWork();
    if (finished)
        store.Finish(request);
    return finished;
}

void DispatchMergePart(MultipartRequest* request, int index)
{
    if (!MergeByMessage(request, index))
        RaiseMissing(request);
}

void DispatchMergeFile(MultipartRequest* request, int index)
{
    if (!MergeByFile(request, index))
        RaiseMissing(request);
}

// ---- Decoding ----------------------------------------------------------------------

namespace {

void DecodeThread(MultipartRequest* request)
{
    Message* combined = request->combined;
    ManualEvent pause;
    while (IsUserDownloadPaused() && !combined->IsAborted() && !IsShuttingDown())
        pause.Wait(false, 500);
    Message* result = DecodeMessage(combined, request->group, 0, 1);
    request->decodeResult = result;
    {
        CounterLockHold hold;
        g_decodeThreadCount.fetch_sub(1);
        request->decodeRunning.store(false, std::memory_order_release);
    }
    request->doneEvent->Set();
}

}  // namespace

void StartDecodeThread(MultipartRequest* request)
{
    if (request == nullptr || request->combined == nullptr || request->freePending.load())
        return;
    {
        CounterLockHold hold;
        if (request->decodeRunning.load() || request->decodeStarted.load())
            return;
        request->decodeRunning.store(true);
        request->decodeStarted.store(true);
        g_decodeThreadCount.fetch_add(1);
    }
    request->doneEvent->Reset();
    {
        std::lock_guard<std::mutex> hold(g_decodeLock);
        if (g_decodeThreads[request].Start("Decode", [request] { DecodeThread(request); }))
            return;
        g_decodeThreads.erase(request);
    }
    // No thread to be had: the post goes on without a decoded result.
    {
        CounterLockHold hold;
        g_decodeThreadCount.fetch_sub(1);
        request->decodeRunning.store(false, std::memory_order_release);
    }
    request->doneEvent->Set();
}

void WaitDecodeThread(MultipartRequest* request)
{
    if (request == nullptr)
        return;
    if (request->combined != nullptr)
        request->combined->AbortChain();
    JoinDecodeThread(request);
    if (request->decodeResult != nullptr) {
        request->decodeResult->AbortMessage();
        MessageRelease(request->decodeResult);
        request->decodeResult = nullptr;
    }
}

int CountDecodeThreads() { return g_decodeThreadCount.load(); }

namespace {

// Hands a post whose parts are all settled to a finish thread; the request
// stays held (pinned) until it is finished.
void FinishMultipartAside(MultipartRequest* request)
{
    if (request == nullptr)
        return;
    MultipartRequest* held = PinMultipartRequest(request->GetId());
    if (held == nullptr || g_combineStop.load(std::memory_order_acquire)) {
        UnpinMultipartRequest(held);
        FinishMultipart(request);
        return;
    }
    request->finishing.store(true, std::memory_order_release);
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard<std::mutex> hold(g_decodeLock);
        ReapFinishThreads();
        g_finishThreads.push_back(FinishThread{WorkerThread(), done});
        if (g_finishThreads.back().thread.Start("FinishPost", [request, done]() {
                FinishMultipart(request);
                UnpinMultipartRequest(request);
                done->store(true, std::memory_order_release);
            }))
            return;
        g_finishThreads.pop_back();
    }
    // No thread to be had: the post is finished here.
    FinishMultipart(request);
    UnpinMultipartRequest(request);
}

}  // namespace

// ---- Posts with gaps ------------------------------------------------------------------

namespace {

// A part's length taken from its line count is believed up to this.
constexpr int64_t kMaxEstimatedPartBytes = int64_t{64} << 20;
// A gap is filled up to twice the longest part that came per missing part,
// and this more: the sizes come from the posts, which may lie.
constexpr int64_t kGapSlack = int64_t{1} << 20;

// One part of a post being written with its gaps: a stored part, or a filler
// that stands for a run of missing parts.
struct GapPiece
{
    int index = 0;
    bool filler = false;
    std::string body;    // a filler's body
    std::string fields;  // a filler's header fields beyond subject and poster
};

// The header a filler part carries: the post's subject and poster, so that
// a filler that comes first gives the combined article its header, and the
// fields it needs to be read as its encoding.
std::string FillerArticle(const MultipartRequest* request, const std::string& from, const std::string& fields,
                          const std::string& body)
{
    return "Subject: " + std::string(request->subject) + "\r\nFrom: " + from + "\r\n" + fields + "\r\n" + body;
}

// The bytes of a missing UU or base64 part: as long as the post's whole parts
// (those between the first and the last), else as the part's line count says.
int64_t PartBytes(const MultipartRequest* request, const std::vector<std::pair<int, PartLayout>>& present, int index)
{
    const int last = request->GetLastIndex();
    int64_t inner = 0;
    int64_t any = 0;
    for (const auto& [i, layout] : present) {
        if (i == last)
            continue;
        any = std::max(any, layout.bytes);
        if (i > 1)
            inner = std::max(inner, layout.bytes);
    }
    if (inner > 0)
        return inner;
    if (any > 0)
        return any;
    return std::clamp<int64_t>(request->Part(index).lines, 0, kMaxEstimatedPartBytes / 45) * 45;
}

}  // namespace

Message* DecodeIncompletePost(MultipartRequest* request, IncompleteFile* info)
{
    // What was decoded while the parts came is not used: its file goes.
    WaitDecodeThread(request);
    ReleaseCombined(request);
    request->decodeStarted.store(false, std::memory_order_release);

    const int last = request->GetLastIndex();
    std::vector<std::pair<int, PartLayout>> present;
    std::vector<int> indexes;
    std::string from;
    for (int i = 0; i <= last; ++i) {
        const MultipartPart& part = request->Part(i);
        if (part.record == 0) {
            // A part the head never listed is missing too (part 0 is optional).
            if (i > 0 && !request->manualOrder && !request->asStored)
                indexes.push_back(i);
            continue;
        }
        indexes.push_back(i);
        Message* stored = (part.status & kMsgHeaderOnly) == 0 ? LoadPart(request, i, "FinishMultipart4") : nullptr;
        if (stored == nullptr)
            continue;
        if (stored->GetSize() > 0) {
            present.emplace_back(i, ReadPartLayout(stored));
            if (from.empty())
                from = stored->From();
        }
        MessageRelease(stored);
    }
    info->articles = static_cast<int>(indexes.size());
    info->missingArticles = static_cast<int>(indexes.size() - present.size());
    {
        CounterLockHold hold;
        info->diskFull = request->diskFullParts > 0;
        if (request->logonRefusedParts > 0)
            info->logonRefusedBy = request->logonRefusedBy;
    }
    if (present.empty())
        return nullptr;

    // yEnc where any part is; base64 before UU (a base64 line may pass as UU
    // data, never the other way round).
    PartEncoding encoding = PartEncoding::Unknown;
    for (const auto& [i, layout] : present)
        if (layout.encoding == PartEncoding::Yenc ||
            (encoding != PartEncoding::Yenc && layout.encoding == PartEncoding::Base64) ||
            (encoding == PartEncoding::Unknown && layout.encoding != encoding))
            encoding = layout.encoding;
    const bool byOrder = encoding == PartEncoding::Uu || encoding == PartEncoding::Base64;
    // A base64 post's last part closes its MIME body part: a filler in its
    // place does so too.
    std::string separator;
    for (const auto& [i, layout] : present)
        if (layout.encoding == PartEncoding::Base64 && separator.empty())
            separator = layout.separator;
    int64_t longest = 0;  // the longest part that came
    for (const auto& [i, layout] : present)
        longest = std::max(longest, layout.encoding == PartEncoding::Yenc ? layout.end - layout.begin : layout.bytes);
    PartLayout first;
    for (const auto& [i, layout] : present) {
        if (layout.encoding == PartEncoding::Yenc && first.fileSize < 0) {
            first.fileSize = layout.fileSize;
            first.name = layout.name;
            first.lineLength = layout.lineLength;
        }
    }

    // The pieces in part order: each run of missing parts becomes one filler
    // that covers the bytes between the parts around it.
    std::vector<GapPiece> pieces;
    size_t next = 0;  // the next present part
    int64_t position = 0;
    for (size_t k = 0; k < indexes.size();) {
        const int index = indexes[k];
        if (next < present.size() && present[next].first == index) {
            const PartLayout& layout = present[next].second;
            pieces.push_back({index, false, {}, {}});
            if (encoding == PartEncoding::Yenc && layout.end >= 0)
                position = layout.end;
            else if (byOrder)
                position += layout.bytes;
            ++next;
            ++k;
            continue;
        }
        // A run of missing parts, up to the next present one.
        size_t runEnd = k;
        while (runEnd < indexes.size() && (next >= present.size() || indexes[runEnd] != present[next].first))
            ++runEnd;
        const bool atEnd = runEnd == indexes.size();
        const int64_t allowed = static_cast<int64_t>(runEnd - k) * 2 * longest + kGapSlack;
        if (encoding == PartEncoding::Yenc) {
            int64_t until = atEnd ? first.fileSize : present[next].second.begin;
            if (until - position > allowed)
                until = -1;  // a place beyond belief: the gap's length is not known
            if (until > position) {
                pieces.push_back({index,
                                  true,
                                  YencFillerBody(index == indexes.front() ? 1 : std::max(index, 2), last, first.name,
                                                 first.fileSize, position, until, first.lineLength),
                                  {}});
                info->missing.push_back({position, until});
                position = until;
            } else if (until < 0) {
                info->missing.push_back({position, -1});
            }
        } else if (byOrder) {
            int64_t bytes = 0;
            bool unknownEnd = false;
            for (size_t j = k; j < runEnd; ++j) {
                if (indexes[j] == last)
                    unknownEnd = true;  // a last part's length is not known
                else
                    bytes += std::min(PartBytes(request, present, indexes[j]), 2 * longest + kGapSlack);
            }
            if (encoding == PartEncoding::Uu) {
                pieces.push_back({index, true, UuFillerBody(bytes, atEnd), {}});
            } else if (bytes > 0 || (atEnd && !separator.empty())) {
                // A filler in the first part's place stands for the header
                // that said the data is base64, too.
                std::string body = Base64FillerBody(bytes);
                if (atEnd && !separator.empty())
                    body += "\r\n" + MimeClosingLine(separator);
                pieces.push_back({index, true, std::move(body), k == 0 ? Base64FillerFields() : ""});
            }
            info->missing.push_back({position, unknownEnd ? -1 : position + bytes});
            position += bytes;
        }
        k = runEnd;
    }

    Message* combined = MessageGet(request->group != nullptr ? request->group->number : 0);
    if (combined == nullptr)
        return nullptr;
    if (request->GetSubFolder() != nullptr)
        combined->SetSubFolder(request->GetSubFolder());
    combined->SetFlags(1);
    combined->EndWrite();
    request->combined = combined;
    bool started = false;
    for (const GapPiece& piece : pieces) {
        Message* part = nullptr;
        if (piece.filler) {
            part = MessageGet(request->group != nullptr ? request->group->number : 0);
            if (part == nullptr)
                continue;
            part->SetSubject(request->subject);
            part->SetFrom(from.c_str());
            const std::string article = FillerArticle(request, from, piece.fields, piece.body);
            part->Append(article.data(), static_cast<int64_t>(article.size()));
        } else {
            part = LoadPart(request, piece.index, "FinishMultipart5");
            if (part == nullptr)
                continue;
            if (request->group != nullptr && request->group->NeedsSecureErase())
                part->SetSecureErase(true);
        }
        part->EndWrite();
        combined->LinkMulti(part, piece.index);
        if (!started) {
            started = true;
            StartDecodeThread(request);
        }
    }
    combined->EndChain();
    JoinDecodeThread(request);
    Message* result = request->decodeResult;
    request->decodeResult = nullptr;
    if (result != nullptr) {
        char path[kMsgPathSize] = {};
        if (result->GetAttachedFile(0, path, sizeof path) == 0)
            info->path = path;
    }
    return result;
}

namespace {

// Stores the decoded result of a post: the combined message takes the place
// of the head, the parts go when asked, post-processing hears of it. A post
// written with gaps (incomplete) is stored the same way; its job learns that
// it is incomplete, and a post that is a job of its own ends failed with its
// file marked.
void StoreCombined(MultipartRequest* request, Message* result, const IncompleteFile* incomplete)
{
    IgBase* group = request->group;
    ReleaseCombined(request);
    uint32_t flags = result->GetFlags() | kMsgCombined;
    if (result->CountAttachedFiles() > 0)
        flags |= kMsgHasFiles;
    result->SetFlags(flags);
    char subject[kMsgSubjectSize];
    result->GetSubject(subject, sizeof subject);
    CutPartCounter(subject, false);
    result->SetSubject(subject);
    result->EndWrite();

    MsgBase* base = BaseOf(group);
    bool stored = false;
    // A result whose file could not be written whole is not stored either.
    if (base != nullptr && !result->IsFileLost()) {
        MbHold hold(base, "FinishMultipart2", false, kMbPriority);
        stored = base->AddMessage(result, false);
    }
    if (!stored) {
        // The parts are the only copy of the post: they stay, with their head,
        // and the post can be queued again.
        result->AbortMessage();
        MessageRelease(result);
        LogEvent(g_EventLog.load(), kEventError, "Could not store the combined message of %s", request->subject);
        ReportDiskFull(request);
        ResetHead(request, 0, "FinishMultipart3");
        QueueRdm(request->fileSet, false, group, request->headRecord, 0, 1.0);
        NotifyHeadChanged(request);
        g_combineStatus.SetFinal(kDiskSpaceText, kTaskError);
        EndCombine(group, request->headRecord, true);
        MultipartRequest::Free(request);
        return;
    }
    const int32_t stored_record = result->GetRecord();
    auto* ig = static_cast<igclass*>(group);
    ig->AddMessageCount(1, true);
    ig->AddNewCount(1);

    const int32_t replaced = request->replacedRecord != 0 ? request->replacedRecord : request->headRecord;
    // A post written with its gaps is all there will be of it: its parts go
    // like those of a complete post.
    const bool deleting = (request->complete || request->forced || incomplete != nullptr) && request->deleteParts;
    if (replaced != 0 && deleting && request->headListing && request->headRecord != 0) {
        EventNotify(group, kIgnCombinedReplacesHead, stored_record, replaced, nullptr, 0, 0, 0);
        if (replaced == request->fileSetKey)
            ReplaceFileSetKey(replaced, stored_record);
    } else {
        EventNotify(group, kIgnCombinedAdded, stored_record, replaced, nullptr, 0, 0, 0);
    }
    double ratio = 1.0;
    if (request->bytesMerged > 5000 && request->bytesExpected > 5000)
        ratio = request->bytesMerged / request->bytesExpected;
    if (incomplete != nullptr && !incomplete->path.empty())
        RecordIncompleteFile(group, stored_record, *incomplete);
    QueueRdm(request->fileSet, incomplete == nullptr, group, request->headRecord, stored_record, ratio);

    if (deleting) {
        if (request->headListing && request->headRecord != 0) {
            group->ReplaceCurrentMessage(request->headRecord, stored_record);
            // The head's row goes by an event of its own, also when the
            // combined message takes its place: the combined message's event
            // is dropped from the list's queue when post-processing deletes
            // that message before the list has read it, and a frozen list
            // drops it. Sent before the head is deleted, so that a record
            // stored later under the head's number keeps its row.
            EventNotify(group, kIgnHeadReplaced, request->headRecord, 0, nullptr, 0, 0, 0);
            ig->MessageDelete(request->headRecord, true, false, true, false, false);
        } else {
            for (int i = 0; i <= request->GetLastIndex(); ++i) {
                if (request->Part(i).record != 0) {
                    EventNotify(group, kIgnPartGoing, request->Part(i).record, 0, nullptr, 0, 0, 0);
                    group->ReplaceCurrentMessage(request->Part(i).record, stored_record);
                }
            }
            EventNotify(group, kIgnPartsGone, 0, 0, nullptr, 0, 0, 0);
            for (int i = 0; i <= request->GetLastIndex(); ++i) {
                if (request->Part(i).record != 0)
                    ig->MessageDelete(request->Part(i).record, true, false, true, false, false);
            }
        }
    }
    if (incomplete != nullptr && request->fileSet == nullptr) {
        // No job around it will repair it: the post ends here, failed.
        IncompleteFile file;
        TakeIncompleteFile(group, stored_record, &file);
        JobOutcome outcome;
        outcome.name = !incomplete->path.empty() ? FileNameFromPath(incomplete->path.c_str()) : request->subject;
        outcome.state = JobState::Failed;
        outcome.missingArticles = incomplete->missingArticles;
        outcome.reason = IncompleteFileReason(*incomplete);
        if (!incomplete->path.empty()) {
            outcome.folder = incomplete->path.substr(0, incomplete->path.find_last_of('/') + 1);
            IncompleteFile marked = *incomplete;
            marked.path = MarkFileIncomplete(ig, stored_record, incomplete->path);
            outcome.incompleteFiles.push_back(std::move(marked));
        }
        RecordJobOutcome(std::move(outcome));
    }
    EventNotify(group, kIgnCombinedStored, stored_record, 2, nullptr, 0, 0, 0);
    if (request->showWhenDone)
        EventNotify(group, kIgnShowCombined, stored_record, 0, nullptr, 0, 0, 0);
    MessageRelease(result);
    if (incomplete != nullptr) {
        char text[kTaskTextSize];
        std::snprintf(text, sizeof text, "Combined message parts, %d of %d missing", incomplete->missingArticles,
                      incomplete->articles);
        g_combineStatus.SetFinal(text, kTaskError);
    } else {
        g_combineStatus.SetFinal("Finished combining message parts", kTaskCompleted);
    }
    EndCombine(group, request->headRecord, true);
    MultipartRequest::Free(request);
}

}  // namespace

// ---- Finishing ---------------------------------------------------------------------

void FinishMultipart(MultipartRequest* request)
{
    if (request == nullptr)
        return;
    IgBase* group = request->group;
    if (!request->statusShown) {
        ShowCombineStatus(request);
        g_combineStatus.SetDone(request->GetLastIndex());
    }
    DelinkMultipartRequest(request, true);
    LowerOutstanding(request);
    int missing = 0;
    int stopped = 0;
    {
        CounterLockHold hold;
        missing = request->missing;
        stopped = request->stoppedParts;
    }

    // Parts that no server gave (or whose fetches failed for good) leave
    // gaps, and the post is written with them; a post the user stopped, or
    // one the program's end cut short, is given up and keeps its parts.
    // Parts the head never listed (gone before the headers were read) leave
    // gaps too, also when the user queued the post short of them: joined
    // without them, its file would be short with nothing to say so. Only the
    // user's combine of the stored parts as they are joins what is there.
    int unlisted = 0;
    for (int i = 1; i <= request->GetLastIndex() && !request->manualOrder && !request->asStored; ++i)
        unlisted += request->Part(i).record == 0 ? 1 : 0;
    const bool gaps = (missing > 0 && !request->forced) || unlisted > 0;
    if (gaps && (request->manualOrder || request->partWithdrawn || stopped > 0 || request->cancelled.load() ||
                 IsShuttingDown())) {
        GiveUpMissing(request);
        return;
    }

    BeginCombine(group, request->headRecord, true);
    const int64_t lines = std::min<int64_t>(request->totalLines, 44444444);
    Message* result = nullptr;
    IncompleteFile incomplete;
    if (gaps) {
        if (group != nullptr && !group->CheckFreeSpace(lines * 45)) {
            ReportDiskFull(request);
            GiveUp(request, kDiskSpaceText);
            return;
        }
        result = DecodeIncompletePost(request, &incomplete);
        if (result == nullptr) {
            // Nothing of the post came: there is no file to write. Its job
            // (or the post alone) still learns how many articles it lacks.
            EndCombine(group, request->headRecord, true);
            if (incomplete.articles > 0) {
                if (request->fileSet != nullptr) {
                    RecordIncompleteFile(group, request->headRecord, incomplete);
                } else {
                    JobOutcome outcome;
                    outcome.name = request->subject;
                    outcome.state = JobState::Failed;
                    outcome.missingArticles = incomplete.missingArticles;
                    outcome.reason = IncompleteFileReason(incomplete);
                    RecordJobOutcome(std::move(outcome));
                }
            }
            GiveUpMissing(request);
            return;
        }
    } else {
        if (request->combined != nullptr) {
            request->combined->EndChain();
            // Parts merged by file were appended as text: decode the whole message now.
            if (!request->decodeStarted.load() && request->combined->GetSize() > 0) {
                request->combined->EndWrite();
                StartDecodeThread(request);
            }
        }
        if (group != nullptr && !group->CheckFreeSpace(lines * 45)) {
            ReportDiskFull(request);
            GiveUp(request, kDiskSpaceText);
            return;
        }
        JoinDecodeThread(request);
        result = request->decodeResult;
        request->decodeResult = nullptr;
    }
    if (result == nullptr) {
        ReportUndecoded(request);
        GiveUp(request, kUnableText);
        return;
    }
    StoreCombined(request, result, gaps ? &incomplete : nullptr);
}

// ---- The combine registry ------------------------------------------------------------

void BeginCombine(IgBase* group, int32_t head, bool takeLock)
{
    const MrbHold hold = takeLock ? MrbHold("BeginCombine") : MrbHold();
    CombineEntry* entry = g_combines;
    while (entry != nullptr && (entry->group != group || entry->head != head))
        entry = entry->next;
    if (entry == nullptr) {
        entry = static_cast<CombineEntry*>(memcalloc(sizeof(CombineEntry), "CombineStr"));
        entry->group = group;
        entry->head = head;
        entry->next = g_combines;
        g_combines = entry;
    }
    entry->endTime = 0;
}

void EndCombine(IgBase* group, int32_t head, bool takeLock)
{
    const MrbHold hold = takeLock ? MrbHold("EndCombine") : MrbHold();
    for (CombineEntry* entry = g_combines; entry != nullptr; entry = entry->next) {
        if (entry->group == group && entry->head == head)
            entry->endTime = NowSeconds();
    }
}

bool CheckCombine(IgBase* group, bool takeLock)
{
    const MrbHold hold = takeLock ? MrbHold("CheckCombine") : MrbHold();
    bool found = false;
    for (CombineEntry* entry = g_combines; entry != nullptr && !found; entry = entry->next)
        found = entry->group == group;
    return found;
}

bool IsCombining(IgBase* group, int32_t head)
{
    const MrbHold hold("IsCombining");
    bool found = false;
    for (CombineEntry* entry = g_combines; entry != nullptr && !found; entry = entry->next)
        found = entry->group == group && entry->head == head;
    return found;
}

void SweepCombines(double seconds)
{
    const MrbHold hold("SweepCombines");
    const double now = NowSeconds();
    CombineEntry** link = &g_combines;
    while (*link != nullptr) {
        CombineEntry* entry = *link;
        if (entry->endTime != 0 && now - entry->endTime > seconds) {
            *link = entry->next;
            memfree(entry);
        } else {
            link = &entry->next;
        }
    }
}

int FilterCombines(bool (*keep)(const CombineInfo& entry, void* user), void* user)
{
    int count = 0;
    CombineEntry** link = &g_combines;
    while (*link != nullptr) {
        CombineEntry* entry = *link;
        ++count;
        if (!keep(CombineInfo{entry->group, entry->head, entry->endTime}, user)) {
            *link = entry->next;
            memfree(entry);
        } else {
            link = &entry->next;
        }
    }
    return count;
}

double GetCombineClock() { return NowSeconds(); }

TaskStatus& GetCombineStatus() { return g_combineStatus; }
