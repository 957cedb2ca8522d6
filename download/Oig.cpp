/*
 * Keeps a registry of live download contexts and lends out the news tasks they own. A context
 * registers itself on construction and is then reached by id through OigRef, whose hold makes
 * Destroy wait. AllocateNntp takes a task out of the idle pool, ReturnNntp appends it again with
 * its session still attached, and ReleaseIdleTasks empties the pool when the context goes.
 * QueueHeaderDownload packs the wanted count and options into a request block and queues it. The
 * registry has its own mutex, separate from the request lock that guards the pool.
 */
#include "download/Oig.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/TaskStatus.h"
#include "download/Dispatcher.h"
#include "download/HeaderDownload.h"
#include "download/OisSession.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "requests/Mrb.h"
#include "requests/RequestLock.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/sib.h"

namespace {

// The registry of live contexts. A holder (OigRef) keeps its context from
// being deleted; Destroy marks the entry going, so no new holder finds it, and
// waits for the last holder before the context is freed.
struct OigEntry
{
    Oig* context = nullptr;
    // Number of OigRef objects now holding the context; Unregister waits for 0.
    int holds = 0;
    // Set once by Unregister and not cleared again; the entry stays in the map until the last hold
    // is dropped.
    bool going = false;
};

struct OigRegistry
{
    // Guards the map, nextId and the holds and going fields of the entries.
    std::mutex lock;
    std::condition_variable released;
    std::unordered_map<uint32_t, OigEntry> entries;
    uint32_t nextId = 1;
};

OigRegistry& Registry()
{
    static OigRegistry registry;
    return registry;
}

uint32_t Register(Oig* context)
{
    OigRegistry& r = Registry();
    std::lock_guard<std::mutex> hold(r.lock);
    uint32_t id = r.nextId++;
    // Id 0 means "no context" to OigRef, so it is skipped when the 32-bit counter wraps.
    if (id == 0)
        id = r.nextId++;
    r.entries[id].context = context;
    return id;
}

// Marks the entry going and waits until nobody holds it, then removes it.
void Unregister(uint32_t id)
{
    OigRegistry& r = Registry();
    std::unique_lock<std::mutex> hold(r.lock);
    auto it = r.entries.find(id);
    if (it == r.entries.end())
        return;
    it->second.going = true;
    // The wait gives up the lock, and a registration meanwhile may rehash the map and invalidate
    // the iterator, so the entry is looked up by id each time.
    r.released.wait(hold, [&] {
        auto found = r.entries.find(id);
        return found == r.entries.end() || found->second.holds == 0;
    });
    r.entries.erase(id);
}

// A task qualifies for lending when its session is connected to the
// context's server and nobody else has it.
bool Qualifies(const Oig* context, Nntp* task)
{
    // ReturnNntp leaves the session pointer in an idle task, so the session may have been taken or
    // disconnected since; the task's presence in the pool proves nothing.
    NntpSession* s = task->GetSession();
    return s != nullptr && s->IsConnected() && s->GetServer() == context->server && s->GetOwner() == nullptr &&
           !s->IsActive() && s->GetUseCount() == 0;
}

}  // namespace

// ---- OigRef ---------------------------------------------------------------------------

OigRef::OigRef(uint32_t id)
{
    if (id == 0)
        return;
    OigRegistry& r = Registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.entries.find(id);
    // Refusing a going entry keeps the number of holds falling, so the wait in Unregister can end.
    if (it == r.entries.end() || it->second.going)
        return;
    it->second.holds++;
    m_context = it->second.context;
}

OigRef::~OigRef()
{
    if (m_context == nullptr)
        return;
    OigRegistry& r = Registry();
    {
        std::lock_guard<std::mutex> hold(r.lock);
        // Reading m_id is valid here because this hold is still counted, which keeps Destroy from
        // deleting the context.
        auto it = r.entries.find(m_context->m_id);
        if (it != r.entries.end() && it->second.holds > 0)
            it->second.holds--;
    }
    r.released.notify_all();
    m_context = nullptr;
}

OigRef::OigRef(OigRef&& other) noexcept : m_context(other.m_context) { other.m_context = nullptr; }

OigRef& OigRef::operator=(OigRef&& other) noexcept
{
    if (this != &other) {
        // The temporary takes over the old context and drops its hold at the end of this block.
        // Without the self-assignment test the object would release its own hold and end up empty.
        OigRef dropped(std::move(*this));
        m_context = other.m_context;
        other.m_context = nullptr;
    }
    return *this;
}

int CountOnlineContexts()
{
    OigRegistry& r = Registry();
    std::lock_guard<std::mutex> hold(r.lock);
    int n = 0;
    for (const auto& entry : r.entries)
        if (!entry.second.going)
            n++;
    return n;
}

