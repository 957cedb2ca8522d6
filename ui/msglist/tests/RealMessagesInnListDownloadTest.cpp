// Downloading from the message list over a real newsgroup. uuenview makes the
// binaries (a 5 MB file in 40 yEnc parts with parts 7, 19 and 33 left off,
// two smaller posts with a part left off, complete yEnc posts and a UU single);
// text threads come from two senders. They are streamed into the transfer
// tests' news server once per process; each case subscribes the newsgroup
// anew, the program's header thread fetches the headers and its dispatcher
// the bodies. "Download selected messages", a thread, the whole group,
// "Get and combine all parts of message" and the tagged messages give files
// equal to the originals; three incomplete posts in one run ask once; the
// icon click withdraws a queued post and the next one tags it; a stored
// message whose article was cancelled on the server keeps its body and files
// when it is downloaded again.
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "core/Paths.h"
#include "core/memalloc.h"
#include "msglist/DownloadRecords.h"
#include "msglist/ListCommandIds.h"
#include "msglist/ListDownload.h"
#include "ui/msglist/tests/MessageListInnFixture.h"

using namespace list_inn;

namespace {

namespace fs = std::filesystem;

constexpr const char* kAnn = "Ann Example <ann@example.com>";
constexpr const char* kBob = "bob <bob@example.net>";

// The articles uuenview makes of a file with its options, captured instead of
// posted: its $INEWS keeps each article in a file. Empty with *failure.
std::vector<std::string> Capture(const std::string& work, const std::string& file, const std::string& group,
                                 const std::string& subject, const std::string& options, std::string* failure)
{
    const std::string into = work + "/capture/" + file;
    const std::string script = work + "/capture/inews.sh";
    fs::create_directories(into);
    if (!fs::exists(script)) {
        std::ofstream(script) << "#!/bin/sh\n"
                                 "n=$(cat \"$CAPTURE_INTO/next\" 2>/dev/null || echo 0)\n"
                                 "echo $((n + 1)) >\"$CAPTURE_INTO/next\"\n"
                                 "cat >\"$CAPTURE_INTO/$(printf %05d \"$n\").art\"\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    *failure = inn_list::RunShell("cd '" + work + "/files' && CAPTURE_INTO='" + into + "' INEWS='" + script +
                                      "' uuenview " + options + " -p " + group + " -f '" + inn_list::kFrom + "' -s '" +
                                      subject + "' '" + file + "'",
                                  work + "/uuenview.log");
    std::vector<std::string> articles;
    if (!failure->empty())
        return articles;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(into))
        if (entry.path().extension() == ".art")
            names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        articles.push_back(inn_list::ReadWhole(name));
    if (articles.empty())
        *failure = "uuenview made no article of " + file;
    return articles;
}

// One binary post: its file, size, the subject given to uuenview, uuenview's
// options and the parts left off.
struct Binary
{
    const char* file;
    size_t bytes;
    const char* subject;
    const char* options;
    std::vector<int> skip;
};

const Binary kBinaries[] = {
    {"film.bin", 5000000, "Film in parts", "-y -1000", {7, 19, 33}},
    {"beach.jpg", 60000, "Beach picture", "-y -200", {2}},
    {"guide.pdf", 90000, "Guide document", "-y -200", {3}},
    {"holiday.jpg", 60000, "Holiday picture", "-y -200", {}},
    {"icon.jpg", 30000, "Icon picture", "-y -200", {}},
    {"tune.mp3", 40000, "Tune recording", "-y -200", {}},
    {"notes.zip", 20000, "Notes archive", "-u", {}},
};

// One text article of a thread.
struct Text
{
    const char* id;  // local part of its Message-ID
    const char* from;
    const char* subject;
    const char* parent;  // local part of the article it answers, or null
};

const Text kTexts[] = {
    {"owls", kAnn, "Owls at dusk", nullptr},
    {"owls.1", kBob, "Re: Owls at dusk", "owls"},
    {"owls.2", kAnn, "Re: Owls at dusk", "owls.1"},
    {"kites", kBob, "Kites over the dunes", nullptr},
    {"kites.1", kAnn, "Re: Kites over the dunes", "kites"},
};

// The newsgroup of this file's tests, posted once per process.
struct Posted
{
    std::string group;
    std::string work;
    std::string failure;
    std::map<std::string, int> parts;  // parts uuenview made, by file
    std::string tag;                   // makes the Message-IDs unique

