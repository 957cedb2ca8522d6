// The running program on a fresh home whose server is the test news server:
// the navigation tree's "Properties" of the server opens the property sheet
// with its "General" and "Statistics && Limits" pages (each page is grabbed).
#include <filesystem>
#include <fstream>
#include <string>

#include "transfer/tests/TestPeers.h"
#include "ui/shell/tests/InnServerConfig.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {
class WindowInnServerProcess : public VantleProcess
{};
}  // namespace

TEST_F(WindowInnServerProcess, TreeOpensTheServerPropertiesWithBothPages)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    ASSERT_NO_FATAL_FAILURE(SaveInnServer("Local news"));
    const std::string grabs = Path("grabs");
    std::filesystem::create_directories(grabs);
    const std::string script = Path("properties.script");
    std::ofstream(script) << "wait-ready 60000\n"
                             "set grab-folder "
                          << grabs
                          << "\n"
                             "answer 1\n"
                             "tree-menu 2004 Local news\n"
                             "close\n";
    Child& run = Start("properties", "", {{"VANTLE_UI_SCRIPT", script}});
    ASSERT_TRUE(WaitForExit(run, 90000)) << ReadText(run.errPath);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    const std::string log = ReadText(run.errPath);
    EXPECT_EQ(log.find("script: timed out"), std::string::npos) << log;
    EXPECT_NE(log.find("script: dialog CServPs -> 1"), std::string::npos) << log;
    EXPECT_NE(log.find("script: dialog pages CServPs: General | Statistics && Limits"), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(grabs + "/CServPs-page-1.png"));
    EXPECT_TRUE(std::filesystem::exists(grabs + "/CServPs-page-2.png"));
}
