#include <gtest/gtest.h>

#include <string>

#include "RegistryFixture.h"
#include "core/ActiveFile.h"
#include "core/Registry.h"

namespace {

using ActiveFileTest = RegistryFixture;

std::string Slot(int slot)
{
    char name[16];
    std::snprintf(name, sizeof name, "ActiveFile%d", slot);
    char value[1024];
    return ReadRegString(RegRoot::CurrentUser, name, value, sizeof value) ? value : "<none>";
}

constexpr const char* kStamp = "4962131F  ";

TEST_F(ActiveFileTest, RecordsLiveInTheRegistryWhileTheFileIsInUse)
{
    ActiveFileBegin("/data/Vantle.cfg", "Vantle.cfg configuration file", 1, 2, 1, 0);
    EXPECT_EQ(Slot(0), "/data/Vantle.cfg|Vantle.cfg configuration file|1|2|0|0|0|");
    ActiveDatabaseBegin("/data/Groups/7/msgs.db", "alt.binaries.test", 7, 3);
    ActiveMarkFileBegin("/data/Marks/3-7-0.bv", 3, 7, 0, 2);
    EXPECT_EQ(Slot(1), "/data/Groups/7/msgs.db|alt.binaries.test|7|3|0|7|0|");
    EXPECT_EQ(Slot(2), "/data/Marks/3-7-0.bv||3|2|0|7|0|");
    EXPECT_EQ(CountActiveFiles(), 3);

    // Each kind of record ends only by its own keys.
    ActiveMarkFileEnd(3, 7, 1);
    ActiveFileEnd(7, 0);
    EXPECT_EQ(CountActiveFiles(), 3);
    ActiveDatabaseEnd(7);
    EXPECT_EQ(Slot(1), "<none>");
    EXPECT_EQ(Slot(2), "/data/Marks/3-7-0.bv||3|2|0|7|0|");
    ActiveMarkFileEnd(3, 7, 0);
    ActiveFileEnd(1, 1);
    EXPECT_EQ(CountActiveFiles(), 0);
    for (int slot = 0; slot < 5; ++slot)
        EXPECT_EQ(Slot(slot), "<none>") << slot;

    // Only the calls with log set write the start-up log.
    EXPECT_EQ(ReadText(Path("data/Startup.log")), std::string(kStamp) +
                                                      "(1) /data/Vantle.cfg Vantle.cfg configuration file\n" + kStamp +
                                                      "(1) Finished /data/Vantle.cfg Vantle.cfg configuration file\n");
}

TEST_F(ActiveFileTest, EndOfAnUnknownIdSaysSoAndListsWhatIsStillOpen)
{
    ActiveFileBegin("/data/a", "first", 4, 2, 0, 0);
    ActiveFileBegin("/data/b", "second", 5, 2, 0, 9);
    ActiveFileEnd(6, 1);
    ActiveFileEnd(4, 1);
    ActiveFileEnd(5, 0);
    EXPECT_EQ(ReadText(Path("data/Startup.log")),
              std::string(kStamp) + "(***) File open completed\n" + kStamp + "(4) Still active /data/a first\n" +
                  kStamp + "(5) Still active /data/b second\n" + kStamp + "(4) Finished /data/a first\n" + kStamp +
                  "(5) Still active /data/b second\n");
}

TEST_F(ActiveFileTest, FiveSlotsAreSharedAndFreedSlotsAreReused)
{
    for (int id = 10; id < 16; ++id)
        ActiveFileBegin(("/data/f" + std::to_string(id)).c_str(), "file", id, 1, 0, 0);
    for (int slot = 0; slot < 5; ++slot)
        EXPECT_EQ(Slot(slot),
                  "/data/f" + std::to_string(10 + slot) + "|file|" + std::to_string(10 + slot) + "|1|0|0|0|");
    EXPECT_EQ(CountActiveFiles(), 6);
    ActiveFileEnd(12, 0);
    EXPECT_EQ(Slot(2), "<none>");
    ActiveFileBegin("/data/again", "file", 20, 1, 0, 0);
    EXPECT_EQ(Slot(2), "/data/again|file|20|1|0|0|0|");
    // The one without a slot ends without touching any value.
    ActiveFileEnd(15, 0);
    EXPECT_EQ(Slot(4), "/data/f14|file|14|1|0|0|0|");
    for (int id : {10, 11, 13, 14, 20})
        ActiveFileEnd(id, 0);
    EXPECT_EQ(CountActiveFiles(), 0);
}

TEST_F(ActiveFileTest, DescriptionIsCutTo299Characters)
{
    std::string description(400, 'd');
    ActiveFileBegin("/p", description.c_str(), 1, 2, 0, 0);
    EXPECT_EQ(Slot(0), "/p|" + std::string(299, 'd') + "|1|2|0|0|0|");
    ActiveFileEnd(1, 0);
}

}  // namespace
