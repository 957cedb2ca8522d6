#include "decoding/par2/Par2Crc.h"

#include "decoding/Crc32.h"

namespace par2 {
namespace {

constexpr uint32_t kPoly = 0xEDB88320;

// a * b modulo the CRC polynomial, both in reflected bit order.
uint32_t MultiplyModP(uint32_t a, uint32_t b)
{
    uint32_t m = 1u << 31;
    uint32_t p = 0;
    for (;;) {
        if (a & m) {
            p ^= b;
            if ((a & (m - 1)) == 0)
                break;
        }
        m >>= 1;
        b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
    }
    return p;
}

// x^(8 * bytes) modulo the polynomial: the factor that moves a CRC past bytes zero bytes.
uint32_t ShiftFactor(uint64_t bytes)
{
    uint32_t power = 1u << 30;  // x^1
    // Square up to x^8 first: x^(2^3).
    for (int i = 0; i < 3; ++i)
        power = MultiplyModP(power, power);
    uint32_t p = 1u << 31;  // x^0
    while (bytes) {
        if (bytes & 1)
            p = MultiplyModP(power, p);
        bytes >>= 1;
        power = MultiplyModP(power, power);
    }
    return p;
}

}  // namespace

RollingCrc::RollingCrc(uint64_t window)
{
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
        m_byte[b] = c;
    }
    // The CRC of [out, X) is shift(crc(out)) ^ crc(X) for the |X| = window - 1
    // bytes after it, so crc(X) is the window's CRC with that term removed.
    uint32_t factor = ShiftFactor(window - 1);
    for (uint32_t b = 0; b < 256; ++b) {
        uint8_t byte = static_cast<uint8_t>(b);
        m_out[b] = MultiplyModP(factor, Crc32Update(0, &byte, 1));
    }
}

uint32_t Crc32ZeroExtend(uint32_t crc, uint64_t zeros)
{
    // crc(D + Z) = shift(crc(D)) ^ crc(Z), the CRC of a concatenation.
    static const uint8_t kZero[4096] = {};
    uint32_t zeroCrc = 0;
    for (uint64_t left = zeros; left > 0;) {
        uint64_t n = left < sizeof kZero ? left : sizeof kZero;
        zeroCrc = Crc32Update(zeroCrc, kZero, static_cast<size_t>(n));
        left -= n;
    }
    return MultiplyModP(ShiftFactor(zeros), crc) ^ zeroCrc;
}

}  // namespace par2