    std::string MessageId(const std::string& local) const { return "<" + local + "." + tag + "@vantle.test>"; }
    std::string Original(const std::string& file) const { return inn_list::ReadWhole(work + "/files/" + file); }
    static std::string Body(const Text& text) { return std::string("Posted by ") + text.from + " as " + text.id; }
};

std::string WriteRandom(const std::string& path, size_t bytes, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string data(bytes, '\0');
    for (char& c : data)
        c = static_cast<char>(rng());
    std::ofstream(path, std::ios::binary) << data;
    return data;
}

bool PostEverything(Posted* posted)
{
    const std::string stamp = std::to_string(getpid()) + "x" + std::to_string(time(nullptr) % 100000);
    posted->tag = "dl" + stamp;
    posted->group = "vantle.test.download." + stamp;
    posted->work = TestPeers::Folder() + "/list-download-" + stamp;
    fs::create_directories(posted->work + "/files");
    if (!TestPeers::NewGroup(posted->group)) {
        posted->failure = "ctlinnd newgroup " + posted->group + " failed";
        return false;
    }
    std::vector<inn_list::Article> articles;
    time_t when = time(nullptr) - 86400;
    unsigned seed = 7;
    for (const Binary& b : kBinaries) {
        WriteRandom(posted->work + "/files/" + b.file, b.bytes, ++seed);
        const std::vector<std::string> captured =
            Capture(posted->work, b.file, posted->group, b.subject, b.options, &posted->failure);
        if (captured.empty())
            return false;
        posted->parts[b.file] = static_cast<int>(captured.size());
        for (size_t part = 0; part < captured.size(); ++part)
            if (std::find(b.skip.begin(), b.skip.end(), static_cast<int>(part + 1)) == b.skip.end())
                articles.push_back(inn_list::FeedArticle(
                    captured[part], posted->MessageId(std::string(b.file) + "." + std::to_string(part + 1)),
                    when += 7));
    }
    for (const Text& t : kTexts) {
        std::string header = "Path: vantle!not-for-mail\nFrom: " + std::string(t.from) +
                             "\nNewsgroups: " + posted->group + "\nSubject: " + t.subject +
                             "\nMessage-ID: " + posted->MessageId(t.id) +
                             "\nDate: " + inn_list::DateHeader(when += 13) + "\n";
        if (t.parent != nullptr)
            header += "References: " + posted->MessageId(t.parent) + "\n";
        articles.push_back({posted->MessageId(t.id), header + "\n" + Posted::Body(t) + "\n"});
    }
    posted->failure = inn_list::StreamArticles(TestPeers::Port(TestPeer::Inn), articles);
    return posted->failure.empty();
}

class RealMessagesInnListDownload : public MessageListInn
{
protected:
    void SetUp() override
    {
        MessageListInn::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        static Posted posted;
        static bool tried = false;
        if (!tried) {
            tried = true;
            if (!PostEverything(&posted) && posted.failure.empty())
                posted.failure = "the posts were not made";
        }
        ASSERT_TRUE(posted.failure.empty()) << posted.failure;
        m_posted = &posted;
    }

    // The newsgroup subscribed anew, its headers fetched and shown.
    igclass* ShowPosted()
    {
        m_names.name = m_posted->group;
        igclass* group = Subscribed();
        EXPECT_TRUE(FetchAll(group));
        ShowGroup(group);
        return group;
    }

    // The decoded file of that name anywhere under the group's files folder.
    static std::string Decoded(igclass* group, const std::string& name)
    {
        char folder[kPathSize];
        if (!group->GetFilesFolder(folder, -1))
            return {};
        std::error_code ignored;
        for (const auto& e : fs::recursive_directory_iterator(folder, ignored))
            if (e.is_regular_file() && e.path().filename() == name)
                return inn_list::ReadWhole(e.path().string());
        return {};
    }

    // Waits until the file decoded into the group equals the original.
    bool Arrives(igclass* group, const std::string& file) { return Arrives(group, file, m_posted->Original(file)); }
    bool Arrives(igclass* group, const std::string& file, const std::string& original)
    {
        const bool equal = !original.empty() && WaitUntil([&] { return Decoded(group, file) == original; });
        if (!equal)
            ADD_FAILURE() << file << " did not arrive equal to the original (" << Decoded(group, file).size() << " of "
                          << original.size() << " bytes)";
        return equal;
    }

