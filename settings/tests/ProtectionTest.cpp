#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings/Protection.h"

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
