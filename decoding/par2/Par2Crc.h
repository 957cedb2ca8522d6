#pragma once
// The CRC-32 of a window sliding one byte at a time over a file: the CRC of
// bytes [p + 1, p + 1 + W) from that of [p, p + W), the byte leaving and the
// byte entering, in two table lookups.
#include <cstdint>

namespace par2 {

class RollingCrc
{
public:
    explicit RollingCrc(uint64_t window);
    uint32_t Roll(uint32_t crc, uint8_t out, uint8_t in) const
    {
        uint32_t c = ~(crc ^ m_out[out]);
        c = m_byte[(c ^ in) & 0xFF] ^ (c >> 8);
        return ~c;
    }

private:
    uint32_t m_byte[256];
    uint32_t m_out[256];
};

// The CRC-32 of data followed by zeros bytes of zero: crc is that of data.
uint32_t Crc32ZeroExtend(uint32_t crc, uint64_t zeros);

}  // namespace par2
