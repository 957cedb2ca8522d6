#pragma once
// The lists of named records read from the user's record files (E-mail
// accounts, remailers): shared, immutable entries, each with a run-time id,
// kept in the order the lists have always had.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>

#include "core/TextUtil.h"

// A new entry goes first when its name sorts before the first entry's;
// otherwise before the first later entry whose name does not sort below it.
template <class List, class Entry>
void InsertSorted(List* list, Entry entry)
{
    auto place = list->begin();
    if (!list->empty() && CompareNoCase(entry->name, list->front()->name) >= 0) {
        place = std::next(place);
        while (place != list->end() && CompareNoCase((*place)->name, entry->name) < 0)
            ++place;
    }
    list->insert(place, std::move(entry));
}

// A shared copy of record with the given id, or with the next of nextId when id is 0.
template <class Record>
std::shared_ptr<const Record> ListedCopy(const Record& record, uint32_t id, std::atomic<uint32_t>& nextId)
{
    auto copy = std::make_shared<Record>(record);
    copy->id = id != 0 ? id : nextId.fetch_add(1);
    return copy;
}

// Puts edited in place of the entry with its id (a new entry when none has
// it) at its sorted place; the entry listed.
template <class List, class Record>
std::shared_ptr<const Record> ReplaceListed(List* list, const Record& edited, std::atomic<uint32_t>& nextId)
{
    const auto original = std::find_if(list->begin(), list->end(),
                                       [&edited](const auto& e) { return edited.id != 0 && e->id == edited.id; });
    const bool listed = original != list->end();
    if (listed)
        list->erase(original);
    auto copy = ListedCopy(edited, listed ? edited.id : 0, nextId);
    InsertSorted(list, copy);
    return copy;
}
