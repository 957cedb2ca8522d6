// Encoder kernels with SSSE3 byte shuffles. yEnc: 16 bytes per step, widened
// in two 8-byte groups. Base64 and UU: 12 bytes give 16 characters per step.
#include "compose/EncodeKernelVector.h"

namespace {

// The step type the shared loops are instantiated with. For yEnc, Load must come first, as
// Escapes, Store and Groups all work on the characters it leaves in m_e; Base64 and Uu are static
// and keep nothing.
struct Ssse3Step
{
    static constexpr uint32_t kBytes = 16;
    static constexpr bool kWidens = true;
    // Counted in input bytes, not groups: four steps cover the 48 vector bytes of a base64 line,
    // three the 36 of a UU line.
    static constexpr size_t kTriplets = 12;

    // The addition wraps per byte, as yEnc asks: 214 + 42 gives 0, which Escapes then reports.
    VANTLE_ENC_SSSE3 void Load(const uint8_t* in)
    {
        m_e = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), _mm_set1_epi8(42));
    }
    VANTLE_ENC_SSSE3 uint32_t Escapes() const { return YencEscapes16(m_e); }
    VANTLE_ENC_SSSE3 void Store(uint8_t* out) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), m_e); }
    // The layout must match the table's indices, where 8 + j picks character j plus 64.
    VANTLE_ENC_SSSE3 void Groups(__m128i* groups) const
    {
        const __m128i e64 = _mm_add_epi8(m_e, _mm_set1_epi8(64));
        groups[0] = _mm_unpacklo_epi64(m_e, e64);
        groups[1] = _mm_unpackhi_epi64(m_e, e64);
    }
    // Loads 16 bytes to use 12. The last step of a line starts at byte 36 and reads up to 52,
    // still inside the 57.
    VANTLE_ENC_SSSE3 static void Base64(const uint8_t* in, uint8_t* out)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         Base64Chars(SextetsOf12(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)))));
    }
    VANTLE_ENC_SSSE3 static void Uu(const uint8_t* in, uint8_t* out) { UuStep12(in, out); }

    __m128i m_e;
};

}  // namespace

VANTLE_ENC_SSSE3 size_t YencEncodeSsse3(const uint8_t* in, size_t n, uint8_t* out, uint32_t* column, bool partEnds,
                                        uint64_t* lines)
{
    return YencEncodeSteps<Ssse3Step>(in, n, out, column, partEnds, lines);
}

VANTLE_ENC_SSSE3 size_t Base64EncodeSsse3(const uint8_t* in, size_t n, uint8_t* out)
{
    return Base64EncodeSteps<Ssse3Step>(in, n, out);
}

VANTLE_ENC_SSSE3 size_t UuEncodeSsse3(const uint8_t* in, size_t n, uint8_t* out)
{
    return UuEncodeSteps<Ssse3Step>(in, n, out);
}
