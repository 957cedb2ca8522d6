// The real program on a fresh home with the test news server as its server,
// as a new user meets interest groups: "Interests" starts the tutorial, which
// makes the group "Pictures" of message bodies with JPG attachments from one
// newsgroup; the dashboard opens, a run scans the newsgroup and the group
// collects the two pictures posted there (by uuenview), but not the ZIP nor
// the text post, nor an HTML page whose subject names no file. The group's
// file and HTML lists open on it; the HTML list finds no document. The group's
// properties then take HTML pages without a file name in the subject, and a
// phrase set in the global filter keeps a later picture post out while the
// dashboard's Run collects a third picture and a second page; the HTML list
// writes the index of that page and hands it to the desktop opener. The tree's
// priorities set the group's priority to 0. Every window shown is logged.
#include <sys/stat.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/ConfigAccessors.h"
#include "interest/BftFilter.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "storage/MsgBase.h"
#include "transfer/tests/TestPeers.h"
#include "ui/msglist/tests/MessageListInnPosts.h"
#include "ui/shell/tests/InnServerConfig.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {

namespace fs = std::filesystem;

// The files posted as attachments: the two pictures the group collects and
// the archive it leaves; later a third picture it collects and one whose
// subject holds the global filter's phrase.
constexpr const char* kPictures[] = {"red.jpg", "blue.jpg"};
constexpr const char* kArchive = "pack.zip";
constexpr const char* kLatePicture = "green.jpg";
constexpr const char* kFilteredPicture = "prize.jpg";
constexpr const char* kPhrase = "lottery winner";
// The HTML pages: the first, before the group takes pages, and the later one.
constexpr const char* kRefusedPage = "owls.html";
constexpr const char* kLatePage = "bats.html";

class InterestInnProcess : public VantleProcess
{
protected:
    // A new newsgroup with the pictures and the archive, each posted by
    // uuenview -y, an HTML part and a text post; false with *failure.
    bool PostGroup(std::string* failure)
    {
        const std::string stamp = std::to_string(getpid()) + "x" + std::to_string(time(nullptr) % 100000);
        m_group = "test.pictures." + stamp;
        if (!TestPeers::NewGroup(m_group)) {
            *failure = "ctlinnd newgroup " + m_group + " failed";
            return false;
        }
        m_stamp = stamp;
        m_work = Path("posts");
        fs::create_directories(m_work + "/files");
        fs::create_directories(m_work + "/capture");
        if (!MakePicture(kPictures[0], QColor(200, 30, 30), failure) ||
            !MakePicture(kPictures[1], QColor(30, 40, 210), failure))
            return false;
        std::string zip(9000, '\0');
        for (size_t i = 0; i < zip.size(); ++i)
            zip[i] = static_cast<char>((i * 37 + i / 5) & 0xFF);
        std::ofstream(m_work + "/files/" + kArchive, std::ios::binary) << zip;

        std::vector<inn_list::Article> articles;
        const time_t when = time(nullptr) - 600;
        for (const char* file : {kPictures[0], kPictures[1], kArchive}) {
            for (const std::string& captured : inn_list::Uuenview(m_work, file, m_group, file, failure)) {
                const std::string id =
                    "<" + std::string(file) + "." + std::to_string(articles.size()) + "." + stamp + "@vantle.test>";
                articles.push_back(inn_list::FeedArticle(captured, id, when));
            }
            if (!failure->empty())
                return false;
        }
        articles.push_back(HtmlPost("page", "Owl page", kRefusedPage, "<html><body><p>Owls</p></body></html>\n", when));
        articles.push_back({"<talk." + stamp + "@vantle.test>", Head(when) + "Subject: Owl talk\nMessage-ID: <talk." +
                                                                    stamp + "@vantle.test>\n\nOwls hunt at night.\n"});
        *failure = inn_list::StreamArticles(TestPeers::Port(TestPeer::Inn), articles);
        return failure->empty();
    }

    // The head lines every text post of the newsgroup starts with.
    std::string Head(time_t when) const
    {
        return "Path: vantle!not-for-mail\nFrom: Ann <ann@example.com>\nNewsgroups: " + m_group +
               "\nDate: " + inn_list::DateHeader(when) + "\n";
    }

    // A post of a short text and the HTML page html attached as file, whose
    // subject names no file; name makes its Message-ID.
    inn_list::Article HtmlPost(const std::string& name, const std::string& subject, const char* file,
                               const std::string& html, time_t when) const
    {
        const std::string id = "<" + name + "." + m_stamp + "@vantle.test>";
        return {id, Head(when) + "Subject: " + subject + "\nMessage-ID: " + id +
                        "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n"
                        "--b1\nContent-Type: text/plain\n\nThe page follows.\n"
                        "--b1\nContent-Type: text/html\nContent-Disposition: attachment; filename=\"" +
                        file + "\"\n\n" + html + "--b1--\n"};
    }

