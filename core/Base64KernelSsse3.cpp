// Base64 groups, 16 characters per step (the loop is in Base64KernelVector.h).
// Every function of the kernel, the shared loop included, is compiled for
// the instruction set: the caller picks the kernel at run time.
#define VANTLE_BASE64_TARGET __attribute__((target("ssse3")))
#include "core/Base64KernelVector.h"

namespace {

struct Ssse3Ops
{
    using Vec = __m128i;
    static constexpr size_t kWidth = 16;
    VANTLE_BASE64_TARGET static Vec Table(__m128i table) { return table; }
    VANTLE_BASE64_TARGET static Vec Load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    VANTLE_BASE64_TARGET static Vec Set1Byte(char c) { return _mm_set1_epi8(c); }
    VANTLE_BASE64_TARGET static Vec Set1Word(int w) { return _mm_set1_epi32(w); }
    VANTLE_BASE64_TARGET static Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
    VANTLE_BASE64_TARGET static Vec ShiftRight4(Vec a) { return _mm_srli_epi32(a, 4); }
    VANTLE_BASE64_TARGET static Vec Shuffle(Vec table, Vec index) { return _mm_shuffle_epi8(table, index); }
    VANTLE_BASE64_TARGET static Vec Add(Vec a, Vec b) { return _mm_add_epi8(a, b); }
    VANTLE_BASE64_TARGET static Vec Equal(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
    VANTLE_BASE64_TARGET static Vec MultiplyAddBytes(Vec a, Vec b) { return _mm_maddubs_epi16(a, b); }
    VANTLE_BASE64_TARGET static Vec MultiplyAddWords(Vec a, Vec b) { return _mm_madd_epi16(a, b); }
    VANTLE_BASE64_TARGET static bool AnyBoth(Vec a, Vec b)
    {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a, b), _mm_setzero_si128())) != 0xFFFF;
    }
    // Three bytes from each 32-bit lane, 12 in all.
    VANTLE_BASE64_TARGET static void Store(Vec merged, uint8_t* out)
    {
        merged = _mm_shuffle_epi8(merged, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), merged);
        const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(merged, 8)));
        __builtin_memcpy(out + 8, &last, 4);
    }
};

}  // namespace

VANTLE_BASE64_TARGET ptrdiff_t Base64KernelSsse3(const char* text, size_t length, uint8_t* out)
{
    return DecodeBase64Vector<Ssse3Ops>(text, length, out);
}
