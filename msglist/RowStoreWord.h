#pragma once
// The packed word of a row entry: bits 0-7 level (signed), 8-15 caller flags,
// 16-23 and 24-31 the icon bytes of image lists 1 and 2 (signed), 32-42 the
// display bits. Used only by the row store's own files.
#include <cstdint>

#include "msglist/RowStore.h"

namespace rowword {

inline uint64_t Pack(int level, uint8_t flags, int state0, int state1, uint32_t display)
{
    return static_cast<uint64_t>(static_cast<uint8_t>(level)) | static_cast<uint64_t>(flags) << 8 |
           static_cast<uint64_t>(static_cast<uint8_t>(state0)) << 16 |
           static_cast<uint64_t>(static_cast<uint8_t>(state1)) << 24 |
           static_cast<uint64_t>(display & kRowDisplayBits) << 32;
}

inline int Level(const RowEntry& e) { return static_cast<int8_t>(e.word & 0xFF); }
inline void SetLevel(RowEntry& e, int level) { e.word = (e.word & ~uint64_t{0xFF}) | static_cast<uint8_t>(level); }
inline uint8_t Flags(const RowEntry& e) { return static_cast<uint8_t>(e.word >> 8); }
inline void SetFlags(RowEntry& e, uint8_t flags) { e.word = (e.word & ~(uint64_t{0xFF} << 8)) | uint64_t{flags} << 8; }
inline int State(const RowEntry& e, int slot) { return static_cast<int8_t>(e.word >> (16 + 8 * slot)); }
inline void SetState(RowEntry& e, int slot, int value)
{
    const int shift = 16 + 8 * slot;
    e.word = (e.word & ~(uint64_t{0xFF} << shift)) | uint64_t{static_cast<uint8_t>(value)} << shift;
}
inline uint32_t Display(const RowEntry& e) { return static_cast<uint32_t>(e.word >> 32); }
inline bool Has(const RowEntry& e, uint32_t bits) { return (Display(e) & bits) != 0; }
inline void SetBits(RowEntry& e, uint32_t bits) { e.word |= static_cast<uint64_t>(bits) << 32; }
inline void ClearBits(RowEntry& e, uint32_t bits) { e.word &= ~(static_cast<uint64_t>(bits) << 32); }

}  // namespace rowword
