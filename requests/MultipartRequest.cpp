/*
 * Keeps multipart download requests findable and alive while they are in use, and carries the
 * calls that queue, fail or withdraw downloads. A request enters the id registry when constructed,
 * may be linked into a list, and leaves both in Free; pins put off its destruction until the last
 * unpin. The registry mutex guards the map, while list links and pins belong to the request lock.
 * A shared byte counter limits the part bodies held in memory, so each successful HoldPartBody
 * needs one matching release.
 */
#include "requests/MultipartRequest.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/EventLog.h"
#include "core/IgBase.h"
#include "core/ManualEvent.h"
#include "core/ProgramFlags.h"
#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "requests/Mrb.h"
#include "requests/RequestLock.h"
#include "storage/MbHold.h"
#include "storage/Md.h"
#include "storage/Message.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"
#include "transfer/sib.h"

namespace {

// The registry: id -> live request. Its own mutex guards the map; Free takes
// the request out under the request lock as well, so a request found under
// the request lock stays allocated until that lock is released.
std::mutex g_registryLock;
std::unordered_map<uint32_t, MultipartRequest*> g_registry;
std::atomic<uint32_t> g_nextId{1};

// The list of multipart requests (request lock).
MultipartRequest* g_listHead = nullptr;
MultipartRequest* g_listTail = nullptr;

// This hook and the removal notice are optional: while one is null, the step that would call it is
// skipped.
std::atomic<WaitDecodeFn> g_waitDecode{nullptr};
std::atomic<int64_t> g_heldPartBytes{0};
std::atomic<DownloadRemovedFn> g_removedNotice{nullptr};

uint32_t NextId()
{
    for (;;) {
        const uint32_t id = g_nextId.fetch_add(1, std::memory_order_relaxed);
        // Id 0 means no request to FindMultipartRequest, so it is passed over when the counter
        // wraps from 4294967295 to 0.
        if (id != 0)
            return id;
    }
}

// The mutex is released on return, so a caller that goes on using the pointer must hold the
// request lock around the call, as PinMultipartRequest does.
MultipartRequest* FindById(uint32_t id)
{
    std::lock_guard<std::mutex> hold(g_registryLock);
    auto it = g_registry.find(id);
    return it != g_registry.end() ? it->second : nullptr;
}

}  // namespace

MultipartRequest::MultipartRequest(void* viewIn, IgBase* groupIn, int lastIndex)
    : view(viewIn), group(groupIn), doneEvent(new ManualEvent()), m_id(NextId()),
      m_lastIndex(std::clamp(lastIndex, 0, kMaxMultipartIndex))
{
    // Slots run from 0 to the last index inclusive: a last index of 4 needs room for 5 parts.
    const size_t bytes = sizeof(MultipartPart) * static_cast<size_t>(m_lastIndex + 1);
    m_parts = static_cast<MultipartPart*>(memcalloc(bytes, "mpmpvec"));
    for (int i = 0; i <= m_lastIndex; ++i)
        new (&m_parts[i]) MultipartPart();
    // Registration comes last, so no lookup can find a request whose parts are not yet built.
    std::lock_guard<std::mutex> hold(g_registryLock);
    g_registry.emplace(m_id, this);
}

MultipartRequest::~MultipartRequest()
{
    memfree(m_parts);
    delete doneEvent;
}

// Waits for a started decode before releasing the held bodies, the decode result and the combined
// message. Free calls it when nothing is pinned, otherwise the last UnpinMultipartRequest does,
// each after releasing its own hold on the request lock.
void MultipartRequest::Destroy(MultipartRequest* request)
{
    if (request->decodeStarted.load(std::memory_order_acquire)) {
        if (WaitDecodeFn wait = g_waitDecode.load())
            wait(request);
    }
    // What the combine left behind (a request given up on before it finished).
    for (int i = 0; i <= request->GetLastIndex(); ++i)
        MessageRelease(request->TakeHeldBody(i));
    if (request->decodeResult != nullptr)
        MessageRelease(request->decodeResult);
    if (request->combined != nullptr)
        MessageRelease(request->combined);
    delete request;
}

void MultipartRequest::Free(MultipartRequest* request)
{
    if (request == nullptr)
        return;
    // Waiting comes before the request lock is taken, so this function does not hold that lock for
    // the length of a decode.
    if (request->decodeStarted.load(std::memory_order_acquire)) {
        if (WaitDecodeFn wait = g_waitDecode.load())
            wait(request);
    }
    MrbHold requestHold("MultipartRequest::Free");
    {
        std::lock_guard<std::mutex> hold(g_registryLock);
        g_registry.erase(request->m_id);
    }
    // The request lock is already held here, hence no second hold in the delink.
    if (request->listed)
        DelinkMultipartRequest(request, false);
    request->cancelled.store(true, std::memory_order_release);
    // Pins are counted under the same lock as the lookup in PinMultipartRequest: an earlier pin is
    // seen here, and a later one no longer finds the id.
    const bool pinned = request->pins > 0;
    if (pinned)
        request->freePending.store(true, std::memory_order_release);
    requestHold.Release();
    if (!pinned)
        Destroy(request);
}

