// yEnc encoding, 16 bytes per step with SSE2. A step whose characters need no
// escape is stored as it is; without byte shuffles a step holding an escape
// goes through the scalar rules. Line ends and the part's last byte take the
// scalar rules too.
#include "compose/EncodeKernelVector.h"

namespace {

struct Sse2Step
{
    static constexpr uint32_t kBytes = 16;
    static constexpr bool kWidens = false;

    VANTLE_ENC_SSE2 void Load(const uint8_t* in)
    {
        m_e = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), _mm_set1_epi8(42));
    }
    VANTLE_ENC_SSE2 uint32_t Escapes() const { return YencEscapes16(m_e); }
    VANTLE_ENC_SSE2 void Store(uint8_t* out) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), m_e); }

    __m128i m_e;
};

}  // namespace

VANTLE_ENC_SSE2 size_t YencEncodeSse2(const uint8_t* in, size_t n, uint8_t* out, uint32_t* column, bool partEnds,
                                      uint64_t* lines)
{
    return YencEncodeSteps<Sse2Step>(in, n, out, column, partEnds, lines);
}