    // The row of the posted text article.
    int TextRow(const char* local) const
    {
        const std::string id = m_posted->MessageId(local);
        for (int row = 0; row < m_view->Core().GetRowCount(); ++row)
            if (RowId(row) == id)
                return row;
        return -1;
    }

    // The stored body of a record (empty when none is stored).
    static std::string Body(igclass* group, int32_t record)
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        std::string text;
        base->MbLock("test");
        char* stored = nullptr;
        if (base->ReadRecord(record) && (base->GetFlags() & kStatusHeaderOnly) == 0 && base->GetBodyText(&stored, 0) &&
            stored != nullptr)
            text = stored;
        memfree(stored);
        base->MbUnlock();
        return text;
    }

    // Waits until no row is queued or downloading.
    bool Settles()
    {
        const bool settled = WaitUntil([&] {
            for (int row = 0; row < m_view->Core().GetRowCount(); ++row) {
                const Md* md = m_view->Core().GetRowMd(row);
                if (md != nullptr && (md->flags & (kStatusQueued | kStatusDownloading)) != 0)
                    return false;
            }
            return true;
        });
        if (!settled) {
            std::string queued;
            for (int row = 0; row < m_view->Core().GetRowCount(); ++row) {
                const Md* md = m_view->Core().GetRowMd(row);
                if (md != nullptr && (md->flags & (kStatusQueued | kStatusDownloading)) != 0) {
                    char subject[700];
                    m_view->Rows().Store().GetColumnText(row, 0, subject, sizeof subject);
                    char flags[32];
                    std::snprintf(flags, sizeof flags, " (0x%x, stored 0x%x)\n", md->flags,
                                  StoredFlags(m_view->Core().GetCurrentGroup(), md->record));
                    queued += subject + std::string(flags);
                }
            }
            ADD_FAILURE() << "downloads still queued:\n" << queued;
        }
        return settled;
    }

    const Posted* m_posted = nullptr;
};

// The dispatcher held for a scope: what is queued stays queued.
class HeldDispatcher
{
public:
    HeldDispatcher() { SetDispatchPause(true); }
    ~HeldDispatcher() { Release(); }
    HeldDispatcher(const HeldDispatcher&) = delete;
    HeldDispatcher& operator=(const HeldDispatcher&) = delete;
    void Release()
    {
        if (m_held)
            SetDispatchPause(false);
        m_held = false;
    }

private:
    bool m_held = true;
};

