/*
 * Maps the level from GetSimdLevel() to a kernel, falling back to the scalar one for other levels.
 * The switches must agree, so that the name reported is that of the kernel run.
 */
#include "decoding/par2/Par2Kernels.h"

#include "core/Simd.h"

namespace par2 {

MulAddKernel ChosenMulAdd()
{
    switch (GetSimdLevel()) {
    case SimdLevel::Avx2: return MulAddAvx2;
    case SimdLevel::Ssse3: return MulAddSsse3;
    default: return MulAddScalar;
    }
}

MulAddManyKernel ChosenMulAddMany()
{
    switch (GetSimdLevel()) {
    case SimdLevel::Avx2: return MulAddManyAvx2;
    case SimdLevel::Ssse3: return MulAddManySsse3;
    default: return MulAddManyScalar;
    }
}

const char* ChosenMulAddName()
{
    switch (GetSimdLevel()) {
    case SimdLevel::Avx2: return "avx2";
    case SimdLevel::Ssse3: return "ssse3";
    default: return "scalar";
    }
}

void MulAdd(uint8_t* dst, const uint8_t* src, size_t bytes, uint16_t factor)
{
    if (factor == 0)
        return;
    if (factor == 1) {
        for (size_t i = 0; i < bytes; ++i)
            dst[i] ^= src[i];
        return;
    }
    // Chosen on the first call that gets here and kept for the process; building tables is left to
    // factors above 1.
    static const MulAddKernel kernel = ChosenMulAdd();
    MulTables tables;
    BuildMulTables(factor, &tables);
    kernel(dst, src, bytes, tables);
}

}  // namespace par2
