#pragma once
// Choice of the vector kernels of the line decoders and the CRC-32.
//
// The kernel level is chosen once per process: the best level the CPU has
// (__builtin_cpu_supports), lowered by the environment variable VANTLE_SIMD
// ("scalar", "sse2", "ssse3" or "avx2") so that tests and benchmarks can run
// every kernel. A level the CPU lacks is never used: asking for one gives the
// best supported level below it. Every kernel gives the same bytes as the
// scalar reference; the choice changes speed only.
enum class SimdLevel : int
{
    Scalar = 0,  // portable C++, the reference every other kernel is checked against
    Sse2 = 1,
    Ssse3 = 2,  // adds byte shuffles (compaction by table)
    Avx2 = 3,
};

// The level in use (chosen on the first call, thread-safe).
SimdLevel GetSimdLevel();
// True when the CPU can run kernels of this level.
bool IsSimdLevelSupported(SimdLevel level);
// "scalar", "sse2", "ssse3" or "avx2".
const char* SimdLevelName(SimdLevel level);
// True when the CPU has carry-less multiply (PCLMULQDQ) with SSE4.1; the
// CRC-32 folds with it unless VANTLE_SIMD=scalar.
bool CpuHasPclmul();