TEST_F(RealMessagesInnListDownload, EveryWayOfDownloadingGivesTheOriginals)
{
    enum class How
    {
        Selected,  // "I": "Download selected messages"
        Thread,
        All,
        AllParts,  // 3112 on the focused row
        Tagged,    // "t" on the rows, then "g": "Download tagged messages"
    };
    struct Case
    {
        const char* label;
        How how;
        std::vector<const char*> rows;   // subjects of the rows acted on
        std::vector<const char*> files;  // files that arrive equal to the originals
        std::vector<const char*> texts;  // text articles whose bodies arrive
        int questions;                   // "Forced multi-part ..." boxes
    };
    const Case cases[] = {
        {"selected", How::Selected, {"Holiday picture", "Notes archive"}, {"holiday.jpg", "notes.zip"}, {}, 0},
        {"thread", How::Thread, {"Owls at dusk"}, {}, {"owls", "owls.1", "owls.2"}, 0},
        {"all parts", How::AllParts, {"Tune recording"}, {"tune.mp3"}, {}, 0},
        // Collapsed multipart rows and a text of a freshly fetched group.
        {"tagged",
         How::Tagged,
         {"Icon picture", "Holiday picture", "Owls at dusk"},
         {"icon.jpg", "holiday.jpg"},
         {"owls"},
         0},
        // The whole group holds three incomplete posts: one question, and Yes
        // forces them.
        {"all",
         How::All,
         {},
         {"holiday.jpg", "icon.jpg", "tune.mp3", "notes.zip"},
         {"owls", "owls.1", "owls.2", "kites", "kites.1"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        igclass* group = ShowPosted();
        ASSERT_FALSE(HasFatalFailure());
        CRowListView& view = *m_view;
        for (const char* file : c.files)
            ASSERT_EQ(Decoded(group, file), "") << file << " is there before the download";
        std::vector<int> rows;
        for (const char* subject : c.rows) {
            rows.push_back(RowOf(subject));
            ASSERT_GE(rows.back(), 0) << subject;
        }
        TakeShownBoxes();
        QueueBoxAnswer(MessageBoxResult::Yes);
        switch (c.how) {
        case How::Selected:
            SelectOnly(rows);
            view.OnCommand(3100, 0, 0);
            break;
        case How::Thread:
            SelectOnly(rows);
            view.OnCommand(3115, 0, 0);
            break;
        case How::All: view.OnCommand(3116, 0, 0); break;
        case How::AllParts:
            SelectOnly(rows);
            view.OnCommand(3112, 0, 0);
            break;
        case How::Tagged:
            SelectOnly(rows);
            view.OnCommand(listcmd::kListInternal, listcmd::kTagSelected, 0);
            for (int row : rows)
                EXPECT_NE(StoredFlags(group, view.Core().GetRowRecord(row)) & kStatusTagged, 0u) << row;
            SelectOnly({});
            view.OnCommand(listcmd::kListInternal, listcmd::kQueueTagged, 0);
            break;
        }
        const QList<ShownBox> shown = TakeShownBoxes();
        EXPECT_EQ(shown.size(), c.questions) << (shown.empty() ? "" : shown[0].text.toStdString()) << "\n"
                                             << ::testing::PrintToString(Subjects());
        for (const char* file : c.files)
            EXPECT_TRUE(Arrives(group, file)) << file;
        for (const char* local : c.texts) {
            const int row = TextRow(local);
            ASSERT_GE(row, 0) << local;
            const int32_t record = view.Core().GetRowRecord(row);
            const Text* text = std::find_if(std::begin(kTexts), std::end(kTexts),
                                            [&](const Text& t) { return std::strcmp(t.id, local) == 0; });
            ASSERT_TRUE(WaitUntil([&] { return Body(group, record).find(Posted::Body(*text)) != std::string::npos; }))
                << local << " (row " << row << " of " << view.Core().GetRowCount() << ", flags " << std::hex
                << StoredFlags(group, record) << ") stored: " << Body(group, record);
        }
        Settles();
        view.SetIG(nullptr, false, 0);
    }
}

TEST_F(RealMessagesInnListDownload, ThreeIncompletePostsAskOnce)
{
    // Yes forces all three; No leaves the first one (in row order) and forces
    // the other two.
    for (const MessageBoxResult answer : {MessageBoxResult::Yes, MessageBoxResult::No}) {
        SCOPED_TRACE(answer == MessageBoxResult::Yes ? "Yes" : "No");
        ShowPosted();
        ASSERT_FALSE(HasFatalFailure());
        CRowListView& view = *m_view;
        std::vector<int> rows = {RowOf("Film in parts"), RowOf("Beach picture"), RowOf("Guide document")};
        for (int row : rows)
            ASSERT_GE(row, 0);
        std::sort(rows.begin(), rows.end());
        HeldDispatcher held;
        TakeShownBoxes();
        QueueBoxAnswer(answer);
        SelectOnly(rows);
        view.OnCommand(3100, 0, 0);
        const QList<ShownBox> shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].caption.toStdString(), kForceIncompleteTitle);
        EXPECT_EQ(shown[0].text.toStdString().rfind("This is a multi-part message with ", 0), 0u)
            << shown[0].text.toStdString();
        for (size_t i = 0; i < rows.size(); ++i) {
            const bool forced = answer == MessageBoxResult::Yes || i > 0;
            EXPECT_EQ((view.Core().GetRowMd(rows[i])->flags & kStatusQueued) != 0, forced) << "row " << rows[i];
        }
        held.Release();
        Settles();
        view.SetIG(nullptr, false, 0);
    }
}

TEST_F(RealMessagesInnListDownload, TheIconClickWithdrawsAQueuedPostAndTheNextTagsIt)
{
    ShowPosted();
    ASSERT_FALSE(HasFatalFailure());
    CRowListView& view = *m_view;
    ASSERT_GE(RowOf("Holiday picture"), 0);
    const auto flags = [&] { return view.Core().GetRowMd(RowOf("Holiday picture"))->flags; };
    {
        HeldDispatcher held;
        SelectOnly({RowOf("Holiday picture")});
        view.OnCommand(3100, 0, 0);
        ASSERT_NE(flags() & kStatusQueued, 0u);
        view.OnCommand(rlv::kIdInternal, 1103, RowOf("Holiday picture"));
        EXPECT_EQ(flags() & (kStatusQueued | kStatusMultipartQueued | kStatusTagged), 0u);
        EXPECT_FALSE(view.Core().GetRecords()->IsDownloading(view.Core().GetRowMd(RowOf("Holiday picture")), true));
    }
    view.OnCommand(rlv::kIdInternal, 1103, RowOf("Holiday picture"));
    EXPECT_NE(flags() & kStatusTagged, 0u);
    // Withdrawn, it is not fetched once the dispatcher runs again.
    EXPECT_EQ(flags() & kStatusHeaderOnly, kStatusHeaderOnly);
}

