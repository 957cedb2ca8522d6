// The list's delete commands over one small group: which rows, records and
// stored files each command takes, the questions it asks and the senders and
// sites blocking leaves in "Block.db".
#include <QCheckBox>
#include <QSpinBox>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/Paths.h"
#include "interest/BlockDb.h"
#include "ui/msglist/CDelOld.h"
#include "ui/msglist/ListDeleteCommands.h"
#include "ui/msglist/tests/CRowListViewTest.h"

using namespace view_test;

namespace {

// Message dates count in seconds, so an age in days is multiplied by this before it is taken off
// the base date.
constexpr double kDay = 86400.0;
// The clock of the expire command: the fixture's base date.
double FixedNow() { return kBaseDate; }

// One message of the test group. The position in kPosts matters: StorePost runs in that order, and
// m_records[i] holds the record of kPosts[i].
struct Post
{
    // Also the key for everything else: the message id is built as "<subject@test>", and Select,
    // m_files and the expected lists look messages up by it. Two posts must not share a subject.
    const char* subject;
    const char* from;
    uint32_t flags;  // 0x1 new, 0x2 header only, 0x10 unavailable
    // Counted back from kBaseDate, which FixedNow also returns. With the 30 days used in the
    // expire tests, age 1 is inside the limit and age 40 is past it.
    double ageDays;
    const char* file;  // a stored file, or null
    const char* references;
};

// Ann and Cid share one.example while Bob is alone at two.example. Blocking Cid's site therefore
// has to take Ann's messages too and leave just Bob's three.
const char* const kAnn = "Ann <ann@one.example>";
const char* const kBob = "Bob <bob@two.example>";
const char* const kCid = "Cid <cid@one.example>";

// Rows in order received, threaded: "Re: alpha" under "alpha".
const Post kPosts[] = {
    {"alpha", kAnn, 0x1, 1, "alpha.bin", nullptr},       {"Re: alpha", kBob, 0x0, 1, nullptr, "<alpha@test>"},
    {"beta.jpg (1/1)", kAnn, 0x3, 40, nullptr, nullptr}, {"gamma", kCid, 0x0, 40, nullptr, nullptr},
    {"delta", kBob, 0x2, 40, nullptr, nullptr},          {"epsilon", kCid, 0x1, 40, "epsilon.bin", nullptr},
    {"zeta", kCid, 0x1, 40, nullptr, nullptr},           {"theta", kBob, 0x12, 1, nullptr, nullptr},
};

// One command run against a fresh group. Rows, base records and stored files are all checked
// against the same remaining list.
struct Case
{
    const char* name;
    int command;
    // Empty for commands that work on the whole group; Select then just clears the selection.
    std::vector<const char*> selected;   // rows selected first
    std::vector<const char*> remaining;  // rows (and records) left
    // Null also for 3605, which opens its dialog instead of asking; the check for "no box" leaves
    // that command out.
    const char* question;                // the box text asked first (null: none)
    // Compared as a list, so the names must stand in the order BlockDb::First and Next return
    // them.
    std::vector<std::string> blocked;    // "Block.db" afterwards
};

// ShowNewGroup compares the rows with this list in order, so a post added to kPosts must be added
// here at its row.
const std::vector<const char*> kAll{"alpha", "Re: alpha", "beta.jpg (1/1)", "gamma",
                                    "delta", "epsilon",   "zeta",           "theta"};

class ListDeleteCommands : public ViewFixture
{
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Ages are measured against this clock. With the real time, posts dated from kBaseDate
        // would keep growing older and the expire results would change.
        SetUtcClockSource(&FixedNow);
        ASSERT_TRUE(BlockDb::Create());
        // Static state that outlives a test, so it is set here instead of relying on what ran
        // before.
        BlockDb::temporaryBlock = false;
        MakeView();
        ShowNewGroup();
    }

    // A new group of the posts, shown.
    void ShowNewGroup()
    {
        // StorePost writes into m_group, so the group must be replaced before the loop. A new
        // group gives the next case its full set of messages again, whatever the last one deleted.
        m_group = NewGroup(kIgInterest);
        m_records.clear();
        m_files.clear();
        for (const Post& post : kPosts)
            m_records.push_back(StorePost(post));
        ASSERT_EQ(m_view->SetIG(m_group, false, 0), 1);
        // Checks the starting point: the threaded rows must match before a command runs, or a
        // later mismatch could not be put down to the command.
        ASSERT_EQ(Subjects(), std::vector<std::string>(kAll.begin(), kAll.end()));
    }
    void TearDown() override
    {
        BlockDb::Close();
        // Takes FixedNow out again so that it does not stay installed for tests that follow.
        SetUtcClockSource(nullptr);
        ViewFixture::TearDown();
    }

