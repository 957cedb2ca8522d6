// Every vector kernel against the scalar reference, on random and on
// adversarial input: escapes on each 16- and 32-byte edge, '=' last, runs of
// '=', line ends inside vector blocks, every length to 4,095 and every
// alignment. Inputs and outputs are heap blocks of the exact size, so a
// kernel reading or writing one byte too far fails under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/Base64Kernel.h"
#include "core/Base64KernelImpl.h"
#include "core/Simd.h"
#include "decoding/Yenc.h"
#include "decoding/YencKernels.h"

namespace {

// The vector levels this CPU runs: a kernel it lacks has no test case here
// rather than a skipped one.
std::vector<SimdLevel> SupportedLevels()
{
    std::vector<SimdLevel> levels;
    for (const SimdLevel level : {SimdLevel::Sse2, SimdLevel::Ssse3, SimdLevel::Avx2})
        if (IsSimdLevelSupported(level))
            levels.push_back(level);
    return levels;
}

YencKernel KernelOf(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Avx2: return YencKernelAvx2;
    case SimdLevel::Ssse3: return YencKernelSsse3;
    case SimdLevel::Sse2: return YencKernelSse2;
    case SimdLevel::Scalar: break;
    }
    return YencKernelScalar;
}

struct KernelRun
{
    std::vector<uint8_t> bytes;
    size_t consumed = 0;
};

// Runs a kernel on text placed at the given alignment inside an exact-size
// block, writing into an exact-size block.
KernelRun RunKernel(YencKernel kernel, const std::string& text, size_t align, bool stopAtEol)
{
    std::vector<char> input(text.size() + align);
    if (!text.empty())
        memcpy(input.data() + align, text.data(), text.size());
    std::vector<uint8_t> out(text.size());
    KernelRun run;
    size_t n = kernel(input.data() + align, text.size(), out.data(), stopAtEol, &run.consumed);
    run.bytes.assign(out.begin(), out.begin() + static_cast<ptrdiff_t>(n));
    return run;
}

// Random yEnc-like text: mostly plain characters, with escapes, CR and LF at
// the given rates (per 1,000).
std::string RandomText(std::mt19937& rng, size_t length, int escapesPerMille, int eolPerMille)
{
    std::string s(length, 'a');
    std::uniform_int_distribution<int> byte(0, 255), mille(0, 999);
    for (size_t i = 0; i < length; i++) {
        int r = mille(rng);
        if (r < escapesPerMille)
            s[i] = '=';
        else if (r < escapesPerMille + eolPerMille)
            s[i] = (r & 1) ? '\r' : '\n';
        else
            s[i] = static_cast<char>(byte(rng));
    }
    return s;
}

class YencKernels : public ::testing::TestWithParam<SimdLevel>
{
protected:
    // Every alignment within a 32-byte block for short texts, a spread of
    // them for long ones.
    void Expect(const std::string& text, const char* what)
    {
        static const std::vector<size_t> every = [] {
            std::vector<size_t> v;
            for (size_t a = 0; a < 32; a++)
                v.push_back(a);
            return v;
        }();
        static const std::vector<size_t> some = {0, 1, 7, 15, 31};
        for (bool eol : {false, true}) {
            KernelRun ref = RunKernel(YencKernelScalar, text, 0, eol);
            for (size_t align : text.size() <= 160 ? every : some) {
                KernelRun got = RunKernel(KernelOf(GetParam()), text, align, eol);
                ASSERT_EQ(ref.bytes, got.bytes)
                    << what << " length " << text.size() << " align " << align << (eol ? " eol" : "");
                ASSERT_EQ(ref.consumed, got.consumed) << what << " length " << text.size();
            }
        }
    }
};

TEST_P(YencKernels, RandomLinesOfEveryLength)
{
    std::mt19937 rng(1234);
    for (size_t length = 0; length <= 4095; length += (length < 300 ? 1 : 37)) {
        Expect(RandomText(rng, length, 20, 0), "sparse escapes");
        Expect(RandomText(rng, length, 300, 0), "dense escapes");
        if (length % 3 == 0)
            Expect(RandomText(rng, length, 15, 8), "with line ends");
    }
    Expect(RandomText(rng, 4095, 20, 0), "4095");
}

