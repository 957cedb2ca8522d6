/*
 * Checks an in-place text scrambler that replaces ASCII letters and digits within their own class
 * and leaves other bytes alone. Whole texts go through by-value wrappers, so plain and stored
 * forms can be compared side by side, while single characters are tested with an explicit shift.
 * The key is shared state: tests that replace it use a fixture that restores the default, on which
 * the pinned vector relies.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>

#include "core/Scramble.h"

namespace {

// The range test comes first so that a byte such as 0xE9 is refused whatever the C locale says
// about it.
bool IsAsciiAlnum(unsigned char c) { return c < 128 && std::isalnum(c); }

std::string Scrambled(std::string text)
{
    ScrambleText(text.data());
    return text;
}

std::string Unscrambled(std::string text)
{
    UnscrambleText(text.data());
    return text;
}

// Every test leaves the default key in force for the next one.
class ScrambleKey : public ::testing::Test
{
protected:
    // gtest runs this even after a failed ASSERT in the test body, so a replaced key cannot leak
    // into later tests.
    void TearDown() override { ASSERT_TRUE(SetTextKey(kDefaultTextKey)); }
};

// Texts of bytes 1..255 (never NUL), of lengths 0 to 300.
std::string RandomText(std::mt19937& rng)
{
    std::uniform_int_distribution<int> length(0, 300);
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> alnumHeavy(0, 3);
    const char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Indices 0 to 61 cover the 62 characters; index 62 is the literal's terminating NUL, which
    // must not get into a text.
    std::uniform_int_distribution<int> pick(0, 61);
    std::string s(length(rng), ' ');
    for (char& c : s)
        c = alnumHeavy(rng) == 0 ? static_cast<char>(byte(rng)) : alnum[pick(rng)];
    return s;
}

}  // namespace

// The stored form of a known text under the default key. Changing the table,
// the modulus or the default key breaks every scrambled text already stored.
TEST(Scramble, PinnedVectorUnderDefaultKey)
{
    // The same letter need not map alike twice: the s of "News" is stored as n, the s of "User" as
    // a.
    const std::string plain = "News User 42: pa$$w0rd \xE9t\xE9 ~/Zz9";
    const std::string stored = "Wbrn Haew 25: ls$$c8np \xE9z\xE9 ~/Oa0";
    EXPECT_EQ(Scrambled(plain), stored);
    EXPECT_EQ(Unscrambled(stored), plain);
}

TEST(Scramble, RoundTripKeepsLengthClassesAndOtherBytes)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; ++round) {
        const std::string plain = RandomText(rng);
        const std::string stored = Scrambled(plain);
        ASSERT_EQ(stored.size(), plain.size());
        // The string's size cannot reveal a NUL written into the buffer, but strlen would stop at
        // it.
        ASSERT_EQ(std::strlen(stored.c_str()), plain.size()) << "a NUL appeared";
        for (size_t i = 0; i < plain.size(); ++i) {
            const unsigned char p = static_cast<unsigned char>(plain[i]);
            const unsigned char s = static_cast<unsigned char>(stored[i]);
            if (!IsAsciiAlnum(p)) {
                ASSERT_EQ(s, p) << "byte " << i << " is not a letter or digit and must stay";
            } else {
                ASSERT_EQ(std::isdigit(s) != 0, std::isdigit(p) != 0);
                ASSERT_EQ(std::isupper(s) != 0, std::isupper(p) != 0);
                ASSERT_EQ(std::islower(s) != 0, std::islower(p) != 0);
            }
        }
        ASSERT_EQ(Unscrambled(stored), plain);
    }
}

TEST(Scramble, NullAndEmptyTextsAreLeftAlone)
{
    ScrambleText(nullptr);
    UnscrambleText(nullptr);
    char empty[1] = {'\0'};
    ScrambleText(empty);
    EXPECT_EQ(empty[0], '\0');
}

// The shift depends on the text's length, so a prefix is not the prefix of
// the scrambled whole; both still come back.
TEST(Scramble, ShiftDependsOnTheWholeLength)
{
    const std::string whole = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    std::string differing;
    // Compares n scrambled letters with the first n of n + 1 scrambled letters. One difference
    // over all n is enough, since two lengths may happen to agree.
    for (size_t n = 1; n < 30; ++n)
        if (Scrambled(whole.substr(0, n)) != Scrambled(whole.substr(0, n + 1)).substr(0, n))
            differing += 'x';
    EXPECT_FALSE(differing.empty());
}

// Images that stay in range and never repeat make a permutation, which is what lets the
// substitution be undone. That no character maps to itself is checked for shift 0 only; in the
// pinned vector the e of "User" stays e.
TEST(Scramble, SubstitutionIsADerangementWithinEachClass)
{
    for (const auto& [first, count] : {std::pair{'A', 26}, std::pair{'a', 26}, std::pair{'0', 10}}) {
        bool seen[26] = {};
        for (int i = 0; i < count; ++i) {
            const char c = static_cast<char>(first + i);
            const int image = ScrambleNameChar(c, 0) - first;
            // These two must be ASSERTs, because image indexes seen below.
            ASSERT_GE(image, 0) << c;
            ASSERT_LT(image, count) << c;
            EXPECT_NE(image, i) << c << " maps to itself";
            EXPECT_FALSE(seen[image]) << c << " shares its image";
            seen[image] = true;
        }
    }
    for (char c = 'a'; c <= 'z'; ++c)
        EXPECT_EQ(ScrambleNameChar(c, 0) - 'a', ScrambleNameChar(static_cast<char>(c - 'a' + 'A'), 0) - 'A') << c;
    // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        if (!IsAsciiAlnum(static_cast<unsigned char>(b))) {
            EXPECT_EQ(ScrambleNameChar(c, 7), c);
        }
        for (unsigned shift = 0; shift < kNameShiftModulus; ++shift)
            ASSERT_EQ(UnscrambleNameChar(ScrambleNameChar(c, shift), shift), c) << b << " shift " << shift;
    }
}

TEST_F(ScrambleKey, DefaultKeyIsFiftySevenLettersAndDigits)
{
    ASSERT_EQ(std::strlen(kDefaultTextKey), static_cast<size_t>(kTextKeyLength));
    for (int i = 0; i < kTextKeyLength; ++i)
        EXPECT_TRUE(IsAsciiAlnum(static_cast<unsigned char>(kDefaultTextKey[i]))) << i;
    // GetTextKey is given no size, so the buffer needs room for the whole key and its NUL.
    char key[kTextKeyLength + 1];
    GetTextKey(key);
    EXPECT_STREQ(key, kDefaultTextKey);
}

TEST_F(ScrambleKey, BadKeysAreRefusedAndTheOldKeyStays)
{
    const std::string good(kTextKeyLength, 'Q');
    // The bad character stands last in a key of the right length, so neither a length check nor a
    // look at the first characters would catch it.
    const std::string withBlank = std::string(kTextKeyLength - 1, 'Q') + " ";
    const std::string withHighByte = std::string(kTextKeyLength - 1, 'Q') + "\xC3";
    for (const std::string& bad :
         {std::string(), std::string(kTextKeyLength - 1, 'Q'), good + "Q", withBlank, withHighByte})
        EXPECT_FALSE(SetTextKey(bad.c_str())) << bad;
    EXPECT_FALSE(SetTextKey(nullptr));
    char key[kTextKeyLength + 1];
    GetTextKey(key);
    EXPECT_STREQ(key, kDefaultTextKey);
    EXPECT_TRUE(SetTextKey(good.c_str()));
    GetTextKey(key);
    EXPECT_EQ(std::string(key), good);
}

TEST_F(ScrambleKey, TextIsReadBackOnlyWithTheKeyItWasWrittenWith)
{
    const std::string plain = "alt.binaries.pictures 2024";
    const std::string underDefault = Scrambled(plain);
    ASSERT_TRUE(SetTextKey("Zyxwvutsrq0987654321ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijk"));
    const std::string underOther = Scrambled(plain);
    EXPECT_NE(underOther, underDefault);
    EXPECT_EQ(Unscrambled(underOther), plain);
    EXPECT_NE(Unscrambled(underDefault), plain);
}
