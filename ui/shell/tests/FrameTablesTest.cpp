// Pure rules of the main frame as tables: splitter sizes from "Isplit", window
// placements kept on the work area, and the style lookups.
#include <gtest/gtest.h>

#include <set>

#include "ui/base/tests/UiTestMain.h"
#include "ui/shell/CMainFrame.h"
#include "ui/shell/CMainFramePlacement.h"
#include "ui/shell/MainCommands.h"
#include "ui/shell/Styles.h"

// Rows and columns are checked as separate pairs. One bad value replaces both values of its pair
// with half the window, 800 / 2 = 400 or 1000 / 2 = 500, and leaves the other pair alone: "300 200
// 59 300" keeps rows 300 and 200 but gets columns 500 and 500. The limits are inclusive, so 961
// fails against 1000 - 40 = 960.
TEST(FrameSplitSizes, IsplitFallbacks)
{
    struct Case
    {
        const char* isplit;
        int width, height;
        SplitSizes want;
    } cases[] = {
        {nullptr, 1000, 800, {128, 128, 228, 108}},    // no saved value
        {"garbage", 1000, 800, {128, 128, 228, 108}},  // unreadable counts as none
        {"300 200 400 500", 1000, 800, {300, 200, 400, 500}},
        {"50 200 300 300", 1000, 800, {400, 400, 300, 300}},   // upper row under 60
        {"300 5 300 300", 1000, 800, {400, 400, 300, 300}},    // lower row under 10
        {"795 100 300 300", 1000, 800, {400, 400, 300, 300}},  // upper row over H - 10
        {"300 770 300 300", 1000, 800, {400, 400, 300, 300}},  // lower row over H - 40
        {"300 200 59 300", 1000, 800, {300, 200, 500, 500}},   // a column under 60
        {"300 200 300 961", 1000, 800, {300, 200, 500, 500}},  // a column over W - 40
        {"60 10 60 60", 1000, 800, {60, 10, 60, 60}},          // the bounds themselves hold
    };
    for (const Case& c : cases) {
        const SplitSizes got = ComputeSplitSizes(c.isplit, c.width, c.height);
        EXPECT_EQ(got.upper, c.want.upper) << (c.isplit ? c.isplit : "(none)");
        EXPECT_EQ(got.lower, c.want.lower) << (c.isplit ? c.isplit : "(none)");
        EXPECT_EQ(got.left, c.want.left) << (c.isplit ? c.isplit : "(none)");
        EXPECT_EQ(got.right, c.want.right) << (c.isplit ? c.isplit : "(none)");
    }
}

TEST(FrameSplitSizes, FirstStartWithoutLayout)
{
    // Equal rows, a left column of at most 270.
    const SplitSizes wide = DefaultSplitSizes(1920, 1050);
    // The two rows share the height less 30: (1050 - 30) / 2 = 510.
    EXPECT_EQ(wide.upper, 510);
    EXPECT_EQ(wide.lower, 510);
    EXPECT_EQ(wide.left, 270);
    // The columns share the width less 20, so the right one gets what the capped left column
    // leaves of 1900.
    EXPECT_EQ(wide.right, 1900 - 270);
    const SplitSizes narrow = DefaultSplitSizes(300, 100);
    // (100 - 30) / 2 would be 35, so the minimum of 50 applies. The left column, (300 - 20) / 2 =
    // 140, stays under its cap of 270.
    EXPECT_EQ(narrow.upper, 50);  // minimum row height
    EXPECT_EQ(narrow.left, 140);
}

// The stored placement holds edges while QRect takes a width and height, so 200 to 1000 becomes a
// width of 800. Both off-screen rows keep a 50 pixel strip in reach: 1920 - 1870 = 50 on the
// right, and -960 + 1010 = 50 on the left.
TEST(FramePlacement, KeptOnTheWorkArea)
{
    const QRect work(0, 0, 1920, 1040);
    struct Case
    {
        int left, right, top, bottom;
        QRect want;
    } cases[] = {
        {5000, 5800, 100, 700, QRect(1870, 100, 1010, 600)},    // far right: 50 pixels stay on screen
        {100, 110, 100, 110, QRect(100, 100, 100, 80)},         // 10 by 10 grows to 100 by 80
        {200, 1000, 100, 700, QRect(200, 100, 800, 600)},       // on screen: unchanged
        {-3000, -2000, 100, 700, QRect(-960, 100, 1010, 600)},  // far left: half a screen out at most
        {0, 5000, 0, 5000, QRect(0, 0, 1920, 1040)},            // never larger than the area
    };
    for (const Case& c : cases) {
        WindowPlacement stored;
        stored.left = c.left;
        stored.right = c.right;
        stored.top = c.top;
        stored.bottom = c.bottom;
        EXPECT_EQ(PlacedRect(stored, work), c.want) << c.left << "," << c.top;
    }
}

