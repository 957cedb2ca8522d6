#pragma once
// VbList: an append-only list of pointers, optionally each with a 32-bit value,
// kept in chained blocks. One cursor; no locking (the owner serialises access).
#include <cstdint>

class VbList
{
public:
    // An empty list with one empty block of blockSize entries.
    VbList(int blockSize, bool keepValues);
    ~VbList();
    VbList(const VbList&) = delete;
    VbList& operator=(const VbList&) = delete;

    // Appends; the value is stored only when values are kept.
    void Add(void* pointer, int32_t value = 0);
    void Rewind();
    // The next entry in insertion order; false at the end and on every later
    // call until Rewind. The value is written when kept and asked for.
    bool Next(void** pointer, int32_t* value = nullptr);
    // The first entry holding this pointer value (not what it points to).
    bool Find(const void* pointer, int32_t* value = nullptr) const;
    int GetBlockCount() const;

private:
    struct Block;
    Block* NewBlock() const;

    int m_blockSize;
    bool m_keepValues;
    Block* m_first;
    Block* m_last;
    Block* m_cursorBlock;
    int m_cursorIndex = 0;
};
