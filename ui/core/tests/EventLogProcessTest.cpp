// The running program opens the event-log sheet from its "&Event-log" command
// and the allocated-memory list from its hidden command, on a fresh home (no
// protection password, so the event log is allowed). Driven through a test
// step file (VANTLE_UI_SCRIPT).
#include <fstream>

#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "transfer/sib.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {

class EventLogProcess : public VantleProcess
{};

TEST_F(EventLogProcess, EventLogAndMemoryCommandsOpenTheirDialogs)
{
    // A named server, so that the program opens its window without the set-up questions.
    cfg.LoadConfig();
    ASSERT_NE(GetSibList(), nullptr);
    CopyString(GetSibList()->address, "news.invalid", kSibTextSize);
    ASSERT_TRUE(cfg.SaveConfig());
    const std::string script = Path("eventlog.script");
    std::ofstream(script) << "wait-ready 30000\ncommand 32779\ncommand 32965\nclose\n";
    Child& run = Start("eventlog", "", {{"VANTLE_UI_SCRIPT", script}});
    ASSERT_TRUE(WaitForExit(run, 40000)) << ReadText(run.errPath);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    const std::string log = ReadText(run.errPath);
    EXPECT_NE(log.find("dialog: EvlProp"), std::string::npos) << log;
    EXPECT_NE(log.find("dialog: CMemCheck"), std::string::npos) << log;
    EXPECT_EQ(log.find("is not built yet"), std::string::npos) << log;
    EXPECT_EQ(log.find("Privilege restriction"), std::string::npos) << log;
}

}  // namespace
