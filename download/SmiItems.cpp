// The shared search items of stored .nzb messages and news addresses: built
// from the message's lists, shared by every part and connection while the
// record names the same articles, cancelled when the message goes, and
// bounded in number.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/IgBase.h"
#include "core/NamedLock.h"
#include "core/NamedLockHold.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "download/Smi.h"
#include "interest/igclass.h"
#include "storage/MbHold.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

namespace {

constexpr const char* kUnreadableText = "Error reading header message.";
constexpr int kNewsgroupNameLength = 99;

char* CopyText(const char* text, const char* type)
{
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(memalloc(length + 1, type));
    std::memcpy(copy, text, length + 1);
    return copy;
}

// The '|'-separated entry of list at index (from 0); false past the end.
bool NewsgroupEntry(const char* list, int index, std::string_view* entry)
{
    *entry = {};
    if (list == nullptr || list[0] == '\0' || index < 0)
        return false;
    const char* p = list;
    for (int i = 0; i < index; ++i) {
        p = std::strchr(p, '|');
        if (p == nullptr)
            return false;
        ++p;
    }
    if (*p == '\0')
        return false;  // the trailing '|' of the last name ends the list
    const char* end = std::strchr(p, '|');
    *entry = std::string_view(p, end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p));
    return true;
}

void NotBusyItem(class NzbItem* item);
NamedLock& ListLock();

class NzbItem final : public smiclass
{
public:
    NzbItem(IgBase* group, int32_t record, char* ids, char* newsgroups)
        : group(group), record(record), messageIds(ids), newsgroupList(newsgroups)
    {
        idCount = CountMessageIdEntries(ids);
        CopyString(serverName, "nzb", sizeof serverName);
    }
    ~NzbItem() override
    {
        memfree(messageIds);
        memfree(newsgroupList);
    }
    NzbItem(const NzbItem&) = delete;
    NzbItem& operator=(const NzbItem&) = delete;

    bool GetMessageId(int index, char* buffer) override
    {
        buffer[0] = '\0';
        // A list of one entry is the item of one part's own record: it names
        // the part whatever the index. Otherwise part n is the n-th entry
        // (from part 0 when the list starts with it); part 0 of a list
        // without it is the first.
        int entry = 0;
        if (idCount > 1)
            entry = startsWithPart0 ? index : (index > 0 ? index - 1 : 0);
        std::string_view id;
        if (!MessageIdListEntry(messageIds, entry, &id) || id.empty())
            return false;
        const size_t length = id.size() < static_cast<size_t>(kSmiMessageIdLength) ? id.size() : kSmiMessageIdLength;
        std::memcpy(buffer, id.data(), length);
        buffer[length] = '\0';
        return true;
    }
    bool GetNewsgroupName(int index, char* buffer) override
    {
        buffer[0] = '\0';
        // PreferNewsgroup may replace the list on another connection's thread.
        const NamedLockHold hold(ListLock(), "GetNewsgroupName");
        std::string_view name;
        const bool found = NewsgroupEntry(newsgroupList, index, &name) && !name.empty();
        const size_t length =
            name.size() < static_cast<size_t>(kNewsgroupNameLength) ? name.size() : kNewsgroupNameLength;
        if (length > 0)
            std::memcpy(buffer, name.data(), length);
        buffer[length] = '\0';
        return found;
    }
    void PreferNewsgroup(const char* name) override;
    void SetSession(int id) override { serverId = id; }
    void NotBusy() override { NotBusyItem(this); }

    IgBase* group;
    int32_t record;
    char* messageIds;     // "msgidslist"
    char* newsgroupList;  // "nglist", may be null
    int idCount = 0;
    int useCount = 0;
    int serverId = -1;
    bool startsWithPart0 = false;
    bool deleteWhenIdle = false;
    char serverName[100] = {};
};

struct ItemList
{
    NamedLock lock{"smics"};
    NamedLock cancelLock{"SmiCancelCS"};
    std::vector<NzbItem*> items;  // newest use first
    std::vector<std::pair<IgBase*, int32_t>> cancels;
};

ItemList& Items()
{
    static ItemList* list = new ItemList;  // outlives every caller, also at exit
    return *list;
}

// With "smics" held.
void RemoveAt(ItemList& list, size_t index)
{
    NzbItem* item = list.items[index];
    list.items.erase(list.items.begin() + static_cast<std::ptrdiff_t>(index));
    delete item;
}

void CancelMatching(ItemList& list, IgBase* group, int32_t record)
{
    for (size_t i = 0; i < list.items.size();) {
        NzbItem* item = list.items[i];
        if (item->group == group && item->record == record) {
            if (item->useCount > 0) {
                item->deleteWhenIdle = true;
            } else {
                RemoveAt(list, i);
                continue;
            }
        }
        ++i;
    }
}

void WorkOffCancels(ItemList& list)
{
    std::vector<std::pair<IgBase*, int32_t>> cancels;
    {
        const NamedLockHold hold(list.cancelLock, "Process queue");
        cancels = std::move(list.cancels);
        list.cancels.clear();
    }
    for (const auto& [group, record] : cancels)
        CancelMatching(list, group, record);
}

