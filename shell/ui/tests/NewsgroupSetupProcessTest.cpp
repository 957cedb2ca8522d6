// The running program with a real news server: a first start that nobody
// answers takes the default list, and "Get-newsgroups" then asks for the
// server and list kind (the script accepts the preselected server and the
// full list) and fetches the server's list.
#include <fstream>

#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "shell/ui/tests/VantleProcessFixture.h"
#include "transfer/tests/TestPeers.h"

using namespace vantle_process;

namespace {
class NewsgroupSetupInnProcess : public VantleProcess
{};
}  // namespace

TEST_F(NewsgroupSetupInnProcess, GetNewsgroupsAsksForTheServerAndFetchesItsList)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    const uint16_t port = TestPeers::Port(TestPeer::Inn);
    cfg.LoadConfig();
    ASSERT_NE(GetSibList(), nullptr);
    CopyString(GetSibList()->address, "127.0.0.1", kSibTextSize);
    GetSibList()->port = port;
    ASSERT_TRUE(cfg.SaveConfig());

    const std::string script = Path("get.script");
    std::ofstream(script) << "wait-ready 60000\n"
                             "report newsgroup:"
                          << TestPeers::kFilledGroup
                          << "\n"
                             "answer 1\n"
                             "command 32775\n"
                             "wait-value newsgroup:"
                          << TestPeers::kFilledGroup
                          << " 1 60000\n"
                             "close\n";
    Child& run = Start("get", "", {{"VANTLE_UI_SCRIPT", script}});
    ASSERT_TRUE(WaitForExit(run, 90000)) << ReadText(run.errPath);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    const std::string log = ReadText(run.errPath);
    EXPECT_EQ(log.find("script: timed out"), std::string::npos) << log;
    // Unanswered, the first start kept to the default list.
    EXPECT_NE(log.find("dialog: CIniNgLst -> 2"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("script: report newsgroup:") + TestPeers::kFilledGroup + " = 0"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Error getting list of newsgroups"), std::string::npos) << log;
}
