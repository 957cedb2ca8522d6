// The pool of Messages: construction, reset, release of what a Message holds,
// and the program-wide counters and message memory cache.
#include <atomic>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "core/EventLog.h"
#include "core/ManualEvent.h"
#include "core/MemCache.h"
#include "core/NamedLock.h"
#include "core/NamedLockHold.h"
#include "core/memalloc.h"
#include "storage/Message.h"
#include "storage/MessageDetail.h"

namespace {

// The four cache values go to AllocMemory in SetMessageCacheLimits and shape only the built-in
// cache; a cache handed to SetMessageMemoryCache is left as its owner set it up.
constexpr int64_t kCacheInitialBytes = 50000000;
constexpr int64_t kCacheMaximumBytes = 500000000;
constexpr int64_t kCacheGrowthStep = 40000000;
constexpr int kCacheChunkSize = 131072;
constexpr size_t kMaxSpareNodes = kMaxMessagesPooled;

// The pool's state, guarded by its lock. Handed-out Messages are kept in a set
// so that a release of a pointer the pool does not own (a second release, or a
// foreign pointer) is caught without reading the object's memory.
struct MessagePool
{
    NamedLock lock{"MsgPoolCS"};
    // Set at the end of MessageRelease, and waited on by MessageGet when the limit is reached and
    // the free list is empty.
    ManualEvent released;
    // Head of the free list, linked through m_poolNext; the message released last is handed out
    // first.
    Message* first = nullptr;
    int pooled = 0;
    // Counts a message from the moment MessageGet reserves its place, so during a construction it
    // runs ahead of the size of handedOut.
    int inUse = 0;
    std::unordered_set<const Message*> handedOut;
    // Set nodes of released messages, reused by the next MessageGet so that
    // handing a message out allocates nothing once the pool runs steadily.
    std::vector<std::unordered_set<const Message*>::node_type> spareNodes;
};

// Under the pool lock.
void AddHandedOut(MessagePool& pool, const Message* message)
{
    if (pool.spareNodes.empty()) {
        pool.handedOut.insert(message);
        return;
    }
    auto node = std::move(pool.spareNodes.back());
    pool.spareNodes.pop_back();
    node.value() = message;
    pool.handedOut.insert(std::move(node));
}

// Under the pool lock; false for a pointer that is not handed out.
bool RemoveHandedOut(MessagePool& pool, const Message* message)
{
    // The lookup compares pointer values only, so a message that has already been deleted can be
    // asked about too.
    auto node = pool.handedOut.extract(message);
    if (node.empty())
        return false;
    // Past the cap the node stays in the local variable and is freed on return.
    if (pool.spareNodes.size() < kMaxSpareNodes)
        pool.spareNodes.push_back(std::move(node));
    return true;
}

// Built on the first call, so the pool is ready even for a caller that runs during static
// initialisation of another source file.
MessagePool& Pool()
{
    static MessagePool pool;
    return pool;
}

MemCache g_messageCache;
// Read only when a Message is constructed, like g_chunkLimit: a change reaches Messages built
// later, while pooled ones keep what they were attached to.
std::atomic<MemCache*> g_cacheInUse{&g_messageCache};
std::atomic<int64_t> g_chunkLimit{kDefaultMessageChunkLimit};
std::atomic<uint32_t> g_serialCounter{1};

}  // namespace

MessageCounters g_messageCounters;

Message::Message(int32_t group)
{
    std::memcpy(m_signature, "MSG", 4);
    Reset(group);
    g_messageCounters.alive.fetch_add(1, std::memory_order_relaxed);
    m_chunks.Attach(g_cacheInUse.load(std::memory_order_acquire), g_chunkLimit.load(std::memory_order_relaxed));
}

// The signature guards against a second cleanup: it is wiped once the resources are gone, and
// ReleaseResources returns at once without it. The chunks are released in either case.
Message::~Message()
{
    if (std::memcmp(m_signature, "MSG", 4) == 0) {
        ReleaseResources();
        std::memset(m_signature, 0, sizeof m_signature);
        int alive = g_messageCounters.alive.load(std::memory_order_relaxed);
        // A failed exchange reloads alive, so the loop retries with the fresh count and stops at
        // zero instead of going negative.
        while (alive > 0 &&
               !g_messageCounters.alive.compare_exchange_weak(alive, alive - 1, std::memory_order_relaxed)) {
        }
    }
    m_chunks.ReleaseChunks();
}