// Compares the pointer without dereferencing it, so a pointer to a deleted context may be passed.
// The answer takes no hold; to go on using the context, a caller needs an OigRef.
bool IsLiveContext(const Oig* context)
{
    if (context == nullptr)
        return false;
    OigRegistry& r = Registry();
    std::lock_guard<std::mutex> hold(r.lock);
    for (const auto& entry : r.entries)
        if (entry.second.context == context && !entry.second.going)
            return true;
    return false;
}

int GetContextNewsgroupId(const Oig* context)
{
    if (context == nullptr || context->group == nullptr || context->group->kind != kIgSubscribed)
        return -1;
    return context->group->newsgroupIndex;
}

void CountOnlineTasks(int* sessions, int* connected)
{
    // The ids are copied first because OigRef locks the same non-recursive mutex; creating one
    // inside the loop over the map would deadlock. A context that goes in between yields an empty
    // OigRef and is skipped.
    std::vector<uint32_t> ids;
    {
        OigRegistry& r = Registry();
        std::lock_guard<std::mutex> hold(r.lock);
        for (const auto& entry : r.entries)
            ids.push_back(entry.first);
    }
    int working = 0;
    int carrying = 0;
    for (uint32_t id : ids) {
        OigRef ref(id);
        if (ref) {
            working += ref->GetSessionCount();
            carrying += ref->ConnectedCount();
        }
    }
    if (sessions != nullptr)
        *sessions = working;
    if (connected != nullptr)
        *connected = carrying;
}

// ---- Oig ------------------------------------------------------------------------------

Oig::Oig() : status(new TaskStatus()) { m_id = Register(this); }

Oig::~Oig() { delete status; }

int Oig::SetServerGroup(int serverId, int newsgroup)
{
    sib* found = FindSib(serverId);
    if (found == nullptr)
        return 1;
    server = found;
    igclass* bound = group;
    // The current group is kept only if kind, server and newsgroup all match; otherwise the
    // subscribed group is fetched.
    if (bound == nullptr || bound->kind != kIgSubscribed || bound->serverId != serverId ||
        bound->newsgroupIndex != newsgroup)
        bound = GetSubscribedGroup(serverId, newsgroup);
    if (bound == nullptr)
        return 1;
    group = bound;
    base = group->OpenMessageBase(6);
    return 0;
}

int Oig::SetGroup(igclass* bound)
{
    group = bound;
    // A server bound earlier stays, even if the new group names another one.
    if (server == nullptr)
        server = bound != nullptr && bound->kind == kIgSubscribed ? FindSib(bound->serverId) : GetCurrentSib();
    if (bound != nullptr)
        base = bound->OpenMessageBase(6);
    return 0;
}

void Oig::ReturnNntp(Nntp* task, bool takeLock)
{
    if (task == nullptr)
        return;
    // The session goes back to the pool, still connected and in its
    // newsgroup; the task keeps pointing at it so that AllocateNntp can lend
    // it again while nobody else has taken it meanwhile.
    NntpSession* session = task->GetSession();
    task->Detach();
    task->SetSession(session);
    // Without takeLock the caller must already hold the request lock, since the list below is
    // changed either way.
    const MrbHold hold = takeLock ? MrbHold("LMRBOIG3") : MrbHold();
    task->next = nullptr;
    // Walking the links rather than the tasks lets an empty pool and a filled one share the same
    // append.
    Nntp** tail = &idleTasks;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = task;
}

void Oig::SetHeaderOptions(int wanted, bool bodies, bool reset, bool newest, bool tag)
{
    headerWanted.store(wanted);
    // Built in a local and stored once, so no reader sees a half-built mask; bodies with newest
    // gives 1 | 4 = 5.
    uint32_t options = 0;
    if (bodies)
        options |= kHdrOptBodies;
    if (reset)
        options |= kHdrOptReset;
    if (newest)
        options |= kHdrOptNewest;
    if (tag)
        options |= kHdrOptTag;
    headerOptions.store(options);
}

void Oig::ClearHeaderOptions()
{
    headerWanted.store(0);
    headerOptions.store(0);
}

void Oig::QueueHeaderDownload(int wanted, bool bodies, bool reset, bool newest, bool tag)
{
    if (headerRequestPending.load() != 0)
        return;
    if (wanted <= 0)
        wanted = 10;
    const int batch = wanted > kMaxHeaderBatch ? kMaxHeaderBatch : wanted;
    // Above the batch limit headerWanted is left alone, and the block's wantedCount carries what
    // was stored before, for instance by SetHeaderOptions. Asking for 0 gives 10 for both counts;
    // asking for 2500000 gives a headerCount of 1000000 and the earlier wantedCount.
    if (wanted <= kMaxHeaderBatch)
        headerWanted.store(wanted);
    mrb* block = AllocateMrb();
    block->context = this;
    block->group = group;
    block->wantedCount = headerWanted.load();
    block->headerCount = batch;
    block->headerOption1 = bodies ? 1 : 0;
    block->headerOption2 = reset ? 1 : 0;
    block->headerOption3 = newest ? 1 : 0;
    block->headerOption4 = tag ? 1 : 0;
    block->priority = 2;
    block->sizeEstimate = 0;
    strncpy(block->subject, kHeaderRequestSubject, sizeof(block->subject) - 1);
    if (bodies && group != nullptr)
        group->changed = true;
    QueueMrb(block);
}

