// An .nzb opened while the list shows the "Newsgroup Search" group, over the
// real news server: uuenview posts a single-part file, a file in three parts
// and a RAR archive; the program's .nzb writer names their Message-IDs; the
// file is opened the way the program opens any file (the desktop opener hands
// it to the .nzb reader), its summary tags or queues the files, the list turns
// the hits into rows, and the real download engine fetches them at once, on
// "g" or on "Download selected messages". Every file arrives equal to its
// original, and the archive's members are extracted.
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/Opener.h"
#include "core/Paths.h"
#include "core/cfgclass.h"
#include "decoding/NzbWriter.h"
#include "msglist/ListCommandIds.h"
#include "ui/base/DesktopOpener.h"
#include "ui/decoding/CNzbSummary.h"
#include "ui/decoding/OpenNzbFile.h"
#include "ui/msglist/tests/RealMessagesInnSetsFixture.h"

using namespace list_inn;

namespace {

namespace fs = std::filesystem;

constexpr const char* kArchive = "test_read_format_rar5_multiple_files.rar";

// How the files of the .nzb are downloaded.
enum class How
{
    TagThenG,         // the summary's "Tag", then "g"
    TagThenSelected,  // "Tag", then "Download selected messages" on every row
    Queue,            // the summary's "Queue": fetched at once
};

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

    // Names of the files under folder.
    static std::vector<std::string> Names(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : FilesByName(folder))
            names.push_back(name);
        return names;
    }

    // Posts the files, opens their .nzb, downloads them as how says and
    // compares each stored file with its original; label prefixes the names.
    // A later order finds the earlier orders' rows in the group.
    void DownloadsGiveTheOriginals(const char* label, How how, bool laterOrder = false);

    bool m_opener = false;
};

