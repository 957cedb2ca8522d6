#include "decoding/AfdList.h"

AfdEntry::AfdEntry() = default;

AfdList::~AfdList()
{
    while (m_head != nullptr) {
        AfdEntry* next = m_head->next;
        delete m_head;
        m_head = next;
    }
}

void AfdList::Push(AfdEntry* entry)
{
    if (entry == nullptr)
        return;
    entry->next = m_head;
    m_head = entry;
    ++m_count;
}
