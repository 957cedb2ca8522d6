#pragma once
// Bitvec: a growable vector of bits, a plain value type without a lock (the
// owner serialises access).
//
// Bit i lives in byte i / 8 under the mask 1 << (i % 8). The record files and
// the mark store write these bytes to disk as they are, so the layout is fixed.
// The bits of the last byte past the size are kept clear by every operation:
// a bit dropped by a shrink never comes back on regrowth, and whole-byte
// operations (Or, SetAll, LastSet) never see a bit the vector does not hold.
#include <cstdint>

class Bitvec
{
public:
    // Largest size FromText accepts. The text form comes from files and other
    // programs; a real set (newsgroup indices) stays far below this, and the
    // bound keeps a forged size from asking for a huge block.
    static constexpr int kMaxTextSize = 1 << 24;

    Bitvec() = default;
    explicit Bitvec(int size);
    Bitvec(const Bitvec& other);
    Bitvec& operator=(const Bitvec& other);
    ~Bitvec() { Free(); }

    int GetSize() const { return m_size; }

    // Releases the storage; the vector is left empty.
    void Free();
    // Releases the storage and sets the size to 0.
    void Reset();
    // Makes a vector of size cleared bits; size <= 0 leaves it empty.
    void Create(int size);
    // New size: the bits below min(old, new) are kept, new bits are clear;
    // size <= 0 empties the vector. Always true.
    bool Resize(int size);
    // Shrinks to the byte holding the last set bit plus ceil(slackBits / 8)
    // spare bytes (the size becomes that byte count times 8), only when that is
    // fewer bytes than now. True when it shrank.
    bool Trim(int slackBits);
    // Makes the size n and copies ceil(n / 8) bytes from bytes (clear when null).
    void SetBytes(const unsigned char* bytes, int n);
    // Fills a buffer of ceil(n / 8) bytes with the first min(size, n) bits;
    // everything past them is clear.
    void CopyTo(unsigned char* bytes, int n) const;

    // Indices outside 0..size-1 are ignored (Test answers false).
    bool Test(int i) const;
    void Set(int i);
    // Sets bit i, first growing to i + extra bits (i + 1 when extra <= 0) when
    // i is past the end. Negative i is ignored.
    void SetGrow(int i, int extra);
    void Clear(int i);
    // Sets bits max(a, 0)..min(b, size - 1), both ends included; a and b may come in either order.
    void SetRange(int a, int b);
    // Clears bits max(a, 0)..min(b, size - 1), both ends included; nothing when a > b.
    void ClearRange(int a, int b);
    void ClearAll();
    void SetAll();

    // Smallest set (clear) index after i, below the size; i < -1 counts as -1,
    // so -1 starts at bit 0. -1 when there is none.
    int NextSet(int i) const;
    int NextClear(int i) const;
    // Highest set index, -1 when every bit is clear.
    int LastSet() const;
    // Set bits with from <= index < end, where end is to when 0 <= to <= size and
    // the size otherwise (-1 means "to the end"); a negative from counts from 0.
    int CountSet(int from, int to) const;

    // Grows to the other's size when it is larger, then ORs its bits in.
    void Or(const Bitvec& other);
    // Keeps only the bits set in both; bits past the other's size are cleared.
    void And(const Bitvec& other);
    // True when both hold the same set bits (the sizes may differ).
    bool Equals(const Bitvec& other) const;

    // "B" + size + ":" + two lower-case hexadecimal digits per storage byte,
    // first byte first ("B12:0102"). A new block; the caller frees it with memfree.
    char* ToText() const;
    // Reads the text form back. Fewer digit pairs than bytes leave the rest
    // clear; pairs past the last byte are ignored. A text that does not start
    // with "B", whose size is not plain decimal digits up to kMaxTextSize, that
    // lacks the ':', or whose digits are not hexadecimal pairs leaves the vector
    // empty and returns false.
    [[nodiscard]] bool FromText(const char* text);

private:
    void ClearPadding();
    void FillRange(int a, int b, bool on);

    int32_t m_size = 0;               // number of bits; 0 for an empty vector
    unsigned char* m_bits = nullptr;  // ceil(m_size / 8) bytes; null when empty
};
