// Every vector kernel of the encoders writes the scalar kernel's bytes: random
// inputs of many lengths and alignments, weighted towards the bytes yEnc
// escapes, at every line position and with and without the part's end.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compose/EncodeKernels.h"

namespace {

// Bytes whose yEnc characters are NUL, LF, CR, '=', TAB, blank and '.'.
constexpr uint8_t kCritical[] = {214, 224, 227, 19, 223, 246, 4};

std::vector<uint8_t> RandomInput(size_t n, uint32_t seed, int criticalShare)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<int>(rng() % 100) < criticalShare ? kCritical[rng() % sizeof kCritical]
                                                          : static_cast<uint8_t>(rng());
    return v;
}

std::vector<SimdLevel> VectorLevels()
{
    std::vector<SimdLevel> levels;
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Ssse3, SimdLevel::Avx2})
        if (IsSimdLevelSupported(level))
            levels.push_back(level);
    return levels;
}

std::vector<size_t> Lengths()
{
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; n++)
        lengths.push_back(n);
    for (size_t n : {511u, 1000u, 4095u, 4096u, 65537u})
        lengths.push_back(n);
    return lengths;
}

TEST(EncodeKernels, YencVectorKernelsEqualScalar)
{
    for (SimdLevel level : VectorLevels()) {
        SCOPED_TRACE(SimdLevelName(level));
        const YencEncodeKernel kernel = YencEncodeKernelFor(level);
        uint32_t seed = 1;
        for (int share : {0, 3, 30, 100}) {
            for (size_t n : Lengths()) {
                const size_t offset = seed % 32;
                std::vector<uint8_t> buffer = RandomInput(n + offset, seed, share);
                const uint8_t* in = buffer.data() + offset;
                const uint32_t startColumn = (seed * 37) % kYencLineLength;
                const bool partEnds = seed % 2 == 0;
                std::vector<uint8_t> want(YencEncodeBound(n)), got(YencEncodeBound(n));
                uint32_t wantColumn = startColumn, gotColumn = startColumn;
                uint64_t wantLines = 0, gotLines = 0;
                const size_t wantLength = YencEncodeScalar(in, n, want.data(), &wantColumn, partEnds, &wantLines);
                const size_t gotLength = kernel(in, n, got.data(), &gotColumn, partEnds, &gotLines);
                ASSERT_EQ(std::string(want.begin(), want.begin() + wantLength),
                          std::string(got.begin(), got.begin() + gotLength))
                    << "length " << n << " column " << startColumn << " share " << share;
                ASSERT_EQ(wantColumn, gotColumn);
                ASSERT_EQ(wantLines, gotLines);
                seed++;
            }
        }
    }
}

TEST(EncodeKernels, Base64AndUuVectorKernelsEqualScalar)
{
    struct Family
    {
        const char* name;
        Base64EncodeKernel scalar;
        Base64EncodeKernel (*kernelFor)(SimdLevel);
        size_t (*bound)(size_t);
    };
    const Family families[] = {
        {"base64", Base64EncodeScalar, Base64EncodeKernelFor, [](size_t n) { return Base64EncodeBound(n); }},
        {"uu", UuEncodeScalar, UuEncodeKernelFor, [](size_t n) { return UuEncodeBound(n); }},
    };
    for (const Family& family : families) {
        for (SimdLevel level : VectorLevels()) {
            SCOPED_TRACE(std::string(family.name) + " " + SimdLevelName(level));
            const Base64EncodeKernel kernel = family.kernelFor(level);
            uint32_t seed = 7;
            for (size_t n : Lengths()) {
                const size_t offset = seed % 32;
                std::vector<uint8_t> buffer = RandomInput(n + offset, seed, 0);
                const uint8_t* in = buffer.data() + offset;
                std::vector<uint8_t> want(family.bound(n)), got(family.bound(n));
                const size_t wantLength = family.scalar(in, n, want.data());
                const size_t gotLength = kernel(in, n, got.data());
                ASSERT_EQ(std::string(want.begin(), want.begin() + wantLength),
                          std::string(got.begin(), got.begin() + gotLength))
                    << "length " << n;
                seed++;
            }
        }
    }
}

// The scalar kernels against texts written by hand from the formats.
TEST(EncodeKernels, ScalarKernelsWriteTheFormats)
{
    const uint8_t abc[] = {'a', 'b', 'c', 'd'};
    std::vector<uint8_t> out(256);
    size_t n = Base64EncodeScalar(abc, 4, out.data());
    EXPECT_EQ(std::string(out.begin(), out.begin() + n), "YWJjZA==\r\n");
    n = UuEncodeScalar(abc, 3, out.data());
    EXPECT_EQ(std::string(out.begin(), out.begin() + n), "#86)C\r\n");
    // A zero 6-bit value is the grave accent; the short group's missing bytes count as zero.
    const uint8_t zeros[] = {0, 0, 0, 1};
    n = UuEncodeScalar(zeros, 4, out.data());
    EXPECT_EQ(std::string(out.begin(), out.begin() + n), "$`````0``\r\n");

    struct YencCase
    {
        std::vector<uint8_t> in;
        uint32_t column;
        bool partEnds;
        std::string want;
        uint32_t wantColumn;
    };
    const YencCase cases[] = {
        // Always escaped: NUL, LF, CR and '=' (bytes 214, 224, 227, 19).
        {{214, 224, 227, 19}, 5, false, "=@=J=M=}", 13},
        // TAB and blank at a line's start, and '.' there; not in the middle.
        {{223, 246, 4}, 0, false, "=I .", 4},
        {{223, 246, 4}, 9, false, "\t .", 12},
        // After the 127th character a blank is escaped, and the line ends.
        {{246, 0}, 127, false, "=`\r\n*", 1},
        {{0, 246}, 126, false, "*=`\r\n", 0},
        // The part's last byte: a blank there is escaped.
        {{0, 246}, 10, true, "*=`", 13},
        {{0, 246}, 10, false, "* ", 12},
    };
    for (const YencCase& c : cases) {
        uint32_t column = c.column;
        uint64_t lines = 0;
        n = YencEncodeScalar(c.in.data(), c.in.size(), out.data(), &column, c.partEnds, &lines);
        EXPECT_EQ(std::string(out.begin(), out.begin() + n), c.want);
        EXPECT_EQ(column, c.wantColumn);
    }
}

}  // namespace
