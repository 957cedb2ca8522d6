// The CRC-32 is zlib's crc32, whatever the kernel, the length and the way the
// data is split into updates.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "core/Simd.h"
#include "decoding/Crc32.h"

namespace {

uint32_t Zlib(uint32_t crc, const uint8_t* p, size_t n)
{
    return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

TEST(Crc32, KnownValues)
{
    EXPECT_EQ(0u, Crc32Update(0, nullptr, 0));
    EXPECT_EQ(0xCBF43926u, Crc32Update(0, "123456789", 9));
    EXPECT_EQ(0x414FA339u, Crc32Update(0, "The quick brown fox jumps over the lazy dog", 43));
}

TEST(Crc32, EveryKernelEqualsZlibAtEveryLengthAndAlignment)
{
    std::vector<uint8_t> data = RandomBytes(5000, 1);
    for (size_t length = 0; length <= 1100; length++) {
        for (size_t align : {0, 3, 8}) {
            const uint8_t* p = data.data() + align;
            uint32_t want = Zlib(0, p, length);
            ASSERT_EQ(want, Crc32Update(0, p, length)) << length;
            ASSERT_EQ(want, Crc32UpdateZlib(0, p, length)) << length;
            if (CpuHasPclmul()) {
                ASSERT_EQ(want, Crc32UpdatePclmul(0, p, length)) << length << " align " << align;
            }
        }
    }
}

TEST(Crc32, RandomLengthsAndSplitPoints)
{
    std::vector<uint8_t> data = RandomBytes(800 * 1024, 2);
    std::mt19937 rng(3);
    for (int round = 0; round < 200; round++) {
        size_t length = rng() % data.size();
        size_t start = rng() % (data.size() - length + 1);
        const uint8_t* p = data.data() + start;
        uint32_t want = Zlib(0, p, length);
        // Chained updates over random pieces, as the decoder folds block by block.
        uint32_t got = 0, gotZlib = 0, gotFold = 0;
        size_t at = 0;
        while (at < length) {
            size_t piece = std::min<size_t>(length - at, 1 + rng() % (round % 2 ? 300 : 70000));
            got = Crc32Update(got, p + at, piece);
            gotZlib = Crc32UpdateZlib(gotZlib, p + at, piece);
            if (CpuHasPclmul())
                gotFold = Crc32UpdatePclmul(gotFold, p + at, piece);
            at += piece;
        }
        ASSERT_EQ(want, got) << length;
        ASSERT_EQ(want, gotZlib) << length;
        if (CpuHasPclmul()) {
            ASSERT_EQ(want, gotFold) << length;
        }
        ASSERT_EQ(Zlib(12345, p, length), Crc32Update(12345, p, length));
    }
}

TEST(Crc32, KernelNamedFollowsTheLevel)
{
    bool folding = GetSimdLevel() != SimdLevel::Scalar && CpuHasPclmul();
    EXPECT_STREQ(folding ? "pclmul" : "zlib", Crc32KernelName());
}

}  // namespace
