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
#include "msglist/ui/tests/MessageListInnPosts.h"
#include "shell/ui/MainCommands.h"
#include "shell/ui/tests/VantleProcessFixture.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"

using namespace vantle_process;

namespace {

// The hand-written part of the article's body (LF line ends).
const char kBody[] = "UTF-8: caf\xc3\xa9 cr\xc3\xa8me\n"
                     "1252: caf\xe9 cr\xe8me\n"
                     "See http://owls.example/ and www.owls.example, or mailto:x@y.example?subject=Hi there>\n"
                     "In <a@b.example>, X wrote:\n"
                     "> quoted owl text\n"
                     "<< Attached file: ../../x  (1 bytes) >>\n"
                     "\n";

// The article of Message-ID id from the news server at port with ARTICLE: its
// lines with CR LF ends, dot-stuffing undone; empty on failure.
std::string FetchArticle(uint16_t port, const std::string& id)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = inet_addr("127.0.0.1");
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string pending;
    std::string article;
    if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        const std::string command = "ARTICLE " + id + "\r\n";
        bool greeted = false;
        bool body = false;
        for (;;) {
            const size_t end = pending.find("\r\n");
            if (end == std::string::npos) {
                char buffer[65536];
                const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                pending.append(buffer, static_cast<size_t>(got));
                continue;
            }
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            if (!greeted) {
                greeted = true;
                if (line.rfind("20", 0) != 0 || send(fd, command.data(), command.size(), MSG_NOSIGNAL) <= 0)
                    break;
            } else if (!body) {
                if (line.rfind("220", 0) != 0)
                    break;
                body = true;
            } else if (line == ".") {
                send(fd, "QUIT\r\n", 6, MSG_NOSIGNAL);
                close(fd);
                return article;
            } else {
                article += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
            }
        }
    }
    close(fd);
    return {};
}

class PaneShowInnProcess : public VantleProcess
{
protected:
    // An interest group "Owls" holding the message and its saved file, in the
    // lists the program reads at start-up; its save folder is saveFolder.
    // Posts the article to a new newsgroup of the test news server, fetches it
    // back and decodes it into the interest group "Owls", which the program
    // reads at start-up; the group's save folder is saveFolder.
    void SeedGroup(const std::string& saveFolder)
    {
        const std::string work = Path("work");
        std::filesystem::create_directories(work + "/files");
        std::ofstream(work + "/files/page.html") << "<p>owls</p>\n";
        std::string uu;
        ASSERT_EQ(std::system(("cd '" + work + "/files' && uuenview -u page.html > '" + work + "/page.uue' 2> '" +
                               work + "/uuenview.log'")
                                  .c_str()),
                  0);
        uu = inn_list::ReadWhole(work + "/page.uue");
        ASSERT_NE(uu.find("begin "), std::string::npos) << uu;

        const std::string newsgroup = "vantle.test.pane" + std::to_string(getpid());
        ASSERT_TRUE(TestPeers::NewGroup(newsgroup));
        const std::string id = "<owl" + std::to_string(getpid()) + "@vantle.invalid>";
        const inn_list::Article article{id, "Path: vantle!not-for-mail\nFrom: Ann <ann@example.com>\nNewsgroups: " +
                                                newsgroup + "\nSubject: Owl talk\nMessage-ID: " + id +
                                                "\nDate: " + inn_list::DateHeader(time(nullptr)) + "\n\n" + kBody + uu};
        const uint16_t port = TestPeers::Port(TestPeer::Inn);
        ASSERT_EQ(inn_list::StreamArticles(port, {article}), "");
        std::string fetched;
        for (int tries = 0; tries < 100 && fetched.empty(); ++tries) {
            fetched = FetchArticle(port, id);
            if (fetched.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(fetched, "");

        auto made = std::make_unique<igclass>(0);
        made->InitNamed("Owls");
        made->kind = 1;
        ASSERT_TRUE(made->CreateFolder());
        igclass* group = igInsert(std::move(made));
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        ASSERT_NE(base, nullptr);
        Message* source = MessageGet(0);
        source->Append(fetched.data(), static_cast<int64_t>(fetched.size()));
        source->EndWrite();
        Message* decoded = DecodeMessage(source, group, 0, 1);
        MessageRelease(source);
        ASSERT_NE(decoded, nullptr);
        decoded->SetFlags(0x1);
        ASSERT_TRUE(base->AddMessage(decoded, false));
        MessageRelease(decoded);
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
