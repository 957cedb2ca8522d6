// VantleNzb's exit codes are fixed numbers that scripts rely on, and its
// --help text lists each of them once, as the README does.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "nzbtool/NzbExitCode.h"

namespace {

// Outcomes are checked against literal numbers, so renumbering a constant fails here even when the
// six values stay distinct.
TEST(NzbExitCode, EachOutcomeKeepsItsOwnNumber)
{
    const struct
    {
        const char* name;
        int code;
        int number;
    } cases[] = {
        {"queued", kNzbExitQueued, 0},      {"cancelled", kNzbExitCancelled, 1},
        {"not an .nzb", kNzbExitNotNzb, 2}, {"Vantle not running", kNzbExitNotRunning, 3},
        {"refused", kNzbExitRefused, 4},    {"no valid answer", kNzbExitNoAnswer, 5},
    };
    // Insert reports false for a value already in the set: were two outcomes both 3, the second
    // would fail, under the name that SCOPED_TRACE adds.
    std::set<int> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code, c.number);
        EXPECT_TRUE(seen.insert(c.code).second) << "shared with another outcome";
    }
}

TEST(NzbExitCode, UsageNamesTheCommandLineAndEveryCode)
{
    // The whole text is compared byte for byte, final newline included. Its numbers are typed out
    // rather than built from the constants, so a new or changed code needs an edit in the table
    // above, in the usage text and in this literal.
    EXPECT_EQ(NzbUsageText(), "Usage: VantleNzb [path of an .nzb file]\n"
                              "       VantleNzb --help\n"
                              "\n"
                              "Shows what the .nzb file lists and hands it to the running Vantle for\n"
                              "download. Without a path the window opens empty and a file can be picked.\n"
                              "\n"
                              "Exit codes:\n"
                              "  0  the file was queued (or tagged for later) by the running Vantle\n"
                              "  1  the window was closed before the file was handed over\n"
                              "  2  the file is missing, cannot be read or is not an .nzb file\n"
                              "  3  Vantle is not running (no Vantle of this user to connect to)\n"
                              "  4  Vantle refused the file; its answer says why\n"
                              "  5  Vantle gave no valid answer\n");
}

}  // namespace
