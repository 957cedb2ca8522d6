#pragma once
// The multiply-accumulate of repair, one translation unit per instruction set:
// dst ^= factor * src over little-endian 16-bit words of GF(2^16). bytes is
// even. Every kernel gives the scalar reference's bytes.
//
// The vector kernels split each word into four nibbles and look each nibble's
// product up in a 16-entry table with a byte shuffle (low and high product
// bytes in separate tables: eight 16-byte tables per factor).
#include <cstddef>
#include <cstdint>

namespace par2 {

// The split tables of one factor: table[2 * k] and table[2 * k + 1] hold the
// low and high bytes of factor * (n << 4k) for n = 0..15.
struct alignas(32) MulTables
{
    uint8_t table[8][16];
};
void BuildMulTables(uint16_t factor, MulTables* out);

using MulAddKernel = void (*)(uint8_t* dst, const uint8_t* src, size_t bytes, const MulTables& tables);

void MulAddScalar(uint8_t* dst, const uint8_t* src, size_t bytes, const MulTables& tables);
void MulAddSsse3(uint8_t* dst, const uint8_t* src, size_t bytes, const MulTables& tables);
void MulAddAvx2(uint8_t* dst, const uint8_t* src, size_t bytes, const MulTables& tables);

// dst[j] ^= factor_j * src for j < count, tables[j] being factor_j's tables:
// the same input into several accumulators, split into nibbles once. Each
// gives the bytes of its single kernel applied count times.
using MulAddManyKernel = void (*)(uint8_t* const* dst, const MulTables* tables, size_t count, const uint8_t* src,
                                  size_t bytes);
void MulAddManyScalar(uint8_t* const* dst, const MulTables* tables, size_t count, const uint8_t* src, size_t bytes);
void MulAddManySsse3(uint8_t* const* dst, const MulTables* tables, size_t count, const uint8_t* src, size_t bytes);
void MulAddManyAvx2(uint8_t* const* dst, const MulTables* tables, size_t count, const uint8_t* src, size_t bytes);
MulAddManyKernel ChosenMulAddMany();

// The kernel GetSimdLevel() chooses, and its name ("scalar", "ssse3", "avx2").
MulAddKernel ChosenMulAdd();
const char* ChosenMulAddName();

// dst ^= factor * src with the chosen kernel (factor 0 adds nothing, 1 is XOR).
void MulAdd(uint8_t* dst, const uint8_t* src, size_t bytes, uint16_t factor);

}  // namespace par2
