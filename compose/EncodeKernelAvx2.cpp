// Encoder kernels with AVX2. yEnc: 32 bytes per step, stored whole when no
// character needs an escape, else widened in four 8-byte groups by the
// shuffle table; only bytes whose characters start before a line's last
// column are kept. Base64 and UU: 24 bytes give 32 characters per step (each
// 128-bit lane takes 12 bytes), the rest of a line as in the SSSE3 kernels.
#include "compose/EncodeKernelVector.h"

#define VANTLE_ENC_AVX2 __attribute__((target("avx2,popcnt")))

namespace {

VANTLE_ENC_AVX2 inline uint32_t YencEscapes32(__m256i e)
{
    const __m256i hit = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(e, _mm256_setzero_si256()), _mm256_cmpeq_epi8(e, _mm256_set1_epi8('\n'))),
        _mm256_or_si256(_mm256_cmpeq_epi8(e, _mm256_set1_epi8('\r')), _mm256_cmpeq_epi8(e, _mm256_set1_epi8('='))));
    return static_cast<uint32_t>(_mm256_movemask_epi8(hit));
}

// Bytes in[0, 24) as two lanes of 12 (reads in[0, 28)).
VANTLE_ENC_AVX2 inline __m256i Load24(const uint8_t* in)
{
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

VANTLE_ENC_AVX2 inline __m256i Sextets24(__m256i in)
{
    in = _mm256_shuffle_epi8(in, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3,
                                                  5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
    const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00));
    const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
    const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0));
    const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
    return _mm256_or_si256(t1, t3);
}

VANTLE_ENC_AVX2 inline __m256i Base64Chars32(__m256i v)
{
    __m256i shift = _mm256_subs_epu8(v, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), v);
    shift = _mm256_or_si256(shift, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                                             'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, shift), v);
}

VANTLE_ENC_AVX2 inline __m256i UuChars32(__m256i v)
{
    const __m256i zero = _mm256_cmpeq_epi8(v, _mm256_setzero_si256());
    return _mm256_add_epi8(_mm256_add_epi8(v, _mm256_set1_epi8(32)), _mm256_and_si256(zero, _mm256_set1_epi8(64)));
}

}  // namespace

VANTLE_ENC_AVX2 size_t YencEncodeAvx2(const uint8_t* in, size_t n, uint8_t* out, uint32_t* column, bool partEnds,
                                      uint64_t* lines)
{
    uint8_t* o = out;
    uint32_t col = *column;
    const size_t reserve = partEnds ? 1 : 0;
    size_t i = 0;
    while (i < n) {
        if (col >= kYencLineLength - 1 || i + 32 + reserve > n) {
            o = YencEncodeByte(in[i], o, &col, partEnds && i + 1 == n, lines);
            i++;
            continue;
        }
        const __m256i e =
            _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), _mm256_set1_epi8(42));
        const uint32_t m = YencEscapes32(e) | (col == 0 ? YencLineStartEscape(in[i]) : 0);
        if (m == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), e);
            const uint32_t k = std::min<uint32_t>(32, kYencLineLength - 1 - col);
            o += k;
            col += k;
            i += k;
            continue;
        }
        // Each 128-bit lane of a and b: a group's characters, then the same plus 64.
        const __m256i e64 = _mm256_add_epi8(e, _mm256_set1_epi8(64));
        const __m256i a = _mm256_unpacklo_epi64(e, e64);
        const __m256i b = _mm256_unpackhi_epi64(e, e64);
        const uint32_t l0 = YencExpandGroup(_mm256_castsi256_si128(a), m & 0xFF, o);
        const uint32_t l1 = l0 + YencExpandGroup(_mm256_castsi256_si128(b), (m >> 8) & 0xFF, o + l0);
        const uint32_t l2 = l1 + YencExpandGroup(_mm256_extracti128_si256(a, 1), (m >> 16) & 0xFF, o + l1);
        const uint32_t length = l2 + YencExpandGroup(_mm256_extracti128_si256(b, 1), m >> 24, o + l2);
        if (col + length <= kYencLineLength - 1) {
            o += length;
            col += length;
            i += 32;
            continue;
        }
        const uint64_t marks = kYencExpand.markBits[m & 0xFF] | uint64_t{kYencExpand.markBits[(m >> 8) & 0xFF]} << l0 |
                               uint64_t{kYencExpand.markBits[(m >> 16) & 0xFF]} << l1 |
                               uint64_t{kYencExpand.markBits[m >> 24]} << l2;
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

VANTLE_ENC_AVX2 size_t Base64EncodeAvx2(const uint8_t* in, size_t n, uint8_t* out)
{
    uint8_t* o = out;
    size_t at = 0;
    for (; n - at >= kBase64LineBytes; at += kBase64LineBytes) {
        const uint8_t* line = in + at;
        for (size_t k = 0; k < 48; k += 24, o += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), Base64Chars32(Sextets24(Load24(line + k))));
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

VANTLE_ENC_AVX2 size_t UuEncodeAvx2(const uint8_t* in, size_t n, uint8_t* out)
{
    uint8_t* o = out;
    size_t at = 0;
    for (; n - at >= kUuLineBytes; at += kUuLineBytes) {
        const uint8_t* line = in + at;
        *o++ = static_cast<uint8_t>(kUuLineBytes + 32);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), UuChars32(Sextets24(Load24(line))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32),
                         UuChars(SextetsOf12(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 24)))));
        o += 48;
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
