#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/Globals.h"
#include "core/WorkFile.h"
#include "transfer/tests/ConfigFixture.h"

using namespace config_test;

namespace {

std::vector<std::pair<int, bool>> g_events;

void Record(int order, const char*, bool built) { g_events.emplace_back(order, built); }

class Globals : public ConfigFixture
{
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        g_events.clear();
        SetGlobalsObserver(Record);
    }
    void TearDown() override
    {
        TeardownProgramGlobals();
        SetGlobalsObserver(nullptr);
        ConfigFixture::TearDown();
    }
};

TEST_F(Globals, BuiltInTableOrderAndTornDownInReverse)
{
    InitProgramGlobals();
    InitProgramGlobals();  // a second call builds nothing twice
    ASSERT_TRUE(AreProgramGlobalsBuilt());
    std::vector<int> built;
    for (const auto& [order, isBuild] : g_events) {
        ASSERT_TRUE(isBuild);
        built.push_back(order);
    }
    ASSERT_GE(built.size(), 2u);
    for (size_t i = 1; i < built.size(); ++i)
        EXPECT_LT(built[i - 1], built[i]);
    // The work-file thread runs once the globals exist.
    EXPECT_FALSE(StartWorkFiles());

    g_events.clear();
    TeardownProgramGlobals();
    std::vector<int> torn;
    for (const auto& [order, isBuild] : g_events) {
        ASSERT_FALSE(isBuild);
        torn.push_back(order);
    }
    EXPECT_EQ(torn, std::vector<int>(built.rbegin(), built.rend()));
    EXPECT_FALSE(AreProgramGlobalsBuilt());
    // The thread has ended: it can be started (and stopped) again.
    EXPECT_TRUE(StartWorkFiles());
    StopWorkFiles();
}

TEST_F(Globals, ConfigurationTearDownSavesNothing)
{
    InitProgramGlobals();
    MakeFirstConfiguration();
    const std::vector<unsigned char> before = ReadBytes(DataFile("Vantle.cfg"));
    cfg.mp3SearchHistory.Set("changed after the last save");
    cfg.MarkChanged();

    TeardownProgramGlobals();
    EXPECT_EQ(ReadBytes(DataFile("Vantle.cfg")), before);
    EXPECT_FALSE(Exists(DataFile("Vantle.cfg.tmp")));
    // Nothing can save after the tear-down either.
    cfg.MarkChanged();
    cfg.SaveConfig();
    EXPECT_EQ(ReadBytes(DataFile("Vantle.cfg")), before);
}

}  // namespace
