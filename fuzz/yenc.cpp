// fuzz-links: vantle_decoding
// The yEnc kernels on raw bytes: every vector data kernel (with and without
// stopping at line ends) and the line API against the scalar kernel, and the
// whole-line kernels against one another, at two alignments.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Simd.h"
#include "decoding/Yenc.h"
#include "decoding/YencKernels.h"

namespace {

struct Level
{
    SimdLevel level;
    YencKernel data;
    YencLinesKernel lines;
};
const Level kLevels[] = {
    {SimdLevel::Sse2, YencKernelSse2, YencLinesSse2},
    {SimdLevel::Ssse3, YencKernelSsse3, YencLinesSsse3},
    {SimdLevel::Avx2, YencKernelAvx2, YencLinesAvx2},
};

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (size_t align = 0; align < 2; ++align) {
        // A heap block of exactly the input (after the alignment shift).
        std::vector<char> block(size + align);
        if (size != 0)
            std::memcpy(block.data() + align, data, size);
        const char* in = block.data() + align;
        for (bool eol : {false, true}) {
            std::vector<uint8_t> ref(size + 1), got(size + 1);
            size_t refConsumed = 0;
            const size_t refN = YencKernelScalar(in, size, ref.data(), eol, &refConsumed);
            Check(refN <= size && refConsumed <= size);
            for (const Level& l : kLevels) {
                if (!IsSimdLevelSupported(l.level))
                    continue;
                size_t consumed = 0;
                const size_t n = l.data(in, size, got.data(), eol, &consumed);
                Check(n == refN && consumed == refConsumed && std::memcmp(got.data(), ref.data(), n) == 0);
            }
        }
        std::vector<uint8_t> ref(size + 1), got(size + 1);
        const size_t refN = DecodeYencLineWith(SimdLevel::Scalar, in, size, ref.data());
        Check(refN <= size);
        for (const Level& l : kLevels) {
            if (!IsSimdLevelSupported(l.level))
                continue;
            const size_t n = DecodeYencLineWith(l.level, in, size, got.data());
            Check(n == refN && std::memcmp(got.data(), ref.data(), n) == 0);
        }
        // The whole-line kernels may stop at different lines (their steps
        // differ in width), but what they take must be whole lines decoded
        // as the scalar line rule decodes each.
        for (const Level& l : kLevels) {
            if (!IsSimdLevelSupported(l.level))
                continue;
            size_t consumed = 0;
            uint32_t lines = 0;
            const size_t n = l.lines(in, size, got.data(), &consumed, &lines);
            Check(consumed <= size && n <= consumed && (consumed == 0 || in[consumed - 1] == '\n'));
            size_t o = 0;
            uint32_t counted = 0;
            for (size_t s = 0; s < consumed; ++counted) {
                const size_t lf = static_cast<const char*>(std::memchr(in + s, '\n', consumed - s)) - in;
                const size_t content = lf - s - (lf > s && in[lf - 1] == '\r' ? 1 : 0);
                o += DecodeYencLineWith(SimdLevel::Scalar, in + s, content, ref.data() + o);
                s = lf + 1;
            }
            Check(counted == lines && o == n && std::memcmp(got.data(), ref.data(), n) == 0);
        }
    }
    return 0;
}
