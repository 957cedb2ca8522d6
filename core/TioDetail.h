#pragma once
// Record decoding shared by the TIO codec files. Not for other callers: they
// use the functions of core/Tio.h.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tio_detail {

// A base-128 number is at most five bytes: 32 bits need five groups of seven.
inline constexpr int kMaxNumberBytes = 5;

struct Record
{
    const unsigned char* start = nullptr;  // first byte of the tag
    const unsigned char* value = nullptr;  // first value byte
    const unsigned char* next = nullptr;   // first byte behind the value
    uint32_t tag = 0;
    uint32_t length = 0;
};

// Decodes a number of a list the program wrote or that passed validation.
// Bits beyond 32 are dropped rather than shifted out of range.
inline const unsigned char* ReadNumber(const unsigned char* p, uint32_t& value)
{
    uint32_t v = 0;
    unsigned shift = 0;
    unsigned char b;
    do {
        b = *p++;
        if (shift < 32)
            v |= static_cast<uint32_t>(b & 0x7F) << shift;
        shift += 7;
    } while ((b & 0x80) != 0 && shift < 64);
    value = v;
    return p;
}

// Decodes the record at p; false at the end byte.
inline bool DecodeRecord(const unsigned char* p, Record& r)
{
    r.start = p;
    p = ReadNumber(p, r.tag);
    if (r.tag == 0)
        return false;
    p = ReadNumber(p, r.length);
    r.value = p;
    r.next = p + r.length;
    return true;
}

enum class Checked
{
    kRecord,
    kEnd,
    kDamaged,  // a number wider than 32 bits or anything reaching past the size
};

// Decodes a number at list[pos] without touching list[size] or beyond.
inline bool ReadNumberChecked(const unsigned char* list, size_t size, size_t& pos, uint32_t& value, bool& tooWide)
{
    uint64_t v = 0;
    tooWide = false;
    for (int count = 0;; ++count) {
        if (pos >= size)
            return false;
        if (count == kMaxNumberBytes) {
            tooWide = true;
            return false;
        }
        const unsigned char b = list[pos++];
        v |= static_cast<uint64_t>(b & 0x7F) << (7 * count);
        if ((b & 0x80) == 0)
            break;
    }
    if (v > 0xFFFFFFFFu) {
        tooWide = true;
        return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

// The end of a list is the single byte 0, and every writer puts exactly that.
// A zero tag written in more bytes (80 00) also stops the unchecked walkers,
// but they take its first byte for the end, so TioListLength falls short of
// the real end and a copy of that many bytes holds no end for the readers to
// stop at. The checks therefore take only the single byte as the end.
inline bool IsEndByte(size_t tagBytes) { return tagBytes == 1; }

// Decodes the record at list[pos] of a possibly damaged list of size bytes; on
// a record, pos moves behind its value, which lies wholly inside the size.
inline Checked DecodeRecordChecked(const unsigned char* list, size_t size, size_t& pos, Record& r)
{
    bool tooWide;
    r.start = list + pos;
    const size_t tagStart = pos;
    if (!ReadNumberChecked(list, size, pos, r.tag, tooWide))
        return Checked::kDamaged;
    if (r.tag == 0)
        return IsEndByte(pos - tagStart) ? Checked::kEnd : Checked::kDamaged;
    if (!ReadNumberChecked(list, size, pos, r.length, tooWide))
        return Checked::kDamaged;
    if (r.length > size - pos)
        return Checked::kDamaged;
    r.value = list + pos;
    pos += r.length;
    r.next = list + pos;
    return Checked::kRecord;
}

inline unsigned char* PutNumber(unsigned char* p, uint32_t value)
{
    do {
        unsigned char b = value & 0x7F;
        value >>= 7;
        if (value != 0)
            b |= 0x80;
        *p++ = b;
    } while (value != 0);
    return p;
}

inline unsigned char* PutLittleEndian(unsigned char* p, uint64_t value, int count)
{
    for (int i = 0; i < count; ++i) {
        *p++ = static_cast<unsigned char>(value);
        value >>= 8;
    }
    return p;
}

// Unsigned little-endian number of count bytes (at most 8).
inline uint64_t ReadLittleEndian(const unsigned char* p, uint32_t count)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < count; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

inline uint64_t DoubleBits(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline double BitsDouble(uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Fewest bytes (1 to 4) that hold value as an unsigned 32-bit number.
inline int IntByteCount(uint32_t value)
{
    int n = 1;
    while ((value >>= 8) != 0)
        ++n;
    return n;
}

// First record with the tag, or false.
bool FindRecord(const unsigned char* list, uint32_t tag, Record& r);
// Moves the rest of the list down over the record; returns the new list length.
int RemoveRecord(unsigned char* list, const Record& r);
// Length of the list that starts at list and ends at end (the end byte).
inline int LengthTo(const unsigned char* list, const unsigned char* end) { return static_cast<int>(end - list) + 1; }

}  // namespace tio_detail
