/*
 * Checks the version text and that FormatVersion returns its terminator's address.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/NumberFormat.h"

TEST(Version, FormatVersionShowsVersionAndRevision)
{
    char text[64];
    char* end = FormatVersion(text);
    EXPECT_STREQ(text, "1.0,  Rev. 1");
    EXPECT_EQ(end, text + std::strlen(text));
}
