// Encoder kernels with SSSE3 byte shuffles. yEnc: 16 bytes per step; a step
// with escapes is widened group by group from a shuffle table, and only the
// bytes whose characters start before a line's last column are kept (the
// line's last character and the part's last byte take the scalar rules; a
// line's first byte is marked for escape in the step). Base64 and UU:
// 12 bytes give 16 characters per step, the last 9 bytes of a full line and
// short lines go through the scalar groups.
#include "compose/EncodeKernelVector.h"

VANTLE_ENC_SSSE3 size_t YencEncodeSsse3(const uint8_t* in, size_t n, uint8_t* out, uint32_t* column, bool partEnds,
                                        uint64_t* lines)
{
    uint8_t* o = out;
    uint32_t col = *column;
    const size_t reserve = partEnds ? 1 : 0;
    size_t i = 0;
    while (i < n) {
        if (col >= kYencLineLength - 1 || i + 16 + reserve > n) {
            o = YencEncodeByte(in[i], o, &col, partEnds && i + 1 == n, lines);
            i++;
            continue;
        }
        const __m128i e = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), _mm_set1_epi8(42));
        const uint32_t m = YencEscapes16(e) | (col == 0 ? YencLineStartEscape(in[i]) : 0);
        if (m == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), e);
            const uint32_t k = std::min<uint32_t>(16, kYencLineLength - 1 - col);
            o += k;
            col += k;
            i += k;
            continue;
        }
        const __m128i e64 = _mm_add_epi8(e, _mm_set1_epi8(64));
        const uint32_t first = YencExpandGroup(_mm_unpacklo_epi64(e, e64), m & 0xFF, o);
        const uint32_t length = first + YencExpandGroup(_mm_unpackhi_epi64(e, e64), m >> 8, o + first);
        if (col + length <= kYencLineLength - 1) {
            o += length;
            col += length;
            i += 16;
            continue;
        }
        const uint64_t marks = kYencExpand.markBits[m & 0xFF] | uint64_t{kYencExpand.markBits[m >> 8]} << first;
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
    *column = col;
    return static_cast<size_t>(o - out);
}

VANTLE_ENC_SSSE3 size_t Base64EncodeSsse3(const uint8_t* in, size_t n, uint8_t* out)
{
    uint8_t* o = out;
    size_t at = 0;
    for (; n - at >= kBase64LineBytes; at += kBase64LineBytes) {
        const uint8_t* line = in + at;
        for (size_t k = 0; k < 48; k += 12, o += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                             Base64Chars(SextetsOf12(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + k)))));
        for (size_t g = 48; g < kBase64LineBytes; g += 3, o += 4)
            Base64EncodeGroup(line + g, 3, o);
        o[0] = '\r';
        o[1] = '\n';
        o += 2;
    }
    if (at < n)
        o += Base64EncodeScalar(in + at, n - at, o);
    return static_cast<size_t>(o - out);
}

VANTLE_ENC_SSSE3 size_t UuEncodeSsse3(const uint8_t* in, size_t n, uint8_t* out)
{
    uint8_t* o = out;
    size_t at = 0;
    for (; n - at >= kUuLineBytes; at += kUuLineBytes) {
        const uint8_t* line = in + at;
        *o++ = static_cast<uint8_t>(kUuLineBytes + 32);
        for (size_t k = 0; k < 36; k += 12, o += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                             UuChars(SextetsOf12(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + k)))));
        for (size_t g = 36; g < kUuLineBytes; g += 3, o += 4)
            UuEncodeGroup(line + g, 3, o);
        o[0] = '\r';
        o[1] = '\n';
        o += 2;
    }
    if (at < n)
        o += UuEncodeScalar(in + at, n - at, o);
    return static_cast<size_t>(o - out);
}
