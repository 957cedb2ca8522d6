#pragma once
// Pieces shared by the SSE2, SSSE3 and AVX2 encoder kernels. Each function
// carries the instruction set it needs; a kernel of a wider set inlines them.
#include <immintrin.h>

#include <algorithm>

#include "compose/EncodeKernels.h"

#define VANTLE_ENC_SSE2 __attribute__((target("sse2")))
#define VANTLE_ENC_SSSE3 __attribute__((target("ssse3")))

// Input bytes of a step that may be kept as encoded: those whose characters
// start before a line's 128th column (index 127), where the middle-of-line
// rules hold. escapes has a bit per escaped byte of the step.
inline uint32_t YencKeptBytes(uint32_t escapes, uint32_t width, uint32_t column)
{
    uint32_t k = 0;
    while (k < width && column <= kYencLineLength - 2) {
        column += 1 + ((escapes >> k) & 1);
        k++;
    }
    return k;
}

// Output characters of the first kept bytes of a step.
inline uint32_t YencKeptLength(uint32_t escapes, uint32_t kept)
{
    const uint32_t below = kept >= 32 ? ~0u : (1u << kept) - 1;
    return kept + static_cast<uint32_t>(__builtin_popcount(escapes & below));
}

// Escaped positions of 16 encoded characters: NUL, LF, CR and '='.
VANTLE_ENC_SSE2 inline uint32_t YencEscapes16(__m128i e)
{
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(e, _mm_setzero_si128()), _mm_cmpeq_epi8(e, _mm_set1_epi8('\n'))),
                     _mm_or_si128(_mm_cmpeq_epi8(e, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(e, _mm_set1_epi8('='))));
    return static_cast<uint32_t>(_mm_movemask_epi8(hit));
}

// The low 8 characters of e widened by their escapes (mask m) and stored at
// out; returns the characters written (16 bytes are stored).
VANTLE_ENC_SSSE3 inline uint32_t YencExpandGroup(__m128i e, uint32_t m, uint8_t* out)
{
    const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kYencExpand.idx[m]));
    const __m128i mark = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kYencExpand.mark[m]));
    __m128i x = _mm_shuffle_epi8(e, idx);
    x = _mm_or_si128(_mm_andnot_si128(mark, x), _mm_and_si128(mark, _mm_set1_epi8('=')));
    x = _mm_add_epi8(x, _mm_and_si128(_mm_slli_si128(mark, 1), _mm_set1_epi8(64)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
    return kYencExpand.length[m];
}

// The sixteen 6-bit values of the four 3-byte groups in in[0, 12), in output
// order (in is a 16-byte load; its last 4 bytes are not used).
VANTLE_ENC_SSSE3 inline __m128i SextetsOf12(__m128i in)
{
    in = _mm_shuffle_epi8(in, _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1));
    const __m128i t0 = _mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00));
    const __m128i t1 = _mm_mulhi_epu16(t0, _mm_set1_epi32(0x04000040));
    const __m128i t2 = _mm_and_si128(in, _mm_set1_epi32(0x003f03f0));
    const __m128i t3 = _mm_mullo_epi16(t2, _mm_set1_epi32(0x01000010));
    return _mm_or_si128(t1, t3);
}

// 6-bit values as characters of the base64 alphabet.
VANTLE_ENC_SSSE3 inline __m128i Base64Chars(__m128i v)
{
    __m128i shift = _mm_subs_epu8(v, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), v);
    shift = _mm_or_si128(shift, _mm_and_si128(upper, _mm_set1_epi8(13)));
    const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    return _mm_add_epi8(_mm_shuffle_epi8(offsets, shift), v);
}

// 6-bit values as UU characters: v + 32, the grave accent for 0.
VANTLE_ENC_SSSE3 inline __m128i UuChars(__m128i v)
{
    const __m128i zero = _mm_cmpeq_epi8(v, _mm_setzero_si128());
    return _mm_add_epi8(_mm_add_epi8(v, _mm_set1_epi8(32)), _mm_and_si128(zero, _mm_set1_epi8(64)));
}
