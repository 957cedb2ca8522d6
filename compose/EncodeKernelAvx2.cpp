// Encoder kernels with AVX2. yEnc: 32 bytes per step, widened in four 8-byte
// groups. Base64 and UU: 24 bytes give 32 characters per step (each 128-bit
// lane takes 12 bytes).
#include "compose/EncodeKernelVector.h"

// Enables the instructions per function, so the file needs no special compiler flags. The helpers
// carry it too, as they use the same intrinsics; none of this may run on a processor without AVX2
// and popcnt.
#define VANTLE_ENC_AVX2 __attribute__((target("avx2,popcnt")))

namespace {

// Bit i is set when encoded byte i is NUL, LF, CR or '='. It tests bytes that already have 42
// added: input 214 becomes 0 and input 19 becomes '=', so both need an escape.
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
    // The second load starts at byte 12, so each lane begins with its own 12 bytes; the last 4 of
    // each lane are ignored by the shuffle in Sextets24.
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Splits every 3 bytes into four 6-bit values, one per output byte. The shuffle lays out each
// triplet as b1 b0 b2 b1, and the multiplications act as a different shift for each 16-bit half.
// "Man" (4D 61 6E) gives 19, 22, 5, 46.
VANTLE_ENC_AVX2 inline __m256i Sextets24(__m256i in)
{
    in = _mm256_shuffle_epi8(in, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3,
                                                  5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
    // First and third values, shifted down by 10 and 6 bits.
    const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00));
    const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
    // Second and fourth values, shifted up by 4 and 8 bits into the high byte of their halves.
    const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0));
    const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
    return _mm256_or_si256(t1, t3);
}

VANTLE_ENC_AVX2 inline __m256i Base64Chars32(__m256i v)
{
    // Turns each value into a table index: 26 to 51 give 0, 52 to 63 give 1 to 12, and 0 to 25 are
    // then set to 13. So 5 takes 'A' and becomes 'F', and 62 takes index 11 and becomes '+'. The
    // table appears twice because the shuffle looks up within each lane.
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
    // Zero would become a space; adding 64 more makes it a backquote (96).
    const __m256i zero = _mm256_cmpeq_epi8(v, _mm256_setzero_si256());
    return _mm256_add_epi8(_mm256_add_epi8(v, _mm256_set1_epi8(32)), _mm256_and_si256(zero, _mm256_set1_epi8(64)));
}

// The vector operations the shared step templates are instantiated with. Load must come before
// Escapes, Store and Groups, which all work on m_e; Base64 and Uu keep no state.
struct Avx2Step
{
    static constexpr uint32_t kBytes = 32;
    static constexpr bool kWidens = true;
    static constexpr size_t kTriplets = 24;

    VANTLE_ENC_AVX2 void Load(const uint8_t* in)
    {
        m_e = _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), _mm256_set1_epi8(42));
    }
    VANTLE_ENC_AVX2 uint32_t Escapes() const { return YencEscapes32(m_e); }
    VANTLE_ENC_AVX2 void Store(uint8_t* out) const { _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), m_e); }
    // Each 128-bit lane of a and b: a group's characters, then the same plus 64.
    VANTLE_ENC_AVX2 void Groups(__m128i* groups) const
    {
        const __m256i e64 = _mm256_add_epi8(m_e, _mm256_set1_epi8(64));
        // Unpacking works within lanes, so a holds groups 0 and 2 and b holds 1 and 3; the
        // extracts below restore input order.
        const __m256i a = _mm256_unpacklo_epi64(m_e, e64);
        const __m256i b = _mm256_unpackhi_epi64(m_e, e64);
        groups[0] = _mm256_castsi256_si128(a);
        groups[1] = _mm256_castsi256_si128(b);
        groups[2] = _mm256_extracti128_si256(a, 1);
        groups[3] = _mm256_extracti128_si256(b, 1);
    }
    // Consumes 24 bytes but reads 28, and writes 32 characters, so the caller must have 4 more
    // readable bytes after the triplets.
    VANTLE_ENC_AVX2 static void Base64(const uint8_t* in, uint8_t* out)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), Base64Chars32(Sextets24(Load24(in))));
    }
    VANTLE_ENC_AVX2 static void Uu(const uint8_t* in, uint8_t* out)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), UuChars32(Sextets24(Load24(in))));
    }

    __m256i m_e;
};

}  // namespace

VANTLE_ENC_AVX2 size_t YencEncodeAvx2(const uint8_t* in, size_t n, uint8_t* out, uint32_t* column, bool partEnds,
                                      uint64_t* lines)
{
    return YencEncodeSteps<Avx2Step>(in, n, out, column, partEnds, lines);
}

VANTLE_ENC_AVX2 size_t Base64EncodeAvx2(const uint8_t* in, size_t n, uint8_t* out)
{
    return Base64EncodeSteps<Avx2Step>(in, n, out);
}

VANTLE_ENC_AVX2 size_t UuEncodeAvx2(const uint8_t* in, size_t n, uint8_t* out)
{
    return UuEncodeSteps<Avx2Step>(in, n, out);
}