Message* MultipartRequest::TakeHeldBody(int index)
{
    if (index < 0 || index > m_lastIndex)
        return nullptr;
    // Emptying the slot hands the body to the caller and makes a second call return null, so its
    // bytes leave the budget only once.
    Message* body = m_parts[index].heldBody;
    m_parts[index].heldBody = nullptr;
    return UnholdPartBody(body);
}

// Reserves the body's size in the shared budget and nothing more: it takes no reference. On false
// nothing was counted, so the body must not be passed to UnholdPartBody.
bool HoldPartBody(const Message* body)
{
    if (body == nullptr)
        return false;
    const int64_t size = body->GetSize();
    int64_t held = g_heldPartBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads the total and the limit is tested again, so two threads cannot
    // both take the last room. With a limit of 100 and 90 held, a size of 10 fits and 11 does not.
    do {
        if (held + size > kMaxHeldPartBytes)
            return false;
    } while (!g_heldPartBytes.compare_exchange_weak(held, held + size, std::memory_order_relaxed));
    return true;
}

// Subtracts the size as it is now, so a body must keep its size between hold and unhold for the
// total to stay right.
Message* UnholdPartBody(Message* body)
{
    if (body != nullptr)
        g_heldPartBytes.fetch_sub(body->GetSize(), std::memory_order_relaxed);
    return body;
}

void DropHeldPartBody(Message* body) { MessageRelease(UnholdPartBody(body)); }

int64_t HeldPartBytes() { return g_heldPartBytes.load(std::memory_order_relaxed); }

void MultipartRequest::SetPart(int index, const Md* descriptor)
{
    if (descriptor == nullptr || index < 0 || index > m_lastIndex)
        return;
    MultipartPart& part = m_parts[index];
    if (descriptor->record == 0)
        return;
    const bool empty = part.record == 0;
    // The candidate with more lines wins: a slot with 80 lines is replaced by one with 120, while
    // an equal or shorter one leaves it alone.
    if (empty || part.lines < descriptor->lines) {
        part.record = descriptor->record;
        part.lines = descriptor->lines;
        part.status = descriptor->flags & ~kMsgDownloading;
    }
    // Counts a slot once, when first filled; index 0 is stored but not counted.
    if (empty && index > 0)
        ++partsPresent;
}

// Applies the same longest-wins rule to the head's entry for this index; a missing entry or record
// 0 changes nothing.
void MultipartRequest::SetPart(int index, const Mph* head)
{
    if (head == nullptr || index < 0 || index > m_lastIndex)
        return;
    const Mpe* entry = head->GetEntry(index);
    if (entry == nullptr || entry->record == 0)
        return;
    MultipartPart& part = m_parts[index];
    const bool empty = part.record == 0;
    if (empty || part.lines < entry->lines) {
        part.record = entry->record;
        part.lines = entry->lines;
        part.status = entry->status & ~kMsgDownloading;
    }
    if (empty && index > 0)
        ++partsPresent;
}

void MultipartRequest::SetSubFolder(const char* text)
{
    if (text == nullptr)
        m_subFolder.clear();
    else
        m_subFolder = text;
}

MultipartRequest* FindMultipartRequest(uint32_t id) { return id == 0 ? nullptr : FindById(id); }

int CountMultipartRequests()
{
    std::lock_guard<std::mutex> hold(g_registryLock);
    return static_cast<int>(g_registry.size());
}

bool IsLiveMultipartRequest(const MultipartRequest* request)
{
    if (request == nullptr)
        return false;
    std::lock_guard<std::mutex> hold(g_registryLock);
    // Only addresses are compared and request is never dereferenced, so the pointer may belong to
    // a request already destroyed. The map is keyed by id, hence the scan.
    for (const auto& entry : g_registry) {
        if (entry.second == request)
            return true;
    }
    return false;
}

MultipartRequest* PinMultipartRequest(uint32_t id)
{
    // Lookup and increment share one hold, so Free cannot take the request out between them. A
    // non-null result needs one UnpinMultipartRequest.
    const MrbHold hold("PinMultipartRequest");
    MultipartRequest* request = FindMultipartRequest(id);
    if (request != nullptr)
        ++request->pins;
    return request;
}

void UnpinMultipartRequest(MultipartRequest* request)
{
    if (request == nullptr)
        return;
    MrbHold hold("UnpinMultipartRequest");
    // When Free ran while pins remained, it left freePending set, and dropping the last pin
    // destroys the request. That is decided under the lock and carried out after its release.
    const bool last = --request->pins <= 0;
    const bool destroy = last && request->freePending.load(std::memory_order_acquire);
    hold.Release();
    if (destroy)
        MultipartRequest::Destroy(request);
}

