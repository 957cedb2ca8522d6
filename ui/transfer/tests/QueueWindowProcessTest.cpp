// The running program opens the Download Queue window from its menu and
// toolbar commands: one window, titled "Vantle Download Queue", whose
// picture is kept under the build folder ("artefacts/vantle-download-queue.png").
#include <filesystem>
#include <fstream>

#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "transfer/sib.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {

class QueueWindowProcess : public VantleProcess
{};

TEST_F(QueueWindowProcess, MenuAndToolbarOpenTheOneQueueWindow)
{
    // A named server, so that the program opens its window without the set-up questions.
    cfg.LoadConfig();
    ASSERT_NE(GetSibList(), nullptr);
    CopyString(GetSibList()->address, "news.invalid", kSibTextSize);
    ASSERT_TRUE(cfg.SaveConfig());

    const std::string grabs = std::string(VANTLE_BINARY_DIR) + "/artefacts";
    std::filesystem::create_directories(grabs);
    const std::string picture = grabs + "/vantle-download-queue.png";
    std::filesystem::remove(picture);
    const std::string script = Path("queue.script");
    std::ofstream(script) << "wait-ready 30000\n"
                             "report queue-title\n"
                             "command 33040\n"
                             "wait-value queue-title \"Vantle Download Queue\" 10000\n"
                             "command 33037\n"
                             "command 33040\n"
                             "report queue-title\n"
                             "set grab-folder "
                          << grabs
                          << "\ngrab-queue vantle-download-queue.png\n"
                             "wait-file "
                          << picture << " 10000\nclose\n";
    Child& run = Start("queue", "", {{"VANTLE_UI_SCRIPT", script}});
    ASSERT_TRUE(WaitForExit(run, 60000)) << ReadText(run.errPath);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    const std::string log = ReadText(run.errPath);
    EXPECT_EQ(log.find("script: timed out"), std::string::npos) << log;
    EXPECT_NE(log.find("script: report queue-title = (none)"), std::string::npos) << log;
    EXPECT_NE(log.find("script: report queue-title = Vantle Download Queue"), std::string::npos) << log;
    EXPECT_EQ(log.find("CShowQueue is not built yet"), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(picture));
}

}  // namespace