// Lookup by name ignores case and falls back to a default entry for unknown or null names, so its
// result can be used without a check. Lookup by index returns null outside the table, so its
// callers must check.
TEST(FrameStyles, ThemeAndBarLookups)
{
    struct ThemeCase
    {
        const char* name;
        // "Default" is accepted as another name for Windows; it is not the fallback, which is
        // Metallic.
        const char* want;
    } themes[] = {{"Metallic", "Metallic"}, {"windows", "Windows"}, {"CLASSIC", "Classic"}, {"Default", "Windows"},
                  {"Nonsense", "Metallic"}, {nullptr, "Metallic"},  {"", "Metallic"}};
    for (const ThemeCase& c : themes)
        EXPECT_STREQ(FindTheme(c.name).name, c.want) << (c.name ? c.name : "(null)");
    EXPECT_STREQ(ThemeByIndex(2)->name, "Classic");
    EXPECT_EQ(ThemeByIndex(3), nullptr);
    EXPECT_EQ(ThemeByIndex(-1), nullptr);

    struct BarCase
    {
        const char* name;
        const char* want;
        // The paint theme is a number of its own, not the position in the list: Visual Studio has
        // theme 4 but index 5, so the two must not be swapped.
        int theme;
    } bars[] = {{"Office 2000", "Office 2000", 0}, {"office 2003", "Office 2003", 2},
                {"Office 2007", "Office 2007", 5}, {"Office XP", "Office XP", 1},
                {"Windows XP", "Windows XP", 3},   {"Visual Studio", "Visual Studio", 4},
                {"Unknown", "Office 2000", 0},     {nullptr, "Office 2000", 0}};
    for (const BarCase& c : bars) {
        EXPECT_STREQ(FindBarStyle(c.name).name, c.want);
        EXPECT_EQ(FindBarStyle(c.name).paintTheme, c.theme);
    }
    ASSERT_NE(BarStyleByIndex(5), nullptr);
    EXPECT_STREQ(BarStyleByIndex(5)->name, "Visual Studio");
    EXPECT_EQ(BarStyleByIndex(6), nullptr);
}

TEST(FrameStyles, InterfaceColours)
{
    // Overrides are shared by the whole program, so one left by another test would hide the
    // built-in colours checked next.
    ClearUiColorOverrides();
    EXPECT_EQ(GetUiColor(2), 0x8C3C05u);
    EXPECT_EQ(GetUiColor(30), 0x0000B4u);
    EXPECT_EQ(GetUiColor(8), 0u);  // unknown id
    SetUiColor(2, 0x123456);
    // An id without a built-in colour reads as 0 but can still be given an override, which is then
    // returned.
    SetUiColor(8, 0xABCDEF);
    EXPECT_EQ(GetUiColor(2), 0x123456u);
    EXPECT_EQ(GetUiColor(8), 0xABCDEFu);
    // Clearing brings the built-in colour back, so setting an override must not overwrite the
    // built-in value. It also leaves nothing behind for later tests.
    ClearUiColorOverrides();
    EXPECT_EQ(GetUiColor(2), 0x8C3C05u);
}

TEST(FrameCommandTable, OneRowPerIdAndDisabledServices)
{
    size_t count = 0;
    const MainCommand* commands = GetMainCommands(&count);
    std::set<int> ids;
    // insert reports false in second when the id is already in the set, so each repeated row is
    // named. A lookup by id could not tell two such rows apart.
    for (size_t i = 0; i < count; ++i)
        EXPECT_TRUE(ids.insert(commands[i].id).second) << "duplicate id " << commands[i].id;
    // These commands must keep their rows while being disabled: a missing row fails as well as an
    // enabled one.
    for (int id : {32931, 32932, 33024, 33055, 33056, 32960, 32966}) {
        const MainCommand* row = FindMainCommand(id);
        ASSERT_NE(row, nullptr) << id;
        EXPECT_EQ(row->enable, CommandEnable::Disabled) << id;
    }
    EXPECT_STREQ(FindMainCommand(32987)->text, "&Generate handheld sync files");
    EXPECT_EQ(FindMainCommand(32775)->menu, CommandMenu::TopLevel);
    EXPECT_EQ(FindMainCommand(32956)->helpTopic, 194);
}
