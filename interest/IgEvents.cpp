#include "interest/IgEvents.h"

#include <cstring>
#include <deque>
#include <list>
#include <unordered_map>
#include <utility>

#include "core/FrameCommands.h"
#include "core/NamedLock.h"
#include "core/ProgramFlags.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "interest/igclass.h"
#include "storage/Message.h"

namespace {

struct Observer
{
    uint32_t id = 0;
    IgnCallback callback;                         // empty: events are queued
    std::deque<std::unique_ptr<IgnEvent>> queue;  // oldest first
    // Queued events whose code names a record (NamesRecord): a deletion
    // scans the queue only while there are some, so deleting many messages
    // while their message-deleted events wait stays linear.
    size_t naming = 0;
};

bool NamesRecord(uint32_t code);

struct GroupEvents
{
    std::list<Observer> observers;  // newest registration first
    bool pagesEnabled = false;
    std::deque<std::unique_ptr<PgnEvent>> pages;  // oldest first

    bool IsUnused() const { return observers.empty() && !pagesEnabled && pages.empty(); }
};

// Every group that has observers or page events, keyed by the group object,
// which the registry never reads. Guarded by "ignotify".
struct Registry
{
    NamedLock lock{"ignotify"};
    std::unordered_map<const IgBase*, GroupEvents> groups;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

class RegistryHold
{
public:
    explicit RegistryHold(const char* label) : m_registry(TheRegistry()) { m_registry.lock.Lock(label); }
    ~RegistryHold() { m_registry.lock.Unlock(); }
    RegistryHold(const RegistryHold&) = delete;
    RegistryHold& operator=(const RegistryHold&) = delete;