// Appends at the tail; a request already listed stays where it is. With takeLock false the caller
// must hold the request lock.
void LinkMultipartRequest(MultipartRequest* request, bool takeLock)
{
    if (request == nullptr)
        return;
    const MrbHold hold = takeLock ? MrbHold("LinkMpm") : MrbHold();
    if (!request->listed) {
        request->listNext = nullptr;
        request->listPrev = g_listTail;
        if (g_listTail != nullptr)
            g_listTail->listNext = request;
        else
            g_listHead = request;
        g_listTail = request;
        request->listed = true;
    }
}

void DelinkMultipartRequest(MultipartRequest* request, bool takeLock)
{
    if (request == nullptr)
        return;
    const MrbHold hold = takeLock ? MrbHold("DelinkMpm") : MrbHold();
    // A missing neighbour means the request is at that end, so the head or tail moves instead. The
    // cleared flag makes a second delink do nothing.
    if (request->listed) {
        if (request->listPrev != nullptr)
            request->listPrev->listNext = request->listNext;
        else
            g_listHead = request->listNext;
        if (request->listNext != nullptr)
            request->listNext->listPrev = request->listPrev;
        else
            g_listTail = request->listPrev;
        request->listNext = request->listPrev = nullptr;
        request->listed = false;
    }
}

void InstallWaitDecodeThread(WaitDecodeFn wait) { g_waitDecode.store(wait); }

void InstallDownloadRemovedNotice(DownloadRemovedFn notice) { g_removedNotice.store(notice); }

// ---- The list's download requests ----------------------------------------------

void QueueMessageMrb(Oig* context, IgBase* group, int serverId, RdcSet* fileSet, int32_t record, const char* subject,
                     uint32_t flags, double date, int32_t lines, const char* note, int priority, int fetchOption1,
                     int fetchOption2, int fetchOption3, bool replaceStored)
{
    mrb* block = AllocateMrb();
    if (block == nullptr)
        return;
    block->context = context;
    block->group = group;
    // A negative id means that no particular server is asked for.
    block->requestedServer = serverId >= 0 ? FindSib(serverId) : nullptr;
    block->fileSet = fileSet;
    block->record = record;
    block->rowRecord = record;
    CopyString(block->subject, subject != nullptr ? subject : "", kMrbSubjectSize);
    block->messageFlags = flags;
    block->date = date;
    CopyString(block->note, note != nullptr ? note : "", kMrbNoteSize);
    block->priority = priority;
    block->fetchOption1 = fetchOption1;
    block->fetchOption2 = fetchOption2;
    block->fetchOption3 = fetchOption3;
    block->replaceStored = replaceStored ? 1 : 0;
    // Estimates bytes from the line count: 1000 lines give 130000 when the subject mentions yEnc,
    // else 45000.
    block->sizeEstimate = static_cast<double>(lines) * (MentionsYenc(block->subject) ? 130.0 : 45.0);
    // Ownership passes on here; the block may already be freed when the call returns.
    QueueMrb(block);
}

void MarkDownloadFailed(IgBase* group, int32_t record, bool takeLock)
{
    if (group == nullptr || record == 0)
        return;
    MsgBase* base = group->messageBase;
    if (base == nullptr)
        return;
    // With takeLock false the caller already holds the base, and null is passed in its place.
    const MbHold hold(takeLock ? base : nullptr, "MarkDownloadFailed");
    if (base->ReadRecord(record)) {
        // Swaps the queued and downloading bits for the failed bit and keeps the rest: 0xA1
        // becomes 0x05.
        const uint32_t flags = (base->GetFlags() & ~(kMsgQueued | kMsgDownloading)) | kMsgFailed;
        base->SetFlags(flags, true);
        group->changed.store(true);
    }
}

// Withdraws a record's downloads through the dispatcher and returns whether any matched. Without a
// context nothing is withdrawn or announced, and the result is false.
bool DeleteDownload(const char* label, IgBase* group, Oig* context, int32_t record, bool lockRequests, bool keep,
                    int userStop, bool lockBase, bool notify)
{
    if (group == nullptr)
        return false;
    LogEvent(g_EventLog.load(), kEventNote, "Delete download from %s (%s; UserStop=%d)",
             IgBase::GetDisplayName(group, true), label != nullptr ? label : "", userStop);
    // The base lock is taken before the request lock; a caller that passes false for either must
    // already hold it, in the same order.
    MbHold baseHold(lockBase ? group->messageBase : nullptr, "DelDown1");
    MrbHold requestHold = lockRequests ? MrbHold("LMRBRLV5") : MrbHold();
    bool matched = false;
    if (context != nullptr)
        matched = GetRequestDispatch().WithdrawDownloads(group, context, record, keep, userStop);
    // Both holds end before the notice, so the callback does not run under locks taken here.
    requestHold.Release();
    baseHold.Release();
    // With notify set, the notice goes out even when nothing matched.
    if (context != nullptr && (matched || notify)) {
        if (DownloadRemovedFn notice = g_removedNotice.load())
            notice(group, record);
    }
    return matched;
}
