// VantleNzb's exit code against the real Vantle, as a file manager or a script
// sees it: before Vantle runs, then with Vantle serving the local channel (its
// one server a name that never resolves, so nothing is fetched): a file
// queued, files Vantle refuses when they are handed over anyway ("Tag for
// later download" stays offered after a failed read), and files VantleNzb
// itself cannot hand over.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "nzbtool/NzbExitCode.h"
#include "transfer/sib.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {

constexpr const char* kOneFileNzb =
    "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n"
    "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
    "<file poster=\"p@example.com\" date=\"1100000000\" subject=\"holiday.avi (1/1)\">\n"
    "<groups><group>alt.binaries.test</group></groups>\n"
    "<segments><segment bytes=\"1000\" number=\"1\">a@example.com</segment></segments>\n"
    "</file>\n</nzb>\n";

class VantleNzbExitCode : public VantleProcess
{
protected:
    // Runs the built VantleNzb with the words and box answers and waits for
    // its end; its exit code, or -1.
    int RunVantleNzb(const std::string& name, const std::vector<std::string>& words, const std::string& answers)
    {
        const std::string vantle = m_binary;
        m_binary = std::string(VANTLE_BINARY_DIR) + "/VantleNzb";
        Child& child = Start(name, answers, {}, words);
        m_binary = vantle;
        m_lastErr = child.errPath;
        if (!WaitForExit(child, 60000)) {
            ADD_FAILURE() << "VantleNzb did not end\n" << ReadText(child.errPath);
            return -1;
        }
        return WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1;
    }

    std::string m_lastErr;
};

TEST_F(VantleNzbExitCode, EachOutcomeEndsVantleNzbWithItsCode)
{
    cfg.LoadConfig();
    ASSERT_NE(GetSibList(), nullptr);
    CopyString(GetSibList()->address, "news.invalid", kSibTextSize);
    ASSERT_TRUE(cfg.SaveConfig());
    WriteText(Path("a.nzb"), kOneFileNzb);
    WriteText(Path("notes.txt"), kOneFileNzb);
    WriteText(Path("empty.nzb"), "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n"
                                 "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n</nzb>\n");
    const std::string queueError = "box: Error queueing files for download by Vantle | ";
    struct Case
    {
        const char* name;
        std::string file;
        std::string answers;
        std::string box;
        int exitCode;
    };

    // Nothing listens yet.
    const Case alone = {"before Vantle runs", Path("a.nzb"), "1001",
                        queueError + "Unable to connect to Vantle.  Is Vantle running? -> OK", kNzbExitNotRunning};
    {
        SCOPED_TRACE(alone.name);
        EXPECT_EQ(RunVantleNzb("alone", {alone.file}, alone.answers), alone.exitCode) << ReadText(m_lastErr);
        EXPECT_NE(ReadText(m_lastErr).find(alone.box), std::string::npos) << ReadText(m_lastErr);
    }

    const std::string done = Path("done");
    const std::string script = Path("vantle.script");
    WriteText(script, "wait-ready 60000\nreport online-sessions\nwait-file " + done + " 120000\nclose\n");
    Child& vantle = Start("vantle", "", {{"VANTLE_UI_SCRIPT", script}});
    ASSERT_TRUE(WaitForLine(vantle, "script: report online-sessions", 60000)) << ReadText(vantle.errPath);
    const std::string socket = Path("run/vantle/nzb.sock");
    const auto listening = Clock::now();
    while (!std::filesystem::exists(socket) && MsSince(listening) < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(socket)) << ReadText(vantle.errPath);

    const Case cases[] = {
        {"queued", Path("a.nzb"), "1001",
         "box: Files were queued for download by Vantle | Vantle has begun downloading 1 files with 1 parts",
         kNzbExitQueued},
        {"tagged for later", Path("a.nzb"), "1012", "box: Files were queued for download by Vantle | ", kNzbExitQueued},
        // VantleNzb cannot read these (OK to its box); handed over anyway,
        // Vantle refuses them.
        {"not an .nzb, tagged anyway", Path("notes.txt"), "OK,1012", queueError + "This is not a .nzb file -> OK",
         kNzbExitRefused},
        {"no file listed, tagged anyway", Path("empty.nzb"), "OK,1012",
         queueError + "The syntax of this .nzb file is not correct -> OK", kNzbExitRefused},
        // Closed after the box, nothing handed over.
        {"not an .nzb", Path("notes.txt"), "", "box: Bad file type | This is not a .nzb file -> OK", kNzbExitNotNzb},
        {"missing", Path("gone.nzb"), "", "box: Cannot open .nzb file | Unable to open " + Path("gone.nzb") + " -> OK",
         kNzbExitNotNzb},
        {"read and closed", Path("a.nzb"), "", "dialog: CVantleNzbDlg -> 2", kNzbExitCancelled},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunVantleNzb("nzb" + std::to_string(++run), {c.file}, c.answers), c.exitCode) << ReadText(m_lastErr);
        EXPECT_NE(ReadText(m_lastErr).find(c.box), std::string::npos) << c.box << "\n" << ReadText(m_lastErr);
    }

    WriteText(done, "");
    ASSERT_TRUE(WaitForExit(vantle, 60000)) << ReadText(vantle.errPath);
    EXPECT_TRUE(WIFEXITED(vantle.status) && WEXITSTATUS(vantle.status) == 0) << vantle.status;
}

}  // namespace