// Overwrites pointers without freeing them, so it may run only on a new Message or after
// ReleaseResources; otherwise the held line, the lists and linked parts would leak. The chunks are
// not touched here: MessageRelease resets them before pooling.
void Message::Reset(int32_t group)
{
    m_poolNext = nullptr;
    m_queueNext = nullptr;
    // Each handout gets a new serial, so a reused Message differs from its earlier life at the
    // same address.
    m_serial = g_serialCounter.fetch_add(1, std::memory_order_relaxed);
    m_writeFinished = false;
    // ReleaseResources leaves m_partConsumed set; a signal from the earlier use must not carry
    // over into a new chain.
    m_partAdded.Reset();
    m_partConsumed.Reset();
    m_hasBeenRead = false;
    m_aborted.store(false, std::memory_order_relaxed);
    m_ended.store(false, std::memory_order_relaxed);
    m_isChain.store(false, std::memory_order_relaxed);
    m_pendingParts.store(0, std::memory_order_relaxed);
    m_owner = nullptr;
    m_firstPart = nullptr;
    m_nextPart = nullptr;
    m_lastPart = nullptr;
    m_currentPart.store(nullptr, std::memory_order_relaxed);
    // A chain read starts inside the first part's header, which ReadChainLine passes on as the
    // article's own.
    m_onFirstPart = true;
    m_inHeader = true;
    m_beginEmitted = false;
    m_mimeSeen = false;
    m_yencSeen = false;
    m_uuSeen = false;
    m_binhexSeen = false;
    m_inFieldRun = false;
    m_mimeFieldRun = false;
    m_heldLine = nullptr;
    m_tempFile = -1;
    m_atEnd = false;
    m_bufferForReading = false;
    m_bufferBytes = 0;
    m_bufferPosition = 0;
    m_fileBytes = 0;
    m_fileReadOffset = 0;
    m_group = group;
    m_bodyLength = 0;
    m_readPosition = 0;
    m_restPending = false;
    m_crosspostCount = 0;
    m_savedFirst = nullptr;
    m_savedLast = nullptr;
    m_savedFileSize = 0;
    m_date = 0;
    m_subject[0] = 0;
    m_from[0] = 0;
    m_tempPath = nullptr;
    m_record = 0;
    m_messageId[0] = 0;
    m_references[0] = 0;
    m_articleNumber = 0;
    m_accessionToAssign = 0;
    m_multipartLink = 0;
    m_flags = 0;
    m_partFlags = 0;
    m_partsExpected = 0;
    m_partsPresent = 0;
    m_lines = 0;
    m_tag21 = -1;
    m_bytes = 0;
    m_headerOnly = false;
    m_fileStored = false;
    m_fileLost = false;
    m_endOfPass = false;
    m_combined = false;
    m_tag47 = 0;
    m_partial = false;
    m_decoderFlagA = false;
    m_decoderFlagB = false;
    m_secureErase = false;
    m_searchDouble = 0;
    m_searchInteger = 0;
    m_searchText1[0] = 0;
    m_searchText2[0] = 0;
    m_newsgroupName[0] = 0;
    m_tag45Text[0] = 0;
    m_duplicateFlags = 0;
    m_idList1 = nullptr;
    m_idList2 = nullptr;
    m_subFolder = nullptr;
}

void Message::ReleaseResources()
{
    if (std::memcmp(m_signature, "MSG", 4) != 0)
        return;
    int64_t largest = g_messageCounters.largestBody.load(std::memory_order_relaxed);
    // Raises the maximum without a lock. With 300 stored and a body of 500, the exchange writes
    // 500; if another thread stored 800 meanwhile, the failed exchange reloads 800 and the loop
    // ends.
    while (m_bodyLength > largest &&
           !g_messageCounters.largestBody.compare_exchange_weak(largest, m_bodyLength, std::memory_order_relaxed)) {
    }
    CloseAndDeleteTempFile("Message::DestructClose");
    FreeAttachedFiles();
    memfree(m_idList1);
    memfree(m_idList2);
    memfree(m_subFolder);
    memfree(m_heldLine);
    m_idList1 = nullptr;
    m_idList2 = nullptr;
    m_subFolder = nullptr;
    m_heldLine = nullptr;

    // A part released while still linked takes itself out of its owner's list. Parts that the
    // chain code releases have m_owner cleared first and skip this.
    if (Message* owner = m_owner) {
        {
            const NamedLockHold hold(owner->m_chainLock, "Destructor");
            owner->UnlinkPart(this);
        }
        // UnlinkPart lowered the pending count, so a LinkMulti waiting for room has to look again.
        owner->m_partConsumed.Set();
        m_owner = nullptr;
    }

    // A head releases the parts still linked to it.
    m_isChain.store(false, std::memory_order_release);
    // The list is detached under the lock and released after it, since each MessageRelease takes
    // the pool lock and runs a whole cleanup of its own.
    NamedLockHold hold(m_chainLock, "Destructor");
    Message* part = m_firstPart;
    m_firstPart = nullptr;
    m_lastPart = nullptr;
    m_currentPart.store(nullptr, std::memory_order_release);
    const int pending = m_pendingParts.exchange(0, std::memory_order_acq_rel);
    hold.Release();
    // Takes off the parts still linked, for instance 3 when three were never read; consumed parts
    // were already subtracted by UnlinkPart.
    if (pending > 0)
        g_messageCounters.partsHeld.fetch_sub(pending, std::memory_order_relaxed);
    while (part) {
        Message* next = part->m_nextPart;
        // Without this the part's own cleanup would come back to this head to unlink itself.
        part->m_owner = nullptr;
        part->m_nextPart = nullptr;
        MessageRelease(part);
        part = next;
    }
    m_partConsumed.Set();
}

