// The running program with a real news server: a first start that nobody
// answers takes the default list, and "Get-newsgroups" then asks for the
// server and list kind (the script accepts the preselected server and the
// full list) and fetches the server's list.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "transfer/tests/TestPeers.h"
#include "ui/shell/tests/InnServerConfig.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {
class NewsgroupSetupInnProcess : public VantleProcess
{
protected:
    void WriteScript(const std::string& name, const std::vector<std::string>& steps)
    {
        std::ofstream out(Path(name));
        for (const std::string& step : steps)
            out << step << "\n";
    }
};
}  // namespace

TEST_F(NewsgroupSetupInnProcess, GetNewsgroupsAsksForTheServerAndFetchesItsList)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    ASSERT_NO_FATAL_FAILURE(SaveInnServer());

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

// A new user's way to reading: the list is fetched, the server's
// "Subscribe/Unsubscribe newsgroups" opens the subscription dialog, typing
// narrows it, three subscriptions appear in the tree with empty counts,
// "Update list of available messages" fills one, and the next start selects
// the same item again.
TEST_F(NewsgroupSetupInnProcess, SubscriptionsShowInTheTreeAndTheSelectionSurvivesARestart)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    const std::string third = "vantle.process.tree";
    ASSERT_TRUE(TestPeers::NewGroup(third));
    ASSERT_NO_FATAL_FAILURE(SaveInnServer("Local news"));

    const std::string filled = TestPeers::kFilledGroup;
    const std::string post = TestPeers::kPostGroup;
    const std::string empty = " (0 unread, 0 total)";
    const std::string count = std::to_string(TestPeers::kFilledArticles);
    // Headers without bodies are not counted unread.
    const std::string full = " (0 unread, " + count + " total)";
    WriteScript("subscribe.script", {
                                        "wait-ready 60000",
                                        "answer 1",
                                        "command 32775",
                                        "wait-value newsgroup:" + third + " 1 60000",
                                        "answer-subscription vantle. " + filled + " " + post + " " + third,
                                        "tree-menu 2001 Local news",
                                        "wait-value tree-text:" + filled + " \"" + filled + empty + "\" 30000",
                                        "report tree-text:" + post,
                                        "report tree-text:" + third,
                                        "tree-select " + filled,
                                        "tree-menu 3007 " + filled,
                                        "wait-value group-messages:" + filled + " >=" + count + " 60000",
                                        "wait-value tree-text:" + filled + " \"" + filled + full + "\" 60000",
                                        "close",
                                    });
    Child& first = Start("subscribe", "", {{"VANTLE_UI_SCRIPT", Path("subscribe.script")}});
    ASSERT_TRUE(WaitForExit(first, 120000)) << ReadText(first.errPath);
    EXPECT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0) << first.status;
    const std::string log = ReadText(first.errPath);
    EXPECT_EQ(log.find("script: timed out"), std::string::npos) << log;
    EXPECT_NE(log.find("script: dialog CGetNgSrv -> 1"), std::string::npos) << log;
    // Typing narrowed the list to the "vantle." newsgroups.
    const size_t rows = log.find("script: subscription rows ");
    ASSERT_NE(rows, std::string::npos) << log;
    long before = 0;
    long after = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + rows, "script: subscription rows %ld -> %ld", &before, &after), 2);
    EXPECT_GE(after, 3);
    EXPECT_LT(after, before);
    for (const std::string& name : {filled, post, third})
        EXPECT_NE(log.find("script: subscription: subscribed " + name + "\n"), std::string::npos) << name;
    EXPECT_NE(log.find("script: report tree-text:" + post + " = " + post + empty), std::string::npos) << log;
    EXPECT_NE(log.find("script: report tree-text:" + third + " = " + third + empty), std::string::npos) << log;
    EXPECT_NE(log.find("script: value tree-text:" + filled + " = " + filled + full), std::string::npos) << log;

    // The next start selects the item the first one left selected.
    WriteScript("again.script", {"wait-ready 60000", "report tree-selected", "report tree-text:" + filled, "close"});
    Child& again = Start("again", "", {{"VANTLE_UI_SCRIPT", Path("again.script")}});
    ASSERT_TRUE(WaitForExit(again, 90000)) << ReadText(again.errPath);
    EXPECT_TRUE(WIFEXITED(again.status) && WEXITSTATUS(again.status) == 0) << again.status;
    const std::string next = ReadText(again.errPath);
    EXPECT_NE(next.find("script: report tree-selected = " + filled), std::string::npos) << next;
    EXPECT_NE(next.find("script: report tree-text:" + filled + " = " + filled + full), std::string::npos) << next;
}
