// An .nzb opened while the list shows the "Newsgroup Search" group, over the
// real news server: uuenview posts a single-part file, a file in three parts
// and a RAR archive; the program's .nzb writer names their Message-IDs; the
// file is opened the way the program opens any file (the desktop opener hands
// it to the .nzb reader), its summary tags the files, the list turns the hits
// into rows and "g" downloads them with the real download engine. Every file
// arrives equal to its original.
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/Opener.h"
#include "core/Paths.h"
#include "core/cfgclass.h"
#include "decoding/NzbWriter.h"
#include "decoding/ui/CNzbSummary.h"
#include "decoding/ui/OpenNzbFile.h"
#include "msglist/ListCommandIds.h"
#include "msglist/ui/tests/RealMessagesInnSetsFixture.h"
#include "platform/ui/DesktopOpener.h"

using namespace list_inn;

namespace {

namespace fs = std::filesystem;

constexpr const char* kArchive = "test_read_format_rar5_multiple_files.rar";

class RealMessagesInnSearchHits : public SetsInn
{
protected:
    void SetUp() override
    {
        SetsInn::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // The program's opener: an .nzb goes to its reader.
        InstallDesktopOpener().SetNzbReader(OpenNzbFile);
        m_opener = true;
    }
    void TearDown() override
    {
        if (m_opener)
            RemoveDesktopOpener();
        SetsInn::TearDown();
    }

    // Posts file (in work/files) with uuenview; its articles get the
    // Message-IDs "<name.N.group@vantle.test>" and the writer's record of the
    // post is returned (empty Message-IDs on failure).
    NzbWriterResult Post(const std::string& file, const std::string& group, std::vector<inn_list::Article>* articles,
                         std::string* failure)
    {
        NzbWriterResult post;
        const std::vector<std::string> captured =
            inn_list::Uuenview(m_work, file, group, "Search hit \"" + file + "\" yEnc", failure);
        post.subject = "Search hit \"" + file + "\" yEnc";
        post.sender = inn_list::kFrom;
        post.groups = group + "|";
        const time_t when = time(nullptr) - 3600;
        post.date = static_cast<double>(when);
        for (size_t n = 0; n < captured.size(); ++n) {
            const std::string id = "<" + file + "." + std::to_string(n + 1) + "." + group + "@vantle.test>";
            articles->push_back(inn_list::FeedArticle(captured[n], id, when + static_cast<time_t>(n)));
            post.messageIds += id;
            post.totalSize += static_cast<int64_t>(articles->back().text.size());
        }
        return post;
    }

    // Bytes of the file named name under folder, empty when there is none.
    static std::string Stored(const std::string& folder, const std::string& name)
    {
        const std::map<std::string, std::string> files = FilesByName(folder);
        const auto found = files.find(name);
        return found != files.end() ? found->second : std::string();
    }

    bool m_opener = false;
};

TEST_F(RealMessagesInnSearchHits, TaggedNzbFilesDownloadedWithGGiveTheOriginals)
{
    // The files, posted into a newsgroup of their own.
    m_work = Path("hits");
    const std::string files = m_work + "/files";
    fs::create_directories(files);
    const std::string group =
        "vantle.test.hits." + std::to_string(getpid()) + "x" + std::to_string(time(nullptr) % 100000);
    ASSERT_TRUE(TestPeers::NewGroup(group));
    std::mt19937 rng(43);
    const auto writeRandom = [&](const std::string& name, size_t bytes) {
        std::string data(bytes, '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        std::ofstream(files + "/" + name, std::ios::binary) << data;
    };
    writeRandom("single.bin", 12000);  // one article at 200 lines
    writeRandom("movie.avi", 60000);   // three
    ASSERT_EQ(inn_list::RunShell("cd '" + files + "' && uudeview -i -o -q '" + inn_list::FixtureFolder() + "/" +
                                     kArchive + ".uu'",
                                 m_work + "/uudeview.log"),
              "");
    std::vector<inn_list::Article> articles;
    std::vector<NzbWriterResult> posts;
    std::map<std::string, int> parts;
    for (const char* file : {"single.bin", "movie.avi", kArchive}) {
        std::string failure;
        const size_t before = articles.size();
        posts.push_back(Post(file, group, &articles, &failure));
        ASSERT_EQ(failure, "") << file;
        parts[file] = static_cast<int>(articles.size() - before);
    }
    ASSERT_EQ(parts["single.bin"], 1);
    ASSERT_EQ(parts["movie.avi"], 3);
    ASSERT_EQ(parts[kArchive], 1);
    ASSERT_EQ(inn_list::StreamArticles(static_cast<uint16_t>(TestPeers::Port(TestPeer::Inn)), articles), "");

    // The .nzb as the program writes it.
    const std::string nzb = m_work + "/order.nzb";
    ASSERT_TRUE(WriteNzbFile(nzb.c_str(), posts, nullptr, nullptr));

    // The list shows the "Newsgroup Search" group; the .nzb is opened as any
    // file is, its RAR set kept (its archive is compared too) and its files
    // tagged by the summary's "Tag" button.
    igclass* search = GetNewsgroupSearchGroup();
    ASSERT_NE(search, nullptr);
    ASSERT_NE(search->OpenMessageBase(kMbPriority), nullptr);
    CRowListView& view = ShowGroup(search);
    ASSERT_EQ(view.Core().GetRowCount(), 0);
    cfg.nzbSummaryFileSets = 1;
    cfg.nzbSummaryDeleteParts = 0;
    bool summaryShown = false;
    QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
        auto* summary = qobject_cast<CNzbSummary*>(dialog);
        if (summary == nullptr)
            return static_cast<int>(QDialog::Rejected);
        summaryShown = true;
        summary->TagButton()->click();
        return dialog->result();
    });
    EXPECT_EQ(OpenWithShell(nzb.c_str(), &view), kOpenDone);
    ASSERT_TRUE(summaryShown);
    ASSERT_TRUE(WaitUntil([&] { return view.Core().GetRowCount() == 3; })) << ::testing::PrintToString(Subjects());
    for (int row = 0; row < 3; ++row)
        EXPECT_NE(StoredFlags(search, view.Core().GetRowRecord(row)) & kStatusTagged, 0u) << row;

    // "g": the tagged rows are fetched and decoded.
    TakeShownBoxes();
    SelectOnly({});
    view.OnCommand(listcmd::kListInternal, listcmd::kQueueTagged, 0);
    char folder[kPathSize];
    ASSERT_TRUE(search->GetFilesFolder(folder, -1));
    for (const char* file : {"single.bin", "movie.avi", kArchive}) {
        const std::string original = inn_list::ReadWhole(files + "/" + file);
        ASSERT_FALSE(original.empty()) << file;
        EXPECT_TRUE(WaitUntil([&] { return Stored(folder, file) == original; }))
            << file << ": " << Stored(folder, file).size() << " of " << original.size() << " bytes";
    }
    view.SetIG(nullptr, false, 0);
}

}  // namespace