    // After the first scan: the picture whose subject holds the global
    // filter's phrase, then a third picture and the second HTML page; false
    // with *failure.
    bool PostLater(std::string* failure)
    {
        if (!MakePicture(kFilteredPicture, QColor(230, 200, 20), failure) ||
            !MakePicture(kLatePicture, QColor(20, 170, 60), failure))
            return false;
        std::vector<inn_list::Article> articles;
        const time_t when = time(nullptr) - 60;
        const std::pair<const char*, std::string> posts[] = {{kFilteredPicture, std::string(kPhrase) + " prize"},
                                                             {kLatePicture, kLatePicture}};
        for (const auto& [file, subject] : posts) {
            for (const std::string& captured : inn_list::Uuenview(m_work, file, m_group, subject, failure)) {
                const std::string id =
                    "<" + std::string(file) + "." + std::to_string(articles.size()) + "." + m_stamp + "@vantle.test>";
                articles.push_back(inn_list::FeedArticle(captured, id, when));
            }
            if (!failure->empty())
                return false;
        }
        articles.push_back(HtmlPost("bats", "Bat page", kLatePage, kLatePageText, when));
        *failure = inn_list::StreamArticles(TestPeers::Port(TestPeer::Inn), articles);
        return failure->empty();
    }

    // A small JPEG of one colour's shades into the posted files.
    bool MakePicture(const char* name, const QColor& colour, std::string* failure)
    {
        QImage image(96, 64, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixelColor(x, y, colour.lighter(100 + (x + y) % 40));
        if (!image.save(QString::fromStdString(m_work + "/files/" + name), "JPG")) {
            *failure = "no JPEG writer";
            return false;
        }
        return true;
    }

    // The subjects of the messages the group holds, read through its message base.
    static std::vector<std::string> StoredSubjects(igclass* group)
    {
        std::vector<std::string> subjects;
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        if (base == nullptr)
            return subjects;
        base->MbLock("test");
        base->Rewind();
        char subject[kMbSubjectSize];
        for (int32_t address = 0; base->ReadNext(&address);)
            if (base->GetSubject(subject, sizeof subject))
                subjects.push_back(subject);
        base->MbUnlock();
        return subjects;
    }

    // Every file of that name under the home, the posted originals left out.
    std::vector<std::string> FindUnderHome(const std::string& name)
    {
        std::vector<std::string> found;
        std::error_code ignored;
        for (const auto& e : fs::recursive_directory_iterator(Path(""), ignored))
            if (e.is_regular_file() && e.path().filename() == name &&
                e.path().string().find(m_work) == std::string::npos)
                found.push_back(e.path().string());
        return found;
    }

    // A recording desktop opener first on the PATH: each start writes its
    // working folder and words into the record (whole, by a rename) and adds
    // them to the record's ".all" file. Returns the PATH to start with.
    std::string InstallRecordingOpener(const std::string& record)
    {
        fs::create_directories(Path("bin"));
        std::ofstream(Path("bin/xdg-open")) << "#!/bin/sh\n{ printf 'folder=%s\\n' \"$(pwd -P)\"; "
                                               "for word in \"$@\"; do printf 'word=%s\\n' \"$word\"; done; } > '"
                                            << record << ".part'\ncat '" << record << ".part' >> '" << record
                                            << ".all'\nmv '" << record << ".part' '" << record << "'\n";
        EXPECT_EQ(::chmod(Path("bin/xdg-open").c_str(), 0755), 0);
        const char* path = std::getenv("PATH");
        return Path("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    }

    static constexpr const char* kLatePageText =
        "<html><head><title>Bat page</title></head><body><p>Bats</p></body></html>\n";

    std::string m_group;
    std::string m_work;
    std::string m_stamp;
};

TEST_F(InterestInnProcess, TheTutorialsGroupCollectsThePicturesOfItsNewsgroup)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    std::string failure;
    ASSERT_TRUE(PostGroup(&failure)) << failure;
    ASSERT_NO_FATAL_FAILURE(SaveInnServer("Local news"));
    // Written once the later posts are on the server.
    const std::string posted = Path("posted");
    const std::string opened = Path("xdg-open.record");
    const std::string searchPath = InstallRecordingOpener(opened);

    const std::string script = Path("interest.script");
    std::ofstream(script) << "wait-ready 60000\n"
                             // The server's newsgroup table.
                             "answer 1\n"
                             "command 32775\n"
                             "wait-value newsgroup:"
                          << m_group
                          << " 1 60000\n"
                             // "Interests" without a group: the tutorial.
                             "dialog CIgIntro\n"
                             "type 1017 Pictures\n"
                             "wizard next\n"
                             "wait-value sheet-page 404 5000\n"
                             "tick 2135\n"
                             "wizard next\n"
                             "wait-value sheet-page 158 5000\n"
                             "tick 1117\n"
                             "tick 1615\n"
                             "type 1616 JPG\n"
                             "wizard next\n"
                             "wizard next\n"
                             "wait-value sheet-page 166 5000\n"
                             "type 1130 test.pic\n"
                             "pick 100 "
                          << m_group
                          << "\n"
                             "press 1131\n"
                             "wizard next\n"
                             "wait-value sheet-page 169 5000\n"
                             "wizard finish\n"
                             "end-dialog\n"
                             "command 32771\n"
                             // The dashboard follows the run that collects the pictures.
                             "command 32873\n"
                             "command 32872\n"
                             "wait-value group-file:Pictures/"
                          << kPictures[0] << " 1 240000\nwait-value group-file:Pictures/" << kPictures[1]
                          << " 1 240000\n"
                             "report dashboard\n"
                             // The group's file and HTML lists, each clicked on the group.
                             "dialog CIgFlist\n"
                             "pick 1009 Pictures\n"
                             "close-window CIgFlist\n"
                             "end-dialog\n"
                             "command 32829\n"
                             // The page whose subject names no file was refused: no document.
                             "dialog IGHtml\n"
                             "answer OK\n"
                             "pick 1009 Pictures\n"
                             "close-window IGHtml\n"
                             "end-dialog\n"
                             "command 32830\n"
                             // The group's properties: no file name needed in the subject, and
                             // HTML pages beside the pictures.
                             "dialog IGProp\n"
                             "tick 1288 0\n"
                             "tab Attached files\n"
                             "type 1033 JPG HTM\n"
                             "wizard ok\n"
                             "end-dialog\n"
                             "tree-menu 3015 Pictures\n"
                             // A phrase for the global filter.
                             "dialog CCfgProp\n"
                             "tab Global filter\n"
                             "type 1017 "
                          << kPhrase
                          << "\n"
                             "press OK\n"
                             "end-dialog\n"
                             "command 32772\n"
                             // The later posts arrive; Run forces a pass once the last one is over.
                             "wait-file "
                          << posted
                          << " 300000\n"
                             "wait-value enabled:2020 1 240000\n"
                             "press 2020\n"
                             "wait-value group-file:Pictures/"
                          << kLatePicture << " 1 240000\nwait-value group-file:Pictures/" << kLatePage
                          << " 1 240000\n"
                             // The HTML list now writes the index of the page and opens it.
                             "dialog IGHtml\n"
                             "pick 1009 Pictures\n"
                             "wait-file "
                          << opened
                          << " 30000\n"
                             "close-window IGHtml\n"
                             "end-dialog\n"
                             "command 32830\n"
                             // The tree's priorities: the group's priority set to 0.
                             "dialog CIGPrio\n"
                             "pick 1540 5  Pictures\n"
                             "dialog CIGSetPri\n"
                             "type 1543 0\n"
                             "press 1\n"
                             "end-dialog\n"
                             "press 1541\n"
                             "press 1\n"
                             "end-dialog\n"
                             "tree-menu 3022 Gleanor Interest Groups\n"
                             "close\n";
    Child& run = Start("interest", "", {{"VANTLE_UI_SCRIPT", script}, {"PATH", searchPath}});
    // Once the phrase is kept, the picture it filters and a third one are posted.
    bool filterSet = false;
    for (const auto start = Clock::now(); !filterSet && StillRunning(run) && MsSince(start) < 420000;)
        filterSet = WaitForLine(run, "script: dialog CCfgProp -> 1\n", 500);
    if (filterSet) {
        EXPECT_TRUE(PostLater(&failure)) << failure;
        std::ofstream(posted) << "posted\n";
    }
    std::string log;
    ASSERT_NO_FATAL_FAILURE(ExpectScriptRanToEnd(run, 420000, &log));
    ASSERT_TRUE(filterSet) << log;
    // Next on the newsgroups page of a group of files goes to the last page.
    EXPECT_NE(log.find("script: wizard next 166 -> 169"), std::string::npos) << log;
    EXPECT_NE(log.find("script: dialog CIgIntro -> "), std::string::npos) << log;
    EXPECT_NE(log.find("script: dialog CIGSetPri -> 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("script: dialog IGProp -> 1\n"), std::string::npos) << log;
    // Before the properties changed, the HTML list had no document to show.
    EXPECT_NE(log.find("script: box No documents were found -> OK\n"), std::string::npos) << log;

    // Every window the user met was logged as it showed.
    for (const char* window :
         {"CMainFrame", "CIgIntro", "CDash2", "CIgFlist", "IGHtml", "IGProp", "CIGPrio", "CIGSetPri"})
        EXPECT_NE(log.find(std::string("script: window: ") + window + "\n"), std::string::npos) << window << log;

    // The group list and the group's own settings, read back by the engine,
    // hold the group as the tutorial made it and the priorities left it.
    const std::vector<std::string> lists = FindUnderHome("ig.tio");
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_TRUE(fs::equivalent(fs::path(lists[0]).parent_path(), GetDataFolder())) << lists[0];
    EXPECT_FALSE(FindUnderHome("Project.tio").empty());
    igDeleteAll();
    ResetGroupListsRead();
    ReadGroupLists();
    igclass* made = nullptr;
    for (igclass* g = igFirst(true); g != nullptr; g = igNext(g))
        if (g->kind == kIgInterest && std::string(g->name) == "Pictures")
            made = g;
    ASSERT_NE(made, nullptr);
    IgRef hold = IgRef::Hold(made);
    EXPECT_EQ(made->headersOnly, 0);                   // 69
    EXPECT_EQ(made->attachmentChoice, 2);              // 16
    EXPECT_EQ(made->fileTypeRule, 0);                  // 21
    EXPECT_STRCASEEQ(made->extensionList, "jpg htm");  // 15
    EXPECT_EQ(made->fileNameRequired, 0);              // 28
    EXPECT_EQ(made->enabled, 0);                       // 17
    EXPECT_EQ(made->priority, 0);                      // 29

    // The global filter's phrase is kept in the configuration (tag 110).
    cfg.LoadConfig();
    EXPECT_EQ(cfg.exclusionText.Get(), kPhrase);

    // The pictures arrived byte for byte; the archive and the picture the
    // phrase filters did not, and the group holds no message of that post.
    for (const char* picture : {kPictures[0], kPictures[1], kLatePicture}) {
        const std::vector<std::string> copies = FindUnderHome(picture);
        ASSERT_EQ(copies.size(), 1u) << picture << log;
        EXPECT_EQ(std::system(("cmp -s '" + copies[0] + "' '" + m_work + "/files/" + picture + "'").c_str()), 0)
            << copies[0];
    }
    EXPECT_TRUE(FindUnderHome(kArchive).empty());
    EXPECT_TRUE(FindUnderHome(kRefusedPage).empty());
    EXPECT_TRUE(FindUnderHome(kFilteredPicture).empty());
    const std::vector<std::string> subjects = StoredSubjects(made);
    bool late = false;
    for (const std::string& subject : subjects) {
        EXPECT_EQ(subject.find(kPhrase), std::string::npos) << subject;
        late = late || subject.find(kLatePicture) != std::string::npos;
    }
    EXPECT_TRUE(late) << subjects.size();

    // The later page arrived as posted, under a line naming its post's
    // subject; the index beside it lists it by that title and nothing of the
    // refused page, and the desktop opener was handed the index once, from
    // the group's files folder.
    const std::vector<std::string> pages = FindUnderHome(kLatePage);
    ASSERT_EQ(pages.size(), 1u) << log;
    EXPECT_EQ(ReadText(pages[0]), std::string("<!--Subject: Bat page-->\n") + kLatePageText);
    const std::string index = fs::path(pages[0]).parent_path().string() + "/index.html";
    const std::string listing = ReadText(index);
    EXPECT_NE(listing.find(std::string("<LI><A href=\"") + kLatePage + "\"> Bat page</a>\r\n"), std::string::npos)
        << listing;
    EXPECT_EQ(listing.find(kRefusedPage), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Owls"), std::string::npos) << listing;
    EXPECT_EQ(FindUnderHome("index.html").size(), 1u);
    const std::string record = ReadText(opened);
    EXPECT_EQ(ReadText(opened + ".all"), record);
    const std::string folderLine = "folder=" + fs::canonical(fs::path(pages[0]).parent_path()).string() + "\n";
    EXPECT_EQ(record.compare(0, folderLine.size(), folderLine), 0) << record;
    const size_t word = record.find("word=");
    ASSERT_NE(word, std::string::npos) << record;
    const std::string openedPath = record.substr(word + 5, record.find('\n', word) - word - 5);
    EXPECT_TRUE(fs::equivalent(openedPath, index)) << record;
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 2) << record;

    // The built-in filters were written at the first start, all 13 of them.
    ASSERT_EQ(FindUnderHome("bft.dat").size(), 1u);
    FreeBftList();
    LoadBftFile();
    std::set<int> builtIn;
    for (const BftFilter* filter = GetBftList(); filter != nullptr; filter = filter->next)
        if (filter->type >= 1 && filter->type <= 13)
            builtIn.insert(filter->type);
    EXPECT_EQ(builtIn.size(), 13u);
    FreeBftList();
}

}  // namespace
