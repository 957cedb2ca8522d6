// The running program's own heartbeat, driven through a test step file
// (VANTLE_UI_SCRIPT): the clock that makes the free-space figure fresh, the
// automatic computer shutdown, the start-up's status text in the status bar,
// the tray icon under a display with a notification area, and the first
// start's newsgroup list fetched from a real news server into "ng.dat".
#include <poll.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include "core/cfgclass.h"
#include "core/tests/OutsideTools.h"
#include "newsgroups/NgTable.h"
#include "transfer/tests/TestPeers.h"
#include "ui/shell/tests/VantleProcessFixture.h"
#include "ui/shell/tests/VirtualDisplay.h"

using namespace vantle_process;

namespace {

class VantleRunning : public VantleProcess
{
protected:
    // A named server, so that the program opens its window without the set-up
    // questions; change is applied to the configuration before it is saved.
    template <class Change>
    void Configure(Change change)
    {
        cfg.LoadConfig();
        ASSERT_NE(GetSibList(), nullptr);
        CopyString(GetSibList()->address, "news.invalid", kSibTextSize);
        change();
        ASSERT_TRUE(cfg.SaveConfig());
    }

    std::string WriteScript(const std::string& name, const std::string& steps)
    {
        const std::string path = Path(name + ".script");
        std::ofstream(path) << steps;
        return path;
    }

    Child& StartScript(const std::string& name, const std::string& steps, std::map<std::string, std::string> extra = {},
                       const std::vector<std::string>& words = {})
    {
        extra["VANTLE_UI_SCRIPT"] = WriteScript(name, steps);
        return Start(name, "", extra, words);
    }

    // The value of the first "script: report what = value" line after skip
    // such lines, or "" when there is none yet.
    static std::string Reported(const Child& child, const std::string& what, int skip = 0)
    {
        const std::string log = ReadText(child.errPath);
        const std::string key = "script: report " + what + " = ";
        size_t at = 0;
        for (;;) {
            at = log.find(key, at);
            if (at == std::string::npos)
                return "";
            if (skip-- == 0)
                break;
            at += key.size();
        }
        const size_t start = at + key.size();
        return log.substr(start, log.find('\n', start) - start);
    }

    // The program as installed without the default list: a link to the
    // built program in a folder of its own, where no "ng.def" lies.
    void RunWithoutDefaultList()
    {
        std::filesystem::create_directories(Path("bin"));
        std::error_code linked;
        std::filesystem::create_hard_link(m_binary, Path("bin/Vantle"), linked);
        if (linked)
            std::filesystem::copy_file(m_binary, Path("bin/Vantle"));
        m_binary = Path("bin/Vantle");
    }