// Blocks at the limit instead of failing; null comes back only when a new Message cannot be
// allocated. A pooled message is handed out even at the limit.
Message* MessageGet(int32_t group)
{
    MessagePool& pool = Pool();
    NamedLockHold hold(pool.lock, "MessageGet");
    while (pool.inUse >= kMaxMessagesInUse && !pool.first) {
        // MessageRelease needs this lock to return a message, so it cannot be held during the
        // wait. The loop then checks again, as another thread may have been quicker.
        hold.Release();
        pool.released.Wait(true, 10000);
        hold.Retake("MessageGet2");
    }
    // Reserved before the lock is dropped for construction, so that parallel callers cannot pass
    // the limit together; a failed allocation gives the place back.
    ++pool.inUse;
    Message* message = pool.first;
    if (message) {
        pool.first = message->m_poolNext;
        --pool.pooled;
        message->m_poolNext = nullptr;
        AddHandedOut(pool, message);
        hold.Release();
        // Runs outside the lock, as the message has left the free list and no other MessageGet can
        // reach it.
        message->Reset(group);
        return message;
    }
    hold.Release();
    message = new (std::nothrow) Message(group);
    hold.Retake("MessageGet");
    if (message)
        AddHandedOut(pool, message);
    else
        --pool.inUse;
    return message;
}

void MessageRelease(Message* message)
{
    if (!message)
        return;
    MessagePool& pool = Pool();
    NamedLockHold hold(pool.lock, "MessageRelease");
    // Checked before any count changes, so a repeated release cannot lower inUse twice or link a
    // message into the free list twice.
    if (!RemoveHandedOut(pool, message)) {
        hold.Release();
        LogEvent(g_EventLog.load(), kEventError, "MessageRelease: %p is not a Message in use",
                 static_cast<void*>(message));
        return;
    }
    --pool.inUse;
    if (pool.pooled > kMaxMessagesPooled) {
        hold.Release();
        delete message;
    } else {
        // Cleanup runs unlocked because releasing a head calls MessageRelease again for its parts.
        // Meanwhile the message is in neither the set nor the free list, so nobody can be handed
        // it half cleaned.
        hold.Release();
        message->m_chunks.Reset();
        message->ReleaseResources();
        hold.Retake("MessageRel2");
        message->m_poolNext = pool.first;
        pool.first = message;
        ++pool.pooled;
        hold.Release();
    }
    pool.released.Set();
}

// Deletes the pooled messages only; those handed out stay valid and can still be released later.
void MessageFreeAll()
{
    MessagePool& pool = Pool();
    Message* message = nullptr;
    {
        const NamedLockHold hold(pool.lock, "MessageFreeAll");
        message = pool.first;
        pool.first = nullptr;
        pool.pooled = 0;
    }
    while (message) {
        Message* next = message->m_poolNext;
        delete message;
        message = next;
    }
}

bool SetMessageCacheLimits()
{
    // A cache that already has chunks is not allocated again, so repeated calls are harmless. The
    // chunk limit is stored even when the allocation fails.
    bool ok = g_messageCache.GetTotalChunks() > 0 ||
              g_messageCache.AllocMemory(kCacheInitialBytes, kCacheMaximumBytes, kCacheGrowthStep, kCacheChunkSize);
    g_chunkLimit.store(kConfiguredMessageChunkLimit, std::memory_order_relaxed);
    return ok;
}

// Gives the built-in cache even while SetMessageMemoryCache has put another one in use.
MemCache& GetMessageCache() { return g_messageCache; }

MessagePoolStatistics GetMessagePoolStatistics()
{
    MessagePoolStatistics s{};
    MessagePool& pool = Pool();
    {
        // The lock makes inUse and pooled a matching pair; the counters below are read one by one
        // and may be from slightly different moments.
        const NamedLockHold hold(pool.lock, "MessageStatistics");
        s.inUse = pool.inUse;
        s.pooled = pool.pooled;
    }
    s.alive = g_messageCounters.alive.load(std::memory_order_relaxed);
    s.partsInChains = g_messageCounters.partsHeld.load(std::memory_order_relaxed);
    s.spillFilesCreated = g_messageCounters.spillFilesCreated.load(std::memory_order_relaxed);
    s.finishedBodies = g_messageCounters.finishedBodies.load(std::memory_order_relaxed);
    s.finishedBytes = static_cast<double>(g_messageCounters.finishedBytes.load(std::memory_order_relaxed));
    s.largestBody = g_messageCounters.largestBody.load(std::memory_order_relaxed);
    return s;
}

int GetPartsHeldInChains() { return g_messageCounters.partsHeld.load(std::memory_order_relaxed); }

// Null goes back to the built-in cache.
void SetMessageMemoryCache(MemCache* cache) { g_cacheInUse.store(cache ? cache : &g_messageCache); }

void SetMessageChunkLimit(int64_t limit) { g_chunkLimit.store(limit < 0 ? 0 : limit, std::memory_order_relaxed); }
