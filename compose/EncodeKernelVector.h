#pragma once
// Pieces shared by the SSE2, SSSE3 and AVX2 encoder kernels. Each function
// carries the instruction set it needs; a kernel of a wider set inlines them.
#include <immintrin.h>

#include <algorithm>

#include "compose/EncodeKernels.h"

#define VANTLE_ENC_SSE2 __attribute__((target("sse2")))
#define VANTLE_ENC_SSSE3 __attribute__((target("ssse3")))

// A step whose widened characters run past a line's 127th column keeps only
// the bytes whose characters start before it (where the middle-of-line rules
// hold): room is the columns left before it (1 to 63), marks has a bit per
// '=' among the widened characters. Gives the characters kept (room, or one
// more when the last one starts an escape) and sets *bytes to the bytes kept
// (room less the escaped characters that follow their '=' within it).
inline uint32_t YencKeptCharacters(uint64_t marks, uint32_t room, uint32_t* bytes)
{
    const uint64_t within = (uint64_t{1} << room) - 1;
    *bytes = room - static_cast<uint32_t>(__builtin_popcountll((marks << 1) & within));
    return room + static_cast<uint32_t>((marks >> (room - 1)) & 1);
}

// At a line's start TAB, blank and '.' are escaped too.
inline uint32_t YencLineStartEscape(uint8_t b)
{
    const uint8_t c = static_cast<uint8_t>(b + 42);
    return c == '\t' || c == ' ' || c == '.' ? 1 : 0;
}

// Escaped positions of 16 encoded characters: NUL, LF, CR and '='.
VANTLE_ENC_SSE2 inline uint32_t YencEscapes16(__m128i e)
{
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(e, _mm_setzero_si128()), _mm_cmpeq_epi8(e, _mm_set1_epi8('\n'))),
                     _mm_or_si128(_mm_cmpeq_epi8(e, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(e, _mm_set1_epi8('='))));
    return static_cast<uint32_t>(_mm_movemask_epi8(hit));
}

// The 8 characters of a group widened by their escapes (mask m) and stored at
// out; source holds the characters in bytes 0-7 and the same plus 64 in bytes
// 8-15. Returns the characters written (16 bytes are stored).
VANTLE_ENC_SSSE3 inline uint32_t YencExpandGroup(__m128i source, uint32_t m, uint8_t* out)
{
    const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kYencExpand.idx[m]));
    const __m128i equals = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kYencExpand.equals[m]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi8(_mm_shuffle_epi8(source, idx), equals));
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
