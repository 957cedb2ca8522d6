#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/Protection.h"

namespace {

// No data key exists yet: everything passes through unchanged, so data
// written now stays readable once protection arrives.
TEST(ProtectionWithoutKey, CipherAndNamesChangeNothing)
{
    EXPECT_FALSE(HasStoredFileKey());
    unsigned char buffer[64];
    for (int i = 0; i < 64; ++i)
        buffer[i] = static_cast<unsigned char>(i * 7);
    unsigned char copy[64];
    std::memcpy(copy, buffer, sizeof buffer);
    const int64_t positions[] = {0, 1, (int64_t{3} << 31) + 5};
    for (int64_t position : positions)
        EXPECT_EQ(CryptBuffer(buffer, sizeof buffer, position), 0);
    EXPECT_EQ(CryptBuffer(buffer, 0, 0), 0);
    EXPECT_EQ(CryptBuffer(buffer, -5, 0), 0);
    EXPECT_EQ(CryptBuffer(nullptr, 10, 0), 0);
    EXPECT_EQ(std::memcmp(buffer, copy, sizeof buffer), 0);

    for (const char* path : {"/data/Groups/7/pic.jpg", "", "name-only.txt"}) {
        std::string out(std::strlen(path) + 1, 'x');
        EncryptPathName(path, out.data());
        EXPECT_STREQ(out.c_str(), path);
        DecryptPathName(path, out.data());
        EXPECT_STREQ(out.c_str(), path);
    }
    char out[4] = "xyz";
    EncryptPathName(nullptr, out);
    EXPECT_STREQ(out, "");
}

TEST(ProtectionWithoutKey, FlagsStartClear)
{
    EXPECT_FALSE(IsPrivilegedMode());
    EXPECT_FALSE(IsUnlocked());
    g_Unlocked.store(1);
    EXPECT_TRUE(IsUnlocked());
    g_Unlocked.store(0);
}

}  // namespace

namespace {

class ProtectionWithKey : public ::testing::Test
{
protected:
    void TearDown() override { SetDataKey(nullptr, 0); }
};

// Each byte is XOR-ed with the key byte at its position and the low byte of
// position times the stride (0x9D); worked by hand for key 10 20 30.
TEST_F(ProtectionWithKey, CipherMatchesHandWorkedBytes)
{
    const unsigned char key[] = {0x10, 0x20, 0x30};
    SetDataKey(key, sizeof key);
    EXPECT_TRUE(HasStoredFileKey());
    unsigned char bytes[] = {'A', 'B'};
    CryptBuffer(bytes, 2, 2);
    // position 2: 0x41 ^ 0x30 ^ 0x3A; position 3: 0x42 ^ 0x10 ^ 0xD7.
    EXPECT_EQ(bytes[0], 0x4B);
    EXPECT_EQ(bytes[1], 0x85);
}

TEST_F(ProtectionWithKey, SplitPassesEqualOneAndTwoPassesRestore)
{
    const unsigned char key[] = {9, 8, 7, 6, 5};
    SetDataKey(key, sizeof key);
    unsigned char original[1000];
    for (int i = 0; i < 1000; ++i)
        original[i] = static_cast<unsigned char>(i * 31 + 7);
    for (int64_t position : {int64_t{0}, int64_t{3}, (int64_t{1} << 33) + 11}) {
        unsigned char whole[1000], halves[1000];
        std::memcpy(whole, original, sizeof whole);
        std::memcpy(halves, original, sizeof halves);
        CryptBuffer(whole, 1000, position);
        CryptBuffer(halves, 377, position);
        CryptBuffer(halves + 377, 623, position + 377);
        EXPECT_EQ(std::memcmp(whole, halves, sizeof whole), 0);
        EXPECT_NE(std::memcmp(whole, original, sizeof whole), 0);
        CryptBuffer(whole, 1000, position);
        EXPECT_EQ(std::memcmp(whole, original, sizeof whole), 0);
    }
    SetDataKey(nullptr, 0);
    EXPECT_FALSE(HasStoredFileKey());
}

}  // namespace
