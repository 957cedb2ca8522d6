// The real program on a fresh home with the test news server as its server:
// the user fetches the newsgroup list, subscribes a newsgroup holding a UU
// single that uuenview made and a text message, updates its list of
// available messages and selects it; the message list shows both headers.
// "I" on the UU single downloads it (the decoded file equals the original)
// and Delete on the text message deletes it (the group's count drops to 1).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "transfer/tests/TestPeers.h"
#include "ui/msglist/tests/MessageListInnPosts.h"
#include "ui/shell/tests/InnServerConfig.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {

namespace fs = std::filesystem;

class ReaderInnListProcess : public VantleProcess
{
protected:
    // A new newsgroup with the UU single "Notes" (notes.zip, made by uuenview)
    // and the text message "Owls"; false with *failure.
    bool PostGroup(std::string* failure)
    {
        const std::string stamp = std::to_string(getpid()) + "x" + std::to_string(time(nullptr) % 100000);
        m_group = "vantle.process.list." + stamp;
        if (!TestPeers::NewGroup(m_group)) {
            *failure = "ctlinnd newgroup " + m_group + " failed";
            return false;
        }
        const std::string work = Path("posts");
        fs::create_directories(work + "/capture");
        std::string data(25000, '\0');
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        std::ofstream(work + "/notes.zip", std::ios::binary) << data;
        m_original = data;
        // uuenview writes the article through $INEWS, which keeps it.
        const std::string script = work + "/inews.sh";
        std::ofstream(script) << "#!/bin/sh\ncat >'" << work << "/capture/notes.art'\n";
        fs::permissions(script, fs::perms::owner_all);
        *failure = inn_list::RunShell("cd '" + work + "' && INEWS='" + script + "' uuenview -u -p " + m_group +
                                          " -f 'Ann <ann@example.com>' -s Notes notes.zip",
                                      work + "/uuenview.log");
        if (!failure->empty())
            return false;
        // The body uuenview made, under a header of one word's subject.
        const std::string captured = inn_list::ReadWhole(work + "/capture/notes.art");
        const size_t blank = captured.find("\n\n");
        if (blank == std::string::npos || captured.find("begin ") == std::string::npos) {
            *failure = "uuenview made no UU article: " + captured.substr(0, 400);
            return false;
        }
        const std::string date = inn_list::DateHeader(time(nullptr) - 120);
        const auto article = [&](const std::string& id, const std::string& subject, const std::string& body) {
            return inn_list::Article{
                id, "Path: vantle!not-for-mail\nFrom: Ann <ann@example.com>\nNewsgroups: " + m_group +
                        "\nSubject: " + subject + "\nMessage-ID: " + id + "\nDate: " + date + "\n\n" + body};
        };
        *failure =
            inn_list::StreamArticles(TestPeers::Port(TestPeer::Inn),
                                     {article("<notes." + stamp + "@vantle.test>", "Notes", captured.substr(blank + 2)),
                                      article("<owls." + stamp + "@vantle.test>", "Owls", "Owls hunt at night.\n")});
        return failure->empty();
    }

    // The file of that name anywhere under the home, or "".
    std::string FindUnderHome(const std::string& name)
    {
        std::error_code ignored;
        for (const auto& e : fs::recursive_directory_iterator(Path(""), ignored))
            if (e.is_regular_file() && e.path().filename() == name &&
                e.path().string().find("/posts/") == std::string::npos)
                return e.path().string();
        return {};
    }

    std::string m_group;
    std::string m_original;
};

TEST_F(ReaderInnListProcess, MessagesDownloadedOrOpenedFromTheListAreStoredAndADeletedOneIsGone)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    std::string failure;
    ASSERT_TRUE(PostGroup(&failure)) << failure;
    ASSERT_NO_FATAL_FAILURE(SaveInnServer("Local news"));

    const std::string script = Path("list.script");
    std::ofstream(script) << "wait-ready 60000\n"
                             "answer 1\n"
                             "command 32775\n"
                             "wait-value newsgroup:"
                          << m_group << " 1 60000\nanswer-subscription " << m_group << " " << m_group
                          << "\ntree-menu 2001 Local news\n"
                             "wait-value tree-text:"
                          << m_group << " \"" << m_group << " (0 unread, 0 total)\" 30000\ntree-select " << m_group
                          << "\ntree-menu 3007 " << m_group << "\nwait-value group-messages:" << m_group
                          << " 2 60000\n"
                             "wait-value list-rows 2 30000\n"
                             "list-select Notes\n"
                             "list-key I\n"
                             "wait-value list-stored:Notes stored 60000\n"
                             "list-open Owls\n"
                             "wait-value list-stored:Owls stored 60000\n"
                             "list-select Owls\n"
                             "list-key Delete\n"
                             "wait-value list-rows 1 30000\n"
                             "wait-value group-messages:"
                          << m_group << " 1 30000\nclose\n";
    Child& run = Start("list", "", {{"VANTLE_UI_SCRIPT", script}});
    ASSERT_TRUE(WaitForExit(run, 180000)) << ReadText(run.errPath);
    const std::string log = ReadText(run.errPath);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << log;
    EXPECT_EQ(log.find("script: timed out"), std::string::npos) << log;
    EXPECT_NE(log.find("script: list-key I"), std::string::npos) << log;
    EXPECT_NE(log.find("script: value list-stored:Notes = stored"), std::string::npos) << log;
    // A double click on a header fetched its message.
    EXPECT_NE(log.find("script: value list-stored:Owls = stored"), std::string::npos) << log;
    EXPECT_NE(log.find("script: value group-messages:" + m_group + " = 1"), std::string::npos) << log;

    // The decoded file on disk equals the original.
    const std::string stored = FindUnderHome("notes.zip");
    ASSERT_FALSE(stored.empty()) << log;
    EXPECT_EQ(inn_list::ReadWhole(stored), m_original) << stored;
}

}  // namespace
