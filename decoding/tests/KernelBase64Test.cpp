// Base64 as core's Base64Decode reads it and as MIME parts carry it: the
// group kernel gives Base64Decode's bytes, and the line decoder carries
// groups across line ends, so coreutils output of any line width decodes
// whole, while garbage lines add nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/Base64Kernel.h"
#include "core/TextConvert.h"

namespace {

std::string Base64Of(const std::string& data, int width)
{
    std::string file = std::string(testing::TempDir()) + "b64-" + std::to_string(getpid());
    {
        std::ofstream f(file, std::ios::binary);
        f << data;
    }
    std::string out;
    FILE* p = popen(("base64 -w " + std::to_string(width) + " " + file).c_str(), "r");
    EXPECT_NE(nullptr, p);
    char buf[65536];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    EXPECT_EQ(0, p ? pclose(p) : -1);
    unlink(file.c_str());
    return out;
}

// Decodes a text the way a MIME part is read: line by line, CR LF or LF.
std::string DecodeLines(const std::string& text, Base64LineDecoder* dec)
{
    std::string out;
    std::vector<uint8_t> buf(text.size() + 8);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        size_t end = lf == std::string::npos ? text.size() : lf;
        ptrdiff_t n = dec->DecodeLine(text.data() + pos, end - pos, buf.data());
        if (n > 0)
            out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
        pos = end + 1;
    }
    return out;
}

std::string RandomData(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

TEST(Base64Lines, EveryLineWidthDecodesWhole)
{
    for (size_t size : {0, 1, 2, 3, 45, 57, 1000, 100 * 1024}) {
        std::string data = RandomData(size, static_cast<uint32_t>(size));
        for (int width : {72, 75, 76, 57, 1, 5}) {
            if (width < 50 && size > 1000)
                continue;
            Base64LineDecoder dec;
            std::string text = Base64Of(data, width);
            EXPECT_TRUE(data == DecodeLines(text, &dec)) << "size " << size << " width " << width;
            EXPECT_EQ(0, dec.Leftover());
        }
    }
}

TEST(Base64Lines, CrLfAndTrailingBlanksAreLineEnds)
{
    Base64LineDecoder dec;
    EXPECT_EQ("Hello world!", DecodeLines("SGVsbG8g \r\nd29y\t\r\nbGQh\r\n", &dec));
}

TEST(Base64Lines, GarbageLinesAddNothingAndKeepTheCarry)
{
    std::string data = RandomData(3000, 9);
    std::string text = Base64Of(data, 75);
    // Garbage after the first line, which leaves three characters carried.
    size_t firstEnd = text.find('\n') + 1;
    text.insert(firstEnd, "-- not base64! --\n***\n");
    Base64LineDecoder dec;
    EXPECT_TRUE(data == DecodeLines(text, &dec));
}

TEST(Base64Lines, AnIncompleteLastGroupIsLeftOver)
{
    Base64LineDecoder dec;
    EXPECT_EQ("abc", DecodeLines("YWJjZ", &dec));
    EXPECT_EQ(1, dec.Leftover());
}

TEST(Base64Groups, SameBytesAsBase64Decode)
{
    struct Case
    {
        const char* text;
    } cases[] = {
        {"QUJD"}, {"QUI="}, {"QQ=="}, {"QQ==QUJD"}, {"QUJDRA=="}, {"Q==="}, {"=QUJ"}, {"QU=D"}, {"QU!D"}, {""},
    };
    for (const Case& c : cases) {
        size_t length = strlen(c.text);
        uint8_t ours[64], core[64];
        ptrdiff_t n = DecodeBase64Groups(c.text, length, ours);
        int m = Base64Decode(c.text, core, sizeof core);
        if (n < 0) {
            EXPECT_EQ(0, m) << c.text;
        } else {
            ASSERT_EQ(m, n) << c.text;
            EXPECT_EQ(0, memcmp(ours, core, static_cast<size_t>(n))) << c.text;
        }
    }
}

// Base64Decode as it read groups one at a time before it called the group
// kernel: the reference for its size limit and its refusals.
int GroupByGroup(const char* p, unsigned char* dest, int size)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int n = 0;
    while (n < size - 4) {
        if (!p[0] || !p[1] || !p[2] || !p[3])
            break;
        uint32_t v = 0;
        int pads = 0;
        for (int k = 0; k < 4; ++k) {
            if (p[k] == '=') {
                ++pads;
                v <<= 6;
                continue;
            }
            const size_t value = alphabet.find(p[k]);
            if (value == std::string::npos || pads)
                return 0;
            v = (v << 6) | static_cast<uint32_t>(value);
        }
        if (pads > 2)
            return 0;
        dest[n++] = static_cast<unsigned char>(v >> 16);
        if (pads < 2)
            dest[n++] = static_cast<unsigned char>(v >> 8);
        if (pads < 1)
            dest[n++] = static_cast<unsigned char>(v);
        p += 4;
    }
    return n;
}

// Every output limit from 0 to past the end, over texts with padded groups
// in the middle (each gives fewer bytes, so the limit falls elsewhere), bad
// characters early and late, and short final groups. The suite's scalar run
// covers the scalar kernel.
TEST(Base64Groups, CoreBase64DecodeKeepsItsLimitsAndRefusals)
{
    std::mt19937 rng(77);
    const std::string pieces[] = {"QUJD", "QUI=", "QQ==", "////", "+/+/", "Q===", "QU!D", "QU=D", "QQ"};
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int count = static_cast<int>(rng() % 40);
        for (int i = 0; i < count; ++i) {
            const size_t pick = rng() % 100;
            // Mostly good groups; the odd padded, bad or short one.
            text += pick < 80 ? pieces[pick % 2 == 0 ? 0 : 3] : pieces[pick % std::size(pieces)];
        }
        for (int size = 0; size <= static_cast<int>(text.size()) + 8; ++size) {
            std::vector<unsigned char> expected(static_cast<size_t>(size) + 8, 0xAA), got(expected);
            const int want = GroupByGroup(text.c_str(), expected.data(), size);
            ASSERT_EQ(want, Base64Decode(text.c_str(), got.data(), size)) << text << " size " << size;
            EXPECT_EQ(0, memcmp(expected.data(), got.data(), static_cast<size_t>(want))) << text << " size " << size;
        }
    }
}

}  // namespace
