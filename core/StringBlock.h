#pragma once
// StringBlock: an arena that hands out many small pieces of memory from a chain
// of large blocks and frees them all at once. Pieces are byte-aligned and never
// freed one by one. Not shared between threads.
#include <cstddef>

class StringBlock
{
public:
    explicit StringBlock(size_t blockSize);
    ~StringBlock();
    StringBlock(const StringBlock&) = delete;
    StringBlock& operator=(const StringBlock&) = delete;

    // n bytes from the last block; a request the last block cannot serve starts
    // a new block of the block size, or of n bytes when n is larger, and the
    // rest of the old block is left unused.
    void* Alloc(size_t n);
    // Frees every block; all pieces handed out become invalid.
    void FreeAll();

    size_t GetBytesHandedOut() const { return m_bytes; }
    size_t GetPiecesHandedOut() const { return m_pieces; }

private:
    struct Block;

    Block* m_first = nullptr;
    Block* m_last = nullptr;
    size_t m_blockSize;
    size_t m_bytes = 0;
    size_t m_pieces = 0;
};
