// The real program on a fresh home whose interest group holds two stored
// messages: the user opens one in a reading window by a double click on its
// row, the window shows it under its subject, is grabbed, and closes by its
// close button. The picture is kept as "vantle-reading.png" in the build
// folder.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/Dates.h"
#include "core/Paths.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "transfer/sib.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {

class ReaderInnProcess : public VantleProcess
{
protected:
    void Store(MsgBase* base, const char* subject, const char* id, const std::string& body, double date)
    {
        Message* m = MessageGet(0);
        m->SetSubject(subject);
        m->SetFrom("Ann <ann@example.com>");
        m->SetMessageId(id);
        m->SetDate(date);
        m->SetFlags(0x1);
        m->SetHeaderOnly(false);
        m->AppendString(body.c_str());
        m->EndWrite();
        ASSERT_TRUE(base->AddMessage(m, false));
        MessageRelease(m);
    }

    // An interest group "Owls" with two messages, in the lists the program
    // reads at start-up.
    void SeedGroup()
    {
        auto made = std::make_unique<igclass>(0);
        made->InitNamed("Owls");
        made->kind = 1;
        ASSERT_TRUE(made->CreateFolder());
        igclass* group = igInsert(std::move(made));
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        ASSERT_NE(base, nullptr);
        Store(base, "Owl talk", "<owl1@example.com>",
              "From: Ann <ann@example.com>\nSubject: Owl talk\n\n"
              "Owls hunt at night: see http://owls.example/ or write to x@y.example.\n"
              "> A quoted line\nand its follower\n\nUTF-8: caf\xc3\xa9\n1252: caf\xe9\n",
              UnixEpochSeconds + 1700000000.0);
        Store(base, "Owl reply", "<owl2@example.com>", "Subject: Owl reply\n\nA reply.\n",
              UnixEpochSeconds + 1700000600.0);
        group->SetMessageCount(2);
        group->SetNewCount(2);
        group->CloseMessageBase();
        ASSERT_EQ(igCommit(group), 1);
        ASSERT_TRUE(WriteGroupList(false));
        igDeleteAll();
    }
};

TEST_F(ReaderInnProcess, ViewInSeparateWindowOpensTheMessageInAReadingWindowThatIsGrabbedAndClosed)
{
    // A named server, so that the program opens its window without the set-up questions.
    cfg.LoadConfig();
    ASSERT_NE(GetSibList(), nullptr);
    CopyString(GetSibList()->address, "news.invalid", kSibTextSize);
    ASSERT_TRUE(cfg.SaveConfig());
    SeedGroup();
    ASSERT_FALSE(HasFatalFailure());

    const std::string grabs = Path("grabs");
    std::filesystem::create_directories(grabs);
    const std::string script = Path("reading.script");
    std::ofstream(script) << "wait-ready 30000\n"
                             "set grab-folder "
                          << grabs
                          << "\n"
                             "tree-select Owls\n"
                             "wait-value list-rows 2 20000\n"
                             "list-select Owl talk\n"
                             "command 32900\n"
                             "wait-value reading-title \"Owl talk\" 10000\n"
                             "grab-reading vantle-reading.png\n"
                             "reading-close\n"
                             "wait-value reading-title \"(none)\" 10000\n"
                             "close\n";
    Child& run = Start("reading", "", {{"VANTLE_UI_SCRIPT", script}});
    ASSERT_TRUE(WaitForExit(run, 90000)) << ReadText(run.errPath);
    const std::string log = ReadText(run.errPath);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << log;
    EXPECT_EQ(log.find("script: timed out"), std::string::npos) << log;
    EXPECT_NE(log.find("script: command 32900"), std::string::npos) << log;
    EXPECT_NE(log.find("script: reading-close"), std::string::npos) << log;
    const std::string picture = grabs + "/vantle-reading.png";
    ASSERT_TRUE(std::filesystem::exists(picture)) << log;
    EXPECT_GT(std::filesystem::file_size(picture), 1000u);
    std::filesystem::copy_file(picture, std::string(VANTLE_BINARY_DIR) + "/vantle-reading.png",
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
