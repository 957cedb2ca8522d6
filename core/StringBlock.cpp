/*
 * Serves pieces by moving a pointer through the last block of a linked chain, while FreeAll, which
 * the destructor runs too, walks that chain from its first block.
 */
#include "core/StringBlock.h"

#include "core/memalloc.h"

// A block's record and its memory are one allocation: the memory follows the record.
struct StringBlock::Block
{
    Block* next;
    size_t free;
    char* start;
    char* nextFree;
};

StringBlock::StringBlock(size_t blockSize) : m_blockSize(blockSize) {}

StringBlock::~StringBlock() { FreeAll(); }

void* StringBlock::Alloc(size_t n)
{
    // With 100-byte blocks, 30 bytes left and a request for 40, a new block starts and keeps 60
    // free.
    if (!m_last || m_last->free < n) {
        size_t size = n > m_blockSize ? n : m_blockSize;
        if (size == 0)
            size = 1;
        auto* block = static_cast<Block*>(memalloc(sizeof(Block) + size, "StringBlock"));
        block->next = nullptr;
        block->free = size;
        block->start = reinterpret_cast<char*>(block + 1);
        block->nextFree = block->start;
        if (m_last)
            m_last->next = block;
        else
            m_first = block;
        m_last = block;
    }
    char* piece = m_last->nextFree;
    m_last->nextFree += n;
    m_last->free -= n;
    m_bytes += n;
    ++m_pieces;
    return piece;
}

void StringBlock::FreeAll()
{
    while (m_first) {
        // The link is read before the record holding it is freed.
        Block* next = m_first->next;
        memfree(m_first);
        m_first = next;
    }
    m_last = nullptr;
}
