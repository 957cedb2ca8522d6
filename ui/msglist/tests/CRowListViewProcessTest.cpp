// The real program's main window holds the real message list: a user's first
// start up to the main window, closed as the session ends, leaves the list's
// column widths in the registry (the list writes them when its window goes).
#include "core/Registry.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {
constexpr const char* kWizardContinue =
    "box: Vantle | The set-up wizard is not built yet. Vantle will open without a news server. -> Continue";
}  // namespace

TEST_F(VantleProcess, MainWindowHoldsTheMessageList)
{
    ASSERT_EQ(Registry("rowlstvw"), "(none)");
    Child& run = Start("list");
    ASSERT_TRUE(WaitForLine(run, kWizardContinue, 20000)) << ReadText(run.errPath);
    ASSERT_TRUE(StillRunning(run)) << ReadText(run.errPath);
    ASSERT_EQ(Signal(run, SIGTERM), 0);
    ASSERT_TRUE(WaitForExit(run, 20000));
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    // Five widths, each followed by a blank, and the two widths of column 1.
    int widths[5] = {};
    char end = 0;
    const std::string stored = Registry("rowlstvw");
    EXPECT_EQ(std::sscanf(stored.c_str(), "%d %d %d %d %d%c", &widths[0], &widths[1], &widths[2], &widths[3],
                          &widths[4], &end),
              6)
        << stored;
    EXPECT_EQ(end, ' ');
    for (int width : widths)
        EXPECT_GE(width, 10) << stored;
    uint32_t size = 0;
    uint32_t newsgroup = 0;
    EXPECT_TRUE(GetRegDword("rlvcol1reg", &size));
    EXPECT_TRUE(GetRegDword("rlvcol1mloc", &newsgroup));
    EXPECT_EQ(newsgroup, 220u);
}
