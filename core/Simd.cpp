/*
 * Finds the CPU's best vector level and settles once which level the process uses. GetSimdLevel
 * caches the level after the environment's limit, while IsSimdLevelSupported caches the CPU's own
 * best, so it can be true for a level above the one in use.
 */
#include "core/Simd.h"

#include <cstdlib>
#include <cstring>

namespace {

SimdLevel BestSupportedLevel()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return SimdLevel::Avx2;
    if (__builtin_cpu_supports("ssse3"))
        return SimdLevel::Ssse3;
    if (__builtin_cpu_supports("sse2"))
        return SimdLevel::Sse2;
    return SimdLevel::Scalar;
}

SimdLevel ChooseLevel()
{
    SimdLevel level = BestSupportedLevel();
    const char* forced = getenv("VANTLE_SIMD");
    if (!forced || !*forced)
        return level;
    SimdLevel asked = level;
    if (strcmp(forced, "scalar") == 0)
        asked = SimdLevel::Scalar;
    else if (strcmp(forced, "sse2") == 0)
        asked = SimdLevel::Sse2;
    else if (strcmp(forced, "ssse3") == 0)
        asked = SimdLevel::Ssse3;
    else if (strcmp(forced, "avx2") == 0)
        asked = SimdLevel::Avx2;
    // The enumerators must stay in ascending order for this comparison: "avx2" asked on an SSSE3
    // machine gives Ssse3. An unknown word leaves asked equal to level and changes nothing.
    return asked < level ? asked : level;
}

}  // namespace

SimdLevel GetSimdLevel()
{
    static const SimdLevel level = ChooseLevel();
    return level;
}

bool IsSimdLevelSupported(SimdLevel level)
{
    static const SimdLevel best = BestSupportedLevel();
    return level <= best;
}

const char* SimdLevelName(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Scalar: return "scalar";
    case SimdLevel::Sse2: return "sse2";
    case SimdLevel::Ssse3: return "ssse3";
    case SimdLevel::Avx2: return "avx2";
    }
    return "scalar";
}

bool CpuHasPclmul()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return has;
}
