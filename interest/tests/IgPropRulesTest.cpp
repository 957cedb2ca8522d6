// The property pages' rules without windows: the typed priority and the
// enabled flag it decides, the display filter of an attachment choice, the
// scope of a headers-only group, the servers a group must name and the start
// date of a rescan.
#include <gtest/gtest.h>

#include <vector>

#include "interest/IgPropRules.h"
#include "interest/igclass.h"

namespace {

TEST(IgPropRules, TypedPriorityIsClampedAndDecidesTheEnabledFlag)
{
    const struct
    {
        int stored;
        int enabled;
        int64_t typed;
        bool written;
        int priority;
        int enabledAfter;
    } cases[] = {
        {5, 1, 0, true, 0, 0},                   // 0 disables
        {5, 0, 7, true, 7, 1},                   // a new priority enables a disabled group
        {5, 0, 5, false, 5, 0},                  // the same priority leaves the flag alone
        {5, 1, 150, true, 99, 1},                // 100 or more is 99
        {5, 1, 99, true, 99, 1},                 //
        {5, 1, 100, true, 99, 1},                //
        {5, 1, -3, true, 0, 0},                  // below 0 is 0
        {99, 1, 1000000000000LL, false, 99, 1},  // beyond 32 bits
        {0, 0, -1, false, 0, 0},                 //
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        igclass group;
        group.priority = c.stored;
        group.enabled = c.enabled;
        group.changed = false;
        EXPECT_EQ(StoreTypedPriority(&group, c.typed), c.written);
        EXPECT_EQ(group.priority, c.priority);
        EXPECT_EQ(group.enabled, c.enabledAfter);
        EXPECT_EQ(group.changed.load(), c.written);
    }
    EXPECT_FALSE(StoreTypedPriority(nullptr, 7));
}

TEST(IgPropRules, DisplayFilterOfTheAttachmentChoice)
{
    const struct
    {
        int choice;
        bool fileName;
        bool creating;
        int current;
        int type;  // 0: stays
    } cases[] = {
        {2, false, false, 5, 1}, {2, false, true, 7, 1},  {2, true, true, 7, 5},
        {2, true, false, 1, 5},  {2, true, false, 7, 0},  {2, true, false, 5, 0},
        {1, true, true, 5, 1},   {3, false, false, 5, 1}, {3, true, false, 7, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.choice << " " << c.fileName << " " << c.creating << " " << c.current);
        EXPECT_EQ(DisplayFilterTypeForChoice(c.choice, c.fileName, c.creating, c.current), c.type);
    }
}

TEST(IgPropRules, HeadersOnlyGroupsDoNotSearchBodies)
{
    const struct
    {
        int headersOnly;
        int scope;
        int after;
    } cases[] = {{1, 0, 3}, {1, 1, 1}, {1, 2, 2}, {1, 3, 3}, {0, 0, 0}};
    for (const auto& c : cases) {
        igclass group;
        group.headersOnly = c.headersOnly;
        group.scope = c.scope;
        group.changed = false;
        EXPECT_EQ(FitScopeToHeadersOnly(&group), c.scope != c.after);
        EXPECT_EQ(group.scope, c.after);
        EXPECT_EQ(group.changed.load(), c.scope != c.after);
    }
}

TEST(IgPropRules, OnlySelectedServersNeedAConfiguredOne)
{
    const std::vector<int> configured = {0, 3};
    const struct
    {
        int all;
        uint32_t mask;
        bool valid;
    } cases[] = {
        {1, 0, true},         // every enabled server
        {0, 0, false},        // none chosen
        {0, 1u << 3, true},   // a configured one
        {0, 1u << 5, false},  // only a server since deleted
        {0, 0x80000000, false}, {0, (1u << 5) | 1u, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(ServerChoiceValid(c.all, c.mask, configured), c.valid);
    }
    EXPECT_FALSE(ServerChoiceValid(0, ~0u, {}));
}

TEST(IgPropRules, RescanStartDate)
{
    const double now = 63900000000.0;
    EXPECT_EQ(RescanStartDate(0, now), now);
    EXPECT_EQ(RescanStartDate(30, now), now - 30 * 86400.0);
    // Before zero or after now: now.
    EXPECT_EQ(RescanStartDate(-2, now), now);
    EXPECT_EQ(RescanStartDate(int64_t{1} << 40, now), now);
}

}  // namespace
