// The multiply-accumulate on 32-byte vectors: 32 words per step, nibble
// products looked up with VPSHUFB (each 16-byte lane on its own).
#include <immintrin.h>

#include "decoding/par2/Par2Kernels.h"

// Enables AVX2 for the marked functions alone, so the rest of the program can be built for older
// processors. They may be called only where the processor has AVX2.
#define VANTLE_AVX2 __attribute__((target("avx2")))

namespace par2 {

VANTLE_AVX2 void MulAddAvx2(uint8_t* dst, const uint8_t* src, size_t bytes, const MulTables& t)
{
    // The byte shuffle looks up within its own 16-byte lane, so both lanes need a copy of each
    // table. The aligned load relies on the alignment of MulTables.
    __m256i tab[8];
    for (int k = 0; k < 8; ++k)
        tab[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.table[k])));
    const __m256i mask = _mm256_set1_epi8(0x0F);
    const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12,
                                           14, 1, 3, 5, 7, 9, 11, 13, 15);
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        // Per lane: a's low bytes, b's low bytes (lo); a's high bytes, b's high bytes (hi).
        __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), split);
        __m256i b = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32)), split);
        // The unpack also works per lane. With the words numbered 0 to 31, lo holds the low bytes
        // of words 0-7 and 16-23 in its first lane, and of 8-15 and 24-31 in its second; hi holds
        // the high bytes in the same order.
        __m256i lo = _mm256_unpacklo_epi64(a, b);
        __m256i hi = _mm256_unpackhi_epi64(a, b);
        __m256i n0 = _mm256_and_si256(lo, mask);
        // There is no shift of single bytes, so the 16-bit shift drags in bits of the neighbour,
        // which the mask removes: 0x3C5A becomes 0x03C5, whose low byte 0xC5 is masked to 5.
        __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(lo, 4), mask);
        __m256i n2 = _mm256_and_si256(hi, mask);
        __m256i n3 = _mm256_and_si256(_mm256_srli_epi16(hi, 4), mask);
        // A word's product is the XOR of its nibbles' products. For 0x1234 the low byte comes from
        // entry 4 of table 0, 3 of table 2, 2 of table 4 and 1 of table 6; the odd tables give the
        // high byte.
        __m256i rl =
            _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(tab[0], n0), _mm256_shuffle_epi8(tab[2], n1)),
                             _mm256_xor_si256(_mm256_shuffle_epi8(tab[4], n2), _mm256_shuffle_epi8(tab[6], n3)));
        __m256i rh =
            _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(tab[1], n0), _mm256_shuffle_epi8(tab[3], n1)),
                             _mm256_xor_si256(_mm256_shuffle_epi8(tab[5], n2), _mm256_shuffle_epi8(tab[7], n3)));
        __m256i* d = reinterpret_cast<__m256i*>(dst + i);
        // Interleaving low and high product bytes per lane undoes the order made above: the low
        // unpack yields words 0-15 and the high one words 16-31, so no permute across lanes is
        // needed.
        _mm256_storeu_si256(d, _mm256_xor_si256(_mm256_loadu_si256(d), _mm256_unpacklo_epi8(rl, rh)));
        _mm256_storeu_si256(d + 1, _mm256_xor_si256(_mm256_loadu_si256(d + 1), _mm256_unpackhi_epi8(rl, rh)));
    }
    // Fewer than 64 bytes are left. Of 100 bytes, 64 are done here and 36 go on to the SSSE3
    // kernel, which does 32 and leaves 4 to the scalar one.
    if (i < bytes)
        MulAddSsse3(dst + i, src + i, bytes - i, t);
}

// Loads one table into both lanes at the point of use, as the tables of several factors would not
// fit in the sixteen vector registers.
VANTLE_AVX2 static inline __m256i Table(const MulTables& t, int k)
{
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.table[k])));
}

// Each 64-byte step of the input is split into its four nibble vectors once;
// every accumulator then takes its eight lookups from them, its tables
// loaded from memory.
VANTLE_AVX2 void MulAddManyAvx2(uint8_t* const* dst, const MulTables* tables, size_t count, const uint8_t* src,
                                size_t bytes)
{
    const __m256i mask = _mm256_set1_epi8(0x0F);
    const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12,
                                           14, 1, 3, 5, 7, 9, 11, 13, 15);
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), split);
        __m256i b = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32)), split);
        __m256i lo = _mm256_unpacklo_epi64(a, b);
        __m256i hi = _mm256_unpackhi_epi64(a, b);
        __m256i n0 = _mm256_and_si256(lo, mask);
        __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(lo, 4), mask);
        __m256i n2 = _mm256_and_si256(hi, mask);
        __m256i n3 = _mm256_and_si256(_mm256_srli_epi16(hi, 4), mask);
        for (size_t j = 0; j < count; ++j) {
            const MulTables& t = tables[j];
            __m256i rl = _mm256_xor_si256(
                _mm256_xor_si256(_mm256_shuffle_epi8(Table(t, 0), n0), _mm256_shuffle_epi8(Table(t, 2), n1)),
                _mm256_xor_si256(_mm256_shuffle_epi8(Table(t, 4), n2), _mm256_shuffle_epi8(Table(t, 6), n3)));
            __m256i rh = _mm256_xor_si256(
                _mm256_xor_si256(_mm256_shuffle_epi8(Table(t, 1), n0), _mm256_shuffle_epi8(Table(t, 3), n1)),
                _mm256_xor_si256(_mm256_shuffle_epi8(Table(t, 5), n2), _mm256_shuffle_epi8(Table(t, 7), n3)));
            __m256i* d = reinterpret_cast<__m256i*>(dst[j] + i);
            _mm256_storeu_si256(d, _mm256_xor_si256(_mm256_loadu_si256(d), _mm256_unpacklo_epi8(rl, rh)));
            _mm256_storeu_si256(d + 1, _mm256_xor_si256(_mm256_loadu_si256(d + 1), _mm256_unpackhi_epi8(rl, rh)));
        }
    }
    // The tail is finished one accumulator at a time, each with its own tables, from the offset
    // where the vector loop stopped.
    if (i < bytes) {
        for (size_t j = 0; j < count; ++j)
            MulAddSsse3(dst[j] + i, src + i, bytes - i, tables[j]);
    }
}

}  // namespace par2