void RealMessagesInnSearchHits::DownloadsGiveTheOriginals(const char* label, How how, bool laterOrder)
{
    m_work = Path("hits");
    const std::string files = m_work + "/files";
    fs::create_directories(files);
    const std::string group = "vantle.test.hits." + std::string(label) + "." + std::to_string(getpid()) + "x" +
                              std::to_string(time(nullptr) % 100000);
    ASSERT_TRUE(TestPeers::NewGroup(group));
    ASSERT_EQ(inn_list::RunShell("cd '" + files + "' && uudeview -i -o -q '" + inn_list::FixtureFolder() + "/" +
                                     kArchive + ".uu'",
                                 m_work + "/uudeview.log"),
              "");
    std::mt19937 rng(43);
    const auto writeRandom = [&](const std::string& name, size_t bytes) {
        std::string data(bytes, '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        std::ofstream(files + "/" + name, std::ios::binary) << data;
    };

    // The list shows the "Newsgroup Search" group, as the program makes it.
    igclass* search = GetNewsgroupSearchGroup();
    ASSERT_NE(search, nullptr);
    ASSERT_NE(search->OpenMessageBase(kMbPriority), nullptr);
    CRowListView& view = ShowGroup(search);
    if (!laterOrder) {
        ASSERT_EQ(view.Core().GetRowCount(), 0);
    }
    char folder[kPathSize];
    ASSERT_TRUE(search->GetFilesFolder(folder, -1));
    cfg.nzbSummaryFileSets = 1;
    cfg.nzbSummaryDeleteParts = 0;

    {
        const struct
        {
            const char* label;
            How how;
        } c = {label, how};
        SCOPED_TRACE(c.label);
        // A single-part file, a file in three parts and a RAR archive (its
        // set kept, so the archive itself is compared), posted by uuenview.
        const std::string prefix = std::string(c.label) + "-";
        const std::vector<std::string> names = {prefix + "single.bin", prefix + "movie.avi", prefix + "archive.rar"};
        writeRandom(names[0], 12000);  // one article at 200 lines
        writeRandom(names[1], 60000);  // three
        fs::copy_file(files + "/" + kArchive, files + "/" + names[2]);
        std::vector<inn_list::Article> articles;
        std::vector<NzbWriterResult> posts;
        std::vector<int> parts;
        for (const std::string& file : names) {
            std::string failure;
            const size_t before = articles.size();
            posts.push_back(Post(file, group, &articles, &failure));
            ASSERT_EQ(failure, "") << file;
            parts.push_back(static_cast<int>(articles.size() - before));
        }
        ASSERT_EQ(parts, (std::vector<int>{1, 3, 1}));
        ASSERT_EQ(inn_list::StreamArticles(static_cast<uint16_t>(TestPeers::Port(TestPeer::Inn)), articles), "");
        // The .nzb as the program writes it.
        const std::string nzb = m_work + "/" + prefix + "order.nzb";
        ASSERT_TRUE(WriteNzbFile(nzb.c_str(), posts, nullptr, nullptr));

        // Opened as any file is: the summary's button tags or queues.
        const int firstRow = view.Core().GetRowCount();
        bool summaryShown = false;
        QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
            auto* summary = qobject_cast<CNzbSummary*>(dialog);
            if (summary == nullptr)
                return static_cast<int>(QDialog::Rejected);
            summaryShown = true;
            (c.how == How::Queue ? summary->QueueButton() : summary->TagButton())->click();
            return dialog->result();
        });
        EXPECT_EQ(OpenWithShell(nzb.c_str(), &view), kOpenDone);
        ASSERT_TRUE(summaryShown);
        ASSERT_TRUE(WaitUntil([&] { return view.Core().GetRowCount() == firstRow + 3; }))
            << ::testing::PrintToString(Subjects());
        std::vector<int> rows;
        for (int row = firstRow; row < firstRow + 3; ++row) {
            rows.push_back(row);
            if (c.how != How::Queue) {
                EXPECT_NE(StoredFlags(search, view.Core().GetRowRecord(row)) & kStatusTagged, 0u) << row;
            }
        }

        TakeShownBoxes();
        switch (c.how) {
        case How::TagThenG:
            SelectOnly({});
            view.OnCommand(listcmd::kListInternal, listcmd::kQueueTagged, 0);
            break;
        case How::TagThenSelected:
            SelectOnly(rows);
            view.OnCommand(3100, 0, 0);
            break;
        case How::Queue: break;
        }
        for (const std::string& file : names) {
            const std::string original = inn_list::ReadWhole(files + "/" + file);
            ASSERT_FALSE(original.empty()) << file;
            EXPECT_TRUE(WaitUntil([&] { return Stored(folder, file) == original; }))
                << file << ": " << Stored(folder, file).size() << " of " << original.size() << " bytes";
        }
        // The archive's set is post-processed: its members are extracted as
        // bsdtar extracts them.
        const std::string expected = m_work + "/expected-" + c.label;
        fs::create_directories(expected);
        ASSERT_EQ(inn_list::RunShell("cd '" + expected + "' && bsdtar -xf '" + files + "/" + names[2] + "'",
                                     m_work + "/bsdtar.log"),
                  "");
        const std::map<std::string, std::string> members = FilesByName(expected);
        ASSERT_EQ(members.size(), 4u);
        for (const auto& [member, bytes] : members)
            EXPECT_TRUE(WaitUntil([&] { return Stored(folder, member) == bytes; }))
                << member << ": " << Stored(folder, member).size() << " of " << bytes.size() << " bytes; in " << folder
                << ": " << ::testing::PrintToString(Names(folder));
    }
    view.SetIG(nullptr, false, 0);
}

TEST_F(RealMessagesInnSearchHits, TaggedFilesDownloadedWithGGiveTheOriginals)
{
    DownloadsGiveTheOriginals("g", How::TagThenG);
}

TEST_F(RealMessagesInnSearchHits, TaggedFilesDownloadedAsSelectedGiveTheOriginals)
{
    DownloadsGiveTheOriginals("selected", How::TagThenSelected);
}

TEST_F(RealMessagesInnSearchHits, QueuedFilesGiveTheOriginals) { DownloadsGiveTheOriginals("queued", How::Queue); }

// A second order after the first was downloaded, in the same program run:
// the search group keeps the first order's rows and records.
TEST_F(RealMessagesInnSearchHits, SecondOrderAfterAFirstGivesTheOriginals)
{
    DownloadsGiveTheOriginals("first", How::TagThenG);
    if (HasFatalFailure())
        return;
    DownloadsGiveTheOriginals("second", How::Queue, true);
}

}  // namespace
