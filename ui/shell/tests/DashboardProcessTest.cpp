// The running program opens the Gleanor dashboard from its menu command, one
// window at a time, and closes with it open (its column widths kept).
#include <filesystem>
#include <fstream>

#include "core/Registry.h"
#include "core/cfgclass.h"
#include "transfer/sib.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {

class DashboardProcess : public VantleProcess
{};

TEST_F(DashboardProcess, TheMenuCommandOpensOneDashboard)
{
    // A named server, so that the program opens its window without the set-up questions.
    cfg.LoadConfig();
    ASSERT_NE(GetSibList(), nullptr);
    CopyString(GetSibList()->address, "news.invalid", kSibTextSize);
    ASSERT_TRUE(cfg.SaveConfig());

    const std::string script = Path("dashboard.script");
    std::ofstream(script) << "wait-ready 30000\nreport dashboard\ncommand 32873\nreport dashboard\n"
                             "command 32873\nreport dashboard\nclose\n";
    Child& run = Start("dashboard", "", {{"VANTLE_UI_SCRIPT", script}});
    ASSERT_TRUE(WaitForExit(run, 60000)) << ReadText(run.errPath);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    const std::string log = ReadText(run.errPath);
    EXPECT_EQ(log.find("script: timed out"), std::string::npos) << log;
    EXPECT_NE(log.find("report dashboard = (none)"), std::string::npos) << log;
    // No server scans: the status group names none.
    const std::string shown =
        "report dashboard = Vantle Automated Message Scanning Status and Control | Status for news server";
    const size_t first = log.find(shown);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(shown, first + shown.size()), std::string::npos) << log;
    EXPECT_EQ(log.find("is not built yet"), std::string::npos) << log;

    // The window's column widths outlive it.
    char widths[64] = {};
    EXPECT_EQ(GetRegString("DashCols", widths, sizeof widths), 1);
}

}  // namespace