    // Builds the message, adds it to m_group and returns its record address; 0 counts as failure.
    // For a post with a file, it also creates that file on disk and notes the path in m_files.
    int32_t StorePost(const Post& post)
    {
        Message* m = MessageGet(0);
        m->SetSubject(post.subject);
        m->SetFrom(post.from);
        m->SetMessageId((std::string("<") + post.subject + "@test>").c_str());
        if (post.references != nullptr)
            m->SetReferences(post.references);
        m->SetDate(kBaseDate - post.ageDays * kDay);
        m->SetLines(10);
        m->SetBytes(450);
        m->SetFlags(post.flags);
        m->SetHeaderOnly((post.flags & 0x2) != 0);
        // Header-only posts (delta, for example, with 0x2) get no body, so their content agrees
        // with the flag.
        if ((post.flags & 0x2) == 0)
            m->AppendString("Body text\r\n");
        if (post.file != nullptr) {
            char folder[kPathSize];
            EXPECT_TRUE(m_group->MakeFilesSubfolder("", folder, -1));
            // The name is appended directly, so the folder has to come back with its trailing
            // separator.
            const std::string path = std::string(folder) + post.file;
            config_test::WriteBytes(path, {'x'});
            m->AddAttachedFile(path.c_str(), 1);
            m_files[post.subject] = path;
        }
        m->EndWrite();
        const int32_t record = m_group->AddMessage(m, false);
        MessageRelease(m);
        EXPECT_NE(record, 0);
        return record;
    }

    // The subjects whose records the base still holds, in stored order.
    std::vector<std::string> StoredSubjects() const
    {
        std::set<int32_t> present;
        MsgBase* base = m_group->OpenMessageBase(kMbPriority);
        EXPECT_TRUE(base->MbLock("test", false, kMbPriority));
        base->Rewind();
        int32_t address = 0;
        while (base->ReadNext(&address))
            present.insert(address);
        base->MbUnlock(false);
        std::vector<std::string> subjects;
        // Walks m_records rather than the base to turn addresses back into subjects. This depends
        // on surviving records keeping their addresses when others are deleted.
        for (size_t i = 0; i < m_records.size(); ++i)
            if (present.count(m_records[i]) != 0)
                subjects.push_back(kPosts[i].subject);
        return subjects;
    }

    static std::vector<std::string> Blocked()
    {
        std::vector<std::string> names;
        BlockedSender entry;
        for (bool more = BlockDb::First(&entry, true); more; more = BlockDb::Next(&entry))
            names.push_back(entry.name);
        return names;
    }

    // Replaces the selection with the given rows, found by subject among the rows now shown. A
    // subject that is not in the list is a fatal failure and ends the helper there.
    void Select(const std::vector<const char*>& subjects)
    {
        CRowList& rows = m_view->Rows();
        rows.SelectAll(false);
        const std::vector<std::string> shown = Subjects();
        bool first = true;
        for (const char* subject : subjects) {
            const auto at = std::find(shown.begin(), shown.end(), subject);
            ASSERT_NE(at, shown.end()) << subject;
            const int row = static_cast<int>(at - shown.begin());
            // The first row starts the selection on its own and later ones are added to it;
            // SelectOneItem for each would leave just the last.
            if (first)
                rows.SelectOneItem(row, 2);
            else
                rows.SelectItem(row, true);
            first = false;
        }
    }

    igclass* m_group = nullptr;
    std::vector<int32_t> m_records;
    // Path on disk by subject, holding only posts that have a file: alpha and epsilon.
    std::map<std::string, std::string> m_files;
};

// The expire dialog scripted to 30 days with neither choice.
int ThirtyDaysNeitherChoice(QDialog* dialog, const ShownBox&)
{
    auto* expire = qobject_cast<CDelOld*>(dialog);
    EXPECT_NE(expire, nullptr);
    // EXPECT_NE does not stop the function, so a dialog of another type is rejected here before
    // the pointer is used.
    if (expire == nullptr)
        return QDialog::Rejected;
    expire->DaysBox()->setValue(30);
    expire->WithFilesBox()->setChecked(false);
    expire->UnreadBox()->setChecked(false);
    return QDialog::Accepted;
}

}  // namespace