void ApplyBound(ItemList& list)
{
    if (static_cast<int>(list.items.size()) < kSmiListBound)
        return;
    for (size_t i = list.items.size(); i-- > 0;) {
        if (list.items[i]->useCount == 0) {
            RemoveAt(list, i);
            return;
        }
    }
}

void NotBusyItem(NzbItem* item)
{
    ItemList& list = Items();
    const NamedLockHold hold(list.lock, "NotBusy");
    if (item->useCount > 0)
        --item->useCount;
    if (item->useCount == 0 && item->deleteWhenIdle) {
        for (size_t i = 0; i < list.items.size(); ++i) {
            if (list.items[i] == item) {
                RemoveAt(list, i);
                break;
            }
        }
    }
    ApplyBound(list);
}

NamedLock& ListLock() { return Items().lock; }

void NzbItem::PreferNewsgroup(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return;
    // Readers on other connections' threads take the list under "smics".
    NamedLockHold hold(ListLock(), "PreferNewsgroup");
    const size_t length = std::strlen(name);
    if (newsgroupList == nullptr || newsgroupList[0] == '\0' ||
        (std::strncmp(newsgroupList, name, length) == 0 &&
         (newsgroupList[length] == '|' || newsgroupList[length] == '\0')))
        return;
    std::string list(name);
    std::string_view entry;
    for (int i = 0; NewsgroupEntry(newsgroupList, i, &entry); ++i) {
        if (entry.empty() || entry == name)
            continue;
        list += '|';
        list += entry;
    }
    char* replaced = CopyText(list.c_str(), "newlist");
    std::swap(newsgroupList, replaced);
    hold.Release();
    memfree(replaced);
}

}  // namespace

smiclass* SmiService::SetupNzbMessage(IgBase* group, int32_t record, char* errorText, int errorSize, int* status)
{
    if (errorText != nullptr && errorSize > 0)
        errorText[0] = '\0';
    if (status != nullptr)
        *status = 0;
    // The lists the record names now. A record address is handed out again
    // once its message has gone (a finished job's parts, an emptied base) and
    // a group object may take the place of one that went: an item is the
    // record's only while it names the same articles, whether or not its
    // cancellation reached the list.
    char* ids = nullptr;
    char* newsgroups = nullptr;
    MsgBase* base = group != nullptr ? static_cast<igclass*>(group)->OpenMessageBase(kMbPriority) : nullptr;
    if (base != nullptr) {
        Message* message = nullptr;
        {
            const MbHold hold(base, "smi1");
            message = base->LoadMessage(record, false);
        }
        if (message != nullptr) {
            if (message->GetMessageIdList() != nullptr && message->GetMessageIdList()[0] != '\0') {
                ids = CopyText(message->GetMessageIdList(), "msgidslist");
                if (message->GetMessageIdList2() != nullptr)
                    newsgroups = CopyText(message->GetMessageIdList2(), "nglist");
            }
            MessageRelease(message);
        }
    }
    ItemList& list = Items();
    NamedLockHold hold(list.lock, "SetupNzbMessage");
    WorkOffCancels(list);
    for (size_t i = 0; i < list.items.size(); ++i) {
        NzbItem* item = list.items[i];
        if (item->group != group || item->record != record || item->deleteWhenIdle)
            continue;
        if (ids != nullptr && std::strcmp(item->messageIds, ids) == 0) {
            list.items.erase(list.items.begin() + static_cast<std::ptrdiff_t>(i));
            list.items.insert(list.items.begin(), item);
            ++item->useCount;
            memfree(ids);
            memfree(newsgroups);
            return item;
        }
        // An earlier message's item: its holders keep it, no one finds it again.
        if (item->useCount > 0)
            item->deleteWhenIdle = true;
        else
            RemoveAt(list, i);
        break;
    }
    if (ids == nullptr) {
        memfree(newsgroups);
        if (errorText != nullptr && errorSize > 0)
            CopyString(errorText, kUnreadableText, errorSize < 500 ? errorSize : 500);
        if (status != nullptr)
            *status = kSmiUnreadable;
        return nullptr;
    }
    auto* item = new NzbItem(group, record, ids, newsgroups);
    item->useCount = 1;
    list.items.insert(list.items.begin(), item);
    WorkOffCancels(list);
    ApplyBound(list);
    return item;
}

void SmiService::DeleteSmi(IgBase* group, int32_t record)
{
    ItemList& list = Items();
    if (const NamedLockHold hold = NamedLockHold::TryTake(list.lock, "DeleteSmi")) {
        CancelMatching(list, group, record);
        WorkOffCancels(list);
        return;
    }
    const NamedLockHold hold(list.cancelLock, "Queue cancel");
    list.cancels.emplace_back(group, record);
}

void FreeSmiItems()
{
    ItemList& list = Items();
    const NamedLockHold hold(list.lock, "FreeSmiItems");
    for (NzbItem* item : list.items)
        delete item;
    list.items.clear();
    const NamedLockHold cancelHold(list.cancelLock, "FreeSmiItems");
    list.cancels.clear();
}

int CountSmiItems()
{
    ItemList& list = Items();
    const NamedLockHold hold(list.lock, "CountSmiItems");
    return static_cast<int>(list.items.size());
}