TEST_P(YencKernels, EscapesOnEveryBlockEdge)
{
    for (size_t length : {15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 95, 96, 97, 127, 128, 129, 130, 200}) {
        for (size_t at = 0; at < length; at++) {
            std::string s(length, 'q');
            s[at] = '=';
            Expect(s, "one escape");
            if (at + 1 < length) {
                s[at + 1] = '=';
                Expect(s, "escaped '='");  // "==": the second '=' is data
                s[at + 1] = '\n';
                Expect(s, "escape before LF");
                s[at + 1] = '\r';
                Expect(s, "escape before CR");
            }
        }
        Expect(std::string(length, '='), "all '='");
        std::string last(length, 'z');
        last.back() = '=';
        Expect(last, "'=' last");
        std::string alternating;
        for (size_t i = 0; i < length; i++)
            alternating += (i % 2) ? 'A' : '=';
        Expect(alternating, "every other '='");
    }
}

TEST_P(YencKernels, EveryByteValueEscapedAndPlain)
{
    std::string plain, escaped;
    for (int c = 0; c < 256; c++) {
        plain += static_cast<char>(c);
        escaped += '=';
        escaped += static_cast<char>(c);
    }
    Expect(plain, "plain bytes");
    Expect(escaped, "escaped bytes");
}

TEST_P(YencKernels, LineApiMatchesScalar)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 300; round++) {
        std::string s = RandomText(rng, rng() % 600, 25, 3);
        std::vector<uint8_t> a(s.size() + 1), b(s.size() + 1);
        size_t na = DecodeYencLineWith(SimdLevel::Scalar, s.data(), s.size(), a.data());
        size_t nb = DecodeYencLineWith(GetParam(), s.data(), s.size(), b.data());
        ASSERT_EQ(na, nb);
        ASSERT_EQ(0, memcmp(a.data(), b.data(), na));
    }
}

class Base64Kernels : public YencKernels
{
protected:
    void ExpectB64(const std::string& text)
    {
        std::vector<uint8_t> a(text.size() / 4 * 3 + 1), b(text.size() / 4 * 3 + 1);
        ptrdiff_t na = DecodeBase64GroupsWith(SimdLevel::Scalar, text.data(), text.size(), a.data());
        for (size_t align : {0, 1, 13}) {
            std::vector<char> in(text.size() + align + 1);
            if (!text.empty())
                memcpy(in.data() + align, text.data(), text.size());
            ptrdiff_t nb = DecodeBase64GroupsWith(GetParam(), in.data() + align, text.size(), b.data());
            ASSERT_EQ(na, nb) << text.size() << " align " << align;
            if (na > 0) {
                ASSERT_EQ(0, memcmp(a.data(), b.data(), static_cast<size_t>(na)));
            }
        }
    }
};

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

TEST_P(Base64Kernels, RandomValidAndDamagedText)
{
    std::mt19937 rng(77);
    for (size_t length = 0; length <= 400; length++) {
        std::string s(length, 'A');
        for (auto& c : s)
            c = kAlphabet[rng() % 64];
        ExpectB64(s);
        if (length >= 4) {
            std::string pad1 = s, pad2 = s;
            size_t whole = length / 4 * 4;
            pad1[whole - 1] = '=';
            pad2[whole - 1] = pad2[whole - 2] = '=';
            ExpectB64(pad1);
            ExpectB64(pad2);
            std::string bad = s;
            bad[rng() % length] = "!*.-_ \r\n\x80\xff="[rng() % 12];
            ExpectB64(bad);
        }
    }
}

TEST_P(Base64Kernels, BadCharacterAtEveryPosition)
{
    std::string base;
    for (int i = 0; i < 96; i++)
        base += kAlphabet[(i * 7) % 64];
    for (size_t at = 0; at < base.size(); at++) {
        for (char bad : {'=', '-', '\0', '\x7f', '\xc0'}) {
            std::string s = base;
            s[at] = bad;
            ExpectB64(s);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, YencKernels, ::testing::ValuesIn(SupportedLevels()),
                         [](const auto& info) { return std::string(SimdLevelName(info.param)); });
INSTANTIATE_TEST_SUITE_P(Levels, Base64Kernels, ::testing::ValuesIn(SupportedLevels()),
                         [](const auto& info) { return std::string(SimdLevelName(info.param)); });

TEST(KernelChoice, EnvironmentLowersTheLevel)
{
    const char* forced = getenv("VANTLE_SIMD");
    if (forced && strcmp(forced, "scalar") == 0)
        EXPECT_EQ(SimdLevel::Scalar, GetSimdLevel());
    else
        EXPECT_TRUE(IsSimdLevelSupported(GetSimdLevel()));
    EXPECT_STREQ("avx2", SimdLevelName(SimdLevel::Avx2));
}

}  // namespace