TEST_F(ListDeleteCommands, EachCommandTakesItsRowsRecordsAndFiles)
{
    using V = std::vector<const char*>;
    // The flags decide most rows. "Old" keeps the four posts with 0x1, while "new" keeps only Re:
    // alpha and gamma, so delta and theta, header-only without 0x1, go under both. "No file names"
    // keeps beta.jpg for its subject and alpha and epsilon for their stored files. Ctrl+Delete on
    // the reply takes its root alpha as well.
    const std::vector<Case> cases = {
        {"delete all", 3600, {}, {}, "Delete all messages?", {}},
        {"unavailable",
         3601,
         {},
         V{"alpha", "Re: alpha", "beta.jpg (1/1)", "gamma", "delta", "epsilon", "zeta"},
         "Delete all messages that are unavailable?",
         {}},
        {"old", 3602, {}, V{"alpha", "beta.jpg (1/1)", "epsilon", "zeta"}, "Delete all old messages?", {}},
        {"new", 3603, {}, V{"Re: alpha", "gamma"}, "Delete all new messages?", {}},
        {"undecoded", 3604, {}, V{"alpha", "epsilon"}, "Delete all messages that don't have file attachments?", {}},
        // 30 days, neither choice: new downloaded messages and messages with
        // files stay at any age, as does everything younger.
        {"expire", 3605, {}, V{"alpha", "Re: alpha", "epsilon", "zeta", "theta"}, nullptr, {}},
        {"displayed", 3606, {}, {}, "Delete all messages?", {}},
        {"no file names",
         3607,
         {},
         V{"alpha", "beta.jpg (1/1)", "epsilon"},
         "Delete all messages that don't have file names in their subjects?",
         {}},
        // A deleted thread root leaves its reply in the list.
        {"Delete",
         3107,
         V{"alpha", "gamma"},
         V{"Re: alpha", "beta.jpg (1/1)", "delta", "epsilon", "zeta", "theta"},
         nullptr,
         {}},
        {"Ctrl+Delete",
         3117,
         V{"Re: alpha"},
         V{"beta.jpg (1/1)", "gamma", "delta", "epsilon", "zeta", "theta"},
         nullptr,
         {}},
        {"block sender",
         3501,
         V{"alpha"},
         V{"Re: alpha", "gamma", "delta", "epsilon", "zeta", "theta"},
         "Block and delete all messages from ann@one.example",
         {"ann@one.example"}},
        {"block site",
         3502,
         V{"gamma"},
         V{"Re: alpha", "delta", "theta"},
         "Block and delete all messages posted from one.example",
         {"one.example"}},
        // Senders A, B, A count as three; each one's messages go.
        {"senders A, B, A",
         3504,
         V{"alpha", "Re: alpha", "beta.jpg (1/1)"},
         V{"gamma", "epsilon", "zeta"},
         "Delete all messages from 3 senders?",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(BlockDb::Reset());
        ShowNewGroup();
        // An ASSERT inside ShowNewGroup only leaves that helper, so the test has to stop itself
        // here.
        ASSERT_FALSE(HasFatalFailure());
        Select(c.selected);
        ScopedBoxScript boxes;
        // Entries marked unavailable count for 3601 only (else a rebuild
        // would offer to delete them too).
        m_view->Core().Marks(m_group).serverRange = c.command == 3601;
        // Only the expire dialog is scripted. The other questions get the answer the box script
        // gives when nothing is queued, and the expected deletions need that to be a yes.
        if (c.command == 3605)
            QueueBoxAnswer(&ThirtyDaysNeitherChoice);
        m_view->OnCommand(c.command, 0, 0);
        // Results are read only once the list is idle, since the work may still be running when
        // OnCommand returns.
        RunEventsUntil([&] { return m_view->Core().IsIdle(); });

        const std::vector<std::string> remaining(c.remaining.begin(), c.remaining.end());
        std::vector<std::string> rows = Subjects();
        // Both sides are sorted because only membership matters here; removing a thread root may
        // change where its reply stands.
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> wanted = remaining;
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(rows, wanted);
        std::vector<std::string> stored = StoredSubjects();
        std::sort(stored.begin(), stored.end());
        EXPECT_EQ(stored, wanted);
        for (const auto& [subject, path] : m_files) {
            // A stored file must share the fate of its message. Deleting alpha and gamma, for
            // example, removes alpha.bin and leaves epsilon.bin.
            const bool kept = std::find(wanted.begin(), wanted.end(), subject) != wanted.end();
            EXPECT_EQ(std::filesystem::exists(path), kept) << path;
        }
        const QList<ShownBox> shown = TakeShownBoxes();
        if (c.question != nullptr) {
            ASSERT_FALSE(shown.isEmpty());
            // Only the first box is compared; further boxes from the same command are not checked.
            EXPECT_EQ(shown.front().text.toStdString(), c.question);
        } else if (c.command != 3605) {
            EXPECT_TRUE(shown.isEmpty());
        }
        EXPECT_EQ(Blocked(), c.blocked);
    }
}

TEST_F(ListDeleteCommands, CancelDeletesNothing)
{
    // The two block commands take their sender or site from the selection, so a row is selected
    // for them.
    Select({"alpha"});
    ScopedBoxScript boxes;
    for (int command : {3600, 3602, 3603, 3501, 3502}) {
        QueueBoxAnswer(MessageBoxResult::Cancel);
        m_view->OnCommand(command, 0, 0);
    }
    // The expire command opens a dialog rather than a message box, so it is refused with the
    // dialog's own result code.
    QueueBoxAnswer(QDialog::Rejected);
    m_view->OnCommand(3605, 0, 0);
    EXPECT_EQ(Subjects(), std::vector<std::string>(kAll.begin(), kAll.end()));
    EXPECT_EQ(StoredSubjects().size(), kAll.size());
    EXPECT_TRUE(Blocked().empty());
}

TEST_F(ListDeleteCommands, DeletedSelectionLeavesTheFocusAtItsPlace)
{
    // The row now at the first deleted row's place becomes the focus.
    Select({"gamma", "delta"});
    m_view->OnDeleteSelected();
    EXPECT_EQ(Subjects(),
              (std::vector<std::string>{"alpha", "Re: alpha", "beta.jpg (1/1)", "epsilon", "zeta", "theta"}));
    // gamma and delta were rows 3 and 4. With both gone, epsilon moves up to row 3 and takes the
    // focus and the single selection.
    EXPECT_EQ(m_view->Core().GetFocusRow(), 3);
    EXPECT_EQ(m_view->Rows().GetSelectedCount(), 1);
}

TEST_F(ListDeleteCommands, ExpireStoresChangedDaysAndAttachmentChoice)
{
    cfg.newGroupExpireDays = 10;
    cfg.newGroupExpireAttachments = 0;
    ScopedBoxScript boxes;
    // Stays -1 if the expected dialog never appears, which then fails the comparison with 10.
    int shownDays = -1;
    QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
        auto* expire = qobject_cast<CDelOld*>(dialog);
        if (expire == nullptr)
            return static_cast<int>(QDialog::Rejected);
        shownDays = expire->DaysBox()->value();
        expire->DaysBox()->setValue(30);
        expire->WithFilesBox()->setChecked(true);
        // Both returns are cast to int so that the lambda has one return type.
        return static_cast<int>(QDialog::Accepted);
    });
    m_view->OnCommand(3605, 0, 0);
    EXPECT_EQ(shownDays, 10);
    EXPECT_EQ(static_cast<int>(cfg.newGroupExpireDays), 30);
    EXPECT_EQ(static_cast<int>(cfg.newGroupExpireAttachments), 1);
    // Without the unread choice the old new downloaded messages stay, with
    // or without files.
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"alpha", "Re: alpha", "epsilon", "zeta", "theta"}));
}

