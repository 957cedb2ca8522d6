// How a sorted list of file folders is split into the pickers' sub-menus.
#include <gtest/gtest.h>

#include <vector>

#include "reader/FolderMenuSplit.h"

namespace {

// Returns the run lengths and checks on the way that the first run starts at 0 and each later one
// where the previous ended.
std::vector<int> Lengths(int count)
{
    std::vector<int> lengths;
    int next = 0;
    for (const FolderMenuRun& run : SplitFolderMenu(count)) {
        EXPECT_EQ(run.first, next) << count;  // runs follow each other
        next = run.first + run.count;
        lengths.push_back(run.count);
    }
    // No runs means the list is not split, as for 20 folders, so there is no end to compare.
    if (!lengths.empty()) {
        EXPECT_EQ(next, count);
    }
    return lengths;
}

TEST(FolderMenuSplit, RunsFollowTheTwentyRule)
{
    // 41 folders need three runs; 41 / 3 gives 13 each, and the last takes the 2 left over.
    struct Case
    {
        int count;
        std::vector<int> lengths;
    } cases[] = {
        {0, {}},
        {1, {}},
        {20, {}},
        {21, {10, 11}},
        {40, {20, 20}},
        {41, {13, 13, 15}},
        {60, {20, 20, 20}},
        {61, {15, 15, 15, 16}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lengths(c.count), c.lengths) << c.count;
}

TEST(FolderMenuSplit, NoRunHoldsMoreThanTwentyForAnyCount)
{
    for (int count = 21; count <= 2000; ++count) {
        const std::vector<int> lengths = Lengths(count);
        ASSERT_GE(lengths.size(), 2u) << count;
        for (int length : lengths) {
            ASSERT_LE(length, kFolderMenuFlatMax) << count;
            ASSERT_GE(length, 1) << count;
        }
    }
    // 901 folders: 47 runs of 19 and the rest.
    const std::vector<int> lengths = Lengths(901);
    // With 46 runs of 19 the last would hold 901 - 45 * 19 = 46 folders; 47 * 19 = 893 leaves 8
    // for a 48th.
    EXPECT_EQ(lengths.size(), 48u);
    EXPECT_EQ(lengths.back(), 901 - 47 * 19);
}

}  // namespace
