/*
 * Turns multiplication and division in the field into adding and subtracting logarithms, followed
 * by one antilog lookup. All functions share one constant table object, and zero, which has no
 * logarithm, is answered before any lookup.
 */
#include "decoding/par2/Par2Gf.h"

#include <array>
#include <vector>

namespace par2 {
namespace {

struct GfTables
{
    std::array<uint16_t, 65536> log{};
    std::array<uint16_t, 2 * 65536> exp{};  // doubled so that log a + log b needs no reduction
    std::vector<uint16_t> constants;

    GfTables()
    {
        uint32_t x = 1;
        for (int i = 0; i < kGfOrder; ++i) {
            exp[i] = static_cast<uint16_t>(x);
            exp[i + kGfOrder] = static_cast<uint16_t>(x);
            log[x] = static_cast<uint16_t>(i);
            x <<= 1;
            // Bit 16 is reduced away at once: 0x8000 doubled is 0x10000, which becomes 0x100B.
            if (x & 0x10000)
                x ^= kGfGenerator;
        }
        // Exponents sharing a factor (3, 5, 17, 257) with the group order give
        // constants of smaller order, which could make a repair matrix singular.
        for (uint32_t n = 0; n < 65536 && constants.size() < 32768; ++n) {
            // The exponents kept begin 1, 2, 4, 7, 8, so the first constants are 2, 4, 16, 128 and
            // 256.
            if (n % 3 != 0 && n % 5 != 0 && n % 17 != 0 && n % 257 != 0)
                constants.push_back(exp[n]);
        }
    }
};

const GfTables& Tables()
{
    // Built by the first caller; the language makes other threads wait until it is complete.
    static const GfTables tables;
    return tables;
}

}  // namespace

uint16_t GfMultiply(uint16_t a, uint16_t b)
{
    if (a == 0 || b == 0)
        return 0;
    const GfTables& t = Tables();
    return t.exp[t.log[a] + t.log[b]];
}

uint16_t GfDivide(uint16_t a, uint16_t b)
{
    if (a == 0 || b == 0)
        return 0;
    const GfTables& t = Tables();
    // Adding the order keeps the index from going negative: logs 2 and 5 give 65532.
    return t.exp[t.log[a] + kGfOrder - t.log[b]];
}

uint16_t GfInverse(uint16_t a) { return GfDivide(1, a); }

uint16_t GfPower(uint16_t a, uint32_t e)
{
    if (e == 0)
        return 1;
    if (a == 0)
        return 0;
    const GfTables& t = Tables();
    // The product of log and exponent can exceed 32 bits, so it is formed in 64 before the
    // reduction.
    uint64_t l = static_cast<uint64_t>(t.log[a]) * e % kGfOrder;
    return t.exp[l];
}

uint16_t GfExp2(uint32_t e) { return Tables().exp[e % kGfOrder]; }

uint16_t InputConstant(int index)
{
    const GfTables& t = Tables();
    if (index < 0 || index >= static_cast<int>(t.constants.size()))
        return 0;
    return t.constants[index];
}

}  // namespace par2
