#include <cstring>

#include "decoding/par2/Par2Gf.h"
#include "decoding/par2/Par2Kernels.h"

namespace par2 {

void BuildMulTables(uint16_t factor, MulTables* out)
{
    // Multiplying by a constant is linear over the bits: each table entry is
    // the XOR of the products of its bits, and the product with the next bit
    // is the last one times two (a shift, reduced by the generator).
    uint16_t bit = factor;
    for (int k = 0; k < 4; ++k) {
        uint16_t basis[4];
        for (uint16_t& b : basis) {
            b = bit;
            bit = static_cast<uint16_t>((bit << 1) ^ ((bit & 0x8000) ? (kGfGenerator & 0xFFFF) : 0));
        }
        uint16_t product[16];
        product[0] = 0;
        for (int n = 1; n < 16; ++n)
            product[n] = static_cast<uint16_t>(product[n & (n - 1)] ^ basis[__builtin_ctz(static_cast<unsigned>(n))]);
        for (int n = 0; n < 16; ++n) {
            out->table[2 * k][n] = static_cast<uint8_t>(product[n] & 0xFF);
            out->table[2 * k + 1][n] = static_cast<uint8_t>(product[n] >> 8);
        }
    }
}

void MulAddScalar(uint8_t* dst, const uint8_t* src, size_t bytes, const MulTables& t)
{
    // Two 256-entry tables (product of the low byte, of the high byte) from the
    // nibble tables: one lookup per byte in the loop.
    uint16_t lo[256];
    uint16_t hi[256];
    for (int b = 0; b < 256; ++b) {
        int n0 = b & 15;
        int n1 = b >> 4;
        lo[b] = static_cast<uint16_t>((t.table[0][n0] ^ t.table[2][n1]) | ((t.table[1][n0] ^ t.table[3][n1]) << 8));
        hi[b] = static_cast<uint16_t>((t.table[4][n0] ^ t.table[6][n1]) | ((t.table[5][n0] ^ t.table[7][n1]) << 8));
    }
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint16_t p = static_cast<uint16_t>(lo[src[i]] ^ hi[src[i + 1]]);
        dst[i] = static_cast<uint8_t>(dst[i] ^ (p & 0xFF));
        dst[i + 1] = static_cast<uint8_t>(dst[i + 1] ^ (p >> 8));
    }
}

void MulAddManyScalar(uint8_t* const* dst, const MulTables* tables, size_t count, const uint8_t* src, size_t bytes)
{
    for (size_t j = 0; j < count; ++j)
        MulAddScalar(dst[j], src, bytes, tables[j]);
}

}  // namespace par2
