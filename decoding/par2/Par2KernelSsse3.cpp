// The multiply-accumulate on 16-byte vectors: 16 words per step, nibble
// products looked up with PSHUFB.
#include <immintrin.h>

#include "decoding/par2/Par2Kernels.h"

// Enables SSSE3 for the marked function alone; it may be called only on a processor that has it.
#define VANTLE_SSSE3 __attribute__((target("ssse3")))

namespace par2 {

VANTLE_SSSE3 void MulAddSsse3(uint8_t* dst, const uint8_t* src, size_t bytes, const MulTables& t)
{
    __m128i tab[8];
    // An aligned load, which faults on an unaligned address; MulTables is aligned to 32 bytes, so
    // each 16-byte row qualifies.
    for (int k = 0; k < 8; ++k)
        tab[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.table[k]));
    const __m128i mask = _mm_set1_epi8(0x0F);
    // Gathers the even (low) bytes of the words into the lower half and the odd
    // (high) bytes into the upper half.
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), split);
        __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16)), split);
        // lo now holds the low bytes of all 16 words in order, and hi their high bytes.
        __m128i lo = _mm_unpacklo_epi64(a, b);
        __m128i hi = _mm_unpackhi_epi64(a, b);
        __m128i n0 = _mm_and_si128(lo, mask);
        // The shift crosses byte borders within a word, so the mask must come after it to leave
        // just the upper nibble of each byte.
        __m128i n1 = _mm_and_si128(_mm_srli_epi16(lo, 4), mask);
        __m128i n2 = _mm_and_si128(hi, mask);
        __m128i n3 = _mm_and_si128(_mm_srli_epi16(hi, 4), mask);
        __m128i rl = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(tab[0], n0), _mm_shuffle_epi8(tab[2], n1)),
                                   _mm_xor_si128(_mm_shuffle_epi8(tab[4], n2), _mm_shuffle_epi8(tab[6], n3)));
        __m128i rh = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(tab[1], n0), _mm_shuffle_epi8(tab[3], n1)),
                                   _mm_xor_si128(_mm_shuffle_epi8(tab[5], n2), _mm_shuffle_epi8(tab[7], n3)));
        __m128i* d = reinterpret_cast<__m128i*>(dst + i);
        // The low unpack pairs the product bytes of words 0-7, the high one those of words 8-15,
        // back in little-endian order.
        _mm_storeu_si128(d, _mm_xor_si128(_mm_loadu_si128(d), _mm_unpacklo_epi8(rl, rh)));
        _mm_storeu_si128(d + 1, _mm_xor_si128(_mm_loadu_si128(d + 1), _mm_unpackhi_epi8(rl, rh)));
    }
    // At most 31 bytes remain; a call with fewer than 32 is done wholly by the scalar kernel.
    if (i < bytes)
        MulAddScalar(dst + i, src + i, bytes - i, t);
}

// Runs the single kernel once per accumulator, so src is split anew each time. It uses no vector
// instructions itself and needs no target attribute.
void MulAddManySsse3(uint8_t* const* dst, const MulTables* tables, size_t count, const uint8_t* src, size_t bytes)
{
    for (size_t j = 0; j < count; ++j)
        MulAddSsse3(dst[j], src, bytes, tables[j]);
}

}  // namespace par2