TEST_F(RealMessagesInnListDownload, ACancelledArticleKeepsTheStoredBodyAndFiles)
{
    // Articles of this test's own, so that cancelling them leaves the others'
    // posts alone: a text message and a UU single.
    const std::string stamp = std::to_string(getpid()) + "." + std::to_string(time(nullptr));
    const std::string textId = "<kept." + stamp + "@vantle.test>";
    const std::string binaryId = "<kept-file." + stamp + "@vantle.test>";
    const std::string work = Path("kept");
    fs::create_directories(work + "/files");
    const std::string original = WriteRandom(work + "/files/kept.zip", 15000, 99);
    std::string failure;
    const std::vector<std::string> captured =
        Capture(work, "kept.zip", m_posted->group, "Kept archive", "-u", &failure);
    ASSERT_EQ(captured.size(), 1u) << failure;
    ASSERT_EQ(inn_list::StreamArticles(
                  TestPeers::Port(TestPeer::Inn),
                  {{textId, "Path: vantle!not-for-mail\nFrom: " + std::string(kAnn) +
                                "\nNewsgroups: " + m_posted->group + "\nSubject: Kept text\nMessage-ID: " + textId +
                                "\nDate: " + inn_list::DateHeader(time(nullptr) - 60) + "\n\nThe only copy.\n"},
                   inn_list::FeedArticle(captured[0], binaryId, time(nullptr) - 50)}),
              "");

    igclass* group = ShowPosted();
    ASSERT_FALSE(HasFatalFailure());
    CRowListView& view = *m_view;
    struct Case
    {
        const char* subject;
        std::string messageId;
        const char* file;  // its decoded file, or null
    };
    const Case cases[] = {{"Kept text", textId, nullptr}, {"Kept archive", binaryId, "kept.zip"}};
    std::vector<int32_t> records;
    for (const Case& c : cases) {
        const int row = RowOf(c.subject);
        ASSERT_GE(row, 0) << c.subject;
        records.push_back(view.Core().GetRowRecord(row));
    }
    auto select = [&] {
        std::vector<int> rows;
        for (int32_t record : records)
            rows.push_back(view.Core().FindRow(record));
        SelectOnly(rows);
    };
    select();
    view.OnCommand(3100, 0, 0);
    ASSERT_TRUE(Settles());
    ASSERT_TRUE(Arrives(group, "kept.zip", original));
    // The stored post may have taken its head's row under a record of its own.
    for (size_t i = 0; i < records.size(); ++i) {
        const int row = RowOf(cases[i].subject);
        ASSERT_GE(row, 0) << cases[i].subject;
        records[i] = view.Core().GetRowRecord(row);
    }
    ASSERT_NE(Body(group, records[0]).find("The only copy."), std::string::npos);
    std::vector<std::string> bodies;
    std::vector<uint32_t> flags;
    constexpr uint32_t kReading = kStatusUnread | kStatusFileOpened;
    for (int32_t record : records) {
        bodies.push_back(Body(group, record));
        flags.push_back(StoredFlags(group, record) & ~kReading);
    }

    // Both articles are cancelled on the server; downloading them again keeps
    // what was stored.
    for (const Case& c : cases)
        ASSERT_TRUE(TestPeers::Ctlinnd(TestPeers::InnConf(TestPeer::Inn), {"cancel", c.messageId})) << c.messageId;
    select();
    view.OnCommand(3100, 0, 0);
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_NE(StoredFlags(group, records[i]) & kStatusQueued, 0u) << cases[i].subject << " was not fetched again";
    ASSERT_TRUE(Settles());
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(cases[i].subject);
        EXPECT_EQ(Body(group, records[i]), bodies[i]);
        EXPECT_EQ(StoredFlags(group, records[i]) & ~kReading, flags[i]);
    }
    EXPECT_EQ(Decoded(group, "kept.zip"), original);
}

}  // namespace
