// yEnc encoding, 16 bytes per step with SSE2. A step whose characters need no
// escape is stored as it is; without byte shuffles a step holding an escape
// goes through the scalar rules. Line ends and the part's last byte take the
// scalar rules too.
#include "compose/EncodeKernelVector.h"

VANTLE_ENC_SSE2 size_t YencEncodeSse2(const uint8_t* in, size_t n, uint8_t* out, uint32_t* column, bool partEnds,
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
        if ((YencEscapes16(e) | (col == 0 ? YencLineStartEscape(in[i]) : 0)) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), e);
            const uint32_t k = std::min<uint32_t>(16, kYencLineLength - 1 - col);
            o += k;
            col += k;
            i += k;
            continue;
        }
        for (size_t end = i + 16; i < end; i++)
            o = YencEncodeByte(in[i], o, &col, false, lines);
    }
    *column = col;
    return static_cast<size_t>(o - out);
}
