#include "core/IdsList.h"

#include <cstring>

#include "core/memalloc.h"

namespace {
char* CopyText(const char* text, const char* type)
{
    size_t n = text ? std::strlen(text) : 0;
    char* copy = static_cast<char*>(memalloc(n + 1, type));
    if (n)
        std::memcpy(copy, text, n);
    copy[n] = 0;
    return copy;
}
}  // namespace

IdsList::~IdsList() { FreeAll(); }

void IdsList::Add(const char* key, const void* value, bool copyValue)
{
    auto* entry = static_cast<IdsEntry*>(memalloc(sizeof(IdsEntry), "IDSVB"));
    entry->key = CopyText(key, "IDSVAL");
    entry->copied = copyValue;
    entry->value = copyValue ? CopyText(static_cast<const char*>(value), "VB") : value;
    entry->next = m_head;
    m_head = entry;
}

void IdsList::Rewind() { m_cursor = m_head; }

IdsEntry* IdsList::Next(const char** key, const void** value)
{
    IdsEntry* entry = m_cursor;
    if (!entry)
        return nullptr;
    if (key)
        *key = entry->key;
    if (value)
        *value = entry->value;
    m_cursor = entry->next;
    return entry;
}

IdsEntry* IdsList::Find(const char* key, const void** value) const
{
    if (!key)
        key = "";
    for (IdsEntry* entry = m_head; entry; entry = entry->next)
        if (std::strcmp(entry->key, key) == 0) {
            if (value)
                *value = entry->value;
            return entry;
        }
    return nullptr;
}

void IdsList::FreeAll()
{
    while (m_head) {
        IdsEntry* next = m_head->next;
        memfree(m_head->key);
        if (m_head->copied)
            memfree(const_cast<void*>(m_head->value));
        memfree(m_head);
        m_head = next;
    }
    m_cursor = nullptr;
}