TEST_F(ListDeleteCommands, DeleteAllLeavesTheGroupWithNoCountsAndNoTags)
{
    // A tagged header-only message; the group's counts as the tree shows them.
    Select({"delta"});
    ASSERT_EQ(m_view->TagSelected(), 1);
    ASSERT_EQ(m_group->taggedMark.load(), 1);
    ASSERT_GT(m_group->messageCount.load(), 0);
    // Set by hand so that the 0 expected later must come from the command resetting the count.
    m_group->newCount = 3;
    // Remembered because the command must also post the new counts, not just change them; the
    // counter has to be higher afterwards.
    const int posted = m_group->countsPosted.load();
    ScopedBoxScript boxes;
    QueueBoxAnswer(MessageBoxResult::Ok);
    m_view->OnCommand(3600, 0, 0);
    RunEventsUntil([&] { return m_view->Core().IsIdle(); });
    EXPECT_TRUE(Subjects().empty());
    EXPECT_TRUE(StoredSubjects().empty());
    EXPECT_EQ(m_group->messageCount.load(), 0);
    EXPECT_EQ(m_group->newCount.load(), 0);
    EXPECT_EQ(m_group->taggedMark.load(), 0);
    EXPECT_EQ(m_group->currentMessage.load(), 0);
    EXPECT_GT(m_group->countsPosted.load(), posted);
    // The list answers commands again and shows an empty group.
    EXPECT_TRUE(m_view->Core().IsIdle());
    EXPECT_EQ(m_view->Core().GetRowCount(), 0);
}
