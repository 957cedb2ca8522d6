// The real program on a fresh home whose interest group holds a message from
// the test news server: written by hand with a UU attachment that uuenview
// made, posted to INN, fetched with ARTICLE and decoded by the program's
// decoder into the group. The user selects the group and the message, the
// pane shows it with both encodings decoded, prints it (to a PDF file that
// pdftotext reads) and saves the attachment with the pane's "Save file".
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "core/Paths.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "decoding/DecodeMessage.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "shell/tools/SeedArticles.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"
#include "ui/msglist/tests/MessageListInnPosts.h"
#include "ui/reader/tests/CMsgRViewInnArticle.h"
#include "ui/shell/MainCommands.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {

class PaneShowInnProcess : public VantleProcess
{
protected:
    // Posts the article to a new newsgroup of the test news server, fetches it
    // back and decodes it into the interest group "Owls", which the program
    // reads at start-up; the group's save folder is saveFolder.
    void SeedGroup(const std::string& saveFolder)
    {
        std::string fetched;
        ASSERT_EQ(pane_inn::PostAndFetchOwlTalk(Path("work"), &fetched), "");
        igclass* group = seed_articles::NewInterestGroup("Owls");
        ASSERT_NE(group, nullptr);
        ASSERT_GT(seed_articles::StoreDecoded(group, fetched, 0x1), 0);
        char files[kPathSize] = {};
        ASSERT_TRUE(group->GetFilesFolder(files, -1));
        m_saved = std::string(files) + "page.html";
        ASSERT_TRUE(std::filesystem::exists(m_saved)) << m_saved;
        group->SetSaveFolder(saveFolder.c_str());
        group->SetMessageCount(1);
        group->SetNewCount(1);
        group->CloseMessageBase();
        ASSERT_EQ(igCommit(group), 1);
        ASSERT_TRUE(WriteGroupList(false));
        igDeleteAll();
    }

    std::string m_saved;
};

TEST_F(PaneShowInnProcess, TheProgramShowsPrintsAndSavesADecodedMessageFromThePane)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    // A named server, so that the program opens its window without the set-up questions.
    cfg.LoadConfig();
    ASSERT_NE(GetSibList(), nullptr);
    CopyString(GetSibList()->address, "news.invalid", kSibTextSize);
    ASSERT_TRUE(cfg.SaveConfig());
    const std::string saveFolder = Path("saved") + "/";
    std::filesystem::create_directories(saveFolder);
    SeedGroup(saveFolder);
    ASSERT_FALSE(HasFatalFailure());

    std::filesystem::create_directories(Path("grabs"));
    const std::string pdf = Path("owls.pdf");
    const std::string script = Path("pane.script");
    std::ofstream(script) << "wait-ready 30000\n"
                             "tree-select Owls\n"
                             "wait-value list-rows 1 20000\n"
                             "list-select Owl talk\n"
                             "wait-value pane-subject \"Owl talk\" 10000\n"
                             "report pane-text\n"
                             "set grab-folder "
                          << Path("grabs")
                          << "\ngrab vantle-pane.png\n"
                             "set print-pdf "
                          << pdf << "\ncommand " << kIdPrint << "\nwait-file " << pdf
                          << " 20000\n"
                             "pane-right-click page.html\n"
                             "pane-command 32973\n"
                             "wait-file "
                          << saveFolder << "page.html 10000\nclose\n";
    Child& run = Start("pane", "", {{"VANTLE_UI_SCRIPT", script}});
    ASSERT_TRUE(WaitForExit(run, 90000)) << ReadText(run.errPath);
    const std::string log = ReadText(run.errPath);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << log;
    EXPECT_EQ(log.find("script: timed out"), std::string::npos) << log;
    EXPECT_EQ(log.find("script: list-select: no row"), std::string::npos) << log;

    // The pane showed both encodings decoded.
    EXPECT_NE(log.find("UTF-8: café crème"), std::string::npos) << log;
    EXPECT_NE(log.find("1252: café crème"), std::string::npos) << log;
    // The right click found the real file; the fake marker named nothing.
    EXPECT_NE(log.find("pane-right-click page.html file " + m_saved), std::string::npos) << log;

    // The printed page, read back.
    const std::string text = Path("owls.txt");
    ASSERT_EQ(std::system(("pdftotext -layout '" + pdf + "' '" + text + "'").c_str()), 0);
    const std::string printed = ReadText(text);
    EXPECT_NE(printed.find("Owl talk -- Page 1"), std::string::npos) << printed;
    EXPECT_NE(printed.find("café crème"), std::string::npos) << printed;

    // A picture of the window with the pane, kept with the test's files.
    EXPECT_TRUE(std::filesystem::exists(Path("grabs") + "/vantle-pane.png")) << log;

    // "Save file" copied the attachment byte for byte, and nothing else.
    EXPECT_EQ(ReadText(saveFolder + "page.html"), "<p>owls</p>\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(saveFolder), std::filesystem::directory_iterator()), 1);
}

}  // namespace