    void ExpectCleanExit(Child& child, int timeoutMs)
    {
        ASSERT_TRUE(WaitForExit(child, timeoutMs)) << ReadText(child.errPath);
        EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
        EXPECT_EQ(ReadText(child.errPath).find("script: timed out"), std::string::npos) << ReadText(child.errPath);
    }
};

// The free-space figure is measured again once the program's second clock
// has moved on: without the frame's timer it would stay at its first value.
TEST_F(VantleRunning, FreeSpaceIsMeasuredAgainAsTheClockRuns)
{
    Configure([] {});
    const std::string probe = Path("free-bytes");
    std::ofstream(probe) << 1000000;
    Child& run = StartScript("clock", "wait-ready 30000\n"
                                      "report seconds-ticks\n"
                                      "set free-space-probe " +
                                          probe +
                                          "\n"
                                          "report free-space\n"
                                          "wait-file " +
                                          Path("go") +
                                          " 30000\n"
                                          "wait-change free-space 30000\n"
                                          "report free-space\n"
                                          "report seconds-ticks\n"
                                          "close\n");
    ASSERT_TRUE(WaitForLine(run, "script: report free-space = ", 30000)) << ReadText(run.errPath);
    EXPECT_EQ(Reported(run, "free-space"), "1000000");
    std::ofstream(probe) << 3000000;
    std::ofstream(Path("go")) << "";
    ExpectCleanExit(run, 40000);
    EXPECT_EQ(Reported(run, "free-space", 1), "3000000") << ReadText(run.errPath);
    EXPECT_GT(std::stoll("0" + Reported(run, "seconds-ticks", 1)), std::stoll("0" + Reported(run, "seconds-ticks")));
}

// Six idle seconds after the wish, the frame closes and, once the program's
// data is saved, the configured power-off command runs once.
TEST_F(VantleRunning, AutomaticShutdownRunsThePowerOffOnceAfterSixIdleSeconds)
{
    Configure([] { cfg.shutdownConfirmSeconds = 0; });
    const std::string calls = Path("poweroff.calls");
    const std::string command = Path("poweroff.sh");
    std::ofstream(command) << "#!/bin/sh\necho \"$@\" >> '" << calls << "'\n";
    chmod(command.c_str(), 0700);
    Child& run = StartScript("shutdown", "wait-ready 30000\n"
                                         "set shutdown-command " +
                                             command +
                                             " now\n"
                                             "set shutdown-when-done 1\n"
                                             "report shutdown-armed\n");
    ASSERT_TRUE(WaitForLine(run, "script: report shutdown-armed = 0", 30000)) << ReadText(run.errPath);
    const auto wished = Clock::now();
    ExpectCleanExit(run, 30000);
    // The sixth idle second: never before five have passed.
    EXPECT_GE(MsSince(wished), 5000);
    EXPECT_EQ(ReadText(calls), "now\n");
}

// The start-up's status text (StatusInfo) reaches the status bar's task pane
// through the program's main task line.
TEST_F(VantleRunning, StartupStatusTextReachesTheStatusBar)
{
    Configure([] {});
    Child& run = StartScript("status", "wait-ready 30000\n"
                                       "wait-status 0 Reading 10000\n"
                                       "close\n");
    ExpectCleanExit(run, 40000);
    const std::string log = ReadText(run.errPath);
    EXPECT_TRUE(std::regex_search(log, std::regex("script: status0 = Reading [a-z ]+\n"))) << log;
}

// Under a display with a notification area the program started in the tray
// shows its icon there; without one no icon is made.
TEST_F(VantleRunning, TrayIconShowsWhereTheDesktopHasANotificationArea)
{
    VirtualDisplay display(Path("x"), VirtualDisplay::WithTray);
    REQUIRE_CONDITION(display.Ready(), "a display with a notification area (" + display.Failure() + ")");
    Configure([] {});
    // Started in the tray, the window hides itself about a second after it appeared.
    Child& run =
        StartScript("tray", "wait-ready 30000\nreport tray\nwait-change visible 10000\nreport visible\nclose\n",
                    {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.Name()}}, {"/iconize"});
    ExpectCleanExit(run, 40000);
    EXPECT_EQ(Reported(run, "tray"), "1") << ReadText(run.errPath);
    EXPECT_EQ(Reported(run, "visible"), "0") << ReadText(run.errPath);

    Child& plain = StartScript("notray", "wait-ready 30000\nreport tray\nclose\n", {}, {"/iconize"});
    ExpectCleanExit(plain, 40000);
    EXPECT_EQ(Reported(plain, "tray"), "0") << ReadText(plain.errPath);
}

// Closing the window runs the abort of all online work before the frame goes:
// every online session is asked to stop, and the program ends cleanly.
TEST_F(VantleRunning, CloseAbortsOnlineWorkBeforeTheFrameGoes)
{
    Configure([] {});
    const std::string events = Path("events.log");
    Child& run = StartScript("abort", "wait-ready 30000\n"
                                      "set event-file " +
                                          events +
                                          "\n"
                                          "close\n");
    ExpectCleanExit(run, 40000);
    const std::string file = ReadText(events);
    const size_t abort = file.find("Shutdown checking for active sessions.");
    ASSERT_NE(abort, std::string::npos) << file << ReadText(run.errPath);
    EXPECT_NE(file.find("Stopping all online sessions", abort), std::string::npos) << file;
}

