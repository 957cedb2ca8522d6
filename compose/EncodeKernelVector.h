#pragma once
// Pieces shared by the SSE2, SSSE3 and AVX2 encoder kernels. Each function
// carries the instruction set it needs; a kernel of a wider set inlines them.
// The loops are templates over a step type that holds a kernel's vector width
// and operations; each kernel file instantiates them inside a function of its
// own instruction set, which they are forced inline into.
#include <immintrin.h>

#include <algorithm>

#include "compose/EncodeKernels.h"

#define VANTLE_ENC_SSE2 __attribute__((target("sse2")))
#define VANTLE_ENC_SSSE3 __attribute__((target("ssse3")))
// The loops below take on the instruction set of the kernel that calls them.
#define VANTLE_ENC_LOOP __attribute__((always_inline))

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

// The sixteen UU characters of in[0, 12) (a 16-byte load).
VANTLE_ENC_SSSE3 inline void UuStep12(const uint8_t* in, uint8_t* out)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     UuChars(SextetsOf12(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)))));
}

// yEnc: Step::kBytes bytes per step, stored whole when no character needs an
// escape. A step with escapes is widened in groups of 8 bytes by the shuffle
// table when Step::kWidens, else goes through the scalar rules byte by byte;
// only bytes whose characters start before a line's last column are kept (the
// line's last character and the part's last byte take the scalar rules; a
// line's first byte is marked for escape in the step). A Step object holds one
// step's characters (no vector crosses a call made outside its instruction set):
//   void Load(const uint8_t* in)      in[0, kBytes) plus 42
//   uint32_t Escapes()                a bit per character to escape
//   void Store(uint8_t* out)
//   void Groups(__m128i* g)           (kWidens) each group of 8 characters in
//                                     bytes 0-7, the same plus 64 in 8-15
template <typename Step>
VANTLE_ENC_LOOP inline size_t YencEncodeSteps(const uint8_t* in, size_t n, uint8_t* out, uint32_t* column,
                                              bool partEnds, uint64_t* lines)
{
    constexpr uint32_t kBytes = Step::kBytes;
    Step step;
    uint8_t* o = out;
    uint32_t col = *column;
    const size_t reserve = partEnds ? 1 : 0;
    size_t i = 0;
    while (i < n) {
        if (col >= kYencLineLength - 1 || i + kBytes + reserve > n) {
            o = YencEncodeByte(in[i], o, &col, partEnds && i + 1 == n, lines);
            i++;
            continue;
        }
        step.Load(in + i);
        const uint32_t m = step.Escapes() | (col == 0 ? YencLineStartEscape(in[i]) : 0);
        if (m == 0) {
            step.Store(o);
            const uint32_t k = std::min<uint32_t>(kBytes, kYencLineLength - 1 - col);
            o += k;
            col += k;
            i += k;
            continue;
        }
        if constexpr (!Step::kWidens) {
            for (size_t end = i + kBytes; i < end; i++)
                o = YencEncodeByte(in[i], o, &col, false, lines);
        } else {
            constexpr uint32_t kGroups = kBytes / 8;
            __m128i groups[kGroups];
            step.Groups(groups);
            // ends[g]: the characters of groups 0 to g.
            uint32_t ends[kGroups];
            uint32_t length = 0;
            // Unrolled, so the groups stay in registers.
#pragma GCC unroll 4
            for (uint32_t g = 0; g < kGroups; g++) {
                length += YencExpandGroup(groups[g], (m >> (8 * g)) & 0xFF, o + length);
                ends[g] = length;
            }
            if (col + length <= kYencLineLength - 1) {
                o += length;
                col += length;
                i += kBytes;
                continue;
            }
            uint64_t marks = kYencExpand.markBits[m & 0xFF];
#pragma GCC unroll 4
            for (uint32_t g = 1; g < kGroups; g++)
                marks |= uint64_t{kYencExpand.markBits[(m >> (8 * g)) & 0xFF]} << ends[g - 1];
            uint32_t kept;
            const uint32_t keptLength = YencKeptCharacters(marks, kYencLineLength - 1 - col, &kept);
            o += keptLength;
            col += keptLength;
            i += kept;
            if (col >= kYencLineLength) {
                o[0] = '\r';
                o[1] = '\n';
                o += 2;
                col = 0;
                ++*lines;
            }
        }
    }
    *column = col;
    return static_cast<size_t>(o - out);
}

// Base64: Step::kTriplets bytes give 4/3 as many characters per step
// (Step::Base64(in, out)); the last 9 bytes of a full line and a short last
// line go through the scalar groups.
template <typename Step>
VANTLE_ENC_LOOP inline size_t Base64EncodeSteps(const uint8_t* in, size_t n, uint8_t* out)
{
    constexpr size_t kVectorBytes = 48;  // the whole steps of a 57-byte line
    uint8_t* o = out;
    size_t at = 0;
    for (; n - at >= kBase64LineBytes; at += kBase64LineBytes) {
        const uint8_t* line = in + at;
        for (size_t k = 0; k < kVectorBytes; k += Step::kTriplets, o += Step::kTriplets / 3 * 4)
            Step::Base64(line + k, o);
        for (size_t g = kVectorBytes; g < kBase64LineBytes; g += 3, o += 4)
            Base64EncodeGroup(line + g, 3, o);
        o[0] = '\r';
        o[1] = '\n';
        o += 2;
    }
    if (at < n)
        o += Base64EncodeScalar(in + at, n - at, o);
    return static_cast<size_t>(o - out);
}

// UU: the length character, then Step::kTriplets bytes per step
// (Step::Uu(in, out)) and 12-byte steps up to 36 bytes, the last 9 bytes of a
// full line and a short last line through the scalar groups.
template <typename Step>
VANTLE_ENC_LOOP inline size_t UuEncodeSteps(const uint8_t* in, size_t n, uint8_t* out)
{
    constexpr size_t kVectorBytes = 36;  // the whole 12-byte steps of a 45-byte line
    uint8_t* o = out;
    size_t at = 0;
    for (; n - at >= kUuLineBytes; at += kUuLineBytes) {
        const uint8_t* line = in + at;
        *o++ = static_cast<uint8_t>(kUuLineBytes + 32);
        size_t k = 0;
        for (; k + Step::kTriplets <= kVectorBytes; k += Step::kTriplets, o += Step::kTriplets / 3 * 4)
            Step::Uu(line + k, o);
        for (; k < kVectorBytes; k += 12, o += 16)
            UuStep12(line + k, o);
        for (size_t g = kVectorBytes; g < kUuLineBytes; g += 3, o += 4)
            UuEncodeGroup(line + g, 3, o);
        o[0] = '\r';
        o[1] = '\n';
        o += 2;
    }
    if (at < n)
        o += UuEncodeScalar(in + at, n - at, o);
    return static_cast<size_t>(o - out);
}