    // The group's entry, or null when it has none.
    GroupEvents* Find(const IgBase* group)
    {
        auto found = m_registry.groups.find(group);
        return found != m_registry.groups.end() ? &found->second : nullptr;
    }
    GroupEvents& FindOrAdd(const IgBase* group) { return m_registry.groups[group]; }
    // Forgets the group's entry once nothing is left in it.
    void DropIfUnused(const IgBase* group)
    {
        auto found = m_registry.groups.find(group);
        if (found != m_registry.groups.end() && found->second.IsUnused())
            m_registry.groups.erase(found);
    }
    // Unlists the group's entry and hands it over (empty when it has none).
    auto Extract(const IgBase* group) { return m_registry.groups.extract(group); }

private:
    Registry& m_registry;
};

// Hands a copy of model to every observer of group: to its callback, or to the
// tail of its queue. False when the group has no observer.
bool Deliver(const char* label, const IgBase* group, const IgnEvent& model)
{
    if (group == nullptr || IsShuttingDown())
        return false;
    RegistryHold hold(label);
    GroupEvents* events = hold.Find(group);
    if (events == nullptr || events->observers.empty())
        return false;
    for (Observer& observer : events->observers) {
        auto event = std::make_unique<IgnEvent>(model);
        if (observer.callback)
            observer.callback(*event);
        else {
            if (NamesRecord(event->code))
                ++observer.naming;
            observer.queue.push_back(std::move(event));
        }
    }
    return true;
}

// Whether events of code carry a record in their first value.
bool NamesRecordInFirstValue(uint32_t code)
{
    switch (code) {
    case kIgnMessageChanged:
    case kIgnCombinedAdded:
    case kIgnDownloadRemoved:
    case kIgnDownloadEnded:
    case kIgnSelectRow:
    case kIgnShowCombined:
    case kIgnCancelDownload:
    case kIgnCombinedReplacesHead:
    case 25:  // reserved, never sent
    case kIgnClearFlags: return true;
    default: return false;
    }
}

// Whether events of code name a record (RefersTo can be true for them).
bool NamesRecord(uint32_t code) { return code == kIgnMessageStored || NamesRecordInFirstValue(code); }

// Whether a queued event names record in the way its code does.
bool RefersTo(const IgnEvent& event, int32_t record)
{
    if (event.code == kIgnMessageStored)
        return event.record == record;
    return NamesRecordInFirstValue(event.code) && event.firstValue == record;
}

}  // namespace

void IgnEvent::SetText(const char* from) { CopyString(text, from != nullptr ? from : "", kIgnTextSize); }

void PgnEvent::SetText(const char* from) { CopyString(text, from != nullptr ? from : "", kPgnTextSize); }

void RequestNotifications(IgBase* group, uint32_t observerId, IgnCallback callback)
{
    if (group == nullptr)
        return;
    RegistryHold hold("RequestNotifications");
    Observer observer;
    observer.id = observerId;
    observer.callback = std::move(callback);
    hold.FindOrAdd(group).observers.push_front(std::move(observer));
}

void ClearNotifications(IgBase* group, uint32_t observerId)
{
    // The observer and its queue go after the lock: a queued payload may
    // release a group reference as it goes.
    std::list<Observer> dropped;
    RegistryHold hold("ClearNotifications");
    GroupEvents* events = hold.Find(group);
    if (events == nullptr)
        return;
    for (auto it = events->observers.begin(); it != events->observers.end(); ++it) {
        if (it->id == observerId) {
            dropped.splice(dropped.end(), events->observers, it);
            break;
        }
    }
    hold.DropIfUnused(group);
}

std::unique_ptr<IgnEvent> CheckNotification(IgBase* group, uint32_t observerId)
{
    RegistryHold hold("CheckNotification");
    GroupEvents* events = hold.Find(group);
    if (events == nullptr)
        return nullptr;
    for (Observer& observer : events->observers) {
        if (observer.id != observerId)
            continue;
        if (observer.queue.empty())
            return nullptr;
        std::unique_ptr<IgnEvent> event = std::move(observer.queue.front());
        observer.queue.pop_front();
        if (NamesRecord(event->code))
            --observer.naming;
        return event;
    }
    return nullptr;
}

bool EventNotify(IgBase* group, uint32_t code, int32_t firstValue, int32_t secondValue, const char* text, int32_t value,
                 int64_t firstPointer, int64_t secondPointer)
{
    IgnEvent model;
    model.code = code;
    model.value = value;
    model.firstValue = firstValue;
    model.secondValue = secondValue;
    model.firstWide = firstValue;
    model.secondWide = secondValue;
    model.firstPointer = firstPointer;
    model.secondPointer = secondPointer;
    model.SetText(text);
    return Deliver("EventNotify", group, model);
}

bool EventNotify64(IgBase* group, uint32_t code, int64_t firstValue, int64_t secondValue, const char* text,
                   int32_t value, int64_t firstPointer, int64_t secondPointer)
{
    IgnEvent model;
    model.code = code;
    model.value = value;
    model.firstValue = static_cast<int32_t>(static_cast<uint32_t>(firstValue));
    model.secondValue = static_cast<int32_t>(static_cast<uint32_t>(secondValue));
    model.firstWide = firstValue;
    model.secondWide = secondValue;
    model.firstPointer = firstPointer;
    model.secondPointer = secondPointer;
    model.SetText(text);
    return Deliver("EventNotify64", group, model);
}

bool HitsNotify(IgBase* group, uint32_t code, const std::shared_ptr<SearchHitChain>& hits)
{
    IgnEvent model;
    model.code = code;
    model.hits = hits;
    return Deliver("HitsNotify", group, model);
}

bool MsgNotify(IgBase* group, Message* message, int32_t value, const char* text)
{
    if (message == nullptr || IsShuttingDown())
        return false;
    IgnEvent model;
    model.code = kIgnMessageStored;
    model.record = message->GetRecord();
    model.attachedFiles = message->CountAttachedFiles();
    model.recordFlags = message->GetFlags();
    model.value = value;
    model.SetText(text);
    return Deliver("MsgNotify", group, model);
}

bool OutMsgNotify(IgBase* group, int32_t outgoingRecord, int32_t value)
{
    IgnEvent model;
    model.code = kIgnMessageStored;
    model.record = outgoingRecord;
    model.recordFlags = kIgnOutgoingFlags;
    model.value = value;
    return Deliver("OutMsgNotify", group, model);
}

void DeleteCancelNotification(igclass* group, int32_t record)
{
    const IgBase* key = group;
    RegistryHold hold("DeleteCancelNotification");
    GroupEvents* events = hold.Find(key);
    if (events == nullptr)
        return;
    for (Observer& observer : events->observers) {
        if (observer.naming == 0)
            continue;
        observer.naming -= std::erase_if(
            observer.queue, [record](const std::unique_ptr<IgnEvent>& event) { return RefersTo(*event, record); });
    }
}

void PgNotify(IgBase* group, uint32_t code, int32_t record, int32_t value, const char* text)
{
    if (group == nullptr || IsShuttingDown())
        return;
    RegistryHold hold("PgNotify");
    GroupEvents* events = hold.Find(group);
    if (events == nullptr || !events->pagesEnabled)
        return;
    auto event = std::make_unique<PgnEvent>();
    event->code = code;
    event->record = record;
    event->value = value;
    event->SetText(text);
    events->pages.push_back(std::move(event));
}

std::unique_ptr<PgnEvent> CheckPgNotification(IgBase* group)
{
    RegistryHold hold("CheckPgNotification");
    GroupEvents* events = hold.Find(group);
    if (events == nullptr || events->pages.empty())
        return nullptr;
    std::unique_ptr<PgnEvent> event = std::move(events->pages.front());
    events->pages.pop_front();
    return event;
}

void EnablePgNotifications(IgBase* group)
{
    if (group == nullptr)
        return;
    RegistryHold hold("EnablePgNotifications");
    hold.FindOrAdd(group).pagesEnabled = true;
}

void ClearPgNotifications(IgBase* group)
{
    RegistryHold hold("ClearPgNotifications");
    GroupEvents* events = hold.Find(group);
    if (events == nullptr)
        return;
    events->pages.clear();
    events->pagesEnabled = false;
    hold.DropIfUnused(group);
}

void FreeGroupNotifications(IgBase* group)
{
    // Freed after the lock, as in ClearNotifications.
    decltype(TheRegistry().groups)::node_type dropped;
    RegistryHold hold("FreeGroupNotifications");
    dropped = hold.Extract(group);
}

bool PostGroupCountsFor(int groupNumber)
{
    const int32_t number = groupNumber;
    void* block = memalloc(sizeof number, "grpcnt");
    std::memcpy(block, &number, sizeof number);
    return PostFrameCommand(kNgtGroupCounts, block);
}
