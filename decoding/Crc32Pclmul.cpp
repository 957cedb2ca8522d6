// CRC-32 by carry-less multiplication: the input is folded 128 bits at a time
// in eight independent lanes (to hide the multiply latency), the lanes are
// folded into one, and a Barrett reduction gives the 32-bit remainder. Where
// the CPU multiplies two 128-bit lanes per instruction (VPCLMULQDQ with AVX2)
// the eight lanes live in four 256-bit registers. The constants are x^k mod P
// for the reflected polynomial 0xEDB88320.
#include <immintrin.h>

#include "core/Simd.h"
#include "decoding/Crc32.h"

#define VANTLE_PCLMUL __attribute__((target("sse4.1,pclmul")))
#define VANTLE_VPCLMUL __attribute__((target("avx2,vpclmulqdq,sse4.1,pclmul")))

namespace {

constexpr long long kFold1024Lo = 0x01e88ef372;  // x^(1024+32) mod P, reflected
constexpr long long kFold1024Hi = 0x014a7fe880;  // x^(1024-32) mod P, reflected

VANTLE_PCLMUL inline __m128i Fold(__m128i x, __m128i k, __m128i data)
{
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

// Folds eight lanes (x[0] the oldest) to one, takes the remaining whole
// 64- and 16-byte blocks of p and reduces to the 32-bit register.
VANTLE_PCLMUL inline uint32_t FinishFold(__m128i x1, __m128i x2, __m128i x3, __m128i x4, __m128i x5, __m128i x6,
                                         __m128i x7, __m128i x8, bool eight, const uint8_t* p, size_t length)
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);  // fold by 512 bits
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);  // fold by 128 bits
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
    if (eight) {
        // Lanes 1-4 move forward by 512 bits onto lanes 5-8.
        x1 = Fold(x1, k1k2, x5);
        x2 = Fold(x2, k1k2, x6);
        x3 = Fold(x3, k1k2, x7);
        x4 = Fold(x4, k1k2, x8);
    }
    while (length >= 64) {
        const __m128i* q = reinterpret_cast<const __m128i*>(p);
        x1 = Fold(x1, k1k2, _mm_loadu_si128(q));
        x2 = Fold(x2, k1k2, _mm_loadu_si128(q + 1));
        x3 = Fold(x3, k1k2, _mm_loadu_si128(q + 2));
        x4 = Fold(x4, k1k2, _mm_loadu_si128(q + 3));
        p += 64;
        length -= 64;
    }
    x1 = Fold(x1, k3k4, x2);
    x1 = Fold(x1, k3k4, x3);
    x1 = Fold(x1, k3k4, x4);
    while (length >= 16) {
        x1 = Fold(x1, k3k4, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        p += 16;
        length -= 16;
    }
    // 128 bits to 64.
    __m128i t = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    // 64 bits to 32 (and 32 zero bits).
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask32);
    x1 = _mm_clmulepi64_si128(x1, k5, 0x00);
    x1 = _mm_xor_si128(x1, t);
    // Barrett reduction.
    t = _mm_and_si128(x1, mask32);
    t = _mm_clmulepi64_si128(t, poly, 0x10);
    t = _mm_and_si128(t, mask32);
    t = _mm_clmulepi64_si128(t, poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// crc is the running (complemented) register; length >= 64 and a multiple of 16.
VANTLE_PCLMUL uint32_t FoldBlocks(const uint8_t* p, size_t length, uint32_t crc)
{
    const __m128i* q = reinterpret_cast<const __m128i*>(p);
    __m128i x1 = _mm_xor_si128(_mm_loadu_si128(q), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = _mm_loadu_si128(q + 1);
    __m128i x3 = _mm_loadu_si128(q + 2);
    __m128i x4 = _mm_loadu_si128(q + 3);
    __m128i x5 = x1, x6 = x1, x7 = x1, x8 = x1;
    p += 64;
    length -= 64;
    bool eight = length >= 256;
    if (eight) {
        const __m128i k1024 = _mm_set_epi64x(kFold1024Hi, kFold1024Lo);
        q = reinterpret_cast<const __m128i*>(p);
        x5 = _mm_loadu_si128(q);
        x6 = _mm_loadu_si128(q + 1);
        x7 = _mm_loadu_si128(q + 2);
        x8 = _mm_loadu_si128(q + 3);
        p += 64;
        length -= 64;
        while (length >= 128) {
            q = reinterpret_cast<const __m128i*>(p);
            x1 = Fold(x1, k1024, _mm_loadu_si128(q));
            x2 = Fold(x2, k1024, _mm_loadu_si128(q + 1));
            x3 = Fold(x3, k1024, _mm_loadu_si128(q + 2));
            x4 = Fold(x4, k1024, _mm_loadu_si128(q + 3));
            x5 = Fold(x5, k1024, _mm_loadu_si128(q + 4));
            x6 = Fold(x6, k1024, _mm_loadu_si128(q + 5));
            x7 = Fold(x7, k1024, _mm_loadu_si128(q + 6));
            x8 = Fold(x8, k1024, _mm_loadu_si128(q + 7));
            p += 128;
            length -= 128;
        }
    }
    return FinishFold(x1, x2, x3, x4, x5, x6, x7, x8, eight, p, length);
}

VANTLE_VPCLMUL inline __m256i FoldWide(__m256i x, __m256i k, __m256i data)
{
    __m256i lo = _mm256_clmulepi64_epi128(x, k, 0x00);
    __m256i hi = _mm256_clmulepi64_epi128(x, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(lo, hi), data);
}

// As FoldBlocks, for length >= 256: lanes 1 and 2 in y1, 3 and 4 in y2, ...
VANTLE_VPCLMUL uint32_t FoldBlocksWide(const uint8_t* p, size_t length, uint32_t crc)
{
    const __m256i k1024 = _mm256_set_epi64x(kFold1024Hi, kFold1024Lo, kFold1024Hi, kFold1024Lo);
    const __m256i* q = reinterpret_cast<const __m256i*>(p);
    __m256i y1 = _mm256_xor_si256(_mm256_loadu_si256(q),
                                  _mm256_set_m128i(_mm_setzero_si128(), _mm_cvtsi32_si128(static_cast<int>(crc))));
    __m256i y2 = _mm256_loadu_si256(q + 1);
    __m256i y3 = _mm256_loadu_si256(q + 2);
    __m256i y4 = _mm256_loadu_si256(q + 3);
    p += 128;
    length -= 128;
    while (length >= 128) {
        q = reinterpret_cast<const __m256i*>(p);
        y1 = FoldWide(y1, k1024, _mm256_loadu_si256(q));
        y2 = FoldWide(y2, k1024, _mm256_loadu_si256(q + 1));
        y3 = FoldWide(y3, k1024, _mm256_loadu_si256(q + 2));
        y4 = FoldWide(y4, k1024, _mm256_loadu_si256(q + 3));
        p += 128;
        length -= 128;
    }
    return FinishFold(_mm256_castsi256_si128(y1), _mm256_extracti128_si256(y1, 1), _mm256_castsi256_si128(y2),
                      _mm256_extracti128_si256(y2, 1), _mm256_castsi256_si128(y3), _mm256_extracti128_si256(y3, 1),
                      _mm256_castsi256_si128(y4), _mm256_extracti128_si256(y4, 1), true, p, length);
}

bool UseWide()
{
    static const bool wide = [] {
        __builtin_cpu_init();
        return GetSimdLevel() == SimdLevel::Avx2 && __builtin_cpu_supports("vpclmulqdq");
    }();
    return wide;
}

}  // namespace

uint32_t Crc32UpdatePclmul(uint32_t crc, const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (length < 64)
        return Crc32UpdateZlib(crc, p, length);
    size_t folded = length & ~static_cast<size_t>(15);
    uint32_t c = folded >= 256 && UseWide() ? FoldBlocksWide(p, folded, ~crc) : FoldBlocks(p, folded, ~crc);
    return Crc32UpdateZlib(~c, p + folded, length - folded);
}
