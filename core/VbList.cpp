#include "core/VbList.h"

#include "core/memalloc.h"

struct VbList::Block
{
    Block* next;
    int used;
    void** pointers;
    int32_t* values;  // only when values are kept
};

VbList::VbList(int blockSize, bool keepValues) : m_blockSize(blockSize > 0 ? blockSize : 1), m_keepValues(keepValues)
{
    m_first = m_last = m_cursorBlock = NewBlock();
}

VbList::~VbList()
{
    while (m_first) {
        Block* next = m_first->next;
        memfree(m_first->pointers);
        if (m_first->values)
            memfree(m_first->values);
        memfree(m_first);
        m_first = next;
    }
}

VbList::Block* VbList::NewBlock() const
{
    auto* block = static_cast<Block*>(memcalloc(sizeof(Block), "VB"));
    size_t n = static_cast<size_t>(m_blockSize);
    block->pointers = static_cast<void**>(memcalloc(n * sizeof(void*), "VB"));
    if (m_keepValues)
        block->values = static_cast<int32_t*>(memcalloc(n * sizeof(int32_t), "VB"));
    return block;
}

void VbList::Add(void* pointer, int32_t value)
{
    if (m_last->used == m_blockSize) {
        Block* block = NewBlock();
        m_last->next = block;
        m_last = block;
    }
    m_last->pointers[m_last->used] = pointer;
    if (m_keepValues)
        m_last->values[m_last->used] = value;
    ++m_last->used;
}

void VbList::Rewind()
{
    m_cursorBlock = m_first;
    m_cursorIndex = 0;
}

bool VbList::Next(void** pointer, int32_t* value)
{
    while (m_cursorBlock && m_cursorIndex >= m_cursorBlock->used) {
        // A block that is not full is the last one. At the end the cursor is
        // cleared, so entries added afterwards are seen only after Rewind.
        m_cursorBlock = m_cursorBlock->used == m_blockSize ? m_cursorBlock->next : nullptr;
        m_cursorIndex = 0;
    }
    if (!m_cursorBlock)
        return false;
    if (pointer)
        *pointer = m_cursorBlock->pointers[m_cursorIndex];
    if (value && m_keepValues)
        *value = m_cursorBlock->values[m_cursorIndex];
    ++m_cursorIndex;
    return true;
}

bool VbList::Find(const void* pointer, int32_t* value) const
{
    for (Block* block = m_first; block; block = block->next)
        for (int i = 0; i < block->used; ++i)
            if (block->pointers[i] == pointer) {
                if (value && m_keepValues)
                    *value = block->values[i];
                return true;
            }
    return false;
}

int VbList::GetBlockCount() const
{
    int count = 0;
    for (Block* block = m_first; block; block = block->next)
        ++count;
    return count;
}
