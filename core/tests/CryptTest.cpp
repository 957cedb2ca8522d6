// The keyless record scrambler: every buffer comes back, a one-byte buffer
// changes only through the byte stream, and the bytes of a scrambled buffer
// depend on their order. The last case pins the stored format.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/Crypt.h"

namespace {

std::vector<unsigned char> Filled(int length, int pattern, uint32_t seed)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    std::mt19937 random(seed);
    for (auto& b : bytes)
        b = pattern >= 0 ? static_cast<unsigned char>(pattern) : static_cast<unsigned char>(random());
    return bytes;
}

TEST(Crypt, DecryptRestoresEveryLengthAndPattern)
{
    const int patterns[] = {0x00, 0xFF, -1};
    for (int pattern : patterns) {
        for (int length = 0; length <= 4100; length += (length < 70 ? 1 : 37)) {
            const std::vector<unsigned char> plain = Filled(length, pattern, static_cast<uint32_t>(length));
            std::vector<unsigned char> bytes = plain;
            Encrypt(bytes.data(), length);
            if (length > 1)
                EXPECT_NE(bytes, plain) << "length " << length << " pattern " << pattern;
            Decrypt(bytes.data(), length);
            ASSERT_EQ(bytes, plain) << "length " << length << " pattern " << pattern;
        }
    }
}

TEST(Crypt, EmptyAndNullBuffersAreLeftAlone)
{
    Encrypt(nullptr, 10);
    Decrypt(nullptr, 10);
    unsigned char byte = 0x41;
    Encrypt(&byte, 0);
    Encrypt(&byte, -5);
    EXPECT_EQ(byte, 0x41);
}

TEST(Crypt, OneByteChangesOnlyThroughTheByteStream)
{
    // The stream starts at the length (1) and takes one step: 0x65 * 1 + 0x3B.
    for (int value = 0; value < 256; ++value) {
        auto byte = static_cast<unsigned char>(value);
        Encrypt(&byte, 1);
        EXPECT_EQ(byte, static_cast<unsigned char>(value ^ 0xA0));
    }
}

TEST(Crypt, SameBytesInAnotherOrderDecryptToTheirOwnBuffer)
{
    std::string a = "account name and password";
    std::string b(a.rbegin(), a.rend());
    std::string ea = a;
    std::string eb = b;
    Encrypt(ea.data(), static_cast<int>(ea.size()));
    Encrypt(eb.data(), static_cast<int>(eb.size()));
    EXPECT_NE(ea, eb);
    Decrypt(ea.data(), static_cast<int>(ea.size()));
    Decrypt(eb.data(), static_cast<int>(eb.size()));
    EXPECT_EQ(ea, a);
    EXPECT_EQ(eb, b);
}

TEST(Crypt, ScrambledBytesAreAStoredFormat)
{
    // Files written by earlier runs must stay readable: these bytes were made
    // once and must never change.
    std::string text = "Vantle";
    Encrypt(text.data(), static_cast<int>(text.size()));
    const std::vector<unsigned char> got(text.begin(), text.end());
    const std::vector<unsigned char> expected = {0xF9, 0xD9, 0x5F, 0x0C, 0xE5, 0x16};
    EXPECT_EQ(got, expected);
}

}  // namespace
