/*
 * Keeps paths in a linked list in the order added and reads them back through one cursor, which
 * Add leaves alone, so Rewind has to come before the first GetNext.
 */
#include "core/FileList.h"

#include "core/TextUtil.h"

FileList::~FileList() { Clear(); }

void FileList::Add(const char* path, void* pointer, int32_t number)
{
    auto* entry = new Entry;
    CopyString(entry->path, path ? path : "", kPathSize);
    entry->pointer = pointer;
    entry->number = number;
    if (m_last)
        m_last->next = entry;
    else
        m_first = entry;
    m_last = entry;
}

void FileList::Rewind() { m_cursor = m_first; }

bool FileList::GetNext(char* path, int size, void** pointer, int32_t* number)
{
    if (size < 0)
        size = kPathSize;
    Entry* entry = m_cursor;
    // At the end of the list the path is emptied, while pointer and number keep the caller's
    // values.
    if (path && size > 0)
        CopyString(path, entry ? entry->path : "", size);
    if (!entry)
        return false;
    if (pointer)
        *pointer = entry->pointer;
    if (number)
        *number = entry->number;
    m_cursor = entry->next;
    return true;
}

void FileList::Clear()
{
    while (m_first) {
        Entry* next = m_first->next;
        delete m_first;
        m_first = next;
    }
    m_last = m_cursor = nullptr;
}