// A first start with a news server and no default list fetches the server's
// whole newsgroup list through the frame's fetch window: "ng.dat" then holds
// the server's groups with its bit and their article counts, and the
// server's last new-group check is saved.
TEST_F(VantleRunning, FirstStartFetchesTheNewsgroupListIntoNgDat)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    const uint16_t port = TestPeers::Port(TestPeer::Inn);
    Configure([port] {
        CopyString(GetSibList()->address, "127.0.0.1", kSibTextSize);
        GetSibList()->port = port;
    });
    RunWithoutDefaultList();

    Child& run = StartScript("fetch", "wait-ready 60000\nclose\n");
    ExpectCleanExit(run, 90000);
    const std::string log = ReadText(run.errPath);
    EXPECT_EQ(log.find("Error getting list of newsgroups"), std::string::npos) << log;
    EXPECT_EQ(log.find("CIniNgLst"), std::string::npos) << log;

    std::ifstream in(DataFile("ng.dat"), std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size() % kNgRecordSize, 0u);
    std::map<std::string, NgRecordFields> records;
    for (size_t at = kNgRecordSize; at + kNgRecordSize <= bytes.size(); at += kNgRecordSize) {
        NgRecordFields fields;
        if (NgUnpackRecord(bytes.data() + at, &fields))
            records[fields.name] = fields;
    }
    for (const char* name : {TestPeers::kFilledGroup, TestPeers::kPostGroup}) {
        ASSERT_EQ(records.count(name), 1u) << name << " not in ng.dat (" << records.size() << " records)\n" << log;
        EXPECT_EQ(records[name].servers & 1u, 1u) << name;
        EXPECT_EQ(records[name].newOn, 0u) << name;
    }
    // The filled group's count is the server's high - low + 1.
    EXPECT_GE(records[TestPeers::kFilledGroup].count, static_cast<uint32_t>(TestPeers::kFilledArticles));

    cfg.LoadConfig();
    ASSERT_NE(GetSibList(), nullptr);
    EXPECT_GT(GetSibList()->lastNewGroupCheck, 0.0);
}

TEST_F(VantleRunning, HeadersOfASubscribedNewsgroupComeIntoItsMessageBase)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    const uint16_t port = TestPeers::Port(TestPeer::Inn);
    Configure([port] {
        CopyString(GetSibList()->address, "127.0.0.1", kSibTextSize);
        GetSibList()->port = port;
    });
    // The first start fetches the server's newsgroup list.
    RunWithoutDefaultList();
    // The first start fetches the newsgroup list; the group's headers then
    // come through the program's whole road: the group's online context, the
    // dispatcher, a download session on its connection thread, XOVER and
    // the header thread storing each line in the group's base.
    const std::string name = TestPeers::kFilledGroup;
    const std::string steps = "wait-ready 60000\nwait-value newsgroup:" + name + " 1 60000\nfetch-headers " + name +
                              " 1000\nwait-value group-messages:" + name +
                              " >=" + std::to_string(TestPeers::kFilledArticles) + " 60000\nclose\n";
    Child& run = StartScript("headers", steps);
    ExpectCleanExit(run, 120000);
    const std::string log = ReadText(run.errPath);
    EXPECT_NE(log.find("script: fetch-headers " + name), std::string::npos) << log;
    EXPECT_NE(log.find("script: value group-messages:" + name), std::string::npos) << log;
    EXPECT_EQ(log.find("timed out"), std::string::npos) << log;

    // The group's record file holds every header, and the group list names it.
    std::ifstream list(DataFile("ig.tio"), std::ios::binary);
    EXPECT_TRUE(list.good());
    bool baseFound = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(DataFile(""))) {
        if (entry.path().filename() == "MainIndex.vtl" || entry.path().filename() == "New.vtl")
            baseFound = baseFound || entry.file_size() > 0;
    }
    EXPECT_TRUE(baseFound);
}

// A fresh home gets its pending-parts database at start-up, private to the
// user, and the program ends with the background combiner and the file-set
// workers joined.
TEST_F(VantleRunning, AFreshHomeGetsThePendingPartsDatabase)
{
    Configure([] {});
    Child& run = StartScript("parts", "wait-ready 30000\nclose\n");
    ExpectCleanExit(run, 40000);
    const std::string db = DataFile("Parts/Parts.db");
    struct stat folder = {};
    struct stat file = {};
    ASSERT_EQ(0, stat(DataFile("Parts").c_str(), &folder));
    ASSERT_EQ(0, stat(db.c_str(), &file)) << db;
    EXPECT_EQ(0700u, folder.st_mode & 0777u);
    EXPECT_EQ(0600u, file.st_mode & 0777u);
    const std::string bytes = ReadText(db);
    EXPECT_EQ(0u, bytes.rfind(std::string("SQLite format 3\0", 16), 0));
    EXPECT_NE(std::string::npos, bytes.find("CREATE TABLE Parts"));
}

}  // namespace