// Counts requests rather than open connections: two sessions with a request, one without and three
// pending requests give 5.
int Oig::ConnectedCount()
{
    const MrbHold hold("LMRBOIG1");
    int n = 0;
    for (OisSession* s = sessions; s != nullptr; s = s->nextInGroup)
        if (s->request != nullptr)
            n++;
    n += requestsPending.load();
    return n;
}

void Oig::ReleaseIdleTasks()
{
    // The whole list is unhooked under the lock, then worked through without it, so disconnecting
    // and deleting do not hold up other users of the request lock.
    Nntp* tasks = nullptr;
    {
        const MrbHold hold("OigIdleTasks");
        tasks = idleTasks;
        idleTasks = nullptr;
    }
    while (tasks != nullptr) {
        Nntp* task = tasks;
        tasks = task->next;
        NntpSession* session = task->GetSession();
        if (session != nullptr) {
            bool idle = false;
            {
                const SessionLockHold hold("OigIdleTasks");
                // Only a session nobody took since the task went idle is ours to close.
                idle = session->GetOwner() == nullptr && !session->IsActive() && session->GetUseCount() == 0;
            }
            if (idle)
                DisconnectSession(session, -1);
            task->SetSession(nullptr);
        }
        task->Release();
        delete task;
    }
}

// The caller must not hold an OigRef to this context, or the wait would never end. Server,
// sessions and group are only unlinked, as the context does not own them; the destructor frees the
// status line.
void Oig::Destroy(Oig* context)
{
    if (context == nullptr)
        return;
    // No new holder finds it from here on; wait for the ones there are.
    Unregister(context->m_id);
    context->ReleaseIdleTasks();
    context->server = nullptr;
    context->sessions = nullptr;
    context->group = nullptr;
    delete context;
}

// ---- Lending tasks ----------------------------------------------------------------------

Nntp* AllocateNntp(Oig* context, OisSession* session, const char* newsgroup)
{
    const char* wanted = newsgroup != nullptr ? newsgroup : "";
    TaskStatus* status = session != nullptr ? session->status : nullptr;
    const MrbHold requestHold("LMRBOIG2");
    SessionLockHold sessionHold("AllocateNntp");
    Nntp** chosenLink = nullptr;
    Nntp** firstQualified = nullptr;
    // Keeps the address of the link, not the task, so the chosen one can be unhooked from the head
    // or the middle alike. With A unqualified, B qualified in another newsgroup and C qualified in
    // the wanted one, C is picked; without C it is B, and with A alone the fallback below takes A.
    for (Nntp** link = &context->idleTasks; *link != nullptr; link = &(*link)->next) {
        if (!Qualifies(context, *link))
            continue;
        if (firstQualified == nullptr)
            firstQualified = link;
        if (strcmp((*link)->GetSession()->GetCurrentGroup(), wanted) == 0) {
            chosenLink = link;
            break;
        }
    }
    if (chosenLink == nullptr)
        chosenLink = firstQualified;
    if (chosenLink == nullptr && context->idleTasks != nullptr)
        chosenLink = &context->idleTasks;
    Nntp* task = nullptr;
    if (chosenLink == nullptr) {
        // The new task is built without the session lock; the request lock stays held until
        // return.
        sessionHold.Release();
        task = new Nntp(true, false, context);
    } else {
        task = *chosenLink;
        NntpSession* s = task->GetSession();
        if (s != nullptr && !ClaimIdleSession(s, task, status, context))
            task->SetSession(nullptr);  // lent to someone else meanwhile: the task connects anew
        // Unhooking the task needs only the request lock, so the session lock can go as soon as
        // the claim is settled.
        sessionHold.Release();
        *chosenLink = task->next;
        task->next = nullptr;
    }
    if (status != nullptr)
        task->SetTaskStatus(status);
    return task;
}

void AbortHeaders(Oig* context)
{
    if (context == nullptr)
        return;
    // The pause takes no context, so it is not limited to this one; each path that sets it must
    // lift it again.
    SetDispatchPause(true);
    context->ClearHeaderOptions();
    DropQueuedHeaders(context->GetId());
    SetDispatchPause(false);
}
