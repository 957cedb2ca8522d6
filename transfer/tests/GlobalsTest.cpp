// The program-wide objects: built in the order of the program's globals table,
// torn down in reverse, and a tear-down that saves nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/Globals.h"
#include "core/WorkFile.h"
#include "transfer/tests/ConfigFixture.h"

using namespace config_test;

namespace {

struct Event
{
    int order;
    std::string name;
    bool built;
};
std::vector<Event> g_events;

void Record(int order, const char* name, bool built) { g_events.push_back({order, name ? name : "", built}); }

// The program's globals table: every row in build order, the named objects
// it holds ("-" for rows of unnamed events, records and sections only), and
// what of it the core library builds, as the observer names the step (null
// when the row belongs to a layer above). Written out here rather than read
// from the code, so that a step moved, renumbered or dropped in the code fails.
struct TableRow
{
    int order;
    const char* objects;
    const char* core;
};
constexpr TableRow kGlobalsTable[] = {
    {1, "-", nullptr},
    {2, "BlockCS, blocked-sender trees", nullptr},
    {3, "-", nullptr},
    {4, "-", nullptr},
    {5, "DstSection, EioBufCS, EioNameCS, AsyncCS", "DstSection, EioBufCS, EioNameCS, AsyncCS"},
    {6, "eventcs", "eventcs"},
    {7, "fiocs", nullptr},
    {8, "-", nullptr},
    {9, "iglists, ignotify, fdrlock", nullptr},
    {10, "IoControl:IOcs, IoControl:IOsyncCS", "IoControl:IOcs, IoControl:IOsyncCS"},
    {11, "i4id", "i4id"},
    {12, "cfgclass", "cfgclass"},
    {13, "TBarVT, TaskbarCreated", nullptr},
    {14, "MdCS, MdPoolCS, MdRarPoolCS, MidPoolCS", nullptr},
    {15, "MemCache, MsgPoolCS", nullptr},  // the pool's cache is the message store's
    {16, "-", nullptr},
    {17, "MsgList", nullptr},
    {18, "-", nullptr},
    {19, "vtbuf", nullptr},
    {20, "Nntp", nullptr},
    {21, "-", nullptr},
    {22, "rmfcs", nullptr},
    {23, "application object", nullptr},
    {24, "mhecs, OisListCS", nullptr},
    {25, "Nntp", nullptr},
    {26, "Parts", nullptr},
    {27, "queue column titles", nullptr},
    {28, "RARcs", nullptr},
    {29, "rdccs, rdmcs, RdcDecompressCS", nullptr},
    {30, "mddlcs, mrbcs, mpmcs, mnrcs, csMessageQueue, CsCpd, MddlPoolCS", nullptr},
    {31, "message list column titles", nullptr},
    {32, "EncryptCS", nullptr},
    {33, "MdhCS, SessionSection", nullptr},
    {34, "JpgPreviewCS", nullptr},
    {35, "smics, qscs, SmiCancelCS", nullptr},
    {36, "SSLcs", nullptr},
    {37, "-", nullptr},
    {38, "StatusInfo", "StatusInfo"},
    {39, "-", nullptr},
    {40, "Udbase, uddcrc, udmsgbase", nullptr},
    {41, "WatchdogCS, cmdcs", "cmdcs"},  // the watchdog's lock is the transfer layer's
    {42, "DirectoryCacheList, DbLogCS", "DirectoryCacheList"},
    {43, "WorkFileCS, work-file thread", "WorkFileCS, work-file thread"},
    {44, "-", nullptr},
};

std::vector<std::string> SplitNames(const std::string& list)
{
    std::vector<std::string> names;
    std::stringstream in(list);
    std::string name;
    while (std::getline(in, name, ',')) {
        name.erase(0, name.find_first_not_of(' '));
        names.push_back(name);
    }
    return names;
}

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

TEST(GlobalsTable, EachCoreStepNamesObjectsOfItsRow)
{
    int previous = 0;
    for (const TableRow& row : kGlobalsTable) {
        EXPECT_EQ(row.order, previous + 1) << "the table skips or repeats a row";
        previous = row.order;
        if (!row.core)
            continue;
        const std::vector<std::string> objects = SplitNames(row.objects);
        for (const std::string& name : SplitNames(row.core))
            EXPECT_NE(std::find(objects.begin(), objects.end(), name), objects.end())
                << name << " is not in row " << row.order;
    }
    EXPECT_EQ(previous, 44);
}

TEST_F(Globals, BuiltInTableOrderAndTornDownInReverse)
{
    std::vector<std::pair<int, std::string>> expected;
    for (const TableRow& row : kGlobalsTable)
        if (row.core)
            expected.emplace_back(row.order, row.core);

    InitProgramGlobals();
    InitProgramGlobals();  // a second call builds nothing twice
    ASSERT_TRUE(AreProgramGlobalsBuilt());
    std::vector<std::pair<int, std::string>> built;
    for (const Event& event : g_events) {
        ASSERT_TRUE(event.built) << event.order << " " << event.name;
        built.emplace_back(event.order, event.name);
    }
    EXPECT_EQ(built, expected);
    // The work-file thread runs once the globals exist.
    EXPECT_FALSE(StartWorkFiles());

    g_events.clear();
    TeardownProgramGlobals();
    std::vector<std::pair<int, std::string>> torn;
    for (const Event& event : g_events) {
        ASSERT_FALSE(event.built) << event.order << " " << event.name;
        torn.emplace_back(event.order, event.name);
    }
    EXPECT_EQ(torn, decltype(torn)(expected.rbegin(), expected.rend()));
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
