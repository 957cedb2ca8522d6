// The review window's rows over a real message base: threaded order and
// levels, indentation, file counts, rows added later and the reading walk.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "reader/ReviewRows.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

namespace {

// One message to store. The default arguments give an unread message without files, so most posts
// need just an ID and its references.
struct Post
{
    Post(std::string idText, std::string referencesText, uint32_t recordFlags = 0x1,
         std::vector<std::string> fileNames = {})
        : id(std::move(idText)), references(std::move(referencesText)), flags(recordFlags), files(std::move(fileNames))
    {}
    std::string id;          // Message-ID without brackets
    std::string references;  // Message-IDs without brackets, blank-separated
    // 0x1 marks the message unread and 0x2 says that only its headers are stored; Store reads the
    // second to decide about the body.
    uint32_t flags;
    std::vector<std::string> files;
};

class ReviewRowsTest : public ig_test::IgFixture
{
protected:
    void TearDown() override
    {
        // Runs before the base fixture's teardown, while what that fixture set up is still there.
        igDeleteAll();
        IgFixture::TearDown();
    }

    // Call this first in a test: it sets m_base, which Store and Load use without checking it.
    igclass* NewGroup()
    {
        auto group = std::make_unique<igclass>(0);
        group->InitNamed("review rows");
        EXPECT_TRUE(group->CreateFolder());
        // Ownership moves into igInsert and the local pointer is empty afterwards, so the rest
        // works through the pointer it returns.
        igclass* listed = igInsert(std::move(group));
        m_base = listed->OpenMessageBase(kMbPriority);
        EXPECT_NE(m_base, nullptr);
        return listed;
    }

    // Writes one message to the base and returns its record number. The ID serves as subject and
    // sender too, which lets the tests recognise rows by their subject.
    int32_t Store(const Post& post, double date)
    {
        Message* m = MessageGet(0);
        m->SetSubject(post.id.c_str());
        m->SetFrom(("Poster " + post.id + " <p@example.com>").c_str());
        m->SetMessageId(("<" + post.id + "@test>").c_str());
        std::string refs;
        // Turns the blank-separated IDs into header form: "a a1" becomes "<a@test> <a1@test>".
        for (size_t start = 0; start < post.references.size();) {
            size_t end = post.references.find(' ', start);
            // The last ID has no blank after it, so it runs to the end of the string; start then
            // lands past the size and ends the loop.
            if (end == std::string::npos)
                end = post.references.size();
            if (!refs.empty())
                refs += ' ';
            refs += "<" + post.references.substr(start, end - start) + "@test>";
            start = end + 1;
        }
        if (!refs.empty())
            m->SetReferences(refs.c_str());
        m->SetDate(date);
        m->SetFlags(post.flags);
        m->SetHeaderOnly((post.flags & 0x2) != 0);
        if ((post.flags & 0x2) == 0)
            m->AppendString("Body\r\n");
        for (const std::string& file : post.files)
            m->AddAttachedFile(file.c_str(), 10);
        m->EndWrite();
        EXPECT_TRUE(m_base->AddMessage(m, false));
        // Read before the release, after which m must not be used.
        const int32_t record = m->GetRecord();
        MessageRelease(m);
        return record;
    }

    // The base stays locked just while the rows are read. They are returned by value, so tests can
    // use them after the unlock.
    std::vector<ReviewRow> Load(igclass* group)
    {
        std::vector<ReviewRow> rows;
        EXPECT_TRUE(m_base->MbLock("test"));
        LoadReviewRows(group, m_base, &rows);
        m_base->MbUnlock();
        return rows;
    }

