/*
 * Keeps named entries in a singly linked list in the order they were added, with a tail pointer so
 * that appending needs no walk. NextName and NextData share one cursor and both advance it, so
 * calling both for the same entry would skip a neighbour. Names come from memalloc and go back
 * through memfree, while the entries use new and delete.
 */
#include "core/NameList.h"

#include <cstring>

#include "core/TextUtil.h"
#include "core/memalloc.h"

NameList::~NameList() { FreeAll(); }

NameEntry* NameList::Add(const char* name, void* data)
{
    // A null name becomes an empty text, so every entry made here gets a terminated name.
    size_t n = name ? std::strlen(name) : 0;
    auto* entry = new NameEntry;
    entry->name = static_cast<char*>(memalloc(n + 1, "sfdename"));
    if (n)
        std::memcpy(entry->name, name, n);
    entry->name[n] = 0;
    entry->data = data;
    if (m_tail)
        m_tail->next = entry;
    else
        m_head = entry;
    m_tail = entry;
    if (!m_cursor)
        m_cursor = entry;
    ++m_count;
    return entry;
}

void NameList::Rewind() { m_cursor = m_head; }

bool NameList::NextName(char* buffer, int size)
{
    NameEntry* entry = m_cursor;
    if (buffer && size > 0)
        CopyString(buffer, entry ? entry->name : "", size);
    if (!entry)
        return false;
    m_cursor = entry->next;
    return true;
}

bool NameList::NextData(void** data)
{
    NameEntry* entry = m_cursor;
    if (data)
        *data = entry ? entry->data : nullptr;
    if (!entry)
        return false;
    m_cursor = entry->next;
    return true;
}

void NameList::MoveTo(NameList& other)
{
    // Without this test FreeAll below would free the very entries to be moved.
    if (&other == this)
        return;
    // Entries other still held would leak when its head is overwritten: free them first.
    other.FreeAll();
    other.m_head = m_head;
    other.m_tail = m_tail;
    other.m_cursor = m_cursor;
    other.m_count = m_count;
    m_head = m_tail = m_cursor = nullptr;
    m_count = 0;
}

void NameList::Remove(NameEntry* entry)
{
    NameEntry* previous = nullptr;
    NameEntry* walk = m_head;
    // The entry is compared by address before it is read, so null or an entry of another list
    // changes nothing.
    while (walk && walk != entry) {
        previous = walk;
        walk = walk->next;
    }
    if (!walk)
        return;  // not in this list
    if (previous)
        previous->next = entry->next;
    else
        m_head = entry->next;
    if (m_tail == entry)
        m_tail = previous;
    if (m_cursor == entry)
        m_cursor = entry->next;
    --m_count;
    memfree(entry->name);
    delete entry;
}

void NameList::FreeAll()
{
    while (m_head) {
        NameEntry* next = m_head->next;
        memfree(m_head->name);
        delete m_head;
        m_head = next;
    }
    m_tail = m_cursor = nullptr;
    m_count = 0;
}
