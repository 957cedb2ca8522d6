// Base64 groups, 32 characters per step (the loop is in Base64KernelVector.h).
// Every function of the kernel, the shared loop included, is compiled for
// the instruction set: the caller picks the kernel at run time.
#define VANTLE_BASE64_TARGET __attribute__((target("avx2")))
#include "core/Base64KernelVector.h"

namespace {

struct Avx2Ops
{
    using Vec = __m256i;
    static constexpr size_t kWidth = 32;
    VANTLE_BASE64_TARGET static Vec Table(__m128i table) { return _mm256_broadcastsi128_si256(table); }
    VANTLE_BASE64_TARGET static Vec Load(const char* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    VANTLE_BASE64_TARGET static Vec Set1Byte(char c) { return _mm256_set1_epi8(c); }
    VANTLE_BASE64_TARGET static Vec Set1Word(int w) { return _mm256_set1_epi32(w); }
    VANTLE_BASE64_TARGET static Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
    VANTLE_BASE64_TARGET static Vec ShiftRight4(Vec a) { return _mm256_srli_epi32(a, 4); }
    VANTLE_BASE64_TARGET static Vec Shuffle(Vec table, Vec index) { return _mm256_shuffle_epi8(table, index); }
    VANTLE_BASE64_TARGET static Vec Add(Vec a, Vec b) { return _mm256_add_epi8(a, b); }
    VANTLE_BASE64_TARGET static Vec Equal(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
    VANTLE_BASE64_TARGET static Vec MultiplyAddBytes(Vec a, Vec b) { return _mm256_maddubs_epi16(a, b); }
    VANTLE_BASE64_TARGET static Vec MultiplyAddWords(Vec a, Vec b) { return _mm256_madd_epi16(a, b); }
    VANTLE_BASE64_TARGET static bool AnyBoth(Vec a, Vec b) { return !_mm256_testz_si256(a, b); }
    // Three bytes from each 32-bit lane: 12 per 128-bit half, joined to 24.
    VANTLE_BASE64_TARGET static void Store(Vec merged, uint8_t* out)
    {
        const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
        merged = _mm256_shuffle_epi8(merged, _mm256_broadcastsi128_si256(pack));
        merged = _mm256_permutevar8x32_epi32(merged, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(merged));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(merged, 1));
    }
};

}  // namespace

VANTLE_BASE64_TARGET ptrdiff_t Base64KernelAvx2(const char* text, size_t length, uint8_t* out)
{
    return DecodeBase64Vector<Avx2Ops>(text, length, out);
}
