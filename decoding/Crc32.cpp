#include "decoding/Crc32.h"

#include <zlib.h>

#include <climits>

#include "core/Simd.h"

namespace {

bool UsePclmul()
{
    static const bool use = GetSimdLevel() != SimdLevel::Scalar && CpuHasPclmul();
    return use;
}

}  // namespace

uint32_t Crc32UpdateZlib(uint32_t crc, const void* data, size_t length)
{
    const Bytef* p = static_cast<const Bytef*>(data);
    uLong c = crc;
    // zlib takes the length as an unsigned int.
    while (length > 0) {
        uInt n = length > UINT_MAX ? UINT_MAX : static_cast<uInt>(length);
        c = crc32(c, p, n);
        p += n;
        length -= n;
    }
    return static_cast<uint32_t>(c);
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t length)
{
    if (UsePclmul())
        return Crc32UpdatePclmul(crc, data, length);
    return Crc32UpdateZlib(crc, data, length);
}

const char* Crc32KernelName() { return UsePclmul() ? "pclmul" : "zlib"; }
