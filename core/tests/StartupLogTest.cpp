/*
 * Tests the startup log: the form of its lines, its silence when the data folder is unusable, and
 * writing from several threads. The time is fixed, so whole files can be compared, stamp included.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RegistryFixture.h"
#include "core/ConfigAccessors.h"
#include "core/StartupLog.h"

namespace {

using StartupLogTest = RegistryFixture;

// 1231164191 (FixedNow) in hexadecimal.
constexpr const char* kStamp = "4962131F  ";

TEST_F(StartupLogTest, LinesCarryTheStampAndKeepToOneLine)
{
    StartupLog("Loading %s (%d servers)", "Vantle.cfg", 3);
    StartupLog("tab\there, CR\rthere, LF\nend");
    // Text passed as an argument is not read as a format again.
    StartupLog("%s", "100% literal %n %s");
    EXPECT_EQ(ReadText(Path("data/Startup.log")), std::string(kStamp) + "Loading Vantle.cfg (3 servers)\n" + kStamp +
                                                      "tab here, CR there, LF end\n" + kStamp + "100% literal %n %s\n");
}

TEST_F(StartupLogTest, TextIsCutTo498Characters)
{
    std::string longText(600, 'x');
    StartupLog("%s", longText.c_str());
    std::string line = ReadText(Path("data/Startup.log"));
    // The limit covers the message alone; stamp and newline come on top, 509 bytes in all.
    EXPECT_EQ(line, kStamp + std::string(498, 'x') + "\n");
}

TEST_F(StartupLogTest, NoDataFolderOrNoFileIsSilent)
{
    SetDataFolder("");
    StartupLog("nowhere to go");
    SetDataFolder(Path("missing/folder").c_str());
    StartupLog("folder missing");
    SetDataFolder(Path("data").c_str());
    // The two lines before are lost, not saved up for later.
    EXPECT_FALSE(std::filesystem::exists(Path("data/Startup.log")));
    StartupLog("appended");
    StartupLog("again");
    EXPECT_EQ(ReadText(Path("data/Startup.log")), std::string(kStamp) + "appended\n" + kStamp + "again\n");
}

TEST_F(StartupLogTest, ThreadsNeverMixTheirLines)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                StartupLog("thread %d line %03d %s", t, i, std::string(100, static_cast<char>('a' + t)).c_str());
        });
    for (auto& thread : threads)
        thread.join();
    std::istringstream in(ReadText(Path("data/Startup.log")));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_EQ(line.size(), 10u + 18u + 100u) << line;
        int t = line[17] - '0';
        EXPECT_EQ(line.substr(28), std::string(100, static_cast<char>('a' + t)));
    }
    EXPECT_EQ(count, 800);
}

}  // namespace