    MsgBase* m_base = nullptr;
};

TEST(ReviewIndentTest, ThreeBlanksForTheFirstThreeLevelsTwoForTheNextThreeThenNoMore)
{
    // Three levels of 3 blanks give 9 and three of 2 bring it to 15, where it stays from level 6
    // on.
    const int expected[] = {0, 3, 6, 9, 11, 13, 15, 15, 15};
    for (int level = 0; level < 9; ++level)
        EXPECT_EQ(ReviewIndent(level), expected[level]) << "level " << level;
}

TEST(ReviewEventTest, OnlyAStoredMessageWithABodyAddsARow)
{
    // Either sign of a headers-only message is enough to refuse a row: the third case has it in
    // the flags with value 0, the fourth in the value alone.
    struct Case
    {
        uint32_t flags;
        int32_t value;
        bool adds;
    } cases[] = {
        {0x1, 0, true},                 // a new message
        {0x0, 0, true},                 // a read one
        {0x3, 0, false},                // headers only (flag 0x2)
        {0x1, 16, false},               // headers only (the sender's value)
        {kIgnOutgoingFlags, 0, false},  // an outgoing message
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReviewEventAddsRow(c.flags, c.value), c.adds) << std::hex << c.flags << " " << c.value;
}

TEST(ReviewFilesTest, ListedFilesAreCountedInBothListForms)
{
    EXPECT_EQ(CountListedFiles(nullptr), 0);
    EXPECT_EQ(CountListedFiles(""), 0);
    EXPECT_EQ(CountListedFiles("/a/one.jpg"), 1);
    EXPECT_EQ(CountListedFiles("/a/one.jpg,/a/two.jpg"), 2);
    // A leading '|' makes '|' the separator, so the comma in "x,y.jpg" is part of the name and the
    // count is 2, not 3.
    EXPECT_EQ(CountListedFiles("|/a/x,y.jpg|/a/z.jpg"), 2);
}

TEST_F(ReviewRowsTest, RepliesAreListedUnderTheirParentsInArrivalOrderWithTheirLevels)
{
    igclass* group = NewGroup();
    // Arrival order: a, b, a1 (reply to a), orphan (its parent x is missing),
    // a1a (to a1), orphan1 (to the orphan), b1 (to b), a2 (to a).
    const std::vector<Post> posts = {
        {"a", ""},       {"b", ""},          {"a1", "a"}, {"orphan", "x"},
        {"a1a", "a a1"}, {"o1", "x orphan"}, {"b1", "b"}, {"a2", "a"},
    };
    // Each post is dated a minute after the one before, so date order and arrival order agree.
    double date = 1700000000;
    for (const Post& post : posts)
        Store(post, date += 60);
    const std::vector<ReviewRow> rows = Load(group);
    std::vector<std::string> seen;
    for (const ReviewRow& row : rows)
        seen.push_back(row.subject);
    // a2 was stored last but comes before b, because a thread is listed completely before the next
    // one begins.
    const std::vector<std::string> expected = {"a", "   a1", "      a1a", "   a2", "b", "   b1", "orphan", "   o1"};
    EXPECT_EQ(seen, expected);
    // A reply whose parent is missing starts its own thread at level 0.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[6].level, 0);
    EXPECT_EQ(rows[7].level, 1);
    // root holds the record number of the thread's top row, not its position in the list.
    EXPECT_EQ(rows[7].root, rows[6].record);
    EXPECT_EQ(rows[2].root, rows[0].record);
    EXPECT_EQ(rows[0].sender, "Poster a <p@example.com>");
}

TEST_F(ReviewRowsTest, ADeepThreadIsIndentedAsLevelSixBelowLevelSix)
{
    igclass* group = NewGroup();
    std::string refs;
    double date = 1700000000;
    for (int level = 0; level <= 8; ++level) {
        const std::string id = "m" + std::to_string(level);
        Store({id, refs}, date += 60);
        // Every message refers to all those before it, so m3 carries "m0 m1 m2" and lies at level
        // 3.
        refs += (refs.empty() ? "" : " ") + id;
    }
    const std::vector<ReviewRow> rows = Load(group);
    ASSERT_EQ(rows.size(), 9u);
    for (int level = 0; level <= 8; ++level) {
        // The level itself goes on counting to 8; just the indentation stops growing.
        EXPECT_EQ(rows[level].level, level);
        EXPECT_EQ(rows[level].subject,
                  std::string(static_cast<size_t>(ReviewIndent(level)), ' ') + "m" + std::to_string(level));
    }
    EXPECT_EQ(rows[7].subject.find_first_not_of(' '), 15u);
}

TEST_F(ReviewRowsTest, AHeaderOnlyRecordGetsNoRowButItsRepliesAreListedUnderTheListedAncestors)
{
    igclass* group = NewGroup();
    double date = 1700000000;
    Store({"root", ""}, date += 60);
    Store({"headers", "root", 0x3}, date += 60);
    Store({"reply", "root headers"}, date += 60);
    const std::vector<ReviewRow> rows = Load(group);
    // Three records are stored, but the headers-only one gets no row.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].subject, "root");
    // One level deeper for each listed ancestor: the header-only one is not.
    EXPECT_EQ(rows[1].subject, "   reply");
    EXPECT_EQ(rows[1].level, 1);
}

TEST_F(ReviewRowsTest, RowsCarryFileCountsReadStateAndTheWalkSkipsReadRows)
{
    igclass* group = NewGroup();
    double date = 1700000000;
    // Flags 0x0 store this message as already read; of the four, the second and fourth are unread.
    const int32_t first = Store({"one", "", 0x0, {"/f/a.jpg", "/f/b.jpg"}}, date += 60);
    Store({"two", "", 0x1}, date += 60);
    Store({"three", "", 0x0}, date += 60);
    Store({"four", "", 0x1}, date += 60);
    ReviewRows rows;
    rows.Assign(Load(group));
    ASSERT_EQ(rows.Count(), 4);
    EXPECT_EQ(rows.At(0).files, 2);
    EXPECT_TRUE(rows.At(0).read);
    EXPECT_FALSE(rows.At(1).read);
    // Next looks at the rows after the given one, so -1 starts at the top. With true it passes
    // read rows: from 1 it skips 2 and gives 3. It does not wrap round, so from the last row the
    // result is -1.
    EXPECT_EQ(rows.Next(-1, false), 0);
    EXPECT_EQ(rows.Next(-1, true), 1);
    EXPECT_EQ(rows.Next(1, true), 3);
    EXPECT_EQ(rows.Next(3, true), -1);
    EXPECT_EQ(rows.Next(3, false), -1);
    EXPECT_TRUE(rows.AnyRead());
    EXPECT_TRUE(rows.AnyUnread());

    // A message read alone (added while the window is open) is a root of its own.
    ReviewRow added;
    // ReadReviewRow is called with the base locked, as Load does for the whole list.
    ASSERT_TRUE(m_base->MbLock("test"));
    EXPECT_TRUE(ReadReviewRow(m_base, first, &added));
    // The same row object is passed again for a record number far beyond the four stored. The
    // checks below still expect the first message's values, so this call has to leave them in
    // place.
    EXPECT_FALSE(ReadReviewRow(m_base, 999999, &added) && added.record == 999999);
    m_base->MbUnlock();
    EXPECT_EQ(added.record, first);
    EXPECT_EQ(added.root, first);
    EXPECT_EQ(added.files, 2);
    EXPECT_EQ(added.subject, "one");
    // A record already listed is not appended twice.
    EXPECT_FALSE(rows.Append(added));
    EXPECT_EQ(rows.Find(first), 0);
    // The remaining three rows move up to 0 to 2. The record is no longer listed, so Append
    // accepts it again and puts it at the end, at 3, not in its old place.
    rows.Remove(0);
    EXPECT_EQ(rows.Find(first), -1);
    EXPECT_TRUE(rows.Append(added));
    EXPECT_EQ(rows.Find(first), 3);
}

}  // namespace
