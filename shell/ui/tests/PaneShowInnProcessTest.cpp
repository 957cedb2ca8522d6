// The real program on a fresh home whose interest group holds a decoded
// message with a saved attachment: the user selects the group and the message,
// the pane shows it with both encodings decoded, prints it (to a PDF file that
// pdftotext reads) and saves the attachment with the pane's "Save file".
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "core/Paths.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "shell/ui/MainCommands.h"
#include "shell/ui/tests/VantleProcessFixture.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "transfer/sib.h"

using namespace vantle_process;

namespace {

const char kArticle[] = "From: Ann <ann@example.com>\r\n"
                        "Subject: Owl talk\r\n"
                        "Newsgroups: vantle.test.owls\r\n"
                        "Message-ID: <owl1@example.com>\r\n"
                        "\r\n"
                        "UTF-8: caf\xc3\xa9 cr\xc3\xa8me\r\n"
                        "1252: caf\xe9 cr\xe8me\r\n"
                        "See http://owls.example/ and write to x@y.example.\r\n"
                        "<< Attached file: page.html  (12 bytes) >>\r\n"
                        "<< Attached file: ../../x  (1 bytes) >>\r\n";

class PaneShowInnProcess : public VantleProcess
{
protected:
    // An interest group "Owls" holding the message and its saved file, in the
    // lists the program reads at start-up; its save folder is saveFolder.
    void SeedGroup(const std::string& saveFolder)
    {
        auto made = std::make_unique<igclass>(0);
        made->InitNamed("Owls");
        made->kind = 1;
        ASSERT_TRUE(made->CreateFolder());
        igclass* group = igInsert(std::move(made));
        char files[kPathSize] = {};
        ASSERT_TRUE(group->MakeFilesFolder(files, -1));
        m_saved = std::string(files) + "page.html";
        std::ofstream(m_saved) << "<p>owls</p>\n";
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        ASSERT_NE(base, nullptr);
        Message* m = MessageGet(0);
        m->SetSubject("Owl talk");
        m->SetFrom("Ann <ann@example.com>");
        m->SetMessageId("<owl1@example.com>");
        m->SetDate(1700000000.0);
        m->SetFlags(0x1);
        m->SetHeaderOnly(false);
        m->AppendString(kArticle);
        m->EndWrite();
        m->AddAttachedFile(m_saved.c_str(), 12);
        ASSERT_TRUE(base->AddMessage(m, false));
        MessageRelease(m);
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

TEST_F(PaneShowInnProcess, TheProgramShowsPrintsAndSavesAMessageFromThePane)
{
    // A named server, so that the program opens its window without the set-up questions.
    cfg.LoadConfig();
    ASSERT_NE(GetSibList(), nullptr);
    CopyString(GetSibList()->address, "news.invalid", kSibTextSize);
    ASSERT_TRUE(cfg.SaveConfig());
    const std::string saveFolder = Path("saved") + "/";
    std::filesystem::create_directories(saveFolder);
    SeedGroup(saveFolder);
    ASSERT_FALSE(HasFatalFailure());

    const std::string pdf = Path("owls.pdf");
    const std::string script = Path("pane.script");
    std::ofstream(script) << "wait-ready 30000\n"
                             "tree-select Owls\n"
                             "wait-value list-rows 1 20000\n"
                             "list-select Owl talk\n"
                             "wait-value pane-subject \"Owl talk\" 10000\n"
                             "report pane-text\n"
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

    // "Save file" copied the attachment byte for byte, and nothing else.
    EXPECT_EQ(ReadText(saveFolder + "page.html"), "<p>owls</p>\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(saveFolder), std::filesystem::directory_iterator()), 1);
}

}  // namespace
